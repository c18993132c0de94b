import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { config, tab } from "../test/configs";
import { deferred, settle, type Handler } from "../test/fake_bridge";
import { walk_through_guide } from "../test/guide";
import { start_app, type StartOptions } from "../test/start_app";

const CONFIG = config([tab("t1", "タブ1")]);
const OFFER = { version: "0.2.0", notes: "fixes", pub_date: null };

/** Starts the page with an updater that offers 0.2.0 at start and answers `later` after. */
async function start_with_update(
  handlers: Record<string, Handler> = {},
  options: Partial<StartOptions> = {},
) {
  return start_app({
    config: CONFIG,
    ...options,
    handlers: {
      "updater|check": () => OFFER,
      "updater|download_and_install": () => null,
      "process|restart": () => null,
      "window|show": () => null,
      "window|unminimize": () => null,
      "window|set_focus": () => null,
      ...handlers,
    },
  });
}

const prompt = () =>
  screen.queryByRole("dialog", { name: "タップスミス（ホットキー）の更新" });
const banner_rows = () =>
  [...document.querySelectorAll(".status-banner-row")].map((row) => [
    row.className,
    row.textContent,
  ]);
const in_prompt = (name: string) =>
  within(prompt()!).getByRole("button", { name }) as HTMLButtonElement;
const banner_button = (name: string) =>
  within(document.querySelector<HTMLElement>(".status-banner")!).getByRole(
    "button",
    { name },
  ) as HTMLButtonElement;

describe("update at start", () => {
  it("asks whether to install, with the window brought forward", async () => {
    const { fake } = await start_with_update();
    const dialog = prompt()!;
    expect(dialog.className).toBe("dialog is-confirm");
    expect(dialog.parentElement!.className).toBe(
      "dialog-backdrop update-prompt-backdrop",
    );
    expect(dialog.querySelector(".dialog-title")!.id).toBe(
      "update-prompt-title",
    );
    expect(dialog.querySelector(".dialog-detail")!.textContent).toBe(
      "新しいバージョン 0.2.0 があります。今すぐ更新しますか？",
    );
    expect(
      [...dialog.querySelectorAll(".dialog-actions button")].map((b) => [
        b.textContent,
        b.className,
      ]),
    ).toEqual([
      ["キャンセル", ""],
      ["更新する", "is-primary"],
    ]);
    expect(document.activeElement).toBe(in_prompt("更新する"));
    expect(fake.calls("updater|check")).toEqual([{}]);
    expect(fake.names().filter((name) => name.startsWith("window|"))).toEqual([
      "window|show",
      "window|unminimize",
      "window|set_focus",
    ]);
    expect(document.querySelector(".status-banner")).toBeNull();
  });

  it("stops raising the window at the first failure and keeps the prompt", async () => {
    const { fake } = await start_with_update({
      "window|unminimize": () => Promise.reject("no"),
    });
    expect(fake.names().filter((name) => name.startsWith("window|"))).toEqual([
      "window|show",
      "window|unminimize",
    ]);
    expect(prompt()).not.toBeNull();
  });

  it.each([
    ["no update", () => null],
    ["a failed check", () => Promise.reject("offline")],
  ])("shows nothing after %s", async (_, check) => {
    const { fake } = await start_with_update({ "updater|check": check });
    expect(prompt()).toBeNull();
    expect(document.querySelector(".status-banner")).toBeNull();
    expect(fake.names().filter((name) => name.startsWith("window|"))).toEqual(
      [],
    );
  });

  it("shows the update row once the prompt is cancelled, for good", async () => {
    await start_with_update();
    fireEvent.click(in_prompt("キャンセル"));
    expect(prompt()).toBeNull();
    expect(banner_rows()).toEqual([
      ["status-banner-row", "新しいバージョン（v0.2.0）があります。更新する"],
    ]);
    expect(banner_button("更新する").className).toBe("");
    fireEvent.click(screen.getByRole("button", { name: "設定" }));
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "設定" })).getByRole("button", {
        name: "閉じる",
      }),
    );
    expect(prompt()).toBeNull();
  });

  it("opens over the main screen before the terms are agreed, the update row waiting", async () => {
    await start_with_update({}, { terms: false });
    expect(prompt()).not.toBeNull();
    expect(banner_rows().map(([className]) => className)).toEqual([
      "status-banner-row",
    ]);
    fireEvent.click(in_prompt("キャンセル"));
    expect(banner_rows().map(([, text]) => text)).toEqual([
      "ご利用には利用規約とプライバシーポリシーへの同意が必要です。同意して始める",
      "新しいバージョン（v0.2.0）があります。更新する",
    ]);
  });

  it("waits for the end of the guide to show the prompt", async () => {
    const { fake } = await start_with_update({}, { guideDone: false });
    expect(prompt()).toBeNull();
    expect(document.querySelector(".hotkey-taskbar-guide")).not.toBeNull();
    await walk_through_guide(fake, "show");
    expect(prompt()).not.toBeNull();
  });

  it("lies above the other dialogs, as the last of them", async () => {
    await start_with_update();
    const overlays = [...document.querySelectorAll(".dialog-backdrop")];
    expect(overlays.at(-1)!.classList.contains("update-prompt-backdrop")).toBe(
      true,
    );
  });
});

describe("install", () => {
  it("installs and restarts from the prompt, every button off meanwhile", async () => {
    const install = deferred<null>();
    const { fake } = await start_with_update(
      { "updater|download_and_install": () => install.promise },
      { terms: false },
    );
    fireEvent.click(in_prompt("更新する"));
    expect(prompt()).toBeNull();
    await act(settle);
    expect(fake.calls("updater|check")).toHaveLength(2);
    expect(fake.calls("updater|download_and_install")).toEqual([{}]);
    expect(banner_button("更新する").disabled).toBe(true);
    expect(banner_button("同意して始める").disabled).toBe(false);
    expect(banner_button("利用規約").disabled).toBe(false);

    await act(async () => install.resolve(null));
    expect(fake.calls("process|restart")).toEqual([{}]);
    expect(banner_button("更新する").disabled).toBe(false);
  });

  it.each([
    [
      "the updater offers another version now",
      { "updater|check": () => ({ ...OFFER, version: "0.2.1" }) },
      "更新情報が見つかりませんでした",
      0,
    ],
    [
      "the updater offers nothing now",
      { "updater|check": () => null },
      "更新情報が見つかりませんでした",
      0,
    ],
    [
      "the download fails",
      {
        "updater|download_and_install": () =>
          Promise.reject("the signature does not match"),
      },
      "うまくいきませんでした",
      1,
    ],
    [
      "the restart fails",
      { "process|restart": () => Promise.reject("could not start") },
      "うまくいきませんでした",
      1,
    ],
  ])(
    "tells in the banner when %s",
    async (_, later: Record<string, Handler>, message, downloads) => {
      const { fake } = await start_with_update();
      for (const [name, handler] of Object.entries(later))
        fake.answer(name, handler);
      fireEvent.click(in_prompt("更新する"));
      await act(settle);
      expect(fake.calls("updater|download_and_install")).toHaveLength(
        downloads,
      );
      expect(prompt()).toBeNull();
      expect(banner_rows()).toEqual([
        ["status-banner-row is-muted", message],
        ["status-banner-row", "新しいバージョン（v0.2.0）があります。更新する"],
      ]);
      expect(banner_button("更新する").disabled).toBe(false);
    },
  );

  it("clears the message when the banner's button starts the next install", async () => {
    const { fake } = await start_with_update({
      "updater|download_and_install": () => Promise.reject("no"),
    });
    fireEvent.click(in_prompt("更新する"));
    await act(settle);
    expect(banner_rows()).toHaveLength(2);

    const install = deferred<null>();
    fake.answer("updater|download_and_install", () => install.promise);
    fireEvent.click(banner_button("更新する"));
    expect(banner_rows().map(([, text]) => text)).toEqual([
      "新しいバージョン（v0.2.0）があります。更新する",
    ]);
    await act(async () => install.resolve(null));
    expect(fake.calls("process|restart")).toEqual([{}]);
  });
});
