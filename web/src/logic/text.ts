// Clean-up of what the user types. White space is what the script engine's trim removes:
// tab, line tabulation, form feed, space, no-break space, U+FEFF, the other space
// separators (U+3000 among them), line feed, carriage return, U+2028 and U+2029.

/**
 * A snippet's text as it is stored: CR LF becomes LF, every line loses its trailing white
 * space and the whole its leading and trailing white space. Spaces that start a line
 * after the first stay.
 */
export function normalise_snippet_text(text: string): string {
  return text
    .replaceAll("\r\n", "\n")
    .split("\n")
    .map((line) => line.trimEnd())
    .join("\n")
    .trim();
}

/** A memo or a tab name without white space at either end. */
export function trim_text(text: string): string {
  return text.trim();
}
