// Where a table cell's hover pop-up (the card with the cell's full text) goes. The card
// stays inside the scrolling body, so that no part of it is cut off by the window's edge or
// hidden under the footer: it lies under the cell, or above it when the room under the cell
// is short and there is more above, and it holds no more lines than that room; a longer text
// ends in an ellipsis.

/** Space between the cell and its card, in pixels (the style sheet's). */
export const POP_GAP = 4;
/** Space kept between the card and the body's edge, in pixels. */
export const POP_EDGE = 6;
/** Room under a cell in which the card stays under it whatever the room above, in pixels. */
export const POP_ROOM_BELOW = 160;

interface Span {
  top: number;
  bottom: number;
}

export interface PopFit {
  /** The card goes above the cell. */
  above: boolean;
  /** The most lines of text the card shows, at least one. */
  lines: number;
}

/**
 * The card's side and its number of lines, from the cell's and the body's boxes (window
 * coordinates), the card's line height and its padding and borders together.
 */
export function pop_fit(
  cell: Span,
  body: Span,
  lineHeight: number,
  chrome: number,
): PopFit {
  const below = body.bottom - cell.bottom - POP_GAP - POP_EDGE;
  const aboveRoom = cell.top - body.top - POP_GAP - POP_EDGE;
  const above = below < POP_ROOM_BELOW && aboveRoom > below;
  const room = above ? aboveRoom : below;
  return {
    above,
    lines: Math.max(1, Math.floor((room - chrome) / lineHeight)),
  };
}

function pixels(value: string): number {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
}

/**
 * Fits the card of `cell` into `body` as the cell now lies: data-pop "above" or "below" and
 * the custom property --pop-lines, which the style sheet reads.
 */
export function fit_cell_pop(cell: HTMLElement, body: HTMLElement): void {
  const card = getComputedStyle(cell, "::after");
  const lineHeight = pixels(card.lineHeight);
  if (lineHeight <= 0) return;
  const chrome =
    pixels(card.paddingTop) +
    pixels(card.paddingBottom) +
    pixels(card.borderTopWidth) +
    pixels(card.borderBottomWidth);
  const fit = pop_fit(
    cell.getBoundingClientRect(),
    body.getBoundingClientRect(),
    lineHeight,
    chrome,
  );
  cell.dataset.pop = fit.above ? "above" : "below";
  cell.style.setProperty("--pop-lines", String(fit.lines));
}

/** The pointer came over `target`: fits the card of the cell it lies in, if any. */
export function fit_cell_pop_at(target: EventTarget | null): void {
  if (!(target instanceof Element)) return;
  const cell = target.closest(".cell-pop");
  const body = cell?.closest(".app-body");
  if (cell instanceof HTMLElement && body instanceof HTMLElement)
    fit_cell_pop(cell, body);
}

/** The body scrolled under a resting pointer: fits the card of the cell under it again. */
export function fit_hovered_cell_pop(body: HTMLElement): void {
  const cell = body.querySelector(".cell-pop:hover");
  if (cell instanceof HTMLElement) fit_cell_pop(cell, body);
}
