// Operations on the page's own window. Their failures are of no interest to the user.

import { invoke } from "./client";

export function minimize_window(): void {
  invoke("window|minimize").catch(() => {});
}

export function start_dragging(): void {
  invoke("window|start_dragging").catch(() => {});
}

export function toggle_maximize(): void {
  invoke("window|internal_toggle_maximize").catch(() => {});
}

/** Hides the window to the notification area; the hotkeys keep working. */
export function close_to_tray(): void {
  invoke("hide_to_tray").catch(() => {});
}

/** Switches the snippet hotkeys' typing on or off. */
export function set_input_enabled(enabled: boolean): void {
  invoke("set_input_enabled", { enabled }).catch(() => {});
}
