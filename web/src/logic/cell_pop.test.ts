import { describe, expect, it } from "vitest";
import { POP_EDGE, POP_GAP, POP_ROOM_BELOW, pop_fit } from "./cell_pop";

describe("pop_fit", () => {
  // A body from 100 to 500 px, lines of 20 px, 18 px of padding and borders.
  const body = { top: 100, bottom: 500 };
  const fit = (top: number, bottom: number) =>
    pop_fit({ top, bottom }, body, 20, 18);
  const roomUnder = (bottom: number) => 500 - bottom - POP_GAP - POP_EDGE;
  const roomAbove = (top: number) => top - 100 - POP_GAP - POP_EDGE;

  it.each([
    // cell top, bottom → side, lines
    [140, 180, false, Math.floor((roomUnder(180) - 18) / 20)],
    // Room enough under the cell: under it, even with more above.
    [280, 320, false, Math.floor((roomUnder(320) - 18) / 20)],
    // Short room under it and more above: above.
    [420, 460, true, Math.floor((roomAbove(420) - 18) / 20)],
    // Short room on both sides, less above: under, with one line at least.
    [104, 495, false, 1],
  ])("a cell from %i to %i", (top, bottom, above, lines) => {
    expect(fit(top, bottom)).toEqual({ above, lines });
  });

  it("keeps the card under the cell while the room there reaches the preferred room", () => {
    const bottom = 500 - POP_GAP - POP_EDGE - POP_ROOM_BELOW;
    expect(fit(bottom - 40, bottom).above).toBe(false);
    expect(fit(bottom - 39, bottom + 1).above).toBe(true);
  });

  it("never gives a card taller than its room", () => {
    for (let bottom = 120; bottom <= 500; bottom += 7) {
      const top = bottom - 30;
      const { above, lines } = fit(top, bottom);
      const room = above ? roomAbove(top) : roomUnder(bottom);
      if (room >= 38) expect(lines * 20 + 18).toBeLessThanOrEqual(room);
      expect(lines).toBeGreaterThanOrEqual(1);
    }
  });
});
