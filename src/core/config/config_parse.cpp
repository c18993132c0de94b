// The strict text reader of the configuration. It works on the text in place and copies only
// the strings that become fields; positions are worked out only when an error is reported.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/config/config_json.hpp"
#include "core/import/record_reader.hpp"
#include "core/unicode.hpp"

namespace tapsmith {

namespace {

using detail::JsonKind;

constexpr bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Bytes that stand for themselves inside a string: printable ASCII but the quote and backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b)
    t[b] = b != '"' && b != '\\';
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition p{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++p.column;  // continuation bytes belong to the character before them
    }
  }
  return p;
}

class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  ReadError error() const {
    ReadError e = *error_;
    e.position = position_of(text_, error_offset_);
    return e;
  }

  bool peek(JsonKind& kind) {
    skip_space();
    if (at_end()) return end_of_input();
    switch (text_[pos_]) {
      case '"':
        kind = JsonKind::String;
        return string_token();
      case '[':
        kind = JsonKind::Array;
        return true;
      case '{':
        kind = JsonKind::Object;
        return true;
      case 'n':
        kind = JsonKind::Null;
        return literal("null");
      case 't':
        kind = JsonKind::Bool;
        return literal("true");
      case 'f':
        kind = JsonKind::Bool;
        return literal("false");
      default:
        if (text_[pos_] == '-' || is_digit(text_[pos_])) {
          kind = JsonKind::Number;
          return number();
        }
        return syntax("expected a value");
    }
  }

  bool take_string(std::string& out) {
    out.assign(string_);
    pos_ = token_end_;
    return true;
  }
  bool take_bool(bool& out) {
    out = text_[pos_] == 't';
    pos_ = token_end_;
    return true;
  }
  void take_null() { pos_ = token_end_; }
  void begin_object() { ++pos_; }
  void begin_array() { ++pos_; }

  bool next_key(bool& first, std::string_view& key, bool& more) {
    if (!next_item(first, '}', more)) return false;
    if (!more) return true;
    if (text_[pos_] != '"') return syntax("expected a key in double quotes");
    if (!scan_string(key)) return false;
    skip_space();
    if (at_end()) return end_of_input();
    if (text_[pos_] != ':') return syntax("expected `:`");
    ++pos_;
    return true;
  }

  bool next_element(bool& first, bool& more) { return next_item(first, ']', more); }

  // Reads any value for its syntax only, to any depth, without recursion.
  bool skip() {
    std::string closers;
    for (;;) {
      JsonKind kind{};
      if (!peek(kind)) return false;
      bool more = false;
      bool first = true;
      if (kind == JsonKind::Object || kind == JsonKind::Array) {
        const char closer = kind == JsonKind::Object ? '}' : ']';
        ++pos_;
        std::string_view key;
        if (!(closer == '}' ? next_key(first, key, more) : next_item(first, closer, more))) {
          return false;
        }
        if (more) {
          closers.push_back(closer);
          continue;  // the first member's value follows
        }
      } else {
        pos_ = token_end_;
      }
      // A value is complete: close containers until one has another member.
      for (;;) {
        if (closers.empty()) return true;
        first = false;
        const char closer = closers.back();
        std::string_view key;
        if (!(closer == '}' ? next_key(first, key, more) : next_item(first, closer, more))) {
          return false;
        }
        if (more) break;
        closers.pop_back();
      }
    }
  }

  // After the value: nothing but white space may follow.
  bool finish() {
    skip_space();
    if (!at_end()) return fail(ReadErrorKind::TrailingCharacters, "trailing characters");
    return true;
  }

  // The element at the reading position is one more than the record has fields.
  bool too_many_elements() {
    return fail(ReadErrorKind::TrailingCharacters, "trailing characters");
  }

  // Keeps the first error, at the reading position.
  bool fail(ReadError e) {
    if (!error_) {
      error_ = std::move(e);
      error_offset_ = pos_;
    }
    return false;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_]))
      ++pos_;
  }

  bool fail(ReadErrorKind kind, std::string message) {
    return fail(ReadError{kind, std::move(message), std::nullopt});
  }
  bool syntax(std::string message) { return fail(ReadErrorKind::Syntax, std::move(message)); }
  bool end_of_input() { return fail(ReadErrorKind::EndOfInput, "unexpected end of input"); }

  // Moves to the next member or element of a container whose opening bracket or previous
  // item has been read. `more` is false at the closing bracket, which is then consumed.
  bool next_item(bool& first, char closer, bool& more) {
    skip_space();
    if (at_end()) return end_of_input();
    if (text_[pos_] == closer) {
      ++pos_;
      more = false;
      return true;
    }
    if (!first) {
      if (text_[pos_] != ',') {
        return syntax(closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      }
      ++pos_;
      skip_space();
      if (at_end()) return end_of_input();
      if (text_[pos_] == closer) return syntax("trailing comma");
    }
    first = false;
    more = true;
    return true;
  }

  // Reads the whole string, so a malformed one is a syntax error even where a value of
  // another type is expected; the reading position stays at its start.
  bool string_token() {
    const std::size_t start = pos_;
    if (!scan_string(string_)) return false;
    token_end_ = pos_;
    pos_ = start;
    return true;
  }

  bool literal(std::string_view word) {
    const std::string_view rest = text_.substr(pos_, word.size());
    if (rest == word) {
      token_end_ = pos_ + word.size();
      return true;
    }
    if (word.starts_with(rest)) {
      pos_ = text_.size();
      return end_of_input();
    }
    return syntax("expected a value");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    std::size_t p = pos_;
    const auto digits = [&] {
      const std::size_t start = p;
      while (p < text_.size() && is_digit(text_[p]))
        ++p;
      return p > start;
    };
    const auto bad = [&]() {
      if (p >= text_.size()) {
        pos_ = p;
        return end_of_input();
      }
      pos_ = p;
      return syntax("invalid number");
    };
    if (text_[p] == '-') ++p;
    if (p < text_.size() && text_[p] == '0') {
      ++p;
      if (p < text_.size() && is_digit(text_[p])) {
        pos_ = p;
        return syntax("invalid number: leading zero");
      }
    } else if (!digits()) {
      return bad();
    }
    if (p < text_.size() && text_[p] == '.') {
      ++p;
      if (!digits()) return bad();
    }
    if (p < text_.size() && (text_[p] == 'e' || text_[p] == 'E')) {
      ++p;
      if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) ++p;
      if (!digits()) return bad();
    }
    token_end_ = p;
    return true;
  }

  // Reads the string at the reading position. `out` is its content: a view of the text when
  // the string holds no escape, else of the unescaped copy in scratch_.
  bool scan_string(std::string_view& out) {
    const char* data = text_.data();
    const std::size_t size = text_.size();
    const std::size_t start = ++pos_;
    std::size_t run = start;  // start of the bytes not yet copied to scratch_
    bool escaped = false;
    for (;;) {
      while (pos_ < size && kPlainStringByte[static_cast<unsigned char>(data[pos_])])
        ++pos_;
      if (pos_ >= size) return end_of_input();
      const auto b = static_cast<unsigned char>(data[pos_]);
      if (b == '"') {
        if (escaped) {
          scratch_.append(data + run, pos_ - run);
          out = scratch_;
        } else {
          out = text_.substr(start, pos_ - start);
        }
        ++pos_;
        return true;
      }
      if (b == '\\') {
        if (!escaped) scratch_.clear();
        escaped = true;
        scratch_.append(data + run, pos_ - run);
        if (!unescape()) return false;
        run = pos_;
      } else if (b < 0x20) {
        return syntax("control character in a string");
      } else {
        std::size_t p = pos_;
        if (next_code_point(text_, p) == kInvalidCodePoint) return syntax("invalid UTF-8");
        pos_ = p;
      }
    }
  }

  // At a backslash inside a string: appends the escaped character to scratch_.
  bool unescape() {
    ++pos_;
    if (at_end()) return end_of_input();
    const char c = text_[pos_++];
    switch (c) {
      case '"':
        scratch_ += '"';
        return true;
      case '\\':
        scratch_ += '\\';
        return true;
      case '/':
        scratch_ += '/';
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        break;
      default:
        --pos_;
        return syntax("invalid escape");
    }
    char32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return syntax("lone surrogate in \\u escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") {
        if (std::string_view("\\u").starts_with(text_.substr(pos_))) {
          pos_ = text_.size();  // the text ends where the low half should begin
          return end_of_input();
        }
        return syntax("lone surrogate in \\u escape");
      }
      pos_ += 2;
      char32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return syntax("lone surrogate in \\u escape");
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(scratch_, unit);
    return true;
  }

  bool hex4(char32_t& out) {
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return end_of_input();
      const int v = hex_value(text_[pos_]);
      if (v < 0) return syntax("invalid \\u escape");
      out = (out << 4) | static_cast<char32_t>(v);
      ++pos_;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t token_end_ = 0;  // end of the value that peek() read
  std::string_view string_;    // the content of the string that peek() read
  std::string scratch_;        // unescaped strings
  std::optional<ReadError> error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

Result<Config, ReadError> parse_config(std::string_view text) {
  TextSource source(text);
  Config config;
  if (!detail::RecordReader<TextSource>(source).config(config) || !source.finish()) {
    return Failure{source.error()};
  }
  return config;
}

}  // namespace tapsmith
