#include "core/text_decode.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/unicode.hpp"

namespace tapsmith {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Pointer -> code point of the double-byte Shift_JIS codes; 0 where there is none.
constexpr char16_t kShiftJisIndex[] = {
#include "shift_jis_index.inc"
};
static_assert(sizeof(kShiftJisIndex) / sizeof(kShiftJisIndex[0]) == 60 * 188);

// A character as UTF-8: its length (0 for none) and bytes.
struct Utf8Char {
  std::uint8_t length = 0;
  char bytes[3] = {};
};

constexpr Utf8Char to_utf8(char32_t c) {  // c <= U+FFFF
  Utf8Char u;
  if (c == 0) return u;
  if (c < 0x80) {
    u.bytes[u.length++] = static_cast<char>(c);
  } else if (c < 0x800) {
    u.bytes[u.length++] = static_cast<char>(0xC0 | (c >> 6));
    u.bytes[u.length++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    u.bytes[u.length++] = static_cast<char>(0xE0 | (c >> 12));
    u.bytes[u.length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[u.length++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return u;
}

// The double-byte codes as UTF-8, the user-defined area (pointers 8836 to 10715, lead bytes
// F0-F9) mapped to the Private Use Area from U+E000.
constexpr auto kShiftJisUtf8 = [] {
  std::array<Utf8Char, 60 * 188> table{};
  for (std::size_t pointer = 0; pointer < table.size(); ++pointer) {
    table[pointer] = pointer >= 8836 && pointer <= 10715
                         ? to_utf8(static_cast<char32_t>(0xE000 - 8836 + pointer))
                         : to_utf8(kShiftJisIndex[pointer]);
  }
  return table;
}();

std::uint8_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// Collects UTF-8 output in a buffer that grows in large steps, so that the common
// one-character writes are a bounds check and a store.
class Utf8Out {
 public:
  explicit Utf8Out(std::size_t expected) { buffer_.resize(expected + 8); }

  void put(const Utf8Char& u) {
    if (buffer_.size() - length_ < 4) buffer_.resize(buffer_.size() * 2);
    std::memcpy(buffer_.data() + length_, u.bytes, 3);
    length_ += u.length;
  }

  void put(char32_t c) {
    if (buffer_.size() - length_ < 4) buffer_.resize(buffer_.size() * 2);
    char* p = buffer_.data() + length_;
    if (c < 0x80) {
      p[0] = static_cast<char>(c);
      length_ += 1;
    } else if (c < 0x800) {
      p[0] = static_cast<char>(0xC0 | (c >> 6));
      p[1] = static_cast<char>(0x80 | (c & 0x3F));
      length_ += 2;
    } else if (c < 0x10000) {
      p[0] = static_cast<char>(0xE0 | (c >> 12));
      p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (c & 0x3F));
      length_ += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | (c >> 18));
      p[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (c & 0x3F));
      length_ += 4;
    }
  }

  std::string finish() && {
    buffer_.resize(length_);
    return std::move(buffer_);
  }

 private:
  std::string buffer_;
  std::size_t length_ = 0;
};

}  // namespace

std::string decode_utf8(std::string_view bytes) {
  Utf8Out out(bytes.size());
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = byte_at(bytes, i);
    if (needed == 0) {
      if (b < 0x80) {
        out.put(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1, code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2, code_point = b & 0x0F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3, code_point = b & 0x07;
      } else {
        out.put(kReplacement);
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The sequence so far is one error; the byte starts afresh.
      code_point = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
      out.put(kReplacement);
      --i;
      continue;
    }
    lower = 0x80, upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.put(code_point);
      code_point = 0, needed = 0, seen = 0;
    }
  }
  if (needed != 0) out.put(kReplacement);
  return std::move(out).finish();
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  Utf8Out out(bytes.size() * 3 / 2);
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t unit = big_endian ? (byte_at(bytes, i) << 8) | byte_at(bytes, i + 1)
                                     : (byte_at(bytes, i + 1) << 8) | byte_at(bytes, i);
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        out.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      out.put(kReplacement);  // and the unit is read on its own below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.put(kReplacement);
    } else {
      out.put(unit);
    }
  }
  // A lead surrogate without its pair and an odd last byte are one error together.
  if (lead_surrogate != 0 || i < bytes.size()) out.put(kReplacement);
  return std::move(out).finish();
}

std::string decode_shift_jis(std::string_view bytes) {
  // The output through local pointers: stores through a char pointer kept in an object would
  // make the compiler load the object's fields again after each byte.
  std::string out(bytes.size() * 3 / 2 + 8, '\0');
  char* p = out.data();
  char* end = p + out.size();
  const auto put = [&](const Utf8Char& u) {
    if (end - p < 4) [[unlikely]] {
      const auto used = p - out.data();
      out.resize(out.size() * 2);
      p = out.data() + used;
      end = out.data() + out.size();
    }
    std::memcpy(p, u.bytes, 3);
    p += u.length;
  };
  static constexpr Utf8Char kReplacementUtf8 = to_utf8(kReplacement);
  const std::size_t size = bytes.size();
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = byte_at(bytes, i);
    if (b < 0x80) {
      put(Utf8Char{1, {static_cast<char>(b), 0, 0}});
    } else if (b == 0x80) {
      put(to_utf8(0x80));
    } else if (b >= 0xA1 && b <= 0xDF) {
      put(to_utf8(0xFF61 - 0xA1 + b));  // half-width katakana
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      if (i + 1 == size) {
        put(kReplacementUtf8);
        break;
      }
      const std::uint8_t trail = byte_at(bytes, i + 1);
      const bool valid_trail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
      const Utf8Char* c = nullptr;
      if (valid_trail) {
        c = &kShiftJisUtf8[(b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + trail -
                           (trail < 0x7F ? 0x40 : 0x41)];
      }
      if (c != nullptr && c->length != 0) {
        put(*c);
        ++i;
      } else {
        put(kReplacementUtf8);
        if (trail >= 0x80) ++i;  // an ASCII trail byte is read again on its own
      }
    } else {
      put(kReplacementUtf8);
    }
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

std::string decode_import_text(std::string_view bytes) {
  const auto starts_with = [&](std::string_view mark) { return bytes.starts_with(mark); };
  if (is_valid_utf8(bytes)) {
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    while (bytes.starts_with(kByteOrderMark))
      bytes.remove_prefix(kByteOrderMark.size());
    return std::string(bytes);
  }
  if (starts_with("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
  if (starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return decode_shift_jis(bytes);
}

}  // namespace tapsmith
