import { describe, expect, it, vi } from "vitest";
import { install_fake_bridge } from "../test/fake_bridge";
import {
  find_update,
  framework_updater,
  install_update,
  offered_update,
  raise_window,
  UPDATE_FAILED,
  UPDATE_NOT_FOUND,
  type UpdateInfo,
  type Updater,
} from "./update";

/** An updater whose check answers in turn from the list; every call recorded. */
function fake_updater(
  checks: (UpdateInfo | null | Error)[],
  failing: { install?: boolean; restart?: boolean } = {},
) {
  const log: string[] = [];
  const updater: Updater = {
    check: vi.fn(async () => {
      log.push("check");
      const answer = checks.shift();
      if (answer === undefined) throw new Error("no more checks");
      if (answer instanceof Error) throw answer;
      return answer;
    }),
    downloadAndInstall: vi.fn(async () => {
      log.push("install");
      if (failing.install) throw "signature mismatch";
    }),
    restart: vi.fn(async () => {
      log.push("restart");
      if (failing.restart) throw "could not start";
    }),
  };
  return { updater, log };
}

const V2 = { version: "0.2.0" };

describe("install_update", () => {
  it.each([
    ["no update offered any more", [null], {}, UPDATE_NOT_FOUND, ["check"]],
    [
      "another version offered now",
      [{ version: "0.2.1" }],
      {},
      UPDATE_NOT_FOUND,
      ["check"],
    ],
    [
      "the second check fails",
      [new Error("offline")],
      {},
      UPDATE_FAILED,
      ["check"],
    ],
    [
      "the download or install fails",
      [V2],
      { install: true },
      UPDATE_FAILED,
      ["check", "install"],
    ],
    [
      "the restart fails",
      [V2],
      { restart: true },
      UPDATE_FAILED,
      ["check", "install", "restart"],
    ],
    ["all goes well", [V2], {}, null, ["check", "install", "restart"]],
  ] as const)("%s", async (_, checks, failing, message, steps) => {
    const { updater, log } = fake_updater([...checks], failing);
    await expect(install_update(V2, updater)).resolves.toBe(message);
    expect(log).toEqual(steps);
  });

  it("does nothing without a known update", async () => {
    const { updater, log } = fake_updater([V2]);
    await expect(install_update(null, updater)).resolves.toBeNull();
    expect(log).toEqual([]);
  });
});

describe("find_update", () => {
  it.each([
    ["an update", V2, V2],
    ["none", null, null],
    ["a failure", new Error("offline"), null],
  ] as const)("gives the check's answer for %s", async (_, answer, found) => {
    const { updater } = fake_updater([answer]);
    await expect(find_update(updater)).resolves.toEqual(found);
  });
});

describe("offered_update", () => {
  it.each([
    [null, null],
    [{ version: "1.0.0", notes: "n", pub_date: null }, { version: "1.0.0" }],
    [{ version: "" }, null],
    [{ version: 2 }, null],
    [{}, null],
    ["1.0.0", null],
  ])("reads %j as %j", (reply, found) => {
    expect(offered_update(reply)).toEqual(found);
  });
});

describe("framework_updater", () => {
  it("calls the updater's operations and the restart without arguments", async () => {
    const fake = install_fake_bridge({
      "updater|check": () => ({
        version: "0.2.0",
        notes: null,
        pub_date: "2026-12-01T00:00:00Z",
      }),
      "updater|download_and_install": () => null,
      "process|restart": () => null,
    });
    await expect(framework_updater.check()).resolves.toEqual(V2);
    await framework_updater.downloadAndInstall();
    await framework_updater.restart();
    expect(fake.bridge.invoke.mock.calls).toEqual([
      ["updater|check", {}],
      ["updater|download_and_install", {}],
      ["process|restart", {}],
    ]);
  });

  it("passes the updater's refusal on", async () => {
    install_fake_bridge({
      "updater|download_and_install": () => Promise.reject("bad signature"),
    });
    await expect(framework_updater.downloadAndInstall()).rejects.toBe(
      "bad signature",
    );
  });
});

describe("raise_window", () => {
  it.each([
    ["nothing fails", null, true, ["show", "unminimize", "set_focus"]],
    ["show fails", "show", false, ["show"]],
    ["unminimize fails", "unminimize", false, ["show", "unminimize"]],
    [
      "set_focus fails",
      "set_focus",
      false,
      ["show", "unminimize", "set_focus"],
    ],
  ])("%s", async (_, failing, raised, called) => {
    const handler = (name: string) => () =>
      name === failing ? Promise.reject("no") : null;
    const fake = install_fake_bridge({
      "window|show": handler("show"),
      "window|unminimize": handler("unminimize"),
      "window|set_focus": handler("set_focus"),
    });
    await expect(raise_window()).resolves.toBe(raised);
    expect(fake.names()).toEqual(called.map((name) => `window|${name}`));
  });
});
