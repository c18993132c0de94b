// Values derived from the state at every drawing.

import { MAX_SNIPPETS_PER_TAB, type Config, type Tab } from "../config";
import type { AppState } from "./app_state";

/** The chosen tab, or the first one when the id names none. */
export function active_tab(
  config: Config,
  activeTabId: string,
): Tab | undefined {
  return config.tabs.find((tab) => tab.id === activeTabId) ?? config.tabs[0];
}

/** The tab holds as many snippets as a tab may. */
export function at_limit(tab: Tab | undefined): boolean {
  return tab !== undefined && tab.snippets.length >= MAX_SNIPPETS_PER_TAB;
}

/** The first-run guide takes the place of the main screen. */
export function guide_showing(
  state: AppState,
  termsAccepted: boolean,
): boolean {
  return state.config !== null && termsAccepted && !state.guideDone;
}
