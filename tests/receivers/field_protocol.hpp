// The line protocol between a test and the text-field programs of this folder (tapsmith_qt_field,
// tapsmith_web_field): the test writes a command line on the program's standard input and reads
// one answer line from its standard output.
//
//   state  ->  STATE 1   the field has the keyboard focus and takes typed keys, or STATE 0
//   text   ->  TEXT <hex>  the field's whole text, its UTF-8 bytes as lower-case hex
//
// Hex keeps any text, line breaks included, on one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tapsmith::test::field {

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// The bytes of a hex text, or nothing when it is not one.
inline std::optional<std::string> from_hex(std::string_view hex) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace tapsmith::test::field
