import { describe, expect, it } from "vitest";
import {
  NO_MODIFIER_MESSAGE,
  capture_hotkey,
  type KeyPress,
} from "./hotkey_capture";

function press(code: string, held = ""): KeyPress {
  return {
    code,
    ctrlKey: held.includes("c"),
    altKey: held.includes("a"),
    shiftKey: held.includes("s"),
    metaKey: held.includes("m"),
    altGraph: held.includes("g"),
  };
}

describe("capture_hotkey", () => {
  it.each([
    [press("KeyA", "cs"), "Control+Shift+KeyA"],
    [press("Digit1", "c"), "Control+Digit1"],
    [press("F5", "a"), "Alt+F5"],
    [press("Numpad1", "m"), "Super+Numpad1"],
    [press("ArrowUp", "sa"), "Alt+Shift+ArrowUp"],
    [press("Enter", "msac"), "Control+Alt+Shift+Super+Enter"],
    // AltGr arrives as Control and Alt held together.
    [press("KeyQ", "ca"), "Control+Alt+KeyQ"],
    // Or as AltGraph alone (X11), with or without Shift.
    [press("KeyQ", "g"), "Control+Alt+KeyQ"],
    [press("Digit7", "gs"), "Control+Alt+Shift+Digit7"],
    [press("Escape", "c"), "Control+Escape"],
  ])("%o gives %s", (event, hotkey) => {
    expect(capture_hotkey(event)).toEqual({ kind: "success", hotkey });
  });

  it.each([
    "ControlLeft",
    "ControlRight",
    "AltLeft",
    "AltRight",
    "ShiftLeft",
    "ShiftRight",
    "MetaLeft",
    "MetaRight",
  ])("ignores the modifier key %s itself, held or not", (code) => {
    expect(capture_hotkey(press(code))).toEqual({ kind: "ignore" });
    expect(capture_hotkey(press(code, "csam"))).toEqual({ kind: "ignore" });
  });

  it.each(["AltRight", "", "IntlBackslash"])(
    "ignores AltGr itself on the key of code %o, whatever is held",
    (code) => {
      for (const held of ["", "g", "ca", "gs"]) {
        expect(
          capture_hotkey({ ...press(code, held), key: "AltGraph" }),
        ).toEqual({ kind: "ignore" });
      }
    },
  );

  it.each(["KeyA", "F5", "Enter", "Space", "OSLeft", "ContextMenu"])(
    "refuses %s without a modifier",
    (code) => {
      expect(capture_hotkey(press(code))).toEqual({
        kind: "failure",
        reason: NO_MODIFIER_MESSAGE,
      });
    },
  );

  it("names the four modifiers in the refusal", () => {
    expect(NO_MODIFIER_MESSAGE).toBe(
      "Ctrl・Alt・Shift・Win のいずれかと組み合わせてください",
    );
  });
});
