#include "core/import/text_decode.hpp"

#include <algorithm>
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

// Appends UTF-8 output to a string that grows in large steps, so that the common
// one-character writes are a bounds check and a store.
class Utf8Out {
 public:
  Utf8Out(std::string& target, std::size_t expected) : out_(target), length_(target.size()) {
    out_.resize(length_ + expected + 8);
  }
  Utf8Out(const Utf8Out&) = delete;
  Utf8Out& operator=(const Utf8Out&) = delete;
  ~Utf8Out() { out_.resize(length_); }

  void put(char32_t c) {
    if (out_.size() - length_ < 4) out_.resize(out_.size() * 2);
    char* p = out_.data() + length_;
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

  void append(std::string_view bytes) {
    if (out_.size() - length_ < bytes.size() + 4)
      out_.resize(std::max(out_.size() * 2, length_ + bytes.size() + 8));
    std::memcpy(out_.data() + length_, bytes.data(), bytes.size());
    length_ += bytes.size();
  }

 private:
  std::string& out_;
  std::size_t length_;
};

// The decoders below read one piece of the bytes. Each appends the text of the characters
// that the piece holds whole and returns how many bytes that took. A character cut at the end
// of the piece is left unread unless `last`; the next call starts at its first byte, where
// the decoder holds no state, so decoding in pieces gives the same text as decoding at once.

std::size_t decode_utf8_part(std::string_view bytes, bool last, std::string& target) {
  Utf8Out out(target, bytes.size());
  char32_t code_point = 0;
  int needed = 0, seen = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  std::size_t start = 0;  // where the sequence being read began
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = byte_at(bytes, i);
    if (needed == 0) {
      start = i;
      if (b < 0x80) {
        std::size_t end = i + 1;
        while (end < bytes.size() && byte_at(bytes, end) < 0x80)
          ++end;
        out.append(bytes.substr(i, end - i));
        i = end - 1;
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
  if (needed != 0) {
    if (!last) return start;
    out.put(kReplacement);
  }
  return bytes.size();
}

std::size_t decode_utf16_part(std::string_view bytes, bool big_endian, bool last,
                              std::string& target) {
  Utf8Out out(target, bytes.size() * 3 / 2);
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
  if (!last) return lead_surrogate != 0 ? i - 2 : i;
  // A lead surrogate without its pair and an odd last byte are one error together.
  if (lead_surrogate != 0 || i < bytes.size()) out.put(kReplacement);
  return bytes.size();
}

std::size_t decode_shift_jis_part(std::string_view bytes, bool last, std::string& out) {
  // The output through local pointers: stores through a char pointer kept in an object would
  // make the compiler load the object's fields again after each byte.
  const std::size_t base = out.size();
  out.resize(base + bytes.size() * 3 / 2 + 8);
  char* p = out.data() + base;
  char* end = out.data() + out.size();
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
  std::size_t i = 0;
  for (; i < size; ++i) {
    const std::uint8_t b = byte_at(bytes, i);
    if (b < 0x80) {
      put(Utf8Char{1, {static_cast<char>(b), 0, 0}});
    } else if (b == 0x80) {
      put(to_utf8(0x80));
    } else if (b >= 0xA1 && b <= 0xDF) {
      put(to_utf8(0xFF61 - 0xA1 + b));  // half-width katakana
    } else if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) {
      if (i + 1 == size) {
        if (!last) break;  // the trail byte is in the next piece
        put(kReplacementUtf8);
        continue;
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
  return i;
}

// The length of the UTF-8 sequence that a byte starts; 0 when it starts none.
std::size_t utf8_sequence_length(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The length of a UTF-8 sequence cut at the end of `bytes` that more bytes could complete; 0
// when the bytes end on a whole character (or on something no byte can mend).
std::size_t cut_utf8_sequence(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const std::uint8_t b = byte_at(bytes, bytes.size() - back);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    return utf8_sequence_length(b) > back ? back : 0;
  }
  return 0;
}

}  // namespace

void ImportEncodingProbe::feed(std::string_view bytes) {
  if (head_.size() < 3) head_.append(bytes.substr(0, 3 - head_.size()));
  if (!valid_utf8_) return;
  if (!carry_.empty()) {
    // Complete the cut sequence first; it starts with its first byte.
    const std::size_t length = utf8_sequence_length(byte_at(carry_, 0));
    const std::size_t take = std::min(bytes.size(), length - carry_.size());
    carry_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (carry_.size() < length) return;  // this piece was shorter than the rest of it
    valid_utf8_ = is_valid_utf8(carry_);
    carry_.clear();
    if (!valid_utf8_) return;
  }
  const std::size_t cut = cut_utf8_sequence(bytes);
  valid_utf8_ = is_valid_utf8(bytes.substr(0, bytes.size() - cut));
  if (valid_utf8_) carry_.assign(bytes.substr(bytes.size() - cut));
}

ImportEncoding ImportEncodingProbe::encoding() const {
  if (valid_utf8_ && carry_.empty()) return ImportEncoding::Utf8;
  const std::string_view head = head_;
  if (head.starts_with("\xEF\xBB\xBF")) return ImportEncoding::Utf8WithMark;
  if (head.starts_with("\xFF\xFE")) return ImportEncoding::Utf16Le;
  if (head.starts_with("\xFE\xFF")) return ImportEncoding::Utf16Be;
  return ImportEncoding::ShiftJis;
}

namespace {

std::size_t mark_length(ImportEncoding encoding) {
  switch (encoding) {
    case ImportEncoding::Utf8WithMark:
      return 3;
    case ImportEncoding::Utf16Le:
    case ImportEncoding::Utf16Be:
      return 2;
    case ImportEncoding::Utf8:
    case ImportEncoding::ShiftJis:
      break;
  }
  return 0;
}

}  // namespace

ImportDecoder::ImportDecoder(ImportEncoding encoding)
    : encoding_(encoding), mark_left_(mark_length(encoding)) {}

void ImportDecoder::decode(std::string_view bytes, std::string& out) {
  const std::size_t skipped = std::min(mark_left_, bytes.size());
  mark_left_ -= skipped;
  bytes.remove_prefix(skipped);
  if (carry_.empty()) {
    decode_part(bytes, false, out);
    return;
  }
  joined_.assign(carry_).append(bytes);
  carry_.clear();
  decode_part(joined_, false, out);
}

void ImportDecoder::finish(std::string& out) {
  decode_part(std::exchange(carry_, {}), true, out);
}

void ImportDecoder::decode_part(std::string_view bytes, bool last, std::string& out) {
  const std::size_t before = out.size();
  std::size_t used = 0;
  switch (encoding_) {
    case ImportEncoding::Utf8:
    case ImportEncoding::Utf8WithMark:
      used = decode_utf8_part(bytes, last, out);
      break;
    case ImportEncoding::Utf16Le:
    case ImportEncoding::Utf16Be:
      used = decode_utf16_part(bytes, encoding_ == ImportEncoding::Utf16Be, last, out);
      break;
    case ImportEncoding::ShiftJis:
      used = decode_shift_jis_part(bytes, last, out);
      break;
  }
  carry_.assign(bytes.substr(used));
  if (!at_start_ || out.size() == before) return;
  at_start_ = false;
  if (encoding_ == ImportEncoding::Utf8) {
    // Byte-order marks at the very start of valid UTF-8, however many, are not text.
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::size_t marks = before;
    while (std::string_view(out).substr(marks).starts_with(kByteOrderMark))
      marks += kByteOrderMark.size();
    out.erase(before, marks - before);
    at_start_ = out.size() == before;
  }
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  decode_utf8_part(bytes, true, out);
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  decode_utf16_part(bytes, big_endian, true, out);
  return out;
}

std::string decode_shift_jis(std::string_view bytes) {
  std::string out;
  decode_shift_jis_part(bytes, true, out);
  return out;
}

std::string decode_import_text(std::string_view bytes) {
  ImportEncodingProbe probe;
  probe.feed(bytes);
  ImportDecoder decoder(probe.encoding());
  std::string text;
  decoder.decode(bytes, text);
  decoder.finish(text);
  return text;
}

}  // namespace tapsmith
