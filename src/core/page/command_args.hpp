// Taking a call's arguments from the page: the argument text is checked before it is parsed
// (nesting depth, Unicode) and every key is then read through `Arguments`, which checks its
// JSON type and range. Nothing here throws: a bad argument is a message, in the command
// channel's own wording, shared by the program's commands and the framework operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tapsmith {

// How deeply the page's arguments may nest arrays and objects. Copying and writing JSON
// recurse once per level, so an unbounded depth would overflow the stack; the program's own
// page never goes beyond a handful of levels.
inline constexpr std::size_t kMaxArgumentDepth = 128;

// The largest window coordinate or size the page may ask for (Qt's own widget size limit).
inline constexpr double kMaxWindowExtent = 16777215;

// A key the command needs is absent from the page's arguments.
std::string missing_argument_error(std::string_view command, std::string_view key);

// A key is present but its value cannot be read; `cause` is the reader's own text.
std::string invalid_argument_error(std::string_view command, std::string_view key,
                                   std::string_view cause);

// The page's arguments hold text that is not Unicode; `detail` says where.
std::string invalid_unicode_error(std::string_view command, std::string_view detail);

// The same for a UTF-16 surrogate code unit `unit` that has no partner.
std::string unpaired_surrogate_error(std::string_view command, unsigned unit);

// Parses the argument text of one call into a JSON object. Refused, before anything is
// parsed, when it nests deeper than kMaxArgumentDepth or holds a string that is not valid
// Unicode (an unpaired surrogate escape or bytes that are not UTF-8); refused when it is not
// one JSON object.
Result<nlohmann::json> parse_arguments(std::string_view command, std::string_view text);

// Checked reading of the keys of one call's arguments. The required readers refuse an absent
// key as missing and null as a wrong type; the optional ones take both as not given.
class Arguments {
 public:
  // `args` must outlive the reader. `prefix` goes before every key in messages (for the
  // members of a nested object, e.g. "filters[0].").
  Arguments(std::string_view command, const nlohmann::json& args, std::string prefix = {});

  std::string_view command() const { return command_; }

  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  // A finite number from `min` to `max`.
  Result<double> number(std::string_view key, double min, double max) const;
  Result<std::optional<double>> optional_number(std::string_view key, double min, double max) const;
  // A whole number from `min` to `max`.
  Result<std::optional<std::int64_t>> optional_integer(std::string_view key, std::int32_t min,
                                                       std::int32_t max) const;
  // An array of strings.
  Result<std::optional<std::vector<std::string>>> optional_strings(std::string_view key) const;
  // An array of objects, each read by a reader of its own.
  Result<std::optional<std::vector<Arguments>>> optional_objects(std::string_view key) const;
  // Any JSON value, null when absent.
  const nlohmann::json& any(std::string_view key) const;

 private:
  // The value of `key`, or null when it is absent.
  const nlohmann::json* present(std::string_view key) const;
  // The value of `key`, or null when it is absent or null.
  const nlohmann::json* find(std::string_view key) const;
  // The refusal of a required key that is absent or null.
  std::optional<std::string> required(std::string_view key, std::string_view expected) const;
  std::string name(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, const nlohmann::json& value,
                         std::string_view expected) const;

  std::string_view command_;
  const nlohmann::json* args_;
  std::string prefix_;
};

}  // namespace tapsmith
