import { describe, expect, it, vi } from "vitest";
import { config, loaded_store, tab } from "../test/configs";
import {
  keep_in_view_delta,
  keep_tab_in_view,
  scroll_step,
  scroll_tabs,
  tab_scroll_of,
  update_tab_scroll,
  wheel_to_strip_delta,
  WHEEL_LINE,
} from "./tab_scroll";

describe("tab_scroll_of", () => {
  it.each([
    // content W, visible V, offset X → scrollable, left, right
    [300, 300, 0, false, false, false],
    [301, 300, 0, false, false, false],
    [302, 300, 0, true, false, true],
    [500, 300, 0, true, false, true],
    [500, 300, 1, true, false, true],
    [500, 300, 2, true, true, true],
    [500, 300, 198, true, true, true],
    [500, 300, 199, true, true, false],
    [500, 300, 200, true, true, false],
    [200, 300, 0, false, false, false],
  ])("W=%i V=%i X=%i", (w, v, x, scrollable, left, right) => {
    expect(tab_scroll_of(w, v, x)).toEqual({ scrollable, left, right });
  });
});

describe("scroll_step", () => {
  it.each([
    [100, 96],
    [144, 96],
    [145, 97],
    [400, 352],
    [0, 96],
  ])("visible %i px scrolls %i px", (visible, step) => {
    expect(scroll_step(visible)).toBe(step);
  });
});

describe("wheel_to_strip_delta", () => {
  it.each([
    // deltaX, deltaY, deltaMode → sideways pixels (the page 300 px wide)
    [0, 100, 0, 100],
    [0, -53, 0, -53],
    [0, 3, 1, 3 * WHEEL_LINE],
    [0, -1, 2, -300],
    // Mostly sideways already, or no vertical turn: left to the strip.
    [40, 0, 0, 0],
    [60, 50, 0, 0],
    [-50, 50, 0, 0],
    [0, 0, 0, 0],
    // Mostly vertical with a little sideways: the vertical part counts.
    [10, 100, 0, 100],
  ])("x %i, y %i, mode %i gives %i", (x, y, mode, delta) => {
    expect(wheel_to_strip_delta(x, y, mode, 300)).toBe(delta);
  });
});

describe("keep_in_view_delta", () => {
  const strip = { left: 100, right: 500 };
  it.each([
    [{ left: 200, right: 300 }, 0],
    [{ left: 400, right: 488 }, 0],
    [{ left: 420, right: 489 }, 1],
    [{ left: 450, right: 550 }, 62],
    [{ left: 112, right: 200 }, 0],
    [{ left: 111, right: 200 }, -1],
    [{ left: 40, right: 120 }, -72],
    // Wider than the strip: its right edge wins.
    [{ left: 50, right: 600 }, 112],
  ])("target %o moves the offset by %i", (target, delta) => {
    expect(keep_in_view_delta(strip, target)).toBe(delta);
  });
});

/** A strip element with the given widths and offset, and boxes for its tabs. */
function strip_element(width: number, content: number, offset = 0) {
  const element = document.createElement("div");
  Object.defineProperty(element, "clientWidth", { value: width });
  Object.defineProperty(element, "scrollWidth", { value: content });
  element.scrollLeft = offset;
  element.getBoundingClientRect = () => new DOMRect(10, 0, width, 34);
  return element;
}

describe("update_tab_scroll", () => {
  it("stores the measured state and leaves an unchanged one alone", () => {
    const store = loaded_store(config([tab("t1", "タブ1")]));
    const listener = vi.fn();
    store.subscribe(listener);
    const element = strip_element(300, 302);

    update_tab_scroll(store, element);
    expect(store.get().tabScroll).toEqual({
      scrollable: true,
      left: false,
      right: true,
    });
    update_tab_scroll(store, element);
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("scroll_tabs", () => {
  it.each([
    [-1, 100, -96],
    [1, 100, 96],
    [1, 400, 352],
  ] as const)("direction %i with %i px visible", (direction, width, left) => {
    const element = strip_element(width, 2000);
    const scrollBy = vi.fn();
    element.scrollBy = scrollBy;
    scroll_tabs(element, direction);
    expect(scrollBy).toHaveBeenCalledExactlyOnceWith({
      left,
      behavior: "smooth",
    });
  });
});

describe("keep_tab_in_view", () => {
  it("brings the chosen tab in with 12 px to spare and measures again", () => {
    const store = loaded_store(config([tab("t1", "タブ1")]));
    const element = strip_element(300, 600, 0);
    const active = document.createElement("div");
    active.className = "tab is-active";
    active.getBoundingClientRect = () => new DOMRect(250, 0, 100, 34);
    element.append(active);

    keep_tab_in_view(store, element);
    // strip right = 310, target right = 350: 350 - 310 + 12
    expect(element.scrollLeft).toBe(52);
    expect(store.get().tabScroll).toEqual({
      scrollable: true,
      left: true,
      right: true,
    });
  });

  it("follows the name box while a tab is renamed", () => {
    const store = loaded_store(config([tab("t1", "タブ1")]), {
      renamingTabId: "t1",
    });
    const element = strip_element(300, 600, 100);
    const active = document.createElement("div");
    active.className = "tab is-active";
    active.getBoundingClientRect = () => new DOMRect(600, 0, 100, 34);
    const rename = document.createElement("div");
    rename.className = "tab-rename";
    rename.getBoundingClientRect = () => new DOMRect(0, 0, 100, 34);
    element.append(active, rename);

    keep_tab_in_view(store, element);
    // strip left = 10, target left = 0: back by 10 + 12 - 0
    expect(element.scrollLeft).toBe(78);
  });

  it("does nothing without a target", () => {
    const store = loaded_store(config([tab("t1", "タブ1")]));
    const element = strip_element(300, 600, 40);
    keep_tab_in_view(store, element);
    expect(element.scrollLeft).toBe(40);
  });
});
