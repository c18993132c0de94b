import { describe, expect, it } from "vitest";
import { normalise_snippet_text, trim_text } from "./text";

describe("normalise_snippet_text", () => {
  it.each([
    ["  a  \r\n b \r\n\r\n", "a\n b"],
    ["a\r\nb", "a\nb"],
    ["a\t\nb", "a\nb"],
    ["line one   \nline two\u3000", "line one\nline two"],
    ["a\rb", "a\rb"],
    ["a\r\nb\r", "a\nb"],
    ["a \r\nb", "a\nb"],
    ["\u3000全角\u3000", "全角"],
    ["\ufeffbom\ufeff", "bom"],
    ["\u00a0nbsp\u00a0", "nbsp"],
    ["\u2028a\u2029", "a"],
    ["\u000b\u000ca\u000b\u000c", "a"],
    ["\u2003em\u2009", "em"],
    ["a\n\n\nb", "a\n\n\nb"],
    ["  indented\n  also", "indented\n  also"],
  ])("%j is stored as %j", (typed, stored) => {
    expect(normalise_snippet_text(typed)).toBe(stored);
  });

  it.each([["  "], ["\r\n \r\n"], ["\u3000\t\ufeff"], [""]])(
    "%j is empty",
    (typed) => {
      expect(normalise_snippet_text(typed)).toBe("");
    },
  );

  // Characters that look empty but are not white space to the script engine stay.
  it.each([
    ["\u0085x\u0085", "\u0085x\u0085"],
    ["\u200bx\u200b", "\u200bx\u200b"],
  ])("%j keeps its ends", (typed, stored) => {
    expect(normalise_snippet_text(typed)).toBe(stored);
  });
});

describe("trim_text", () => {
  it.each([
    ["  x  ", "x"],
    ["\u3000メモ\ufeff", "メモ"],
    ["a  b", "a  b"],
    [" \n ", ""],
  ])("%j becomes %j", (typed, trimmed) => {
    expect(trim_text(typed)).toBe(trimmed);
  });
});
