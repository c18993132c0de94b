// Idle hide: on the main screen with nothing open, the window fades out from the third
// second without activity in it and goes to the notification area at the sixth.

export const FADE_AFTER_MS = 3000;
export const HIDE_AFTER_MS = 6000;

/** What keeps the window from hiding by itself. */
export interface IdleHideInputs {
  configLoaded: boolean;
  termsAccepted: boolean;
  guideShowing: boolean;
  editorOpen: boolean;
  confirmOpen: boolean;
  renaming: boolean;
  fileBusy: boolean;
  settingsOpen: boolean;
  updatePromptOpen: boolean;
}

/** Idle hide runs only while none of its stops holds. */
export function idle_hide_enabled(inputs: IdleHideInputs): boolean {
  return (
    inputs.configLoaded &&
    inputs.termsAccepted &&
    !inputs.guideShowing &&
    !inputs.editorOpen &&
    !inputs.confirmOpen &&
    !inputs.renaming &&
    !inputs.fileBusy &&
    !inputs.settingsOpen &&
    !inputs.updatePromptOpen
  );
}

export interface IdleHideEffects {
  setFading(fading: boolean): void;
  hide(): void;
}

const WINDOW_ACTIVITY = ["mousemove", "mousedown", "keydown", "wheel", "focus"];

/**
 * Starts idle hide: the start counts as activity, and so does each of the window's and the
 * document's activity events. After HIDE_AFTER_MS the window is hidden; the listeners stay,
 * so showing it again (a focus or visibility change) starts a new count. The returned
 * function stops it all and ends a running fade.
 */
export function start_idle_hide(
  win: Window,
  doc: Document,
  effects: IdleHideEffects,
): () => void {
  let fadeTimer: ReturnType<typeof setTimeout> | undefined;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  const clearTimers = () => {
    clearTimeout(fadeTimer);
    clearTimeout(hideTimer);
  };
  const activity = () => {
    clearTimers();
    effects.setFading(false);
    fadeTimer = setTimeout(() => effects.setFading(true), FADE_AFTER_MS);
    hideTimer = setTimeout(() => {
      effects.setFading(false);
      effects.hide();
    }, HIDE_AFTER_MS);
  };

  for (const type of WINDOW_ACTIVITY) win.addEventListener(type, activity);
  doc.addEventListener("visibilitychange", activity);
  activity();

  return () => {
    clearTimers();
    for (const type of WINDOW_ACTIVITY) win.removeEventListener(type, activity);
    doc.removeEventListener("visibilitychange", activity);
    effects.setFading(false);
  };
}
