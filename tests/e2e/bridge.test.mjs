// End-to-end tests of the page's way into the program as a hostile page script would use it:
// windows it opens, payloads it nests, documents it navigates to. The program must answer,
// stay up and keep nothing behind.
//
// Run through ctest (the test `e2e_bridge`), under scripts/with-xvfb and dbus-run-session.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { PAGE_URL } from "./devtools.mjs";
import { groupMembers, waitFor, withSession } from "./harness.mjs";
import { launch } from "./program.mjs";

/** The program's DevTools targets of type "page". */
async function pages(port) {
  const response = await fetch(`http://127.0.0.1:${port}/json/list`);
  const targets = await response.json();
  return targets.filter((t) => t.type === "page").map((t) => t.url);
}

/** The number of web renderer processes the program runs. */
function renderers(child) {
  return groupMembers(child.pid).filter((pid) => {
    try {
      return fs
        .readFileSync(`/proc/${pid}/cmdline`, "utf8")
        .split("\0")
        .includes("--type=renderer");
    } catch {
      return false; // gone meanwhile
    }
  }).length;
}

/**
 * A stand-in for the desktop's xdg-open, first on the program's PATH: it writes each address it
 * is given to a file, one a line. Gives { env, opened() }.
 */
function recordingOpener(session) {
  const dir = session.tempDir("tapsmith-e2e-opener-");
  const log = path.join(dir, "opened.log");
  const script = path.join(dir, "xdg-open");
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, {
    mode: 0o755,
  });
  return {
    env: {
      PATH: `${dir}:${process.env.PATH}`,
      BROWSER: undefined,
      DEFAULT_BROWSER: undefined,
    },
    opened() {
      try {
        return fs.readFileSync(log, "utf8").split("\n").filter(Boolean);
      } catch (error) {
        if (error.code === "ENOENT") return [];
        throw error;
      }
    },
  };
}

test("every window the page opens is freed at once and outside addresses go to the system once", () =>
  withSession("bridge-window-open", async (s) => {
    const opener = recordingOpener(s);
    const program = await launch(s, { env: opener.env });
    const { page, port } = program;
    assert.deepEqual(await pages(port), [PAGE_URL]);
    const before = renderers(program.child);

    const outside = [];
    for (let i = 0; i < 60; ++i)
      outside.push(`mailto:someone${i}@example.invalid`);
    for (let i = 0; i < 10; ++i) outside.push(`tel:+8130000000${i}`);
    for (let i = 0; i < 10; ++i) outside.push(`https://example.invalid/${i}`);
    // Addresses the opener may not open: dropped, and their windows too.
    const refused = [
      "file:///etc/passwd",
      "ftp://example.invalid/",
      "ms-settings:display",
      "data:text/html,<p>x</p>",
      "about:blank",
      "",
    ];
    // Half of them as the page's own links open them: without opener or referrer.
    await page.evaluate(
      `(${JSON.stringify([...refused, ...outside])}).forEach((url, i) => {
        if (i % 2) window.open(url); else window.open(url, "_blank", "noopener,noreferrer");
      }), true`,
    );

    const opened = await waitFor(
      `the system to be handed all ${outside.length} outside addresses`,
      () => {
        const lines = opener.opened();
        return lines.length >= outside.length ? lines : null;
      },
    );
    assert.deepEqual([...opened].sort(), [...outside].sort());
    await waitFor("the opened windows' renderers to end", () =>
      renderers(program.child) <= before ? true : null,
    );
    assert.deepEqual(await pages(port), [PAGE_URL]);
    // Nothing more arrives later: the refused addresses never reach the system.
    assert.deepEqual(
      await page.reply("app|version", {}),
      process.env.TAPSMITH_VERSION,
    );
    assert.deepEqual([...opener.opened()].sort(), [...outside].sort());
    assert.ok(program.child.running, "the program ended");
  }));

test("a deeply nested payload is refused and the program stays up", () =>
  withSession("bridge-deep-payload", async (s) => {
    const { page, child } = await launch(s);
    const tooDeep =
      "command event|emit: the arguments nest deeper than 128 levels";
    const nested = await page.evaluate(
      `(() => {
        let payload = [];
        for (let i = 1; i < 200; ++i) payload = [payload];
        return window.__tapsmith.invoke("event|emit", { event: "x", payload })
          .then(() => "answered", (e) => String(e));
      })()`,
    );
    assert.equal(nested, tooDeep);
    const surrogate = await page.rejection("test_hotkey", {
      shortcut: "Control+\ud800",
    });
    assert.equal(
      surrogate,
      "command `test_hotkey`: the arguments hold a string that is not valid Unicode: \\ud800 is a high surrogate without the low one after it",
    );
    const wrong = await page.rejection("window|set_always_on_top", {
      value: "x",
    });
    assert.equal(
      wrong,
      "command `window|set_always_on_top` got an invalid argument `value`: invalid type: string, expected a boolean",
    );
    const huge = await page.rejection("window|set_min_size", {
      width: 1e12,
      height: 1,
    });
    assert.match(huge, /invalid argument `width`: invalid value: 1e\+12/);

    // A hundred thousand levels are more than the page's JSON.stringify can write, so the
    // text goes to the program's channel object directly, through a channel client of the
    // test's own (it takes the transport over from the page's client).
    const answers = await page.evaluate(
      `new Promise((resolve) => {
        new QWebChannel(qt.webChannelTransport, (channel) => {
          const bridge = channel.objects.tapsmith;
          const answers = {};
          bridge.settled.connect((id, ok, json) => {
            answers[id] = { ok, value: JSON.parse(json) };
            if (answers.deep && answers.after) resolve(answers);
          });
          const depth = 100000;
          bridge.invoke("event|emit",
            '{"event":"x","payload":' + "[".repeat(depth) + "]".repeat(depth) + "}", "deep");
          bridge.invoke("app|version", "{}", "after");
        });
      })`,
    );
    assert.deepEqual(answers.deep, { ok: false, value: tooDeep });
    assert.deepEqual(answers.after, {
      ok: true,
      value: process.env.TAPSMITH_VERSION,
    });
    assert.ok(child.running, "the program ended");
  }));

test("the window shows only the program's own page", () =>
  withSession("bridge-navigation", async (s) => {
    const { page } = await launch(s);
    for (const url of ["about:blank", "data:text/html,<p>x</p>"]) {
      // Page.navigate answers once the navigation has been decided; about:blank commits
      // without asking, and the program then loads its page again.
      await page.send("Page.navigate", { url });
      await waitFor(`the program's page back after ${url}`, () =>
        page.evaluate(
          `location.href === ${JSON.stringify(PAGE_URL)} && typeof window.__tapsmith === "object" && document.readyState === "complete"`,
        ),
      );
      assert.ok((await page.reply("load_config")).tabs.length > 0, url);
    }
  }));
