// Starting the program under test and the recorder that receives what it types.

import fs from "node:fs";
import path from "node:path";
import { DevTools } from "./devtools.mjs";
import { PROGRAM, RECORDER, freePort, limit, waitFor } from "./harness.mjs";
import { noUpdateEndpoint } from "./no_update.mjs";

/** The program's configuration file below a home folder. */
export function configFile(home) {
  return path.join(home, ".config", "app.larkmere.tapsmith", "config.json");
}

/** A home folder of its own for one program (and a runtime folder inside it). */
export function makeHome(session, config) {
  const home = session.tempDir("tapsmith-e2e-home-");
  fs.mkdirSync(path.join(home, "runtime"), { mode: 0o700 });
  if (config !== undefined) {
    fs.mkdirSync(path.dirname(configFile(home)), { recursive: true });
    fs.writeFileSync(configFile(home), JSON.stringify(config, null, 2));
  }
  return home;
}

/**
 * Starts the program with `args` in `home` (a fresh one when none is given), in the working
 * folder `cwd` (else the caller's), with the variables of `env` added to its environment (an
 * undefined value removes the variable). With `devtools` (the default) it opens the DevTools
 * protocol on a free loopback port, and the result carries a connected client in `page`.
 *
 * Result: { child, home, port, page }.
 */
export async function launch(
  session,
  {
    args = [],
    home,
    config,
    cwd,
    env: extra = {},
    devtools = true,
    name = "tapsmith",
  } = {},
) {
  const programHome = home ?? makeHome(session, config);
  const env = { ...process.env };
  // The program finds its folders from HOME alone; nothing of the caller's desktop may leak in.
  for (const key of Object.keys(env)) {
    if (
      key.startsWith("XDG_") ||
      key.startsWith("QTWEBENGINE_") ||
      key === "QT_QPA_PLATFORM"
    )
      delete env[key];
  }
  env.HOME = programHome;
  env.XDG_RUNTIME_DIR = path.join(programHome, "runtime");
  env.QT_QPA_PLATFORM = "xcb";
  // A hotkey press that waits longer than a second for the program's event loop is dropped; a
  // loaded test machine holds the loop up longer than a user's ever is.
  env.TAPSMITH_TEST_PRESS_DEADLINE_MS = String(limit(1000));
  // Qt WebEngine refuses to run as root with its sandbox; the tests run as root in CI.
  env.QTWEBENGINE_DISABLE_SANDBOX = "1";
  // In a sanitizer build (TAPSMITH_SANITIZE): Chromium's code inside Qt WebEngine fails ASan's
  // check that delete gets the size that new gave (new-delete-type-mismatch, which no
  // suppression reaches) when the page goes away at exit, and it leaves memory allocated at exit,
  // some of it with stacks cut short in its frame-pointer-less code. So for the program alone
  // that check and the leak report are off; every other ASan and UBSan check stays on. An
  // unsanitized build ignores the variable.
  env.ASAN_OPTIONS = [
    env.ASAN_OPTIONS,
    "new_delete_type_mismatch=0",
    "detect_leaks=0",
  ]
    .filter(Boolean)
    .join(":");
  // Test builds (TAPSMITH_UPDATE_TEST_OVERRIDES) take the update service from here.
  env.TAPSMITH_UPDATE_ENDPOINT = await noUpdateEndpoint();
  for (const [key, value] of Object.entries(extra)) {
    if (value === undefined) delete env[key];
    else env[key] = value;
  }
  let port = null;
  if (devtools) {
    port = await freePort();
    env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
  }
  const child = session.spawn(name, PROGRAM, args, { env, cwd });
  const result = { child, home: programHome, port, page: null };
  if (devtools) {
    result.page = session.own(await DevTools.connect(port, { program: child }));
  }
  return result;
}

/** The lines of the program's standard error that report hotkeys taken by other programs. */
export function takenHotkeyLines(child) {
  return child.stderr
    .split("\n")
    .filter((line) =>
      line.startsWith("他のアプリが使用中で登録できませんでした"),
    );
}

/** Starts tapsmith_recorder, which focuses its own window, and waits until it has the focus. */
export async function startRecorder(session) {
  const dir = session.tempDir("tapsmith-e2e-recorder-");
  const log = path.join(dir, "recorder.log");
  const child = session.spawn("recorder", RECORDER, ["--log", log]);
  const recorder = {
    child,
    /** What the log says so far: { ready, text }. */
    read() {
      let content = "";
      try {
        content = fs.readFileSync(log, "utf8");
      } catch (error) {
        if (error.code !== "ENOENT") throw error;
      }
      let ready = false;
      let text = "";
      for (const line of content.split("\n")) {
        if (line === "READY") {
          ready = true;
        } else if (line.startsWith("T ")) {
          text += Buffer.from(line.split(" ")[2], "hex").toString("utf8");
        }
      }
      return { ready, text };
    },
    /**
     * Waits until the received text is at least as long as `expected` (at most `timeout` ms) and
     * gives what was received by then, for the caller to compare.
     */
    async waitText(expected, timeout = 20000) {
      try {
        return await waitFor(
          `the recorder to receive ${JSON.stringify(expected)}`,
          () => {
            const { text } = recorder.read();
            return Buffer.byteLength(text) >= Buffer.byteLength(expected)
              ? text
              : null;
          },
          { timeout },
        );
      } catch {
        return recorder.read().text;
      }
    },
  };
  await waitFor("the recorder to be ready", () => {
    if (!child.running) throw new Error(`the recorder ended: ${child.stderr}`);
    return recorder.read().ready;
  });
  return recorder;
}
