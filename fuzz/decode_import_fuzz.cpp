// Any bytes decode, and always to well-formed UTF-8; text that is UTF-8 already comes out as
// it went in, less its leading byte-order marks. Bytes that arrive in pieces decode to the same
// text as the whole, whatever the encoding.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/import/text_decode.hpp"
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

  // The first byte chooses the piece sizes; the rest are the file.
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 7;
  const std::string_view file =
      std::string_view(reinterpret_cast<const char*>(data), size).substr(1);
  const auto in_pieces = [&](ImportEncoding encoding) {
    ImportDecoder decoder(encoding);
    std::string text;
    for (std::size_t at = 0; at < file.size(); at += step + at % 3) {
      const std::size_t before = text.size();
      decoder.decode(file.substr(at, step + at % 3), text);
      check(is_valid_utf8(std::string_view(text).substr(before)),
            "each piece gives whole characters");
    }
    decoder.finish(text);
    return text;
  };
  ImportEncodingProbe probe;
  for (std::size_t at = 0; at < file.size(); at += step)
    probe.feed(file.substr(at, step));
  check(in_pieces(probe.encoding()) == decode_import_text(file), "the import text in pieces");
  check(in_pieces(ImportEncoding::ShiftJis) == decode_shift_jis(file), "Shift_JIS in pieces");
  if (file.size() >= 2) {
    check(in_pieces(ImportEncoding::Utf16Le) == decode_utf16(file.substr(2), false),
          "UTF-16LE in pieces");
    check(in_pieces(ImportEncoding::Utf16Be) == decode_utf16(file.substr(2), true),
          "UTF-16BE in pieces");
  }
  if (file.size() >= 3) {
    check(in_pieces(ImportEncoding::Utf8WithMark) == decode_utf8(file.substr(3)),
          "UTF-8 in pieces");
  }
  return 0;
}
