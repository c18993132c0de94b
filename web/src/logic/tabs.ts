// Adding, renaming and deleting tabs.

import { new_id, type Tab } from "../config";
import type { AppStore } from "../state/store";
import { persist_config, working_config } from "./persist";
import { trim_text } from "./text";

/** The longest tab name the name box takes (UTF-16 code units). */
export const TAB_NAME_MAX_LENGTH = 12;

/** "タブ{n}" with the smallest n from 1 that no tab is named exactly. */
export function next_tab_name(tabs: readonly Tab[]): string {
  const names = new Set(tabs.map((tab) => tab.name));
  let n = 1;
  while (names.has(`タブ${n}`)) n += 1;
  return `タブ${n}`;
}

/** Opens the name box of a tab. */
export function start_rename(
  store: AppStore,
  tabId: string,
  name: string,
): void {
  store.update({ renamingTabId: tabId, renameDraft: name });
}

/**
 * The tab bar's add button: appends an empty tab, chooses it and opens its name box once
 * the program has stored it.
 */
export async function add_tab(store: AppStore): Promise<void> {
  const config = working_config(store);
  if (config === null) return;
  const tab: Tab = {
    id: new_id(),
    name: next_tab_name(config.tabs),
    snippets: [],
  };
  if (await persist_config(store, { ...config, tabs: [...config.tabs, tab] })) {
    store.update({ activeTabId: tab.id });
    start_rename(store, tab.id, tab.name);
  }
}

/**
 * Ends the name box of the tab and saves the trimmed name, unless it is empty. Runs once
 * per opening of the box: when the box has already been left it does nothing.
 */
export function commit_rename(
  store: AppStore,
  tabId: string,
  text: string,
): void {
  if (store.get().renamingTabId !== tabId) return;
  store.update({ renamingTabId: null });
  const name = trim_text(text);
  if (name === "") return;
  const config = working_config(store);
  if (config === null) return;
  void persist_config(store, {
    ...config,
    tabs: config.tabs.map((tab) => (tab.id === tabId ? { ...tab, name } : tab)),
  });
}

/** Escape in the name box: the name stays. */
export function cancel_rename(store: AppStore): void {
  store.update({ renamingTabId: null });
}

/**
 * The name box's new text. The box takes no more than TAB_NAME_MAX_LENGTH characters, but
 * a longer name from an import may still be shortened.
 */
export function change_rename_draft(store: AppStore, text: string): void {
  const before = store.get().renameDraft;
  if (text.length > TAB_NAME_MAX_LENGTH && text.length > before.length) return;
  store.update({ renameDraft: text });
}

/**
 * The active tab's remove button. A tab with snippets is deleted only after the question;
 * afterwards the first remaining tab is chosen. The last tab is never deleted.
 */
export function delete_tab(store: AppStore, tabId: string): void {
  const config = working_config(store);
  if (config === null || config.tabs.length <= 1) return;
  const tab = config.tabs.find((t) => t.id === tabId);
  if (tab === undefined) return;

  const deletion = async () => {
    const current = working_config(store);
    if (current === null || current.tabs.length <= 1) return;
    const tabs = current.tabs.filter((t) => t.id !== tabId);
    if (tabs.length === current.tabs.length) return;
    if (await persist_config(store, { ...current, tabs })) {
      store.update({ activeTabId: tabs[0]!.id });
    }
  };

  if (tab.snippets.length === 0) {
    void deletion();
    return;
  }
  store.update({
    confirm: {
      message: `タブ「${tab.name}」を削除しますか？`,
      detail: `登録されている${tab.snippets.length}件もまとめて消えます。`,
      label: "削除",
      run: () => void deletion(),
    },
  });
}
