// The X desktop as the tests see it: the window tree (xwininfo), window properties (xprop),
// the pointer and keyboard (xdotool), the tray (trayer) and our own X helper.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before } from "node:test";
import { HELPER, Session, check, run, waitFor } from "./harness.mjs";
import { encodePng, readPpm } from "./images.mjs";

/** The main window's title, as the program sets it. */
export const MAIN_TITLE = "タップスミス（ホットキー）";

// One line of `xwininfo -root -tree`:
//   <indent>0x200003 "panel": ("panel" "trayer")  100x24+1180+776  +1180+776
const TREE_LINE =
  /^(\s*)(0x[0-9a-f]+) (?:\(has no name\)|"(.*)"):\s+\((?:"(.*)" "(.*)")?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)\s*$/;

/**
 * Every window below the root as a tree: { id, name, instance, className, width, height, x, y
 * (absolute), children }.
 */
export async function windowTree() {
  const text = await check("xwininfo", ["-root", "-tree"]);
  const root = { id: 0, depth: -1, children: [] };
  const stack = [root];
  for (const line of text.split("\n")) {
    const m = TREE_LINE.exec(line);
    if (!m) continue;
    const node = {
      depth: m[1].length,
      id: parseInt(m[2], 16),
      name: m[3] ?? null,
      instance: m[4] ?? null,
      className: m[5] ?? null,
      width: Number(m[6]),
      height: Number(m[7]),
      x: Number(m[10]),
      y: Number(m[11]),
      children: [],
    };
    while (stack.length > 1 && stack[stack.length - 1].depth >= node.depth)
      stack.pop();
    stack[stack.length - 1].children.push(node);
    stack.push(node);
  }
  return root.children;
}

function* walk(nodes) {
  for (const node of nodes) {
    yield node;
    yield* walk(node.children);
  }
}

/** A window's geometry and map state: { x, y, width, height, mapState } or null when gone. */
export async function windowInfo(id) {
  const result = await run("xwininfo", ["-id", String(id)]);
  if (result.code !== 0) return null;
  const field = (label) => {
    const m = new RegExp(`^\\s*${label}:\\s*(.*)$`, "m").exec(result.stdout);
    return m ? m[1].trim() : null;
  };
  return {
    x: Number(field("Absolute upper-left X")),
    y: Number(field("Absolute upper-left Y")),
    width: Number(field("Width")),
    height: Number(field("Height")),
    mapState: field("Map State"),
  };
}

/** The _NET_WM_PID of a window, or null. */
export async function windowPid(id) {
  const result = await run("xprop", ["-id", String(id), "_NET_WM_PID"]);
  const m = /= (\d+)/.exec(result.stdout);
  return m ? Number(m[1]) : null;
}

/** The top-level windows of process `pid` titled `name`. */
export async function topLevelWindows(pid, name) {
  const found = [];
  for (const node of await windowTree()) {
    if (node.name === name && (await windowPid(node.id)) === pid)
      found.push(node);
  }
  return found;
}

/** The ids of the viewable windows of process `pid` (xdotool search --onlyvisible). */
export async function visibleWindows(pid) {
  const result = await run("xdotool", [
    "search",
    "--onlyvisible",
    "--pid",
    String(pid),
  ]);
  return result.stdout.split("\n").filter(Boolean).map(Number);
}

/** The ids of the viewable windows named by the regular expression, of any client. */
export async function visibleWindowsNamed(pattern) {
  const result = await run("xdotool", [
    "search",
    "--onlyvisible",
    "--name",
    pattern,
  ]);
  return result.stdout.split("\n").filter(Boolean).map(Number);
}

/**
 * The program's main window as it stands: { id, viewable, x, y, width, height }, or
 * { id: null, viewable: false } when the program has made no such window.
 */
export async function mainWindow(pid) {
  const windows = await topLevelWindows(pid, MAIN_TITLE);
  if (windows.length > 1)
    throw new Error(`process ${pid} has ${windows.length} main windows`);
  if (windows.length === 0) return { id: null, viewable: false };
  const info = await windowInfo(windows[0].id);
  if (!info) return { id: null, viewable: false };
  return {
    id: windows[0].id,
    viewable: info.mapState === "IsViewable",
    ...info,
  };
}

export async function waitMainWindowViewable(pid, timeout = 20000) {
  return waitFor(
    `the main window of ${pid} to be viewable`,
    async () => {
      const w = await mainWindow(pid);
      return w.viewable ? w : null;
    },
    { timeout },
  );
}

export async function waitMainWindowHidden(pid, timeout = 20000) {
  return waitFor(
    `the main window of ${pid} to be hidden`,
    async () => {
      const w = await mainWindow(pid);
      return w.viewable ? null : w;
    },
    { timeout },
  );
}

export async function xdotool(...args) {
  return check("xdotool", args.map(String));
}

/**
 * Clicks with `button` (1 left, 3 right) at the absolute position. The server takes the move
 * before the click, as both go through XTest in order. (`mousemove --sync` would wait for a
 * motion that never comes when the pointer is there already.)
 */
export async function clickAt(x, y, button) {
  await xdotool("mousemove", x, y, "click", button);
}

// ---- a window manager and a panel ----

/** Starts openbox on the display and waits until it manages windows. */
export async function startWindowManager(session) {
  const wm = session.spawn("openbox", "openbox", ["--sm-disable"]);
  await waitFor("openbox to manage the screen", async () => {
    if (!wm.running) throw new Error(`openbox ended: ${wm.stderr}`);
    const root = await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
    return /window id/.test(root.stdout);
  });
  return wm;
}

/** The program's main window as the window manager shows it: its id and geometry. */
export async function managedMainWindow(pid) {
  const id = await waitFor("the main window to be viewable", async () => {
    const main = [];
    for (const w of await visibleWindows(pid)) {
      const name = await run("xprop", ["-id", String(w), "_NET_WM_NAME"]);
      if (name.stdout.includes(`"${MAIN_TITLE}"`)) main.push(w);
    }
    return main.length === 1 ? main[0] : null;
  });
  return { id, ...(await windowInfo(id)) };
}

/** The root window's size: { width, height }. */
export async function screenSize() {
  const text = await check("xwininfo", ["-root"]);
  const field = (label) =>
    Number(new RegExp(`^\\s*${label}:\\s*(\\d+)`, "m").exec(text)[1]);
  return { width: field("Width"), height: field("Height") };
}

/** The desktop's work area as the window manager gives it: { x, y, width, height }, or null. */
export async function workArea() {
  const result = await run("xprop", ["-root", "_NET_WORKAREA"]);
  const m = /=\s*(-?\d+),\s*(-?\d+),\s*(\d+),\s*(\d+)/.exec(result.stdout);
  if (!m) return null;
  const [x, y, width, height] = m.slice(1).map(Number);
  return { x, y, width, height };
}

/**
 * Starts a panel along the bottom of the screen, `height` pixels high, that reserves its strip
 * as a taskbar does (the helper's panel), and waits until it shows.
 */
export async function startPanel(session, height) {
  const panel = session.spawn("panel", HELPER, ["panel", String(height)]);
  await waitFor("the panel to show", () => {
    if (!panel.running) throw new Error(`the panel ended: ${panel.stderr}`);
    return panel.stdout.includes("MAPPED");
  });
  return panel;
}

// ---- the tray ----

/** Starts trayer, an XEmbed tray at the bottom right, and waits until it owns the tray. */
export async function startTray(session) {
  const tray = session.spawn("trayer", "trayer", [
    "--edge",
    "bottom",
    "--align",
    "right",
    "--widthtype",
    "pixel",
    "--width",
    "120",
    "--heighttype",
    "pixel",
    "--height",
    "24",
    "--SetDockType",
    "false",
    "--SetPartialStrut",
    "false",
    "--transparent",
    "false",
  ]);
  await waitFor("trayer to own the system tray selection", async () => {
    if (!tray.running) throw new Error(`trayer ended: ${tray.stderr}`);
    const owner = await check(HELPER, [
      "selection-owner",
      "_NET_SYSTEM_TRAY_S0",
    ]);
    return Number(owner.trim()) !== 0 && (await trayPanel()) !== null;
  });
  return tray;
}

/** trayer's panel window, or null. */
export async function trayPanel() {
  for (const node of walk(await windowTree())) {
    if (node.instance === "panel" && node.className === "trayer") return node;
  }
  return null;
}

/** The tray icons docked into trayer's panel that belong to process `pid`. */
export async function trayIcons(pid) {
  const panel = await trayPanel();
  if (!panel) return [];
  const icons = [];
  for (const node of walk(panel.children)) {
    if (node.instance === "tapsmith" && (await windowPid(node.id)) === pid)
      icons.push(node);
  }
  return icons;
}

/** Waits for the program's icon in the tray and gives it (with its absolute geometry). */
export async function waitTrayIcon(pid, timeout = 20000) {
  return waitFor(
    `the tray icon of ${pid}`,
    async () => {
      const icons = await trayIcons(pid);
      if (icons.length > 1)
        throw new Error(`process ${pid} has ${icons.length} tray icons`);
      if (icons.length === 0) return null;
      const info = await windowInfo(icons[0].id);
      return info && info.mapState === "IsViewable" && info.width > 0
        ? { id: icons[0].id, ...info }
        : null;
    },
    { timeout },
  );
}

// ---- key grabs, close requests and screenshots through the helper ----

/** Whether another client holds the combination now (the helper's probe). */
export async function combinationHeld(modifiers, key) {
  const result = await run(HELPER, ["probe", modifiers, key]);
  if (result.code === 0) return false;
  if (result.code === 3) return true;
  throw new Error(`probe ${modifiers} ${key} failed: ${result.stderr.trim()}`);
}

/** Starts a helper that holds the combination until the session ends, as another program. */
export async function holdCombination(session, modifiers, key) {
  const holder = session.spawn(`grab-${modifiers}-${key}`, HELPER, [
    "grab",
    modifiers,
    key,
  ]);
  await waitFor(`the helper to grab ${modifiers}+${key}`, () => {
    if (holder.stdout.includes("BUSY"))
      throw new Error(`${modifiers}+${key} is held already`);
    if (!holder.running)
      throw new Error(`the grab helper ended: ${holder.stderr}`);
    return holder.stdout.includes("GRABBED");
  });
  return holder;
}

/** Sends WM_DELETE_WINDOW to the window, as a window manager does for Alt+F4. */
export async function requestClose(id) {
  await check(HELPER, ["close", String(id)]);
}

/** Saves the whole screen as a PNG file and gives its pixels ({ width, height, rgb }). */
export async function screenshotRoot(file) {
  const ppm = `${file}.ppm`;
  try {
    await check(HELPER, ["screenshot", ppm]);
    const image = readPpm(fs.readFileSync(ppm));
    fs.writeFileSync(file, encodePng(image));
    return image;
  } finally {
    fs.rmSync(ppm, { force: true });
  }
}

/**
 * The desktop that a test file's tests share: before them, checks that the X tools are there and
 * that a display is set, and starts the tray (a session named `name`); after them, ends it.
 */
export function useDesktop(name) {
  let desk;
  before(async () => {
    for (const tool of ["trayer", "xdotool", "xwininfo", "xprop"]) {
      const found = await run("sh", ["-c", `command -v ${tool}`]);
      assert.equal(
        found.code,
        0,
        `${tool} is not installed (scripts/install-deps installs it)`,
      );
    }
    assert.ok(
      process.env.DISPLAY,
      "DISPLAY is not set: run the tests under scripts/with-xvfb",
    );
    desk = new Session(name);
    await startTray(desk);
  });
  after(async () => {
    await desk?.close();
  });
}
