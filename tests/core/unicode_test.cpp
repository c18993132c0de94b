/*
 * Checks the UTF-8 and white-space helpers: byte validation against tables of well-formed and
 * malformed sequences, step-by-step decoding with next_code_point, encoding with append_utf8
 * checked by decoding it back, and the white-space and blank tests over every code point and over
 * whole texts. The case tables print as their name plus their bytes in hex, so a failing row shows
 * the exact input that went wrong.
 */
#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tapsmith {
namespace {

// Renders each byte as two upper-case hex digits with single spaces between them, so "\xC3\xA9"
// gives "C3 A9" and an empty input gives an empty string. The cast to unsigned char keeps bytes at
// 0x80 and above from printing as sign-extended values.
std::string hex_bytes(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    // Two hex digits and the terminating NUL need three bytes, so four is enough.
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// is_valid_utf8

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name << " [" << hex_bytes(c.bytes) << "]";
}

// Valid rows cover the lowest and highest value of each sequence length and the code points on
// both sides of the surrogate range. Invalid rows cover overlong forms, encoded surrogates, values
// above U+10FFFF, bytes that never start a sequence, and sequences cut short by the end or by a
// byte that is not a continuation. Literals are split where a letter follows a hex escape, because
// the escape would otherwise swallow hex-digit letters such as a, c, d or A.
const Utf8Case kUtf8Cases[] = {
    {"Empty", "", true},
    {"Ascii", "Control+Alt+KeyA", true},
    {"AsciiNulAndDel", std::string("a\0\x7F", 3), true},
    {"TwoByteLowest", "\xC2\x80", true},
    {"TwoByteHighest", "\xDF\xBF", true},
    {"ThreeByteLowest", "\xE0\xA0\x80", true},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", true},
    {"FirstAfterSurrogates", "\xEE\x80\x80", true},
    {"ThreeByteHighest", "\xEF\xBF\xBF", true},
    {"Japanese", "日本語のテキスト", true},
    {"FourByteLowest", "\xF0\x90\x80\x80", true},
    {"FourByteEmoji", "😀", true},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", true},
    {"MixedValid", "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80z", true},

    {"OverlongNul", "\xC0\x80", false},
    {"OverlongSlashC0", "\xC0\xAF", false},
    {"OverlongC1", "\xC1\xBF", false},
    {"OverlongThreeByte", "\xE0\x80\xAF", false},
    {"OverlongThreeByteHighest", "\xE0\x9F\xBF", false},
    {"OverlongFourByte", "\xF0\x80\x80\xAF", false},
    {"OverlongFourByteHighest", "\xF0\x8F\xBF\xBF", false},
    {"HighSurrogateD800", "\xED\xA0\x80", false},
    {"LowSurrogateDFFF", "\xED\xBF\xBF", false},
    {"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", false},
    {"AboveMaxF490", "\xF4\x90\x80\x80", false},
    {"AboveMaxF5", "\xF5\x80\x80\x80", false},
    {"FiveByteForm", "\xF8\x88\x80\x80\x80", false},
    {"ByteFE", "\xFE", false},
    {"ByteFF", "\xFF", false},
    {"LoneContinuation", "\x80", false},
    {"LoneContinuationBF", "a\xBF", false},
    {"TruncatedTwoByte", "\xC3", false},
    {"TruncatedThreeByteOne", "\xE3", false},
    {"TruncatedThreeByteTwo", "\xE3\x81", false},
    {"TruncatedFourByteThree", "\xF0\x9F\x98", false},
    {"TruncatedBeforeAscii",
     "\xE3\x81"
     "a",
     false},
    {"TruncatedInsideText",
     "ab\xF0\x9F"
     "cd",
     false},
    {"SecondByteNotContinuation",
     "\xC3"
     "A",
     false},
    {"ThirdByteNotContinuation", "\xE3\x81\xC3\xA9", false},
    {"FourthByteNotContinuation",
     "\xF0\x9F\x98"
     "A",
     false},
    {"ValidThenTruncated", "😀\xF0\x9F\x98", false},
};

class UnicodeUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(UnicodeUtf8, ClassifiesBytes) {
  // The hex dump appears only on failure, next to the case name that PrintTo gives.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid) << hex_bytes(GetParam().bytes);
}

// Test names come from the name fields, so each name in the table must be unique and made only of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Unicode, UnicodeUtf8, testing::ValuesIn(kUtf8Cases),
                         [](const testing::TestParamInfo<Utf8Case>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// next_code_point

struct Decoded {
  char32_t code_point;
  std::size_t end;  // the position after the call

  // The defaulted comparison lets EXPECT_EQ compare whole vectors of results.
  bool operator==(const Decoded&) const = default;
};

// Prints the code point in lower-case hex and the position in decimal, for example {U+e9 -> 3}.
std::ostream& operator<<(std::ostream& os, const Decoded& d) {
  return os << "{U+" << std::hex << static_cast<unsigned long>(d.code_point) << std::dec << " -> "
            << d.end << "}";
}

// Calls next_code_point until the position reaches the end and records each result with the
// position the call left behind. The loop ends only if every call moves pos forward by at least
// one.
std::vector<Decoded> decode_all(const std::string& text) {
  std::vector<Decoded> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_code_point(text, pos);
    out.push_back({c, pos});
  }
  return out;
}

TEST(UnicodeNextCodePoint, DecodesEachLengthAndAdvancesPastIt) {
  // Each length in turn: 'a' ends at 1, U+E9 takes two bytes and ends at 3, U+3042 takes three and
  // ends at 6, and U+1F600 takes four and ends at 10.
  EXPECT_EQ(decode_all("a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"),
            (std::vector<Decoded>{{U'a', 1}, {0xE9, 3}, {0x3042, 6}, {0x1F600, 10}}));
  // The lowest and highest values of each length, up to U+10FFFF, decode back to exactly those
  // values.
  EXPECT_EQ(
      decode_all("\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"),
      (std::vector<Decoded>{{0x80, 2}, {0x7FF, 4}, {0x800, 7}, {0xFFFF, 10}, {0x10FFFF, 14}}));
}

// A malformed sequence gives kInvalidCodePoint and moves on by only one byte. The bytes after the
// lead are then examined again on their own, so a valid character right after the damage is still
// found.
TEST(UnicodeNextCodePoint, MalformedSequenceYieldsInvalidAndAdvancesOneByte) {
  constexpr char32_t bad = kInvalidCodePoint;
  // A cut three-byte sequence before an ASCII letter: the letter is still decoded.
  EXPECT_EQ(decode_all("\xE3\x81"
                       "A"),
            (std::vector<Decoded>{{bad, 1}, {bad, 2}, {U'A', 3}}));
  // Above U+10FFFF: every byte is refused on its own.
  EXPECT_EQ(decode_all("\xF4\x90\x80\x80"),
            (std::vector<Decoded>{{bad, 1}, {bad, 2}, {bad, 3}, {bad, 4}}));
  // An encoded surrogate, then a valid character.
  EXPECT_EQ(decode_all("\xED\xA0\x80\xC3\xA9"),
            (std::vector<Decoded>{{bad, 1}, {bad, 2}, {bad, 3}, {0xE9, 5}}));
  // Overlong "/" and a sequence cut by the end of the text.
  EXPECT_EQ(decode_all("\xC0\xAF\xF0\x9F\x98"),
            (std::vector<Decoded>{{bad, 1}, {bad, 2}, {bad, 3}, {bad, 4}, {bad, 5}}));
}

// ---------------------------------------------------------------------------------------------
// append_utf8

TEST(UnicodeAppendUtf8, EncodesBoundariesOfEachLengthAndDecodesBack) {
  const struct {
    char32_t c;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x3000, "\xE3\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  // Each value is appended after a leading "x", which checks that append_utf8 adds to the string
  // and does not replace it. Decoding then starts at position 1 and must land exactly on the end.
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c));
    std::string out = "x";
    append_utf8(out, c);
    EXPECT_EQ(hex_bytes(out), hex_bytes("x" + bytes));
    std::size_t pos = 1;
    EXPECT_EQ(next_code_point(out, pos), c);
    EXPECT_EQ(pos, out.size());
  }
}

// ---------------------------------------------------------------------------------------------
// is_white_space and is_blank

TEST(UnicodeWhiteSpace, MatchesTheWhiteSpacePropertyOverAllCodePoints) {
  // The Unicode White_Space property, listed here on its own.
  const std::set<char32_t> white_space = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
  };
  int mismatches = 0;
  // Walks all 0x110000 code points. char32_t can hold 0x110000, so the loop stops after U+10FFFF.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool expected = white_space.contains(c);
    // Only the first ten mismatches are reported one by one, to keep the output short. The count
    // still includes every mismatch, because ++mismatches runs only when the two results differ.
    if (is_white_space(c) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(c) << " should "
                    << (expected ? "" : "not ") << "be white space";
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_FALSE(is_white_space(kInvalidCodePoint));
}

TEST(UnicodeWhiteSpace, LookAlikesAreNotWhiteSpace) {
  // Format characters, zero-width characters and control codes next to the white-space ones look
  // like spaces but must all be classed as not white space.
  for (const char32_t c : {0x180E, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x3164, 0x0008, 0x000E,
                           0x001F, 0x0084, 0x0086}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned long>(c);
  }
}

struct BlankCase {
  const char* name;
  std::string text;
  bool blank;
};

void PrintTo(const BlankCase& c, std::ostream* os) {
  *os << c.name << " [" << hex_bytes(c.text) << "]";
}

// A text is blank when it decodes wholly to white-space code points, and the empty text counts as
// blank. The rows expect a NUL, a backspace, a zero-width character or any malformed byte to make
// a text not blank, even when it sits between spaces.
const BlankCase kBlankCases[] = {
    {"Empty", "", true},
    {"Space", " ", true},
    {"AsciiControls", "\t\n\v\f\r", true},
    {"LineFeedOnly", "\n", true},
    {"IdeographicSpaces", "\u3000\u3000", true},
    {"AllNonAsciiWhiteSpace", "\u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000",
     true},
    {"LetterBetweenSpaces", " a ", false},
    {"ZeroWidthSpace", "\u200B", false},
    {"ByteOrderMark", "\uFEFF", false},
    {"MongolianVowelSeparator", "\u180E", false},
    {"SpaceThenZeroWidthSpace", " \u200B ", false},
    {"Nul", std::string(1, '\0'), false},
    {"Backspace", "\b", false},
    {"InvalidByte", " \xFF ", false},
    {"TruncatedIdeographicSpace", "\xE3\x80", false},
    {"OverlongSpace", "\xC0\xA0", false},
};

class UnicodeBlank : public testing::TestWithParam<BlankCase> {};

TEST_P(UnicodeBlank, Classifies) {
  EXPECT_EQ(is_blank(GetParam().text), GetParam().blank);
}

INSTANTIATE_TEST_SUITE_P(Unicode, UnicodeBlank, testing::ValuesIn(kBlankCases),
                         [](const testing::TestParamInfo<BlankCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace tapsmith
