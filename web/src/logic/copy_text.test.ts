import { afterEach, describe, expect, it, vi } from "vitest";
import { config, loaded_store, tab } from "../test/configs";
import { copy_snippet_text, copy_text } from "./copy_text";

afterEach(() => {
  document.body.innerHTML = "";
  // The test environment has no copy command; each test brings its own.
  Reflect.deleteProperty(document, "execCommand");
});

function clipboard(writeText: (text: string) => Promise<void>) {
  vi.stubGlobal("navigator", { clipboard: { writeText: vi.fn(writeText) } });
}

describe("copy_text", () => {
  it("writes through the asynchronous clipboard", async () => {
    clipboard(() => Promise.resolve());
    document.execCommand = vi.fn(() => true);
    await expect(copy_text("abc")).resolves.toBe(true);
    expect(navigator.clipboard.writeText).toHaveBeenCalledExactlyOnceWith(
      "abc",
    );
    expect(document.execCommand).not.toHaveBeenCalled();
  });

  it.each([true, false])(
    "falls back to the copy command on a hidden text area (command gives %s)",
    async (result) => {
      clipboard(() =>
        Promise.reject(new DOMException("denied", "NotAllowedError")),
      );
      let seen: HTMLTextAreaElement | null = null;
      let selected = "";
      document.execCommand = vi.fn(() => {
        seen = document.querySelector("textarea");
        selected = seen
          ? seen.value.slice(seen.selectionStart, seen.selectionEnd)
          : "";
        return result;
      });

      await expect(copy_text("二行\nの文")).resolves.toBe(result);
      expect(document.execCommand).toHaveBeenCalledExactlyOnceWith("copy");
      expect(seen!.getAttribute("style")).toBe(
        "position:fixed;left:-1000px;top:0;opacity:0",
      );
      expect(selected).toBe("二行\nの文");
      expect(document.querySelector("textarea")).toBeNull();
    },
  );

  it("falls back when there is no clipboard interface", async () => {
    vi.stubGlobal("navigator", {});
    document.execCommand = vi.fn(() => true);
    await expect(copy_text("x")).resolves.toBe(true);
  });
});

describe("copy_snippet_text", () => {
  const store = () => loaded_store(config([tab("t1", "タブ1")]));

  it("says the text was copied", async () => {
    clipboard(() => Promise.resolve());
    const s = store();
    await expect(copy_snippet_text(s, "a")).resolves.toBe(true);
    expect(s.get().notice).toEqual({
      kind: "info",
      text: "入力するテキストをコピーしました",
    });
  });

  it.each([
    ["the copy command refuses", () => false],
    [
      "the copy command throws",
      () => {
        throw new Error("no");
      },
    ],
  ])("says it failed when %s", async (_, command) => {
    clipboard(() => Promise.reject(new Error("denied")));
    document.execCommand = vi.fn(command);
    const s = store();
    await expect(copy_snippet_text(s, "a")).resolves.toBe(false);
    expect(s.get().notice).toEqual({
      kind: "error",
      text: "クリップボードにコピーできませんでした",
    });
    expect(document.querySelector("textarea")).toBeNull();
  });
});
