// Saving the configuration. Every change of the configuration goes through persist_config:
// the program validates and writes the whole configuration and registers its hotkeys
// again; the page takes the configuration only once the program has stored it.
//
// Saves may overlap (leaving a tab's name box by a click on the add button starts two), so
// a new change builds on working_config: the newest configuration sent that has not
// failed, else the stored one. The program answers saves in the order they were sent; a
// late answer of an older save never takes the place of a newer one.

import { invoke } from "../host/client";
import type { Config } from "../config";
import type { AppStore } from "../state/store";
import { format_hotkey } from "./format_hotkey";

export const HOTKEYS_TAKEN_PREFIX =
  "次のホットキーは他のアプリが使用中で有効になりませんでした: ";

interface Saves {
  /** The configuration of the newest save still under way. */
  pending: Config | null;
  sent: number;
  taken: number;
}

const saves = new WeakMap<AppStore, Saves>();

function saves_of(store: AppStore): Saves {
  let entry = saves.get(store);
  if (entry === undefined) {
    entry = { pending: null, sent: 0, taken: 0 };
    saves.set(store, entry);
  }
  return entry;
}

/** The configuration that a new change builds on. */
export function working_config(store: AppStore): Config | null {
  return saves_of(store).pending ?? store.get().config;
}

/** The notice text for hotkeys that another program holds. */
export function hotkeys_taken_text(failed: readonly string[]): string {
  return HOTKEYS_TAKEN_PREFIX + failed.map(format_hotkey).join("、");
}

/**
 * Saves the whole configuration. True when the program stored it (also when some of its
 * hotkeys could not be registered: the notice names them); false when it refused, with its
 * message in the notice.
 */
export async function persist_config(
  store: AppStore,
  config: Config,
): Promise<boolean> {
  const entry = saves_of(store);
  const number = ++entry.sent;
  entry.pending = config;
  try {
    const failed = await invoke("save_config", { config });
    if (number > entry.taken) {
      entry.taken = number;
      store.update({ config });
    }
    store.update({
      notice:
        failed.length === 0
          ? null
          : { kind: "error", text: hotkeys_taken_text(failed) },
    });
    return true;
  } catch (reason) {
    store.update({ notice: { kind: "error", text: String(reason) } });
    return false;
  } finally {
    if (entry.sent === number) entry.pending = null;
  }
}
