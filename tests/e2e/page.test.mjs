// End-to-end tests of the page through its own controls: the real program on a virtual X server
// with an XEmbed tray, its buttons clicked with the X pointer where they show on the screen,
// texts and hotkeys typed on the X keyboard (xdotool), its file dialogs filled in the same way,
// and the results read back from the page, from config.json in the program's temporary HOME,
// from the X server (key grabs, the window's map state) and from tapsmith_recorder.
//
// Run through ctest (the test `e2e_page`), which starts this file under scripts/with-xvfb and
// dbus-run-session and sets the paths of the programs (see CMakeLists.txt). Every test starts
// its own copy of the program with a temporary HOME and ends everything it started.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  clickAt,
  combinationHeld,
  holdCombination,
  mainWindow,
  waitMainWindowHidden,
  waitMainWindowViewable,
  useDesktop,
  waitTrayIcon,
  xdotool,
} from "./desktop.mjs";
import { holdsFor, waitFor, withSession } from "./harness.mjs";
import { pngSize } from "./images.mjs";
import { hotkeyField, start, startRecording } from "./page.mjs";
import { configFile, launch, startRecorder } from "./program.mjs";

const PLACEHOLDER = "クリックしてキーを押して登録";
const NEW_BUTTON = [".app-footer button.is-primary", "＋ 新規登録"];
const SAVE_BUTTON = [".dialog .dialog-actions button.is-primary", "保存"];
const UUID =
  /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

/** The page's size at scale 1: the main window's. */
const PAGE_SIZE = { width: 790, height: 580 };

function snippet(id, text, hotkey, memo = "") {
  return { id, text, hotkey, memo };
}

function oneTab(snippets, useClipboard = true) {
  return { tabs: [{ id: "tab-1", name: "タブ1", snippets }], useClipboard };
}

/** The pretty JSON form in which the program writes config.json and exports. */
function pretty(config) {
  return JSON.stringify(config, null, 2);
}

/**
 * Waits until config.json in `home` satisfies `accept` (given the parsed file and its text);
 * gives the parsed file. On a timeout the message shows what the file held last.
 */
async function waitConfig(home, what, accept, timeout = 20000) {
  let last = null;
  try {
    return await waitFor(
      `config.json to hold ${what}`,
      () => {
        try {
          last = fs.readFileSync(configFile(home), "utf8");
        } catch (error) {
          if (error.code === "ENOENT") return null;
          throw error;
        }
        const parsed = JSON.parse(last);
        return accept(parsed, last) ? parsed : null;
      },
      { timeout },
    );
  } catch (error) {
    error.message += `; config.json holds: ${last}`;
    throw error;
  }
}

/** Waits until config.json is exactly the pretty form of `expected`. */
async function waitConfigEquals(home, what, expected) {
  const text = pretty(expected);
  try {
    await waitConfig(home, what, (parsed, stored) => stored === text);
  } catch (error) {
    // The difference, for the message.
    const stored = fs.existsSync(configFile(home))
      ? JSON.parse(fs.readFileSync(configFile(home), "utf8"))
      : null;
    assert.deepEqual(stored, expected, `config.json does not hold ${what}`);
    throw error;
  }
}

/**
 * Waits for the confirmation dialog and gives what it shows: its title, its detail (as shown,
 * lines joined by "\n"), its buttons, the danger button and the button with the keyboard focus.
 */
async function waitConfirmation(ui) {
  return waitFor("the confirmation dialog", () =>
    ui.evaluate(`(() => {
      const dialogs = document.querySelectorAll(".dialog-backdrop > .dialog.is-confirm");
      if (dialogs.length !== 1) return null;
      const d = dialogs[0];
      const focused = d.contains(document.activeElement) ? document.activeElement : null;
      return {
        title: d.querySelector(".dialog-title").textContent,
        detail: d.querySelector(".dialog-detail").innerText,
        buttons: [...d.querySelectorAll(".dialog-actions button")].map((b) => b.textContent),
        danger: d.querySelector(".dialog-actions button.is-danger")?.textContent ?? null,
        focused: focused?.textContent ?? null,
      };
    })()`),
  );
}

async function screenshot(ui, name) {
  const file = await ui.screenshot(name);
  assert.deepEqual(pngSize(fs.readFileSync(file)), PAGE_SIZE);
}

useDesktop("page-desk");

test("a snippet made in the editor is listed and stored, and its hotkey types it once the terms are accepted", () =>
  withSession("page-new-snippet", async (s) => {
    assert.equal(
      await combinationHeld("control+shift", "a"),
      false,
      "Control+Shift+A is held before the start",
    );
    const { app, ui } = await start(s);
    const pid = app.child.pid;
    // A first start: the default tabs, no snippet, the terms not yet accepted.
    assert.deepEqual(await ui.tabs(), [
      { name: "タブ1", count: 0, active: true, removable: true },
      { name: "タブ2", count: 0, active: false, removable: false },
    ]);
    assert.equal(
      await ui.textOf(".app-body .empty"),
      "まだ登録がありません。「新規登録」から追加してください。",
    );
    assert.equal(await ui.count(".status-banner button", "同意して始める"), 1);

    await ui.click(...NEW_BUTTON);
    await ui.waitText(".dialog .dialog-title", "新規登録");
    await waitFor("the text area to have the focus", () =>
      ui.evaluate(
        `document.activeElement === document.querySelector(".dialog textarea.field-input")`,
      ),
    );
    // Enter makes a line break in the text area; it does not save.
    // (xdotool types "\n" as the Linefeed key, which is no Enter; so Return is pressed.)
    await ui.type("Hello from Tapsmith");
    await ui.key("Return");
    await ui.type("second line");
    await ui.waitValue(".dialog textarea", "Hello from Tapsmith\nsecond line");
    assert.equal(await ui.count(".dialog"), 1, "Enter closed the editor");
    await ui.click(".dialog input.field-input");
    await ui.type("greeting");
    await ui.waitValue(".dialog input.field-input", "greeting");

    // The hotkey: a click starts recording, the combination pressed on the keyboard is taken.
    assert.deepEqual(await hotkeyField(ui), {
      label: PLACEHOLDER,
      recording: false,
      clearable: false,
    });
    await startRecording(ui, PLACEHOLDER);
    await screenshot(ui, "page-editor-recording");
    await ui.key("ctrl+shift+a");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Shift + A");
    assert.deepEqual(await hotkeyField(ui), {
      label: "Ctrl + Shift + A",
      recording: false,
      clearable: true,
    });
    assert.equal(await ui.notice(), null);
    assert.ok(!fs.existsSync(configFile(app.home)), "saved before 保存");

    await ui.click(...SAVE_BUTTON);
    await ui.waitGone(".dialog-backdrop");
    assert.deepEqual(await ui.rows(), [
      {
        text: "Hello from Tapsmith\u21b5second line",
        hotkey: "Ctrl + Shift + A",
        memo: "greeting",
      },
    ]);
    assert.equal(await ui.counter(), "1 / 5（全体 1件）");
    assert.deepEqual((await ui.tabs())[0], {
      name: "タブ1",
      count: 1,
      active: true,
      removable: true,
    });
    const stored = await waitConfig(
      app.home,
      "the new snippet",
      (c) => c.tabs[0]?.snippets.length === 1,
    );
    const id = stored.tabs[0].snippets[0].id;
    assert.match(id, UUID);
    const expected = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [
            snippet(
              id,
              "Hello from Tapsmith\nsecond line",
              "Control+Shift+KeyA",
              "greeting",
            ),
          ],
        },
        { id: "tab-2", name: "タブ2", snippets: [] },
      ],
      useClipboard: true,
    };
    await waitConfigEquals(app.home, "the new snippet", expected);
    assert.equal(
      await combinationHeld("control+shift", "a"),
      true,
      "the saved hotkey is registered",
    );

    // Hotkeys type once the terms are accepted and the first-run guide is past.
    await ui.acceptTermsAndPassGuide();
    assert.deepEqual(await ui.rows(), [
      {
        text: "Hello from Tapsmith\u21b5second line",
        hotkey: "Ctrl + Shift + A",
        memo: "greeting",
      },
    ]);
    await ui.closeWindow();
    await waitMainWindowHidden(pid);
    const recorder = await startRecorder(s);
    await ui.key("ctrl+shift+a");
    // The default configuration pastes through the clipboard, which gets CR LF between lines.
    const typed = "Hello from Tapsmith\r\nsecond line";
    assert.equal(await recorder.waitText(typed), typed);
    assert.equal(
      (await mainWindow(pid)).viewable,
      false,
      "the press showed the window instead of typing",
    );
  }));

/**
 * The program's environment on a system where nothing opens addresses: no xdg-open nor any
 * other program that Qt would hand an address to on its PATH, no BROWSER.
 */
function withoutAddressOpener() {
  const openers = [
    "xdg-open",
    "gnome-open",
    "kde-open",
    "kfmclient",
    "x-www-browser",
    "sensible-browser",
    "www-browser",
    "google-chrome",
    "firefox",
    "mozilla",
    "opera",
  ];
  const folders = (process.env.PATH ?? "")
    .split(":")
    .filter(
      (dir) =>
        dir !== "" &&
        !openers.some((name) => fs.existsSync(path.join(dir, name))),
    );
  return {
    PATH: folders.join(":"),
    BROWSER: undefined,
    DEFAULT_BROWSER: undefined,
  };
}

/**
 * Goes through the first-run guide with its own controls, as a user does: the primary button
 * of each step, and on the step that asks, the choice "次回から初回設定を表示しない", until the
 * main screen shows. Fails, saying what the guide shows, when a press leads nowhere.
 */
async function finishGuide(ui) {
  const screen = () =>
    ui.evaluate(`(() => {
      if (document.querySelector(".app-frame .app-footer") !== null) return { main: true };
      const guide = document.querySelector(".hotkey-taskbar-guide");
      if (guide === null) return null;
      const choices = guide.querySelector(".hotkey-guide-next-launch");
      return {
        step: (guide.querySelector(".hotkey-guide-kicker")?.textContent ?? "") +
          " " + (guide.querySelector("#hotkey-guide-title")?.textContent ?? ""),
        error: guide.querySelector(".hotkey-guide-error")?.textContent ?? null,
        unchosen: choices !== null && choices.querySelector("input:checked") === null,
        primary: guide.querySelector(".hotkey-guide-primary")?.textContent ?? null,
      };
    })()`);
  for (let presses = 0; presses < 8; ++presses) {
    const now = await waitFor("the guide or the main screen", screen);
    if (now.main) return;
    if (now.unchosen) {
      await ui.click(
        ".hotkey-guide-next-launch label",
        "次回から初回設定を表示しない",
      );
      await waitFor(
        "the choice to be taken",
        async () => !(await screen()).unchosen,
      );
      continue;
    }
    assert.ok(
      now.primary !== null,
      `the guide offers no way on at ${now.step}`,
    );
    await ui.click(".hotkey-guide-primary", now.primary);
    try {
      await waitFor(
        "the guide to move on",
        async () => {
          const next = await screen();
          return next !== null && (next.main || next.step !== now.step);
        },
        { timeout: 3000 },
      );
    } catch {
      const stuck = await screen();
      assert.fail(
        `the first-run guide does not move on from "${now.step}" when its button ` +
          `"${now.primary}" is pressed` +
          (stuck?.error ? `; it shows "${stuck.error}"` : ""),
      );
    }
  }
  assert.fail("the first-run guide did not end after eight presses");
}

// A program that shows this guide must let the user through it; otherwise the main screen is
// never reached and no hotkey ever types.
test("with nothing on the system to open addresses, the first-run guide still leads to the main screen, where hotkeys type", () =>
  withSession("page-guide", async (s) => {
    const config = oneTab(
      [snippet("s1", "typed after the guide", "Control+Alt+KeyG")],
      false,
    );
    const { app, ui } = await start(s, { config, env: withoutAddressOpener() });
    const pid = app.child.pid;
    await ui.click(".status-banner button.is-primary", "同意して始める");
    await waitFor(
      "the terms to be agreed",
      async () =>
        (await ui.count(".status-banner button", "同意して始める")) === 0,
    );
    await finishGuide(ui);
    await ui.waitMainScreen();
    assert.deepEqual(await ui.rows(), [
      { text: "typed after the guide", hotkey: "Ctrl + Alt + G", memo: "" },
    ]);
    await ui.closeWindow();
    await waitMainWindowHidden(pid);
    const recorder = await startRecorder(s);
    await ui.key("ctrl+alt+g");
    assert.equal(
      await recorder.waitText("typed after the guide"),
      "typed after the guide",
    );
  }));

test("the editor refuses a hotkey that another snippet uses, naming its tab and text, and one that another program holds", () =>
  withSession("page-refused-hotkeys", async (s) => {
    // Another program holds Control+Alt+K, and Control+Shift+D too, the hotkey of a snippet in
    // the tab 仕事, which the program therefore could not register. The page refuses a hotkey
    // that another snippet has before it asks the program, so Control+Shift+D gets the message
    // about the snippet, not the one about the other program.
    await holdCombination(s, "control+alt", "k");
    await holdCombination(s, "control+shift", "d");
    const config = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [snippet("s1", "first", "Control+Alt+KeyJ")],
        },
        {
          id: "tab-2",
          name: "仕事",
          snippets: [
            snippet("s2", "お世話になっております", "Control+Shift+KeyD"),
          ],
        },
      ],
      useClipboard: true,
    };
    const { app, ui } = await start(s, { config });

    await ui.click(...NEW_BUTTON);
    await ui.waitText(".dialog .dialog-title", "新規登録");
    await ui.type("a third one");
    await ui.waitValue(".dialog textarea", "a third one");

    // Saving without a hotkey is refused.
    await ui.click(...SAVE_BUTTON);
    await ui.waitNotice({
      kind: "error",
      text: "割り当てるキーを決めてください",
    });
    assert.equal(await ui.count(".dialog"), 1, "the editor closed");

    // A free combination pressed on the X keyboard is taken.
    await startRecording(ui, PLACEHOLDER);
    await ui.key("ctrl+alt+l");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Alt + L");

    // The refused ones leave it as it is. The X server hands a press of a grabbed combination
    // to the client that grabbed it, never to the focused window, so these two presses go to
    // the page directly.
    const kept = {
      label: "Ctrl + Alt + L",
      recording: false,
      clearable: true,
    };
    await startRecording(ui, "Ctrl + Alt + L");
    await ui.pressInPage(["Control", "Shift"], "KeyD");
    await ui.waitNotice({
      kind: "error",
      text: "「仕事」の「お世話になっております」で既に使っています",
    });
    await waitFor(
      "the field to stop recording",
      async () => !(await hotkeyField(ui)).recording,
    );
    assert.deepEqual(await hotkeyField(ui), kept);
    assert.equal(await ui.count(".dialog"), 1, "the editor closed");

    await startRecording(ui, "Ctrl + Alt + L");
    await ui.pressInPage(["Control", "Alt"], "KeyK");
    await ui.waitNotice({
      kind: "error",
      text: "このキーは他のアプリが使用中です",
    });
    await waitFor(
      "the field to stop recording",
      async () => !(await hotkeyField(ui)).recording,
    );
    assert.deepEqual(await hotkeyField(ui), kept);
    assert.equal(
      fs.readFileSync(configFile(app.home), "utf8"),
      pretty(config),
      "the editor saved before 保存",
    );

    // The save replaces the notice with the hotkey that the program could not register.
    await ui.click(...SAVE_BUTTON);
    await ui.waitGone(".dialog-backdrop");
    await ui.waitNotice({
      kind: "error",
      text: "次のホットキーは他のアプリが使用中で有効になりませんでした: Ctrl + Shift + D",
    });
    const stored = await waitConfig(
      app.home,
      "the third snippet",
      (c) => c.tabs[0].snippets.length === 2,
    );
    const id = stored.tabs[0].snippets[1].id;
    assert.match(id, UUID);
    await waitConfigEquals(app.home, "the third snippet", {
      ...config,
      tabs: [
        {
          ...config.tabs[0],
          snippets: [
            ...config.tabs[0].snippets,
            snippet(id, "a third one", "Control+Alt+KeyL"),
          ],
        },
        config.tabs[1],
      ],
    });
    assert.deepEqual(await ui.rows(), [
      { text: "first", hotkey: "Ctrl + Alt + J", memo: "" },
      { text: "a third one", hotkey: "Ctrl + Alt + L", memo: "" },
    ]);
  }));

test("tabs: ＋ adds タブ2 with its name box open, a typed name is kept with Enter, × deletes it after the question", () =>
  withSession("page-tabs", async (s) => {
    const config = oneTab([snippet("s1", "kept", "Control+Alt+KeyJ")]);
    const { app, ui } = await start(s, { config });
    // A single tab has no remove button.
    assert.deepEqual(await ui.tabs(), [
      { name: "タブ1", count: 1, active: true, removable: false },
    ]);

    await ui.click(".tab-bar .tab-add", "＋");
    await waitFor("the new tab's name box", async () => {
      const tabs = await ui.tabs();
      return (
        tabs.length === 2 &&
        tabs[1].renaming &&
        tabs[1].value === "タブ2" &&
        tabs[1].focused
      );
    });
    assert.deepEqual((await ui.tabs())[0], {
      name: "タブ1",
      count: 1,
      active: false,
      removable: false,
    });
    const added = await waitConfig(
      app.home,
      "the added tab",
      (c) => c.tabs.length === 2,
    );
    const tabId = added.tabs[1].id;
    assert.match(tabId, UUID);
    const withTab = (name, snippets) => ({
      ...config,
      tabs: [...config.tabs, { id: tabId, name, snippets }],
    });
    await waitConfigEquals(app.home, "タブ2", withTab("タブ2", []));

    // The name box has the keyboard focus: select its text, type over it, Enter.
    await ui.key("ctrl+a");
    await ui.type("Projects");
    await ui.key("Return");
    await waitConfigEquals(
      app.home,
      "the renamed tab",
      withTab("Projects", []),
    );
    assert.deepEqual(await ui.tabs(), [
      { name: "タブ1", count: 1, active: false, removable: false },
      { name: "Projects", count: 0, active: true, removable: true },
    ]);

    // A snippet in the new tab, so that deleting the tab asks first.
    await ui.click(...NEW_BUTTON);
    await ui.waitText(".dialog .dialog-title", "新規登録");
    await ui.type("in projects");
    await startRecording(ui, PLACEHOLDER);
    await ui.key("ctrl+alt+p");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Alt + P");
    await ui.click(...SAVE_BUTTON);
    await ui.waitGone(".dialog-backdrop");
    const withSnippet = await waitConfig(
      app.home,
      "the snippet in Projects",
      (c) => c.tabs[1]?.snippets.length === 1,
    );
    await waitConfigEquals(
      app.home,
      "the snippet in Projects",
      withTab("Projects", [
        snippet(
          withSnippet.tabs[1].snippets[0].id,
          "in projects",
          "Control+Alt+KeyP",
        ),
      ]),
    );
    assert.equal(await combinationHeld("control+alt", "p"), true);

    await ui.click(".tab.is-active .tab-remove", "×");
    assert.deepEqual(await waitConfirmation(ui), {
      title: "タブ「Projects」を削除しますか？",
      detail: "登録されている1件もまとめて消えます。",
      buttons: ["キャンセル", "削除"],
      danger: "削除",
      focused: "キャンセル",
    });
    await screenshot(ui, "page-confirm-delete-tab");
    assert.equal(
      JSON.parse(fs.readFileSync(configFile(app.home), "utf8")).tabs.length,
      2,
      "the tab went before the answer",
    );
    await ui.click(".dialog.is-confirm button.is-danger", "削除");
    await ui.waitGone(".dialog-backdrop");
    await waitConfigEquals(app.home, "タブ1 alone again", config);
    await waitFor("タブ1 alone in the tab bar", async () => {
      const tabs = await ui.tabs();
      return tabs.length === 1 && tabs[0].name === "タブ1" && tabs[0].active;
    });
    assert.deepEqual(await ui.rows(), [
      { text: "kept", hotkey: "Ctrl + Alt + J", memo: "" },
    ]);
    assert.equal(
      await combinationHeld("control+alt", "p"),
      false,
      "the deleted tab's hotkey is still registered",
    );
    assert.equal(await combinationHeld("control+alt", "j"), true);
  }));

test("a snippet's 削除 asks first: キャンセル keeps it, 削除 removes it", () =>
  withSession("page-delete-snippet", async (s) => {
    const config = oneTab([
      snippet("s1", "first snippet", "Control+Alt+KeyJ", "memo one"),
      snippet("s2", "line one\nline two", "Control+Alt+KeyY", "two lines"),
      snippet("s3", "no hotkey yet", null),
    ]);
    const { app, ui } = await start(s, { config });
    assert.deepEqual(await ui.rows(), [
      { text: "first snippet", hotkey: "Ctrl + Alt + J", memo: "memo one" },
      {
        text: "line one\u21b5line two",
        hotkey: "Ctrl + Alt + Y",
        memo: "two lines",
      },
      { text: "no hotkey yet", hotkey: "未割り当て", memo: "" },
    ]);
    assert.equal(await ui.counter(), "3 / 5（全体 3件）");
    await screenshot(ui, "page-main-screen");

    const deleteSecond = [
      ".snippet-table tbody tr:nth-child(2) .row-btn.is-danger",
      "削除",
    ];
    const question = {
      title: "この登録を削除しますか？",
      detail: "line one\nline two",
      buttons: ["キャンセル", "削除"],
      danger: "削除",
      focused: "キャンセル",
    };
    await ui.click(...deleteSecond);
    assert.deepEqual(await waitConfirmation(ui), question);
    await screenshot(ui, "page-confirm-delete-snippet");

    // キャンセル keeps everything.
    await ui.click(".dialog.is-confirm .dialog-actions button", "キャンセル");
    await ui.waitGone(".dialog-backdrop");
    assert.equal((await ui.rows()).length, 3);
    assert.equal(fs.readFileSync(configFile(app.home), "utf8"), pretty(config));

    await ui.click(...deleteSecond);
    assert.deepEqual(await waitConfirmation(ui), question);
    await ui.click(".dialog.is-confirm button.is-danger", "削除");
    await ui.waitGone(".dialog-backdrop");
    const remaining = oneTab([
      config.tabs[0].snippets[0],
      config.tabs[0].snippets[2],
    ]);
    await waitConfigEquals(app.home, "the two other snippets", remaining);
    await waitFor("two rows", async () => (await ui.rows()).length === 2);
    assert.deepEqual(await ui.rows(), [
      { text: "first snippet", hotkey: "Ctrl + Alt + J", memo: "memo one" },
      { text: "no hotkey yet", hotkey: "未割り当て", memo: "" },
    ]);
    assert.equal(await ui.counter(), "2 / 5（全体 2件）");
    assert.equal(
      await combinationHeld("control+alt", "y"),
      false,
      "the deleted snippet's hotkey is still registered",
    );
    assert.equal(await combinationHeld("control+alt", "j"), true);
  }));

// Shift_JIS bytes of the words of the Clibor list below, as tests/data/import/clibor_shift_jis.csv
// holds them.
const SHIFT_JIS = {
  定型文グループ: "92e88c5e95b6834f838b815b8376",
  定型文: "92e88c5e95b6",
  メモ: "83818382",
  キー: "834c815b",
  挨拶: "88a58e41",
  "お世話になっております。":
    "82a890a2986282c982c882c182c482a882e882dc82b78142",
  社外向け: "8ed08a4f8cfc82af",
  "よろしくお願いいたします。":
    "82e682eb82b582ad82a88ae882a282a282bd82b582dc82b78142",
  署名: "8f9096bc",
  株式会社: "8a948eae89ef8ed0",
};

/** A Clibor list (group, phrase, memo, key) as Shift_JIS bytes with CR LF line ends. */
function cliborShiftJis(rows) {
  const parts = [];
  for (const row of rows) {
    row.forEach((field, index) => {
      if (index > 0) parts.push(Buffer.from(","));
      parts.push(
        field in SHIFT_JIS
          ? Buffer.from(SHIFT_JIS[field], "hex")
          : Buffer.from(field, "ascii"),
      );
    });
    parts.push(Buffer.from("\r\n"));
  }
  return Buffer.concat(parts);
}

/** Today's export name as the page proposes it. */
function exportName(now = new Date()) {
  const two = (n) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}_Tapsmith.txt`;
}

test("export writes the stored configuration to the chosen file; an imported Shift_JIS Clibor list replaces the tabs after the question", () =>
  withSession("page-export-import", async (s) => {
    const config = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [snippet("s1", "alpha", "Control+Alt+KeyJ", "first")],
        },
        {
          id: "tab-2",
          name: "仕事",
          snippets: [snippet("s2", "beta", null)],
        },
      ],
      useClipboard: false,
    };
    // The program's working folder, where its file dialogs start.
    const folder = s.tempDir("tapsmith-e2e-files-");
    const { app, ui } = await start(s, { config, cwd: folder });

    // Export, accepting the proposed file name with Enter: the file lands in the folder the
    // dialog starts in, under today's name.
    const before = exportName();
    await ui.click(
      ".app-footer .app-footer-btn",
      "エクスポート（バックアップ）",
    );
    await ui.chooseInFileDialog(null);
    const proposed = await waitFor(
      "the exported file under the proposed name",
      () =>
        [before, exportName()]
          .map((name) => path.join(folder, name))
          .find((file) => fs.existsSync(file)),
    );
    await ui.waitNotice({ kind: "info", text: `書き出しました: ${proposed}` });
    assert.equal(fs.readFileSync(proposed, "utf8"), pretty(config));

    // Export to a path typed into the file name field.
    const exported = path.join(folder, "backup.txt");
    await ui.click(
      ".app-footer .app-footer-btn",
      "エクスポート（バックアップ）",
    );
    await ui.chooseInFileDialog(exported);
    await ui.waitNotice({ kind: "info", text: `書き出しました: ${exported}` });
    assert.equal(fs.readFileSync(exported, "utf8"), pretty(config));
    assert.equal(
      fs.readFileSync(configFile(app.home), "utf8"),
      pretty(config),
      "the export changed config.json",
    );

    // A Clibor list in Shift_JIS: two groups, a key given twice and a key that cannot be read.
    for (const [word, hex] of Object.entries(SHIFT_JIS)) {
      assert.equal(
        new TextDecoder("shift_jis").decode(Buffer.from(hex, "hex")),
        word,
        `the Shift_JIS bytes of ${word}`,
      );
    }
    const list = cliborShiftJis([
      ["定型文グループ", "定型文", "メモ", "キー"],
      ["挨拶", "お世話になっております。", "社外向け", "Ctrl+Shift+1"],
      ["挨拶", "よろしくお願いいたします。", "", "ctrl+shift+1"],
      ["署名", "株式会社", "", "Win+F25"],
    ]);
    assert.throws(
      () => new TextDecoder("utf-8", { fatal: true }).decode(list),
      "the list must not read as UTF-8",
    );
    const listFile = path.join(folder, "clibor.csv");
    fs.writeFileSync(listFile, list);

    await ui.click(".app-footer .app-footer-btn", "インポート");
    await ui.chooseInFileDialog(listFile);
    assert.deepEqual(await waitConfirmation(ui), {
      title: "いまの登録を、読み込んだ内容で置き換えますか？",
      detail: [
        "読み込むのは2タブ・3件です。いまの2件はすべて消えます。",
        "キーが重なるので未割り当てにします: ctrl+shift+1",
        "キーの形が分からないので未割り当てにします: Win+F25",
      ].join("\n"),
      buttons: ["キャンセル", "置き換える"],
      danger: "置き換える",
      focused: "キャンセル",
    });
    await screenshot(ui, "page-import-question");
    assert.equal(
      fs.readFileSync(configFile(app.home), "utf8"),
      pretty(config),
      "the import stored something before the answer",
    );

    await ui.click(".dialog.is-confirm button.is-danger", "置き換える");
    await ui.waitGone(".dialog-backdrop");
    // The list's tabs, with the clipboard setting kept.
    const imported = {
      tabs: [
        {
          id: "clibor-tab-0",
          name: "挨拶",
          snippets: [
            snippet(
              "clibor-1",
              "お世話になっております。",
              "Control+Shift+Digit1",
              "社外向け",
            ),
            snippet("clibor-2", "よろしくお願いいたします。", null),
          ],
        },
        {
          id: "clibor-tab-1",
          name: "署名",
          snippets: [snippet("clibor-3", "株式会社", null)],
        },
      ],
      useClipboard: false,
    };
    await waitConfigEquals(app.home, "the imported list", imported);
    await waitFor("the imported tabs in the tab bar", async () => {
      const tabs = await ui.tabs();
      return tabs.length === 2 && tabs[0].name === "挨拶";
    });
    assert.deepEqual(await ui.tabs(), [
      { name: "挨拶", count: 2, active: true, removable: true },
      { name: "署名", count: 1, active: false, removable: false },
    ]);
    assert.deepEqual(await ui.rows(), [
      {
        text: "お世話になっております。",
        hotkey: "Ctrl + Shift + 1",
        memo: "社外向け",
      },
      { text: "よろしくお願いいたします。", hotkey: "未割り当て", memo: "" },
    ]);
    assert.equal(await ui.counter(), "2 / 5（全体 3件）");
    assert.equal(await combinationHeld("control+shift", "1"), true);
    assert.equal(
      await combinationHeld("control+alt", "j"),
      false,
      "the replaced snippet's hotkey is still registered",
    );
  }));

test("idle hide: the main screen fades from the third second and the window hides after the sixth; a mouse move, and showing the window, start the count again", () =>
  withSession("page-idle-hide", async (s) => {
    const config = oneTab([snippet("s1", "one", "Control+Alt+KeyJ")]);
    const { app, ui } = await start(s, { config });
    const pid = app.child.pid;
    await ui.acceptTermsAndPassGuide();

    // The page notes the time of every mouse move and of every change of the fade, and the
    // lowest opacity of the frame during each fade.
    await ui.evaluate(`(() => {
      const log = (window.__idle = { moves: [], fading: [] });
      window.addEventListener("mousemove", () => log.moves.push(Date.now()), true);
      const frame = () => document.querySelector(".app-frame");
      let fading = frame().classList.contains("is-idle-fading");
      new MutationObserver(() => {
        const now = frame().classList.contains("is-idle-fading");
        if (now !== fading) log.fading.push({ at: Date.now(), fading: now, lowest: 1 });
        fading = now;
      }).observe(document.getElementById("root"), {
        attributes: true, attributeFilter: ["class"], subtree: true,
      });
      setInterval(() => {
        const fade = log.fading[log.fading.length - 1];
        if (fade?.fading)
          fade.lowest = Math.min(fade.lowest, Number(getComputedStyle(frame()).opacity));
      }, 20);
    })()`);
    const idle = () => ui.evaluate("window.__idle");
    const opacity = () =>
      ui.evaluate(
        `Number(getComputedStyle(document.querySelector(".app-frame")).opacity)`,
      );
    const fadingNow = () =>
      ui.evaluate(
        `document.querySelector(".app-frame").classList.contains("is-idle-fading")`,
      );
    const viewable = async () => (await mainWindow(pid)).viewable;

    // Activity: the pointer moves over the window (which stays where it is: its corner is
    // looked up once, as each look costs time on a loaded machine).
    const corner = await ui.window();
    const moveOver = async (x, y, count = null) => {
      count ??= (await idle()).moves.length;
      await xdotool("mousemove", corner.x + x, corner.y + y);
      const moves = await waitFor(
        "the page to see the mouse move",
        async () => {
          const { moves } = await idle();
          return moves.length > count ? moves : null;
        },
      );
      return moves[moves.length - 1];
    };
    await moveOver(300, 300);
    const first = await moveOver(320, 310);

    // The fade: when it began, and how transparent the frame grew, are read from the page's log
    // later. The next move follows as soon as the fade is seen: the count that began at `first`
    // hides the window at its sixth second, and on a loaded machine each look from outside
    // takes long enough to let that come first.
    const movesAtFade = await waitFor(
      "the fade",
      () =>
        ui.evaluate(
          `document.querySelector(".app-frame").classList.contains("is-idle-fading") ? window.__idle.moves.length : null`,
        ),
      { timeout: 5000 },
    );

    // A mouse move over the window ends the fade and starts the count again.
    const restart = await moveOver(400, 320, movesAtFade);
    let log = await idle();
    assert.deepEqual(
      log.moves.filter((at) => at > first),
      [restart],
      "a mouse move came by itself",
    );
    const fades = log.fading.filter((f) => f.fading && f.at < restart);
    assert.equal(fades.length, 1, JSON.stringify(log.fading));
    const fadeAfter = fades[0].at - first;
    assert.ok(
      fadeAfter >= 3000 && fadeAfter < 4500,
      `the fade began ${fadeAfter} ms after the last activity`,
    );
    assert.ok(
      restart - first < 6000,
      `the machine took ${restart - first} ms to move the pointer again, past the hide`,
    );
    await waitFor(
      "the frame to be opaque again",
      async () => !(await fadingNow()) && (await opacity()) === 1,
      { timeout: 2000 },
    );
    // The window stays past the sixth second after the first activity...
    assert.ok(
      restart > first + 1000,
      "the second activity came too soon to tell the counts apart",
    );
    await holdsFor(
      "the window staying viewable",
      viewable,
      Math.max(0, restart + 5500 - Date.now()),
    );
    // ...and hides after the sixth second after the last.
    await waitMainWindowHidden(pid, 5000);
    const hiddenAfter = Date.now() - restart;
    assert.ok(
      hiddenAfter >= 6000 && hiddenAfter < 8500,
      `the window hid ${hiddenAfter} ms after the last activity`,
    );
    log = await idle();
    assert.equal(
      log.moves[log.moves.length - 1],
      restart,
      "a mouse move came by itself",
    );
    const secondFade = log.fading.find((f) => f.fading && f.at > restart);
    assert.ok(secondFade, `no second fade: ${JSON.stringify(log.fading)}`);
    assert.ok(
      secondFade.at - restart >= 3000 && secondFade.at - restart < 4500,
      `the second fade began ${secondFade.at - restart} ms after the activity`,
    );
    assert.ok(
      secondFade.lowest < 0.8,
      `the frame's opacity went no lower than ${secondFade.lowest} during the fade`,
    );

    // Shown again from the tray and left alone, the window fades and hides again: showing it
    // counts as activity.
    const icon = await waitTrayIcon(pid);
    const clicked = Date.now();
    await clickAt(
      icon.x + Math.floor(icon.width / 2),
      icon.y + Math.floor(icon.height / 2),
      1,
    );
    await waitMainWindowViewable(pid, 5000);
    await waitFor(
      "the frame to be opaque",
      async () => !(await fadingNow()) && (await opacity()) === 1,
      { timeout: 2000 },
    );
    await holdsFor(
      "the shown window staying viewable",
      viewable,
      Math.max(0, clicked + 5500 - Date.now()),
    );
    await waitMainWindowHidden(pid, 5000);
    const hiddenAgain = Date.now() - clicked;
    assert.ok(
      hiddenAgain >= 6000 && hiddenAgain < 8500,
      `the window hid ${hiddenAgain} ms after it was shown`,
    );
    assert.ok(
      (await idle()).fading.some((f) => f.fading && f.at > clicked),
      "the shown window hid without a fade",
    );
    assert.ok(app.child.running, "the program ended");
  }));
