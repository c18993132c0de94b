// Texts that the typing tests and the typing benchmark send: characters drawn from an alphabet
// in a fixed pseudo-random order, so that each character follows many different ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/unicode.hpp"

namespace tapsmith::test {

// `count` characters drawn from the alphabet, as UTF-8.
inline std::string drawn_from(const std::u32string& alphabet, std::size_t count) {
  std::string out;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    x = x * 1103515245 + 12345;
    append_utf8(out, alphabet[(x >> 8) % alphabet.size()]);
  }
  return out;
}

inline std::u32string code_points(char32_t first, char32_t last) {
  std::u32string a;
  for (char32_t c = first; c <= last; ++c)
    a += c;
  return a;
}

// Hiragana, katakana and the first `kanji` CJK ideographs.
inline std::u32string japanese_alphabet(std::size_t kanji) {
  return code_points(0x3041, 0x3093) + code_points(0x30A1, 0x30F3) +
         code_points(0x4E00, 0x4E00 + static_cast<char32_t>(kanji) - 1);
}

inline std::u32string emoji_alphabet() {
  return code_points(0x1F600, 0x1F64F);
}

}  // namespace tapsmith::test
