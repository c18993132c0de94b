import { afterEach, describe, expect, it, vi } from "vitest";
import type { Config } from "../config";
import type { Draft } from "../state/app_state";
import { config, loaded_store, snippet, tab } from "../test/configs";
import { deferred, install_fake_bridge, settle } from "../test/fake_bridge";
import {
  change_draft,
  copy_draft_text,
  delete_snippet,
  edit_snippet,
  new_snippet,
  save_snippet,
} from "./snippets";

afterEach(() => {
  Reflect.deleteProperty(document, "execCommand");
});

const UUID =
  /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const CONFIG = config([
  tab("t1", "タブ1", [snippet("a", "おはよう", "Control+KeyA", "朝")]),
  tab("t2", "タブ2", [
    snippet("b", "こんにちは", "Control+KeyB"),
    snippet("c", "c", null),
  ]),
]);

function draft(fields: Partial<Draft>): Draft {
  return {
    tabId: "t2",
    id: null,
    text: "x",
    hotkey: "Alt+KeyX",
    memo: "",
    ...fields,
  };
}

function saved_configs(fake: ReturnType<typeof install_fake_bridge>): Config[] {
  return fake.calls("save_config").map((args) => args["config"] as Config);
}

describe("opening the editor", () => {
  it("starts an empty draft in the shown tab", () => {
    const store = loaded_store(CONFIG, {
      activeTabId: "t2",
      editorCopyStatus: "success",
    });
    new_snippet(store);
    expect(store.get().draft).toEqual({
      tabId: "t2",
      id: null,
      text: "",
      hotkey: null,
      memo: "",
    });
    expect(store.get().editorCopyStatus).toBeNull();
  });

  it("starts with the first tab when the chosen id names none", () => {
    const store = loaded_store(CONFIG, { activeTabId: "" });
    new_snippet(store);
    expect(store.get().draft?.tabId).toBe("t1");
  });

  it("copies the snippet into the draft", () => {
    const store = loaded_store(CONFIG, { editorCopyStatus: "error" });
    edit_snippet(store, CONFIG.tabs[0]!.snippets[0]!);
    expect(store.get().draft).toEqual({
      tabId: "t1",
      id: "a",
      text: "おはよう",
      hotkey: "Control+KeyA",
      memo: "朝",
    });
    expect(store.get().editorCopyStatus).toBeNull();
  });
});

describe("change_draft", () => {
  it("hides the copy feedback when the text changes, not when the memo does", () => {
    const store = loaded_store(CONFIG, {
      draft: draft({}),
      editorCopyStatus: "success",
    });
    change_draft(store, { memo: "m" });
    expect(store.get().editorCopyStatus).toBe("success");
    change_draft(store, { text: "y" });
    expect(store.get().editorCopyStatus).toBeNull();
    expect(store.get().draft).toMatchObject({
      text: "y",
      memo: "m",
      hotkey: "Alt+KeyX",
    });
  });
});

describe("save_snippet", () => {
  it("appends a new snippet with a new id, its text cleaned", async () => {
    const fake = install_fake_bridge({ save_config: () => [] });
    const store = loaded_store(CONFIG, {
      draft: draft({
        text: "  a  \r\n b \r\n\r\n",
        memo: "  x  ",
        hotkey: "Control+KeyQ",
      }),
    });
    await save_snippet(store);
    const [saved] = saved_configs(fake);
    expect(saved!.tabs[0]).toEqual(CONFIG.tabs[0]);
    expect(saved!.tabs[1]!.snippets.slice(0, 2)).toEqual(
      CONFIG.tabs[1]!.snippets,
    );
    expect(saved!.tabs[1]!.snippets[2]).toEqual({
      id: expect.stringMatching(UUID),
      text: "a\n b",
      hotkey: "Control+KeyQ",
      memo: "x",
    });
    expect(store.get().draft).toBeNull();
  });

  it("changes an existing snippet in its place, keeping its id", async () => {
    const fake = install_fake_bridge({ save_config: () => [] });
    const store = loaded_store(CONFIG, {
      draft: draft({ id: "b", text: "やあ", hotkey: "Alt+KeyY", memo: "昼" }),
    });
    await save_snippet(store);
    expect(saved_configs(fake)[0]!.tabs[1]!.snippets).toEqual([
      { id: "b", text: "やあ", hotkey: "Alt+KeyY", memo: "昼" },
      snippet("c", "c", null),
    ]);
    expect(store.get().draft).toBeNull();
  });

  it.each([
    [
      "empty text",
      draft({ text: " \r\n\u3000\n" }),
      "入力するテキストを入れてください",
    ],
    ["no hotkey", draft({ hotkey: null }), "割り当てるキーを決めてください"],
    [
      "an empty hotkey",
      draft({ hotkey: "" }),
      "割り当てるキーを決めてください",
    ],
  ])("refuses %s and keeps the editor open", async (_, open, message) => {
    const fake = install_fake_bridge({ save_config: () => [] });
    const store = loaded_store(CONFIG, { draft: open });
    await save_snippet(store);
    expect(store.get().notice).toEqual({ kind: "error", text: message });
    expect(store.get().draft).toBe(open);
    expect(fake.calls("save_config")).toEqual([]);
  });

  it("keeps the editor open with the draft after a refused save", async () => {
    install_fake_bridge({
      save_config: () => {
        throw "書き込めません";
      },
    });
    const open = draft({});
    const store = loaded_store(CONFIG, { draft: open });
    await save_snippet(store);
    expect(store.get().draft).toBe(open);
    expect(store.get().notice).toEqual({
      kind: "error",
      text: "書き込めません",
    });
  });

  it("closes the editor when the hotkey could not be registered", async () => {
    install_fake_bridge({ save_config: () => ["Alt+KeyX"] });
    const store = loaded_store(CONFIG, { draft: draft({}) });
    await save_snippet(store);
    expect(store.get().draft).toBeNull();
    expect(store.get().notice?.text).toContain("Alt + X");
  });

  it("saves once however often 保存 is pressed while saving", async () => {
    const answer = deferred<string[]>();
    const fake = install_fake_bridge({ save_config: () => answer.promise });
    const store = loaded_store(CONFIG, { draft: draft({}) });
    const first = save_snippet(store);
    await save_snippet(store);
    answer.resolve([]);
    await first;
    expect(fake.calls("save_config")).toHaveLength(1);
  });
});

describe("copy_draft_text", () => {
  it("says at once that an empty text cannot be copied", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const store = loaded_store(CONFIG, { draft: draft({ text: "" }) });
    await copy_draft_text(store);
    expect(store.get().editorCopyStatus).toBe("error");
    expect(writeText).not.toHaveBeenCalled();
  });

  it("copies the text exactly as typed", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const store = loaded_store(CONFIG, { draft: draft({ text: "  " }) });
    await copy_draft_text(store);
    expect(writeText).toHaveBeenCalledExactlyOnceWith("  ");
    expect(store.get().editorCopyStatus).toBe("success");
  });

  it("reports a failure of both ways", async () => {
    vi.stubGlobal("navigator", {
      clipboard: { writeText: () => Promise.reject(new Error("denied")) },
    });
    document.execCommand = vi.fn(() => false);
    const store = loaded_store(CONFIG, { draft: draft({ text: "abc" }) });
    await copy_draft_text(store);
    expect(store.get().editorCopyStatus).toBe("error");
  });
});

describe("delete_snippet", () => {
  it("asks with the snippet's text and then saves the tab without it", async () => {
    const fake = install_fake_bridge({ save_config: () => [] });
    const two = snippet("d", "一行目\n二行目", "Alt+KeyD");
    const store = loaded_store(
      config([
        tab("t1", "タブ1", [snippet("a", "a", "Alt+KeyA"), two]),
        tab("t2", "タブ2"),
      ]),
    );
    delete_snippet(store, two);
    const question = store.get().confirm!;
    expect(question).toMatchObject({
      message: "この登録を削除しますか？",
      detail: "一行目\n二行目",
      label: "削除",
    });
    question.run();
    await settle();
    expect(
      saved_configs(fake)[0]!.tabs.map((t) => t.snippets.map((s) => s.id)),
    ).toEqual([["a"], []]);
  });
});
