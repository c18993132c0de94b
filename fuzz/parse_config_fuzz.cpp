// Feeds arbitrary bytes to the configuration text reader. Beyond "no crash and no sanitizer
// report", whatever the reader accepts must survive both writers unchanged and must read the
// same through the parsed-value reader.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/config/config_json.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tapsmith;
  using fuzzing::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_config(text);
  if (!parsed) {
    const ReadError& e = parsed.error();
    check(e.position.has_value() && e.position->line >= 1 && e.position->column >= 1,
          "a text reader error carries its line and column");
    check(!e.message.empty(), "a text reader error says what is wrong");
    return 0;
  }
  const Config& config = *parsed;

  auto pretty = parse_config(serialize_config_pretty(config));
  check(pretty.has_value() && *pretty == config, "the pretty form reads back equal");
  auto compact = parse_config(serialize_config(config));
  check(compact.has_value() && *compact == config, "the compact form reads back equal");

  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond what a double holds, in a skipped member: JSON allows it, nlohmann
    // does not. Nothing to compare then.
    return 0;
  } catch (const nlohmann::json::exception&) {
    check(false, "text the reader accepts is JSON");
  }
  auto from_value = config_from_value(value);
  check(from_value.has_value() && *from_value == config, "the value reader reads the same");
  return 0;
}
