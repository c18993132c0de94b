// The first-run guide's steps: open the system's taskbar settings, open the list of other
// tray icons there, switch the program on. Only the choice "do not show again" is stored.

import { invoke } from "../host/client";
import type { GuideChoice } from "../state/app_state";
import { GUIDE_DONE_KEY, read_item, write_item } from "../state/local_storage";
import type { AppStore } from "../state/store";

/** The system's settings page of the taskbar. */
export const TASKBAR_SETTINGS_URL = "ms-settings:taskbar";

export const OPEN_SETTINGS_FAILED =
  "Windows の設定を開けませんでした。手動で「設定」から「個人用設定」→「タスクバー」を開いてください。";

/** Reads once at start whether the guide was dismissed for good. */
export function read_guide_done(): boolean {
  return read_item(GUIDE_DONE_KEY) === "1";
}

/**
 * Step 1's button: opens the taskbar settings. Only a successful opening leads to step 2;
 * a failure leaves the error line, which stays until an opening succeeds. An answer that
 * comes when the guide has left step 1 changes nothing.
 */
export async function open_taskbar_settings(store: AppStore): Promise<void> {
  let opened: boolean;
  try {
    await invoke("opener|open_url", { url: TASKBAR_SETTINGS_URL });
    opened = true;
  } catch {
    opened = false;
  }
  const { guideDone, guideStep } = store.get();
  if (guideDone || guideStep !== 1) return;
  store.update(
    opened
      ? { guideError: null, guideStep: 2 }
      : { guideError: OPEN_SETTINGS_FAILED },
  );
}

/** "戻る": one step back. */
export function guide_back(store: AppStore): void {
  const { guideStep } = store.get();
  if (guideStep === 2) store.update({ guideStep: 1 });
  if (guideStep === 3) store.update({ guideStep: 2 });
}

/** "次へ" on step 2. */
export function guide_next(store: AppStore): void {
  if (store.get().guideStep === 2) store.update({ guideStep: 3 });
}

/** A radio button of the next-start choice. */
export function choose_guide_next(store: AppStore, choice: GuideChoice): void {
  store.update({ guideNextChoice: choice });
}

/**
 * "閉じる" on step 3: ends the guide for this run. With "hide" it stays away at later starts
 * too, when the storage takes the flag; with "show" it comes back at the next start. Does
 * nothing while no choice is made.
 */
export function finish_guide(store: AppStore): void {
  const { guideNextChoice, guideStep } = store.get();
  if (guideNextChoice === null || guideStep !== 3) return;
  if (guideNextChoice === "hide") write_item(GUIDE_DONE_KEY, "1");
  store.update({ guideDone: true });
}
