// End-to-end tests of the first-run guide, the settings dialog and updates, through the page's
// own controls: the real program on a virtual X server with an XEmbed tray, its buttons clicked
// with the X pointer, the window's place and size read from the X server (xwininfo), whether it
// is kept above others from its _NET_WM_STATE (xprop) or, with no window manager to set that,
// from the program's requests to change it (heard by tapsmith_x11_helper), config.json read
// from the program's temporary HOME, typed text from tapsmith_recorder, and updates offered by
// a loopback update service of the test's own (update_server.mjs) with packages signed by keys
// made for the test.
//
// Run through ctest (the test `e2e_settings`), which starts this file under scripts/with-xvfb
// and dbus-run-session and sets the paths of the programs (see CMakeLists.txt); the program must
// be built with TAPSMITH_UPDATE_TEST_OVERRIDES, which lets the environment point its updater at
// the test's service. Every test starts its own copy of the program with a temporary HOME and
// ends everything it started.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import {
  clickAt,
  mainWindow,
  screenshotRoot,
  useDesktop,
  visibleWindows,
  waitMainWindowHidden,
  waitMainWindowViewable,
  waitTrayIcon,
  windowTree,
  xdotool,
} from "./desktop.mjs";
import {
  HELPER,
  PROGRAM,
  SCREENSHOTS,
  VERSION,
  holdsFor,
  limit,
  run,
  waitFor,
  withSession,
} from "./harness.mjs";
import { pngSize } from "./images.mjs";
import { GUIDE_DONE_KEY, PageDriver } from "./page.mjs";
import { configFile, launch, makeHome, startRecorder } from "./program.mjs";
import { minisignKey, startUpdateServer } from "./update_server.mjs";

/** The main window's size at scale 1. */
const MAIN_SIZE = { width: 790, height: 580 };
/** The guide's window: the top-left corner, taller on step 3. */
const GUIDE_STEP_1_2 = { x: 0, y: 0, width: 520, height: 680 };
const GUIDE_STEP_3 = { x: 0, y: 0, width: 520, height: 760 };
const ABOVE = "_NET_WM_STATE_ABOVE";

const HIDE_CHOICE = "次回から初回設定を表示しない";
const UPDATE_FAILED = "うまくいきませんでした";
const UPDATE_NOT_FOUND = "更新情報が見つかりませんでした";
const CLIPBOARD_HINT =
  "長いテキストでも一瞬で入り、複数行はターミナルで右クリック貼り付けを したときと同じ形で並びます。貼り付けのあいだだけクリップボードを借りて、 終わったら元に戻します。うまく入らないアプリがあるときは外してください （1文字ずつ打ちます）。";

function snippet(id, text, hotkey, memo = "") {
  return { id, text, hotkey, memo };
}

function pretty(config) {
  return JSON.stringify(config, null, 2);
}

/** Starts the program and waits for its page's main screen with the window shown. */
async function start(session, options = {}) {
  const app = await launch(session, options);
  const ui = new PageDriver(app);
  await waitMainWindowViewable(app.child.pid);
  await ui.waitMainScreen();
  return { app, ui };
}

/** The main window's place and size on the screen. */
async function geometry(ui) {
  const { x, y, width, height } = await ui.window();
  return { x, y, width, height };
}

/** Waits until the main window has exactly the place and size; gives them. */
async function waitGeometry(ui, what, expected) {
  let last = null;
  try {
    return await waitFor(`the window ${what}`, async () => {
      last = await geometry(ui);
      return Object.keys(expected).every((key) => last[key] === expected[key])
        ? last
        : null;
    });
  } catch (error) {
    error.message += ` (it is ${JSON.stringify(last)})`;
    throw error;
  }
}

/**
 * Hears the requests that clients send to the window manager to change a window's
 * _NET_WM_STATE (tapsmith_x11_helper watch-wm-state): the virtual X server here runs no window
 * manager to act on them, so the property itself never changes. `requests` holds them in order:
 * { window, action (0 remove, 1 add, 2 toggle), atoms: [names] }.
 */
async function watchWmStateRequests(session) {
  const watcher = session.spawn("wm-state", HELPER, ["watch-wm-state"]);
  await waitFor("the _NET_WM_STATE watcher to listen", () => {
    if (!watcher.running)
      throw new Error(`the watcher ended: ${watcher.stderr}`);
    return watcher.stdout.startsWith("READY\n");
  });
  const requests = () =>
    watcher.stdout
      .split("\n")
      .slice(1)
      .filter((line) => line !== "")
      .map((line) => {
        const [window, action, ...atoms] = line.split(" ");
        return { window: Number(window), action: Number(action), atoms };
      });
  return {
    get requests() {
      return requests();
    },
    /** The last request about ABOVE for the window: true to add it, false to remove, or null. */
    above(window) {
      const last = requests()
        .filter((r) => r.window === window && r.atoms.includes(ABOVE))
        .at(-1);
      return last === undefined ? null : last.action === 1;
    },
  };
}

/** The atoms of a window's _NET_WM_STATE property; none when it is not set. */
async function wmState(id) {
  const { stdout } = await run("xprop", ["-id", String(id), "_NET_WM_STATE"]);
  const m = /=\s*(.*)$/m.exec(stdout);
  return m ? m[1].split(",").map((atom) => atom.trim()) : [];
}

/**
 * Waits until the window is kept above others (`above`) or no longer: with a window manager its
 * _NET_WM_STATE says so; without one, the program's last request to change that state does.
 */
async function waitAbove(ui, wm, above) {
  const id = (await ui.window()).id;
  const state = async () => {
    const property = (await wmState(id)).includes(ABOVE);
    const requested = wm.above(id);
    return { property, requested };
  };
  let last = null;
  await waitFor(
    `the window ${above ? "to be" : "no longer to be"} kept above others`,
    async () => {
      last = await state();
      return above
        ? last.property || last.requested === true
        : !last.property && last.requested !== true;
    },
  ).catch((error) => {
    error.message += ` (${JSON.stringify(last)}; requests: ${JSON.stringify(wm.requests)})`;
    throw error;
  });
}

/** Saves the page's screenshot and checks that it has the window's size. */
async function screenshot(ui, name, size) {
  const file = await ui.screenshot(name);
  assert.deepEqual(pngSize(fs.readFileSync(file)), size);
  return file;
}

/** What the first-run guide shows, or { main: true } for the main screen, or null. */
function guideScreen(ui) {
  return ui.evaluate(`(() => {
    if (document.querySelector(".app-frame .app-footer") !== null) return { main: true };
    const guide = document.querySelector(".hotkey-taskbar-guide");
    if (guide === null) return null;
    const primary = guide.querySelector(".hotkey-guide-primary");
    return {
      kicker: [...guide.querySelectorAll(".hotkey-guide-kicker span")].map((s) => s.textContent),
      title: guide.querySelector("#hotkey-guide-title").textContent,
      complete: guide.querySelectorAll(".hotkey-guide-progress .is-complete").length,
      buttons: [...guide.querySelectorAll(".hotkey-guide-actions button")].map((b) => b.textContent),
      primaryDisabled: primary === null ? null : primary.disabled,
      chosen: [...guide.querySelectorAll(".hotkey-guide-next-launch input:checked")].map(
        (i) => i.parentElement.textContent),
      selected: [...guide.querySelectorAll(".hotkey-guide-next-launch label.is-selected")].map(
        (l) => l.textContent),
      error: guide.querySelector(".hotkey-guide-error")?.textContent ?? null,
    };
  })()`);
}

/** Waits until the guide shows the step with the heading `title`; gives what it shows. */
async function waitGuideStep(ui, title) {
  let last = null;
  try {
    return await waitFor(`the guide's step "${title}"`, async () => {
      last = await guideScreen(ui);
      return last !== null && last.title === title ? last : null;
    });
  } catch (error) {
    error.message += ` (it shows ${JSON.stringify(last)})`;
    throw error;
  }
}

/** The status banner's rows as they read: [{ text, muted, buttons: [{ text, disabled }] }]. */
function bannerRows(ui) {
  return ui.evaluate(`[...document.querySelectorAll(".status-banner .status-banner-row")].map(
    (row) => ({
      text: row.querySelector(".status-banner-text").textContent,
      muted: row.classList.contains("is-muted"),
      buttons: [...row.querySelectorAll(":scope > button")].map((b) => ({
        text: b.textContent, disabled: b.disabled })),
    }))`);
}

const TERMS_ROW = {
  text: "ご利用には利用規約とプライバシーポリシーへの同意が必要です。",
  muted: false,
  buttons: [{ text: "同意して始める", disabled: false }],
};

function updateRow(version) {
  return {
    text: `新しいバージョン（v${version}）があります。`,
    muted: false,
    buttons: [{ text: "更新する", disabled: false }],
  };
}

function messageRow(text) {
  return { text, muted: true, buttons: [] };
}

/** Waits until the banner's rows are exactly `expected`. */
async function waitBanner(ui, expected) {
  let last = null;
  try {
    await waitFor("the status banner's rows", async () => {
      last = await bannerRows(ui);
      return JSON.stringify(last) === JSON.stringify(expected);
    });
  } catch (error) {
    assert.deepEqual(last, expected, "the status banner's rows");
    throw error;
  }
}

/** The update prompt: its title, detail, buttons and the focused button; null when closed. */
function updatePrompt(ui) {
  return ui.evaluate(`(() => {
    const found = document.querySelectorAll(".update-prompt-backdrop > .dialog.is-confirm");
    if (found.length !== 1) return null;
    const d = found[0];
    return {
      title: d.querySelector("#update-prompt-title").textContent,
      detail: d.querySelector(".dialog-detail").textContent,
      buttons: [...d.querySelectorAll(".dialog-actions button")].map((b) => b.textContent),
      focused: d.contains(document.activeElement) ? document.activeElement.textContent : null,
    };
  })()`);
}

function promptFor(version) {
  return {
    title: "タップスミス（ホットキー）の更新",
    detail: `新しいバージョン ${version} があります。今すぐ更新しますか？`,
    buttons: ["キャンセル", "更新する"],
    focused: "更新する",
  };
}

/** The right-click menu of the program's tray icon, then its item 終了 with the keyboard. */
async function quitFromTray(app) {
  const pid = app.child.pid;
  const icon = await waitTrayIcon(pid);
  await clickAt(
    icon.x + Math.floor(icon.width / 2),
    icon.y + Math.floor(icon.height / 2),
    3,
  );
  await waitFor("the tray menu to open", async () => {
    const main = await mainWindow(pid);
    return (await visibleWindows(pid)).some(
      (id) => id !== icon.id && id !== main.id,
    );
  });
  await xdotool("key", "Down");
  await xdotool("key", "Down");
  await xdotool("key", "Return");
  assert.deepEqual(await app.child.waitExit(20000), { code: 0, signal: null });
}

/** The viewable top-level windows of process `pid` besides the main window: [{ id, name }]. */
async function otherWindows(pid, mainId) {
  const visible = new Set(await visibleWindows(pid));
  const found = [];
  for (const node of await windowTree()) {
    if (node.id !== mainId && visible.has(node.id))
      found.push({ id: node.id, name: node.name });
  }
  return found;
}

/**
 * Agrees to the terms and goes through the guide with its controls to the main screen, choosing
 * not to see it again; the window then has its main size and place back.
 */
async function agreeAndPassGuide(ui) {
  await ui.click(".status-banner button.is-primary", "同意して始める");
  await waitGuideStep(ui, "1. タスクバーの設定を開く");
  // The pointer clicks where the controls are on the screen: wait for each move of the window.
  await waitGeometry(ui, "at the top-left corner, 520×680", GUIDE_STEP_1_2);
  await ui.click(".hotkey-guide-primary", "タスクバーの設定を開く");
  await waitGuideStep(ui, "2. その他のシステムトレイアイコンを開く");
  await ui.click(".hotkey-guide-primary", "次へ");
  await waitGuideStep(ui, "3. Larkmere Tapsmith を「オン」にする");
  await waitGeometry(ui, "520×760 at the corner", GUIDE_STEP_3);
  await ui.click(".hotkey-guide-next-launch label", HIDE_CHOICE);
  await ui.click(".hotkey-guide-primary", "閉じる");
  await ui.waitMainScreen();
  await waitGeometry(ui, "in its main size", MAIN_SIZE);
}

useDesktop("settings-desk");

test("first run: after the terms the guide takes the window to the top-left corner, above others, through its three steps; closing it gives the window back, and it stays away at the next start", () =>
  withSession("settings-guide", async (s) => {
    const wm = await watchWmStateRequests(s);
    const home = makeHome(s);
    const { app, ui } = await start(s, { home });
    const pid = app.child.pid;
    await ui.waitKeyboardFocus();
    const before = await geometry(ui);
    const mainId = (await ui.window()).id;
    assert.deepEqual({ width: before.width, height: before.height }, MAIN_SIZE);
    assert.notDeepEqual({ x: before.x, y: before.y }, { x: 0, y: 0 });
    await waitAbove(ui, wm, false);
    await waitBanner(ui, [TERMS_ROW]);

    await ui.click(".status-banner button.is-primary", "同意して始める");
    let shown = await waitGuideStep(ui, "1. タスクバーの設定を開く");
    assert.deepEqual(shown, {
      kicker: ["初回設定", "1 / 3"],
      title: "1. タスクバーの設定を開く",
      complete: 1,
      buttons: ["タスクバーの設定を開く"],
      primaryDisabled: false,
      chosen: [],
      selected: [],
      error: null,
    });
    assert.equal(await ui.count(".app-footer"), 0, "the main screen stayed");
    assert.equal(await ui.count(".status-banner"), 0, "the banner stayed");
    await waitGeometry(ui, "at the top-left corner, 520×680", GUIDE_STEP_1_2);
    await waitAbove(ui, wm, true);
    await screenshot(ui, "settings-guide-step-1", {
      width: 520,
      height: 680,
    });

    // Step 1 opens the taskbar settings: here the program's own window stands in for them.
    assert.deepEqual(await otherWindows(pid, mainId), []);
    await ui.click(".hotkey-guide-primary", "タスクバーの設定を開く");
    shown = await waitGuideStep(ui, "2. その他のシステムトレイアイコンを開く");
    assert.deepEqual(shown, {
      kicker: ["初回設定", "2 / 3"],
      title: "2. その他のシステムトレイアイコンを開く",
      complete: 2,
      buttons: ["戻る", "次へ"],
      primaryDisabled: false,
      chosen: [],
      selected: [],
      error: null,
    });
    const settings = await waitFor(
      "the program's taskbar settings window",
      async () => {
        const windows = await otherWindows(pid, mainId);
        return windows.length === 1 && windows[0].name?.includes("タスクバー")
          ? windows[0]
          : null;
      },
    );
    assert.ok(settings.id);
    await waitGeometry(ui, "still 520×680 at the corner", GUIDE_STEP_1_2);
    await screenshot(ui, "settings-guide-step-2", {
      width: 520,
      height: 680,
    });
    await screenshotRoot(
      path.join(SCREENSHOTS, "settings-guide-step-2-screen.png"),
    );

    // Step 3 needs a taller window; back on step 2 it is as before.
    await ui.click(".hotkey-guide-primary", "次へ");
    shown = await waitGuideStep(ui, "3. Larkmere Tapsmith を「オン」にする");
    assert.deepEqual(shown, {
      kicker: ["初回設定", "3 / 3"],
      title: "3. Larkmere Tapsmith を「オン」にする",
      complete: 3,
      buttons: ["戻る", "閉じる"],
      primaryDisabled: true,
      chosen: [],
      selected: [],
      error: null,
    });
    await waitGeometry(ui, "520×760 at the corner", GUIDE_STEP_3);
    await screenshot(ui, "settings-guide-step-3", {
      width: 520,
      height: 760,
    });
    await ui.click(".hotkey-guide-next-launch label", HIDE_CHOICE);
    await waitFor(
      "the choice to be taken",
      async () => (await guideScreen(ui)).primaryDisabled === false,
    );
    assert.deepEqual((await guideScreen(ui)).selected, [HIDE_CHOICE]);
    assert.deepEqual((await guideScreen(ui)).chosen, [HIDE_CHOICE]);

    await ui.click(".hotkey-guide-secondary", "戻る");
    await waitGuideStep(ui, "2. その他のシステムトレイアイコンを開く");
    await waitGeometry(ui, "520×680 again", GUIDE_STEP_1_2);
    await ui.click(".hotkey-guide-primary", "次へ");
    shown = await waitGuideStep(ui, "3. Larkmere Tapsmith を「オン」にする");
    assert.equal(shown.primaryDisabled, false, "the choice was forgotten");
    assert.deepEqual(shown.chosen, [HIDE_CHOICE]);
    await waitGeometry(ui, "520×760 again", GUIDE_STEP_3);
    await screenshot(ui, "settings-guide-step-3-chosen", {
      width: 520,
      height: 760,
    });
    assert.equal(
      await ui.evaluate(
        `localStorage.getItem(${JSON.stringify(GUIDE_DONE_KEY)})`,
      ),
      null,
      "the choice was stored before 閉じる",
    );

    // 閉じる: the main screen, in the window's old place and size, no longer above others.
    await ui.click(".hotkey-guide-primary", "閉じる");
    await ui.waitMainScreen();
    assert.equal(await ui.count(".hotkey-taskbar-guide"), 0);
    await waitGeometry(ui, "back in its old place and size", {
      x: before.x,
      y: before.y,
      ...MAIN_SIZE,
    });
    await waitAbove(ui, wm, false);
    assert.equal(
      await ui.evaluate(
        `localStorage.getItem(${JSON.stringify(GUIDE_DONE_KEY)})`,
      ),
      "1",
    );
    assert.equal(await ui.count(".status-banner"), 0, "the banner stayed");
    await quitFromTray(app);

    // The next start with the same HOME: the terms stay agreed, the guide stays away.
    const again = await start(s, { home, name: "tapsmith-again" });
    await again.ui.waitKeyboardFocus();
    const stored = () =>
      again.ui.evaluate(`({
        terms: localStorage.getItem("larkmere-tapsmith-terms-consent"),
        guide: localStorage.getItem(${JSON.stringify(GUIDE_DONE_KEY)}),
      })`);
    assert.deepEqual(
      await stored(),
      { terms: "2026-11-01", guide: "1" },
      "the page's local storage did not outlive the program",
    );
    await holdsFor(
      "the main screen without the guide or the terms",
      async () =>
        (await guideScreen(again.ui))?.main === true &&
        (await again.ui.count(".status-banner")) === 0,
      1500,
    ).catch(async (error) => {
      error.message += ` (the banner: ${JSON.stringify(await bannerRows(again.ui))})`;
      throw error;
    });
    const next = await geometry(again.ui);
    assert.deepEqual({ width: next.width, height: next.height }, MAIN_SIZE);
    assert.notDeepEqual({ x: next.x, y: next.y }, { x: 0, y: 0 });
    await waitAbove(again.ui, wm, false);
  }));

test("settings: the about panel names the version and the unsigned build; the clipboard switch is stored and changes how a hotkey enters the text", () =>
  withSession("settings-dialog", async (s) => {
    const text = "first line\nsecond line";
    const config = {
      tabs: [
        {
          id: "tab-1",
          name: "タブ1",
          snippets: [snippet("s1", text, "Control+Alt+KeyJ")],
        },
      ],
      useClipboard: true,
    };
    const { app, ui } = await start(s, { config });
    const pid = app.child.pid;
    await agreeAndPassGuide(ui);

    // Pasted through the clipboard, which gets CR LF between the lines.
    await ui.closeWindow();
    await waitMainWindowHidden(pid);
    const pasteInto = await startRecorder(s);
    await xdotool("key", "ctrl+alt+j");
    const pasted = "first line\r\nsecond line";
    assert.equal(await pasteInto.waitText(pasted), pasted);
    // A recorder takes the focus back whenever it loses it; the next one comes alone.
    await pasteInto.child.stop();

    const icon = await waitTrayIcon(pid);
    await clickAt(
      icon.x + Math.floor(icon.width / 2),
      icon.y + Math.floor(icon.height / 2),
      1,
    );
    await waitMainWindowViewable(pid);
    await ui.click(".app-footer .app-footer-btn", "設定");
    await ui.waitShown(".dialog.is-settings");
    const about = () =>
      ui.evaluate(`(() => {
        const d = document.querySelector(".dialog.is-settings");
        return {
          title: d.querySelector("#hotkey-settings-title").textContent,
          tabs: [...d.querySelectorAll(".settings-tab")].map((b) => ({
            text: b.textContent,
            active: b.classList.contains("is-active"),
            pressed: b.getAttribute("aria-pressed"),
          })),
          rows: [...d.querySelectorAll("dl.about > *")].map((e) => ({
            [e.tagName.toLowerCase()]: e.textContent, className: e.className })),
          link: d.querySelector(".about-link")?.textContent ?? null,
          focused: d.contains(document.activeElement) ? document.activeElement.textContent : null,
        };
      })()`);
    const tabsOn = (shown) => [
      {
        text: "このアプリについて",
        active: shown === "about",
        pressed: String(shown === "about"),
      },
      {
        text: "その他の設定",
        active: shown === "other",
        pressed: String(shown === "other"),
      },
    ];
    const aboutShown = {
      title: "設定",
      tabs: tabsOn("about"),
      rows: [
        { dt: "アプリ", className: "" },
        { dd: "タップスミス（ホットキー）", className: "" },
        { dt: "バージョン", className: "" },
        { dd: VERSION, className: "" },
        { dt: "コード署名", className: "" },
        {
          dd: "未署名（開発用ビルドなど）",
          className: "signature-status is-warn",
        },
      ],
      link: "Larkmere を開く",
      focused: "閉じる",
    };
    assert.equal(VERSION, "0.1.18");
    await waitFor("the version and the signature's status", async () => {
      const shown = await about();
      return JSON.stringify(shown) === JSON.stringify(aboutShown);
    }).catch(async (error) => {
      assert.deepEqual(await about(), aboutShown);
      throw error;
    });
    await screenshot(ui, "settings-about", MAIN_SIZE);

    // The other panel: the switch shows the stored setting.
    await ui.click(".settings-tabs .settings-tab", "その他の設定");
    await ui.waitShown(".settings-panel .setting-toggle");
    const toggle = () =>
      ui.evaluate(`(() => {
        const d = document.querySelector(".dialog.is-settings");
        const t = d.querySelector(".setting-toggle");
        return {
          tabs: [...d.querySelectorAll(".settings-tab")].map((b) => ({
            text: b.textContent,
            active: b.classList.contains("is-active"),
            pressed: b.getAttribute("aria-pressed"),
          })),
          checked: t.querySelector("input[type=checkbox]").checked,
          label: t.querySelector("strong").textContent,
          hint: t.querySelector(".field-hint").textContent,
          about: d.querySelector("dl.about") !== null,
        };
      })()`);
    const otherShown = (checked) => ({
      tabs: tabsOn("other"),
      checked,
      label: "クリップボード経由で貼り付ける",
      hint: CLIPBOARD_HINT,
      about: false,
    });
    assert.deepEqual(await toggle(), otherShown(true));
    await screenshot(ui, "settings-other", MAIN_SIZE);

    await ui.click(".setting-toggle input[type=checkbox]");
    const typedConfig = { ...config, useClipboard: false };
    await waitFor("config.json with useClipboard false", () => {
      try {
        return (
          fs.readFileSync(configFile(app.home), "utf8") === pretty(typedConfig)
        );
      } catch (error) {
        if (error.code === "ENOENT") return false;
        throw error;
      }
    }).catch((error) => {
      error.message += `; config.json holds ${fs.readFileSync(configFile(app.home), "utf8")}`;
      throw error;
    });
    await waitFor(
      "the switch to show the new setting",
      async () => (await toggle()).checked === false,
    );
    assert.deepEqual(await toggle(), otherShown(false));
    await screenshot(ui, "settings-other-off", MAIN_SIZE);

    await ui.click(".dialog.is-settings .dialog-actions button", "閉じる");
    await ui.waitGone(".dialog.is-settings");
    // Opened again, the dialog shows the about panel first.
    await ui.click(".app-footer .app-footer-btn", "設定");
    await waitFor(
      "the about panel",
      async () =>
        JSON.stringify((await about()).tabs) ===
        JSON.stringify(tabsOn("about")),
    );
    await ui.click(".dialog.is-settings .dialog-actions button", "閉じる");
    await ui.waitGone(".dialog.is-settings");

    // Typed key by key now: the line break is a Return, which the recorder takes as "\n".
    await ui.closeWindow();
    await waitMainWindowHidden(pid);
    const typeInto = await startRecorder(s);
    await xdotool("key", "ctrl+alt+j");
    assert.equal(await typeInto.waitText(text), text);
  }));

/** A file that stands for the installed program, which a Linux update replaces. */
function installTarget(session) {
  const file = path.join(session.tempDir("tapsmith-e2e-target-"), "tapsmith");
  fs.writeFileSync(file, "#!/bin/sh\necho the installed 0.1.18\n", {
    mode: 0o755,
  });
  return file;
}

function fileState(file) {
  const { ino, mode, size, mtimeMs } = fs.statSync(file);
  return {
    ino,
    mode,
    size,
    mtimeMs,
    bytes: fs.readFileSync(file).toString("hex"),
  };
}

/** The environment that points the program's updater at the test's service and key. */
function updateEnv(server, key, target) {
  return {
    TAPSMITH_UPDATE_ENDPOINT: server.manifestUrl,
    TAPSMITH_UPDATE_PUBLIC_KEY: key.publicKey,
    TAPSMITH_UPDATE_INSTALL_TARGET: target,
  };
}

/**
 * Starts the program at login (window hidden) with an update on offer and waits for the prompt,
 * which brings the window forward: with a fresh HOME nothing else would show the window, as
 * the terms are not yet agreed.
 */
async function startWithUpdate(session, server, key, target, version) {
  const launched = Date.now();
  const app = await launch(session, {
    args: ["--autostart"],
    env: updateEnv(server, key, target),
  });
  const ui = new PageDriver(app);
  await waitMainWindowViewable(app.child.pid);
  await ui.waitMainScreen();
  let last = null;
  await waitFor("the update prompt", async () => {
    last = await updatePrompt(ui);
    return JSON.stringify(last) === JSON.stringify(promptFor(version));
  }).catch((error) => {
    assert.deepEqual(last, promptFor(version), "the update prompt");
    throw error;
  });
  await ui.waitKeyboardFocus();
  const firstCheck = server.requests.find((r) => r.path === "/manifest.json");
  return { app, ui, launched, checkedAfter: firstCheck.at - launched };
}

/** Figures noted for the report: when the check at start came, how long the installs took. */
const figures = [];

after(() => {
  if (figures.length > 0) console.log(`update figures: ${figures.join("; ")}`);
});

test("an update on offer: the prompt brings the window forward at start; キャンセル leaves the banner's update row beside the terms", () =>
  withSession("settings-update-prompt", async (s) => {
    const server = await startUpdateServer(s);
    const key = minisignKey();
    const target = installTarget(s);
    const untouched = fileState(target);
    const pkg = Buffer.from("#!/bin/sh\necho the new 0.2.0\n");
    server.offer("0.2.0", pkg, key.sign(pkg));
    const { app, ui, checkedAfter } = await startWithUpdate(
      s,
      server,
      key,
      target,
      "0.2.0",
    );
    figures.push(`check at start ${checkedAfter} ms after the launch`);
    await screenshot(ui, "settings-update-prompt", MAIN_SIZE);
    // The prompt is over the main screen; the banner keeps only the terms meanwhile.
    await waitBanner(ui, [TERMS_ROW]);

    await ui.click(".update-prompt-backdrop button", "キャンセル");
    await ui.waitGone(".update-prompt-backdrop");
    await waitBanner(ui, [TERMS_ROW, updateRow("0.2.0")]);
    await screenshot(ui, "settings-update-banner", MAIN_SIZE);
    // One check at start, nothing downloaded, nothing installed, and the prompt does not come
    // back.
    await holdsFor(
      "the prompt staying closed and no further request",
      async () =>
        (await updatePrompt(ui)) === null &&
        server.requests.length === 1 &&
        server.count("/manifest.json") === 1,
      1500,
    );
    assert.deepEqual(fileState(target), untouched);
    assert.ok(app.child.running);
  }));

test("a package that does not match its signature is not installed: the banner says うまくいきませんでした and offers the update again; another version on offer by then is not downloaded", () =>
  withSession("settings-update-refused", async (s) => {
    const server = await startUpdateServer(s);
    const key = minisignKey();
    const stranger = minisignKey();
    const target = installTarget(s);
    const untouched = fileState(target);
    const pkg = Buffer.from("#!/bin/sh\necho the new 0.2.0\n");
    const tampered = Buffer.from("#!/bin/sh\necho the new 0.2.0 !\n");
    // The first install starts from the prompt, the later ones from the banner's row.
    const cases = [
      {
        what: "bytes changed after signing",
        bytes: tampered,
        signature: key.sign(pkg),
      },
      {
        what: "signed with another key",
        bytes: pkg,
        signature: stranger.sign(pkg),
      },
      {
        what: "signed with the original algorithm over other bytes",
        bytes: tampered,
        signature: key.sign(pkg, { prehashed: false }),
      },
    ];
    server.offer("0.2.0", cases[0].bytes, cases[0].signature);
    const { app, ui } = await startWithUpdate(s, server, key, target, "0.2.0");
    for (const [index, { what, bytes, signature }] of cases.entries()) {
      server.offer("0.2.0", bytes, signature);
      const downloads = server.count("/package");
      const checks = server.count("/manifest.json");
      if (index === 0) {
        await ui.click(".update-prompt-backdrop button.is-primary", "更新する");
      } else {
        await ui.click(".status-banner .status-banner-row button", "更新する");
      }
      // The install checks again and downloads (the banner may still show the last failure
      // until then), and the result replaces the message.
      await waitFor(
        `${what}: the second check and the download`,
        () =>
          server.count("/manifest.json") === checks + 1 &&
          server.answers.filter((a) => a.path === "/package").length ===
            downloads + 1,
      );
      await waitBanner(ui, [
        TERMS_ROW,
        messageRow(UPDATE_FAILED),
        updateRow("0.2.0"),
      ]).catch((error) => {
        error.message = `${what}: ${error.message}`;
        throw error;
      });
      assert.equal(server.count("/manifest.json"), checks + 1, what);
      assert.equal(server.count("/package"), downloads + 1, what);
      assert.deepEqual(fileState(target), untouched, what);
      assert.ok(app.child.running, what);
      if (index === 0)
        await screenshot(ui, "settings-update-failed", MAIN_SIZE);
    }
    assert.equal(await updatePrompt(ui), null, "the prompt came back");

    // The service offers another version by the time of the install: nothing is downloaded.
    const newer = Buffer.from("#!/bin/sh\necho the new 0.3.0\n");
    server.offer("0.3.0", newer, key.sign(newer));
    const downloads = server.count("/package");
    const checks = server.count("/manifest.json");
    await ui.click(".status-banner .status-banner-row button", "更新する");
    await waitBanner(ui, [
      TERMS_ROW,
      messageRow(UPDATE_NOT_FOUND),
      updateRow("0.2.0"),
    ]);
    assert.equal(server.count("/manifest.json"), checks + 1);
    assert.equal(server.count("/package"), downloads);
    assert.deepEqual(fileState(target), untouched);
  }));

/** The ids of the running processes of the program below `home` besides `except`. */
function programsIn(home, except) {
  const program = fs.realpathSync(PROGRAM);
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === except) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, "utf8").split("\0");
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
      if (state !== "Z" && env.includes(`HOME=${home}`))
        found.push(Number(entry));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

/** The process group of a process, from /proc. */
function processGroup(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[2]);
}

/**
 * Makes the session end a process that the program started by itself (its restart): SIGTERM to
 * its process group, SIGKILL to whatever is left after a grace period.
 */
function ownRestarted(session, pid) {
  const group = processGroup(pid);
  const alive = () => {
    try {
      process.kill(-group, 0);
      return true;
    } catch {
      return false;
    }
  };
  session.own({
    async close() {
      if (!alive()) return;
      process.kill(-group, "SIGTERM");
      const deadline = Date.now() + limit(5000);
      while (alive() && Date.now() < deadline)
        await new Promise((resolve) => setTimeout(resolve, 50));
      if (alive()) process.kill(-group, "SIGKILL");
    },
  });
}

test("a correctly signed package replaces the installed program file and the program starts again", () =>
  withSession("settings-update-installed", async (s) => {
    const server = await startUpdateServer(s);
    const key = minisignKey();
    const target = installTarget(s);
    const before = fileState(target);
    const pkg = Buffer.from("#!/bin/sh\necho the new 0.2.0\n");
    server.offer("0.2.0", pkg, key.sign(pkg));
    const { app, ui } = await startWithUpdate(s, server, key, target, "0.2.0");
    const pid = app.child.pid;

    const pressed = Date.now();
    await ui.click(".update-prompt-backdrop button.is-primary", "更新する");
    assert.deepEqual(await app.child.waitExit(30000), {
      code: 0,
      signal: null,
    });
    const ended = Date.now();
    const after = fs.statSync(target);
    assert.equal(fs.readFileSync(target, "utf8"), pkg.toString("utf8"));
    assert.equal(after.mode, before.mode, "the installed file lost its mode");
    assert.notEqual(after.ino, before.ino, "the file was not replaced whole");
    const download = server.answers.find((a) => a.path === "/package");
    assert.equal(download.bytes, pkg.length);
    figures.push(
      `install: package sent ${download.at - pressed} ms after the press, old program ended ${ended - pressed} ms after it`,
    );

    // The same program file starts again, in the same HOME, with the same arguments.
    const restarted = await waitFor("the program to start again", () => {
      const found = programsIn(app.home, pid);
      return found.length === 1 ? found[0] : null;
    });
    ownRestarted(s, restarted);
    const args = fs
      .readFileSync(`/proc/${restarted}/cmdline`, "utf8")
      .split("\0")
      .filter(Boolean)
      .slice(1);
    assert.deepEqual(args, ["--autostart"]);
    // It checks again at its start and, still 0.1.18 as only the install target was replaced,
    // is offered the update again: its prompt brings its window forward, which nothing else
    // does at a start at login with the terms not yet agreed. (Its page is not reached over
    // DevTools: it inherits the old program's listening socket on that port, which nobody
    // answers, and cannot open its own.)
    await waitFor(
      "the restarted program's check",
      () => server.count("/manifest.json") === 3,
    );
    await waitMainWindowViewable(restarted);
    figures.push(
      `the restarted program checked ${server.requests.filter((r) => r.path === "/manifest.json")[2].at - pressed} ms after the press`,
    );
  }));
