// Any bytes decode, and always to well-formed UTF-8; text that is UTF-8 already comes out as
// it went in, less its leading byte-order marks.
#include <cstdint>
#include <string_view>

#include "core/text_decode.hpp"
#include "core/unicode.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tapsmith;
  using fuzzing::check;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(is_valid_utf8(decode_import_text(bytes)), "the import text is UTF-8");
  check(is_valid_utf8(decode_shift_jis(bytes)), "Shift_JIS decodes to UTF-8");
  check(is_valid_utf8(decode_utf16(bytes, false)), "UTF-16LE decodes to UTF-8");
  check(is_valid_utf8(decode_utf16(bytes, true)), "UTF-16BE decodes to UTF-8");
  const std::string utf8 = decode_utf8(bytes);
  check(is_valid_utf8(utf8), "UTF-8 with replacements is UTF-8");
  if (is_valid_utf8(bytes)) {
    check(utf8 == bytes, "valid UTF-8 decodes unchanged");
    while (bytes.starts_with("\xEF\xBB\xBF"))
      bytes.remove_prefix(3);
    check(decode_import_text(std::string_view(reinterpret_cast<const char*>(data), size)) == bytes,
          "UTF-8 text is taken as it is, less its leading marks");
  }
  return 0;
}
