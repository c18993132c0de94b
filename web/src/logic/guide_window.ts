// The window while the first-run guide shows: small, at the top-left corner of the screen
// and above other windows, so that it stays readable beside the settings window it opened.
// When the guide ends the window gets its old place and size back.

import {
  invoke,
  type PhysicalPosition,
  type PhysicalSize,
} from "../host/client";
import type { GuideStep } from "../state/app_state";
import { run_each, run_in_turn, type Step } from "./in_turn";

/** Logical pixels. */
export interface Size {
  width: number;
  height: number;
}

export const GUIDE_MIN_SIZE: Size = Object.freeze({ width: 500, height: 520 });
/** The main window's own minimum, given back when the guide ends. */
export const MAIN_MIN_SIZE: Size = Object.freeze({ width: 700, height: 460 });

/** The guide's window size for a step: step 3 needs room for the next-start choice. */
export function guide_size(step: GuideStep): Size {
  return { width: 520, height: step === 3 ? 760 : 680 };
}

/** Where the window was and how large, in physical pixels, when the guide started. */
export interface SavedGeometry {
  position: PhysicalPosition;
  size: PhysicalSize;
}

export interface GuideWindow {
  /**
   * The guide has begun to show: keeps the window's geometry (unless one is kept already),
   * then sets the guide's minimum size, its size for the current step, the top-left corner,
   * always on top, and shows, unminimises and focuses the window. Each operation starts
   * only after the one before succeeded; the first failure ends it without a word, and so
   * does the end of the guide.
   */
  start(step: () => GuideStep): Promise<void>;
  /**
   * The guide has ended: once the start has come to its end, gives the kept geometry back
   * (always on top off, the main minimum size, the old size, the old place), each operation
   * whether the one before failed or not; then forgets it.
   */
  end(): Promise<void>;
  /** The kept geometry, if any. */
  saved(): SavedGeometry | null;
}

function is_number(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

async function read_geometry(): Promise<SavedGeometry> {
  const [position, size] = await Promise.all([
    invoke("window|outer_position"),
    invoke("window|outer_size"),
  ]);
  if (
    !is_number(position?.x) ||
    !is_number(position.y) ||
    !is_number(size?.width) ||
    !is_number(size.height)
  ) {
    throw new Error("the window's geometry could not be read");
  }
  return {
    position: { x: position.x, y: position.y },
    size: { width: size.width, height: size.height },
  };
}

export function create_guide_window(): GuideWindow {
  let saved: SavedGeometry | null = null;
  let showing = false;
  let starting: Promise<unknown> = Promise.resolve();

  // A step of the start that no longer runs once the guide has ended.
  const while_showing =
    (step: Step): Step =>
    () => {
      if (!showing) return Promise.reject(new Error("the guide has ended"));
      return step();
    };

  return {
    start(step) {
      showing = true;
      const run = run_in_turn(
        [
          async () => {
            if (saved === null) saved = await read_geometry();
          },
          () => invoke("window|set_min_size", { ...GUIDE_MIN_SIZE }),
          () =>
            invoke("window|set_size", {
              ...guide_size(step()),
              physical: false,
            }),
          () => invoke("window|set_position", { x: 0, y: 0, physical: false }),
          () => invoke("window|set_always_on_top", { value: true }),
          () => invoke("window|show"),
          () => invoke("window|unminimize"),
          () => invoke("window|set_focus"),
        ].map(while_showing),
      );
      starting = run;
      return run.then(() => undefined);
    },
    async end() {
      showing = false;
      await starting;
      const geometry = saved;
      if (geometry === null || showing) return;
      saved = null;
      await run_each([
        () => invoke("window|set_always_on_top", { value: false }),
        () => invoke("window|set_min_size", { ...MAIN_MIN_SIZE }),
        () => invoke("window|set_size", { ...geometry.size, physical: true }),
        () =>
          invoke("window|set_position", {
            ...geometry.position,
            physical: true,
          }),
      ]);
    },
    saved: () => saved,
  };
}

/** Sets the guide's window size for the step; a failure is of no interest. */
export function fit_guide_window(step: GuideStep): void {
  invoke("window|set_size", { ...guide_size(step), physical: false }).catch(
    () => {},
  );
}
