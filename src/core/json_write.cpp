/*
 * Appends compact JSON string literals and string arrays to a caller's buffer and never clears it;
 * the array writer quotes each item through the string writer and puts commas only between items.
 */
#include "core/json_write.hpp"

namespace tapsmith {

namespace {

// Bytes that cannot stand unescaped inside a JSON string.
constexpr bool needs_escape(unsigned char b) {
  return b < 0x20 || b == '"' || b == '\\';
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the current run of bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!needs_escape(b)) continue;
    // Bytes that need no escape are not copied one at a time: each escape first flushes the run
    // that began at `run`, and whatever follows the last escape is appended after the loop.
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void append_json_string_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
}

}  // namespace tapsmith
