import { describe, expect, it } from "vitest";
import { config, loaded_store, snippet, tab } from "../test/configs";
import { install_fake_bridge } from "../test/fake_bridge";
import {
  check_hotkey,
  find_duplicate_hotkey,
  validate_hotkey,
} from "./hotkey_check";

const CONFIG = config([
  tab("t1", "タブ1", [
    snippet("a", "おはよう", "Control+KeyA"),
    snippet("b", "二行の\nテキスト", "Alt+F5"),
    snippet("c", "キーなし", null),
    snippet("d", "空のキー", ""),
  ]),
  tab("t2", "仕事", [
    snippet("e", "こんばんは", "Control+KeyB"),
    snippet("f", "同じキー", "Control+KeyA"),
  ]),
]);

describe("find_duplicate_hotkey", () => {
  it.each([
    ["Control+KeyA", null, "「タブ1」の「おはよう」で既に使っています"],
    ["Control+KeyA", "x", "「タブ1」の「おはよう」で既に使っています"],
    // Its own hotkey is no duplicate; the next holder in order is.
    ["Control+KeyA", "a", "「仕事」の「同じキー」で既に使っています"],
    ["Alt+F5", null, "「タブ1」の「二行の\nテキスト」で既に使っています"],
    ["Control+KeyB", null, "「仕事」の「こんばんは」で既に使っています"],
    ["Control+KeyB", "e", null],
    ["Control+KeyC", null, null],
    // Compared as exact texts.
    ["control+KeyA", null, null],
    ["Control+KeyA ", null, null],
    ["Shift+Control+KeyA", null, null],
  ])("%j for snippet %j", (hotkey, own, message) => {
    expect(find_duplicate_hotkey(CONFIG, hotkey, own)).toBe(message);
  });

  it("finds nothing in a configuration without hotkeys", () => {
    expect(
      find_duplicate_hotkey(config([tab("t", "t")]), "Control+KeyA", null),
    ).toBeNull();
  });
});

describe("check_hotkey", () => {
  it("accepts what the program accepts", async () => {
    const fake = install_fake_bridge({ test_hotkey: () => null });
    await expect(check_hotkey("Control+KeyQ")).resolves.toBeNull();
    expect(fake.calls("test_hotkey")).toEqual([{ shortcut: "Control+KeyQ" }]);
  });

  it("gives the program's refusal unchanged", async () => {
    install_fake_bridge({
      test_hotkey: () => {
        throw "このキーは他のアプリが使用中です";
      },
    });
    await expect(check_hotkey("Control+KeyQ")).resolves.toBe(
      "このキーは他のアプリが使用中です",
    );
  });
});

describe("validate_hotkey", () => {
  it("does not ask the program about a hotkey another snippet holds", async () => {
    const fake = install_fake_bridge({ test_hotkey: () => null });
    const store = loaded_store(CONFIG, {
      draft: { tabId: "t1", id: null, text: "", hotkey: null, memo: "" },
    });
    await expect(validate_hotkey(store, "Control+KeyB")).resolves.toBe(
      "「仕事」の「こんばんは」で既に使っています",
    );
    expect(fake.calls("test_hotkey")).toEqual([]);
  });

  it("asks the program about the edited snippet's own hotkey", async () => {
    const fake = install_fake_bridge({ test_hotkey: () => null });
    const store = loaded_store(CONFIG, {
      draft: {
        tabId: "t2",
        id: "e",
        text: "こんばんは",
        hotkey: "Control+KeyB",
        memo: "",
      },
    });
    await expect(validate_hotkey(store, "Control+KeyB")).resolves.toBeNull();
    expect(fake.calls("test_hotkey")).toEqual([{ shortcut: "Control+KeyB" }]);
  });

  it("passes on the program's refusal", async () => {
    install_fake_bridge({
      test_hotkey: () => {
        throw "このキーの組み合わせは使えません";
      },
    });
    const store = loaded_store(CONFIG, {
      draft: { tabId: "t1", id: null, text: "", hotkey: null, memo: "" },
    });
    await expect(validate_hotkey(store, "Control+F12")).resolves.toBe(
      "このキーの組み合わせは使えません",
    );
  });
});
