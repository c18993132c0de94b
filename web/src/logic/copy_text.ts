// Writing text to the clipboard.

import type { AppStore } from "../state/store";

/**
 * Copies the text: through the asynchronous clipboard, else through the document's copy
 * command on a text area kept out of sight. May throw when both ways fail badly.
 */
export async function copy_text(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Not allowed or not there: the copy command below.
  }
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("style", "position:fixed;left:-1000px;top:0;opacity:0");
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand("copy");
  } finally {
    area.remove();
  }
}

/** The row's copy button: copies the snippet's text and says how it went. */
export async function copy_snippet_text(
  store: AppStore,
  text: string,
): Promise<boolean> {
  let copied: boolean;
  try {
    copied = await copy_text(text);
  } catch {
    copied = false;
  }
  store.update({
    notice: copied
      ? { kind: "info", text: "入力するテキストをコピーしました" }
      : { kind: "error", text: "クリップボードにコピーできませんでした" },
  });
  return copied;
}
