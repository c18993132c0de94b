import { describe, expect, it, vi } from "vitest";
import {
  invoke,
  listen,
  type TapsmithBridge,
  type TapsmithEvent,
} from "./client";

/** A bridge like the program's: commands answered by a table, events by a listener list. */
function fake_bridge(answers: Record<string, () => Promise<unknown>>) {
  const listeners = new Map<string, Set<(event: TapsmithEvent) => void>>();
  const bridge = {
    invoke: vi.fn((name: string, _args: Record<string, unknown>) => {
      const answer = answers[name];
      return answer ? answer() : Promise.reject(`command ${name} not found`);
    }),
    listen: vi.fn((event: string, handler: (event: TapsmithEvent) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return vi.fn(() => {
        set.delete(handler);
      });
    }),
  } satisfies TapsmithBridge;
  const emit = (event: string, payload: unknown) => {
    for (const handler of listeners.get(event) ?? []) {
      handler({ event, payload });
    }
  };
  window.__tapsmith = bridge;
  return { bridge, emit };
}

/** Never run: the type checker (npm run typecheck) refuses calls with wrong arguments. */
export function wrong_calls_do_not_compile() {
  // @ts-expect-error load_config takes no arguments
  void invoke("load_config", { config: null });
  // @ts-expect-error save_config needs its configuration
  void invoke("save_config");
  // @ts-expect-error set_input_enabled takes a boolean
  void invoke("set_input_enabled", { enabled: "yes" });
  // @ts-expect-error not a command of the program
  void invoke("load_configuration");
  // @ts-expect-error the input-failed payload is a string
  listen("tapsmith://input-failed", (e: TapsmithEvent<number>) => e);
}

describe("invoke", () => {
  it("sends the command's name and arguments and resolves with the reply", async () => {
    const { bridge } = fake_bridge({
      save_config: async () => ["Control+KeyA"],
    });
    const config = { tabs: [], useClipboard: true };

    await expect(invoke("save_config", { config })).resolves.toEqual([
      "Control+KeyA",
    ]);
    expect(bridge.invoke).toHaveBeenCalledExactlyOnceWith("save_config", {
      config,
    });
  });

  it("sends an empty argument object for a command without arguments", async () => {
    const { bridge } = fake_bridge({ hide_to_tray: async () => null });

    await expect(invoke("hide_to_tray")).resolves.toBeNull();
    expect(bridge.invoke).toHaveBeenCalledExactlyOnceWith("hide_to_tray", {});
  });

  it("rejects with the program's message string, unchanged", async () => {
    const message = "1つのタブに登録できるのは最大5件です";
    fake_bridge({ save_config: () => Promise.reject(message) });

    const reason = await invoke("save_config", {
      config: { tabs: [], useClipboard: false },
    }).catch((e: unknown) => e);
    expect(reason).toBe(message);
  });

  it("rejects instead of throwing when the bridge throws", async () => {
    const { bridge } = fake_bridge({});
    bridge.invoke.mockImplementationOnce(() => {
      throw "bridge gone";
    });

    const pending = invoke("load_config");
    await expect(pending).rejects.toBe("bridge gone");
  });

  it("rejects instead of throwing when no bridge is installed", async () => {
    const pending = invoke("app|version");
    await expect(pending).rejects.toThrow("window.__tapsmith is not installed");
  });
});

describe("listen", () => {
  it("passes the events to the handler until it is unlistened", () => {
    const { bridge, emit } = fake_bridge({});
    const handler = vi.fn();

    const unlisten = listen("tapsmith://input-failed", handler);
    emit("tapsmith://input-failed", "入力に失敗しました");
    emit("tapsmith://input-blocked", null);
    unlisten();
    emit("tapsmith://input-failed", "after");

    expect(bridge.listen).toHaveBeenCalledExactlyOnceWith(
      "tapsmith://input-failed",
      handler,
    );
    expect(handler.mock.calls).toEqual([
      [{ event: "tapsmith://input-failed", payload: "入力に失敗しました" }],
    ]);
  });

  it("stops the program's listener once, however often it is unlistened", () => {
    const { bridge } = fake_bridge({});

    const unlisten = listen("tapsmith://input-blocked", () => {});
    unlisten();
    unlisten();

    const stop = bridge.listen.mock.results[0]?.value as ReturnType<
      typeof vi.fn
    >;
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
