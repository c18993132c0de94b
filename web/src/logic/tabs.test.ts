import { describe, expect, it } from "vitest";
import type { Config } from "../config";
import { config, loaded_store, snippet, tab } from "../test/configs";
import { deferred, install_fake_bridge, settle } from "../test/fake_bridge";
import {
  add_tab,
  cancel_rename,
  change_rename_draft,
  commit_rename,
  delete_tab,
  next_tab_name,
} from "./tabs";

const UUID =
  /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function saves_stored() {
  return install_fake_bridge({ save_config: () => [] });
}

function sent(fake: ReturnType<typeof saves_stored>): Config[] {
  return fake.calls("save_config").map((args) => args["config"] as Config);
}

describe("next_tab_name", () => {
  it.each([
    [[], "タブ1"],
    [["タブ1"], "タブ2"],
    [["タブ1", "タブ2"], "タブ3"],
    [["タブ1", "タブ3"], "タブ2"],
    [["タブ2", "タブ3"], "タブ1"],
    [["タブ1 "], "タブ1"],
    [[" タブ1"], "タブ1"],
    [["タブ１"], "タブ1"],
    [["仕事", "タブ1", "タブ1", "タブ2"], "タブ3"],
    [["タブ10", "タブ1", "タブ2"], "タブ3"],
  ])("tabs %j give %s", (names, name) => {
    expect(next_tab_name(names.map((n, i) => tab(`t${i}`, n)))).toBe(name);
  });
});

describe("add_tab", () => {
  it("appends an empty tab, chooses it and opens its name box", async () => {
    const fake = saves_stored();
    const store = loaded_store(
      config([tab("t1", "タブ1"), tab("t3", "タブ3")]),
    );

    await add_tab(store);
    const [saved] = sent(fake);
    const added = saved!.tabs[2]!;
    expect(saved!.tabs.slice(0, 2)).toEqual(
      store.get().config!.tabs.slice(0, 2),
    );
    expect(added).toEqual({
      id: expect.stringMatching(UUID),
      name: "タブ2",
      snippets: [],
    });
    expect(store.get().activeTabId).toBe(added.id);
    expect(store.get().renamingTabId).toBe(added.id);
    expect(store.get().renameDraft).toBe("タブ2");
  });

  it("neither chooses nor renames after a refused save", async () => {
    install_fake_bridge({
      save_config: () => {
        throw "保存できません";
      },
    });
    const store = loaded_store(config([tab("t1", "タブ1")]));
    await add_tab(store);
    expect(store.get().activeTabId).toBe("t1");
    expect(store.get().renamingTabId).toBeNull();
    expect(store.get().notice).toEqual({
      kind: "error",
      text: "保存できません",
    });
  });
});

describe("commit_rename", () => {
  it.each([
    ["仕事", "仕事"],
    ["  仕事\u3000", "仕事"],
    ["タブ1", "タブ1"],
  ])("saves %j as %j", async (typed, name) => {
    const fake = saves_stored();
    const store = loaded_store(
      config([tab("t1", "タブ1"), tab("t2", "タブ2")]),
      {
        renamingTabId: "t1",
        renameDraft: typed,
      },
    );
    commit_rename(store, "t1", typed);
    expect(store.get().renamingTabId).toBeNull();
    await settle();
    expect(sent(fake).map((c) => c.tabs.map((t) => t.name))).toEqual([
      [name, "タブ2"],
    ]);
  });

  it.each([[""], ["   "], ["\u3000\t"]])(
    "keeps the name for %j",
    async (typed) => {
      const fake = saves_stored();
      const store = loaded_store(config([tab("t1", "タブ1")]), {
        renamingTabId: "t1",
      });
      commit_rename(store, "t1", typed);
      await settle();
      expect(store.get().renamingTabId).toBeNull();
      expect(fake.calls("save_config")).toEqual([]);
    },
  );

  it("runs once per opening of the name box", async () => {
    const fake = saves_stored();
    const store = loaded_store(config([tab("t1", "タブ1")]), {
      renamingTabId: "t1",
    });
    commit_rename(store, "t1", "仕事");
    commit_rename(store, "t1", "仕事");
    await settle();
    expect(fake.calls("save_config")).toHaveLength(1);
  });

  it("saves nothing after Escape", async () => {
    const fake = saves_stored();
    const store = loaded_store(config([tab("t1", "タブ1")]), {
      renamingTabId: "t1",
    });
    cancel_rename(store);
    commit_rename(store, "t1", "仕事");
    await settle();
    expect(store.get().renamingTabId).toBeNull();
    expect(fake.calls("save_config")).toEqual([]);
  });

  it("keeps the new name when the add button is pressed while the save runs", async () => {
    const answers = [deferred<string[]>(), deferred<string[]>()];
    const pending = [...answers];
    const fake = install_fake_bridge({
      save_config: () => pending.shift()!.promise,
    });
    const store = loaded_store(config([tab("t1", "タブ1")]), {
      renamingTabId: "t1",
    });

    commit_rename(store, "t1", "仕事");
    const adding = add_tab(store);
    answers[0]!.resolve([]);
    answers[1]!.resolve([]);
    await adding;
    expect(sent(fake)[1]!.tabs.map((t) => t.name)).toEqual(["仕事", "タブ1"]);
    expect(store.get().config!.tabs.map((t) => t.name)).toEqual([
      "仕事",
      "タブ1",
    ]);
  });
});

describe("change_rename_draft", () => {
  it.each([
    ["タブ1", "仕事の定型文", "仕事の定型文"],
    ["タブ1", "123456789012", "123456789012"],
    ["タブ1", "1234567890123", "タブ1"],
    // A longer name from an import can be shortened, not lengthened.
    ["12345678901234", "1234567890123", "1234567890123"],
    ["12345678901234", "123456789012345", "12345678901234"],
  ])("from %j, typing %j keeps %j", (before, typed, kept) => {
    const store = loaded_store(config([tab("t1", "タブ1")]), {
      renamingTabId: "t1",
      renameDraft: before,
    });
    change_rename_draft(store, typed);
    expect(store.get().renameDraft).toBe(kept);
  });
});

describe("delete_tab", () => {
  it("deletes an empty tab at once and chooses the first remaining one", async () => {
    const fake = saves_stored();
    const store = loaded_store(
      config([tab("t1", "タブ1"), tab("t2", "タブ2"), tab("t3", "タブ3")]),
      { activeTabId: "t2" },
    );
    delete_tab(store, "t2");
    expect(store.get().confirm).toBeNull();
    await settle();
    expect(sent(fake).map((c) => c.tabs.map((t) => t.id))).toEqual([
      ["t1", "t3"],
    ]);
    expect(store.get().activeTabId).toBe("t1");
  });

  it("asks first about a tab with snippets", async () => {
    const fake = saves_stored();
    const store = loaded_store(
      config([
        tab("t1", "タブ1"),
        tab("t2", "仕事", [
          snippet("a", "1"),
          snippet("b", "2"),
          snippet("c", "3"),
        ]),
      ]),
      { activeTabId: "t2" },
    );
    delete_tab(store, "t2");
    const question = store.get().confirm!;
    expect(question).toMatchObject({
      message: "タブ「仕事」を削除しますか？",
      detail: "登録されている3件もまとめて消えます。",
      label: "削除",
    });
    expect(fake.calls("save_config")).toEqual([]);

    question.run();
    await settle();
    expect(sent(fake).map((c) => c.tabs.map((t) => t.id))).toEqual([["t1"]]);
    expect(store.get().activeTabId).toBe("t1");
  });

  it.each([
    ["the last tab", [tab("t1", "タブ1")], "t1"],
    ["an unknown tab", [tab("t1", "タブ1"), tab("t2", "タブ2")], "nope"],
  ])("does nothing for %s", async (_, tabs, id) => {
    const fake = saves_stored();
    const store = loaded_store(config(tabs));
    delete_tab(store, id);
    await settle();
    expect(store.get().confirm).toBeNull();
    expect(fake.calls("save_config")).toEqual([]);
  });

  it("keeps the chosen tab after a refused deletion", async () => {
    install_fake_bridge({
      save_config: () => {
        throw "保存できません";
      },
    });
    const store = loaded_store(
      config([tab("t1", "タブ1"), tab("t2", "タブ2")]),
      {
        activeTabId: "t2",
      },
    );
    delete_tab(store, "t2");
    await settle();
    expect(store.get().activeTabId).toBe("t2");
    expect(store.get().config!.tabs).toHaveLength(2);
  });
});
