// The configuration as the program sends and takes it: the page holds its working copy in
// the same JSON shape.

export interface Snippet {
  id: string;
  text: string;
  /** A shortcut text such as "Control+Shift+KeyA"; "" and null both mean none. */
  hotkey: string | null;
  memo: string;
}

export interface Tab {
  id: string;
  name: string;
  snippets: Snippet[];
}

export interface Config {
  tabs: Tab[];
  useClipboard: boolean;
}

/** The page offers no new snippet in a tab that holds this many; the program refuses more. */
export const MAX_SNIPPETS_PER_TAB = 5;

/** The number of snippets over all tabs. */
export function count_snippets(config: Config): number {
  return config.tabs.reduce((sum, tab) => sum + tab.snippets.length, 0);
}

/** A new id for a tab or a snippet: a random UUID in lower-case text form. */
export function new_id(): string {
  return crypto.randomUUID();
}
