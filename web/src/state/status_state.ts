// The status record: the user's consent to the terms of use, and the state of an update
// (found at start, offered in a prompt, installed on request). Until the terms are agreed,
// snippet hotkeys do not type, the first-run guide waits and the window never hides by
// itself.

import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import {
  find_update,
  framework_updater,
  install_update,
  raise_window,
  UPDATE_FAILED,
  type UpdateInfo,
  type Updater,
} from "../logic/update";
import { TERMS_CONSENT_KEY, read_item, write_item } from "./local_storage";

export type { UpdateInfo } from "../logic/update";

/** The version of the terms that counts as agreed; a new one asks every user again. */
export const TERMS_CONSENT_VERSION = "2026-11-01";

export interface StatusState {
  termsAccepted: boolean;
  /** An install is under way. */
  busy: boolean;
  /** The text of the last failed install. */
  message: string | null;
  /** The update found at start; never cleared during the run. */
  update: UpdateInfo | null;
  updatePromptOpen: boolean;
}

export interface StatusActions {
  acceptTerms(): void;
  dismissUpdatePrompt(): void;
  installUpdate(): void;
}

/** Agreed exactly when the stored consent is the current version. */
export function read_terms_accepted(): boolean {
  return read_item(TERMS_CONSENT_KEY) === TERMS_CONSENT_VERSION;
}

/**
 * Stores the consent. A storage that refuses it leaves the agreement to this run: the user
 * is asked again at the next start.
 */
export function store_terms_consent(): void {
  write_item(TERMS_CONSENT_KEY, TERMS_CONSENT_VERSION);
}

export function initial_status_state(): StatusState {
  return {
    termsAccepted: read_terms_accepted(),
    busy: false,
    message: null,
    update: null,
    updatePromptOpen: false,
  };
}

/** The status record with its operations; listeners hear of every change. */
export interface StatusStore {
  get(): StatusState;
  subscribe(listener: () => void): () => void;
  acceptTerms(): void;
  dismissUpdatePrompt(): void;
  /** Installs the known update and restarts the program; a failure goes to `message`. */
  installUpdate(): Promise<void>;
  /**
   * The check for an update, run once when the page starts (later calls do nothing). A
   * found update opens the prompt and brings the window forward.
   */
  checkForUpdate(): Promise<void>;
}

export interface StatusEffects {
  updater: Updater;
  /** Brings the window forward; its failures need no answer. */
  raiseWindow(): Promise<unknown>;
}

const FRAMEWORK_EFFECTS: StatusEffects = {
  updater: framework_updater,
  raiseWindow: raise_window,
};

export function create_status_store(
  effects: StatusEffects = FRAMEWORK_EFFECTS,
): StatusStore {
  let state = initial_status_state();
  let checked = false;
  const listeners = new Set<() => void>();
  const update = (change: Partial<StatusState>) => {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    acceptTerms() {
      store_terms_consent();
      update({ termsAccepted: true });
    },
    dismissUpdatePrompt() {
      update({ updatePromptOpen: false });
    },
    async installUpdate() {
      // Every button that starts an install is disabled while one runs; this holds also
      // against a second click that arrives before the redraw.
      if (state.busy) return;
      update({ busy: true, message: null, updatePromptOpen: false });
      let message: string | null;
      try {
        message = await install_update(state.update, effects.updater);
      } catch {
        message = UPDATE_FAILED;
      }
      update({ busy: false, message });
    },
    async checkForUpdate() {
      if (checked) return;
      checked = true;
      const found = await find_update(effects.updater);
      if (found === null) return;
      update({ update: found, updatePromptOpen: true });
      try {
        await effects.raiseWindow();
      } catch {
        // The prompt is open all the same.
      }
    },
  };
}

/**
 * The status record of the root component, created when it mounts; its update check runs
 * then, whatever the terms, the configuration and the screen.
 */
export function useStatusState(
  effects?: StatusEffects,
): StatusState & StatusActions {
  const [store] = useState(() => create_status_store(effects));
  useEffect(() => {
    void store.checkForUpdate();
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, store.get);
  return useMemo(
    () => ({
      ...state,
      acceptTerms: store.acceptTerms,
      dismissUpdatePrompt: store.dismissUpdatePrompt,
      installUpdate: () => void store.installUpdate(),
    }),
    [state, store],
  );
}
