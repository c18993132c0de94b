// What the controls of the page do, bound to the root component's store. Each action reads
// the newest state from the store when it runs.

import type { RefObject } from "react";
import type { Snippet } from "../config";
import { close_to_tray } from "../host/window";
import { copy_snippet_text } from "../logic/copy_text";
import { export_snippets, import_snippets } from "../logic/files";
import {
  choose_guide_next,
  finish_guide,
  guide_back,
  guide_next,
  open_taskbar_settings,
} from "../logic/guide";
import { validate_hotkey } from "../logic/hotkey_check";
import { open_maker_site } from "../logic/open_external";
import { set_use_clipboard } from "../logic/settings";
import {
  change_draft,
  copy_draft_text,
  delete_snippet,
  edit_snippet,
  new_snippet,
  save_snippet,
} from "../logic/snippets";
import { scroll_tabs, update_tab_scroll } from "../logic/tab_scroll";
import {
  add_tab,
  cancel_rename,
  change_rename_draft,
  commit_rename,
  delete_tab,
  start_rename,
} from "../logic/tabs";
import type { GuideChoice, SettingsTab } from "./app_state";
import type { AppStore } from "./store";

export interface AppActions {
  closeToTray(): void;
  openSite(): void;
  selectTab(tabId: string): void;
  startRename(tabId: string, name: string): void;
  renameChange(text: string): void;
  renameCommit(tabId: string): void;
  renameCancel(): void;
  addTab(): void;
  deleteTab(tabId: string): void;
  scrollTabs(direction: -1 | 1): void;
  stripScrolled(): void;
  newSnippet(): void;
  copySnippet(snippet: Snippet): void;
  editSnippet(snippet: Snippet): void;
  deleteSnippet(snippet: Snippet): void;
  exportSnippets(): void;
  importSnippets(): void;
  openSettings(): void;
  closeSettings(): void;
  showSettingsTab(tab: SettingsTab): void;
  setUseClipboard(useClipboard: boolean): void;
  draftText(text: string): void;
  draftMemo(memo: string): void;
  draftHotkey(hotkey: string | null): void;
  copyDraft(): void;
  showError(message: string): void;
  validateHotkey(hotkey: string): Promise<string | null>;
  cancelEditor(): void;
  saveSnippet(): void;
  cancelConfirm(): void;
  runConfirm(): void;
  openTaskbarSettings(): void;
  guideBack(): void;
  guideNext(): void;
  chooseGuideNext(choice: GuideChoice): void;
  finishGuide(): void;
}

export function make_actions(
  store: AppStore,
  strip: RefObject<HTMLElement | null>,
): AppActions {
  return {
    closeToTray: close_to_tray,
    openSite: open_maker_site,
    selectTab: (tabId) => store.update({ activeTabId: tabId }),
    startRename: (tabId, name) => start_rename(store, tabId, name),
    renameChange: (text) => change_rename_draft(store, text),
    renameCommit: (tabId) =>
      commit_rename(store, tabId, store.get().renameDraft),
    renameCancel: () => cancel_rename(store),
    addTab: () => void add_tab(store),
    deleteTab: (tabId) => delete_tab(store, tabId),
    scrollTabs: (direction) => {
      if (strip.current !== null) scroll_tabs(strip.current, direction);
    },
    stripScrolled: () => {
      if (strip.current !== null) update_tab_scroll(store, strip.current);
    },
    newSnippet: () => new_snippet(store),
    copySnippet: (snippet) => void copy_snippet_text(store, snippet.text),
    editSnippet: (snippet) => edit_snippet(store, snippet),
    deleteSnippet: (snippet) => delete_snippet(store, snippet),
    exportSnippets: () => void export_snippets(store),
    importSnippets: () => void import_snippets(store),
    openSettings: () =>
      store.update({ settingsTab: "about", settingsOpen: true }),
    closeSettings: () => store.update({ settingsOpen: false }),
    showSettingsTab: (tab) => store.update({ settingsTab: tab }),
    setUseClipboard: (useClipboard) =>
      void set_use_clipboard(store, useClipboard),
    draftText: (text) => change_draft(store, { text }),
    draftMemo: (memo) => change_draft(store, { memo }),
    draftHotkey: (hotkey) => change_draft(store, { hotkey }),
    copyDraft: () => void copy_draft_text(store),
    showError: (message) =>
      store.update({ notice: { kind: "error", text: message } }),
    validateHotkey: (hotkey) => validate_hotkey(store, hotkey),
    cancelEditor: () => store.update({ draft: null }),
    saveSnippet: () => void save_snippet(store),
    cancelConfirm: () => store.update({ confirm: null }),
    runConfirm: () => {
      const { confirm } = store.get();
      if (confirm === null) return;
      store.update({ confirm: null });
      confirm.run();
    },
    openTaskbarSettings: () => void open_taskbar_settings(store),
    guideBack: () => guide_back(store),
    guideNext: () => guide_next(store),
    chooseGuideNext: (choice) => choose_guide_next(store, choice),
    finishGuide: () => finish_guide(store),
  };
}
