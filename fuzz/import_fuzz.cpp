// Imports arbitrary file contents. No crash; every import that succeeds gives a
// configuration that passes validation and whose reply reads back the same.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/clibor.hpp"
#include "core/config_import.hpp"
#include "core/config_json.hpp"
#include "core/validate.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tapsmith;
  using fuzzing::check;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The Clibor reader on its own, whatever the bytes.
  if (auto clibor = import_clibor(bytes)) {
    check(validate_config(clibor->config).has_value(), "a Clibor import is valid");
    check(clibor->notes.size() <= MAX_NOTES + 1, "at most five notes and the count");
  }

  auto imported = import_bytes(bytes);
  if (!imported) {
    check(!imported.error().empty(), "a refused import says why");
    return 0;
  }
  check(validate_config(imported->config).has_value(), "an import is valid");
  const auto reply = nlohmann::json::parse(serialize_import_result(*imported), nullptr, false);
  check(!reply.is_discarded(), "the reply is JSON");
  auto config = config_from_value(reply["config"]);
  check(config.has_value() && *config == imported->config, "the reply's config reads back");
  check(reply["notes"].get<std::vector<std::string>>() == imported->notes, "the notes read back");
  return 0;
}
