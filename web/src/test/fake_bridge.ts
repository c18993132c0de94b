// A stand-in for the program's `window.__tapsmith` in the page's tests: commands answered
// by handlers, every call recorded, events sent by the test.

import { vi } from "vitest";
import type { TapsmithBridge, TapsmithEvent } from "../host/client";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  bridge: TapsmithBridge & {
    invoke: ReturnType<typeof vi.fn<TapsmithBridge["invoke"]>>;
  };
  /** Answers a command from now on; a handler that throws rejects with what it threw. */
  answer(name: string, handler: Handler): void;
  /** The arguments of each call of a command, in order. */
  calls(name: string): Record<string, unknown>[];
  /** The names of all calls, in order. */
  names(): string[];
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
}

/** Installs a fake bridge. Commands without a handler reject as unknown. */
export function install_fake_bridge(
  handlers: Record<string, Handler> = {},
): FakeBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<(event: TapsmithEvent) => void>>();
  const invoke = vi.fn<TapsmithBridge["invoke"]>((name, args) => {
    const handler = table.get(name);
    if (handler === undefined)
      return Promise.reject(`command ${name} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (reason) {
      return Promise.reject(reason);
    }
  });
  const bridge = {
    invoke,
    listen(event: string, handler: (event: TapsmithEvent) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
  window.__tapsmith = bridge;
  return {
    bridge,
    answer: (name, handler) => void table.set(name, handler),
    calls: (name) =>
      invoke.mock.calls.filter(([n]) => n === name).map(([, args]) => args),
    names: () => invoke.mock.calls.map(([n]) => n),
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        handler({ event, payload });
      }
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
  };
}

/** A promise with its resolve and reject at hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
}
