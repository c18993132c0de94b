import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  idle_hide_enabled,
  start_idle_hide,
  type IdleHideInputs,
} from "./idle_hide";

const OPEN: IdleHideInputs = {
  configLoaded: true,
  termsAccepted: true,
  guideShowing: false,
  editorOpen: false,
  confirmOpen: false,
  renaming: false,
  fileBusy: false,
  settingsOpen: false,
  updatePromptOpen: false,
};

describe("idle_hide_enabled", () => {
  it("runs on the main screen with nothing open", () => {
    expect(idle_hide_enabled(OPEN)).toBe(true);
  });

  it.each([
    ["configLoaded", false],
    ["termsAccepted", false],
    ["guideShowing", true],
    ["editorOpen", true],
    ["confirmOpen", true],
    ["renaming", true],
    ["fileBusy", true],
    ["settingsOpen", true],
    ["updatePromptOpen", true],
  ] as const)("is off with %s %s", (input, value) => {
    expect(idle_hide_enabled({ ...OPEN, [input]: value })).toBe(false);
  });
});

describe("start_idle_hide", () => {
  let fading: boolean[];
  let hide: ReturnType<typeof vi.fn>;
  let stop: (() => void) | undefined;

  beforeEach(() => {
    vi.useFakeTimers();
    fading = [];
    hide = vi.fn();
  });
  afterEach(() => {
    stop?.();
    stop = undefined;
    vi.useRealTimers();
  });

  const start = () => {
    stop = start_idle_hide(window, document, {
      setFading: (f) => fading.push(f),
      hide: hide as () => void,
    });
  };
  const last = () => fading.at(-1);

  it("fades from the third second and hides once at the sixth", () => {
    start();
    expect(last()).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(last()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(last()).toBe(true);
    vi.advanceTimersByTime(2999);
    expect(hide).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hide).toHaveBeenCalledTimes(1);
    expect(last()).toBe(false);
    vi.advanceTimersByTime(60000);
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["mousemove", () => window.dispatchEvent(new MouseEvent("mousemove"))],
    ["mousedown", () => window.dispatchEvent(new MouseEvent("mousedown"))],
    [
      "keydown",
      () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })),
    ],
    ["wheel", () => window.dispatchEvent(new WheelEvent("wheel"))],
    ["focus", () => window.dispatchEvent(new FocusEvent("focus"))],
    [
      "visibilitychange",
      () => document.dispatchEvent(new Event("visibilitychange")),
    ],
    [
      "a key press in the page",
      () =>
        document.body.dispatchEvent(
          new KeyboardEvent("keydown", { bubbles: true }),
        ),
    ],
  ])(
    "%s during the fade brings the window back and counts anew",
    (_, activity) => {
      start();
      vi.advanceTimersByTime(4000);
      expect(last()).toBe(true);
      activity();
      expect(last()).toBe(false);
      vi.advanceTimersByTime(2999);
      expect(last()).toBe(false);
      vi.advanceTimersByTime(1);
      expect(last()).toBe(true);
      vi.advanceTimersByTime(3000);
      expect(hide).toHaveBeenCalledTimes(1);
    },
  );

  it("hides six seconds after the last activity, not nine", () => {
    start();
    vi.advanceTimersByTime(2000);
    window.dispatchEvent(new MouseEvent("mousemove"));
    vi.advanceTimersByTime(5999);
    expect(hide).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it("keeps listening while hidden: showing the window again starts a new count", () => {
    start();
    vi.advanceTimersByTime(6000);
    expect(hide).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new FocusEvent("focus"));
    vi.advanceTimersByTime(3000);
    expect(last()).toBe(true);
    vi.advanceTimersByTime(3000);
    expect(hide).toHaveBeenCalledTimes(2);
  });

  it("stops its timers and listeners and ends the fade", () => {
    start();
    vi.advanceTimersByTime(4000);
    expect(last()).toBe(true);
    stop!();
    stop = undefined;
    expect(last()).toBe(false);
    const count = fading.length;
    window.dispatchEvent(new MouseEvent("mousemove"));
    document.dispatchEvent(new Event("visibilitychange"));
    vi.advanceTimersByTime(60000);
    expect(hide).not.toHaveBeenCalled();
    expect(fading).toHaveLength(count);
  });

  it("ignores events it does not count as activity", () => {
    start();
    vi.advanceTimersByTime(3000);
    window.dispatchEvent(new MouseEvent("click"));
    window.dispatchEvent(new KeyboardEvent("keyup"));
    window.dispatchEvent(new Event("resize"));
    vi.advanceTimersByTime(3000);
    expect(hide).toHaveBeenCalledTimes(1);
  });
});
