import { describe, expect, it, vi } from "vitest";
import source from "./bridge_client.js?raw";
import type { TapsmithBridge, TapsmithEvent } from "./client";

/** A signal of the program's channel object: handlers connected in the page, fired here. */
function signal<A extends unknown[]>() {
  const handlers: ((...args: A) => void)[] = [];
  return {
    connect: (handler: (...args: A) => void) => handlers.push(handler),
    fire: (...args: A) => handlers.forEach((handler) => handler(...args)),
  };
}

/**
 * Runs the script as the program does, against a channel object that records every call, in a
 * window object of its own.
 */
function install() {
  const settled = signal<[string, boolean, string]>();
  const emitted = signal<[string, string]>();
  const calls: { name: string; args: unknown; id: string }[] = [];
  const channelObject = {
    settled,
    emitted,
    invoke: (name: string, args: string, id: string) => {
      calls.push({ name, args: JSON.parse(args), id });
    },
  };
  class QWebChannel {
    constructor(
      transport: unknown,
      ready: (channel: { objects: { tapsmith: typeof channelObject } }) => void,
    ) {
      expect(transport).toBe(qt.webChannelTransport);
      ready({ objects: { tapsmith: channelObject } });
    }
  }
  const qt = { webChannelTransport: {} };
  const page: { __tapsmith?: TapsmithBridge } = {};
  new Function("window", "QWebChannel", "qt", source)(page, QWebChannel, qt);
  const client = page.__tapsmith;
  if (client === undefined) throw new Error("the script installed nothing");
  return { page, client, calls, settled, emitted };
}

/** Lets the client's promise chains run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the client the program installs into its page", () => {
  it("sends each call once with an id of its own and settles it with the program's answer", async () => {
    const { client, calls, settled } = install();
    const replied = client.invoke("load_config", undefined as never);
    const refused = client.invoke("test_hotkey", { shortcut: "Control+KeyA" });
    const text = client.invoke("app|version", {});
    await settle();
    expect(calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "load_config", args: {} },
      { name: "test_hotkey", args: { shortcut: "Control+KeyA" } },
      { name: "app|version", args: {} },
    ]);
    expect(new Set(calls.map((call) => call.id)).size).toBe(3);

    const [first, second, third] = calls.map((call) => call.id);
    settled.fire(
      second!,
      false,
      JSON.stringify("このキーは他のアプリが使用中です"),
    );
    settled.fire(first!, true, '{"tabs":[],"useClipboard":true}');
    // A second answer to a settled call and an answer nobody asked for change nothing.
    settled.fire(first!, false, '"late"');
    settled.fire("no-such-call", true, "null");
    settled.fire(third!, true, "not JSON");
    await expect(replied).resolves.toEqual({ tabs: [], useClipboard: true });
    await expect(refused).rejects.toBe("このキーは他のアプリが使用中です");
    await expect(text).resolves.toBe("not JSON");
  });

  it("listens once per event name and stops when the last handler unlistens", async () => {
    const { client, calls, emitted } = install();
    const seen: string[] = [];
    const failing = vi.fn(() => {
      throw new Error("handler failed");
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const first = client.listen("tapsmith://input-failed", failing);
    const second = client.listen(
      "tapsmith://input-failed",
      (event: TapsmithEvent) => seen.push(`${event.event} ${event.payload}`),
    );
    await settle();
    expect(calls.map(({ name, args }) => ({ name, args }))).toEqual([
      { name: "event|listen", args: { event: "tapsmith://input-failed" } },
    ]);

    emitted.fire("tapsmith://input-failed", '"A"');
    emitted.fire("tapsmith://other", '"B"');
    expect(seen).toEqual(["tapsmith://input-failed A"]);
    expect(failing).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalled();

    first();
    first();
    await settle();
    expect(calls).toHaveLength(1);
    second();
    await settle();
    expect(calls.map(({ name, args }) => ({ name, args }))[1]).toEqual({
      name: "event|unlisten",
      args: { event: "tapsmith://input-failed" },
    });
    expect(calls).toHaveLength(2);
    emitted.fire("tapsmith://input-failed", '"C"');
    expect(seen).toEqual(["tapsmith://input-failed A"]);
  });

  it("cannot be replaced by the page's scripts", () => {
    const { page, client } = install();
    expect(() => {
      page.__tapsmith = { invoke: vi.fn(), listen: vi.fn() };
    }).toThrow(TypeError);
    expect(page.__tapsmith).toBe(client);
    expect(Object.isFrozen(client)).toBe(true);
  });
});
