import { describe, expect, it, vi } from "vitest";
import type { AppState } from "../state/app_state";
import { GUIDE_DONE_KEY } from "../state/local_storage";
import { config, loaded_store, tab } from "../test/configs";
import { deferred, install_fake_bridge } from "../test/fake_bridge";
import {
  choose_guide_next,
  finish_guide,
  guide_back,
  guide_next,
  OPEN_SETTINGS_FAILED,
  open_taskbar_settings,
  read_guide_done,
} from "./guide";

const guide_store = (more: Partial<AppState> = {}) =>
  loaded_store(config([tab("t1", "タブ1")]), { guideDone: false, ...more });

const guide_of = (state: AppState) => ({
  step: state.guideStep,
  choice: state.guideNextChoice,
  error: state.guideError,
  done: state.guideDone,
});

describe("read_guide_done", () => {
  it.each([
    [null, false],
    ["1", true],
    ["0", false],
    ["true", false],
    [" 1", false],
  ])("stored %j counts as done: %s", (stored, done) => {
    if (stored !== null) localStorage.setItem(GUIDE_DONE_KEY, stored);
    expect(read_guide_done()).toBe(done);
  });

  it("counts an unreadable storage as not done", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(read_guide_done()).toBe(false);
  });
});

describe("open_taskbar_settings", () => {
  it("opens the system's taskbar settings and goes on to step 2", async () => {
    const fake = install_fake_bridge({ "opener|open_url": () => null });
    const store = guide_store({ guideError: OPEN_SETTINGS_FAILED });
    await open_taskbar_settings(store);
    expect(fake.calls("opener|open_url")).toEqual([
      { url: "ms-settings:taskbar" },
    ]);
    expect(guide_of(store.get())).toEqual({
      step: 2,
      choice: null,
      error: null,
      done: false,
    });
  });

  it("stays on step 1 with the error line when the settings do not open", async () => {
    install_fake_bridge({
      "opener|open_url": () => Promise.reject("no program opens this"),
    });
    const store = guide_store();
    await open_taskbar_settings(store);
    expect(guide_of(store.get())).toEqual({
      step: 1,
      choice: null,
      error:
        "Windows の設定を開けませんでした。手動で「設定」から「個人用設定」→「タスクバー」を開いてください。",
      done: false,
    });
    // The line stays through a second failure and goes with the first success.
    await open_taskbar_settings(store);
    expect(store.get().guideError).toBe(OPEN_SETTINGS_FAILED);
    install_fake_bridge({ "opener|open_url": () => null });
    await open_taskbar_settings(store);
    expect(guide_of(store.get())).toMatchObject({ step: 2, error: null });
  });

  it("drops an answer that comes after the guide has left step 1", async () => {
    const answer = deferred<null>();
    install_fake_bridge({ "opener|open_url": () => answer.promise });
    const store = guide_store();
    const opening = open_taskbar_settings(store);
    store.update({ guideStep: 3 });
    answer.resolve(null);
    await opening;
    expect(store.get().guideStep).toBe(3);
  });
});

describe("steps", () => {
  it.each([
    ["back from 1", guide_back, 1, 1],
    ["back from 2", guide_back, 2, 1],
    ["back from 3", guide_back, 3, 2],
    ["next from 1", guide_next, 1, 1],
    ["next from 2", guide_next, 2, 3],
    ["next from 3", guide_next, 3, 3],
  ] as const)("%s", (_, action, from, to) => {
    const store = guide_store({ guideStep: from });
    action(store);
    expect(store.get().guideStep).toBe(to);
  });

  it("keeps the choice when going back to step 2 and returning", () => {
    const store = guide_store({ guideStep: 3 });
    choose_guide_next(store, "show");
    guide_back(store);
    guide_next(store);
    expect(guide_of(store.get())).toMatchObject({ step: 3, choice: "show" });
    choose_guide_next(store, "hide");
    expect(store.get().guideNextChoice).toBe("hide");
  });
});

describe("finish_guide", () => {
  it("does nothing while no choice is made", () => {
    const store = guide_store({ guideStep: 3 });
    finish_guide(store);
    expect(store.get().guideDone).toBe(false);
    expect(localStorage.getItem(GUIDE_DONE_KEY)).toBeNull();
  });

  it.each([
    ["show", null],
    ["hide", "1"],
  ] as const)(
    "ends the guide for this run with %s and stores %j",
    (choice, stored) => {
      const store = guide_store({ guideStep: 3, guideNextChoice: choice });
      finish_guide(store);
      expect(store.get().guideDone).toBe(true);
      expect(localStorage.getItem(GUIDE_DONE_KEY)).toBe(stored);
    },
  );

  it("ends the guide for this run when the storage refuses the flag", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const store = guide_store({ guideStep: 3, guideNextChoice: "hide" });
    finish_guide(store);
    expect(store.get().guideDone).toBe(true);
  });
});
