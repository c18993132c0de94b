// End-to-end tests of the program: the real executable on a virtual X server, with an XEmbed
// tray, its page driven over the DevTools protocol through `window.__tapsmith.invoke`, hotkeys
// pressed with xdotool and the typed text read back from tapsmith_recorder.
//
// Run through ctest (the test `e2e`), which starts this file under scripts/with-xvfb and
// dbus-run-session and sets the paths of the programs (see CMakeLists.txt). Every test starts
// its own copy of the program with a temporary HOME and ends everything it started.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import {
  MAIN_TITLE,
  clickAt,
  combinationHeld,
  holdCombination,
  mainWindow,
  requestClose,
  screenshotRoot,
  trayPanel,
  visibleWindows,
  visibleWindowsNamed,
  waitMainWindowHidden,
  waitMainWindowViewable,
  useDesktop,
  waitTrayIcon,
  xdotool,
} from "./desktop.mjs";
import { PAGE_URL } from "./devtools.mjs";
import {
  PROGRAM,
  SCREENSHOTS,
  VERSION,
  check,
  holdsFor,
  waitFor,
  withSession,
} from "./harness.mjs";
import { distinctColours, pngSize } from "./images.mjs";
import {
  configFile,
  launch,
  makeHome,
  startRecorder,
  takenHotkeyLines,
} from "./program.mjs";

/** What load_config answers when there is no config.json. */
const DEFAULT_CONFIG = {
  tabs: [
    { id: "tab-1", name: "タブ1", snippets: [] },
    { id: "tab-2", name: "タブ2", snippets: [] },
  ],
  useClipboard: true,
};

/** The main window's size at scale 1 and its distance from the work area's corner. */
const WINDOW_SIZE = { width: 790, height: 580 };
const CORNER_MARGIN = 16;

function snippet(id, text, hotkey, memo = "") {
  return { id, text, hotkey, memo };
}

function oneTab(snippets, useClipboard = true) {
  return { tabs: [{ id: "tab-1", name: "タブ1", snippets }], useClipboard };
}

/** The main window's place: the bottom-right corner of the screen (the whole work area here). */
async function expectedCorner() {
  const [width, height] = (await check("xdotool", ["getdisplaygeometry"]))
    .trim()
    .split(" ")
    .map(Number);
  return {
    x: width - WINDOW_SIZE.width - CORNER_MARGIN,
    y: height - WINDOW_SIZE.height - CORNER_MARGIN,
  };
}

function assertAtCorner(window, corner) {
  assert.deepEqual(
    { x: window.x, y: window.y, width: window.width, height: window.height },
    { ...corner, ...WINDOW_SIZE },
  );
}

useDesktop("desk");

test("started with --autostart: the tray icon docks, the hotkeys are registered, the window stays hidden", () =>
  withSession("autostart", async (s) => {
    const config = oneTab([
      snippet("s1", "first", "Control+Alt+KeyJ"),
      snippet("s2", "second", "Control+Shift+KeyL"),
    ]);
    assert.equal(
      await combinationHeld("control+alt", "j"),
      false,
      "Control+Alt+J is held before the start",
    );
    assert.equal(
      await combinationHeld("control+shift", "l"),
      false,
      "Control+Shift+L is held before the start",
    );

    const app = await launch(s, { args: ["--autostart"], config });
    const pid = app.child.pid;
    const page = app.page;

    const icon = await waitTrayIcon(pid);
    const panel = await trayPanel();
    assert.ok(
      icon.x >= panel.x &&
        icon.y >= panel.y &&
        icon.x + icon.width <= panel.x + panel.width &&
        icon.y + icon.height <= panel.y + panel.height,
      `the icon ${JSON.stringify(icon)} lies inside trayer's panel ${JSON.stringify(panel)}`,
    );

    // The program holds both combinations now, and nothing else.
    assert.equal(
      await combinationHeld("control+alt", "j"),
      true,
      "Control+Alt+J is registered",
    );
    assert.equal(
      await combinationHeld("control+shift", "l"),
      true,
      "Control+Shift+L is registered",
    );
    assert.equal(
      await combinationHeld("control+alt", "m"),
      false,
      "an unconfigured combination stays free",
    );

    // The set-up has finished (the icon is there and the page answers): the window is hidden.
    assert.deepEqual(await page.reply("app|version"), VERSION);
    assert.equal(
      (await mainWindow(pid)).viewable,
      false,
      "the main window is viewable",
    );
    assert.deepEqual(
      await visibleWindowsNamed(MAIN_TITLE),
      [],
      "a window titled like the main window is viewable",
    );
    assert.equal(takenHotkeyLines(app.child).length, 0, app.child.stderr);

    // The set-up registered the program to start at login, hidden.
    const entry = fs.readFileSync(
      path.join(app.home, ".config", "autostart", "Tapsmith.desktop"),
      "utf8",
    );
    assert.match(entry, /^\[Desktop Entry\]$/m);
    assert.ok(
      entry.split("\n").includes(`Exec="${PROGRAM}" "--autostart"`),
      entry,
    );

    // A hotkey pressed while input is off brings the window forward (the same search now finds
    // it) and tells the page.
    await page.evaluate(`(() => {
      window.__blocked = [];
      window.__tapsmith.listen("tapsmith://input-blocked", (event) => window.__blocked.push(event));
    })()`);
    await page.reply("app|version"); // calls are taken in order: the listener is in place now
    await xdotool("key", "ctrl+alt+j");
    const corner = await expectedCorner();
    const shown = await waitMainWindowViewable(pid);
    assertAtCorner(shown, corner);
    assert.deepEqual(await visibleWindowsNamed(MAIN_TITLE), [shown.id]);
    assert.deepEqual(
      await waitFor("the input-blocked event", () =>
        page.evaluate("window.__blocked.length > 0 && window.__blocked"),
      ),
      [{ event: "tapsmith://input-blocked", payload: null }],
    );

    // Moved elsewhere, the window goes back to the corner with the next press.
    assert.equal(
      await page.reply("window|set_position", { x: 20, y: 30 }),
      null,
    );
    await waitFor(
      "the window to move away",
      async () => (await mainWindow(pid)).x === 20,
    );
    await xdotool("key", "ctrl+shift+l");
    await waitFor("the window to go back to the corner", async () => {
      const w = await mainWindow(pid);
      return w.viewable && w.x === corner.x && w.y === corner.y;
    });
    assert.ok(app.child.running);
  }));

test("started without --autostart: the window shows at the bottom-right corner of the work area", () =>
  withSession("shown-at-start", async (s) => {
    const app = await launch(s);
    const pid = app.child.pid;
    const shown = await waitMainWindowViewable(pid);
    const corner = await expectedCorner();
    assert.deepEqual(
      corner,
      { x: 474, y: 204 },
      "the screen is 1280x800 (XVFB_SCREEN)",
    );
    assertAtCorner(shown, corner);
    // The page reads the same place and size through the window operations.
    assert.deepEqual(await app.page.reply("window|outer_position"), corner);
    assert.deepEqual(await app.page.reply("window|outer_size"), WINDOW_SIZE);
    await waitTrayIcon(pid);
  }));

test("load_config answers the default configuration without a config.json, and the stored one after", () =>
  withSession("load-config", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const file = configFile(app.home);
    assert.equal(fs.existsSync(file), false);

    assert.deepEqual(await app.page.invoke("load_config"), {
      ok: true,
      value: DEFAULT_CONFIG,
    });
    assert.equal(fs.existsSync(file), false, "load_config wrote a config.json");

    // An unreadable file reads as the default too, and the reply names the copy of it that
    // the program keeps beside it, readable by the user alone.
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, "{ this is not JSON");
    const damaged = await app.page.reply("load_config");
    const { damagedConfigCopy: copy, ...config } = damaged;
    assert.deepEqual(config, DEFAULT_CONFIG);
    assert.equal(path.dirname(copy), path.dirname(file));
    assert.match(path.basename(copy), /^config\.json\.broken-\d{8}-\d{6}$/);
    assert.equal(fs.readFileSync(copy, "utf8"), "{ this is not JSON");
    assert.equal(fs.statSync(copy).mode & 0o777, 0o600);

    // A stored configuration is read on every call.
    const stored = oneTab(
      [snippet("s1", "stored text", null, "a memo")],
      false,
    );
    fs.writeFileSync(file, JSON.stringify(stored));
    assert.deepEqual(await app.page.invoke("load_config"), {
      ok: true,
      value: stored,
    });

    // A tab stored with more than five snippets is read with its first five.
    const seven = [1, 2, 3, 4, 5, 6, 7].map((n) =>
      snippet(`s${n}`, `text ${n}`, null),
    );
    fs.writeFileSync(file, JSON.stringify(oneTab(seven)));
    assert.deepEqual(
      await app.page.reply("load_config"),
      oneTab(seven.slice(0, 5)),
    );
  }));

test("save_config writes config.json, registers the hotkeys, types on a press and answers the failed ones", () =>
  withSession("save-config", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const page = app.page;
    // Another client holds Control+Alt+K before the program asks for it.
    await holdCombination(s, "control+alt", "k");

    const typed = "Tapsmith types 日本語 too\nand a second line";
    const config = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [
            snippet("s1", typed, "Control+Alt+KeyJ", "typed"),
            snippet("s2", "held by another client", "Control+Alt+KeyK"),
            snippet("s3", "no hotkey", null),
          ],
        },
        {
          id: "tab-2",
          name: "タブ2",
          snippets: [snippet("s4", "empty hotkey", "")],
        },
      ],
      useClipboard: false,
    };
    assert.deepEqual(await page.invoke("save_config", { config }), {
      ok: true,
      value: ["Control+Alt+KeyK"],
    });

    const file = configFile(app.home);
    assert.equal(
      fs.readFileSync(file, "utf8"),
      JSON.stringify(config, null, 2),
      "config.json is the pretty JSON form",
    );
    assert.deepEqual(await page.reply("load_config"), config);
    assert.equal(
      await combinationHeld("control+alt", "j"),
      true,
      "Control+Alt+J is registered",
    );

    // The program types only once input is switched on. The page switches it off until its
    // terms are accepted; let it settle first so its own switch does not come after ours.
    await mainScreenShown(page);
    assert.equal(
      await page.reply("set_input_enabled", { enabled: true }),
      null,
    );
    const recorder = await startRecorder(s);
    await xdotool("key", "ctrl+alt+j");
    assert.equal(await recorder.waitText(typed), typed);

    // A second save replaces the hotkeys; with useClipboard the text is pasted.
    const pasted = "pasted through the clipboard";
    const second = oneTab([snippet("p1", pasted, "Control+Alt+KeyU")], true);
    assert.deepEqual(
      await page.invoke("save_config", { config: second, extra: "ignored" }),
      { ok: true, value: [] },
    );
    assert.equal(
      fs.readFileSync(file, "utf8"),
      JSON.stringify(second, null, 2),
    );
    assert.equal(
      await combinationHeld("control+alt", "j"),
      false,
      "the old hotkey was given up",
    );
    await xdotool("key", "ctrl+alt+u");
    assert.equal(await recorder.waitText(typed + pasted), typed + pasted);
  }));

test("rejections carry their messages", () =>
  withSession("rejections", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const page = app.page;
    const file = configFile(app.home);

    assert.equal(await page.rejection("nope"), "command nope not found");
    assert.equal(
      await page.rejection("Load_config"),
      "command Load_config not found",
    );
    assert.equal(
      await page.rejection("load_config2"),
      "command load_config2 not found",
    );
    assert.equal(
      await page.rejection("save_config", {}),
      "command `save_config` is missing its argument `config`",
    );
    assert.equal(
      await page.rejection("test_hotkey", {}),
      "command `test_hotkey` is missing its argument `shortcut`",
    );
    assert.equal(
      await page.rejection("set_input_enabled", { enabled: "true" }),
      "command `set_input_enabled` got an invalid argument `enabled`: invalid type: string, expected a boolean",
    );
    const withoutId = {
      tabs: [{ name: "タブ1", snippets: [] }],
      useClipboard: true,
    };
    assert.equal(
      await page.rejection("save_config", { config: withoutId }),
      "command `save_config` got an invalid argument `config`: missing field `id`",
    );

    const six = oneTab(
      [1, 2, 3, 4, 5, 6].map((n) => snippet(`s${n}`, `text ${n}`, null)),
    );
    assert.equal(
      await page.rejection("save_config", { config: six }),
      "1つのタブに登録できるのは最大5件です",
    );
    const twice = oneTab([
      snippet("s1", "a", "Control+Alt+KeyJ"),
      snippet("s2", "b", "Control+Alt+KeyJ"),
    ]);
    assert.equal(
      await page.rejection("save_config", { config: twice }),
      "Control+Alt+KeyJ は既に他の定型文で使われています",
    );
    assert.equal(
      fs.existsSync(file),
      false,
      "a refused save wrote config.json",
    );
    assert.equal(
      await combinationHeld("control+alt", "j"),
      false,
      "a refused save registered a hotkey",
    );

    const missing = path.join(app.home, "no-such-file.json");
    assert.equal(
      await page.rejection("import_config", { path: missing }),
      "ファイルを読めません: No such file or directory",
    );
    assert.equal(
      await page.rejection("test_hotkey", { shortcut: "Control+Nothing" }),
      "このキーの組み合わせは使えません",
    );
    assert.ok(app.child.running, "a bad call ended the program");
  }));

test("a close request, window|close and hide_to_tray hide the window; the program keeps running", () =>
  withSession("close-hides", async (s) => {
    const config = oneTab([snippet("s1", "text", "Control+Alt+KeyJ")]);
    const app = await launch(s, { config });
    const pid = app.child.pid;
    const page = app.page;

    // A window manager's close request (WM_DELETE_WINDOW, as for Alt+F4).
    const shown = await waitMainWindowViewable(pid);
    await requestClose(shown.id);
    await waitMainWindowHidden(pid);
    assert.ok(app.child.running, "the close request ended the program");
    assert.equal(
      await page.reply("app|version"),
      VERSION,
      "the page still answers",
    );
    assert.equal(
      await combinationHeld("control+alt", "j"),
      true,
      "the hotkey is still registered",
    );

    // The page's close request.
    assert.equal(await page.reply("window|show"), null);
    await waitMainWindowViewable(pid);
    assert.equal(await page.reply("window|close"), null);
    await waitMainWindowHidden(pid);
    assert.ok(app.child.running);

    // The program's own command; again while hidden.
    assert.equal(await page.reply("window|show"), null);
    await waitMainWindowViewable(pid);
    assert.equal(await page.reply("hide_to_tray"), null);
    await waitMainWindowHidden(pid);
    assert.equal(await page.reply("hide_to_tray"), null);
    assert.equal((await mainWindow(pid)).viewable, false);
    assert.ok(app.child.running);
    await waitTrayIcon(pid);
  }));

test("the tray: a left click shows the window, the menu shows it and its 終了 ends the program with 0", () =>
  withSession("tray", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const pid = app.child.pid;
    const icon = await waitTrayIcon(pid);
    // Two presses of one button close together in time and place make a double click; the
    // clicks below go to points of the icon far enough apart (more than Qt's 5 pixels) that
    // no two of them can.
    const at = (fraction) => ({
      x: icon.x + Math.round(icon.width * fraction),
      y: icon.y + Math.floor(icon.height / 2),
    });
    assert.ok(icon.width >= 20, `the icon is ${icon.width} pixels wide`);
    assert.equal((await mainWindow(pid)).viewable, false);

    // A left click.
    const centre = at(0.5);
    await clickAt(centre.x, centre.y, 1);
    assertAtCorner(await waitMainWindowViewable(pid), await expectedCorner());
    assert.equal(await app.page.reply("hide_to_tray"), null);
    await waitMainWindowHidden(pid);

    // A right click opens the menu (a new viewable window of the program) and shows nothing else.
    // On a loaded machine (the sanitizer build beside other work) a click on the embedded icon
    // is now and then lost before the program sees it; the click is then made again.
    const openMenu = async (point) => {
      const menu = async () => {
        const main = await mainWindow(pid);
        const popups = (await visibleWindows(pid)).filter(
          (id) => id !== icon.id && id !== main.id,
        );
        return popups.length === 1 ? popups[0] : null;
      };
      for (let attempt = 1; ; ++attempt) {
        await clickAt(point.x, point.y, 3);
        try {
          return await waitFor("the tray menu to open", menu, {
            timeout: 8000,
          });
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
    };
    await openMenu(at(0.2));
    assert.equal(
      (await mainWindow(pid)).viewable,
      false,
      "the right click showed the window",
    );
    await screenshotRoot(path.join(SCREENSHOTS, "tray-menu.png"));

    // The first item, ウィンドウを表示, chosen with the keyboard.
    await xdotool("key", "Down");
    await xdotool("key", "Return");
    assertAtCorner(await waitMainWindowViewable(pid), await expectedCorner());
    assert.ok(app.child.running);

    // The second item, 終了.
    await openMenu(at(0.8));
    await xdotool("key", "Down");
    await xdotool("key", "Down");
    await xdotool("key", "Return");
    assert.deepEqual(await app.child.waitExit(20000), {
      code: 0,
      signal: null,
    });
  }));

test("a second copy keeps running beside the first and reports the hotkeys it could not register", () =>
  withSession("second-copy", async (s) => {
    const config = oneTab(
      [
        snippet("s1", "from the first copy", "Control+Alt+KeyJ"),
        snippet("s2", "other", "Control+Alt+KeyK"),
      ],
      false,
    );
    const home = makeHome(s, config);
    const first = await launch(s, {
      args: ["--autostart"],
      home,
      name: "first",
    });
    await waitTrayIcon(first.child.pid);
    assert.equal(await combinationHeld("control+alt", "j"), true);
    assert.equal(await combinationHeld("control+alt", "k"), true);

    const second = await launch(s, { home, devtools: false, name: "second" });
    const expected = [
      "他のアプリが使用中で登録できませんでした: Control+Alt+KeyJ, Control+Alt+KeyK",
    ];
    // The second copy reports in its set-up, which ends by showing its window.
    await waitFor(
      "the second copy's report",
      () => takenHotkeyLines(second.child).length > 0,
    );
    await waitMainWindowViewable(second.child.pid);
    assert.deepEqual(
      takenHotkeyLines(second.child),
      expected,
      second.child.stderr,
    );
    assert.deepEqual(takenHotkeyLines(first.child), [], first.child.stderr);
    assert.ok(first.child.running, "the first copy ended");
    assert.ok(second.child.running, "the second copy ended");

    // The first copy still owns the hotkeys and types.
    await mainScreenShown(first.page);
    assert.equal(
      await first.page.reply("set_input_enabled", { enabled: true }),
      null,
    );
    const recorder = await startRecorder(s);
    await xdotool("key", "ctrl+alt+j");
    assert.equal(
      await recorder.waitText("from the first copy"),
      "from the first copy",
    );
    assert.ok(first.child.running && second.child.running);
    assert.deepEqual(
      takenHotkeyLines(second.child),
      expected,
      second.child.stderr,
    );
  }));

test("page permissions: refused operations and addresses, granted ones answer, inline scripts do not run", () =>
  withSession("permissions", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const page = app.page;

    for (const url of [
      "file:///etc/passwd",
      "ms-settings:display",
      "/etc/passwd",
      "javascript:alert(1)",
    ]) {
      assert.equal(
        await page.rejection("opener|open_url", { url }),
        `opener|open_url: this address may not be opened: ${url}`,
      );
    }
    assert.equal(
      await page.rejection("window|set_title", { title: "changed" }),
      'The page may not call "window|set_title": it is not a granted operation.',
    );
    assert.equal(
      await page.rejection("dialog|message", { message: "hi" }),
      'The page may not call "dialog|message": it is not a granted operation.',
    );
    assert.equal(await page.reply("app|version"), VERSION); // the project's version, 0.1.18 now

    // The window shows the program's own page only: a navigation elsewhere is cancelled.
    const navigation = await page.send("Page.navigate", {
      url: "data:text/html,<p>elsewhere</p>",
    });
    assert.equal(navigation.errorText, "net::ERR_ABORTED");
    assert.equal(await page.evaluate("location.href"), PAGE_URL);

    // The content-security policy comes first in the document and blocks an inline script.
    assert.equal(
      await page.evaluate(
        `document.head.firstElementChild.getAttribute("http-equiv")`,
      ),
      "Content-Security-Policy",
    );
    const ran = await page.evaluate(`(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (event) => {
        window.__violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
      });
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true;";
      document.head.appendChild(script);  // an allowed inline script would have run by now
      return window.__inlineRan === true;
    })()`);
    assert.equal(ran, false, "the inline script ran");
    const violations = await waitFor("the policy violation report", () =>
      page.evaluate(
        "window.__violations.length > 0 ? window.__violations : null",
      ),
    );
    assert.deepEqual(violations, [
      { directive: "script-src-elem", blocked: "inline" },
    ]);
    assert.equal(await page.evaluate("window.__inlineRan"), undefined);
  }));

// Waits until the page has loaded the configuration and drawn its main screen.
async function mainScreenShown(page) {
  await waitFor("the page's main screen", () =>
    page.evaluate(`!!document.querySelector(".app-footer")`),
  );
}

test("screenshots of the page and the screen show the rendered window", () =>
  withSession("screenshots", async (s) => {
    const stored = oneTab([
      snippet("s1", "one", null),
      snippet("s2", "two", null),
    ]);
    const app = await launch(s, { config: stored });
    const shown = await waitMainWindowViewable(app.child.pid);
    await waitTrayIcon(app.child.pid);

    // The page has rendered what the program told it: the stored tab and its two snippets.
    await mainScreenShown(app.page);
    const text = await app.page.evaluate("document.body.innerText");
    assert.match(text, /タップスミス（ホットキー）/);
    assert.match(text, /2 \/ 5（全体 2件）/);
    assert.deepEqual(
      await app.page.evaluate(
        `[...document.querySelectorAll(".snippet-table .cell-text")].map((e) => e.textContent)`,
      ),
      ["one", "two"],
    );
    assert.equal(
      await app.page.evaluate(
        `(() => { const img = document.querySelector("img.app-titlebar-mascot"); return img.complete && img.naturalWidth > 0; })()`,
      ),
      true,
      "the mascot picture loaded",
    );

    const pagePng = await app.page.screenshot();
    fs.writeFileSync(path.join(SCREENSHOTS, "page.png"), pagePng);
    assert.deepEqual(pngSize(pagePng), WINDOW_SIZE);

    const screen = await screenshotRoot(path.join(SCREENSHOTS, "screen.png"));
    const inWindow = distinctColours(screen, {
      x: shown.x,
      y: shown.y,
      w: shown.width,
      h: shown.height,
    });
    assert.ok(
      inWindow > 50,
      `the window's area holds only ${inWindow} colours`,
    );
  }));

// A press of a button on the tray icon does nothing; the window shows on the release of the
// left button, and the menu opens on the release of the right one.
test("the tray icon: a left press alone does not show the window, its release does", () =>
  withSession("tray-left-release", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const pid = app.child.pid;
    const icon = await waitTrayIcon(pid);
    const x = icon.x + Math.floor(icon.width / 2);
    const y = icon.y + Math.floor(icon.height / 2);

    await xdotool("mousemove", x, y, "mousedown", 1);
    try {
      await holdsFor(
        "the window staying hidden while the left button is held on the icon",
        async () => !(await mainWindow(pid)).viewable,
        1000,
      );
    } finally {
      await xdotool("mouseup", 1);
    }
    await waitMainWindowViewable(pid);
  }));

test("the tray icon: a right press alone does not open the menu, its release does", () =>
  withSession("tray-right-release", async (s) => {
    const app = await launch(s, { args: ["--autostart"] });
    const pid = app.child.pid;
    const icon = await waitTrayIcon(pid);
    const x = icon.x + Math.floor(icon.width / 2);
    const y = icon.y + Math.floor(icon.height / 2);
    const popups = async () =>
      (await visibleWindows(pid)).filter((id) => id !== icon.id);

    await xdotool("mousemove", x, y, "mousedown", 3);
    try {
      await holdsFor(
        "no menu while the right button is held on the icon",
        async () => (await popups()).length === 0,
        1000,
      );
    } finally {
      await xdotool("mouseup", 3);
    }
    await waitFor(
      "the tray menu to open",
      async () => (await popups()).length === 1,
    );
    assert.equal(
      (await mainWindow(pid)).viewable,
      false,
      "the right click showed the window",
    );
  }));
