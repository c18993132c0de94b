// The window has no system frame: the page marks the elements by which it is moved. A
// left press on a marked element itself (not on a child without the mark) starts moving
// the window; a double press toggles it between maximised and normal.

import type { MouseEvent } from "react";
import { start_dragging, toggle_maximize } from "./window";

/** Spread onto an element to mark it as a drag region. */
export const DRAG_REGION = { "data-drag-region": "" } as const;

/** The mouse-down handler of an element that holds drag regions. */
export function on_drag_region_mouse_down(event: MouseEvent<Element>): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute("data-drag-region"))
    return;
  if (event.detail === 2) {
    toggle_maximize();
  } else {
    start_dragging();
  }
}
