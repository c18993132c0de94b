// End-to-end test of where the main window stands when a panel comes up after it, as at a
// login where the program and the desktop's panel start together: the real program under
// openbox on a virtual X server, with a panel of the tests' own that reserves the bottom of
// the screen (tapsmith_x11_helper panel). Screenshots go to screenshots/window-place-*.png.
//
// Run through ctest (the test `e2e_window_place`, see CMakeLists.txt).

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import {
  managedMainWindow,
  screenSize,
  screenshotRoot,
  startPanel,
  startWindowManager,
  useDesktop,
  workArea,
  xdotool,
} from "./desktop.mjs";
import { SCREENSHOTS, holdsFor, waitFor, withSession } from "./harness.mjs";
import { PageDriver } from "./page.mjs";
import { launch } from "./program.mjs";

/** The window's distance from the work area's right and bottom edges at scale 1. */
const MARGIN = 16;
const PANEL_HEIGHT = 40;

/** Waits until the main window stands at the bottom-right corner of `area`; gives it. */
function waitAtCorner(pid, area, what) {
  let last = null;
  return waitFor(what, async () => {
    last = await managedMainWindow(pid);
    return last.x === area.x + area.width - last.width - MARGIN &&
      last.y === area.y + area.height - last.height - MARGIN
      ? last
      : null;
  }).catch(async (error) => {
    error.message += ` (the window: ${JSON.stringify(last)}, the work area: ${JSON.stringify(area)})`;
    await screenshotRoot(path.join(SCREENSHOTS, "window-place-astray.png"));
    throw error;
  });
}

useDesktop("window-place-desk");

test("a panel that comes up after the window moves the window above it; a window moved elsewhere stays where it was put", () =>
  withSession("window-place-panel", async (s) => {
    await startWindowManager(s);
    const screen = await screenSize();
    const full = { x: 0, y: 0, ...screen };
    await waitFor("the work area to be the whole screen", async () => {
      const area = await workArea();
      return area !== null && area.height === screen.height;
    });
    const app = await launch(s);
    const ui = new PageDriver(app);
    const pid = app.child.pid;
    await ui.waitMainScreen();
    const first = await waitAtCorner(
      pid,
      full,
      "the window at the screen's corner",
    );

    // The panel comes up: the work area loses its strip, and the window moves along.
    const panel = await startPanel(s, PANEL_HEIGHT);
    const area = await waitFor("the work area without the panel", async () => {
      const now = await workArea();
      return now !== null && now.height === screen.height - PANEL_HEIGHT
        ? now
        : null;
    });
    const placed = await waitAtCorner(
      pid,
      area,
      "the window to stand above the panel",
    );
    await screenshotRoot(
      path.join(SCREENSHOTS, "window-place-above-panel.png"),
    );
    assert.equal(placed.x, first.x);
    assert.equal(
      placed.y + placed.height + MARGIN,
      screen.height - PANEL_HEIGHT,
    );

    // Moved elsewhere (as by a drag), the window keeps its place when the panel goes.
    await xdotool("windowmove", placed.id, 100, 120);
    await waitFor("the window to be moved", async () => {
      const w = await managedMainWindow(pid);
      return w.x === 100 && w.y === 120;
    });
    await panel.stop();
    await waitFor("the work area to be the whole screen again", async () => {
      const now = await workArea();
      return now !== null && now.height === screen.height;
    });
    await holdsFor(
      "the moved window to stay where it was put",
      async () => {
        const w = await managedMainWindow(pid);
        return w.x === 100 && w.y === 120;
      },
      1500,
    );
  }));
