// Updates: the one check when the page starts, and the install that the user asks for.
//
// The install asks the updater again before it downloads: the program installs what the
// updater's last check found, and it must be the version the user was offered.

import { invoke } from "../host/client";
import { run_in_turn } from "./in_turn";

export const UPDATE_NOT_FOUND = "更新情報が見つかりませんでした";
export const UPDATE_FAILED = "うまくいきませんでした";

export interface UpdateInfo {
  version: string;
}

/** What the page needs of the program's updater. */
export interface Updater {
  /** The newer version on offer, or null when there is none. */
  check(): Promise<UpdateInfo | null>;
  /** Downloads, checks and installs what the last check found. */
  downloadAndInstall(): Promise<void>;
  /** Starts the program anew. */
  restart(): Promise<void>;
}

/** The version of an update record as the updater gives it; null for no update. */
export function offered_update(reply: unknown): UpdateInfo | null {
  if (typeof reply !== "object" || reply === null) return null;
  const version: unknown = (reply as { version?: unknown }).version;
  return typeof version === "string" && version !== "" ? { version } : null;
}

export const framework_updater: Updater = {
  check: async () => offered_update(await invoke("updater|check")),
  downloadAndInstall: async () => {
    await invoke("updater|download_and_install");
  },
  restart: async () => {
    await invoke("process|restart");
  },
};

/** The check at start: the update on offer, or null also when the check fails. */
export async function find_update(
  updater: Updater,
): Promise<UpdateInfo | null> {
  try {
    return await updater.check();
  } catch {
    return null;
  }
}

/**
 * Installs the known update and restarts the program. Resolves with the message for the
 * user when it failed, else with null (also when no update is known: nothing is done).
 * A second check that finds nothing, or another version, stops before anything is
 * downloaded; a failure that the updater or the restart reports is told in general words.
 */
export async function install_update(
  known: UpdateInfo | null,
  updater: Updater,
): Promise<string | null> {
  if (known === null) return null;
  let found: UpdateInfo | null;
  try {
    found = await updater.check();
  } catch {
    return UPDATE_FAILED;
  }
  if (found === null || found.version !== known.version)
    return UPDATE_NOT_FOUND;
  try {
    await updater.downloadAndInstall();
    await updater.restart();
  } catch {
    return UPDATE_FAILED;
  }
  return null;
}

/**
 * Brings the window forward: shows it, takes it out of the minimised state and gives it the
 * focus, each only after the one before succeeded. False at the first failure.
 */
export function raise_window(): Promise<boolean> {
  return run_in_turn([
    () => invoke("window|show"),
    () => invoke("window|unminimize"),
    () => invoke("window|set_focus"),
  ]);
}
