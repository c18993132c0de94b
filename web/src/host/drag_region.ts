// The window has no system frame: the page marks the elements by which it is moved. A
// left press on a marked element itself (not on a child without the mark) and a move of the
// pointer with the button held start moving the window; a double press toggles it between
// maximised and normal.
//
// The move starts with the pointer's first movement, not with the press: once a move has
// started, a window manager takes the pointer, and the second press of a double press would
// never reach the page.

import type { MouseEvent } from "react";
import { start_dragging, toggle_maximize } from "./window";

/** Spread onto an element to mark it as a drag region. */
export const DRAG_REGION = { "data-drag-region": "" } as const;

/** How far the pointer moves, in CSS pixels, before a press becomes a move of the window. */
const MOVE_THRESHOLD = 3;

/** Ends the press that is waiting to become a move, if any. */
let stop_waiting: (() => void) | null = null;

function wait_for_move(x: number, y: number): void {
  stop_waiting?.();
  const move = (event: globalThis.MouseEvent) => {
    if ((event.buttons & 1) === 0) {
      stop();
      return;
    }
    if (
      Math.abs(event.screenX - x) < MOVE_THRESHOLD &&
      Math.abs(event.screenY - y) < MOVE_THRESHOLD
    )
      return;
    stop();
    start_dragging();
  };
  const stop = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", stop, true);
    window.removeEventListener("blur", stop);
    stop_waiting = null;
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", stop, true);
  window.addEventListener("blur", stop);
  stop_waiting = stop;
}

/** The mouse-down handler of an element that holds drag regions. */
export function on_drag_region_mouse_down(event: MouseEvent<Element>): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute("data-drag-region"))
    return;
  if (event.detail === 2) {
    stop_waiting?.();
    toggle_maximize();
  } else {
    wait_for_move(event.screenX, event.screenY);
  }
}
