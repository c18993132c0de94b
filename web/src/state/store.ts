// A small store for the root component's state. Actions read the newest state with get()
// (also between two drawings, after an await) and change it with update(); the component
// redraws through useStoreState.

import { useSyncExternalStore } from "react";
import type { AppState } from "./app_state";

export type StateChange =
  Partial<AppState> | ((state: AppState) => Partial<AppState>);

export interface AppStore {
  get(): AppState;
  /** Merges the change into the state; listeners hear of it at once. */
  update(change: StateChange): void;
  subscribe(listener: () => void): () => void;
}

export function create_store(initial: AppState): AppStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(change) {
      const patch = typeof change === "function" ? change(state) : change;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The store's state, redrawing the component whenever it changes. */
export function useStoreState(store: AppStore): AppState {
  return useSyncExternalStore(store.subscribe, store.get);
}
