import { afterEach, describe, expect, it, vi } from "vitest";
import type { Config } from "../config";
import { config, loaded_store, snippet, tab } from "../test/configs";
import {
  deferred,
  install_fake_bridge,
  settle,
  type Handler,
} from "../test/fake_bridge";
import {
  default_export_name,
  export_snippets,
  import_question_detail,
  import_snippets,
} from "./files";

afterEach(() => {
  vi.useRealTimers();
});

describe("default_export_name", () => {
  it.each([
    [new Date(2025, 2, 5, 12), "2025-03-05_Tapsmith.txt"],
    [new Date(2025, 11, 31, 23, 59), "2025-12-31_Tapsmith.txt"],
    [new Date(2026, 0, 1, 0, 0), "2026-01-01_Tapsmith.txt"],
    [new Date(12345, 9, 10), "12345-10-10_Tapsmith.txt"],
  ])("%s gives %s", (now, name) => {
    expect(default_export_name(now)).toBe(name);
  });

  it("uses today's local date by default", () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 0, 30) });
    expect(default_export_name()).toBe("2025-03-05_Tapsmith.txt");
  });
});

const STORED = config(
  [tab("t1", "タブ1", [snippet("a", "a", "Alt+KeyA")])],
  false,
);

describe("export_snippets", () => {
  it("proposes today's name and reports the written path", async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 9), toFake: ["Date"] });
    const fake = install_fake_bridge({
      "dialog|save": () => "/home/u/2025-03-05_Tapsmith.txt",
      export_config: () => null,
    });
    const store = loaded_store(STORED);
    const exporting = export_snippets(store);
    expect(store.get().fileBusy).toBe(true);
    await exporting;

    expect(fake.calls("dialog|save")).toEqual([
      {
        defaultPath: "2025-03-05_Tapsmith.txt",
        filters: [{ name: "Tapsmith", extensions: ["txt"] }],
      },
    ]);
    expect(fake.calls("export_config")).toEqual([
      { path: "/home/u/2025-03-05_Tapsmith.txt" },
    ]);
    expect(store.get().notice).toEqual({
      kind: "info",
      text: "書き出しました: /home/u/2025-03-05_Tapsmith.txt",
    });
    expect(store.get().fileBusy).toBe(false);
  });

  it("does nothing more when the dialog is cancelled", async () => {
    const fake = install_fake_bridge({ "dialog|save": () => null });
    const store = loaded_store(STORED, {
      notice: { kind: "info", text: "前" },
    });
    await export_snippets(store);
    expect(fake.names()).toEqual(["dialog|save"]);
    expect(store.get().notice).toEqual({ kind: "info", text: "前" });
    expect(store.get().fileBusy).toBe(false);
  });

  it.each<[string, Record<string, Handler>, string]>([
    [
      "the dialog",
      { "dialog|save": () => Promise.reject("dialog failed") },
      "dialog failed",
    ],
    [
      "the export",
      {
        "dialog|save": () => "/x.txt",
        export_config: () => Promise.reject("ファイルに保存できません: denied"),
      },
      "ファイルに保存できません: denied",
    ],
  ])("shows a failure of %s", async (_, handlers, text) => {
    install_fake_bridge(handlers);
    const store = loaded_store(STORED);
    await export_snippets(store);
    expect(store.get().notice).toEqual({ kind: "error", text });
    expect(store.get().fileBusy).toBe(false);
  });
});

describe("import_question_detail", () => {
  it("puts the notes under the counts, a line each", () => {
    const imported = config([
      tab("a", "A", [snippet("1", "1"), snippet("2", "2"), snippet("3", "3")]),
      tab("b", "B", [
        snippet("4", "4"),
        snippet("5", "5"),
        snippet("6", "6"),
        snippet("7", "7"),
      ]),
    ]);
    expect(import_question_detail(imported, ["注1", "注2"], 9)).toBe(
      "読み込むのは2タブ・7件です。いまの9件はすべて消えます。\n注1\n注2",
    );
    expect(import_question_detail(imported, [], 0)).toBe(
      "読み込むのは2タブ・7件です。いまの0件はすべて消えます。",
    );
  });
});

describe("import_snippets", () => {
  const IMPORTED = config(
    [
      tab("clibor-tab-0", "定型1", [snippet("clibor-1", "x", null)]),
      tab("clibor-tab-1", "定型2"),
    ],
    true,
  );

  it("asks before replacing, then stores the file with the current clipboard setting", async () => {
    const answer = deferred<unknown>();
    const fake = install_fake_bridge({
      "dialog|open": () => "/home/u/list.csv",
      import_config: () => answer.promise,
      save_config: () => [],
    });
    const store = loaded_store(STORED);
    const importing = import_snippets(store);
    expect(store.get().fileBusy).toBe(true);
    await settle();
    expect(fake.calls("dialog|open")).toEqual([
      {
        filters: [
          { name: "Tapsmith / Clibor", extensions: ["txt", "csv"] },
          { name: "すべてのファイル", extensions: ["*"] },
        ],
      },
    ]);
    expect(fake.calls("import_config")).toEqual([{ path: "/home/u/list.csv" }]);
    answer.resolve({
      config: IMPORTED,
      notes: ["2行目: 空の登録を飛ばしました"],
    });
    await importing;

    expect(store.get().fileBusy).toBe(false);
    const question = store.get().confirm!;
    expect(question).toMatchObject({
      message: "いまの登録を、読み込んだ内容で置き換えますか？",
      detail:
        "読み込むのは2タブ・1件です。いまの1件はすべて消えます。\n2行目: 空の登録を飛ばしました",
      label: "置き換える",
    });
    expect(fake.calls("save_config")).toEqual([]);

    question.run();
    await settle();
    const saved = fake.calls("save_config").map((a) => a["config"] as Config);
    expect(saved).toEqual([{ ...IMPORTED, useClipboard: false }]);
    expect(store.get().activeTabId).toBe("clibor-tab-0");
  });

  it("stores nothing when the question is cancelled", async () => {
    const fake = install_fake_bridge({
      "dialog|open": () => "/x.txt",
      import_config: () => ({ config: IMPORTED, notes: [] }),
    });
    const store = loaded_store(STORED);
    await import_snippets(store);
    expect(store.get().confirm).not.toBeNull();
    store.update({ confirm: null });
    expect(fake.calls("save_config")).toEqual([]);
    expect(store.get().config).toBe(STORED);
  });

  it("does nothing more when the dialog is cancelled", async () => {
    const fake = install_fake_bridge({ "dialog|open": () => null });
    const store = loaded_store(STORED);
    await import_snippets(store);
    expect(fake.names()).toEqual(["dialog|open"]);
    expect(store.get().confirm).toBeNull();
    expect(store.get().notice).toBeNull();
    expect(store.get().fileBusy).toBe(false);
  });

  it("shows a refused file and asks nothing", async () => {
    install_fake_bridge({
      "dialog|open": () => "/x.bin",
      import_config: () =>
        Promise.reject("Tapsmith が書き出したファイルではないようです"),
    });
    const store = loaded_store(STORED);
    await import_snippets(store);
    expect(store.get().confirm).toBeNull();
    expect(store.get().notice).toEqual({
      kind: "error",
      text: "Tapsmith が書き出したファイルではないようです",
    });
    expect(store.get().fileBusy).toBe(false);
  });

  it("keeps the chosen tab when the replacement is refused", async () => {
    install_fake_bridge({
      "dialog|open": () => "/x.txt",
      import_config: () => ({ config: IMPORTED, notes: [] }),
      save_config: () => Promise.reject("書き込めません"),
    });
    const store = loaded_store(STORED);
    await import_snippets(store);
    store.get().confirm!.run();
    await settle();
    expect(store.get().activeTabId).toBe("t1");
    expect(store.get().config).toBe(STORED);
    expect(store.get().notice).toEqual({
      kind: "error",
      text: "書き込めません",
    });
  });
});
