// Small Unicode helpers over UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tapsmith {

// Returned by next_code_point for a byte that does not start a well-formed sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the code point at text[pos] and advances pos past it. A malformed sequence
// (overlong, surrogate, above U+10FFFF, cut short) yields kInvalidCodePoint and
// advances by one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// Whether the bytes are well-formed UTF-8 as Unicode defines it.
bool is_valid_utf8(std::string_view bytes) noexcept;

// The Unicode White_Space property. U+200B, U+180E and U+FEFF are not white space.
bool is_white_space(char32_t c) noexcept;

// Empty, or nothing but White_Space characters.
bool is_blank(std::string_view text) noexcept;

// The text without the White_Space characters at its start and end.
std::string_view trim_white_space(std::string_view text) noexcept;

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  char bytes[4];
  std::size_t n = 0;
  if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  out.append(bytes, n);
}

}  // namespace tapsmith
