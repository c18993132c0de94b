// Turning the bytes of an imported file into text, whole or piece by piece.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tapsmith {

// How the bytes of an imported file are read. The choice needs all of them: the whole file
// is valid UTF-8, or else its first bytes decide.
enum class ImportEncoding {
  Utf8,          // valid UTF-8, every U+FEFF at the very start removed
  Utf8WithMark,  // EF BB BF skipped, the rest UTF-8 with replacements
  Utf16Le,       // FF FE skipped
  Utf16Be,       // FE FF skipped
  ShiftJis,
};

// Decides the encoding from the bytes fed to it in pieces of any size, keeping only a few of
// them.
class ImportEncodingProbe {
 public:
  void feed(std::string_view bytes);
  // The choice for everything fed so far.
  ImportEncoding encoding() const;

 private:
  std::string head_;   // the first bytes, up to three
  std::string carry_;  // a UTF-8 sequence cut at the end of the last piece
  bool valid_utf8_ = true;
};

// Decodes the bytes fed to it in pieces of any size; the text is the same as that of the
// whole bytes at once. A character cut at the end of a piece waits for the next piece, so
// that each call appends whole characters.
class ImportDecoder {
 public:
  explicit ImportDecoder(ImportEncoding encoding);

  // Appends the text of the next piece of bytes to `out`.
  void decode(std::string_view bytes, std::string& out);
  // The end of the bytes: a cut character left waiting becomes U+FFFD.
  void finish(std::string& out);

 private:
  void decode_part(std::string_view bytes, bool last, std::string& out);

  ImportEncoding encoding_;
  std::size_t mark_left_;  // bytes of the byte-order mark still to skip
  bool at_start_ = true;   // no character given out yet
  std::string carry_;      // the bytes of a cut character
  std::string joined_;     // the carried bytes and the next piece
};

// The whole file: valid UTF-8 is taken as it is, then every U+FEFF at the very start
// removed. Otherwise, by its first bytes: EF BB BF is UTF-8, FF FE UTF-16LE, FE FF UTF-16BE
// (the mark skipped), anything else Shift_JIS. Bytes a decoder cannot read become U+FFFD the
// way the WHATWG Encoding Standard's decoders replace them; decoding never fails. Gives UTF-8.
std::string decode_import_text(std::string_view bytes);

// The WHATWG decoders, each without byte-order-mark handling of its own.
std::string decode_utf8(std::string_view bytes);
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string decode_shift_jis(std::string_view bytes);

}  // namespace tapsmith
