import { describe, expect, it } from "vitest";
import type { GuideStep } from "../state/app_state";
import {
  deferred,
  install_fake_bridge,
  settle,
  type Handler,
} from "../test/fake_bridge";
import {
  create_guide_window,
  fit_guide_window,
  guide_size,
} from "./guide_window";

const WINDOW_OPERATIONS = [
  "outer_position",
  "outer_size",
  "set_min_size",
  "set_size",
  "set_position",
  "set_always_on_top",
  "show",
  "unminimize",
  "set_focus",
] as const;

/** A window at 1130,580 of 790 by 580 physical pixels; the named operations fail. */
function fake_window(failing: readonly string[] = []) {
  const handlers: Record<string, Handler> = {};
  for (const name of WINDOW_OPERATIONS) {
    handlers[`window|${name}`] = () => {
      if (failing.includes(name)) return Promise.reject(`${name} failed`);
      if (name === "outer_position") return { x: 1130, y: 580 };
      if (name === "outer_size") return { width: 790, height: 580 };
      return null;
    };
  }
  return install_fake_bridge(handlers);
}

/** The window operations sent, each with its arguments unless it has none. */
function sent(fake: ReturnType<typeof fake_window>) {
  return fake.bridge.invoke.mock.calls.map(([name, args]) =>
    Object.keys(args).length === 0
      ? name.replace("window|", "")
      : [name.replace("window|", ""), args],
  );
}

const START = [
  "outer_position",
  "outer_size",
  ["set_min_size", { width: 500, height: 520 }],
  ["set_size", { width: 520, height: 680, physical: false }],
  ["set_position", { x: 0, y: 0, physical: false }],
  ["set_always_on_top", { value: true }],
  "show",
  "unminimize",
  "set_focus",
];

const END = [
  ["set_always_on_top", { value: false }],
  ["set_min_size", { width: 700, height: 460 }],
  ["set_size", { width: 790, height: 580, physical: true }],
  ["set_position", { x: 1130, y: 580, physical: true }],
];

describe("guide_size", () => {
  it.each([
    [1, { width: 520, height: 680 }],
    [2, { width: 520, height: 680 }],
    [3, { width: 520, height: 760 }],
  ] as const)("step %i: %j", (step, size) => {
    expect(guide_size(step)).toEqual(size);
  });
});

describe("create_guide_window", () => {
  it("keeps the geometry, then makes the window small, top-left, on top, shown and focused", async () => {
    const fake = fake_window();
    const guide = create_guide_window();
    await guide.start(() => 1);
    expect(sent(fake)).toEqual(START);
    expect(guide.saved()).toEqual({
      position: { x: 1130, y: 580 },
      size: { width: 790, height: 580 },
    });
  });

  it("sizes the window for the step current when it gets there", async () => {
    const fake = fake_window();
    let step: GuideStep = 1;
    const guide = create_guide_window();
    const starting = guide.start(() => step);
    step = 3;
    await starting;
    expect(fake.calls("window|set_size")).toEqual([
      { width: 520, height: 760, physical: false },
    ]);
  });

  // Each operation fails in turn: the ones before it ran, none after it.
  it.each(WINDOW_OPERATIONS.slice(1).map((name) => [name]))(
    "stops the start at a failing %s",
    async (failing) => {
      const fake = fake_window([failing]);
      await create_guide_window().start(() => 1);
      const names = sent(fake).map((call) =>
        typeof call === "string" ? call : call[0],
      );
      const expected = START.map((call) =>
        typeof call === "string" ? call : call[0],
      );
      const last = Math.max(expected.indexOf(failing), 1);
      expect(names).toEqual(expected.slice(0, last + 1));
    },
  );

  it("stops the start at a failing outer_position, keeping no geometry", async () => {
    const fake = fake_window(["outer_position"]);
    const guide = create_guide_window();
    await guide.start(() => 1);
    expect(sent(fake)).toEqual(["outer_position", "outer_size"]);
    expect(guide.saved()).toBeNull();
    await guide.end();
    expect(sent(fake)).toEqual(["outer_position", "outer_size"]);
  });

  it("gives the old geometry back when the guide ends, and forgets it", async () => {
    const fake = fake_window();
    const guide = create_guide_window();
    await guide.start(() => 2);
    fake.bridge.invoke.mockClear();
    await guide.end();
    expect(sent(fake)).toEqual(END);
    expect(guide.saved()).toBeNull();
    fake.bridge.invoke.mockClear();
    await guide.end();
    expect(sent(fake)).toEqual([]);
  });

  it("runs every operation of the end, also after failures", async () => {
    const fake = fake_window();
    const guide = create_guide_window();
    await guide.start(() => 1);
    for (const name of ["set_always_on_top", "set_min_size", "set_size"])
      fake.answer(`window|${name}`, () => Promise.reject("no"));
    fake.bridge.invoke.mockClear();
    await guide.end();
    expect(sent(fake)).toEqual(END);
    expect(guide.saved()).toBeNull();
  });

  it("restores after a start that failed half-way, once the geometry was kept", async () => {
    const fake = fake_window(["set_position"]);
    const guide = create_guide_window();
    await guide.start(() => 1);
    fake.bridge.invoke.mockClear();
    await guide.end();
    expect(sent(fake)).toEqual(END);
  });

  it("does nothing at the end when the guide never started", async () => {
    const fake = fake_window();
    await create_guide_window().end();
    expect(sent(fake)).toEqual([]);
  });

  it("stops a start that is still reading when the guide ends, then restores", async () => {
    const fake = fake_window();
    const size = deferred<unknown>();
    fake.answer("window|outer_size", () => size.promise);
    const guide = create_guide_window();
    void guide.start(() => 1);
    const ending = guide.end();
    await settle();
    expect(sent(fake)).toEqual(["outer_position", "outer_size"]);
    size.resolve({ width: 790, height: 580 });
    await ending;
    expect(sent(fake)).toEqual(["outer_position", "outer_size", ...END]);
  });

  it("keeps the first geometry when the guide starts again", async () => {
    const fake = fake_window(["set_min_size"]);
    const guide = create_guide_window();
    await guide.start(() => 1);
    fake.bridge.invoke.mockClear();
    await guide.start(() => 1);
    expect(sent(fake)).toEqual([["set_min_size", { width: 500, height: 520 }]]);
  });

  it.each([[null], [{ x: "1", y: 2 }], [{ x: 1 }]])(
    "counts an unreadable position %j as a failure",
    async (position) => {
      const fake = fake_window();
      fake.answer("window|outer_position", () => position);
      const guide = create_guide_window();
      await guide.start(() => 1);
      expect(guide.saved()).toBeNull();
      expect(fake.calls("window|set_min_size")).toEqual([]);
    },
  );
});

describe("fit_guide_window", () => {
  it("sets the step's size and ignores a failure", async () => {
    const fake = fake_window(["set_size"]);
    fit_guide_window(3);
    fit_guide_window(2);
    await settle();
    expect(fake.calls("window|set_size")).toEqual([
      { width: 520, height: 760, physical: false },
      { width: 520, height: 680, physical: false },
    ]);
  });
});
