// End-to-end tests of the main screen with more than a person types by hand: snippets of
// thousands of characters and long rows of tabs (as an import brings them). The real program
// on a virtual X server, used with the X pointer, wheel and keyboard (xdotool).
//
// Run through ctest (the test `e2e_main_screen`, see CMakeLists.txt).

import assert from "node:assert/strict";
import path from "node:path";
import { test } from "node:test";
import { screenshotRoot, useDesktop, xdotool } from "./desktop.mjs";
import { SCREENSHOTS, holdsFor, waitFor, withSession } from "./harness.mjs";
import { start } from "./page.mjs";

/** A text of `lines` lines of `width` characters each, `length` characters in all. */
function longText(length, lines, mark) {
  const width = Math.floor((length - (lines - 1)) / lines);
  const rows = [];
  for (let i = 0; i < lines; i += 1) {
    const row = `${mark}${i} `.padEnd(width, "abcdefghij");
    rows.push(row);
  }
  return rows.join("\n");
}

// In the page: how far the body scrolls past what it really holds, in pixels. Its real content
// is its children (tab bar, notice, table, notes) and its padding; anything more is room taken
// by something that does not show.
const EXTRA_SCROLL = `(() => {
  const body = document.querySelector(".app-body");
  const box = body.getBoundingClientRect();
  const style = getComputedStyle(body);
  let bottom = 0;
  for (const child of body.children)
    bottom = Math.max(bottom, child.getBoundingClientRect().bottom - box.top + body.scrollTop);
  const content = Math.max(body.clientHeight, bottom + parseFloat(style.paddingBottom));
  return body.scrollHeight - Math.ceil(content);
})()`;

// In the page: the shown pop-up card of the cell `selector` and the body's box, in window
// pixels: { card: { top, bottom }, body: { top, bottom }, lines }, or null while that cell's card
// does not show. (Right after the pointer moved, the page may not have seen the move yet and
// still show the card of the cell it came from.)
const shownCard = (selector) => `(() => {
  const cell = document.querySelector(${JSON.stringify(selector)});
  if (cell === null || !cell.matches(".cell-pop:hover")) return null;
  const card = getComputedStyle(cell, "::after");
  if (card.display === "none" || card.opacity !== "1") return null;
  const px = (v) => parseFloat(v) || 0;
  const cellBox = cell.getBoundingClientRect();
  let height = px(card.height);
  if (card.boxSizing !== "border-box")
    height += px(card.paddingTop) + px(card.paddingBottom) +
      px(card.borderTopWidth) + px(card.borderBottomWidth);
  const top = cellBox.top + px(card.top);
  const body = document.querySelector(".app-body").getBoundingClientRect();
  return {
    card: { top, bottom: top + height, height },
    body: { top: body.top, bottom: body.bottom },
    lines: Math.round((height - px(card.paddingTop) - px(card.paddingBottom)) / px(card.lineHeight)),
  };
})()`;

useDesktop("main-screen-desk");

test("snippets of 10,000 characters: their hidden pop-ups take no room, the wheel leaves the rows in place, and a shown pop-up stays inside the body, under the first row and above the last", () =>
  withSession("main-screen-long-snippets", async (s) => {
    const snippets = [];
    for (let i = 1; i <= 4; i += 1) {
      snippets.push({
        id: `s${i}`,
        text: longText(10000, 10, `row${i}-`),
        hotkey: `Control+Alt+Digit${i}`,
        memo: `memo ${i} `.repeat(200).trim(),
      });
    }
    const config = {
      tabs: [{ id: "tab-1", name: "タブ1", snippets }],
      useClipboard: false,
    };
    const { ui } = await start(s, { config });
    await waitFor("the four rows", async () => (await ui.rows()).length === 4);
    assert.equal(await ui.evaluate(EXTRA_SCROLL), 0);

    // The wheel over the rows (beside the cells with pop-ups): the body has nothing more to
    // show, so the tabs and the rows stay where they are.
    const wheels = await ui.evaluate(`(() => {
      window.__wheels = 0;
      addEventListener("wheel", () => { window.__wheels += 1; }, { capture: true, passive: true });
      return true;
    })()`);
    assert.equal(wheels, true);
    await ui.hover(".snippet-table tbody tr:first-child .cell-hotkey");
    // One turn at a time: the webview joins turns that come while it is busy.
    for (let turn = 1; turn <= 3; turn += 1) {
      await xdotool("click", "5");
      await waitFor(`the page to see turn ${turn} of the wheel`, () =>
        ui.evaluate(`window.__wheels >= ${turn}`),
      );
    }
    await holdsFor(
      "the body to stay at its top",
      () => ui.evaluate(`document.querySelector(".app-body").scrollTop === 0`),
      1000,
    );

    // The first row's text: the card lies under it, inside the body, its text cut short.
    for (const [row, side] of [
      ["first-child", "under"],
      ["last-child", "above"],
    ]) {
      const cell = `.snippet-table tbody tr:${row} td:first-child`;
      await ui.hover(cell);
      const shown = await waitFor(`the card of the ${row} row`, () =>
        ui.evaluate(shownCard(cell)),
      );
      await screenshotRoot(
        path.join(SCREENSHOTS, `main-screen-long-pop-${side}.png`),
      );
      const box = await ui.evaluate(
        `(() => { const r = document.querySelector(${JSON.stringify(cell)}).getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; })()`,
      );
      const message = JSON.stringify({ shown, cell: box });
      assert.ok(shown.card.top >= shown.body.top, message);
      assert.ok(shown.card.bottom <= shown.body.bottom, message);
      if (side === "under") assert.ok(shown.card.top >= box.bottom, message);
      else assert.ok(shown.card.bottom <= box.top, message);
      // Some lines of the text, not all of its hundreds.
      assert.ok(shown.lines >= 1 && shown.lines < 40, message);
      assert.equal(await ui.evaluate(EXTRA_SCROLL), 0, message);
    }
  }));

/** `count` tabs named タブ1 … with one snippet in the first. */
function manyTabs(count) {
  const tabs = [];
  for (let i = 1; i <= count; i += 1) {
    tabs.push({
      id: `tab-${i}`,
      name: `タブ${i}`,
      snippets:
        i === 1
          ? [{ id: "s1", text: "one", hotkey: "Control+Alt+KeyO", memo: "" }]
          : [],
    });
  }
  return { tabs, useClipboard: false };
}

// In the page: the strip's box, the active tab's box (its remove button included) and the
// strip's scroll offset.
const STRIP = `(() => {
  const strip = document.querySelector(".tab-strip");
  const s = strip.getBoundingClientRect();
  const active = strip.querySelector(".tab.is-active");
  const t = active === null ? null : active.getBoundingClientRect();
  return {
    left: s.left,
    right: s.right,
    offset: strip.scrollLeft,
    room: strip.scrollWidth - strip.clientWidth,
    active: t === null ? null : { left: t.left, right: t.right },
    body: document.querySelector(".app-body").scrollTop,
  };
})()`;

test("the last tab of a full strip renamed to a longer name is shown whole, its count and × included", () =>
  withSession("main-screen-rename-last", async (s) => {
    const { ui } = await start(s, { config: manyTabs(30) });
    // The → arrow up to the strip's end, then the last tab.
    await waitFor(
      "the → arrow to reach the strip's end",
      async () => {
        const end = await ui.evaluate(
          `document.querySelector(".tab-scroll[aria-label='次のタブを表示']").disabled`,
        );
        if (!end) await ui.click(".tab-scroll", "→");
        return end;
      },
      { interval: 300 },
    );
    // A tab's label reads its name and then its count.
    await ui.click(".tab .tab-label", "タブ300");
    await ui.waitShown(".tab.is-active .tab-remove");
    // A double click on it opens its name box.
    const at = await ui.screenSpot(".tab.is-active .tab-label");
    await xdotool("mousemove", at.x, at.y, "click", "--repeat", "2", "1");
    await ui.waitShown(".tab-rename-input");
    // A name three times as wide as the old one.
    const name = "MMMMMMMMMMMM";
    await ui.key("ctrl+a");
    await ui.type(name);
    await ui.waitValue(".tab-rename-input", name);
    await ui.key("Return");
    await waitFor("the tab to carry its new name", async () => {
      const tabs = await ui.tabs();
      return tabs.at(-1).name === name && tabs.at(-1).active;
    });
    let last = null;
    try {
      await waitFor("the renamed tab to show whole", async () => {
        last = await ui.evaluate(STRIP);
        return last.active.left >= last.left && last.active.right <= last.right;
      });
    } catch (error) {
      error.message += ` (${JSON.stringify(last)})`;
      throw error;
    }
    await screenshotRoot(
      path.join(SCREENSHOTS, "main-screen-renamed-last-tab.png"),
    );
  }));

test("a vertical wheel over the tab strip scrolls the tabs sideways, to the last one and back", () =>
  withSession("main-screen-wheel-tabs", async (s) => {
    const { ui } = await start(s, { config: manyTabs(80) });
    await waitFor("the strip to overflow", async () => {
      const strip = await ui.evaluate(STRIP);
      return strip.room > 1000;
    });
    assert.equal((await ui.evaluate(STRIP)).offset, 0);
    await ui.hover(".tab .tab-label", "タブ20");
    await xdotool("click", "5");
    const first = await waitFor(
      "one turn down to scroll the tabs on",
      async () => {
        const strip = await ui.evaluate(STRIP);
        return strip.offset > 0 ? strip : null;
      },
    );
    assert.equal(first.body, 0);

    // On to the end: the last tab shows and the → arrow is off.
    await waitFor(
      "the wheel to bring the last tab into view",
      async () => {
        const strip = await ui.evaluate(STRIP);
        if (strip.offset >= strip.room - 1) return true;
        await xdotool("click", "--repeat", "10", "--delay", "20", "5");
        return false;
      },
      { interval: 200, timeout: 60000 },
    );
    await ui.waitShown(".tab-scroll[aria-label='次のタブを表示']:disabled");
    await ui.hover(".tab .tab-label", "タブ800");

    // And back up to the first.
    await waitFor(
      "the wheel to bring the first tab back",
      async () => {
        const strip = await ui.evaluate(STRIP);
        if (strip.offset === 0) return true;
        await xdotool("click", "--repeat", "10", "--delay", "20", "4");
        return false;
      },
      { interval: 200, timeout: 60000 },
    );
    await ui.waitShown(".tab-scroll[aria-label='前のタブを表示']:disabled");
    assert.equal((await ui.evaluate(STRIP)).body, 0);
  }));
