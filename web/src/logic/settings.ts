// The one setting that is not a snippet: whether snippets are pasted through the clipboard
// or typed key by key.

import type { AppStore } from "../state/store";
import { persist_config, working_config } from "./persist";

/**
 * Saves the whole configuration with the clipboard setting changed. The box shows the new
 * state only once the program has stored it; a refused save leaves the stored state and
 * the program's message in the notice.
 */
export async function set_use_clipboard(
  store: AppStore,
  useClipboard: boolean,
): Promise<boolean> {
  const config = working_config(store);
  if (config === null) return false;
  return persist_config(store, { ...config, useClipboard });
}
