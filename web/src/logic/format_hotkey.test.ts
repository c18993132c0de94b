import { describe, expect, it } from "vitest";
import { format_hotkey } from "./format_hotkey";

describe("format_hotkey", () => {
  it.each([
    ["Control+Digit1", "Ctrl + 1"],
    ["Alt+ArrowUp", "Alt + 上矢印（↑）"],
    ["Shift+ArrowDown", "Shift + 下矢印（↓）"],
    ["Control+ArrowLeft", "Ctrl + 左矢印（←）"],
    ["Super+ArrowRight", "Win + 右矢印（→）"],
    ["Shift+NumpadEnter", "Shift + NumEnter"],
    ["Control+Numpad1", "Ctrl + Num1"],
    ["Alt+NumpadAdd", "Alt + NumAdd"],
    ["Control+F5", "Ctrl + F5"],
    ["Control+Shift+KeyA", "Ctrl + Shift + A"],
    ["Control+Alt+Shift+Super+Enter", "Ctrl + Alt + Shift + Win + Enter"],
    ["Alt+Space", "Alt + Space"],
    ["Control+Backquote", "Ctrl + Backquote"],
    ["F5", "F5"],
  ])("%s reads %s", (hotkey, shown) => {
    expect(format_hotkey(hotkey)).toBe(shown);
  });

  it.each([[""], [null], [undefined]])("%o reads as nothing", (hotkey) => {
    expect(format_hotkey(hotkey)).toBe("");
  });
});
