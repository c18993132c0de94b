// The tab strip's overflow: whether it scrolls, the arrow buttons' steps, and keeping the
// chosen tab (or the open name box) in view.

import type { TabScroll } from "../state/app_state";
import type { AppStore } from "../state/store";

/** Room kept between the tab in view and the strip's edge, in pixels. */
export const KEEP_IN_VIEW_MARGIN = 12;

/**
 * The strip's overflow state from its content width W, visible width V and scroll offset
 * X. A difference of one pixel is rounding and does not count.
 */
export function tab_scroll_of(
  contentWidth: number,
  visibleWidth: number,
  offset: number,
): TabScroll {
  return {
    scrollable: contentWidth - visibleWidth > 1,
    left: offset > 1,
    right: offset + visibleWidth < contentWidth - 1,
  };
}

/** How far one arrow press scrolls: most of the visible width, at least 96 px. */
export function scroll_step(visibleWidth: number): number {
  return Math.max(visibleWidth - 48, 96);
}

interface Edges {
  left: number;
  right: number;
}

/** The change of the scroll offset that brings the target into the strip's view. */
export function keep_in_view_delta(strip: Edges, target: Edges): number {
  if (target.right > strip.right - KEEP_IN_VIEW_MARGIN) {
    return target.right - strip.right + KEEP_IN_VIEW_MARGIN;
  }
  if (target.left < strip.left + KEEP_IN_VIEW_MARGIN) {
    return -(strip.left + KEEP_IN_VIEW_MARGIN - target.left);
  }
  return 0;
}

/** Measures the strip and stores its overflow state when it changed. */
export function update_tab_scroll(store: AppStore, strip: HTMLElement): void {
  const next = tab_scroll_of(
    strip.scrollWidth,
    strip.clientWidth,
    strip.scrollLeft,
  );
  const now = store.get().tabScroll;
  if (
    now.scrollable !== next.scrollable ||
    now.left !== next.left ||
    now.right !== next.right
  ) {
    store.update({ tabScroll: next });
  }
}

/** An arrow button: scrolls the strip smoothly back (-1) or on (1). */
export function scroll_tabs(strip: HTMLElement, direction: -1 | 1): void {
  strip.scrollBy({
    left: direction * scroll_step(strip.clientWidth),
    behavior: "smooth",
  });
}

/** How far one line of a wheel that counts in lines scrolls the strip, in pixels. */
export const WHEEL_LINE = 40;

// WheelEvent's deltaMode values (pixels are 0).
const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

/**
 * The sideways distance for a wheel turn over the strip: a vertical turn (deltaY in the
 * unit of deltaMode: pixels, lines or pages of `pageWidth`) becomes horizontal. A turn that
 * is mostly sideways (a tilting wheel, a touchpad) gives 0: the strip scrolls by itself.
 */
export function wheel_to_strip_delta(
  deltaX: number,
  deltaY: number,
  deltaMode: number,
  pageWidth: number,
): number {
  if (deltaY === 0 || Math.abs(deltaX) >= Math.abs(deltaY)) return 0;
  const unit =
    deltaMode === DOM_DELTA_LINE
      ? WHEEL_LINE
      : deltaMode === DOM_DELTA_PAGE
        ? pageWidth
        : 1;
  return deltaY * unit;
}

/**
 * A wheel turn over the strip: while the strip overflows, a vertical turn scrolls it
 * sideways instead of scrolling the page. A strip that fits leaves the wheel to the page.
 */
export function scroll_tabs_by_wheel(
  strip: HTMLElement,
  event: WheelEvent,
): void {
  if (!tab_scroll_of(strip.scrollWidth, strip.clientWidth, 0).scrollable)
    return;
  const delta = wheel_to_strip_delta(
    event.deltaX,
    event.deltaY,
    event.deltaMode,
    strip.clientWidth,
  );
  if (delta === 0) return;
  event.preventDefault();
  strip.scrollLeft += delta;
}

/** Scrolls the open name box, else the chosen tab, fully into the strip's view. */
export function keep_tab_in_view(store: AppStore, strip: HTMLElement): void {
  const target = strip.querySelector(
    store.get().renamingTabId !== null ? ".tab-rename" : ".tab.is-active",
  );
  if (target === null) return;
  const delta = keep_in_view_delta(
    strip.getBoundingClientRect(),
    target.getBoundingClientRect(),
  );
  if (delta !== 0) strip.scrollLeft += delta;
  update_tab_scroll(store, strip);
}
