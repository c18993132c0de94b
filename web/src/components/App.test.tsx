import { render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Config } from "../config";
import type { TapsmithBridge } from "../host/client";
import { App, MASCOT_SRC, NO_VERSION } from "./App";

const CONFIG: Config = {
  tabs: [
    {
      id: "tab-1",
      name: "タブ1",
      snippets: [
        { id: "a", text: "おはよう", hotkey: "Control+KeyA", memo: "" },
        { id: "b", text: "こんにちは", hotkey: null, memo: "" },
      ],
    },
    {
      id: "tab-2",
      name: "タブ2",
      snippets: [{ id: "c", text: "こんばんは", hotkey: "", memo: "夜" }],
    },
    { id: "tab-3", name: "タブ3", snippets: [] },
  ],
  useClipboard: true,
};

/** Answers held back until the test releases them. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

afterEach(() => {
  delete window.__tapsmith;
});

it("shows the stored configuration and the version once the program answers", async () => {
  const config = deferred<unknown>();
  const version = deferred<unknown>();
  const bridge = {
    invoke: vi.fn((name: string) =>
      name === "load_config"
        ? config.promise
        : name === "app|version"
          ? version.promise
          : Promise.reject(`unexpected ${name}`),
    ),
    listen: vi.fn(() => () => {}),
  } satisfies TapsmithBridge;
  window.__tapsmith = bridge;

  render(<App />);
  expect(screen.getByText("読み込み中…")).toBeDefined();
  expect(screen.getByText(`バージョン ${NO_VERSION}`)).toBeDefined();
  expect(screen.getByRole("heading").textContent).toBe(
    "タップスミス（ホットキー）",
  );
  expect(document.querySelector("img")?.getAttribute("src")).toBe(MASCOT_SRC);

  config.resolve(CONFIG);
  expect(await screen.findByText("3 個のタブ、3 件のスニペット")).toBeDefined();
  expect(screen.queryByText("読み込み中…")).toBeNull();
  expect(screen.getByText(`バージョン ${NO_VERSION}`)).toBeDefined();

  version.resolve("0.1.18");
  expect(await screen.findByText("バージョン 0.1.18")).toBeDefined();

  expect(bridge.invoke.mock.calls).toEqual([
    ["load_config", {}],
    ["app|version", {}],
  ]);
});

it("keeps the placeholder when the version cannot be read", async () => {
  const asked = deferred<void>();
  window.__tapsmith = {
    invoke: vi.fn((name: string) => {
      if (name === "load_config") return Promise.resolve(CONFIG);
      asked.resolve();
      return Promise.reject("not allowed");
    }),
    listen: vi.fn(() => () => {}),
  };

  render(<App />);
  await screen.findByText("3 個のタブ、3 件のスニペット");
  await asked.promise;
  await new Promise((r) => setTimeout(r, 0));
  expect(screen.getByText(`バージョン ${NO_VERSION}`)).toBeDefined();
});
