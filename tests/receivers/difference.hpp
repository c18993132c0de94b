// Says where a received text first parts from the expected one, by character, with the text
// around it, so that a failing run shows what went wrong rather than two long texts.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tapsmith::test {

namespace detail {

inline bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Moves back over `n` characters from byte `at`, or forward over them when n is negative.
inline std::size_t step_characters(std::string_view s, std::size_t at, int n) {
  for (; n > 0 && at > 0; --n) {
    do {
      --at;
    } while (at > 0 && continuation(s[at]));
  }
  for (; n < 0 && at < s.size(); ++n) {
    do {
      ++at;
    } while (at < s.size() && continuation(s[at]));
  }
  return at;
}

// The character at byte `at` as U+XXXX, or "the end".
inline std::string code_point_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return "the end";
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > s.size()) return "a stray byte";
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (b(at + i) & 0x3F);
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Control characters written out, so that a terminal shows the context as it is.
inline std::string visible(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

inline std::string around(std::string_view s, std::size_t at) {
  const std::size_t from = step_characters(s, at, 12);
  const std::size_t to = step_characters(s, at, -12);
  const std::size_t next = step_characters(s, at, -1);
  std::string out = from > 0 ? "..." : "";
  out += visible(s.substr(from, at - from));
  out += "[";
  out += visible(s.substr(at, next - at));
  out += "]";
  out += visible(s.substr(next, to - next));
  if (to < s.size()) out += "...";
  return out;
}

}  // namespace detail

// Empty when the texts are the same; otherwise where and how they differ.
inline std::string first_difference(std::string_view expected, std::string_view received) {
  if (expected == received) return {};
  std::size_t at = 0;
  while (at < expected.size() && at < received.size() && expected[at] == received[at])
    ++at;
  // Back to the start of the character in which they part.
  while (at > 0 && at < expected.size() && detail::continuation(expected[at]))
    --at;
  std::size_t character = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (!detail::continuation(expected[i])) ++character;
  }
  return std::to_string(received.size()) + " of " + std::to_string(expected.size()) +
         " bytes arrived; first difference at character " + std::to_string(character) + " (byte " +
         std::to_string(at) + "): expected " + detail::code_point_at(expected, at) + ", received " +
         detail::code_point_at(received, at) + "\n  expected " + detail::around(expected, at) +
         "\n  received " + detail::around(received, at);
}

// For a received text that may lack some characters of the expected one and must hold nothing
// else: how many characters are missing, or, when it is not so, where it goes wrong.
struct Lost {
  std::size_t characters = 0;
  std::string problem;  // empty when the received text is the expected one less some characters
};

// Characters are missing in runs of at most `longest_run`: a received character found only
// further on is a wrong one (in a text that repeats, it would be found a period later, and the
// whole period counted as missing).
inline Lost lost_characters(std::string_view expected, std::string_view received,
                            std::size_t longest_run) {
  Lost lost;
  std::size_t e = 0;
  std::size_t r = 0;
  while (r < received.size()) {
    const std::size_t r_next = detail::step_characters(received, r, -1);
    const std::string_view wanted = received.substr(r, r_next - r);
    // The next place where the expected text holds this character.
    std::size_t at = e;
    std::size_t skipped = 0;
    while (at < expected.size() &&
           expected.substr(at, detail::step_characters(expected, at, -1) - at) != wanted) {
      at = detail::step_characters(expected, at, -1);
      ++skipped;
    }
    if (at >= expected.size() || skipped > longest_run) {
      lost.problem = "received " + detail::code_point_at(received, r) + " where " +
                     (e < expected.size() ? detail::code_point_at(expected, e) : "the end") +
                     " was due, with no run of at most " + std::to_string(longest_run) +
                     " missing characters before it\n  received " + detail::around(received, r) +
                     "\n  expected " + detail::around(expected, e);
      return lost;
    }
    lost.characters += skipped;
    e = detail::step_characters(expected, at, -1);
    r = r_next;
  }
  while (e < expected.size()) {
    e = detail::step_characters(expected, e, -1);
    ++lost.characters;
  }
  return lost;
}

}  // namespace tapsmith::test
