// The record rules shared by both configuration readers: which JSON shapes a Config, Tab and
// Snippet accept, the defaults of absent fields and the order of the checks. A Source turns
// its input (JSON text, or a parsed value) into the calls below; it keeps the first error,
// and every call returns false once there is one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/config_json.hpp"

namespace tapsmith::detail {

enum class JsonKind { Null, Bool, Number, String, Array, Object, Other };

constexpr std::string_view kind_name(JsonKind k) {
  switch (k) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "a boolean";
    case JsonKind::Number:
      return "a number";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "a sequence";
    case JsonKind::Object:
      return "a map";
    case JsonKind::Other:
      break;
  }
  return "an unsupported value";
}

inline ReadError type_error(JsonKind found, std::string_view expected) {
  std::string m = "invalid type: ";
  m.append(kind_name(found)).append(", expected ").append(expected);
  return {ReadErrorKind::InvalidType, std::move(m), std::nullopt};
}

inline ReadError missing_field(std::string_view name) {
  return {ReadErrorKind::MissingField, "missing field `" + std::string(name) + "`", std::nullopt};
}

inline ReadError duplicate_field(std::string_view name) {
  return {ReadErrorKind::DuplicateField, "duplicate field `" + std::string(name) + "`",
          std::nullopt};
}

inline ReadError invalid_length(std::size_t count, std::string_view expected) {
  return {ReadErrorKind::InvalidLength,
          "invalid length " + std::to_string(count) + ", expected " + std::string(expected),
          std::nullopt};
}

// The fields of a record in their order. The leading `required` fields must be present; an
// array form needs at least that many elements.
template <std::size_t N>
struct RecordShape {
  std::string_view expecting;      // "struct Tab"
  std::string_view with_elements;  // "struct Tab with 3 elements"
  std::array<std::string_view, N> fields;
  std::size_t required;
};

inline constexpr RecordShape<2> kConfigShape{
    "struct Config", "struct Config with 2 elements", {"tabs", "useClipboard"}, 0};
inline constexpr RecordShape<3> kTabShape{
    "struct Tab", "struct Tab with 3 elements", {"id", "name", "snippets"}, 2};
inline constexpr RecordShape<4> kSnippetShape{
    "struct Snippet", "struct Snippet with 4 elements", {"id", "text", "hotkey", "memo"}, 2};

// A Source provides:
//   bool peek(JsonKind&)                      kind of the value that follows
//   bool take_string(std::string&)            after peek gave String
//   bool take_bool(bool&)                     after peek gave Bool
//   void take_null()                          after peek gave Null
//   void begin_object(), begin_array()        after peek gave Object / Array
//   bool next_key(bool& first, std::string_view& key, bool& more)
//   bool next_element(bool& first, bool& more)
//   bool skip()                               the value that follows, whatever it is
//   bool fail(ReadError)                      keeps the first error; always false
//   bool too_many_elements()                  a record's array form has an element too many;
//                                             always false
template <class Source>
class RecordReader {
 public:
  explicit RecordReader(Source& source) : s_(source) {}

  bool config(Config& out) {
    return record(kConfigShape, [&](std::size_t field) {
      return field == 0 ? list(out.tabs, &RecordReader::tab) : boolean(out.useClipboard);
    });
  }

 private:
  bool tab(Tab& out) {
    return record(kTabShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          return string(out.id);
        case 1:
          return string(out.name);
        default:
          return list(out.snippets, &RecordReader::snippet);
      }
    });
  }

  bool snippet(Snippet& out) {
    return record(kSnippetShape, [&](std::size_t field) {
      switch (field) {
        case 0:
          return string(out.id);
        case 1:
          return string(out.text);
        case 2:
          return optional_string(out.hotkey);
        default:
          return string(out.memo);
      }
    });
  }

  bool string(std::string& out) {
    JsonKind k{};
    if (!s_.peek(k)) return false;
    if (k != JsonKind::String) return s_.fail(type_error(k, "a string"));
    return s_.take_string(out);
  }

  bool optional_string(std::optional<std::string>& out) {
    JsonKind k{};
    if (!s_.peek(k)) return false;
    if (k == JsonKind::Null) {
      s_.take_null();
      out.reset();
      return true;
    }
    if (k != JsonKind::String) return s_.fail(type_error(k, "a string"));
    return s_.take_string(out.emplace());
  }

  bool boolean(bool& out) {
    JsonKind k{};
    if (!s_.peek(k)) return false;
    if (k != JsonKind::Bool) return s_.fail(type_error(k, "a boolean"));
    return s_.take_bool(out);
  }

  template <class T>
  bool list(std::vector<T>& out, bool (RecordReader::*item)(T&)) {
    JsonKind k{};
    if (!s_.peek(k)) return false;
    if (k != JsonKind::Array) return s_.fail(type_error(k, "a sequence"));
    s_.begin_array();
    out.clear();
    bool first = true;
    for (;;) {
      bool more = false;
      if (!s_.next_element(first, more)) return false;
      if (!more) return true;
      if (!(this->*item)(out.emplace_back())) return false;
    }
  }

  // Reads one record in its object or array form; `field(i)` reads the value of field i.
  template <std::size_t N, class ReadField>
  bool record(const RecordShape<N>& shape, ReadField field) {
    JsonKind k{};
    if (!s_.peek(k)) return false;
    if (k == JsonKind::Object) {
      s_.begin_object();
      std::array<bool, N> seen{};
      bool first = true;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!s_.next_key(first, key, more)) return false;
        if (!more) break;
        std::size_t i = 0;
        while (i < N && shape.fields[i] != key)
          ++i;
        if (i == N) {
          if (!s_.skip()) return false;
          continue;
        }
        if (seen[i]) return s_.fail(duplicate_field(shape.fields[i]));
        seen[i] = true;
        if (!field(i)) return false;
      }
      for (std::size_t i = 0; i < shape.required; ++i) {
        if (!seen[i]) return s_.fail(missing_field(shape.fields[i]));
      }
      return true;
    }
    if (k == JsonKind::Array) {
      s_.begin_array();
      std::size_t count = 0;
      bool first = true;
      for (;;) {
        bool more = false;
        if (!s_.next_element(first, more)) return false;
        if (!more) break;
        if (count == N) return s_.too_many_elements();
        if (!field(count)) return false;
        ++count;
      }
      if (count < shape.required) return s_.fail(invalid_length(count, shape.with_elements));
      return true;
    }
    return s_.fail(type_error(k, shape.expecting));
  }

  Source& s_;
};

}  // namespace tapsmith::detail
