import { describe, expect, it } from "vitest";
import { config, loaded_store, snippet, tab } from "../test/configs";
import { deferred, install_fake_bridge } from "../test/fake_bridge";
import { hotkeys_taken_text, persist_config, working_config } from "./persist";

const STORED = config([tab("t1", "タブ1")]);
const CHANGED = config([
  tab("t1", "タブ1", [snippet("s1", "a", "Control+KeyA")]),
]);

describe("hotkeys_taken_text", () => {
  it.each([
    [
      ["Control+KeyA", "Alt+F5"],
      "次のホットキーは他のアプリが使用中で有効になりませんでした: Ctrl + A、Alt + F5",
    ],
    [
      ["Super+ArrowUp"],
      "次のホットキーは他のアプリが使用中で有効になりませんでした: Win + 上矢印（↑）",
    ],
    [
      ["Shift+Numpad1", "Control+Digit1", "Alt+KeyZ"],
      "次のホットキーは他のアプリが使用中で有効になりませんでした: Shift + Num1、Ctrl + 1、Alt + Z",
    ],
  ])("%o", (failed, text) => {
    expect(hotkeys_taken_text(failed)).toBe(text);
  });
});

describe("persist_config", () => {
  it("sends the whole configuration and takes it when stored", async () => {
    const fake = install_fake_bridge({ save_config: () => [] });
    const store = loaded_store(STORED, {
      notice: { kind: "error", text: "前の知らせ" },
    });

    await expect(persist_config(store, CHANGED)).resolves.toBe(true);
    expect(fake.calls("save_config")).toEqual([{ config: CHANGED }]);
    expect(store.get().config).toBe(CHANGED);
    expect(store.get().notice).toBeNull();
  });

  it("takes the configuration and names the hotkeys another program holds", async () => {
    install_fake_bridge({ save_config: () => ["Control+KeyA", "Alt+F5"] });
    const store = loaded_store(STORED);

    await expect(persist_config(store, CHANGED)).resolves.toBe(true);
    expect(store.get().config).toBe(CHANGED);
    expect(store.get().notice).toEqual({
      kind: "error",
      text: "次のホットキーは他のアプリが使用中で有効になりませんでした: Ctrl + A、Alt + F5",
    });
  });

  it("shows a refusal unchanged and keeps the stored configuration", async () => {
    const message = "「タブ1」に登録できるのは5件までです";
    install_fake_bridge({
      save_config: () => {
        throw message;
      },
    });
    const store = loaded_store(STORED);

    await expect(persist_config(store, CHANGED)).resolves.toBe(false);
    expect(store.get().config).toBe(STORED);
    expect(store.get().notice).toEqual({ kind: "error", text: message });
  });

  it("removes the notice with the next save that registers everything", async () => {
    const fake = install_fake_bridge({ save_config: () => ["Control+KeyA"] });
    const store = loaded_store(STORED);
    await persist_config(store, CHANGED);
    expect(store.get().notice?.kind).toBe("error");

    fake.answer("save_config", () => []);
    await persist_config(store, { ...CHANGED });
    expect(store.get().notice).toBeNull();
  });

  it("lets a change made during a save build on that save", async () => {
    const first = deferred<string[]>();
    const second = deferred<string[]>();
    const answers = [first, second];
    install_fake_bridge({ save_config: () => answers.shift()!.promise });
    const store = loaded_store(STORED);

    const saving = persist_config(store, CHANGED);
    expect(working_config(store)).toBe(CHANGED);
    expect(store.get().config).toBe(STORED);
    const later = { ...CHANGED, useClipboard: false };
    const savingLater = persist_config(store, later);
    expect(working_config(store)).toBe(later);

    first.resolve([]);
    await saving;
    expect(store.get().config).toBe(CHANGED);
    expect(working_config(store)).toBe(later);
    second.resolve([]);
    await savingLater;
    expect(store.get().config).toBe(later);
    expect(working_config(store)).toBe(later);
  });

  it("builds on the stored configuration again after a refused save", async () => {
    install_fake_bridge({
      save_config: () => {
        throw "書き込めません";
      },
    });
    const store = loaded_store(STORED);
    const saving = persist_config(store, CHANGED);
    expect(working_config(store)).toBe(CHANGED);
    await saving;
    expect(working_config(store)).toBe(STORED);
  });

  it("never lets an older answer replace a newer configuration", async () => {
    const first = deferred<string[]>();
    const second = deferred<string[]>();
    const answers = [first, second];
    install_fake_bridge({ save_config: () => answers.shift()!.promise });
    const store = loaded_store(STORED);
    const later = { ...CHANGED, useClipboard: false };

    const saving = persist_config(store, CHANGED);
    const savingLater = persist_config(store, later);
    second.resolve([]);
    await savingLater;
    first.resolve([]);
    await saving;
    expect(store.get().config).toBe(later);
  });
});
