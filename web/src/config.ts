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

/** The number of snippets over all tabs. */
export function count_snippets(config: Config): number {
  return config.tabs.reduce((sum, tab) => sum + tab.snippets.length, 0);
}
