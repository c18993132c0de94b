import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Config } from "../config";
import { GUIDE_DONE_KEY, TERMS_CONSENT_KEY } from "../state/local_storage";
import { config, snippet, tab } from "../test/configs";
import { deferred, install_fake_bridge, settle } from "../test/fake_bridge";
import { walk_through_guide } from "../test/guide";
import {
  inputs_sent,
  start_app as start_with,
  type StartOptions,
} from "../test/start_app";
import { App } from "./App";

afterEach(() => {
  vi.useRealTimers();
});

const CONFIG = config([
  tab("t1", "タブ1", [
    snippet("a", "おはよう", "Control+KeyA", "朝の挨拶"),
    snippet("b", "一行目\n二行目", null, ""),
  ]),
  tab("t2", "仕事"),
]);

const start_app = (options: Partial<StartOptions> = {}) =>
  start_with({ config: CONFIG, ...options });
const inputs = inputs_sent;

const frame = () => document.querySelector(".app-frame")!;

describe("screens", () => {
  it("shows the loading screen until the configuration arrives", async () => {
    const answer = deferred<Config>();
    const fake = install_fake_bridge({
      load_config: () => answer.promise,
      set_input_enabled: () => null,
    });
    render(<App />);
    expect(document.querySelector(".app-loading")!.textContent).toBe(
      "読み込み中…",
    );
    expect(document.querySelector(".app-titlebar")).not.toBeNull();
    expect(fake.calls("load_config")).toEqual([{}]);

    await act(async () => answer.resolve(CONFIG));
    expect(document.querySelector(".app-loading")).toBeNull();
    expect(document.querySelector(".tab-bar")).not.toBeNull();
  });

  it("says where the program kept a config.json it could not read, and saves without the path", async () => {
    const copy =
      "/home/u/.config/app.larkmere.tapsmith/config.json.broken-20261215-093000";
    const { fake } = await start_app({
      handlers: { load_config: () => ({ ...CONFIG, damagedConfigCopy: copy }) },
    });
    const notice = document.querySelector(".notice")!;
    expect(notice.className).toBe("notice is-error");
    expect(notice.textContent).toBe(
      `設定ファイルを読み込めなかったため、初期設定で始めました。元のファイルはここに残してあります: ${copy}`,
    );
    fireEvent.click(
      within(tab_strip()).getByRole("button", { name: "タブを追加" }),
    );
    await act(settle);
    const saved = fake.calls("save_config")[0]!["config"] as Config;
    expect(Object.keys(saved)).toEqual(["tabs", "useClipboard"]);
  });

  it("shows no notice for a configuration that was read", async () => {
    await start_app();
    expect(document.querySelector(".notice")).toBeNull();
  });

  it("stays on the loading screen when the configuration cannot be loaded", async () => {
    install_fake_bridge({ load_config: () => Promise.reject("no") });
    render(<App />);
    await act(settle);
    expect(document.querySelector(".app-loading")).not.toBeNull();
  });

  it("goes from the terms, through the first-run screen, to the main screen", async () => {
    const { fake } = await start_app({ terms: false, guideDone: false });
    const banner = screen.getByRole("status");
    expect(banner.className).toBe("status-banner");
    expect(banner.textContent).toBe(
      "ご利用には利用規約とプライバシーポリシーへの同意が必要です。同意して始める",
    );
    expect(document.querySelector(".tab-bar")).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "同意して始める" }));
    expect(localStorage.getItem(TERMS_CONSENT_KEY)).toBe("2026-11-01");
    expect(document.querySelector(".tab-bar")).toBeNull();
    expect(frame().className).toBe("app-frame hotkey-taskbar-guide-frame");
    expect(document.querySelector(".app-titlebar")).not.toBeNull();

    await walk_through_guide(fake);
    expect(localStorage.getItem(GUIDE_DONE_KEY)).toBe("1");
    expect(document.querySelector(".tab-bar")).not.toBeNull();
    expect(document.querySelector(".status-banner")).toBeNull();
    expect(inputs(fake)).toEqual([false, false, false, true]);
  });

  it("opens the terms and the privacy policy in the browser", async () => {
    const { fake } = await start_app({
      terms: false,
      handlers: { "opener|open_url": () => null },
    });
    fireEvent.click(screen.getByRole("button", { name: "利用規約" }));
    fireEvent.click(
      screen.getByRole("button", { name: "プライバシーポリシー" }),
    );
    expect(fake.calls("opener|open_url")).toEqual([
      { url: "https://larkmere.example/terms" },
      { url: "https://larkmere.example/privacy" },
    ]);
  });

  it("opens a terms page in a new window when the opener fails", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await start_app({
      terms: false,
      handlers: { "opener|open_url": () => Promise.reject("no") },
    });
    fireEvent.click(screen.getByRole("button", { name: "利用規約" }));
    await act(settle);
    expect(open).toHaveBeenCalledExactlyOnceWith(
      "https://larkmere.example/terms",
      "_blank",
      "noopener,noreferrer",
    );
  });

  it("shows the main screen at once when the guide is done", async () => {
    await start_app({ guideDone: true });
    expect(frame().className).toBe("app-frame");
    expect(document.querySelector(".status-banner")).toBeNull();
  });
});

describe("input switch", () => {
  it("sends false at start and true once the configuration is loaded", async () => {
    const answer = deferred<Config>();
    const fake = install_fake_bridge({
      load_config: () => answer.promise,
      set_input_enabled: () => null,
    });
    localStorage.setItem(TERMS_CONSENT_KEY, "2026-11-01");
    localStorage.setItem(GUIDE_DONE_KEY, "1");
    render(<App />);
    await act(settle);
    expect(inputs(fake)).toEqual([false]);
    await act(async () => answer.resolve(CONFIG));
    expect(inputs(fake)).toEqual([false, true]);
  });

  it("keeps typing off before the terms are agreed", async () => {
    const { fake } = await start_app({ terms: false });
    expect(inputs(fake)).toEqual([false, false]);
    fireEvent.click(screen.getByRole("button", { name: "同意して始める" }));
    expect(inputs(fake)).toEqual([false, false, true]);
  });

  it("sends the value again after every successful save, not after a refused one", async () => {
    const { fake } = await start_app();
    fireEvent.click(
      within(tab_strip()).getByRole("button", { name: "タブを追加" }),
    );
    await act(settle);
    expect(inputs(fake)).toEqual([false, true, true]);

    fake.answer("save_config", () => Promise.reject("書き込めません"));
    fireEvent.keyDown(rename_input(), { key: "Enter" });
    await act(settle);
    expect(fake.calls("save_config")).toHaveLength(2);
    expect(inputs(fake)).toEqual([false, true, true]);
  });
});

describe("program events", () => {
  it("shows a failed input in the notice, also over the editor", async () => {
    const { fake } = await start_app();
    fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" }));
    act(() => fake.emit("tapsmith://input-failed", "入力できませんでした: x"));
    const notice = document.querySelector(".notice")!;
    expect(notice.className).toBe("notice is-error");
    expect(notice.textContent).toBe("入力できませんでした: x");
    expect(document.querySelector(".dialog-title")!.textContent).toBe(
      "新規登録",
    );
  });

  it("ignores the input-blocked event", async () => {
    const { fake } = await start_app();
    const before = document.body.innerHTML;
    const calls = fake.names().length;
    act(() => fake.emit("tapsmith://input-blocked", null));
    expect(document.body.innerHTML).toBe(before);
    expect(fake.names()).toHaveLength(calls);
  });

  it("stops listening when the page goes", async () => {
    const { fake, view } = await start_app();
    expect(fake.listening("tapsmith://input-failed")).toBe(1);
    view.unmount();
    expect(fake.listening("tapsmith://input-failed")).toBe(0);
  });
});

describe("idle hide", () => {
  it("fades the main screen from the third second and hides it at the sixth", async () => {
    vi.useFakeTimers();
    const { fake } = await start_app();
    act(() => vi.advanceTimersByTime(2999));
    expect(frame().className).toBe("app-frame");
    act(() => vi.advanceTimersByTime(1));
    expect(frame().className).toBe("app-frame is-idle-fading");
    fireEvent.mouseMove(window);
    expect(frame().className).toBe("app-frame");
    act(() => vi.advanceTimersByTime(6000));
    expect(fake.calls("hide_to_tray")).toEqual([{}]);
    expect(frame().className).toBe("app-frame");
  });

  const in_dialog = (name: string) =>
    within(document.querySelector<HTMLElement>(".dialog")!).getByRole(
      "button",
      { name },
    );

  it.each([
    [
      "the editor",
      () =>
        fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" })),
      () => fireEvent.click(in_dialog("キャンセル")),
    ],
    [
      "the settings",
      () => fireEvent.click(screen.getByRole("button", { name: "設定" })),
      () => fireEvent.click(in_dialog("閉じる")),
    ],
    [
      "a question",
      () =>
        fireEvent.click(screen.getAllByRole("button", { name: "削除" })[0]!),
      () => fireEvent.click(in_dialog("キャンセル")),
    ],
    [
      "a name box",
      () =>
        fireEvent.doubleClick(
          document.querySelector(".tab.is-active .tab-label")!,
        ),
      () => fireEvent.keyDown(rename_input(), { key: "Escape" }),
    ],
  ])(
    "stops while %s is open and starts anew afterwards",
    async (_, open, close) => {
      vi.useFakeTimers();
      const { fake } = await start_app();
      act(() => vi.advanceTimersByTime(4000));
      expect(frame().className).toBe("app-frame is-idle-fading");
      open();
      expect(frame().className).toBe("app-frame");
      act(() => vi.advanceTimersByTime(60000));
      expect(fake.calls("hide_to_tray")).toEqual([]);

      close();
      expect(document.querySelector(".dialog, .tab-rename")).toBeNull();
      act(() => vi.advanceTimersByTime(5999));
      expect(fake.calls("hide_to_tray")).toEqual([]);
      act(() => vi.advanceTimersByTime(1));
      expect(fake.calls("hide_to_tray")).toEqual([{}]);
    },
  );

  it("keeps the window while the terms are not agreed", async () => {
    vi.useFakeTimers();
    const { fake } = await start_app({ terms: false });
    act(() => vi.advanceTimersByTime(60000));
    expect(fake.calls("hide_to_tray")).toEqual([]);
  });

  it("keeps the window while a file dialog is open", async () => {
    vi.useFakeTimers();
    const dialog = deferred<string | null>();
    const { fake } = await start_app({
      handlers: { "dialog|save": () => dialog.promise },
    });
    fireEvent.click(
      screen.getByRole("button", { name: "エクスポート（バックアップ）" }),
    );
    act(() => vi.advanceTimersByTime(60000));
    expect(fake.calls("hide_to_tray")).toEqual([]);
    await act(async () => dialog.resolve(null));
    act(() => vi.advanceTimersByTime(6000));
    expect(fake.calls("hide_to_tray")).toEqual([{}]);
  });
});

function tab_strip() {
  return document.querySelector<HTMLElement>(".tab-strip")!;
}
function rename_input() {
  return document.querySelector<HTMLInputElement>(".tab-rename-input")!;
}
