// The status record: the user's consent to the terms of use, and the state of an update
// (found at start, offered in a prompt, installed on request). Until the terms are agreed,
// snippet hotkeys do not type, the first-run guide waits and the window never hides by
// itself.

import { useCallback, useMemo, useState } from "react";
import { TERMS_CONSENT_KEY, read_item, write_item } from "./local_storage";

/** The version of the terms that counts as agreed; a new one asks every user again. */
export const TERMS_CONSENT_VERSION = "2026-11-01";

export interface UpdateInfo {
  version: string;
}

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

/** The status record of the root component, created when it mounts. */
export function use_status_state(): StatusState & StatusActions {
  const [state, setState] = useState(initial_status_state);
  const acceptTerms = useCallback(() => {
    store_terms_consent();
    setState((s) => ({ ...s, termsAccepted: true }));
  }, []);
  const dismissUpdatePrompt = useCallback(() => {
    setState((s) => ({ ...s, updatePromptOpen: false }));
  }, []);
  return useMemo(
    () => ({ ...state, acceptTerms, dismissUpdatePrompt }),
    [state, acceptTerms, dismissUpdatePrompt],
  );
}
