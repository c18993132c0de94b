import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { GUIDE_DONE_KEY } from "../state/local_storage";
import { config, tab } from "../test/configs";
import { settle, type FakeBridge, type Handler } from "../test/fake_bridge";
import { walk_through_guide } from "../test/guide";
import { inputs_sent, start_app } from "../test/start_app";

const CONFIG = config([tab("t1", "タブ1")]);

/** Every window operation answers; the window stands at 1130,580, 790 by 580. */
const WINDOW: Record<string, Handler> = {
  "window|outer_position": () => ({ x: 1130, y: 580 }),
  "window|outer_size": () => ({ width: 790, height: 580 }),
  "window|set_min_size": () => null,
  "window|set_size": () => null,
  "window|set_position": () => null,
  "window|set_always_on_top": () => null,
  "window|show": () => null,
  "window|unminimize": () => null,
  "window|set_focus": () => null,
};

async function start_guide(handlers: Record<string, Handler> = {}) {
  return start_app({
    config: CONFIG,
    guideDone: false,
    handlers: { ...WINDOW, "opener|open_url": () => null, ...handlers },
  });
}

const q = (selector: string) => document.querySelector(selector);
const text = (selector: string) => q(selector)?.textContent ?? null;
const button = (name: string) =>
  screen.getByRole("button", { name }) as HTMLButtonElement;
const radio = (name: string) =>
  screen.getByRole("radio", { name }) as HTMLInputElement;

/** The window operations sent since the last clear, without the reads. */
function window_calls(fake: FakeBridge) {
  return fake.bridge.invoke.mock.calls
    .filter(([name]) => name.startsWith("window|"))
    .map(([name, args]) =>
      Object.keys(args).length === 0 ? name : [name, args],
    );
}

async function to_step(step: 2 | 3) {
  fireEvent.click(button("タスクバーの設定を開く"));
  await act(settle);
  if (step === 3) fireEvent.click(button("次へ"));
}

describe("guide screen", () => {
  it.each([
    [
      1,
      "1. タスクバーの設定を開く",
      "下のボタンを押してください。設定が開いた後も、この案内は画面左上に表示されます。",
    ],
    [
      2,
      "2. その他のシステムトレイアイコンを開く",
      "設定画面の「その他のシステムトレイアイコン」をクリックして開いてください。",
    ],
    [
      3,
      "3. Larkmere Tapsmith を「オン」にする",
      "一覧から「Larkmere Tapsmith」を探して、右側のスイッチをオンにしてください。",
    ],
  ] as const)(
    "step %i: kicker, progress and text",
    async (step, title, body) => {
      await start_guide();
      if (step !== 1) await to_step(step);
      expect(q(".app-frame")!.className).toBe(
        "app-frame hotkey-taskbar-guide-frame",
      );
      expect(
        [...q(".hotkey-guide-kicker")!.children].map((e) => e.textContent),
      ).toEqual(["初回設定", `${step} / 3`]);
      const progress = q(".hotkey-guide-progress")!;
      expect(progress.getAttribute("aria-label")).toBe(
        `3段階中 ${step} 段階目`,
      );
      expect(
        [...progress.children].map((bar) =>
          bar.classList.contains("is-complete"),
        ),
      ).toEqual([1, 2, 3].map((n) => n <= step));
      const copy = q(".hotkey-guide-copy")!;
      expect(copy.getAttribute("aria-live")).toBe("polite");
      expect(screen.getByRole("region", { name: title }).className).toBe(
        "hotkey-taskbar-guide",
      );
      expect(copy.querySelector("#hotkey-guide-title")!.textContent).toBe(
        title,
      );
      expect(copy.querySelector("p")!.textContent).toBe(body);
    },
  );

  it("shows the mascot, the name and what the guide does", async () => {
    await start_guide();
    const header = q(".hotkey-guide-header")!;
    const img = within(header as HTMLElement).getByRole("img", {
      name: "ピコくん",
    }) as HTMLImageElement;
    expect([img.getAttribute("src"), img.width, img.height]).toEqual([
      "/images/pico-kun.png",
      54,
      54,
    ]);
    expect(header.querySelector("strong")!.textContent).toBe(
      "Larkmere Tapsmith",
    );
    expect(header.querySelector("small")!.textContent).toBe(
      "タスクバーにアイコンを表示します",
    );
    expect(q(".app-titlebar")).not.toBeNull();
  });

  it("makes the text block anew at each step", async () => {
    await start_guide();
    const first = q(".hotkey-guide-copy");
    await to_step(2);
    const second = q(".hotkey-guide-copy");
    expect(second).not.toBe(first);
    fireEvent.click(button("次へ"));
    expect(q(".hotkey-guide-copy")).not.toBe(second);
  });

  it("offers the settings on step 1 under a bouncing arrow", async () => {
    await start_guide();
    const actions = q(".hotkey-guide-actions")!;
    expect(actions.className).toBe("hotkey-guide-actions is-first");
    const open = actions.querySelector(".hotkey-guide-open")!;
    expect(
      [...open.children].map((e) => [
        e.tagName,
        e.className,
        e.textContent,
        e.getAttribute("aria-hidden"),
      ]),
    ).toEqual([
      ["SPAN", "hotkey-guide-arrow", "↓", "true"],
      ["BUTTON", "hotkey-guide-primary", "タスクバーの設定を開く", null],
    ]);
    expect(q(".taskbar-settings-preview")).toBeNull();
    expect(q(".hotkey-guide-next-launch")).toBeNull();
  });

  it("shows the error line while the settings cannot be opened, and leaves it on success", async () => {
    const { fake } = await start_guide({
      "opener|open_url": () => Promise.reject("no program"),
    });
    fireEvent.click(button("タスクバーの設定を開く"));
    await act(settle);
    expect(fake.calls("opener|open_url")).toEqual([
      { url: "ms-settings:taskbar" },
    ]);
    const error = screen.getByRole("alert");
    expect([error.className, error.textContent]).toEqual([
      "hotkey-guide-error",
      "Windows の設定を開けませんでした。手動で「設定」から「個人用設定」→「タスクバー」を開いてください。",
    ]);
    expect(text(".hotkey-guide-kicker")).toBe("初回設定1 / 3");

    fake.answer("opener|open_url", () => null);
    fireEvent.click(button("タスクバーの設定を開く"));
    await act(settle);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(text("#hotkey-guide-title")).toBe(
      "2. その他のシステムトレイアイコンを開く",
    );
  });

  it("steps forward and back with its buttons", async () => {
    await start_guide();
    await to_step(2);
    expect(
      [...q(".hotkey-guide-actions")!.children].map((e) => [
        e.className,
        e.textContent,
      ]),
    ).toEqual([
      ["hotkey-guide-secondary", "戻る"],
      ["hotkey-guide-primary", "次へ"],
    ]);
    expect(q(".hotkey-guide-actions")!.className).toBe("hotkey-guide-actions");
    fireEvent.click(button("戻る"));
    expect(text(".hotkey-guide-kicker")).toBe("初回設定1 / 3");
    await to_step(3);
    expect(
      [...q(".hotkey-guide-actions")!.children].map((e) => e.textContent),
    ).toEqual(["戻る", "閉じる"]);
    fireEvent.click(button("戻る"));
    expect(text(".hotkey-guide-kicker")).toBe("初回設定2 / 3");
  });
});

describe("next-start choice", () => {
  it("keeps 閉じる disabled until a choice is made, and marks the chosen line", async () => {
    await start_guide();
    await to_step(3);
    const group = screen.getByRole("group", {
      name: "次回起動時の表示を選んでください",
    });
    expect(group.className).toBe("hotkey-guide-next-launch");
    const show = radio("次回も初回設定を表示する");
    const hide = radio("次回から初回設定を表示しない");
    expect([show.name, hide.name]).toEqual([
      "hotkey-guide-next",
      "hotkey-guide-next",
    ]);
    expect([show.checked, hide.checked]).toEqual([false, false]);
    expect(button("閉じる").disabled).toBe(true);
    fireEvent.click(button("閉じる"));
    expect(q(".hotkey-taskbar-guide")).not.toBeNull();

    fireEvent.click(hide);
    expect(button("閉じる").disabled).toBe(false);
    expect(
      [...group.querySelectorAll("label")].map((label) => label.className),
    ).toEqual(["", "is-selected"]);
  });

  it("keeps the choice when going back to step 2 and returning", async () => {
    await start_guide();
    await to_step(3);
    fireEvent.click(radio("次回も初回設定を表示する"));
    fireEvent.click(button("戻る"));
    expect(q(".hotkey-guide-next-launch")).toBeNull();
    fireEvent.click(button("次へ"));
    expect(radio("次回も初回設定を表示する").checked).toBe(true);
    expect(button("閉じる").disabled).toBe(false);
  });

  it.each([
    ["show", null],
    ["hide", "1"],
  ] as const)(
    "ends the guide with %s, storing %j, and lets the hotkeys type",
    async (choice, stored) => {
      const { fake } = await start_guide();
      expect(inputs_sent(fake).at(-1)).toBe(false);
      await walk_through_guide(fake, choice);
      expect(q(".hotkey-taskbar-guide")).toBeNull();
      expect(q(".app-footer")).not.toBeNull();
      expect(localStorage.getItem(GUIDE_DONE_KEY)).toBe(stored);
      expect(inputs_sent(fake).at(-1)).toBe(true);
    },
  );
});

describe("settings picture", () => {
  const P = "taskbar-settings-preview";

  it("draws the list to open on step 2", async () => {
    await start_guide();
    await to_step(2);
    const picture = screen.getByRole("img", {
      name: "その他のシステムトレイアイコンを開く図",
    });
    expect(picture.className).toBe(`${P} ${P}--step-2`);
    expect(text(`.${P}__titlebar`)).toBe("⚙設定— □ ×");
    expect(q(`.${P}__window-buttons`)!.getAttribute("aria-hidden")).toBe(
      "true",
    );
    expect(text(`.${P}__breadcrumb`)).toBe("個人用設定›タスクバー");
    expect(q(`.${P}__sep`)!.getAttribute("aria-hidden")).toBe("true");
    expect(text(`.${P}__crumb-current`)).toBe("タスクバー");
    const hint = q(`.${P}__hint`)!;
    expect([hint.textContent, hint.getAttribute("aria-hidden")]).toEqual([
      "ここをクリック ↓",
      "true",
    ]);
    expect(text(`.${P}__hint-arrow`)).toBe("↓");
    const target = q(`.${P}__row.${P}__row--target`)!;
    expect(
      [...target.children].map((e) => [e.className, e.textContent]),
    ).toEqual([
      [`${P}__tile`, "▤"],
      [`${P}__row-label`, "その他のシステムトレイアイコン"],
      [`${P}__chevron`, "⌄"],
    ]);
    const apps = [...q(`.${P}__list`)!.children].map((row) => [
      row.className,
      row.children[0]!.className,
      row.children[1]!.textContent,
      row.children[2]!.className,
    ]);
    expect(apps).toEqual([
      [
        `${P}__app`,
        `${P}__badge ${P}__badge--blue`,
        "Microsoft OneDrive",
        `${P}__switch ${P}__switch--on`,
      ],
      [
        `${P}__app`,
        `${P}__badge ${P}__badge--red`,
        "Screenpresso",
        `${P}__switch`,
      ],
      [`${P}__app`, `${P}__mascot`, "Larkmere Tapsmith", `${P}__switch`],
    ]);
    expect(text(`.${P}__badge--blue`)).toBe("O");
    expect(text(`.${P}__badge--red`)).toBe("P");
    expect(q(`.${P}__list .${P}__mascot img`)!.getAttribute("src")).toBe(
      "/images/pico-kun.png",
    );
  });

  it("draws the program's switch on step 3", async () => {
    await start_guide();
    await to_step(3);
    const picture = screen.getByRole("img", {
      name: "Larkmere Tapsmith のスイッチをオンにする図",
    });
    expect(picture.className).toBe(`${P} ${P}--step-3`);
    const content = q(`.${P}__content`)!;
    expect([...content.children].map((e) => e.className)).toEqual([
      `${P}__caption`,
      `${P}__row ${P}__row--target`,
      `${P}__callout`,
    ]);
    expect(text(`.${P}__caption`)).toBe("その他のシステムトレイアイコン");
    const target = q(`.${P}__row--target`)!;
    expect([...target.children].map((e) => e.className)).toEqual([
      `${P}__mascot`,
      `${P}__row-text`,
      `${P}__switch`,
    ]);
    expect(text(`.${P}__row-label`)).toBe("Larkmere Tapsmith");
    expect(text(`.${P}__row-sub`)).toBe("タスクバーの通知領域に表示");
    expect(text(`.${P}__callout`)).toBe("このスイッチをオンオフ → オン");
    expect(text(`.${P}__callout-sub`)).toBe("オフ → オン");
    expect(q(`.${P}__list`)).toBeNull();
  });

  it("draws the picture anew for each step", async () => {
    await start_guide();
    await to_step(2);
    const second = q(`.${P}`);
    fireEvent.click(button("次へ"));
    expect(q(`.${P}`)).not.toBe(second);
  });
});

describe("guide window", () => {
  it("keeps the window's place, then makes it small, top-left, on top and focused", async () => {
    const { fake } = await start_guide();
    expect(window_calls(fake)).toEqual([
      "window|outer_position",
      "window|outer_size",
      ["window|set_size", { width: 520, height: 680, physical: false }],
      ["window|set_min_size", { width: 500, height: 520 }],
      ["window|set_size", { width: 520, height: 680, physical: false }],
      ["window|set_position", { x: 0, y: 0, physical: false }],
      ["window|set_always_on_top", { value: true }],
      "window|show",
      "window|unminimize",
      "window|set_focus",
    ]);
  });

  it("sizes the window for each step", async () => {
    const { fake } = await start_guide();
    fake.bridge.invoke.mockClear();
    await to_step(3);
    fireEvent.click(button("戻る"));
    await act(settle);
    expect(fake.calls("window|set_size")).toEqual([
      { width: 520, height: 680, physical: false },
      { width: 520, height: 760, physical: false },
      { width: 520, height: 680, physical: false },
    ]);
  });

  it("gives the window its place and size back when the guide ends", async () => {
    const { fake } = await start_guide();
    await to_step(3);
    fireEvent.click(radio("次回から初回設定を表示しない"));
    fake.bridge.invoke.mockClear();
    fireEvent.click(button("閉じる"));
    await act(settle);
    expect(window_calls(fake)).toEqual([
      ["window|set_always_on_top", { value: false }],
      ["window|set_min_size", { width: 700, height: 460 }],
      ["window|set_size", { width: 790, height: 580, physical: true }],
      ["window|set_position", { x: 1130, y: 580, physical: true }],
    ]);
  });

  it("starts the guide right after the terms are agreed", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      terms: false,
      guideDone: false,
      handlers: WINDOW,
    });
    expect(window_calls(fake)).toEqual([]);
    expect(q(".hotkey-taskbar-guide")).toBeNull();
    fireEvent.click(button("同意して始める"));
    await act(settle);
    expect(q(".hotkey-taskbar-guide")).not.toBeNull();
    expect(window_calls(fake).slice(0, 2)).toEqual([
      "window|outer_position",
      "window|outer_size",
    ]);
    expect(window_calls(fake).at(-1)).toBe("window|set_focus");
  });

  it("stops the start at a failing operation and still shows the guide", async () => {
    const { fake } = await start_guide({
      "window|set_position": () => Promise.reject("no"),
    });
    expect(window_calls(fake).at(-1)).toEqual([
      "window|set_position",
      { x: 0, y: 0, physical: false },
    ]);
    expect(fake.calls("window|set_always_on_top")).toEqual([]);
    expect(fake.calls("window|show")).toEqual([]);
    expect(q(".hotkey-taskbar-guide")).not.toBeNull();
  });

  it("does not touch the window when the guide is done", async () => {
    const { fake } = await start_app({ config: CONFIG, handlers: WINDOW });
    expect(window_calls(fake)).toEqual([]);
  });
});
