// The snippet editor's actions and the deletion of a snippet.

import { new_id, type Config, type Snippet } from "../config";
import { active_tab } from "../state/derived";
import type { AppStore } from "../state/store";
import { copy_text } from "./copy_text";
import { persist_config, working_config } from "./persist";
import { normalise_snippet_text, trim_text } from "./text";

export const EMPTY_TEXT_MESSAGE = "入力するテキストを入れてください";
export const NO_HOTKEY_MESSAGE = "割り当てるキーを決めてください";

/** Opens the editor for a new snippet in the shown tab. */
export function new_snippet(store: AppStore): void {
  const { config, activeTabId } = store.get();
  const tab = config === null ? undefined : active_tab(config, activeTabId);
  if (tab === undefined) return;
  store.update({
    editorCopyStatus: null,
    draft: { tabId: tab.id, id: null, text: "", hotkey: null, memo: "" },
  });
}

/** Opens the editor on a snippet of the shown tab. */
export function edit_snippet(store: AppStore, snippet: Snippet): void {
  const { config, activeTabId } = store.get();
  const tab = config === null ? undefined : active_tab(config, activeTabId);
  if (tab === undefined) return;
  store.update({
    editorCopyStatus: null,
    draft: {
      tabId: tab.id,
      id: snippet.id,
      text: snippet.text,
      hotkey: snippet.hotkey,
      memo: snippet.memo,
    },
  });
}

/** Changes one field of the open draft, the others as they are now. */
export function change_draft(
  store: AppStore,
  change: Partial<Pick<Snippet, "text" | "hotkey" | "memo">>,
): void {
  store.update(({ draft, editorCopyStatus }) =>
    draft === null
      ? {}
      : {
          draft: { ...draft, ...change },
          editorCopyStatus: change.text === undefined ? editorCopyStatus : null,
        },
  );
}

/** The editor's copy button: the text exactly as typed. */
export async function copy_draft_text(store: AppStore): Promise<void> {
  const draft = store.get().draft;
  if (draft === null) return;
  if (draft.text === "") {
    store.update({ editorCopyStatus: "error" });
    return;
  }
  let copied: boolean;
  try {
    copied = await copy_text(draft.text);
  } catch {
    copied = false;
  }
  if (store.get().draft === null) return;
  store.update({ editorCopyStatus: copied ? "success" : "error" });
}

/** The configuration with the draft's snippet added to or changed in its tab. */
function with_snippet(
  config: Config,
  tabId: string,
  id: string | null,
  fields: Pick<Snippet, "text" | "hotkey" | "memo">,
): Config {
  return {
    ...config,
    tabs: config.tabs.map((tab) => {
      if (tab.id !== tabId) return tab;
      const snippets =
        id === null
          ? [...tab.snippets, { id: new_id(), ...fields }]
          : tab.snippets.map((s) => (s.id === id ? { ...s, ...fields } : s));
      return { ...tab, snippets };
    }),
  };
}

/** Stores whose editor has a save under way: a second press of 保存 waits for it. */
const saving = new WeakSet<AppStore>();

/** The editor's save button. The editor closes once the program has stored the snippet. */
export async function save_snippet(store: AppStore): Promise<void> {
  const { draft } = store.get();
  if (draft === null || saving.has(store)) return;
  const text = normalise_snippet_text(draft.text);
  if (text === "") {
    store.update({ notice: { kind: "error", text: EMPTY_TEXT_MESSAGE } });
    return;
  }
  if (!draft.hotkey) {
    store.update({ notice: { kind: "error", text: NO_HOTKEY_MESSAGE } });
    return;
  }
  const config = working_config(store);
  if (config === null) return;
  const next = with_snippet(config, draft.tabId, draft.id, {
    text,
    hotkey: draft.hotkey,
    memo: trim_text(draft.memo),
  });
  saving.add(store);
  try {
    if (await persist_config(store, next)) store.update({ draft: null });
  } finally {
    saving.delete(store);
  }
}

/** The row's delete button: asks first, then saves the shown tab without the snippet. */
export function delete_snippet(store: AppStore, snippet: Snippet): void {
  const { config, activeTabId } = store.get();
  const tab = config === null ? undefined : active_tab(config, activeTabId);
  if (tab === undefined) return;
  const tabId = tab.id;
  store.update({
    confirm: {
      message: "この登録を削除しますか？",
      detail: snippet.text,
      label: "削除",
      run: () => {
        const current = working_config(store);
        if (current === null) return;
        void persist_config(store, {
          ...current,
          tabs: current.tabs.map((t) =>
            t.id === tabId
              ? {
                  ...t,
                  snippets: t.snippets.filter((s) => s.id !== snippet.id),
                }
              : t,
          ),
        });
      },
    },
  });
}
