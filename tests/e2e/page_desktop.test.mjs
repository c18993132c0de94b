// End-to-end tests of the page's key and pointer handling where a real desktop differs from a
// bare X server: the hotkey field's clear button, AltGr on a layout that has it, and the title
// bar under a window manager. The real program on a virtual X server, driven through its own
// controls with the X pointer and keyboard (xdotool).
//
// Run through ctest (the test `e2e_page_desktop`, see CMakeLists.txt).

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import {
  clickAt,
  managedMainWindow,
  mainWindow,
  screenshotRoot,
  startWindowManager,
  useDesktop,
  waitMainWindowViewable,
  waitTrayIcon,
  xdotool,
} from "./desktop.mjs";
import {
  HELPER,
  SCREENSHOTS,
  check,
  holdsFor,
  run,
  waitFor,
  withSession,
} from "./harness.mjs";
import {
  GUIDE_DONE_KEY,
  PageDriver,
  hotkeyField,
  start,
  startRecording,
} from "./page.mjs";
import { launch, startRecorder } from "./program.mjs";

const PLACEHOLDER = "クリックしてキーを押して登録";
const NEW_BUTTON = [".app-footer button.is-primary", "＋ 新規登録"];
const SAVE_BUTTON = [".dialog .dialog-actions button.is-primary", "保存"];

/** Opens the editor of a new snippet with `text` typed into it. */
async function newSnippet(ui, text) {
  await ui.click(...NEW_BUTTON);
  await ui.waitText(".dialog .dialog-title", "新規登録");
  await ui.type(text);
  await ui.waitValue(".dialog textarea", text);
}

/** Switches the X keyboard to `layout` for the rest of the session, then back. */
async function useLayout(session, layout) {
  const query = await check("setxkbmap", ["-query"]);
  const before = /^layout:\s*(\S+)/m.exec(query)?.[1] ?? "us";
  await check("setxkbmap", ["-layout", layout]);
  session.own({ close: () => run("setxkbmap", ["-layout", before]) });
}

/** The right Alt key's keycode, where the German layout puts AltGr. */
const RIGHT_ALT = 108;

/**
 * Leaves AltGr (ISO_Level3_Shift) only on the keys whose keycode `keep` accepts. The German
 * layout puts it on the right Alt key and also on a key no keyboard has, which xdotool may
 * press instead; the webview reports that one without a code name, as it does AltGr sent by
 * some layouts and tools.
 */
async function keepAltGrOn(keep) {
  const keys = await check("xmodmap", ["-pke"]);
  for (const line of keys.split("\n")) {
    const m = /^keycode\s+(\d+) = ISO_Level3_Shift/.exec(line);
    if (m && !keep(Number(m[1])))
      await check("xmodmap", ["-e", `keycode ${m[1]} =`]);
  }
}

useDesktop("page-desktop-desk");

test("the hotkey field's × clears the key and does not start recording", () =>
  withSession("page-desktop-clear", async (s) => {
    const { ui } = await start(s);
    await newSnippet(ui, "cleared");
    await startRecording(ui, PLACEHOLDER);
    await ui.key("ctrl+alt+l");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Alt + L");

    await ui.click(".dialog .hotkey-clear", "×");
    await waitFor(
      "the field to show no key",
      async () => (await hotkeyField(ui)).label === PLACEHOLDER,
    );
    assert.deepEqual(await hotkeyField(ui), {
      label: PLACEHOLDER,
      recording: false,
      clearable: false,
    });
    // A key pressed now is not taken as the hotkey.
    await ui.key("ctrl+alt+m");
    await ui.click(...SAVE_BUTTON);
    await ui.waitNotice({
      kind: "error",
      text: "割り当てるキーを決めてください",
    });
    assert.deepEqual(await hotkeyField(ui), {
      label: PLACEHOLDER,
      recording: false,
      clearable: false,
    });
  }));

test("on a German layout AltGr+Q is recorded as Ctrl + Alt + Q, and AltGr+Q then types the snippet", () =>
  withSession("page-desktop-altgr", async (s) => {
    await useLayout(s, "de");
    await keepAltGrOn((code) => code === RIGHT_ALT);
    const { ui } = await start(s);
    await newSnippet(ui, "typed with AltGr");
    await startRecording(ui, PLACEHOLDER);
    await ui.key("ISO_Level3_Shift+q");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Alt + Q");
    await ui.click(...SAVE_BUTTON);
    await ui.waitGone(".dialog-backdrop");
    assert.deepEqual(await ui.rows(), [
      { text: "typed with AltGr", hotkey: "Ctrl + Alt + Q", memo: "" },
    ]);
    await ui.acceptTermsAndPassGuide();

    const recorder = await startRecorder(s);
    await xdotool("key", "ISO_Level3_Shift+q");
    assert.equal(
      await recorder.waitText("typed with AltGr"),
      "typed with AltGr",
    );
  }));

test("AltGr on a key without a code name is ignored while the field records, and AltGr+Q on it is recorded as Ctrl + Alt + Q", () =>
  withSession("page-desktop-altgr-no-code", async (s) => {
    await useLayout(s, "de");
    await keepAltGrOn((code) => code !== RIGHT_ALT);
    const { ui } = await start(s);
    await newSnippet(ui, "AltGr without a code");
    await startRecording(ui, PLACEHOLDER);
    await ui.evaluate(`(() => {
      window.__keys = [];
      addEventListener("keydown", (e) => window.__keys.push({ key: e.key, code: e.code }), { capture: true });
      return true;
    })()`);

    await ui.key("ISO_Level3_Shift");
    await waitFor("the page to see AltGr without a code name", () =>
      ui.evaluate(
        `window.__keys.some((k) => k.key === "AltGraph" && k.code === "")`,
      ),
    );
    assert.deepEqual(await hotkeyField(ui), {
      label: "キーを押してください…",
      recording: true,
      clearable: false,
    });
    assert.equal(await ui.notice(), null);

    await ui.key("ISO_Level3_Shift+q");
    await ui.waitText(".dialog .hotkey-capture", "Ctrl + Alt + Q");
    assert.equal(await ui.notice(), null);
    await ui.click(...SAVE_BUTTON);
    await ui.waitGone(".dialog-backdrop");
    assert.deepEqual(await ui.rows(), [
      { text: "AltGr without a code", hotkey: "Ctrl + Alt + Q", memo: "" },
    ]);
  }));

async function maximised(id) {
  const state = await check("xprop", ["-id", String(id), "_NET_WM_STATE"]);
  return (
    state.includes("_NET_WM_STATE_MAXIMIZED_VERT") &&
    state.includes("_NET_WM_STATE_MAXIMIZED_HORZ")
  );
}

test("under a window manager a double press on the title bar maximises the window and a second one gives its size back; a drag moves it", () =>
  withSession("page-desktop-titlebar", async (s) => {
    await startWindowManager(s);
    const app = await launch(s);
    const ui = new PageDriver(app);
    await ui.waitMainScreen();
    const pid = app.child.pid;
    const normal = await managedMainWindow(pid);
    assert.equal(await maximised(normal.id), false);

    // The title text's middle, on the screen.
    const titleAt = async () => {
      const w = await managedMainWindow(pid);
      const spot = await ui.evaluate(`(() => {
        const r = document.querySelector(".app-titlebar-title").getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2, ratio: devicePixelRatio };
      })()`);
      return {
        x: Math.round(w.x + spot.x * spot.ratio),
        y: Math.round(w.y + spot.y * spot.ratio),
      };
    };
    // The page has been laid out for the window's present size.
    const settled = () =>
      waitFor("the page to fit the window", async () => {
        const w = await managedMainWindow(pid);
        const page = await ui.evaluate(
          `({ width: Math.round(innerWidth * devicePixelRatio), height: Math.round(innerHeight * devicePixelRatio) })`,
        );
        return page.width === w.width && page.height === w.height;
      });
    const doublePress = async () => {
      await settled();
      const at = await titleAt();
      await xdotool("mousemove", at.x, at.y);
      await xdotool("click", "--repeat", "2", "--delay", "80", "1");
    };

    await doublePress();
    await waitFor("the window to be maximised", () => maximised(normal.id));
    // It stays so; and the next presses are a double press of their own, not the third and
    // fourth of this one.
    await holdsFor(
      "the window staying maximised",
      () => maximised(normal.id),
      1000,
    );
    await doublePress();
    await waitFor(
      "the window to be normal again",
      async () => !(await maximised(normal.id)),
    );
    const back = await managedMainWindow(pid);
    assert.deepEqual(
      { width: back.width, height: back.height },
      { width: normal.width, height: normal.height },
    );

    // A press and a move with the button held move the window. The window manager moves it
    // from the moment it hears of the move from the program, which on a busy machine comes
    // after the pointer has moved on: the pointer keeps moving, a step at a time, until the
    // window follows it, and only then is the button let go. The program is held up while
    // the press goes in, so that the window manager always hears of the move late.
    const at = await titleAt();
    process.kill(pid, "SIGSTOP");
    try {
      await xdotool("mousemove", at.x, at.y, "mousedown", "1");
      await xdotool("mousemove", at.x - 40, at.y - 30);
    } finally {
      process.kill(pid, "SIGCONT");
    }
    let step = 0;
    await waitFor(
      "the window manager to move the window with the pointer",
      async () => {
        const w = await managedMainWindow(pid);
        if (w.x !== back.x || w.y !== back.y) return true;
        step += 1;
        const far = step % 2 === 0;
        await xdotool(
          "mousemove",
          at.x - (far ? 120 : 40),
          at.y - (far ? 90 : 30),
        );
        return false;
      },
      { interval: 100 },
    );
    await xdotool("mousemove", at.x - 120, at.y - 90);
    await xdotool("mouseup", "1");
    const moved = await waitFor(
      "the window to stand left of and above its old place",
      async () => {
        const w = await managedMainWindow(pid);
        return w.x < back.x && w.y < back.y ? w : null;
      },
    );
    assert.ok(moved.x < back.x && moved.y < back.y, JSON.stringify(moved));
    assert.equal(await maximised(normal.id), false);
  }));

/** The colour of a pixel of a screenshot, as [r, g, b]. */
function pixel({ width, rgb }, x, y) {
  const i = (y * width + x) * 3;
  return [rgb[i], rgb[i + 1], rgb[i + 2]];
}

const nearlyBlack = ([r, g, b]) => r + g + b < 60;
/** The light colour at the top of the page's frame. */
const PAGE_LIGHT = [0xff, 0xfd, 0xf8];
const close = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

for (const composited of [false, true]) {
  const desktop = composited
    ? "with a compositing manager"
    : "without a compositing manager";
  test(`${desktop} the guide's corners and the idle fade show no black`, () =>
    withSession(
      `page-desktop-${composited ? "" : "no-"}compositing`,
      async (s) => {
        if (composited) {
          const manager = s.spawn("xcompmgr", "xcompmgr", []);
          await waitFor("xcompmgr to take the screen", async () => {
            if (!manager.running)
              throw new Error(`xcompmgr ended: ${manager.stderr}`);
            const owner = await check(HELPER, [
              "selection-owner",
              "_NET_WM_CM_S0",
            ]);
            return Number(owner.trim()) !== 0;
          });
        }
        const app = await launch(s);
        const ui = new PageDriver(app);
        const pid = app.child.pid;
        await ui.waitMainScreen();

        // The guide: a rounded card in a 520 x 680 window at the top-left corner.
        await ui.click(".status-banner button.is-primary", "同意して始める");
        const guide = await waitFor("the guide's window", async () => {
          if ((await ui.count(".hotkey-taskbar-guide")) !== 1) return null;
          const w = await mainWindow(pid);
          return w.viewable && w.x === 0 && w.y === 0 && w.width === 520
            ? w
            : null;
        });
        const name = composited ? "compositing" : "no-compositing";
        // Inside the card, beside its content: the page's light colour once it is drawn.
        const shot = await waitFor(
          "the guide drawn on the screen",
          async () => {
            const image = await screenshotRoot(
              path.join(SCREENSHOTS, `desktop-guide-${name}.png`),
            );
            return close(pixel(image, guide.x + 8, guide.y + 300), PAGE_LIGHT)
              ? image
              : null;
          },
        );
        const corner = pixel(shot, guide.x + 1, guide.y + 1);
        assert.ok(!nearlyBlack(corner), `the guide's corner is ${corner}`);
        // With a compositing manager the rounded corner lets the desktop through; without
        // one the window is opaque in the page's own light colour.
        assert.equal(
          close(corner, PAGE_LIGHT),
          !composited,
          `the guide's corner is ${corner}`,
        );

        // The main screen left alone fades, and the window then hides: no frame of it is black.
        await ui.evaluate(
          `localStorage.setItem(${JSON.stringify(GUIDE_DONE_KEY)}, "1")`,
        );
        await ui.page.send("Page.reload");
        await ui.waitMainScreen();
        const fading = () =>
          ui.evaluate(
            `document.querySelector(".app-frame").classList.contains("is-idle-fading")`,
          );
        let frames = 0;
        // On a loaded machine the window can hide before a picture of the fade is taken: it is
        // then shown again from the tray, which starts the count again.
        for (let round = 0; round < 3 && frames === 0; round += 1) {
          if (round > 0) {
            const icon = await waitTrayIcon(pid);
            await clickAt(
              icon.x + Math.floor(icon.width / 2),
              icon.y + Math.floor(icon.height / 2),
              1,
            );
            await waitMainWindowViewable(pid);
          }
          await waitFor("the fade", fading);
          for (;;) {
            const image = await screenshotRoot(
              path.join(SCREENSHOTS, `desktop-fade-${name}.png`),
            );
            // A window that has hidden stays hidden: when it is still there now, the picture
            // shows it; otherwise the picture may show the bare screen behind it.
            const w = await mainWindow(pid);
            if (!w.viewable) break;
            const middle = pixel(
              image,
              w.x + Math.floor(w.width / 2),
              w.y + Math.floor(w.height / 2),
            );
            assert.ok(
              !nearlyBlack(middle),
              `a frame of the fade shows ${middle}`,
            );
            frames += 1;
          }
        }
        assert.ok(frames > 0, "the window hid before the fade could be seen");
      },
    ));
}
