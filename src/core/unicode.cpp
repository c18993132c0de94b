/*
 * UTF-8 decoding and White_Space handling. next_code_point decodes one well-formed sequence; for
 * anything else it gives kInvalidCodePoint and moves one byte on. is_valid_utf8, is_blank and
 * trim_white_space all walk their text through it. kInvalidCodePoint is not white space, so
 * malformed bytes count as content when blanks are tested or trimmed.
 */
#include "core/unicode.hpp"

namespace tapsmith {

namespace {

constexpr bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

// pos must be below text.size(), because the first byte is read without a check.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - pos;
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Well-formed sequences (Unicode table 3-7): the second byte's range depends on the first.
  std::size_t len = 0;
  // Bounds for the second byte, narrowed below for some first bytes; later bytes only need to be
  // continuation bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  // C0, C1 and F5 to FF, and stray continuation bytes, fall through to the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
    // E0 needs a second byte from A0, which rules out overlong forms below U+0800; ED stops at 9F,
    // which rules out the surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
    // F0 needs a second byte from 90, which rules out overlong forms below U+10000; F4 stops at
    // 8F, which keeps the result at most U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kInvalidCodePoint;
  }
  // left < len is tested before any byte after pos is read, so a sequence cut short at the end of
  // the text reads nothing beyond it.
  if (left < len || at(pos + 1) < lo || at(pos + 1) > hi) {
    ++pos;
    return kInvalidCodePoint;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(at(pos + i))) {
      ++pos;
      return kInvalidCodePoint;
    }
    // Example: C3 A9 starts with c = 3, and (3 << 6) | 0x29 gives 0xE9, "é".
    c = (c << 6) | (at(pos + i) & 0x3F);
  }
  pos += len;
  return c;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII are the common case; skip them without decoding.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (next_code_point(bytes, pos) == kInvalidCodePoint) return false;
  }
  return true;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// An empty text is blank; any malformed byte makes the text not blank.
bool is_blank(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_code_point(text, pos))) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t start = 0;
  while (start < text.size()) {
    if (byte(start) < 0x80 && !is_white_space(byte(start))) break;  // the common case
    std::size_t next = start;
    if (!is_white_space(next_code_point(text, next))) break;
    start = next;
  }
  std::size_t end = text.size();
  while (end > start) {
    if (byte(end - 1) < 0x80) {
      if (!is_white_space(byte(end - 1))) break;
      --end;
      continue;
    }
    // The last character's first byte: at most three continuation bytes back.
    std::size_t first = end - 1;
    // Backs up over at most three continuation bytes, and never past start.
    while (first > start && end - first < 4 && (byte(first) & 0xC0) == 0x80)
      --first;
    std::size_t after = first;
    // The trim stops unless the tail decodes to one white-space character ending exactly at end;
    // malformed tail bytes stop it too. Example: a trailing E3 80 80 decodes to U+3000, after
    // equals end, and end moves back three bytes.
    if (!is_white_space(next_code_point(text, after)) || after != end) break;
    end = first;
  }
  return text.substr(start, end - start);
}

}  // namespace tapsmith
