// End-to-end tests of the program's end: SIGTERM, SIGINT and SIGHUP, and the tray's 終了, end
// it with 0 through its orderly end even while a long text is being typed, with its hotkeys
// released and the keyboard mapping as it was before it started; a run killed outright leaves
// keys mapped that the next start takes back; and Qt's own dialogs speak Japanese.
//
// Run through ctest (the test `e2e_lifecycle`). Every program started here checks for updates
// only at a loopback service of the test's own.

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import {
  clickAt,
  combinationHeld,
  mainWindow,
  screenshotRoot,
  trayIcons,
  useDesktop,
  visibleWindows,
  waitMainWindowViewable,
  waitTrayIcon,
  xdotool,
} from "./desktop.mjs";
import { SCREENSHOTS, check, waitFor, withSession } from "./harness.mjs";
import { PageDriver } from "./page.mjs";
import { launch, makeHome, startRecorder } from "./program.mjs";
import { minisignKey, startUpdateServer } from "./update_server.mjs";

useDesktop("lifecycle");

/**
 * A long text of characters the layout lacks: 30 lines of 30 distinct ideographs each, more
 * than the spare keys hold at once, so the program maps keys for it all along.
 */
const LONG_TEXT = Array.from({ length: 30 }, (_, line) =>
  String.fromCodePoint(
    ...Array.from({ length: 30 }, (_, k) => 0x4e00 + 37 * (line * 30 + k)),
  ),
).join("\n");
const SHORT_TEXT = "漢字テスト";
/**
 * A short line and then one long line of missing characters, which takes a few seconds: a
 * tray menu open meanwhile gets some of its keys, but no Return that would choose an item.
 */
const ONE_LONG_LINE =
  "始め\n" +
  String.fromCodePoint(
    ...Array.from({ length: 1500 }, (_, k) => 0x4e00 + 7 * k),
  );

const CONFIG = {
  tabs: [
    {
      id: "tab-1",
      name: "タブ1",
      snippets: [
        { id: "s1", text: LONG_TEXT, hotkey: "Control+Alt+KeyJ", memo: "" },
        { id: "s2", text: SHORT_TEXT, hotkey: "Control+Alt+KeyK", memo: "" },
        { id: "s3", text: ONE_LONG_LINE, hotkey: "Control+Alt+KeyL", memo: "" },
      ],
    },
  ],
  useClipboard: false,
};

/**
 * The server's keyboard mapping: keycode -> its keysyms, without the trailing NoSymbol entries,
 * so that a key given back reads as it read before it was ever mapped.
 */
async function keymap() {
  const map = {};
  for (const line of (await check("xmodmap", ["-pke"])).split("\n")) {
    const m = /^keycode\s+(\d+) =(.*)$/.exec(line);
    if (!m) continue;
    const syms = m[2].trim().split(/\s+/).filter(Boolean);
    while (syms.length > 0 && syms[syms.length - 1] === "NoSymbol") syms.pop();
    map[m[1]] = syms.join(" ");
  }
  return map;
}

/** What a sanitizer build writes when it finds a fault. */
function assertNoSanitizerReport(child) {
  assert.doesNotMatch(
    child.stderr,
    /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/,
    "the program's standard error holds a sanitizer report",
  );
}

/** Starts the program at login in `home`, its updater pointed at the test's own service. */
async function start(session, home) {
  const server = await startUpdateServer(session);
  const app = await launch(session, {
    args: ["--autostart"],
    home,
    env: {
      TAPSMITH_UPDATE_ENDPOINT: server.manifestUrl,
      TAPSMITH_UPDATE_PUBLIC_KEY: minisignKey().publicKey,
    },
  });
  await waitTrayIcon(app.child.pid);
  await waitFor("the hotkeys to be registered", () =>
    combinationHeld("control+alt", "j"),
  );
  // The page switches input off until its terms are accepted; let it settle first, so that
  // its own switch does not come after ours.
  await waitFor("the page's main screen", () =>
    app.page.evaluate(`!!document.querySelector(".app-footer")`),
  );
  assert.equal(
    await app.page.reply("set_input_enabled", { enabled: true }),
    null,
  );
  return app;
}

/**
 * Starts a long text (the one of Control+Alt+`key`) into a new recorder and waits until `count`
 * characters have arrived, so that the program is in the middle of typing with spare keys
 * mapped. Gives the recorder.
 */
async function typeLongText(session, key = "j", count = 20) {
  const recorder = await startRecorder(session);
  await xdotool("key", `ctrl+alt+${key}`);
  await waitFor("the long text to be under way", () => {
    const { text } = recorder.read();
    return [...text].length >= count;
  });
  return recorder;
}

/** Whether the characters of `part` come in `whole` in the same order (some left out). */
function inOrderWithin(part, whole) {
  const chars = [...whole];
  let at = 0;
  for (const c of part) {
    while (at < chars.length && chars[at] !== c) ++at;
    if (at === chars.length) return false;
    ++at;
  }
  return true;
}

/**
 * After the program has ended: its hotkeys are free for another client, the keyboard mapping is
 * the one from before its start, and nothing but characters of the text arrived, in order.
 */
async function assertCleanEnd(app, recorder, before, text) {
  assert.equal(
    await combinationHeld("control+alt", "j"),
    false,
    "Control+Alt+J is still held",
  );
  assert.equal(
    await combinationHeld("control+alt", "k"),
    false,
    "Control+Alt+K is still held",
  );
  assert.deepEqual(
    await keymap(),
    before,
    "the keyboard mapping differs from the one before the start",
  );
  const arrived = recorder.read().text;
  assert.ok(
    inOrderWithin(arrived, text),
    `characters arrived that the text does not hold there: ${JSON.stringify(arrived.slice(0, 80))}`,
  );
  assertNoSanitizerReport(app.child);
}

for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
  test(`${signal} while a long text is typed ends the program with 0, its keys and hotkeys given back`, () =>
    withSession(`signal-${signal}`, async (s) => {
      const before = await keymap();
      const app = await start(s, makeHome(s, CONFIG));
      const recorder = await typeLongText(s);
      assert.notDeepEqual(
        await keymap(),
        before,
        "no spare key is mapped while the text is typed",
      );

      process.kill(app.child.pid, signal);
      assert.deepEqual(await app.child.waitExit(30000), {
        code: 0,
        signal: null,
      });
      await assertCleanEnd(app, recorder, before, LONG_TEXT);
      assert.ok(
        LONG_TEXT.startsWith(recorder.read().text),
        "what arrived is not a beginning of the text",
      );
      assert.ok(
        [...recorder.read().text].length < [...LONG_TEXT].length,
        "the typing went on to the end of the text after the signal",
      );
    }));
}

test("終了 in the tray menu while a long text is typed ends the program with 0, its keys and hotkeys given back", () =>
  withSession("tray-quit-typing", async (s) => {
    const before = await keymap();
    const app = await start(s, makeHome(s, CONFIG));
    const pid = app.child.pid;
    const recorder = await typeLongText(s, "l", 3 + 20);

    // The menu opens on the release of the right button over the icon, a new viewable window of
    // the program; a click lost on a loaded machine is made again.
    const icon = await waitTrayIcon(pid);
    const menuOpen = async () => {
      const main = (await mainWindow(pid)).id;
      const icons = (await trayIcons(pid)).map((i) => i.id);
      return (await visibleWindows(pid)).some(
        (id) => id !== main && !icons.includes(id),
      );
    };
    for (let attempt = 1; !(await menuOpen()); ++attempt) {
      await clickAt(
        icon.x + Math.floor(icon.width / 2),
        icon.y + Math.floor(icon.height / 2),
        3,
      );
      try {
        await waitFor("the tray menu to open", menuOpen, { timeout: 8000 });
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
    await xdotool("key", "Down");
    await xdotool("key", "Down");
    await xdotool("key", "Return");

    assert.deepEqual(await app.child.waitExit(30000), {
      code: 0,
      signal: null,
    });
    await assertCleanEnd(app, recorder, before, ONE_LONG_LINE);
  }));

test("after a kill during typing, the next start takes the spare keys back and types missing characters exactly", () =>
  withSession("kill-then-start", async (s) => {
    const before = await keymap();
    const home = makeHome(s, CONFIG);
    const killed = await start(s, home);
    // Killed once every spare key holds a character of the text: without taking them back, the
    // next start would have none left for a missing character.
    const first = await typeLongText(s, "j", 19 * 16 + 30);
    process.kill(killed.child.pid, "SIGKILL");
    assert.equal((await killed.child.waitExit(20000)).signal, "SIGKILL");
    assert.notDeepEqual(
      await keymap(),
      before,
      "the killed run left no key mapped: nothing to take back",
    );

    // One recorder at a time: the keys go to the one with the focus.
    await first.child.stop();
    const next = await start(s, home);
    const recorder = await startRecorder(s);
    await xdotool("key", "ctrl+alt+k");
    assert.equal(await recorder.waitText(SHORT_TEXT), SHORT_TEXT);

    process.kill(next.child.pid, "SIGTERM");
    assert.deepEqual(await next.child.waitExit(30000), {
      code: 0,
      signal: null,
    });
    assert.deepEqual(
      await keymap(),
      before,
      "the keyboard mapping differs from the one before the first start",
    );
    assertNoSanitizerReport(next.child);
  }));

test("the export's file dialog is Qt's, in Japanese", () =>
  withSession("export-dialog", async (s) => {
    const server = await startUpdateServer(s);
    const app = await launch(s, {
      config: CONFIG,
      cwd: s.tempDir("tapsmith-e2e-export-"),
      env: {
        TAPSMITH_UPDATE_ENDPOINT: server.manifestUrl,
        TAPSMITH_UPDATE_PUBLIC_KEY: minisignKey().publicKey,
      },
    });
    const ui = new PageDriver(app);
    const pid = app.child.pid;
    const main = await waitMainWindowViewable(pid);
    await ui.waitMainScreen();
    const icons = (await trayIcons(pid)).map((i) => i.id);

    await ui.click(
      ".app-footer .app-footer-btn",
      "エクスポート（バックアップ）",
    );
    const dialog = await waitFor("the file dialog", async () => {
      const found = (await visibleWindows(pid)).filter(
        (id) => id !== main.id && !icons.includes(id),
      );
      return found.length === 1 ? found[0] : null;
    });
    assert.equal(
      (await check("xdotool", ["getwindowname", String(dialog)])).trim(),
      "名前を付けて保存",
    );
    // Drawn once the dialog has settled; the picture is for a person to look at.
    await waitFor(
      "the dialog to be drawn",
      async () =>
        (await check("xdotool", ["getwindowfocus"])).trim() === String(dialog),
    );
    await screenshotRoot(path.join(SCREENSHOTS, "export-dialog.png"));
    await xdotool("key", "Escape");
    await waitFor(
      "the file dialog to close",
      async () => !(await visibleWindows(pid)).includes(dialog),
    );
  }));
