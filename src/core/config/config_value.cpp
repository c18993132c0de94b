// The configuration reader over a JSON value that the command channel has already parsed.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config/config_json.hpp"
#include "core/import/record_reader.hpp"
#include "core/page/command_args.hpp"

namespace tapsmith {

namespace {

using detail::JsonKind;
using nlohmann::json;

// Maps nlohmann's value types onto the reader's kinds. Any other type, such as binary or
// discarded, becomes Other.
JsonKind kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return JsonKind::Null;
    case json::value_t::boolean:
      return JsonKind::Bool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return JsonKind::Number;
    case json::value_t::string:
      return JsonKind::String;
    case json::value_t::array:
      return JsonKind::Array;
    case json::value_t::object:
      return JsonKind::Object;
    default:
      return JsonKind::Other;
  }
}

// Walks the value: `current_` is the value to be read next, `open_` the containers being read.
// Objects hold their members in ascending byte order of the keys, so that is the order in
// which fields are read.
class ValueSource {
 public:
  explicit ValueSource(const json& value) : current_(&value) {}

  const ReadError& error() const { return *error_; }

  // Never fails: the value is already parsed, so there is no syntax or end-of-input error to
  // report.
  bool peek(JsonKind& kind) {
    kind = kind_of(*current_);
    return true;
  }
  bool take_string(std::string& out) {
    out = current_->get_ref<const std::string&>();
    return true;
  }
  bool take_bool(bool& out) {
    out = current_->get<bool>();
    return true;
  }
  void take_null() {}
  // Pushing the container starts at its first member. next_element then points current_ at each
  // member in turn.
  void begin_object() { open_.push_back({current_, current_->cbegin()}); }
  void begin_array() { open_.push_back({current_, current_->cbegin()}); }

  bool next_key(bool& first, std::string_view& key, bool& more) {
    // Reads the member as an element, and takes its key from the iterator saved before advancing.
    // At the closing step the container is already popped, so no key is read.
    if (!next_element(first, more) || !more) return true;
    key = open_.back().before_next.key();
    return true;
  }
  bool next_element(bool&, bool& more) {
    Open& o = open_.back();
    // Once every member is read, the container is popped and more is false.
    more = o.next != o.container->cend();
    if (!more) {
      open_.pop_back();
      return true;
    }
    // Keeps the member's iterator, because next moves past it while next_key still needs its key.
    o.before_next = o.next;
    current_ = &*o.next;
    ++o.next;
    return true;
  }
  // Needs no work: the value is already checked, and the next next_element call moves past it.
  bool skip() { return true; }

  bool too_many_elements() {
    // Reports an invalid-length error built from the array's size. The text reader reports
    // trailing characters here instead.
    return fail(detail::invalid_length(open_.back().container->size(), "fewer elements in array"));
  }

  bool fail(ReadError e) {
    if (!error_) error_ = std::move(e);
    return false;
  }

 private:
  struct Open {
    const json* container;
    json::const_iterator next;
    json::const_iterator before_next{};
  };

  const json* current_;
  std::vector<Open> open_;
  std::optional<ReadError> error_;
};

}  // namespace

Result<Config, ReadError> config_from_value(const json& value) {
  ValueSource source(value);
  Config config;
  if (!detail::RecordReader<ValueSource>(source).config(config)) return Failure{source.error()};
  return config;
}

Result<Config> config_argument(const json& args) {
  constexpr std::string_view kCommand = "save_config";
  constexpr std::string_view kKey = "config";
  // An args value that is not an object is treated like a missing key.
  const auto member = args.is_object() ? args.find(kKey) : args.end();
  if (!args.is_object() || member == args.end()) {
    return fail(missing_argument_error(kCommand, kKey));
  }
  auto config = config_from_value(*member);
  // The reader's error text, which carries no position, becomes the cause.
  if (!config) return fail(invalid_argument_error(kCommand, kKey, config.error().text()));
  return std::move(config).value();
}

}  // namespace tapsmith
