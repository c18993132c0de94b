// The display form of a shortcut text: "Control+Shift+KeyA" reads "Ctrl + Shift + A".

const ARROWS: Readonly<Record<string, string>> = {
  ArrowUp: "上矢印（↑）",
  ArrowDown: "下矢印（↓）",
  ArrowLeft: "左矢印（←）",
  ArrowRight: "右矢印（→）",
};

function format_part(part: string): string {
  if (part === "Control") return "Ctrl";
  if (part === "Super") return "Win";
  if (part.startsWith("Key")) return part.slice("Key".length);
  if (part.startsWith("Digit")) return part.slice("Digit".length);
  if (part.startsWith("Numpad")) return "Num" + part.slice("Numpad".length);
  return ARROWS[part] ?? part;
}

/** "" for no hotkey (null or ""). */
export function format_hotkey(hotkey: string | null | undefined): string {
  if (!hotkey) return "";
  return hotkey.split("+").map(format_part).join(" + ");
}
