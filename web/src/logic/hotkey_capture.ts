// Turns a key press into a shortcut text: the held modifiers in the order Control, Alt,
// Shift, Super, then the key's code name, joined by "+".

/** What capture_hotkey needs of a key-down event. */
export interface KeyPress {
  code: string;
  /** The key's name ("AltGraph" for AltGr itself), when known. */
  key?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  /** AltGr held. Where the system reports it apart from Control and Alt (X11 does), it
   * counts as both, as it does where AltGr is sent as Control with Alt. */
  altGraph?: boolean;
}

export type CaptureResult =
  | { kind: "ignore" }
  | { kind: "failure"; reason: string }
  | { kind: "success"; hotkey: string };

export const NO_MODIFIER_MESSAGE =
  "Ctrl・Alt・Shift・Win のいずれかと組み合わせてください";

/** The modifier keys themselves: pressing one alone waits for the key it goes with. */
const MODIFIER_CODES: ReadonlySet<string> = new Set([
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  "MetaLeft",
  "MetaRight",
]);

export function capture_hotkey(press: KeyPress): CaptureResult {
  if (MODIFIER_CODES.has(press.code)) return { kind: "ignore" };
  // AltGr itself, by its name: a layout or a tool may put it on a key without a code name.
  if (press.key === "AltGraph") return { kind: "ignore" };
  const parts: string[] = [];
  const altGraph = press.altGraph === true;
  if (press.ctrlKey || altGraph) parts.push("Control");
  if (press.altKey || altGraph) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (press.metaKey) parts.push("Super");
  if (parts.length === 0)
    return { kind: "failure", reason: NO_MODIFIER_MESSAGE };
  parts.push(press.code);
  return { kind: "success", hotkey: parts.join("+") };
}
