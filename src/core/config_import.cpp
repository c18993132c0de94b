/*
 * Turns the bytes of a chosen file into a configuration plus notes for the page, and writes that
 * result as JSON. Text that starts with '{' after leading white space is read as this program's
 * JSON, anything else as a Clibor list; either result must pass validate_config before it is
 * returned.
 */
#include "core/config_import.hpp"

#include "core/clibor.hpp"
#include "core/config_json.hpp"
#include "core/file_io.hpp"
#include "core/json_write.hpp"
#include "core/text_decode.hpp"
#include "core/unicode.hpp"
#include "core/validate.hpp"

namespace tapsmith {

std::string serialize_import_result(const ImportResult& result) {
  std::string out = "{\"config\":";
  out += serialize_config(result.config);
  out += ",\"notes\":";
  append_json_string_array(out, result.notes);
  out += '}';
  return out;
}

Result<ImportResult> import_bytes(std::string_view bytes) {
  const std::string text = decode_import_text(bytes);
  ImportResult result;
  if (trim_white_space(text).starts_with('{')) {
    auto parsed = parse_config(text);
    // Every JSON parse failure gets this one message; the parser's own text is dropped.
    if (!parsed) return fail("Tapsmith が書き出したファイルではないようです");
    result.config = std::move(parsed).value();
  } else {
    auto clibor = import_clibor(text);
    if (!clibor) return fail(std::move(clibor).error());
    result.config = std::move(clibor->config);
    result.notes = std::move(clibor->notes);
  }
  if (auto valid = validate_config(result.config); !valid) return fail(valid.error());
  return result;
}

Result<ImportResult> import_config(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail("ファイルを読めません: " + bytes.error());
  return import_bytes(*bytes);
}

}  // namespace tapsmith
