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

void append_utf8(std::string& out, char32_t c);

}  // namespace tapsmith
