// Imports arbitrary file contents. No crash; every import that succeeds gives a
// configuration that passes validation and whose reply reads back the same; read in small
// pieces, the bytes give the same result or the same refusal.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/config/config_json.hpp"
#include "core/config/validate.hpp"
#include "core/import/clibor.hpp"
#include "core/import/config_import.hpp"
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
  const auto in_pieces = import_bytes(bytes, size == 0 ? 1 : 1 + data[size - 1] % 5);
  check(imported.has_value() == in_pieces.has_value(), "pieces succeed or fail alike");
  if (!imported) {
    check(!imported.error().empty(), "a refused import says why");
    check(in_pieces.error() == imported.error(), "pieces fail with the same message");
    return 0;
  }
  check(in_pieces->config == imported->config && in_pieces->notes == imported->notes,
        "pieces give the same import");
  check(validate_config(imported->config).has_value(), "an import is valid");
  const auto reply = nlohmann::json::parse(serialize_import_result(*imported), nullptr, false);
  check(!reply.is_discarded(), "the reply is JSON");
  auto config = config_from_value(reply["config"]);
  check(config.has_value() && *config == imported->config, "the reply's config reads back");
  check(reply["notes"].get<std::vector<std::string>>() == imported->notes, "the notes read back");
  return 0;
}
