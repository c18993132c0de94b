import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { config, snippet, tab } from "../test/configs";
import { deferred, settle } from "../test/fake_bridge";
import { inputs_sent, saves_sent, start_app } from "../test/start_app";

afterEach(() => {
  Reflect.deleteProperty(document, "execCommand");
});

const q = <E extends Element = HTMLElement>(selector: string) =>
  document.querySelector<E>(selector);
const qa = (selector: string) => [
  ...document.querySelectorAll<HTMLElement>(selector),
];
const texts = (selector: string) => qa(selector).map((e) => e.textContent);

const FIVE = [1, 2, 3, 4, 5].map((n) =>
  snippet(`s${n}`, `text${n}`, `Alt+Digit${n}`),
);
const CONFIG = config([
  tab("t1", "タブ1", [
    snippet("a", "おはよう", "Control+Digit1", "朝の挨拶"),
    snippet("b", "一行目\n二行目", null, ""),
    snippet("c", "空のキー", "", ""),
  ]),
  tab("t2", "仕事", FIVE),
]);

describe("main screen", () => {
  it("shows the tabs, the first one chosen", async () => {
    await start_app({ config: CONFIG });
    expect(qa(".tab").map((e) => e.className)).toEqual([
      "tab is-active",
      "tab",
    ]);
    expect(texts(".tab-label")).toEqual(["タブ13", "仕事5"]);
    expect(texts(".tab-count")).toEqual(["3", "5"]);
    expect(q(".tab-label")!.title).toBe("ダブルクリックで名前を変更");
    const remove = qa(".tab-remove");
    expect(remove).toHaveLength(1);
    expect(remove[0]!.closest(".tab")!.className).toBe("tab is-active");
    expect(remove[0]!.getAttribute("aria-label")).toBe("このタブを削除");
    expect(q(".tab-strip > .tab-add")!.textContent).toBe("＋");
    expect(qa(".tab-scroll")).toEqual([]);
  });

  it("lists the snippets of the chosen tab", async () => {
    await start_app({ config: CONFIG });
    expect(texts(".snippet-table thead th")).toEqual([
      "入力するテキスト",
      "割り当てるキー",
      "メモ",
      "コピー",
      "編集",
      "削除",
    ]);
    expect(qa(".snippet-table col").map((c) => c.className)).toEqual([
      "",
      "col-key",
      "col-memo",
      "col-action",
      "col-action",
      "col-action",
    ]);
    const rows = qa(".snippet-table tbody tr");
    expect(rows).toHaveLength(3);

    const [text, key, memo] = [...rows[0]!.children] as HTMLElement[];
    expect(text!.className).toBe("cell-pop");
    expect(text!.dataset["full"]).toBe("おはよう");
    expect(key!.querySelector(".cell-hotkey")!.textContent).toBe("Ctrl + 1");
    expect(memo!.className).toBe("cell-pop is-right");
    expect(memo!.dataset["full"]).toBe("朝の挨拶");
    expect(memo!.querySelector(".cell-memo")!.textContent).toBe("朝の挨拶");

    const [twoLines, noKey, noMemo] = [...rows[1]!.children] as HTMLElement[];
    expect(twoLines!.dataset["full"]).toBe("一行目\n二行目");
    expect(twoLines!.querySelector(".cell-text")!.textContent).toBe(
      "一行目↵二行目",
    );
    expect(twoLines!.querySelectorAll(".cell-break")).toHaveLength(1);
    expect(noKey!.querySelector(".cell-blank")!.textContent).toBe("未割り当て");
    expect(noKey!.querySelector(".cell-hotkey")).toBeNull();
    expect(noMemo!.className).toBe("");
    expect(noMemo!.hasAttribute("data-full")).toBe(false);
    expect(rows[2]!.querySelector(".cell-blank")!.textContent).toBe(
      "未割り当て",
    );

    const buttons = [...rows[0]!.querySelectorAll("button")];
    expect(buttons.map((b) => [b.className, b.textContent])).toEqual([
      ["row-btn", "コピー"],
      ["row-btn", "編集"],
      ["row-btn is-danger", "削除"],
    ]);
    expect(buttons[0]!.getAttribute("aria-label")).toBe(
      "入力するテキストをコピー",
    );
    expect(buttons[0]!.title).toBe("入力するテキストをクリップボードにコピー");
  });

  it("counts in the footer, with the limit open", async () => {
    await start_app({ config: CONFIG });
    expect(q(".app-footer-count")!.textContent).toBe("3 / 5（全体 8件）");
    const add = screen.getByRole<HTMLButtonElement>("button", {
      name: "＋ 新規登録",
    });
    expect(add.className).toBe("is-primary");
    expect(add.disabled).toBe(false);
    expect(add.hasAttribute("title")).toBe(false);
    expect(q(".limit-note")).toBeNull();
    expect(
      qa(".app-footer-btn").map((b) => [b.className, b.textContent, b.title]),
    ).toEqual([
      [
        "app-footer-btn",
        "エクスポート（バックアップ）",
        "現在の登録内容をテキストファイルに書き出す",
      ],
      [
        "app-footer-btn",
        "インポート",
        "テキストファイルを読み込んで登録する（上書き）",
      ],
      ["app-footer-btn", "設定", "アプリの情報を見る"],
      ["app-footer-btn is-close", "閉じる", ""],
    ]);
  });

  it("stops new snippets in a full tab", async () => {
    await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "仕事5" }));
    expect(qa(".tab").map((e) => e.className)).toEqual([
      "tab",
      "tab is-active",
    ]);
    expect(q(".app-footer-count")!.textContent).toBe("5 / 5（全体 8件）");
    const add = screen.getByRole<HTMLButtonElement>("button", {
      name: "＋ 新規登録",
    });
    expect(add.disabled).toBe(true);
    expect(add.title).toBe("ひとつのタブに登録できるのは5個までです");
    const note = q(".limit-note")!;
    expect(note.innerHTML).toBe(
      "ひとつのタブに登録できるのは5個までです<br>（タブを増やして登録を進めて下さい）",
    );
  });

  it("shows the empty text for a tab without snippets", async () => {
    await start_app({ config: config([tab("t1", "タブ1")]) });
    expect(q(".empty")!.textContent).toBe(
      "まだ登録がありません。「新規登録」から追加してください。",
    );
    expect(q(".snippet-table")).toBeNull();
    expect(qa(".tab-remove")).toEqual([]);
  });

  it("copies a snippet's text and says so", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await start_app({ config: CONFIG });
    fireEvent.click(qa(".row-btn")[3]!);
    await act(settle);
    expect(writeText).toHaveBeenCalledExactlyOnceWith("一行目\n二行目");
    expect(q(".notice")!.className).toBe("notice is-info");
    expect(q(".notice")!.textContent).toBe("入力するテキストをコピーしました");
  });

  it("keeps list, tabs and counter as they were after a refused save", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: {
        save_config: () =>
          Promise.reject("「仕事」に登録できるのは5件までです"),
      },
    });
    fireEvent.click(qa(".row-btn.is-danger")[0]!);
    fireEvent.click(
      within(q(".dialog")!).getByRole("button", { name: "削除" }),
    );
    await act(settle);
    expect(saves_sent(fake)).toHaveLength(1);
    expect(q(".notice")!.textContent).toBe(
      "「仕事」に登録できるのは5件までです",
    );
    expect(qa(".snippet-table tbody tr")).toHaveLength(3);
    expect(q(".app-footer-count")!.textContent).toBe("3 / 5（全体 8件）");
  });
});

describe("title bar", () => {
  it("carries the brand and the window buttons", async () => {
    await start_app({ config: CONFIG });
    const mascot = q<HTMLButtonElement>(".app-titlebar-mascot-btn")!;
    expect(mascot.getAttribute("aria-label")).toBe("Larkmere を開く");
    expect(mascot.title).toBe("Larkmere を開く");
    const image = mascot.querySelector("img")!;
    expect(image.className).toBe("app-titlebar-mascot");
    expect(image.getAttribute("src")).toBe("/images/pico-kun.png");
    expect(image.getAttribute("alt")).toBe("");
    expect([image.width, image.height, image.draggable]).toEqual([
      22,
      22,
      false,
    ]);
    expect(q(".app-titlebar-title")!.textContent).toBe(
      "タップスミス（ホットキー）",
    );
    const [minimize, close] = qa(".app-titlebar-btn");
    expect([
      minimize!.textContent,
      minimize!.getAttribute("aria-label"),
    ]).toEqual(["─", "最小化"]);
    expect(minimize!.hasAttribute("title")).toBe(false);
    expect([
      close!.className,
      close!.textContent,
      close!.getAttribute("aria-label"),
    ]).toEqual(["app-titlebar-btn is-close", "×", "トレイに閉じる"]);
    expect(close!.title).toBe("トレイに閉じる（ホットキーは効いたままです）");
  });

  it("moves the window from the bar, the brand and the title, not from buttons", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: {
        "window|start_dragging": () => null,
        "window|internal_toggle_maximize": () => null,
      },
    });
    const windowCalls = () =>
      fake.names().filter((n) => n.startsWith("window|"));
    // A press and a move with the button held move the window, from each marked element.
    for (const selector of [
      ".app-titlebar",
      ".app-titlebar-brand",
      ".app-titlebar-title",
    ]) {
      const element = q(selector)!;
      fireEvent.mouseDown(element, { button: 0, detail: 1, screenX: 100 });
      fireEvent.mouseMove(element, { buttons: 1, screenX: 101 });
      fireEvent.mouseMove(element, { buttons: 1, screenX: 110 });
      fireEvent.mouseMove(element, { buttons: 1, screenX: 120 });
      fireEvent.mouseUp(element, { button: 0 });
    }
    expect(windowCalls()).toEqual([
      "window|start_dragging",
      "window|start_dragging",
      "window|start_dragging",
    ]);
    // A double press (without moving between its presses) only toggles maximised.
    const title = q(".app-titlebar-title")!;
    fireEvent.mouseDown(title, { button: 0, detail: 1, screenX: 50 });
    fireEvent.mouseUp(title, { button: 0 });
    fireEvent.mouseDown(title, { button: 0, detail: 2, screenX: 50 });
    fireEvent.mouseMove(title, { buttons: 1, screenX: 90 });
    fireEvent.mouseUp(title, { button: 0 });
    // A move after the button was let go moves nothing.
    fireEvent.mouseDown(title, { button: 0, detail: 1, screenX: 50 });
    fireEvent.mouseUp(title, { button: 0 });
    fireEvent.mouseMove(title, { buttons: 0, screenX: 90 });
    fireEvent.mouseDown(title, { button: 2, detail: 1 });
    fireEvent.mouseDown(q(".app-titlebar-mascot")!, { button: 0, detail: 1 });
    fireEvent.mouseDown(q(".app-titlebar-btn")!, { button: 0, detail: 1 });
    fireEvent.mouseDown(q(".app-titlebar-controls")!, { button: 0, detail: 1 });
    fireEvent.mouseMove(title, { buttons: 1, screenX: 200 });
    expect(windowCalls()).toEqual([
      "window|start_dragging",
      "window|start_dragging",
      "window|start_dragging",
      "window|internal_toggle_maximize",
    ]);
  });

  it("opens the maker's site, minimises and closes to the tray", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: {
        "opener|open_url": () => Promise.reject("no"),
        "window|minimize": () => null,
      },
    });
    const open = vi.spyOn(window, "open");
    fireEvent.click(q(".app-titlebar-mascot-btn")!);
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.click(screen.getByRole("button", { name: "トレイに閉じる" }));
    fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
    await act(settle);
    expect(fake.calls("opener|open_url")).toEqual([
      { url: "https://larkmere.example/" },
    ]);
    expect(open).not.toHaveBeenCalled();
    expect(
      fake
        .names()
        .filter((n) => n === "window|minimize" || n === "hide_to_tray"),
    ).toEqual(["window|minimize", "hide_to_tray", "hide_to_tray"]);
  });
});

describe("snippet editor", () => {
  it("adds a snippet with a recorded hotkey", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: { test_hotkey: () => null },
    });
    fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" }));
    expect(q(".dialog-title")!.textContent).toBe("新規登録");
    const text = q<HTMLTextAreaElement>(".dialog textarea")!;
    expect(document.activeElement).toBe(text);
    expect(text.className).toBe("field-input is-mono");
    expect(text.rows).toBe(3);
    expect(text.placeholder).toBe("例: sudo systemctl restart nginx");
    expect(texts(".dialog .field-label")).toEqual([
      "入力するテキスト",
      "割り当てるキー",
      "メモ（任意）",
    ]);

    fireEvent.change(text, { target: { value: " ls -la \r\n" } });
    const capture = q<HTMLButtonElement>(".hotkey-capture")!;
    expect(capture.textContent).toBe("クリックしてキーを押して登録");
    fireEvent.click(capture);
    await act(async () => {
      fireEvent.keyDown(capture, {
        code: "KeyL",
        key: "l",
        ctrlKey: true,
        shiftKey: true,
      });
    });
    expect(fake.calls("test_hotkey")).toEqual([
      { shortcut: "Control+Shift+KeyL" },
    ]);
    expect(capture.textContent).toBe("Ctrl + Shift + L");
    fireEvent.change(q(".dialog input.field-input")!, {
      target: { value: " 一覧 " },
    });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(settle);

    expect(saves_sent(fake)[0]!.tabs[0]!.snippets[3]).toMatchObject({
      text: "ls -la",
      hotkey: "Control+Shift+KeyL",
      memo: "一覧",
    });
    expect(q(".dialog")).toBeNull();
    expect(qa(".snippet-table tbody tr")).toHaveLength(4);
    expect(inputs_sent(fake)).toEqual([false, true, true]);
  });

  it("refuses a hotkey that another snippet holds without asking the program", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: { test_hotkey: () => null },
    });
    fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" }));
    const capture = q<HTMLButtonElement>(".hotkey-capture")!;
    fireEvent.click(capture);
    await act(async () => {
      fireEvent.keyDown(capture, { code: "Digit1", key: "1", ctrlKey: true });
    });
    expect(q(".notice")!.textContent).toBe(
      "「タブ1」の「おはよう」で既に使っています",
    );
    expect(fake.calls("test_hotkey")).toEqual([]);
    expect(capture.textContent).toBe("クリックしてキーを押して登録");
  });

  it("lets an edited snippet keep its own hotkey", async () => {
    const { fake } = await start_app({
      config: CONFIG,
      handlers: { test_hotkey: () => null },
    });
    fireEvent.click(qa(".row-btn")[1]!);
    expect(q(".dialog-title")!.textContent).toBe("編集");
    const capture = q<HTMLButtonElement>(".hotkey-capture")!;
    expect(capture.textContent).toBe("Ctrl + 1");
    fireEvent.click(capture);
    await act(async () => {
      fireEvent.keyDown(capture, { code: "Digit1", key: "1", ctrlKey: true });
    });
    expect(fake.calls("test_hotkey")).toEqual([{ shortcut: "Control+Digit1" }]);
    expect(q(".notice")).toBeNull();
    expect(capture.textContent).toBe("Ctrl + 1");
  });

  it("keeps what was typed during a check", async () => {
    const check = deferred<null>();
    const { fake } = await start_app({
      config: CONFIG,
      handlers: { test_hotkey: () => check.promise },
    });
    fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" }));
    const capture = q<HTMLButtonElement>(".hotkey-capture")!;
    fireEvent.click(capture);
    fireEvent.keyDown(capture, { code: "KeyQ", key: "q", altKey: true });
    fireEvent.change(q(".dialog textarea")!, {
      target: { value: "typed meanwhile" },
    });
    await act(async () => check.resolve(null));
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(settle);
    expect(saves_sent(fake)[0]!.tabs[0]!.snippets[3]).toMatchObject({
      text: "typed meanwhile",
      hotkey: "Alt+KeyQ",
    });
  });

  it("refuses to save an imported snippet without hotkey, and a cleared one", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(qa(".row-btn")[4]!);
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(settle);
    expect(q(".notice")!.textContent).toBe("割り当てるキーを決めてください");
    fireEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    expect(q(".dialog")).toBeNull();

    fireEvent.click(qa(".row-btn")[1]!);
    fireEvent.click(screen.getByRole("button", { name: "ホットキーを解除" }));
    expect(q(".hotkey-capture")!.textContent).toBe(
      "クリックしてキーを押して登録",
    );
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await act(settle);
    expect(q(".notice")!.textContent).toBe("割り当てるキーを決めてください");
    expect(q(".dialog")).not.toBeNull();
    expect(saves_sent(fake)).toEqual([]);
  });

  it("gives copy feedback until the text changes", async () => {
    vi.stubGlobal("navigator", {
      clipboard: { writeText: () => Promise.resolve() },
    });
    await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "＋ 新規登録" }));
    const feedback = q(".draft-copy-feedback")!;
    expect(feedback.getAttribute("role")).toBe("status");
    expect(feedback.getAttribute("aria-live")).toBe("polite");
    expect(feedback.hidden).toBe(true);
    expect(feedback.textContent).toBe("");

    const copy = screen.getByRole("button", {
      name: "編集中のテキストをコピー",
    });
    expect(copy.className).toBe("dialog-copy");
    fireEvent.click(copy);
    await act(settle);
    expect([feedback.className, feedback.textContent, feedback.hidden]).toEqual(
      ["draft-copy-feedback is-error", "コピーできませんでした", false],
    );

    fireEvent.change(q(".dialog textarea")!, { target: { value: "x" } });
    expect([feedback.className, feedback.hidden]).toEqual([
      "draft-copy-feedback",
      true,
    ]);
    fireEvent.click(copy);
    await act(settle);
    expect([feedback.className, feedback.textContent]).toEqual([
      "draft-copy-feedback is-success",
      "コピーしました",
    ]);
    fireEvent.change(q(".dialog input.field-input")!, {
      target: { value: "memo" },
    });
    expect(feedback.textContent).toBe("コピーしました");
  });
});

describe("confirmation dialog", () => {
  it("asks before deleting a snippet, its text on lines of their own", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(qa(".row-btn.is-danger")[1]!);
    const dialog = q(".dialog")!;
    expect(dialog.className).toBe("dialog is-confirm");
    expect(dialog.parentElement!.className).toBe("dialog-backdrop");
    expect(dialog.hasAttribute("role")).toBe(false);
    expect(q(".dialog-title")!.textContent).toBe("この登録を削除しますか？");
    expect(q(".dialog-detail")!.innerHTML).toBe("一行目<br>二行目");
    const cancel = within(dialog).getByRole("button", { name: "キャンセル" });
    expect(document.activeElement).toBe(cancel);

    fireEvent.keyDown(cancel, { key: "Escape" });
    fireEvent.click(dialog.parentElement!);
    expect(q(".dialog")).not.toBeNull();

    const answer = deferred<string[]>();
    fake.answer("save_config", () => answer.promise);
    const danger = within(dialog).getByRole("button", { name: "削除" });
    expect(danger.className).toBe("is-danger");
    fireEvent.click(danger);
    expect(q(".dialog")).toBeNull();
    await act(async () => answer.resolve([]));
    expect(saves_sent(fake)[0]!.tabs[0]!.snippets.map((s) => s.id)).toEqual([
      "a",
      "c",
    ]);
    expect(qa(".snippet-table tbody tr")).toHaveLength(2);
  });

  it("changes nothing when cancelled", async () => {
    const { fake } = await start_app({ config: CONFIG });
    fireEvent.click(qa(".row-btn.is-danger")[0]!);
    fireEvent.click(screen.getByRole("button", { name: "キャンセル" }));
    expect(q(".dialog")).toBeNull();
    expect(saves_sent(fake)).toEqual([]);
  });
});

describe("settings", () => {
  it("opens the settings dialog and closes it with its button", async () => {
    await start_app({ config: CONFIG });
    fireEvent.click(screen.getByRole("button", { name: "設定" }));
    const dialog = screen.getByRole("dialog", { name: "設定" });
    expect(dialog.className).toBe("dialog is-confirm is-settings");
    const close = within(dialog).getByRole("button", { name: "閉じる" });
    expect(document.activeElement).toBe(close);
    fireEvent.click(close);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
