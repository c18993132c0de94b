// The end of the first-run guide.

import type { GuideChoice } from "../state/app_state";
import { GUIDE_DONE_KEY, read_item, write_item } from "../state/local_storage";
import type { AppStore } from "../state/store";

/** Reads once at start whether the guide was dismissed for good. */
export function read_guide_done(): boolean {
  return read_item(GUIDE_DONE_KEY) === "1";
}

/**
 * Ends the guide for this run; with "hide" it stays away at later starts too (when the
 * storage takes the flag).
 */
export function close_guide(store: AppStore, choice: GuideChoice): void {
  if (choice === "hide") write_item(GUIDE_DONE_KEY, "1");
  store.update({ guideDone: true });
}
