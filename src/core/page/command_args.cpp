/*
 * Turns the JSON argument text of a page command into checked values and writes the error messages
 * for what it refuses. parse_arguments checks that the text is UTF-8 and prescans it for nesting
 * depth and unpaired surrogate escapes. Only then does it parse the text with exceptions off, and
 * it demands an object. An Arguments view then reads keys from that object: each required accessor
 * first tells a missing key from a null one, then reuses its optional twin, which treats null as
 * absent and checks type and range. Arguments holds only a pointer to its JSON, so the parsed
 * value must outlive it and every view made from it.
 */
#include "core/page/command_args.hpp"

#include <charconv>
#include <cmath>

#include "core/unicode.hpp"

namespace tapsmith {

namespace {

using nlohmann::json;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of the escape "\uXXXX" starting at text[pos], if there is a whole one.
std::optional<unsigned> unicode_escape(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    if (!is_hex(text[i])) return std::nullopt;
    const char c = text[i];
    unit = unit * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// Walks the text once, as the parser would, without building anything: counts the nesting
// of arrays and objects outside strings and pairs the surrogate escapes inside them. Syntax
// errors are left to the parser.
std::optional<std::string> prescan(std::string_view command, std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  // Outside strings only quotes and brackets matter, so brackets inside a string such as "[["
  // never add depth.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxArgumentDepth) {
          return "command " + std::string(command) + ": the arguments nest deeper than " +
                 std::to_string(kMaxArgumentDepth) + " levels";
        }
      } else if ((c == ']' || c == '}') && depth > 0) {
        // Unmatched closers leave the depth at zero instead of wrapping the unsigned count.
        --depth;
      }
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const auto unit = unicode_escape(text, i);
      if (!unit) {
        ++i;  // the escaped character; a malformed escape is the parser's to report
        continue;
      }
      // A low surrogate reached here has no high one before it, because a paired low surrogate is
      // skipped together with its high one.
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return unpaired_surrogate_error(command, *unit);
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        const auto low = unicode_escape(text, i + 6);
        if (!low || *low < 0xDC00 || *low > 0xDFFF) {
          return unpaired_surrogate_error(command, *unit);
        }
        i += 6;
      }
      i += 5;
    }
  }
  return std::nullopt;
}

// to_chars with no format gives the shortest text that reads back as the same double, so 0.1 is
// written as "0.1".
std::string number_text(double value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

std::string range_text(double min, double max) {
  return "a number from " + number_text(min) + " to " + number_text(max);
}

}  // namespace

std::string missing_argument_error(std::string_view command, std::string_view key) {
  std::string out = "command `";
  out.append(command).append("` is missing its argument `").append(key).append("`");
  return out;
}

std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view cause) {
  std::string out = "command `";
  out.append(command).append("` got an invalid argument `").append(key).append("`: ").append(cause);
  return out;
}

std::string invalid_unicode_error(std::string_view command, std::string_view detail) {
  std::string out = "command `";
  out.append(command)
      .append("`: the arguments hold a string that is not valid Unicode: ")
      .append(detail);
  return out;
}

std::string unpaired_surrogate_error(std::string_view command, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escape = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    escape += kHex[(unit >> shift) & 0xF];
  return invalid_unicode_error(command, unit >= 0xDC00
                                            ? escape +
                                                  " is a low surrogate without the high one "
                                                  "before it"
                                            : escape +
                                                  " is a high surrogate without the low one "
                                                  "after it");
}

Result<json> parse_arguments(std::string_view command, std::string_view text) {
  // UTF-8 is checked before anything else, so the prescan and the parser see only well-formed
  // bytes; a bad byte gets the "not UTF-8" message.
  if (!is_valid_utf8(text)) return fail(invalid_unicode_error(command, "the text is not UTF-8"));
  if (auto refused = prescan(command, text)) return fail(std::move(*refused));
  // With allow_exceptions false, the parser returns a discarded value on a syntax error instead of
  // throwing.
  json args = json::parse(text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    return fail("command " + std::string(command) + ": the arguments are not a JSON object");
  }
  return args;
}

Arguments::Arguments(std::string_view command, const json& args, std::string prefix)
    : command_(command), args_(&args), prefix_(std::move(prefix)) {}

// Keeps a key whose value is null, unlike find, so that required can tell a missing key from a
// null one.
const json* Arguments::present(std::string_view key) const {
  if (!args_->is_object()) return nullptr;
  const auto it = args_->find(key);
  return it == args_->end() ? nullptr : &*it;
}

const json* Arguments::find(std::string_view key) const {
  const json* value = present(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

std::optional<std::string> Arguments::required(std::string_view key,
                                               std::string_view expected) const {
  const json* value = present(key);
  if (value == nullptr) return missing(key);
  // A null value counts as present but of the wrong type, and the message names its type as null.
  if (value->is_null()) return wrong_type(key, *value, expected);
  return std::nullopt;
}

std::string Arguments::name(std::string_view key) const {
  return prefix_ + std::string(key);
}

std::string Arguments::missing(std::string_view key) const {
  return missing_argument_error(command_, name(key));
}

std::string Arguments::wrong_type(std::string_view key, const json& value,
                                  std::string_view expected) const {
  return invalid_argument_error(
      command_, name(key),
      "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected));
}

Result<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return fail(wrong_type(key, *value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

Result<bool> Arguments::boolean(std::string_view key) const {
  // The presence check runs first because the optional reader would report a missing or null key
  // as an empty success.
  if (auto refused = required(key, "a boolean")) return fail(std::move(*refused));
  auto value = optional_boolean(key);
  if (!value) return fail(std::move(value).error());
  return **value;
}

Result<std::optional<std::string>> Arguments::optional_string(std::string_view key) const {
  const json* value = find(key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return fail(wrong_type(key, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::string> Arguments::string(std::string_view key) const {
  if (auto refused = required(key, "a string")) return fail(std::move(*refused));
  auto value = optional_string(key);
  if (!value) return fail(std::move(value).error());
  return std::move(**value);
}

Result<std::optional<double>> Arguments::optional_number(std::string_view key, double min,
                                                         double max) const {
  const json* value = find(key);
  if (value == nullptr) return std::optional<double>();
  // The message names the expected range even for a wrong type, so the page learns what is wanted.
  if (!value->is_number()) return fail(wrong_type(key, *value, range_text(min, max)));
  const double number = value->get<double>();
  // NaN fails both comparisons, so it is refused with the infinities.
  if (!std::isfinite(number) || !(number >= min && number <= max)) {
    // For example, 1.5 with a range of 0 to 1 gives "invalid value: 1.5, expected a number from 0
    // to 1".
    return fail(invalid_argument_error(
        command_, name(key),
        "invalid value: " + number_text(number) + ", expected " + range_text(min, max)));
  }
  return std::optional<double>(number);
}

Result<double> Arguments::number(std::string_view key, double min, double max) const {
  if (auto refused = required(key, range_text(min, max))) return fail(std::move(*refused));
  auto value = optional_number(key, min, max);
  if (!value) return fail(std::move(value).error());
  return **value;
}

Result<std::optional<std::int64_t>> Arguments::optional_integer(std::string_view key,
                                                                std::int32_t min,
                                                                std::int32_t max) const {
  const json* value = find(key);
  if (value == nullptr) return std::optional<std::int64_t>();
  const std::string expected =
      "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  if (!value->is_number()) return fail(wrong_type(key, *value, expected));
  // get<double> reads integers too, so 7 and 7.0 both pass, while 7.5 fails the trunc check.
  const double number = value->get<double>();
  // Every 32-bit bound is exact as a double, so a number within them converts safely.
  if (!std::isfinite(number) || !(number >= min && number <= max) || std::trunc(number) != number) {
    return fail(invalid_argument_error(
        command_, name(key), "invalid value: " + number_text(number) + ", expected " + expected));
  }
  return std::optional<std::int64_t>(static_cast<std::int64_t>(number));
}

Result<std::optional<std::vector<std::string>>> Arguments::optional_strings(
    std::string_view key) const {
  using Strings = std::optional<std::vector<std::string>>;
  const json* value = find(key);
  if (value == nullptr) return Strings();
  if (!value->is_array()) return fail(wrong_type(key, *value, "an array of strings"));
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const json& item = (*value)[i];
    if (!item.is_string()) {
      // The failing element is named by its index, such as "tags[2]", and wrong_type adds the
      // view's prefix.
      return fail(wrong_type(std::string(key) + "[" + std::to_string(i) + "]", item, "a string"));
    }
    strings.push_back(item.get<std::string>());
  }
  return Strings(std::move(strings));
}

Result<std::optional<std::vector<Arguments>>> Arguments::optional_objects(
    std::string_view key) const {
  using Objects = std::optional<std::vector<Arguments>>;
  const json* value = find(key);
  if (value == nullptr) return Objects();
  if (!value->is_array()) return fail(wrong_type(key, *value, "an array of objects"));
  std::vector<Arguments> objects;
  for (std::size_t i = 0; i < value->size(); ++i) {
    const json& item = (*value)[i];
    const std::string item_name = std::string(key) + "[" + std::to_string(i) + "]";
    if (!item.is_object()) return fail(wrong_type(item_name, item, "an object"));
    // Each element becomes a view whose prefix carries its path, so an error on "key" inside the
    // second item of "steps", in a view prefixed "a.", reads "a.steps[1].key".
    objects.emplace_back(command_, item, name(item_name) + ".");
  }
  return Objects(std::move(objects));
}

const json& Arguments::any(std::string_view key) const {
  // A static null stands in for an absent or null key, so callers always get a reference and need
  // no pointer check.
  static const json kNull;
  const json* value = find(key);
  return value != nullptr ? *value : kNull;
}

}  // namespace tapsmith
