// The configuration's JSON form: two writers (compact for command replies, pretty for
// config.json and export files) and two readers (strict JSON text, and a value the command
// channel has already parsed).
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/result.hpp"

namespace tapsmith {

// One JSON object, no white space outside strings.
std::string serialize_config(const Config& config);

// Two spaces per level, ": " after keys, line feeds, no line feed after the final "}".
std::string serialize_config_pretty(const Config& config);

// The reply of the load_config command: the compact JSON text.
std::string config_response(Config config);

enum class ReadErrorKind {
  InvalidType,         // a value of the wrong JSON type
  MissingField,        // a required key absent from an object
  DuplicateField,      // a field's key twice in one object (text only)
  InvalidLength,       // a record's array form too short (or, for values, too long)
  TrailingCharacters,  // text after the value, or an extra array element (text only)
  Syntax,              // not strict JSON
  EndOfInput,          // the text ended inside or before the value
};

// Line and column (both from 1; the column counts characters) where reading stopped.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;

  bool operator==(const TextPosition&) const = default;
};

struct ReadError {
  ReadErrorKind kind;
  std::string message;
  std::optional<TextPosition> position;  // the text reader always gives one

  // The message, followed by " at line L column C" when there is a position.
  std::string text() const;
};

// Reads exactly one Config from strict JSON text (UTF-8). Both the object form and the
// array form of each record are accepted; unknown keys are skipped.
Result<Config, ReadError> parse_config(std::string_view text);

// Reads a Config from an already parsed JSON value. Members are looked at in the ascending
// byte order of their keys; the errors carry no position.
Result<Config, ReadError> config_from_value(const nlohmann::json& value);

// Takes the `config` member of the save_config command's arguments. The error is the
// command channel's argument error text, naming the key and the command.
Result<Config> config_argument(const nlohmann::json& args);

}  // namespace tapsmith
