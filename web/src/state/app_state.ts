// The root component's state: the page's one store. Everything the screens show is read
// from here; the configuration in it changes only through persist_config.

import type { Config } from "../config";

/** The snippet being edited; the editor is open while there is one. */
export interface Draft {
  tabId: string;
  /** The snippet's id, or null for a new snippet. */
  id: string | null;
  text: string;
  hotkey: string | null;
  memo: string;
}

/** A question waiting in the confirmation dialog. */
export interface PendingConfirm {
  /** The dialog's title. */
  message: string;
  /** Its text; line feeds break lines. */
  detail: string;
  /** The text of the danger button. */
  label: string;
  /** What the danger button starts. */
  run: () => void;
}

export type NoticeKind = "error" | "info";

/** The one notice line of the main screen. */
export interface Notice {
  kind: NoticeKind;
  text: string;
}

/** Whether the tab strip overflows, and in which directions it can still scroll. */
export interface TabScroll {
  scrollable: boolean;
  left: boolean;
  right: boolean;
}

export type CopyStatus = "success" | "error";
export type SettingsTab = "about" | "other";
export type GuideStep = 1 | 2 | 3;
export type GuideChoice = "show" | "hide";

export interface AppState {
  /** As loaded at start or as last saved with success; null until loaded. */
  config: Config | null;
  activeTabId: string;
  draft: Draft | null;
  confirm: PendingConfirm | null;
  renamingTabId: string | null;
  renameDraft: string;
  notice: Notice | null;
  idleFading: boolean;
  /** An export or an import is under way. */
  fileBusy: boolean;
  settingsOpen: boolean;
  settingsTab: SettingsTab;
  editorCopyStatus: CopyStatus | null;
  guideDone: boolean;
  guideStep: GuideStep;
  guideNextChoice: GuideChoice | null;
  guideError: string | null;
  version: string;
  tabScroll: TabScroll;
}

/** Shown in place of the version until the program has told it. */
export const NO_VERSION = "\u2014";

export const NO_TAB_SCROLL: TabScroll = Object.freeze({
  scrollable: false,
  left: false,
  right: false,
});

export function initial_app_state(guideDone: boolean): AppState {
  return {
    config: null,
    activeTabId: "",
    draft: null,
    confirm: null,
    renamingTabId: null,
    renameDraft: "",
    notice: null,
    idleFading: false,
    fileBusy: false,
    settingsOpen: false,
    settingsTab: "about",
    editorCopyStatus: null,
    guideDone,
    guideStep: 1,
    guideNextChoice: null,
    guideError: null,
    version: NO_VERSION,
    tabScroll: NO_TAB_SCROLL,
  };
}
