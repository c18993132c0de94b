// Whether a recorded hotkey may be given to the snippet being edited: no other snippet may
// hold it, and the system must accept it.

import type { Config } from "../config";
import { invoke } from "../host/client";
import type { AppStore } from "../state/store";

/**
 * The message naming the first other snippet, in tab and list order, whose hotkey is the
 * same text; null when there is none. `ownId` is the id of the snippet being edited (null
 * for a new one, for which every snippet counts).
 */
export function find_duplicate_hotkey(
  config: Config,
  hotkey: string,
  ownId: string | null,
): string | null {
  for (const tab of config.tabs) {
    for (const snippet of tab.snippets) {
      if (snippet.id !== ownId && snippet.hotkey === hotkey) {
        return `「${tab.name}」の「${snippet.text}」で既に使っています`;
      }
    }
  }
  return null;
}

/** Asks the program whether the system would register the hotkey; null when it would. */
export async function check_hotkey(hotkey: string): Promise<string | null> {
  try {
    await invoke("test_hotkey", { shortcut: hotkey });
    return null;
  } catch (reason) {
    return String(reason);
  }
}

/**
 * The editor's check of a recorded hotkey against the stored configuration; the program
 * is asked only about a hotkey that no other snippet holds.
 */
export async function validate_hotkey(
  store: AppStore,
  hotkey: string,
): Promise<string | null> {
  const { config, draft } = store.get();
  if (config !== null) {
    const duplicate = find_duplicate_hotkey(config, hotkey, draft?.id ?? null);
    if (duplicate !== null) return duplicate;
  }
  return check_hotkey(hotkey);
}
