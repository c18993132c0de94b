// Turning the bytes of an imported file into text.
#pragma once

#include <string>
#include <string_view>

namespace tapsmith {

// The whole file is valid UTF-8: taken as it is, then every U+FEFF at the very start removed.
// Otherwise, by its first bytes: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE (the mark
// skipped), anything else Shift_JIS. Bytes a decoder cannot read become U+FFFD the way the
// WHATWG Encoding Standard's decoders replace them; decoding never fails. Gives UTF-8.
std::string decode_import_text(std::string_view bytes);

// The WHATWG decoders, each without byte-order-mark handling of its own.
std::string decode_utf8(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string decode_shift_jis(std::string_view bytes);

}  // namespace tapsmith
