import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TERMS_CONSENT_KEY } from "./local_storage";
import type { UpdateInfo, Updater } from "../logic/update";
import { deferred, settle } from "../test/fake_bridge";
import {
  create_status_store,
  read_terms_accepted,
  useStatusState,
} from "./status_state";

afterEach(() => {
  localStorage.clear();
});

describe("read_terms_accepted", () => {
  it.each([
    [null, false],
    ["2026-11-01", true],
    ["2025-01-01", false],
    ["2026-11-01 ", false],
    ["2026-11-02", false],
    ["true", false],
  ])("stored %j counts as agreed: %s", (stored, agreed) => {
    if (stored !== null) localStorage.setItem(TERMS_CONSENT_KEY, stored);
    expect(read_terms_accepted()).toBe(agreed);
  });

  it("counts an unreadable storage as not agreed", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(read_terms_accepted()).toBe(false);
  });
});

describe("useStatusState", () => {
  it("starts with no update and stores the agreement", () => {
    const { result } = renderHook(() => useStatusState());
    expect(result.current).toMatchObject({
      termsAccepted: false,
      busy: false,
      message: null,
      update: null,
      updatePromptOpen: false,
    });
    act(() => result.current.acceptTerms());
    expect(result.current.termsAccepted).toBe(true);
    expect(localStorage.getItem(TERMS_CONSENT_KEY)).toBe("2026-11-01");
  });

  it("agrees for this run when the storage refuses the consent", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { result } = renderHook(() => useStatusState());
    act(() => result.current.acceptTerms());
    expect(result.current.termsAccepted).toBe(true);
  });
});

describe("create_status_store", () => {
  /** A store over an updater whose answers the test gives one by one. */
  function status_with(checks: (UpdateInfo | null | Error)[]) {
    const install = deferred<void>();
    const updater: Updater = {
      check: vi.fn(async () => {
        const answer = checks.shift();
        if (answer === undefined || answer instanceof Error)
          throw answer ?? new Error("no more");
        return answer;
      }),
      downloadAndInstall: vi.fn(() => install.promise),
      restart: vi.fn(async () => {}),
    };
    const raiseWindow = vi.fn(async () => true);
    const store = create_status_store({ updater, raiseWindow });
    return { store, updater, raiseWindow, install };
  }

  it("opens the prompt and raises the window when the check at start finds an update", async () => {
    const { store, raiseWindow } = status_with([{ version: "0.2.0" }]);
    await store.checkForUpdate();
    expect(store.get()).toMatchObject({
      update: { version: "0.2.0" },
      updatePromptOpen: true,
      busy: false,
      message: null,
    });
    expect(raiseWindow).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["no update", null],
    ["a failed check", new Error("offline")],
  ])("shows nothing after %s", async (_, answer) => {
    const { store, raiseWindow } = status_with([answer]);
    const before = store.get();
    await store.checkForUpdate();
    expect(store.get()).toBe(before);
    expect(raiseWindow).not.toHaveBeenCalled();
  });

  it("checks only once during the run", async () => {
    const { store, updater } = status_with([null, { version: "0.2.0" }]);
    await store.checkForUpdate();
    await store.checkForUpdate();
    expect(updater.check).toHaveBeenCalledTimes(1);
    expect(store.get().update).toBeNull();
  });

  it("keeps the prompt open when raising the window fails", async () => {
    const { store, raiseWindow } = status_with([{ version: "0.2.0" }]);
    raiseWindow.mockRejectedValueOnce("no window");
    await store.checkForUpdate();
    expect(store.get().updatePromptOpen).toBe(true);
  });

  it("is busy with the prompt closed while installing, and restarts at the end", async () => {
    const { store, updater, install } = status_with([
      { version: "0.2.0" },
      { version: "0.2.0" },
    ]);
    await store.checkForUpdate();
    const running = store.installUpdate();
    expect(store.get()).toMatchObject({
      busy: true,
      updatePromptOpen: false,
      message: null,
    });
    await settle();
    expect(updater.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(updater.restart).not.toHaveBeenCalled();
    install.resolve();
    await running;
    expect(updater.restart).toHaveBeenCalledTimes(1);
    expect(store.get()).toMatchObject({
      busy: false,
      message: null,
      update: { version: "0.2.0" },
    });
  });

  it("starts no second install while one runs", async () => {
    const { store, updater, install } = status_with([
      { version: "0.2.0" },
      { version: "0.2.0" },
      { version: "0.2.0" },
    ]);
    await store.checkForUpdate();
    const first = store.installUpdate();
    await store.installUpdate();
    install.resolve();
    await first;
    expect(updater.check).toHaveBeenCalledTimes(2);
    expect(updater.downloadAndInstall).toHaveBeenCalledTimes(1);
  });

  it("tells a failure in the message and clears it when the next install starts", async () => {
    const { store, install } = status_with([
      { version: "0.2.0" },
      { version: "0.3.0" },
      { version: "0.2.0" },
    ]);
    await store.checkForUpdate();
    await store.installUpdate();
    expect(store.get()).toMatchObject({
      busy: false,
      updatePromptOpen: false,
      message: "更新情報が見つかりませんでした",
      update: { version: "0.2.0" },
    });

    const again = store.installUpdate();
    expect(store.get().message).toBeNull();
    install.reject("bad signature");
    await again;
    expect(store.get().message).toBe("うまくいきませんでした");
  });

  it("only stops being busy when no update is known", async () => {
    const { store, updater } = status_with([]);
    await store.installUpdate();
    expect(store.get()).toMatchObject({ busy: false, message: null });
    expect(updater.check).not.toHaveBeenCalled();
  });

  it("closes the prompt for good when it is dismissed", async () => {
    const { store } = status_with([{ version: "0.2.0" }]);
    await store.checkForUpdate();
    store.dismissUpdatePrompt();
    expect(store.get()).toMatchObject({
      updatePromptOpen: false,
      update: { version: "0.2.0" },
    });
  });
});
