/*
 * Checks the decoders that turn imported bytes into UTF-8. It covers the whole-buffer functions
 * decode_shift_jis, decode_utf8, decode_utf16 and decode_import_text, and the streaming
 * ImportDecoder and ImportEncodingProbe, which are fed one piece at a time. Each table case is
 * decoded whole, then again with the bytes cut at every position and into single bytes, so the
 * streaming decoder must carry partial characters across decode calls and give out what is left
 * only in finish. The probe must see every piece before its encoding is read, and the decoder
 * built from that choice must match decode_import_text. Exhaustive short inputs and seeded random
 * inputs check that every output is valid UTF-8.
 */
#include "core/import/text_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/unicode.hpp"

namespace tapsmith {
namespace {

using namespace std::string_literals;

// One table row: a label, the input bytes and the expected UTF-8 text. The label is what gtest
// shows in failures.
struct DecodeCase {
  const char* what;
  std::string bytes;
  std::string text;  // UTF-8
};

// gtest finds this overload by argument-dependent lookup, so a failing case prints its label
// instead of its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.what;
}

// The bytes cut before each position in `cuts` (ascending), as a file is read in pieces.
std::vector<std::string_view> pieces(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (const std::size_t cut : cuts) {
    // Each piece runs from the previous cut to this one. Cuts must be ascending and no greater
    // than bytes.size(), or the subtraction wraps or substr throws. Example: "abcd" with cuts
    // {1,3} gives "a", "bc", "d".
    out.push_back(bytes.substr(start, cut - start));
    start = cut;
  }
  // The tail after the last cut is always added, so n cuts give n+1 pieces, some possibly empty.
  out.push_back(bytes.substr(start));
  return out;
}

// Every way to cut the bytes in two (empty pieces included), and into single bytes.
std::vector<std::vector<std::size_t>> ways_to_cut(std::size_t size) {
  std::vector<std::vector<std::size_t>> ways;
  // Single cuts at 0 and at size leave an empty first or last piece. For size 3 this loop yields
  // {0}, {1}, {2}, {3}.
  for (std::size_t at = 0; at <= size; ++at)
    ways.push_back({at});
  std::vector<std::size_t> bytewise;
  for (std::size_t at = 1; at < size; ++at)
    bytewise.push_back(at);
  // For size 3 this adds {1,2}, which gives three one-byte pieces. For size 0 or 1 it adds an
  // empty list, meaning the whole input as one piece.
  ways.push_back(bytewise);
  return ways;
}

// Feeds the parts in order to one ImportDecoder, appending to a single string, then calls finish
// so that a sequence still open at the end is given out.
std::string decode_in_pieces(ImportEncoding encoding, const std::vector<std::string_view>& parts) {
  ImportDecoder decoder(encoding);
  std::string text;
  for (const std::string_view part : parts) {
    // Marks where this piece's output starts, so only the newly appended text is checked for whole
    // characters.
    const std::size_t before = text.size();
    decoder.decode(part, text);
    // Each piece gives whole characters, so that a reader of the text never sees half of one.
    EXPECT_TRUE(is_valid_utf8(std::string_view(text).substr(before)));
  }
  // Without finish, a trailing lead byte, as in the "lead at the end" cases, would never yield its
  // U+FFFD.
  decoder.finish(text);
  return text;
}

// The probe sees every piece before encoding() is called, so its choice rests on all the bytes and
// not just the first piece.
ImportEncoding probe_in_pieces(const std::vector<std::string_view>& parts) {
  ImportEncodingProbe probe;
  for (const std::string_view part : parts)
    probe.feed(part);
  return probe.encoding();
}

// Whether the decoder gives `text` wherever the bytes are cut.
::testing::AssertionResult decodes_in_pieces(ImportEncoding encoding, std::string_view bytes,
                                             std::string_view text) {
  // Stops at the first cut list whose output differs. It reports that list with the text produced,
  // so a failure names the split that broke the decoder.
  for (const auto& cuts : ways_to_cut(bytes.size())) {
    const std::string got = decode_in_pieces(encoding, pieces(bytes, cuts));
    if (got != text) {
      return ::testing::AssertionFailure()
             << "cut at " << ::testing::PrintToString(cuts) << ": " << ::testing::PrintToString(got)
             << " instead of " << ::testing::PrintToString(text);
    }
  }
  return ::testing::AssertionSuccess();
}

// Both the Bytes and the Ranges suites are instantiated over this fixture and run the one test
// below.
class ShiftJisTest : public ::testing::TestWithParam<DecodeCase> {};

// The bytes on which Shift_JIS decoders disagree, decoded as the WHATWG decoder does.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ShiftJisTest,
    ::testing::Values(DecodeCase{"backslash", "\x5C", "\\"}, DecodeCase{"tilde", "\x7E", "~"},
                      DecodeCase{"0x80", "\x80", "\u0080"}, DecodeCase{"0xA0", "\xA0", "\uFFFD"},
                      DecodeCase{"0xFD", "\xFD", "\uFFFD"}, DecodeCase{"0xFE", "\xFE", "\uFFFD"},
                      DecodeCase{"0xFF", "\xFF", "\uFFFD"},
                      DecodeCase{"lead then space", "\x81\x20", "\uFFFD "},
                      DecodeCase{"half-width katakana", "\xB1", "\uFF71"},
                      DecodeCase{"NEC special", "\x87\x40", "\u2460"},
                      DecodeCase{"NEC-selected IBM extension", "\xED\x40", "\u7E8A"},
                      DecodeCase{"IBM extension", "\xFA\x40", "\u2170"},
                      DecodeCase{"user-defined area", "\xF0\x40", "\uE000"},
                      DecodeCase{"last user-defined code", "\xF9\xFC", "\uE757"},
                      DecodeCase{"wave dash", "\x81\x60", "\uFF5E"},
                      DecodeCase{"Japanese", "\x93\xfa\x96\x7b\x8c\xea", "日本語"},
                      DecodeCase{"unassigned code, ASCII trail read again", "\x85\x40", "\uFFFD@"},
                      DecodeCase{"unassigned code, high trail taken", "\x85\x80", "\uFFFD"},
                      DecodeCase{"lead at the end", "a\x88", "a\uFFFD"},
                      DecodeCase{"invalid trail 0x7F read again", "\x88\x7F", "\uFFFD\x7F"},
                      DecodeCase{"invalid trail 0xFD taken", "\x88\xFD", "\uFFFD"}));

// Checks both the whole-buffer function and the streaming decoder under every cut. In the "read
// again" rows, a rejected ASCII trail byte is given out as itself after the U+FFFD. In the "taken"
// rows, a high trail byte is consumed together with the lead.
TEST_P(ShiftJisTest, DecodesAsTheWhatwgDecoder) {
  EXPECT_EQ(decode_shift_jis(GetParam().bytes), GetParam().text);
  EXPECT_TRUE(decodes_in_pieces(ImportEncoding::ShiftJis, GetParam().bytes, GetParam().text));
}

// The ends of the single-byte and double-byte ranges.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ShiftJisTest,
    ::testing::Values(DecodeCase{"first half-width katakana", "\xA1", "\uFF61"},
                      DecodeCase{"last half-width katakana", "\xDF", "\uFF9F"},
                      DecodeCase{"ideographic space", "\x81\x40", "\u3000"},
                      DecodeCase{"last code of the first row", "\x81\xFC", "\u25EF"},
                      DecodeCase{"first level-1 kanji", "\x88\x9F", "\u4E9C"},
                      DecodeCase{"last code before the gap", "\x9F\xFC", "\u6ECC"},
                      DecodeCase{"first code after the gap", "\xE0\x40", "\u6F3E"},
                      DecodeCase{"last JIS X 0208 code", "\xEA\xA4", "\u7199"},
                      DecodeCase{"unassigned after it, high trail taken", "\xEA\xA5", "\uFFFD"},
                      DecodeCase{"last NEC-selected IBM extension", "\xEE\xFC", "\uFF02"},
                      DecodeCase{"last IBM extension", "\xFC\x4B", "\u9ED1"},
                      DecodeCase{"unassigned after it, ASCII trail read again", "\xFC\x4C",
                                 "\uFFFDL"},
                      DecodeCase{"0x5C as trail byte", "\x83\x5C\x95\x5C", "\u30BD\u8868"}));

// ---------------------------------------------------------------------------------------------
// UTF-8: one U+FFFD for every maximal part of a sequence that cannot be completed.

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Each row with bad bytes expects one U+FFFD per maximal bad part. For example, "\xE3\x81\x41"
// gives one replacement for the two-byte start, then 'A'. A surrogate, overlong or out-of-range
// form gives one per byte, because its second byte already rules out the sequence.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8DecodeTest,
    ::testing::Values(DecodeCase{"empty", "", ""}, DecodeCase{"ASCII", "abc", "abc"},
                      DecodeCase{"NUL kept", "a\0b"s, "a\0b"s},
                      DecodeCase{"two, three and four bytes",
                                 "\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", "\u00E9\u3042\U0001F600"},
                      DecodeCase{"byte-order mark kept",
                                 "\xEF\xBB\xBF"
                                 "A",
                                 "\uFEFFA"},
                      DecodeCase{"cut before ASCII", "\xE3\x81\x41", "\uFFFDA"},
                      DecodeCase{"cut before a new lead", "\xE3\x81\xE3\x81\x82", "\uFFFD\u3042"},
                      DecodeCase{"four-byte cut before ASCII", "\xF0\x9F\x98\x41", "\uFFFDA"},
                      DecodeCase{"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"last before the surrogates", "\xED\x9F\xBF", "\uD7FF"},
                      DecodeCase{"first after the surrogates", "\xEE\x80\x80", "\uE000"},
                      DecodeCase{"overlong two bytes", "\xC0\x80", "\uFFFD\uFFFD"},
                      DecodeCase{"overlong C1", "\xC1\xBF", "\uFFFD\uFFFD"},
                      DecodeCase{"smallest two-byte", "\xC2\x80", "\u0080"},
                      DecodeCase{"overlong three bytes", "\xE0\x9F\xBF", "\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"smallest three-byte", "\xE0\xA0\x80", "\u0800"},
                      DecodeCase{"F0 then a low continuation", "\xF0\x80", "\uFFFD\uFFFD"},
                      DecodeCase{"overlong four bytes", "\xF0\x8F\xBF\xBF",
                                 "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"smallest four-byte", "\xF0\x90\x80\x80", "\U00010000"},
                      DecodeCase{"largest code point", "\xF4\x8F\xBF\xBF", "\U0010FFFF"},
                      DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"F5 lead", "\xF5\x80", "\uFFFD\uFFFD"},
                      DecodeCase{"FF", "\xFF", "\uFFFD"},
                      DecodeCase{"lone continuations", "\x80\xBF", "\uFFFD\uFFFD"},
                      DecodeCase{"two-byte cut at the end", "A\xC2", "A\uFFFD"},
                      DecodeCase{"three-byte cut at the end", "A\xE3\x81", "A\uFFFD"},
                      DecodeCase{"four-byte cut at the end", "A\xF0\x9F\x98", "A\uFFFD"},
                      DecodeCase{"bad byte between good text", "\xE3\x81\x82\xFF\xE3\x81\x84",
                                 "\u3042\uFFFD\u3044"}));

// For the streaming check, the bytes get an EF BB BF prefix and are decoded in Utf8WithMark mode,
// so that mode must drop exactly that one mark. The "byte-order mark kept" row then shows that a
// second mark still comes out as U+FEFF.
TEST_P(Utf8DecodeTest, ReplacesEachMaximalBadPart) {
  EXPECT_EQ(decode_utf8(GetParam().bytes), GetParam().text);
  EXPECT_TRUE(decodes_in_pieces(ImportEncoding::Utf8WithMark, "\xEF\xBB\xBF" + GetParam().bytes,
                                GetParam().text));
}

// ---------------------------------------------------------------------------------------------
// UTF-16: each case is a list of code units, read in both byte orders.

struct Utf16Case {
  const char* what;
  // Code units are given as numbers. utf16_bytes turns them into bytes in the byte order chosen by
  // the test's second parameter.
  std::vector<char16_t> units;
  bool odd_byte;  // one more byte after the units
  std::string text;
};

void PrintTo(const Utf16Case& c, std::ostream* os) {
  *os << c.what;
}

// Writes each unit as two bytes, high byte first when big_endian. For example, 0x3042 becomes 30
// 42 in big-endian and 42 30 in little-endian. The extra odd byte, when asked for, is 0x41.
std::string utf16_bytes(const Utf16Case& c, bool big_endian) {
  std::string out;
  for (const char16_t unit : c.units) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  if (c.odd_byte) out += '\x41';
  return out;
}

// Each parameter pairs a case with a byte order; true means big-endian.
class Utf16DecodeTest : public ::testing::TestWithParam<std::tuple<Utf16Case, bool>> {};

// Combine runs every case in both byte orders. The name generator uses the row index plus _BE or
// _LE, since gtest test names may hold only letters, digits and underscores, and the labels
// contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Units, Utf16DecodeTest,
    ::testing::Combine(
        ::testing::Values(
            Utf16Case{"empty", {}, false, ""},
            Utf16Case{"ASCII and kana", {0x0041, 0x3042}, false, "A\u3042"},
            Utf16Case{"NUL kept", {0x0000}, false, std::string(1, '\0')},
            Utf16Case{"byte-order mark kept", {0xFEFF, 0x0041}, false, "\uFEFFA"},
            Utf16Case{"U+FFFF", {0xFFFF}, false, "\uFFFF"},
            Utf16Case{"surrogate pair", {0xD83D, 0xDE00}, false, "\U0001F600"},
            Utf16Case{"lowest pair", {0xD800, 0xDC00}, false, "\U00010000"},
            Utf16Case{"highest pair", {0xDBFF, 0xDFFF}, false, "\U0010FFFF"},
            Utf16Case{"lead then a normal unit", {0xD83D, 0x0041}, false, "\uFFFDA"},
            Utf16Case{"lead then a pair", {0xD83D, 0xD83D, 0xDE00}, false, "\uFFFD\U0001F600"},
            Utf16Case{"lone trail", {0xDE00, 0x0041}, false, "\uFFFDA"},
            Utf16Case{"trail then a pair", {0xDC00, 0xD800, 0xDC00}, false, "\uFFFD\U00010000"},
            Utf16Case{"lead at the end", {0x0041, 0xD83D}, false, "A\uFFFD"},
            Utf16Case{"odd final byte", {0x0041}, true, "A\uFFFD"},
            Utf16Case{"odd byte alone", {}, true, "\uFFFD"},
            Utf16Case{"lead then an odd final byte: one error", {0x0041, 0xD83D}, true, "A\uFFFD"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<Utf16Case, bool>>& param) {
      return std::to_string(param.index) + (std::get<1>(param.param) ? "_BE" : "_LE");
    });

// The whole-buffer call gets the bare units. The streaming decoder gets the same units after the
// mark for that byte order, which the Utf16Be and Utf16Le modes must drop.
TEST_P(Utf16DecodeTest, DecodesInEitherByteOrder) {
  const auto& [c, big_endian] = GetParam();
  EXPECT_EQ(decode_utf16(utf16_bytes(c, big_endian), big_endian), c.text);
  const std::string marked = (big_endian ? "\xFE\xFF" : "\xFF\xFE") + utf16_bytes(c, big_endian);
  EXPECT_TRUE(decodes_in_pieces(big_endian ? ImportEncoding::Utf16Be : ImportEncoding::Utf16Le,
                                marked, c.text));
}

// The same two bytes must give different characters in the two byte orders, so a flag that is
// ignored or reversed fails here.
TEST(Utf16ByteOrderTest, DecidesTheUnits) {
  EXPECT_EQ(decode_utf16("\x42\x30", false), "\u3042");
  EXPECT_EQ(decode_utf16("\x42\x30", true), "\u4230");
}

// ---------------------------------------------------------------------------------------------
// decode_import_text: which decoder the whole file goes through.

class DecodeImportTextTest : public ::testing::TestWithParam<DecodeCase> {};

// Rows show how decode_import_text picks a decoder. A leading EF BB BF, FF FE or FE FF picks UTF-8
// or UTF-16 and is dropped; otherwise valid UTF-8 is kept as it is, and anything else goes through
// Shift_JIS as a whole. Valid UTF-8 loses every leading EF BB BF mark, but when the text after the
// first mark is invalid, only that first mark is dropped. A lone FF or FE is not a mark.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeImportTextTest,
    ::testing::Values(
        DecodeCase{"empty", "", ""},
        DecodeCase{"valid UTF-8 unchanged", "\xE6\x8C\xA8\xE6\x8B\xB6,x\r\n", "挨拶,x\r\n"},
        DecodeCase{"valid UTF-8 keeps NUL bytes", "A\0B\0"s, "A\0B\0"s},
        DecodeCase{"mark removed", "\xEF\xBB\xBF{}", "{}"},
        DecodeCase{"two marks removed", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "{}"},
        DecodeCase{"three marks removed",
                   "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"
                   "a",
                   "a"},
        DecodeCase{"mark alone", "\xEF\xBB\xBF", ""},
        DecodeCase{"mark in the middle stays",
                   "a\xEF\xBB\xBF"
                   "b",
                   "a\uFEFFb"},
        DecodeCase{"mark after a space stays", " \xEF\xBB\xBF", " \uFEFF"},
        DecodeCase{"UTF-8 mark, bad sequence later", "\xEF\xBB\xBF\xE3\x81\x41", "\uFFFDA"},
        DecodeCase{"UTF-8 mark, only the first skipped", "\xEF\xBB\xBF\xEF\xBB\xBF\x80",
                   "\uFEFF\uFFFD"},
        DecodeCase{"UTF-8 mark before FF FE", "\xEF\xBB\xBF\xFF\xFE", "\uFFFD\uFFFD"},
        DecodeCase{"UTF-16LE", "\xFF\xFE\x41\x00\x42\x30"s, "A\u3042"},
        DecodeCase{"UTF-16BE", "\xFE\xFF\x00\x41\x30\x42"s, "A\u3042"},
        DecodeCase{"UTF-16LE mark alone", "\xFF\xFE", ""},
        DecodeCase{"UTF-16BE mark alone", "\xFE\xFF", ""},
        DecodeCase{"UTF-16LE second mark kept", "\xFF\xFE\xFF\xFE\x41\x00"s, "\uFEFFA"},
        DecodeCase{"UTF-16LE odd length", "\xFF\xFE\x41\x00\x42"s, "A\uFFFD"},
        DecodeCase{"FF alone is Shift_JIS", "\xFF", "\uFFFD"},
        DecodeCase{"FE alone is Shift_JIS", "\xFE", "\uFFFD"},
        DecodeCase{"FE FE is Shift_JIS", "\xFE\xFE", "\uFFFD\uFFFD"},
        DecodeCase{"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA,\x83\x5C", "日本語,ソ"},
        DecodeCase{"UTF-8 mark then Shift_JIS-looking bytes are UTF-8", "\xEF\xBB\xBF\x93\xFA",
                   "\uFFFD\uFFFD"},
        // "あい" in UTF-8 with a stray 0x80: read as Shift_JIS, the kana come out garbled.
        DecodeCase{"UTF-8 with one stray byte is Shift_JIS as a whole",
                   "\xE3\x81\x82\xE3\x81\x84\x80", "\u7E3A\u3085\uFF1E\u0080"}));

// After the whole-file check, every way of cutting must give the same text through probe then
// decoder, so the choice cannot depend on where the pieces end.
TEST_P(DecodeImportTextTest, PicksTheDecoderForTheWholeFile) {
  const std::string_view bytes = GetParam().bytes;
  const std::string text = decode_import_text(bytes);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_TRUE(is_valid_utf8(text));
  // The same choice and text when the file comes in pieces.
  for (const auto& cuts : ways_to_cut(bytes.size())) {
    SCOPED_TRACE(::testing::PrintToString(cuts));
    const auto parts = pieces(bytes, cuts);
    EXPECT_EQ(decode_in_pieces(probe_in_pieces(parts), parts), GetParam().text);
  }
}

// The probe's choice, also when a UTF-8 sequence is cut between pieces.
TEST(ImportEncodingProbeTest, ChoosesFromAllTheBytes) {
  // Each row pairs the bytes with the encoding the probe must choose for them.
  const struct {
    std::string bytes;
    ImportEncoding encoding;
  } cases[] = {
      {"", ImportEncoding::Utf8},
      {"\xF0\x9F\x98\x80\xE3\x81\x82\xC3\xA9", ImportEncoding::Utf8},
      {"\xEF\xBB\xBF\xEF\xBB\xBF", ImportEncoding::Utf8},
      {"\xEF\xBB\xBF\xE3\x81", ImportEncoding::Utf8WithMark},  // cut at the end
      {"\xEF\xBB\xBF\xE3\x81\x41", ImportEncoding::Utf8WithMark},
      {"\xEF\xBB\xBF\xED\xA0\x80", ImportEncoding::Utf8WithMark},  // a surrogate
      {"\xEF\xBB", ImportEncoding::ShiftJis},
      {"\xFF\xFE\x41\x00", ImportEncoding::Utf16Le},
      {"\xFE\xFF\x00\x41", ImportEncoding::Utf16Be},
      {"a\xF4\x90\x80\x80", ImportEncoding::ShiftJis},  // above U+10FFFF
      {"\xE0\x9F\xBF", ImportEncoding::ShiftJis},       // overlong
      {"\xE3\x81\x82\x80", ImportEncoding::ShiftJis},
      {"\xC3", ImportEncoding::ShiftJis},
  };
  for (const auto& c : cases) {
    // Checks the table itself: in these rows, Utf8 is expected exactly when the bytes are valid
    // UTF-8. A leading mark followed by invalid UTF-8 gives Utf8WithMark instead. The "\xEF\xBB"
    // row shows that an incomplete mark counts as no mark.
    ASSERT_EQ(c.encoding == ImportEncoding::Utf8, is_valid_utf8(c.bytes));
    for (const auto& cuts : ways_to_cut(c.bytes.size())) {
      EXPECT_EQ(probe_in_pieces(pieces(c.bytes, cuts)), c.encoding)
          << ::testing::PrintToString(c.bytes) << " cut at " << ::testing::PrintToString(cuts);
    }
  }
}

// Output much longer than the input, and runs of it, come out whole.
TEST(DecodeOutputTest, LongInputs) {
  // Repeats piece n times.
  const auto times = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += piece;
    return out;
  };
  // Counts from 1 to 4097 check that output keeps its order and length as it grows far past the
  // input. For example, 4097 bytes of FF become 4097 three-byte replacements, 12291 bytes in all.
  for (const std::size_t n : {1u, 2u, 7u, 8u, 9u, 100u, 4097u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decode_utf8(times("\xFF", n)), times("\uFFFD", n));
    EXPECT_EQ(decode_utf8(times("a\xF0\x9F\x98\x80", n)), times("a\U0001F600", n));
    EXPECT_EQ(decode_shift_jis(times("\xFF", n)), times("\uFFFD", n));
    EXPECT_EQ(decode_shift_jis(times("\x82\xA0\xB1", n)), times("\u3042\uFF71", n));
    // In little-endian, each unit 0xDC00 is a lone trail surrogate, giving one U+FFFD per unit.
    // The next line repeats the valid pair D83D DE00 instead.
    EXPECT_EQ(decode_utf16(times("\x00\xDC"s, n), false), times("\uFFFD", n));
    EXPECT_EQ(decode_utf16(times("\x3D\xD8\x00\xDE"s, n), false), times("\U0001F600", n));
    // The bytes carry no mark and are not valid UTF-8 (0x82 cannot start a sequence), so the whole
    // input goes through Shift_JIS.
    EXPECT_EQ(decode_import_text(times("\x82\xA0", n)), times("\u3042", n));
  }
}

// Whatever the bytes, every decoder gives well-formed UTF-8 (no surrogates, nothing cut).
TEST(DecodeOutputTest, AlwaysValidUtf8) {
  // Runs all five decoders on the same bytes and fails with the input printed if any output is not
  // valid UTF-8.
  const auto check = [](std::string_view bytes) {
    const std::string outputs[] = {decode_import_text(bytes), decode_utf8(bytes),
                                   decode_utf16(bytes, false), decode_utf16(bytes, true),
                                   decode_shift_jis(bytes)};
    for (const std::string& out : outputs) {
      if (!is_valid_utf8(out))
        return ::testing::AssertionFailure() << ::testing::PrintToString(bytes);
    }
    return ::testing::AssertionSuccess();
  };
  std::string bytes;
  // Tries all 256 single bytes, then all 65536 byte pairs.
  for (int a = 0; a < 256; ++a) {
    bytes.assign(1, static_cast<char>(a));
    ASSERT_TRUE(check(bytes));
    for (int b = 0; b < 256; ++b) {
      bytes.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_TRUE(check(bytes));
    }
  }
  // Longer inputs, with the interesting bytes more frequent than chance.
  std::mt19937 random(20240611);
  // A coin flip picks each byte either from this list or from the full range, so the listed bytes
  // appear far more often than 1 in 256. The fixed seed makes every run draw the same inputs.
  const unsigned char kBytes[] = {0x00, 0x41, 0x80, 0x81, 0x9F, 0xA0, 0xBF, 0xC2, 0xD8,
                                  0xDC, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xFC, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    bytes.clear();
    // Lengths run from 3 to 12, beyond what the exhaustive pass covers.
    const int length = 3 + static_cast<int>(random() % 10);
    for (int i = 0; i < length; ++i) {
      bytes +=
          static_cast<char>(random() % 2 ? kBytes[random() % std::size(kBytes)] : random() % 256);
    }
    ASSERT_TRUE(check(bytes));
  }
}

// Random bytes cut at random places decode as they do whole, in every encoding.
TEST(DecodeOutputTest, PiecesGiveTheWholeText) {
  std::mt19937 random(20261214);
  const unsigned char kBytes[] = {0x00, 0x22, 0x2C, 0x41, 0x80, 0x81, 0x9F, 0xA0, 0xBB, 0xBF, 0xC2,
                                  0xD8, 0xDC, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xFC, 0xFE, 0xFF};
  std::string bytes;
  for (int round = 0; round < 5000; ++round) {
    bytes.clear();
    // Lengths run from 0 to 39, so the empty input is among them.
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) {
      bytes +=
          static_cast<char>(random() % 2 ? kBytes[random() % std::size(kBytes)] : random() % 256);
    }
    std::vector<std::size_t> cuts;
    // Steps of 0 to 4 can repeat a cut and make empty pieces. Cuts stay ascending and never pass
    // bytes.size(), as pieces requires.
    for (std::size_t at = 0; at <= bytes.size(); at += random() % 5)
      cuts.push_back(at);
    const auto parts = pieces(bytes, cuts);
    // Probe then decoder over the pieces must equal decode_import_text over the whole.
    ASSERT_EQ(decode_in_pieces(probe_in_pieces(parts), parts), decode_import_text(bytes))
        << ::testing::PrintToString(bytes);
    ASSERT_EQ(decode_in_pieces(ImportEncoding::ShiftJis, parts), decode_shift_jis(bytes));
    // decode_utf8 keeps marks, but the Utf8 mode drops every leading one, so the expected text
    // loses each leading three-byte U+FEFF.
    std::string unmarked = decode_utf8(bytes);  // the text's leading marks go in this mode
    while (unmarked.starts_with("\uFEFF"))
      unmarked.erase(0, 3);
    ASSERT_EQ(decode_in_pieces(ImportEncoding::Utf8, parts), unmarked);
    // Both UTF-16 modes get the FE FF prefix and must drop it as the mark. Even the Utf16Le mode
    // must then match decode_utf16 on the bytes after it.
    const std::string marked = "\xFE\xFF" + bytes;
    const auto marked_parts = pieces(marked, cuts);
    ASSERT_EQ(decode_in_pieces(ImportEncoding::Utf16Be, marked_parts), decode_utf16(bytes, true));
    ASSERT_EQ(decode_in_pieces(ImportEncoding::Utf16Le, marked_parts), decode_utf16(bytes, false));
    // Utf8WithMark drops the first three bytes, here FE FF and the first input byte, so the
    // expected text decodes marked from index 3. min keeps substr in range when bytes is empty and
    // marked is only two bytes long.
    ASSERT_EQ(decode_in_pieces(ImportEncoding::Utf8WithMark, marked_parts),
              decode_utf8(marked.substr(std::min<std::size_t>(3, marked.size()))));
  }
}

}  // namespace
}  // namespace tapsmith
