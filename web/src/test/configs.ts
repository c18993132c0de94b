// Configurations and stores for the page's tests.

import type { Config, Snippet, Tab } from "../config";
import { initial_app_state, type AppState } from "../state/app_state";
import { create_store, type AppStore } from "../state/store";

export function snippet(
  id: string,
  text: string,
  hotkey: string | null = null,
  memo = "",
): Snippet {
  return { id, text, hotkey, memo };
}

export function tab(id: string, name: string, snippets: Snippet[] = []): Tab {
  return { id, name, snippets };
}

export function config(tabs: Tab[], useClipboard = true): Config {
  return { tabs, useClipboard };
}

/** A store holding a loaded configuration with its first tab chosen. */
export function loaded_store(
  loaded: Config,
  more: Partial<AppState> = {},
): AppStore {
  return create_store({
    ...initial_app_state(true),
    config: loaded,
    activeTabId: loaded.tabs[0]?.id ?? "",
    ...more,
  });
}
