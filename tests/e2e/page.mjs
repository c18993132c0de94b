// Using the program's page through its own controls, as a person at the screen does: elements
// are found by their classes and texts and clicked with the X pointer at their place on the
// screen, and keys are typed on the X keyboard (xdotool), so that they reach the page the way a
// person's do, through the X server and the program's window. Only a key that the X server
// would hand to another client (a combination some client has grabbed) goes straight to the
// page through DevTools.

import fs from "node:fs";
import path from "node:path";
import {
  mainWindow,
  trayIcons,
  visibleWindows,
  waitMainWindowViewable,
  xdotool,
} from "./desktop.mjs";
import { SCREENSHOTS, check, waitFor } from "./harness.mjs";
import { launch } from "./program.mjs";

/** The local-storage key that marks the first-run guide as dismissed for good. */
export const GUIDE_DONE_KEY = "larkmere-tapsmith-taskbar-guide-v2-done";

/** A page expression that calls the function source `fn` with the JSON values `args`. */
function call(fn, ...args) {
  return `(${fn})(${args.map((a) => JSON.stringify(a)).join(", ")})`;
}

// In the page: the elements that match the selector and, when `text` is not null, whose whole
// text content is exactly `text`.
const FIND = `(selector, text) => [...document.querySelectorAll(selector)].filter(
  (e) => text === null || e.textContent === text)`;

// In the page: where the one element found lies, and whether a click there reaches it.
const SPOT = `(selector, text) => {
  const found = (${FIND})(selector, text);
  if (found.length !== 1) return { count: found.length };
  const e = found[0];
  const r = e.getBoundingClientRect();
  const x = r.left + r.width / 2;
  const y = r.top + r.height / 2;
  const hit = document.elementFromPoint(x, y);
  return {
    count: 1,
    x,
    y,
    ratio: window.devicePixelRatio,
    size: r.width * r.height,
    reachable: hit !== null && e.contains(hit),
    disabled: e.disabled === true,
  };
}`;

function describe(selector, text) {
  return text === null ? selector : `${selector} "${text}"`;
}

/** The page of a program started with launch(): what it shows and its controls. */
export class PageDriver {
  constructor(app) {
    this.app = app;
    this.page = app.page;
    this.pid = app.child.pid;
  }

  evaluate(expression) {
    return this.page.evaluate(expression);
  }

  /** How many elements match (with exactly the text, when given). */
  count(selector, text = null) {
    return this.evaluate(`${call(FIND, selector, text)}.length`);
  }

  /** Waits until exactly one element matches (with exactly the text, when given). */
  async waitShown(selector, text = null, timeout = 20000) {
    await waitFor(
      `the page to show ${describe(selector, text)}`,
      async () => (await this.count(selector, text)) === 1,
      { timeout },
    );
  }

  /** Waits until no element matches. */
  async waitGone(selector, text = null, timeout = 20000) {
    await waitFor(
      `${describe(selector, text)} to go from the page`,
      async () => (await this.count(selector, text)) === 0,
      { timeout },
    );
  }

  /** The text content of the one element that matches; null when none does. */
  async textOf(selector) {
    const texts = await this.evaluate(
      `${call(FIND, selector, null)}.map((e) => e.textContent)`,
    );
    if (texts.length > 1)
      throw new Error(`${selector} matches ${texts.length} elements`);
    return texts.length === 0 ? null : texts[0];
  }

  /** Waits until the one element that matches has exactly the text; gives it. */
  async waitText(selector, expected, timeout = 20000) {
    try {
      return await waitFor(
        `${selector} to read ${JSON.stringify(expected)}`,
        async () =>
          (await this.textOf(selector)) === expected ? expected : null,
        { timeout },
      );
    } catch (error) {
      error.message += ` (it reads ${JSON.stringify(await this.textOf(selector))})`;
      throw error;
    }
  }

  /** Waits until the one element that matches has the value `expected` (a text field's). */
  async waitValue(selector, expected, timeout = 20000) {
    const value = () =>
      this.evaluate(
        `(() => { const e = document.querySelectorAll(${JSON.stringify(selector)}); return e.length === 1 ? e[0].value : null; })()`,
      );
    try {
      await waitFor(
        `${selector} to hold ${JSON.stringify(expected)}`,
        async () => (await value()) === expected,
        { timeout },
      );
    } catch (error) {
      error.message += ` (it holds ${JSON.stringify(await value())})`;
      throw error;
    }
  }

  /** The notice line: { kind, text } or null. */
  notice() {
    return this.evaluate(`(() => {
      const notices = document.querySelectorAll(".notice");
      if (notices.length !== 1) return notices.length === 0 ? null : "several";
      const kinds = [...notices[0].classList].filter((c) => c.startsWith("is-"));
      return { kind: kinds.map((c) => c.slice(3)).join(" "), text: notices[0].textContent };
    })()`);
  }

  /** Waits until the notice line is the given one ({ kind, text }). */
  async waitNotice(expected, timeout = 20000) {
    try {
      return await waitFor(
        `the notice ${JSON.stringify(expected)}`,
        async () => {
          const notice = await this.notice();
          return notice !== null &&
            notice.kind === expected.kind &&
            notice.text === expected.text
            ? notice
            : null;
        },
        { timeout },
      );
    } catch (error) {
      error.message += ` (the notice is ${JSON.stringify(await this.notice())})`;
      throw error;
    }
  }

  /** The tabs of the tab bar: [{ name, count, active, removable }], or [{ renaming, value }]. */
  tabs() {
    return this
      .evaluate(`[...document.querySelectorAll(".tab-strip > .tab, .tab-strip > .tab-rename")].map((t) => {
      if (t.classList.contains("tab-rename")) {
        const input = t.querySelector(".tab-rename-input");
        return { renaming: true, value: input.value, focused: document.activeElement === input };
      }
      const label = t.querySelector(".tab-label");
      return {
        name: label.firstChild.textContent,
        count: Number(label.querySelector(".tab-count").textContent),
        active: t.classList.contains("is-active"),
        removable: t.querySelector(".tab-remove") !== null,
      };
    })`);
  }

  /** The rows of the snippet table: [{ text, hotkey, memo }] as the cells read. */
  rows() {
    return this
      .evaluate(`[...document.querySelectorAll(".snippet-table tbody tr")].map((row) => ({
      text: row.querySelector(".cell-text").textContent,
      hotkey: (row.querySelector(".cell-hotkey") ?? row.querySelector(".cell-blank")).textContent,
      memo: row.querySelector(".cell-memo").textContent,
    }))`);
  }

  /** The footer's counter. */
  counter() {
    return this.textOf(".app-footer-count");
  }

  /** The main window, which must be viewable. */
  async window() {
    const w = await mainWindow(this.pid);
    if (!w.viewable) throw new Error("the main window is not viewable");
    return w;
  }

  /**
   * Where on the screen the one element that matches (with exactly the text, when given) shows
   * its middle, once it is there, enabled and not covered by anything: { x, y }.
   */
  async screenSpot(selector, text = null, timeout = 20000) {
    const what = describe(selector, text);
    let last = null;
    const spot = await waitFor(
      `${what} to be there to click`,
      async () => {
        last = await this.evaluate(call(SPOT, selector, text));
        return last.count === 1 &&
          last.size > 0 &&
          last.reachable &&
          !last.disabled
          ? last
          : null;
      },
      { timeout },
    ).catch((error) => {
      error.message += ` (found: ${JSON.stringify(last)})`;
      throw error;
    });
    const w = await this.window();
    return {
      x: Math.round(w.x + spot.x * spot.ratio),
      y: Math.round(w.y + spot.y * spot.ratio),
    };
  }

  /**
   * Clicks the one element that matches (with exactly the text, when given) with the left
   * button: waits until it is there, enabled and not covered by anything, moves the X pointer to
   * its middle on the screen and clicks there.
   */
  async click(selector, text = null, timeout = 20000) {
    const at = await this.screenSpot(selector, text, timeout);
    await xdotool("mousemove", at.x, at.y, "click", 1);
  }

  /**
   * Sends the main window to the notification area with the title bar's ×. The main screen hides
   * the window by itself after six seconds without activity, which on a loaded machine can come
   * first; the window hidden either way is what counts.
   */
  async closeWindow() {
    try {
      await this.click(".app-titlebar .app-titlebar-btn.is-close", "×");
    } catch (error) {
      if ((await mainWindow(this.pid)).viewable) throw error;
    }
  }

  /** Moves the X pointer to the middle of the one element that matches, as click() finds it. */
  async hover(selector, text = null, timeout = 20000) {
    const at = await this.screenSpot(selector, text, timeout);
    await xdotool("mousemove", at.x, at.y);
  }

  /** Moves the X pointer to a point of the main window (x, y from its top-left corner). */
  async pointAt(x, y) {
    const w = await this.window();
    await xdotool("mousemove", w.x + x, w.y + y);
  }

  /** Waits until the X keyboard focus is on the window `id` (the main window by default). */
  async waitKeyboardFocus(id) {
    const target = id ?? (await this.window()).id;
    await waitFor(`the X keyboard focus on window ${target}`, async () => {
      const focus = await check("xdotool", ["getwindowfocus"]);
      return Number(focus.trim()) === target;
    });
  }

  /** Types the text on the X keyboard into the focused window. */
  async type(text) {
    await xdotool("type", "--delay", "15", text);
  }

  /** Presses keys on the X keyboard, as xdotool names them ("ctrl+shift+a", "Return"). */
  async key(...keys) {
    await xdotool("key", ...keys);
  }

  /**
   * Presses a combination on the page itself, through DevTools: the modifiers ("Control",
   * "Alt", "Shift") one after the other, then the key of the code ("KeyD"), then all released
   * in reverse. For a combination that the X server would not give to the program's window.
   */
  async pressInPage(modifiers, code) {
    const MODIFIERS = {
      Alt: { bit: 1, code: "AltLeft", keyCode: 18 },
      Control: { bit: 2, code: "ControlLeft", keyCode: 17 },
      Shift: { bit: 8, code: "ShiftLeft", keyCode: 16 },
    };
    const letter = /^Key([A-Z])$/.exec(code);
    if (!letter)
      throw new Error(`pressInPage takes letter keys only, not ${code}`);
    const send = (type, key, keyCode, keyCodeName, mask) =>
      this.page.send("Input.dispatchKeyEvent", {
        type,
        modifiers: mask,
        key,
        code: keyCodeName,
        windowsVirtualKeyCode: keyCode,
        nativeVirtualKeyCode: keyCode,
      });
    let mask = 0;
    for (const name of modifiers) {
      const m = MODIFIERS[name];
      mask |= m.bit;
      await send("rawKeyDown", name, m.keyCode, m.code, mask);
    }
    const key = mask & 8 ? letter[1] : letter[1].toLowerCase();
    await send("rawKeyDown", key, letter[1].charCodeAt(0), code, mask);
    await send("keyUp", key, letter[1].charCodeAt(0), code, mask);
    for (const name of [...modifiers].reverse()) {
      const m = MODIFIERS[name];
      mask &= ~m.bit;
      await send("keyUp", name, m.keyCode, m.code, mask);
    }
  }

  /** Saves what the page shows as screenshots/<name>.png and gives the path. */
  async screenshot(name) {
    const file = path.join(SCREENSHOTS, `${name}.png`);
    fs.writeFileSync(file, await this.page.screenshot());
    return file;
  }

  /** Waits until the page has loaded the configuration and shows its main screen. */
  async waitMainScreen() {
    await waitFor("the page's main screen", () =>
      this.evaluate(
        `document.querySelector(".app-frame .app-footer") !== null && document.querySelector(".app-loading") === null`,
      ),
    );
  }

  /**
   * Accepts the terms in the status banner ("同意して始める") and gets past the first-run guide
   * that follows to the main screen.
   *
   * The guide is being reworked, and on a system that cannot open the guide's settings page
   * its first step does not lead on (see the test of the guide), so this does not click
   * through it: it waits for the guide screen, marks the guide as dismissed for good in the
   * page's local storage, as the guide's last step does, and reloads the page, which then
   * reads the agreement and the mark and shows the main screen. That works with any guide,
   * and without one. The reload leaves the window where the guide put it (the guide gives the
   * window its place back only when it ends by itself); the clicks here find the window where
   * it is.
   */
  async acceptTermsAndPassGuide() {
    await this.click(".status-banner button.is-primary", "同意して始める");
    const guide = await waitFor(
      "the first-run guide or the main screen without the terms",
      () =>
        this.evaluate(`(() => {
          if (document.querySelector(".hotkey-taskbar-guide") !== null) return "guide";
          const main = document.querySelector(".app-frame .app-footer") !== null;
          const terms = [...document.querySelectorAll(".status-banner button")].some(
            (b) => b.textContent === "同意して始める");
          return main && !terms ? "main" : null;
        })()`),
    );
    if (guide === "main") return;
    await this.evaluate(
      `localStorage.setItem(${JSON.stringify(GUIDE_DONE_KEY)}, "1")`,
    );
    await this.page.send("Page.reload");
    await waitFor("the reloaded page with window.__tapsmith installed", () =>
      this.evaluate(
        "typeof window.__tapsmith === 'object' && document.readyState === 'complete'",
      ),
    );
    await this.waitMainScreen();
    if ((await this.count(".status-banner button", "同意して始める")) !== 0)
      throw new Error("the terms are asked for again after the agreement");
  }

  /**
   * Waits for a file dialog of the program (a viewable window of its own besides the main
   * window and the tray icon) to have the keyboard focus, types `file` into its file-name field,
   * which has the focus with the proposed name selected, or only presses Enter when `file` is
   * null, and waits until the dialog has gone.
   */
  async chooseInFileDialog(file) {
    const main = await this.window();
    const dialog = await waitFor(
      "a file dialog of the program with the keyboard focus",
      async () => {
        const focus = Number(
          (await check("xdotool", ["getwindowfocus"])).trim(),
        );
        if (focus === main.id) return null;
        if (!(await visibleWindows(this.pid)).includes(focus)) return null;
        const icons = (await trayIcons(this.pid)).map((icon) => icon.id);
        return icons.includes(focus) ? null : focus;
      },
    );
    if (file !== null) {
      await this.key("ctrl+a");
      await this.type(file);
    }
    await this.key("Return");
    await waitFor(
      "the file dialog to close",
      async () => !(await visibleWindows(this.pid)).includes(dialog),
    );
  }
}

/** Starts the program with its window shown and waits for its page's main screen. */
export async function start(session, options = {}) {
  const app = await launch(session, options);
  const ui = new PageDriver(app);
  await waitMainWindowViewable(app.child.pid);
  await ui.waitMainScreen();
  await ui.waitKeyboardFocus();
  return { app, ui };
}

/** The editor's hotkey field: its text, whether it records, whether it offers to clear. */
export function hotkeyField(ui) {
  return ui.evaluate(`(() => {
    const button = document.querySelector(".dialog .hotkey-capture");
    return {
      label: button.textContent,
      recording: button.classList.contains("is-recording"),
      clearable: document.querySelector(".dialog .hotkey-clear") !== null,
    };
  })()`);
}

/** Clicks the hotkey field showing `label` and waits until it records. */
export async function startRecording(ui, label) {
  await ui.click(".dialog .hotkey-capture", label);
  await ui.waitShown(
    ".dialog .hotkey-capture.is-recording",
    "キーを押してください…",
  );
}
