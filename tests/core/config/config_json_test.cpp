/*
 * Tests for the configuration JSON layer: default tabs and configurations, a compact and a pretty
 * writer, a text reader (parse_config) that reports line and column, a value reader
 * (config_from_value) that works on an already parsed nlohmann::json, and config_argument, which
 * takes the `config` key out of command arguments. The helpers at the top build expected Config
 * values and wrap results in gtest AssertionResults whose failure text shows both the received and
 * the expected outcome. Parameterised suites feed the same JSON texts to both readers and record
 * where their outcomes must agree and where they differ. Later suites cover syntax errors,
 * positions, escaping and very deep nesting.
 */
#include "core/config/config_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builders.hpp"
#include "core/config/config.hpp"
#include "printers.hpp"

namespace tapsmith {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using K = ReadErrorKind;
using test::make_snippet;
using test::make_tab;

// ---------------------------------------------------------------------------------------------
// Builders and checks

Config make_config(std::vector<Tab> list, bool use_clipboard = true) {
  // useClipboard defaults to true, which matches default_config and what both readers produce when
  // the key is absent (see the EmptyObject case), so only tests that expect false pass the flag.
  return Config{.tabs = std::move(list), .useClipboard = use_clipboard};
}

// Wraps one tab in a configuration with useClipboard on; this is the expected counterpart of
// in_tab.
Config with_tab(Tab t) {
  return make_config({std::move(t)});
}
// Puts one snippet into tab "t" named "n", the same tab that in_snippet writes, so a text from
// in_snippet and a config from with_snippet describe the same data.
Config with_snippet(Snippet s) {
  return with_tab(make_tab("t", "n", {std::move(s)}));
}

// JSON text of a configuration with one tab, or with one snippet in the tab "t" named "n".
std::string in_tab(std::string_view tab) {
  // No useClipboard key is written, so these texts read with the flag on.
  return R"({"tabs":[)" + std::string(tab) + "]}";
}
std::string in_snippet(std::string_view snippet) {
  return R"({"tabs":[{"id":"t","name":"n","snippets":[)" + std::string(snippet) + "]}]}";
}

// Spells each error kind for failure messages; the final return covers a value outside the seven
// listed enumerators, which a switch without a default lets through.
std::string_view kind_name(ReadErrorKind k) {
  switch (k) {
    case K::InvalidType:
      return "InvalidType";
    case K::MissingField:
      return "MissingField";
    case K::DuplicateField:
      return "DuplicateField";
    case K::InvalidLength:
      return "InvalidLength";
    case K::TrailingCharacters:
      return "TrailingCharacters";
    case K::Syntax:
      return "Syntax";
    case K::EndOfInput:
      return "EndOfInput";
  }
  return "?";
}

// A success is shown through the compact writer, and a failure as its kind name plus the error's
// text(), which for the text reader also carries the position.
std::string describe(const Result<Config, ReadError>& r) {
  if (r) return "config " + serialize_config(*r);
  return std::string(kind_name(r.error().kind)) + " \"" + r.error().text() + "\"";
}

// Passes only when the read succeeded and the result equals the expected Config under operator==;
// otherwise the message prints both sides, so a mismatch can be read off directly.
testing::AssertionResult ReadsAs(const Result<Config, ReadError>& r, const Config& expected) {
  if (r && *r == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "got " << describe(r) << "\nexpected config " << serialize_config(expected);
}

// A nullopt message checks the kind alone. The comparison uses the bare message field, not text(),
// so a position appended by the text reader never disturbs an exact match.
testing::AssertionResult FailsWith(const Result<Config, ReadError>& r, ReadErrorKind kind,
                                   const std::optional<std::string>& message) {
  if (!r && r.error().kind == kind && (!message || r.error().message == *message)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "got " << describe(r) << "\nexpected " << kind_name(kind)
                                     << (message ? " \"" + *message + "\"" : std::string());
}

// Builds the message format both readers use for a wrong type; for example, invalid_type("a
// number", "a string") gives "invalid type: a number, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// ---------------------------------------------------------------------------------------------
// default_tab, default_tabs, default_config

TEST(ConfigJsonDefaults, DefaultTabWritesItsNumberInDecimal) {
  // The cases cover zero, negatives and both int64 extremes. "tab--3" shows that the minus sign
  // simply follows the "tab-" prefix. The minimum is included because its magnitude does not fit
  // in a positive int64.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t n;
    const char* id;
    const char* name;
  } cases[] = {
      {1, "tab-1", "タブ1"},
      {2, "tab-2", "タブ2"},
      {0, "tab-0", "タブ0"},
      {10, "tab-10", "タブ10"},
      {-3, "tab--3", "タブ-3"},
      {kMax, "tab-9223372036854775807", "タブ9223372036854775807"},
      {kMin, "tab--9223372036854775808", "タブ-9223372036854775808"},
  };
  // Every default tab starts without snippets; the id is streamed so that a failure names its
  // case.
  for (const auto& c : cases) {
    const Tab t = default_tab(c.n);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.name, c.name);
    EXPECT_TRUE(t.snippets.empty()) << c.id;
  }
}

// default_tabs(first, last) must yield one default tab per number from first to last inclusive,
// and nothing when first > last. The pairs at kMax and kMin check the ends of the range, where a
// loop that increments after the last number would leave int64.
TEST(ConfigJsonDefaults, DefaultTabsCoverTheRangeInclusive) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t first;
    std::int64_t last;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {1, 2, {1, 2}},
      {2, 1, {}},
      {5, -5, {}},
      {3, 3, {3}},
      {-1, 1, {-1, 0, 1}},
      {kMax - 1, kMax, {kMax - 1, kMax}},  // must stop without stepping past the last
      {kMax, kMax, {kMax}},
      {kMin, kMin + 1, {kMin, kMin + 1}},
      {kMax, kMin, {}},
  };
  for (const auto& c : cases) {
    // Labels every failure inside the loop with its range, e.g. "5..-5".
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    std::vector<Tab> expected;
    for (const std::int64_t n : c.numbers)
      expected.push_back(default_tab(n));
    const std::vector<Tab> got = default_tabs(c.first, c.last);
    // Sizes are asserted first so the index loop stays within both vectors. Comparing ids one by
    // one names the first mismatch, and the whole-vector check after it also compares names and
    // snippets.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_TRUE(got == expected);
  }
}

TEST(ConfigJsonDefaults, DefaultConfigHasTwoEmptyTabsAndPastes) {
  // default_config must hold tab-1 and tab-2, both empty, with useClipboard on; these are the same
  // values default_tab(1) and default_tab(2) give.
  const Config c = default_config();
  EXPECT_TRUE(c.useClipboard);
  ASSERT_EQ(c.tabs.size(), 2u);
  EXPECT_TRUE(c.tabs[0] == make_tab("tab-1", "タブ1"));
  EXPECT_TRUE(c.tabs[1] == make_tab("tab-2", "タブ2"));
}

// ---------------------------------------------------------------------------------------------
// Writers

constexpr std::string_view kDefaultCompact =
    R"({"tabs":[{"id":"tab-1","name":"タブ1","snippets":[]},{"id":"tab-2","name":"タブ2","snippets":[]}],"useClipboard":true})";

// The pretty layout indents by two spaces, writes ": " between key and value, and keeps an empty
// array as "[]" on its key's line. Both expected texts list tab keys as id, name, snippets and
// config keys as tabs then useClipboard, with no final line feed.
constexpr std::string_view kDefaultPretty =
    "{\n"
    "  \"tabs\": [\n"
    "    {\n"
    "      \"id\": \"tab-1\",\n"
    "      \"name\": \"タブ1\",\n"
    "      \"snippets\": []\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"tab-2\",\n"
    "      \"name\": \"タブ2\",\n"
    "      \"snippets\": []\n"
    "    }\n"
    "  ],\n"
    "  \"useClipboard\": true\n"
    "}";

// Exact string equality, so any change in spacing, key order or escaping of the default output
// fails here.
TEST(ConfigJsonWrite, DefaultConfigurationByteForByte) {
  EXPECT_EQ(serialize_config(default_config()), kDefaultCompact);
  EXPECT_EQ(serialize_config_pretty(default_config()), kDefaultPretty);
}

TEST(ConfigJsonWrite, NoTabsIsAnEmptyList) {
  // With no tabs, the pretty writer still puts "[]" inline rather than opening a block.
  const Config empty = make_config({}, false);
  EXPECT_EQ(serialize_config(empty), R"({"tabs":[],"useClipboard":false})");
  EXPECT_EQ(serialize_config_pretty(empty), "{\n  \"tabs\": [],\n  \"useClipboard\": false\n}");
}

// Two snippets, one without hotkey and one with the empty hotkey, then an empty tab.
Config layout_config() {
  // s1 relies on make_snippet's defaults and is written with hotkey null and memo "". s2 has the
  // empty string as its hotkey and memo "m". The second tab "u" has no snippets.
  return make_config(
      {make_tab("t", "N", {make_snippet("s1", "a"), make_snippet("s2", "b", "", "m")}),
       make_tab("u", "M")},
      false);
}

// Every snippet is written with all four keys in the order id, text, hotkey, memo, even when the
// hotkey is absent or the memo is empty. An absent hotkey becomes null and an empty one becomes
// "".
TEST(ConfigJsonWrite, SnippetsInBothLayouts) {
  EXPECT_EQ(
      serialize_config(layout_config()),
      R"({"tabs":[{"id":"t","name":"N","snippets":[{"id":"s1","text":"a","hotkey":null,"memo":""},)"
      R"({"id":"s2","text":"b","hotkey":"","memo":"m"}]},{"id":"u","name":"M","snippets":[]}],)"
      R"("useClipboard":false})");
  EXPECT_EQ(serialize_config_pretty(layout_config()),
            "{\n"
            "  \"tabs\": [\n"
            "    {\n"
            "      \"id\": \"t\",\n"
            "      \"name\": \"N\",\n"
            "      \"snippets\": [\n"
            "        {\n"
            "          \"id\": \"s1\",\n"
            "          \"text\": \"a\",\n"
            "          \"hotkey\": null,\n"
            "          \"memo\": \"\"\n"
            "        },\n"
            "        {\n"
            "          \"id\": \"s2\",\n"
            "          \"text\": \"b\",\n"
            "          \"hotkey\": \"\",\n"
            "          \"memo\": \"m\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"u\",\n"
            "      \"name\": \"M\",\n"
            "      \"snippets\": []\n"
            "    }\n"
            "  ],\n"
            "  \"useClipboard\": false\n"
            "}");
}

// Reading either layout must keep the two states apart: snippets[0] has no hotkey at all, while
// snippets[1] has one whose value is empty.
TEST(ConfigJsonWrite, EmptyHotkeyReadsBackAsEmptyNotNone) {
  for (const std::string& text :
       {serialize_config(layout_config()), serialize_config_pretty(layout_config())}) {
    const auto back = parse_config(text);
    ASSERT_TRUE(back) << describe(back);
    const auto& snippets = back->tabs.at(0).snippets;
    ASSERT_EQ(snippets.size(), 2u);
    EXPECT_FALSE(snippets[0].hotkey.has_value());
    ASSERT_TRUE(snippets[1].hotkey.has_value());
    EXPECT_EQ(*snippets[1].hotkey, "");
  }
}

// config_response must return exactly the compact text, for the default, a snippet-bearing and an
// empty configuration.
TEST(ConfigJsonWrite, ResponseIsTheCompactText) {
  for (const Config& c : {default_config(), layout_config(), make_config({})}) {
    EXPECT_EQ(config_response(c), serialize_config(c));
  }
}

// One escaping case: the raw string stored in the model and the text expected between the quotes.
struct EscapeCase {
  const char* name;
  std::string raw;
  std::string escaped;  // the string's content as written, without the quotes
};

// gtest calls this overload to show a parameter in its output; only the case name is printed, not
// the raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

const EscapeCase kEscapeCases[] = {
    {"Empty", "", ""},
    {"CarriageReturnLineFeed", "a\r\nb", R"(a\r\nb)"},
    {"U0001", "\x01", R"(\u0001)"},
    {"Escape", "\x1b[A", R"(\u001b[A)"},
    {"Nul", std::string("a\0b", 3), R"(a\u0000b)"},
    {"VerticalTab", "\v", R"(\u000b)"},
    {"U000E", "\x0e", R"(\u000e)"},
    {"U0010", "\x10", R"(\u0010)"},
    {"U001F", "\x1f", R"(\u001f)"},
    {"Tab", "a\tb", R"(a\tb)"},
    {"Backspace", "\b", R"(\b)"},
    {"FormFeed", "\f", R"(\f)"},
    {"Quote", "say \"hi\"", R"(say \"hi\")"},
    {"Backslash", "C:\\dir\\", R"(C:\\dir\\)"},
    {"Solidus", "a/b</", "a/b</"},
    {"Delete", "\x7f", "\x7f"},
    {"C1Control", "\u0085\u009f", "\u0085\u009f"},
    {"LineSeparators", "\u2028\u2029", "\u2028\u2029"},
    {"Japanese", "日本語のテキスト", "日本語のテキスト"},
    {"Emoji", "😀👍🏽", "😀👍🏽"},
    {"ByteOrderMark", "\uFEFF", "\uFEFF"},
    {"Mixed", "\"\\/\b\f\n\r\t\x01", R"(\"\\/\b\f\n\r\t\u0001)"},
};

// Replaces every "@" in the template with the JSON string `value`.
std::string fill(std::string_view layout, const std::string& value) {
  // Each "@" is replaced verbatim, so value must already carry its quotes; the layouts used here
  // contain "@" only where a string value goes.
  std::string out;
  for (const char c : layout) {
    if (c == '@') {
      out += value;
    } else {
      out += c;
    }
  }
  return out;
}

class ConfigJsonEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(ConfigJsonEscape, EveryStringFieldInBothWriters) {
  // The same raw string goes into all six string fields (tab id and name, snippet id, text, hotkey
  // and memo). One case therefore checks that each field is escaped identically in both layouts,
  // and that both texts read back into the same Config.
  const std::string& raw = GetParam().raw;
  // The expected field text is the case's escaped content inside double quotes.
  const std::string quoted = "\"" + GetParam().escaped + "\"";
  const Config c = with_tab(make_tab(raw, raw, {make_snippet(raw, raw, raw, raw)}));

  const std::string compact = serialize_config(c);
  EXPECT_EQ(
      compact,
      fill(R"({"tabs":[{"id":@,"name":@,"snippets":[{"id":@,"text":@,"hotkey":@,"memo":@}]}],)"
           R"("useClipboard":true})",
           quoted));
  const std::string pretty = serialize_config_pretty(c);
  EXPECT_EQ(pretty, fill("{\n"
                         "  \"tabs\": [\n"
                         "    {\n"
                         "      \"id\": @,\n"
                         "      \"name\": @,\n"
                         "      \"snippets\": [\n"
                         "        {\n"
                         "          \"id\": @,\n"
                         "          \"text\": @,\n"
                         "          \"hotkey\": @,\n"
                         "          \"memo\": @\n"
                         "        }\n"
                         "      ]\n"
                         "    }\n"
                         "  ],\n"
                         "  \"useClipboard\": true\n"
                         "}",
                         quoted));
  // Reading back checks that the text reader undoes each escape to the exact raw bytes, NUL
  // included.
  EXPECT_TRUE(ReadsAs(parse_config(compact), c));
  EXPECT_TRUE(ReadsAs(parse_config(pretty), c));
}

// The name generator turns each case's name into the test suffix; gtest accepts only letters,
// digits and underscores there, hence the CamelCase names.
INSTANTIATE_TEST_SUITE_P(ConfigJson, ConfigJsonEscape, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<EscapeCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Round trips

Config awkward_config() {
  // all_ascii holds every byte from 0 through 0x7F, NUL and DEL included, and is used both as a
  // snippet's text and as its memo.
  std::string all_ascii;
  for (int b = 0; b < 0x80; ++b)
    all_ascii += static_cast<char>(b);
  std::vector<Snippet> six;
  // Six snippets with distinct hotkeys, so that one tab holds a longer list.
  for (int i = 0; i < 6; ++i) {
    six.push_back(make_snippet("six-" + std::to_string(i), "本文" + std::to_string(i),
                               "Control+Digit" + std::to_string(i)));
  }
  // The strings stress escaping: quotes and backslashes in ids, an ideographic space in a name, CR
  // LF and other controls, and an embedded NUL (hence the explicit length 10). There is also an
  // empty hotkey beside an absent one, emoji and line separators, and a tab whose id and name are
  // both empty.
  return make_config({make_tab("tab-\"1\"", "名前\u3000 /\\",
                               {make_snippet("s\\1", "line 1\r\nline 2\n\ttabbed\b\f", std::nullopt,
                                             "memo\x01"
                                             "\x1f"),
                                make_snippet(std::string("nul\0inside", 10),
                                             "quote \" backslash \\ del \x7f", "", ""),
                                make_snippet("😀", "😀 日本語 \u2028\u2029 \uFEFF\u200B",
                                             "Control+Alt+KeyA", "メモ\r\n2行目"),
                                make_snippet("ascii", all_ascii, "\x1b[A", all_ascii)}),
                      make_tab("", ""), make_tab("six", "六つ", six)},
                     false);
}

TEST(ConfigJsonRoundTrip, AwkwardStringsReadBackEqual) {
  const Config c = awkward_config();
  const std::string compact = serialize_config(c);
  const std::string pretty = serialize_config_pretty(c);
  for (const std::string* text : {&compact, &pretty}) {
    // Failures name the layout being read.
    SCOPED_TRACE(text == &compact ? "compact" : "pretty");
    EXPECT_TRUE(ReadsAs(parse_config(*text), c));
    // The same text goes through the nlohmann parser and then the value reader.
    EXPECT_TRUE(ReadsAs(config_from_value(json::parse(*text)), c));
    // Each byte is cast to unsigned char before the test: where char is signed, UTF-8 bytes of
    // 0x80 and above would be negative and would count as control characters.
    for (const char b : *text) {
      // Control characters only ever appear escaped; the pretty layout adds line feeds.
      EXPECT_TRUE(static_cast<unsigned char>(b) >= 0x20 || (text == &pretty && b == '\n'))
          << "raw byte " << static_cast<int>(b);
    }
  }
  // Parsed values compare by content, so the two layouts must differ only in white space.
  EXPECT_EQ(json::parse(compact), json::parse(pretty));
}

// Reading and writing again must lose nothing across layouts. The pretty text, read and written
// compactly, must reproduce the compact bytes, and the compact text, read and written pretty, must
// reproduce the pretty bytes.
TEST(ConfigJsonRoundTrip, RewritingReadTextGivesTheSameBytes) {
  const std::string compact = serialize_config(awkward_config());
  const std::string pretty = serialize_config_pretty(awkward_config());
  const auto from_compact = parse_config(compact);
  const auto from_pretty = parse_config(pretty);
  ASSERT_TRUE(from_compact) << describe(from_compact);
  ASSERT_TRUE(from_pretty) << describe(from_pretty);
  EXPECT_EQ(serialize_config(*from_pretty), compact);
  EXPECT_EQ(serialize_config_pretty(*from_compact), pretty);
}

// ---------------------------------------------------------------------------------------------
// Shapes that both readers accept

struct AcceptedCase {
  // Also serves as the test suffix produced by the name generator below.
  const char* name;
  std::string text;
  // What both readers must produce from text.
  Config expected;
};

// Shows the name and the JSON text of a case in gtest's output.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
  *os << c.name << ": " << c.text;
}

// Builds the inputs both readers must accept. They are grouped into configuration, tab and snippet
// shapes, followed by unknown keys, escapes and raw non-ASCII text.
std::vector<AcceptedCase> accepted_cases() {
  // A tab whose snippets are six two-element arrays, ["s0","x"] through ["s5","x"].
  std::string six = R"({"id":"t","name":"n","snippets":[)";
  std::vector<Snippet> six_snippets;
  for (int i = 0; i < 6; ++i) {
    // The comma goes only between elements; a trailing comma would be refused as a syntax error.
    if (i > 0) six += ",";
    // Each snippet uses the two-element array form, so its hotkey and memo take their defaults.
    six += R"(["s)" + std::to_string(i) + R"(","x"])";
    six_snippets.push_back(make_snippet("s" + std::to_string(i), "x"));
  }
  six += "]}";
  // An empty tab list with useClipboard on: what a missing tabs key and a missing useClipboard key
  // both read as.
  const Config no_tabs = make_config({});
  // A configuration may be an object or an array [tabs, useClipboard]; a tab, an object or [id,
  // name, snippets]; a snippet, an object or [id, text, hotkey, memo]. Arrays may stop after the
  // last required element, and a null hotkey equals an absent one. Keys match case-sensitively and
  // after unescaping, and unknown keys are skipped whatever their value, even when repeated. The
  // last case writes non-ASCII text and DEL raw, which JSON allows unescaped.
  return {
      {"EmptyObject", "{}", no_tabs},
      {"EmptyArray", "[]", no_tabs},
      {"OnlyEmptyTabs", R"({"tabs":[]})", no_tabs},
      {"ArrayOfEmptyArray", "[[]]", no_tabs},
      {"ConfigArrayBothFields", "[[],false]", make_config({}, false)},
      {"OnlyUseClipboard", R"({"useClipboard":false})", make_config({}, false)},
      {"CapitalisedUseClipboardSkipped", R"({"UseClipboard":false})", no_tabs},
      {"ConfigKeysAnyOrder", R"({"useClipboard":false,"tabs":[{"id":"t","name":"n"}]})",
       make_config({make_tab("t", "n")}, false)},
      {"JsonWhiteSpaceAround",
       " \t\r\n{ \"tabs\" :\n[ ] ,\r\n\t\"useClipboard\"\t:\rfalse }\r\n \t",
       make_config({}, false)},

      {"TabIdAndNameOnly", in_tab(R"({"id":"t","name":"n"})"), with_tab(make_tab("t", "n"))},
      {"TabKeysAnyOrder", in_tab(R"({"snippets":[["s","x"]],"name":"n","id":"t"})"),
       with_snippet(make_snippet("s", "x"))},
      {"TabArrayOfTwo", in_tab(R"(["t","n"])"), with_tab(make_tab("t", "n"))},
      {"TabArrayOfThree", in_tab(R"(["t","n",[["s","x"]]])"), with_snippet(make_snippet("s", "x"))},
      {"SixSnippets", in_tab(six), with_tab(make_tab("t", "n", six_snippets))},
      {"ManyTabs", R"([[["a","1"],["b","2"],["c","3"]]])",
       make_config({make_tab("a", "1"), make_tab("b", "2"), make_tab("c", "3")})},

      {"SnippetIdAndTextOnly", in_snippet(R"({"id":"s","text":"x"})"),
       with_snippet(make_snippet("s", "x"))},
      {"SnippetArrayOfTwo", in_snippet(R"(["s","x"])"), with_snippet(make_snippet("s", "x"))},
      {"SnippetArrayNullHotkey", in_snippet(R"(["s","x",null])"),
       with_snippet(make_snippet("s", "x"))},
      {"SnippetArrayEmptyHotkey", in_snippet(R"(["s","x",""])"),
       with_snippet(make_snippet("s", "x", ""))},
      {"SnippetArrayOfFour", in_snippet(R"(["s","x","Control+KeyA","m"])"),
       with_snippet(make_snippet("s", "x", "Control+KeyA", "m"))},
      {"SnippetArrayNullHotkeyWithMemo", in_snippet(R"(["s","x",null,"m"])"),
       with_snippet(make_snippet("s", "x", std::nullopt, "m"))},
      {"SnippetHotkeyNull", in_snippet(R"({"id":"s","text":"x","hotkey":null})"),
       with_snippet(make_snippet("s", "x"))},
      {"SnippetHotkeyEmpty", in_snippet(R"({"id":"s","text":"x","hotkey":""})"),
       with_snippet(make_snippet("s", "x", ""))},
      {"SnippetKeysAnyOrder", in_snippet(R"({"memo":"m","hotkey":"K","text":"x","id":"s"})"),
       with_snippet(make_snippet("s", "x", "K", "m"))},
      {"KeysAreCaseSensitive", in_snippet(R"({"id":"s","text":"x","Hotkey":"K","MEMO":"m"})"),
       with_snippet(make_snippet("s", "x"))},

      {"MixedForms",
       R"([[{"id":"t","name":"n","snippets":[["s","x"]]},["u","m",[{"id":"s2","text":"y","hotkey":null}]]],false])",
       make_config({make_tab("t", "n", {make_snippet("s", "x")}),
                    make_tab("u", "m", {make_snippet("s2", "y")})},
                   false)},
      {"UnknownKeysWithAnyValue",
       R"({"x":{"a":[1,-2.5e+3,0,true,false,null,"s",{"b":[]}]},"tabs":[{"id":"t","extra":[[[]]],)"
       R"("name":"n","snippets":[{"id":"s","Text":1,"text":"x","note":{"deep":{"er":[{}]}}}]}],"y":"z"})",
       with_snippet(make_snippet("s", "x"))},
      {"UnknownNumbersOfEveryForm",
       R"({"x":[0,-0,7,-12,1.5,-0.0e-0,1E5,2e+10,3E-2,123456789012345678901234567890],"tabs":[]})",
       no_tabs},
      {"UnknownKeyRepeated", R"({"x":1,"x":[2],"x":null,"tabs":[]})", no_tabs},
      {"EscapedKeys",
       R"({"t\u0061bs":[{"\u0069d":"t","n\u0061me":"n","snippets":[{"id":"s","\u0074ext":"x",)"
       R"("hotk\u0065y":"K"}]}],"useClip\u0062oard":false})",
       make_config({make_tab("t", "n", {make_snippet("s", "x", "K")})}, false)},
      {"EscapesInValues",
       in_snippet(R"({"id":"\u0000","text":"\"\\\/\b\f\n\r\t","hotkey":"\u00e9\u3042\ud83d\ude00",)"
                  R"("memo":"\u001B\u007f\u00C9"})"),
       with_snippet(make_snippet(std::string(1, '\0'), "\"\\/\b\f\n\r\t", "éあ😀",
                                 "\x1b\x7f"
                                 "É"))},
      {"RawNonAsciiAndDelete", in_snippet("[\"日本語\",\"😀\x7f\",\"\u3000\",\"\uFEFF\"]"),
       with_snippet(make_snippet("日本語", "😀\x7f", "\u3000", "\uFEFF"))},
  };
}

class ConfigJsonAccepted : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ConfigJsonAccepted, TextReader) {
  // The text reader gets the JSON text directly.
  EXPECT_TRUE(ReadsAs(parse_config(GetParam().text), GetParam().expected));
}

// Every accepted text is valid JSON, so json::parse here returns a value instead of throwing, and
// the check concerns only config_from_value.
TEST_P(ConfigJsonAccepted, ValueReader) {
  EXPECT_TRUE(ReadsAs(config_from_value(json::parse(GetParam().text)), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(ConfigJson, ConfigJsonAccepted, testing::ValuesIn(accepted_cases()),
                         [](const testing::TestParamInfo<AcceptedCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// The same input through both readers: where they agree and where they differ

struct Outcome {
  // When set, the read must succeed with this Config; kind and message are checked only when it is
  // empty.
  std::optional<Config> config;  // set when the read succeeds
  ReadErrorKind kind = K::Syntax;
  std::string message;
};

// A success; its kind and message are ignored.
Outcome ok(Config c) {
  return {std::move(c), K::Syntax, ""};
}
Outcome err(ReadErrorKind kind, std::string message) {
  return {std::nullopt, kind, std::move(message)};
}
// A wrong-type failure, e.g. type_err("null", "a boolean") expects "invalid type: null, expected a
// boolean".
Outcome type_err(std::string_view found, std::string_view expected) {
  return err(K::InvalidType, invalid_type(found, expected));
}

// Picks the check from the outcome. The std::string message converts to an engaged optional, so
// every failure expected here has its message compared exactly.
testing::AssertionResult Gives(const Result<Config, ReadError>& r, const Outcome& o) {
  return o.config ? ReadsAs(r, *o.config) : FailsWith(r, o.kind, o.message);
}

// One JSON text, with the outcome expected from parse_config and the one expected from
// config_from_value applied to json::parse of the same text.
struct ReadersCase {
  const char* name;
  std::string text;
  Outcome text_reader;
  Outcome value_reader;
};

void PrintTo(const ReadersCase& c, std::ostream* os) {
  *os << c.name << ": " << c.text;
}

// Both readers must give the same outcome.
ReadersCase agree(const char* name, std::string text, Outcome both) {
  return {name, std::move(text), both, both};
}
// The readers must give different outcomes, each named here.
ReadersCase differ(const char* name, std::string text, Outcome text_reader, Outcome value_reader) {
  return {name, std::move(text), std::move(text_reader), std::move(value_reader)};
}

// Inputs whose outcomes are compared across the two readers: wrong types for every record and
// field in both forms, missing required fields, array forms that are too short or too long,
// duplicate keys, and several wrong fields in one record.
std::vector<ReadersCase> readers_cases() {
  // A short array form reports its actual length against the full element count, 3 for a tab and 4
  // for a snippet, even though two elements already suffice (see the accepted cases).
  const std::string struct_tab_3 = "struct Tab with 3 elements";
  const std::string struct_snippet_4 = "struct Snippet with 4 elements";
  // The text reader reports an over-long array form as trailing characters at its first extra
  // element. The value reader reports the whole length instead, e.g. "invalid length 4, expected
  // fewer elements in array" for a tab of four.
  const Outcome trailing = err(K::TrailingCharacters, "trailing characters");
  // Messages call objects "a map", arrays "a sequence" and any number "a number". Required fields
  // are checked after the record, in field order, and a type error inside a field precedes any
  // missing field. With several wrong fields, the text reader reports the first in document order;
  // the value reader reports the first in ascending key order, the order nlohmann::json keeps.
  // That parser keeps a duplicate key's last value, so only the text reader refuses duplicates.
  // "id" followed by NUL is not the field "id".
  return {
      // Wrong types, record by record and field by field, in both forms.
      agree("ConfigNull", "null", type_err("null", "struct Config")),
      agree("ConfigNumber", "1", type_err("a number", "struct Config")),
      agree("ConfigNegativeNumber", "-1", type_err("a number", "struct Config")),
      agree("ConfigFraction", "1.5e3", type_err("a number", "struct Config")),
      agree("ConfigString", R"("{}")", type_err("a string", "struct Config")),
      agree("ConfigBoolean", "false", type_err("a boolean", "struct Config")),
      agree("TabsNull", R"({"tabs":null})", type_err("null", "a sequence")),
      agree("TabsNullArrayForm", "[null]", type_err("null", "a sequence")),
      agree("TabsObject", R"({"tabs":{}})", type_err("a map", "a sequence")),
      agree("TabsString", R"({"tabs":"tab-1"})", type_err("a string", "a sequence")),
      agree("UseClipboardNull", R"({"useClipboard":null})", type_err("null", "a boolean")),
      agree("UseClipboardNullArrayForm", "[[],null]", type_err("null", "a boolean")),
      agree("UseClipboardOne", R"({"useClipboard":1})", type_err("a number", "a boolean")),
      agree("UseClipboardZeroArrayForm", "[[],0]", type_err("a number", "a boolean")),
      agree("UseClipboardString", R"({"useClipboard":"true"})", type_err("a string", "a boolean")),
      agree("UseClipboardArray", R"({"useClipboard":[true]})", type_err("a sequence", "a boolean")),
      agree("TabNull", R"({"tabs":[null]})", type_err("null", "struct Tab")),
      agree("TabString", R"({"tabs":["tab-1"]})", type_err("a string", "struct Tab")),
      agree("TabBoolean", R"([[true]])", type_err("a boolean", "struct Tab")),
      agree("TabIdNull", in_tab(R"({"id":null,"name":"n"})"), type_err("null", "a string")),
      agree("TabIdNumber", in_tab(R"({"id":1,"name":"n"})"), type_err("a number", "a string")),
      agree("TabIdNumberArrayForm", in_tab(R"([1,"n"])"), type_err("a number", "a string")),
      agree("TabNameNullArrayForm", in_tab(R"(["t",null])"), type_err("null", "a string")),
      agree("TabNameBoolean", in_tab(R"({"id":"t","name":true})"),
            type_err("a boolean", "a string")),
      agree("SnippetsNull", in_tab(R"({"id":"t","name":"n","snippets":null})"),
            type_err("null", "a sequence")),
      agree("SnippetsNullArrayForm", in_tab(R"(["t","n",null])"), type_err("null", "a sequence")),
      agree("SnippetsString", in_tab(R"(["t","n","s"])"), type_err("a string", "a sequence")),
      agree("SnippetsObject", in_tab(R"({"id":"t","name":"n","snippets":{}})"),
            type_err("a map", "a sequence")),
      agree("SnippetNull", in_snippet("null"), type_err("null", "struct Snippet")),
      agree("SnippetNumber", in_snippet("7"), type_err("a number", "struct Snippet")),
      agree("SnippetString", in_snippet(R"("x")"), type_err("a string", "struct Snippet")),
      agree("SnippetIdNull", in_snippet(R"({"id":null,"text":"x"})"), type_err("null", "a string")),
      agree("SnippetTextNullArrayForm", in_snippet(R"(["s",null])"), type_err("null", "a string")),
      agree("SnippetTextObject", in_snippet(R"({"id":"s","text":{}})"),
            type_err("a map", "a string")),
      agree("SnippetHotkeyNumber", in_snippet(R"({"id":"s","text":"x","hotkey":1})"),
            type_err("a number", "a string")),
      agree("SnippetHotkeyBooleanArrayForm", in_snippet(R"(["s","x",false])"),
            type_err("a boolean", "a string")),
      agree("SnippetHotkeyArray",
            in_snippet(R"({"id":"s","text":"x","hotkey":["Control","KeyA"]})"),
            type_err("a sequence", "a string")),
      agree("SnippetMemoNull", in_snippet(R"({"id":"s","text":"x","memo":null})"),
            type_err("null", "a string")),
      agree("SnippetMemoNullArrayForm", in_snippet(R"(["s","x",null,null])"),
            type_err("null", "a string")),

      // Required fields, tested after the object, in field order.
      agree("TabWithoutName", in_tab(R"({"id":"t"})"),
            err(K::MissingField, "missing field `name`")),
      agree("TabWithoutId", in_tab(R"({"name":"n"})"), err(K::MissingField, "missing field `id`")),
      agree("TabWithoutIdAndName", in_tab("{}"), err(K::MissingField, "missing field `id`")),
      agree("TabWithOnlySnippets", in_tab(R"({"snippets":[]})"),
            err(K::MissingField, "missing field `id`")),
      agree("SnippetWithoutText", in_snippet(R"({"id":"s","memo":"m"})"),
            err(K::MissingField, "missing field `text`")),
      agree("SnippetWithoutId", in_snippet(R"({"text":"x"})"),
            err(K::MissingField, "missing field `id`")),
      agree("SnippetWithoutIdAndText", in_snippet(R"({"hotkey":"K","memo":"m"})"),
            err(K::MissingField, "missing field `id`")),
      agree("MissingIdAfterBadSnippets", in_tab(R"({"name":"n","snippets":[1]})"),
            type_err("a number", "struct Snippet")),
      agree("NumericHotkeyWithoutText", in_snippet(R"({"id":"s","hotkey":1})"),
            type_err("a number", "a string")),
      agree("MissingFieldInSecondTab", R"({"tabs":[["a","1"],{"id":"b"}]})",
            err(K::MissingField, "missing field `name`")),

      // Array forms too short.
      agree("TabArrayEmpty", in_tab("[]"),
            err(K::InvalidLength, "invalid length 0, expected " + struct_tab_3)),
      agree("TabArrayOfOne", in_tab(R"(["t"])"),
            err(K::InvalidLength, "invalid length 1, expected " + struct_tab_3)),
      agree("SnippetArrayEmpty", in_snippet("[]"),
            err(K::InvalidLength, "invalid length 0, expected " + struct_snippet_4)),
      agree("SnippetArrayOfOne", in_snippet(R"(["s"])"),
            err(K::InvalidLength, "invalid length 1, expected " + struct_snippet_4)),
      agree("ShortArrayWithBadElement", in_tab("[1]"), type_err("a number", "a string")),

      // Array forms too long: the text reader stops at the extra element, the value reader
      // counts the whole array.
      differ("ConfigArrayOfThree", "[[],true,false]", trailing,
             err(K::InvalidLength, "invalid length 3, expected fewer elements in array")),
      differ("TabArrayOfFour", in_tab(R"(["t","n",[],"x"])"), trailing,
             err(K::InvalidLength, "invalid length 4, expected fewer elements in array")),
      differ("TabArrayOfFive", in_tab(R"(["t","n",[],{},{}])"), trailing,
             err(K::InvalidLength, "invalid length 5, expected fewer elements in array")),
      differ("SnippetArrayOfFive", in_snippet(R"(["s","x",null,"","y"])"), trailing,
             err(K::InvalidLength, "invalid length 5, expected fewer elements in array")),
      agree("TooLongArrayWithEarlierBadField", in_tab(R"(["t",1,[],"x"])"),
            type_err("a number", "a string")),

      // Duplicate keys: refused by the text reader; the parsed value keeps the last one.
      differ("DuplicateTabs", R"({"tabs":[],"tabs":[{"id":"t","name":"n"}]})",
             err(K::DuplicateField, "duplicate field `tabs`"), ok(with_tab(make_tab("t", "n")))),
      differ("DuplicateUseClipboard", R"({"useClipboard":false,"useClipboard":true})",
             err(K::DuplicateField, "duplicate field `useClipboard`"), ok(make_config({}))),
      differ("DuplicateNullHotkey",
             in_snippet(R"({"id":"s","text":"x","hotkey":null,"hotkey":null})"),
             err(K::DuplicateField, "duplicate field `hotkey`"),
             ok(with_snippet(make_snippet("s", "x")))),
      differ("DuplicateHotkeyAfterNull",
             in_snippet(R"({"id":"s","text":"x","hotkey":null,"hotkey":"K"})"),
             err(K::DuplicateField, "duplicate field `hotkey`"),
             ok(with_snippet(make_snippet("s", "x", "K")))),
      differ("DuplicateTabName", in_tab(R"({"id":"t","name":"a","name":"b"})"),
             err(K::DuplicateField, "duplicate field `name`"), ok(with_tab(make_tab("t", "b")))),
      differ("DuplicateMemo", in_snippet(R"({"memo":"a","id":"s","text":"x","memo":"b"})"),
             err(K::DuplicateField, "duplicate field `memo`"),
             ok(with_snippet(make_snippet("s", "x", std::nullopt, "b")))),
      differ("DuplicateEscapedKey", R"({"tabs":[],"t\u0061bs":[]})",
             err(K::DuplicateField, "duplicate field `tabs`"), ok(make_config({}))),
      differ("DuplicateBeforeItsBadValue", R"({"tabs":[],"tabs":1})",
             err(K::DuplicateField, "duplicate field `tabs`"), type_err("a number", "a sequence")),
      differ("DuplicateBeforeMissingField", in_tab(R"({"name":"a","name":"b"})"),
             err(K::DuplicateField, "duplicate field `name`"),
             err(K::MissingField, "missing field `id`")),

      // Several wrong fields: text order against ascending key order.
      differ("SnippetTextThenHotkey", in_snippet(R"({"id":"s","text":1,"hotkey":[]})"),
             type_err("a number", "a string"), type_err("a sequence", "a string")),
      differ("SnippetAllFieldsWrong", in_snippet(R"({"text":1,"memo":[],"id":null,"hotkey":{}})"),
             type_err("a number", "a string"), type_err("a map", "a string")),
      differ("SnippetIdBeforeMemoAndText", in_snippet(R"({"text":1,"memo":[],"id":null})"),
             type_err("a number", "a string"), type_err("null", "a string")),
      differ("SnippetMemoBeforeText", in_snippet(R"({"text":1,"memo":[],"id":"s"})"),
             type_err("a number", "a string"), type_err("a sequence", "a string")),
      differ("TabIdBeforeName", in_tab(R"({"name":null,"id":1})"), type_err("null", "a string"),
             type_err("a number", "a string")),
      differ("TabNameBeforeSnippets", in_tab(R"({"snippets":null,"name":1,"id":"t"})"),
             type_err("null", "a sequence"), type_err("a number", "a string")),
      differ("TabNameBeforeMissingSnippetText", in_tab(R"({"snippets":[{"id":"s"}],"name":1})"),
             err(K::MissingField, "missing field `text`"), type_err("a number", "a string")),
      differ("ConfigTabsBeforeUseClipboard", R"({"useClipboard":1,"tabs":null})",
             type_err("a number", "a boolean"), type_err("null", "a sequence")),
      agree("ConfigFieldsInKeyOrderAlready", R"({"tabs":null,"useClipboard":1})",
            type_err("null", "a sequence")),
      agree("FirstTabBeforeSecond", R"({"tabs":[{"id":"t","name":1},{"id":null,"name":"n"}]})",
            type_err("a number", "a string")),
      agree("UnknownKeysNeverFail", R"({"Tabs":1,"tabs":null})", type_err("null", "a sequence")),
      agree("KeyWithNulIsNotTheField", in_snippet(R"({"id\u0000":"s","text":"x"})"),
            err(K::MissingField, "missing field `id`")),
  };
}

class ConfigJsonReaders : public testing::TestWithParam<ReadersCase> {};

// A refusal from the text reader must always carry a position.
TEST_P(ConfigJsonReaders, TextReader) {
  const auto r = parse_config(GetParam().text);
  EXPECT_TRUE(Gives(r, GetParam().text_reader));
  if (!r) {
    EXPECT_TRUE(r.error().position.has_value());
  }
}

// A refusal from the value reader has no position, and its text() is then just the bare message.
TEST_P(ConfigJsonReaders, ValueReader) {
  const auto r = config_from_value(json::parse(GetParam().text));
  EXPECT_TRUE(Gives(r, GetParam().value_reader));
  if (!r) {
    EXPECT_FALSE(r.error().position.has_value());
    EXPECT_EQ(r.error().text(), r.error().message);
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigJson, ConfigJsonReaders, testing::ValuesIn(readers_cases()),
                         [](const testing::TestParamInfo<ReadersCase>& p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Text reader only: syntax, white space, trailing text and positions

struct TextCase {
  const char* name;
  std::string text;
  ReadErrorKind kind;
  // When empty, any position is accepted, though the Refuses test still requires one to exist.
  std::optional<TextPosition> position;
  // When empty, the message is not compared.
  std::optional<std::string> message;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

// Checks only the kind of the failure.
TextCase fails(const char* name, std::string text, ReadErrorKind kind) {
  return {name, std::move(text), kind, std::nullopt, std::nullopt};
}
// Also checks line and column, and optionally the message.
TextCase fails_at(const char* name, std::string text, ReadErrorKind kind, TextPosition at,
                  std::optional<std::string> message = std::nullopt) {
  return {name, std::move(text), kind, at, std::move(message)};
}

// A configuration whose first tab has the given bytes as the content of its id.
std::string with_id(std::string_view content) {
  return R"({"tabs":[{"id":")" + std::string(content) + R"(","name":"n"}]})";
}

// Inputs that only the text reader sees, each of which must fail. They cover end of input, text
// after the value, white space other than JSON's four characters, comments, trailing commas, bad
// quotes, escapes, raw controls, numbers, surrogates, UTF-8, broken structure and literals, and
// positions.
std::vector<TextCase> text_cases() {
  const std::string eoi = "unexpected end of input";
  // An over-long array form fails at its first extra element. In "[[],true,false]" the comma at
  // column 9 is consumed, and "false" at column 10 is where reading stops.
  const std::string trailing = "trailing characters";
  // Several cases place a malformed value where another type is expected, checking that the value
  // is read before its type is judged. TypeErrorCountsCharactersNotBytes counts each of the id's
  // two Japanese characters as one column, which puts the 1 at column 26. MissingField and
  // InvalidLength land just past the record's closing bracket, e.g. column 20, after the "}" at 19
  // in {"tabs":[{"id":"i"}]}.
  return {
      // End of input.
      fails_at("Empty", "", K::EndOfInput, {1, 1}, eoi),
      fails_at("Blank", " \t\r\n ", K::EndOfInput, {2, 2}, eoi),
      fails_at("OpenObject", "{", K::EndOfInput, {1, 2}),
      fails("OpenTabs", R"({"tabs":[)", K::EndOfInput),
      fails("KeyWithoutColon", R"({"tabs")", K::EndOfInput),
      fails("KeyWithoutValue", R"({"tabs":)", K::EndOfInput),
      fails("UnterminatedString", R"({"tabs":[{"id":"t)", K::EndOfInput),
      fails("CutLiteral", R"({"x":tr)", K::EndOfInput),
      fails("CutNumber", R"({"x":-)", K::EndOfInput),
      fails("CutUnicodeEscape", R"({"x":"\u12)", K::EndOfInput),
      fails("CutSurrogatePair", R"({"x":"\ud83d)", K::EndOfInput),
      fails("CutAfterComma", R"({"x":[1,)", K::EndOfInput),

      // Text after the value.
      fails_at("LetterAfterValue", "{}x", K::TrailingCharacters, {1, 3}, trailing),
      fails_at("SecondValue", "{} {}", K::TrailingCharacters, {1, 4}, trailing),
      fails_at("LetterOnThirdLine", "{}\n\n  x", K::TrailingCharacters, {3, 3}, trailing),
      fails("ExtraBrace", "{}}", K::TrailingCharacters),
      fails("ExtraBracket", "[]]", K::TrailingCharacters),
      fails("NulAfterValue", std::string("{}\0", 3), K::TrailingCharacters),
      fails("VerticalTabAfterValue", "{}\v", K::TrailingCharacters),
      fails("FormFeedAfterValue", "{}\f", K::TrailingCharacters),
      fails("NoBreakSpaceAfterValue", "{}\u00A0", K::TrailingCharacters),
      fails("IdeographicSpaceAfterValue", "{}\u3000", K::TrailingCharacters),
      fails("ByteOrderMarkAfterValue", "{}\uFEFF", K::TrailingCharacters),
      fails("CommentAfterValue", "{} // note", K::TrailingCharacters),
      fails_at("TabArrayOfFourAtFourthElement", R"({"tabs":[["t","n",[],"x"]]})",
               K::TrailingCharacters, {1, 22}, trailing),
      fails_at("ConfigArrayOfThreeAtThirdElement", "[[],true,false]", K::TrailingCharacters,
               {1, 10}, trailing),

      // Not JSON white space before the value.
      fails_at("ByteOrderMark", "\uFEFF{}", K::Syntax, {1, 1}),
      fails("ByteOrderMarkBeforeArray", "\uFEFF[]", K::Syntax),
      fails("VerticalTabBefore", "\v{}", K::Syntax),
      fails("NoBreakSpaceBefore", "\u00A0{}", K::Syntax),
      fails("IdeographicSpaceBefore", "\u3000{}", K::Syntax),
      fails("NulBefore", std::string("\0{}", 3), K::Syntax),
      fails("InvalidByteBefore", "\xFF{}", K::Syntax),

      // Comments.
      fails("BlockCommentBefore", "/* c */{}", K::Syntax),
      fails("LineCommentBefore", "// c\n{}", K::Syntax),
      fails("CommentInsideObject", "{/* c */}", K::Syntax),
      fails("CommentAfterMember", "{\"tabs\":[] // c\n}", K::Syntax),
      fails("CommentInSkippedValue", R"({"x":[1 /* c */]})", K::Syntax),

      // Trailing commas.
      fails("TrailingCommaInConfig", R"({"tabs":[],})", K::Syntax),
      fails("TrailingCommaInTab", in_tab(R"({"id":"t","name":"n",})"), K::Syntax),
      fails("TrailingCommaInTabs", R"({"tabs":[{"id":"t","name":"n"},]})", K::Syntax),
      fails("TrailingCommaInConfigArray", "[[],]", K::Syntax),
      fails("TrailingCommaInTabArray", in_tab(R"(["t","n",])"), K::Syntax),
      fails("TrailingCommaInSkippedArray", R"({"x":[1,]})", K::Syntax),
      fails("TrailingCommaInSkippedObject", R"({"x":{"a":1,}})", K::Syntax),

      // Quotes and keys.
      fails("SingleQuotedKey", "{'tabs':[]}", K::Syntax),
      fails("SingleQuotedValue", in_tab(R"({"id":'t',"name":"n"})"), K::Syntax),
      fails("SingleQuotedSkippedValue", R"({"x":'y'})", K::Syntax),
      fails("UnquotedKey", "{tabs:[]}", K::Syntax),
      fails("NumberAsKey", "{1:[]}", K::Syntax),

      // Escapes.
      fails_at("UnknownEscape", with_id(R"(\q)"), K::Syntax, {1, 18}),
      fails("HexEscape", with_id(R"(\x41)"), K::Syntax),
      fails("CapitalUEscape", with_id(R"(\U0041)"), K::Syntax),
      fails("NonHexDigitInEscape", with_id(R"(\u12G4)"), K::Syntax),
      fails("EscapedSingleQuote", with_id(R"(\')"), K::Syntax),
      fails("EscapedNewlineByte", with_id("\\\n"), K::Syntax),
      fails("BadEscapeInKey", R"({"t\qbs":[]})", K::Syntax),
      fails("BadEscapeInSkippedValue", R"({"x":"\a"})", K::Syntax),

      // Control characters inside strings.
      fails("RawTabInString", with_id("a\tb"), K::Syntax),
      fails("RawLineFeedInString", with_id("a\nb"), K::Syntax),
      fails("RawCarriageReturnInString", with_id("\r"), K::Syntax),
      fails("RawNulInString", with_id(std::string(1, '\0')), K::Syntax),
      fails("RawUnitSeparatorInString", with_id("\x1f"), K::Syntax),
      fails("RawControlInKey",
            "{\"ta\x01"
            "bs\":[]}",
            K::Syntax),
      fails("RawControlInSkippedString", "{\"x\":\"\n\"}", K::Syntax),

      // Numbers.
      fails("LeadingZero", R"({"x":01})", K::Syntax),
      fails("NegativeLeadingZero", R"({"x":-01})", K::Syntax),
      fails("DoubleZero", R"({"x":00})", K::Syntax),
      fails("LeadingZeroInArray", R"({"x":[0123]})", K::Syntax),
      fails("PointWithoutFraction", R"({"x":1.})", K::Syntax),
      fails("PointWithoutInteger", R"({"x":.5})", K::Syntax),
      fails("PlusSign", R"({"x":+1})", K::Syntax),
      fails("ExponentWithoutDigits", R"({"x":1e})", K::Syntax),
      fails("HexNumber", R"({"x":0x10})", K::Syntax),
      fails("NaN", R"({"x":NaN})", K::Syntax),
      fails("Infinity", R"({"x":-Infinity})", K::Syntax),
      fails("MalformedNumberInField", R"({"useClipboard":-})", K::Syntax),

      // Surrogate escapes.
      fails("LoneHighSurrogate", with_id(R"(\ud800)"), K::Syntax),
      fails("LoneLowSurrogate", with_id(R"(\udc00)"), K::Syntax),
      fails("HighSurrogateThenLetterEscape", with_id(R"(\ud800\u0041)"), K::Syntax),
      fails("HighSurrogateThenLetter", with_id(R"(\ud800x)"), K::Syntax),
      fails("HighSurrogateThenOtherEscape", with_id(R"(\ud800\n)"), K::Syntax),
      fails("TwoHighSurrogates", with_id(R"(\ud800\ud800)"), K::Syntax),
      fails("ReversedPair", with_id(R"(\ude00\ud83d)"), K::Syntax),
      fails("LoneSurrogateInKey", R"({"\ud800":1})", K::Syntax),
      fails("LoneSurrogateInSkippedValue", R"({"x":"\udfff"})", K::Syntax),

      // Invalid UTF-8 inside strings.
      fails_at("InvalidByte", with_id("ab\xFF"), K::Syntax, {1, 19}),
      fails("LoneContinuationByte", with_id("\x80"), K::Syntax),
      fails("OverlongSolidus", with_id("\xC0\xAF"), K::Syntax),
      fails("EncodedSurrogate", with_id("\xED\xA0\x80"), K::Syntax),
      fails("AboveLastCodePoint", with_id("\xF4\x90\x80\x80"), K::Syntax),
      fails("SequenceCutByQuote", with_id("\xE3\x81"), K::Syntax),
      fails("FourByteSequenceCutByQuote", with_id("\xF0\x9F\x98"), K::Syntax),
      fails("InvalidUtf8InKey", "{\"\xFF\":1}", K::Syntax),
      fails("InvalidUtf8InSkippedValue", "{\"x\":\"\xC3\"}", K::Syntax),

      // Structure and literals.
      fails("MissingColon", R"({"tabs" []})", K::Syntax),
      fails("DoubleColon", R"({"x"::1})", K::Syntax),
      fails("MissingComma", R"({"tabs":[] "useClipboard":true})", K::Syntax),
      fails("MissingCommaInArray", "[[] true]", K::Syntax),
      fails("LeadingComma", R"({,"tabs":[]})", K::Syntax),
      fails("EmptyElement", "[,]", K::Syntax),
      fails("ObjectClosedByBracket", R"({"tabs":[]])", K::Syntax),
      fails("ArrayClosedByBrace", R"({"tabs":[})", K::Syntax),
      fails("CutTrue", R"({"useClipboard":tru})", K::Syntax),
      fails("CapitalTrue", R"({"useClipboard":TRUE})", K::Syntax),
      fails("TitleCaseTrue", R"({"useClipboard":True})", K::Syntax),
      fails("CutNull", R"({"useClipboard":nul})", K::Syntax),
      fails("LetterAfterLiteral", R"({"useClipboard":truex})", K::Syntax),
      fails("Undefined", R"({"x":undefined})", K::Syntax),

      // A malformed value is a syntax error (or the end of input) also where a value of
      // another type is expected: the value is read before its type is judged.
      fails("MalformedNumberWhereBooleanExpected", R"({"useClipboard":1.})", K::Syntax),
      fails("LeadingZeroWhereBooleanExpected", R"({"useClipboard":01})", K::Syntax),
      fails("LeadingZeroWhereHotkeyExpected", in_snippet(R"({"id":"s","text":"x","hotkey":01})"),
            K::Syntax),
      fails("BadEscapeWhereBooleanExpected", R"({"useClipboard":"\q"})", K::Syntax),
      fails("LoneSurrogateWhereTabsExpected", R"({"tabs":"\ud800"})", K::Syntax),
      fails("InvalidUtf8WhereBooleanExpected", "{\"useClipboard\":\"\xFF\"}", K::Syntax),
      fails("RawControlWhereTabExpected", "{\"tabs\":[\"a\nb\"]}", K::Syntax),
      fails("UnterminatedStringWhereBooleanExpected", R"({"useClipboard":"true)", K::EndOfInput),
      fails("UnterminatedStringAsConfig", R"("tabs)", K::EndOfInput),

      // Where reading stopped, in lines and characters.
      fails_at("TypeErrorCountsCharactersNotBytes",
               "{\n  \"tabs\": [\n    {\"id\": \"タブ\", \"name\": 1}\n  ]\n}", K::InvalidType,
               {3, 26}, invalid_type("a number", "a string")),
      fails_at("CarriageReturnIsNotALineBreak", "{\r\n  \"tabs\": x\r\n}", K::Syntax, {2, 11}),
      fails_at("MissingFieldAfterTheObject", R"({"tabs":[{"id":"i"}]})", K::MissingField, {1, 20},
               "missing field `name`"),
      fails_at("DuplicateFieldAfterItsKey", R"({"tabs":[],"tabs":[]})", K::DuplicateField, {1, 19},
               "duplicate field `tabs`"),
      fails_at("ShortArrayAfterTheArray", R"({"tabs":[["t"]]})", K::InvalidLength, {1, 15},
               "invalid length 1, expected struct Tab with 3 elements"),
      // Both numbers: the text reader stops at the first, the value of `text`.
      fails_at("TextThenHotkeyBothNumbers", in_snippet(R"({"id":"s","text":1,"hotkey":2})"),
               K::InvalidType, {1, 60}, invalid_type("a number", "a string")),
      fails_at("NumericHotkeyWithoutText", in_snippet(R"({"id":"s","hotkey":7})"), K::InvalidType,
               {1, 62}, invalid_type("a number", "a string")),
  };
}

class ConfigJsonText : public testing::TestWithParam<TextCase> {};

TEST_P(ConfigJsonText, Refuses) {
  const TextCase& c = GetParam();
  // parse_config reads the raw bytes, including NUL and invalid UTF-8, with no prior parse.
  const auto r = parse_config(c.text);
  EXPECT_TRUE(FailsWith(r, c.kind, c.message));
  // If the read unexpectedly succeeds, FailsWith has already recorded the failure, and returning
  // here keeps error() from being called on a value.
  if (r) return;
  ASSERT_TRUE(r.error().position.has_value());
  // Line and column are compared only when the case gives them.
  if (c.position) {
    EXPECT_EQ(r.error().position->line, c.position->line);
    EXPECT_EQ(r.error().position->column, c.position->column);
  }
}

INSTANTIATE_TEST_SUITE_P(ConfigJson, ConfigJsonText, testing::ValuesIn(text_cases()),
                         [](const testing::TestParamInfo<TextCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(ConfigJsonTextError, TextEndsWithLineAndColumn) {
  const auto r = parse_config("{\n  \"tabs\": 1\n}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "invalid type: a number, expected a sequence at line 2 column 11");
}

// ---------------------------------------------------------------------------------------------
// Deep nesting

constexpr std::size_t kDepth = 100000;

// Concatenates n copies of piece; reserve lets the 100000-level inputs be built with one
// allocation.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

// A configuration with one tab and an unknown key "x" holding `value`.
std::string with_unknown(std::string_view value) {
  // "x" comes before "tabs", so the reader must get through the whole unknown value before it
  // reaches the tab.
  return R"({"x":)" + std::string(value) + R"(,"tabs":[{"id":"t","name":"n"}]})";
}

// With kDepth = 100000 levels, unknown values made of nested arrays, nested objects, and
// alternating arrays and objects must all be skipped. Reading must then go on to the real fields
// that follow them.
TEST(ConfigJsonDeep, TextReaderSkipsValuesNestedToAnyDepth) {
  const Config expected = with_tab(make_tab("t", "n"));
  EXPECT_TRUE(
      ReadsAs(parse_config(with_unknown(repeat("[", kDepth) + repeat("]", kDepth))), expected));
  EXPECT_TRUE(
      ReadsAs(parse_config(with_unknown(repeat(R"({"a":)", kDepth) + "null" + repeat("}", kDepth))),
              expected));
  EXPECT_TRUE(ReadsAs(
      parse_config(with_unknown(repeat(R"([1,{"b":)", kDepth) + R"("s")" + repeat("}]", kDepth))),
      expected));
  // Deep inside a snippet's unknown key too.
  EXPECT_TRUE(ReadsAs(parse_config(in_snippet(R"({"id":"s","x":)" + repeat("[", kDepth) +
                                              repeat("]", kDepth) + R"(,"text":"y"})")),
                      with_snippet(make_snippet("s", "y"))));
}

// Broken deep values must still be refused with the right kind: a wrong closer is a syntax error,
// and a cut input is end of input. In the last case, the first "[" is the tabs array and the
// second starts an array-form tab. The third stands where the tab's id string is expected, so the
// reader fails with a type error three levels down.
TEST(ConfigJsonDeep, TextReaderRefusesBrokenDeepValues) {
  // The unclosed arrays meet the comma after the unknown key's value.
  EXPECT_TRUE(FailsWith(parse_config(with_unknown(repeat("[", kDepth))), K::Syntax, std::nullopt));
  // Only opening brackets, then the text ends.
  EXPECT_TRUE(
      FailsWith(parse_config(R"({"x":)" + repeat("[", kDepth)), K::EndOfInput, std::nullopt));
  // One "]" short, so the first "}" arrives while an array is still open.
  EXPECT_TRUE(
      FailsWith(parse_config(R"({"x":)" + repeat("[", kDepth) + repeat("]", kDepth - 1) + "}}"),
                K::Syntax, std::nullopt));
  // Objects are opened kDepth times and never closed after the final 1.
  EXPECT_TRUE(FailsWith(parse_config(R"({"x":)" + repeat(R"({"a":)", kDepth) + "1"), K::EndOfInput,
                        std::nullopt));
  // In a field's place the reader stops at the first wrong type instead of descending.
  EXPECT_TRUE(FailsWith(parse_config(R"({"tabs":)" + repeat("[", kDepth)), K::InvalidType,
                        invalid_type("a sequence", "a string")));
}

// Here the nlohmann parser builds the deep value first; config_from_value must then pass over the
// unknown key and read the tab.
TEST(ConfigJsonDeep, ValueReaderSkipsDeepValues) {
  EXPECT_TRUE(ReadsAs(
      config_from_value(json::parse(with_unknown(repeat("[", kDepth) + repeat("]", kDepth)))),
      with_tab(make_tab("t", "n"))));
}

// ---------------------------------------------------------------------------------------------
// config_argument

// Whether the message names the argument `config` apart from the command `save_config`.
testing::AssertionResult NamesKeyAndCommand(const std::string& message) {
  // The command name itself contains "config", so every occurrence of "save_config" is erased
  // before looking for the argument name; otherwise a message naming only the command would pass.
  std::string rest = message;
  const std::string command = "save_config";
  if (rest.find(command) == std::string::npos) {
    return testing::AssertionFailure() << "no command name in: " << message;
  }
  std::size_t at = 0;
  while ((at = rest.find(command)) != std::string::npos)
    rest.erase(at, command.size());
  // After the erasure, "config" must still appear on its own.
  if (rest.find("config") == std::string::npos) {
    return testing::AssertionFailure() << "no argument name in: " << message;
  }
  return testing::AssertionSuccess();
}

// None of these inputs is an object with a top-level key spelled exactly "config": a key with the
// wrong case, a different key, an array, the key nested inside an array, null, a number, or a
// string holding the word. Each must fail with a message naming both the argument and the command.
TEST(ConfigJsonArgument, MissingConfigNamesKeyAndCommand) {
  for (const char* args : {"{}", R"({"Config":{}})", R"({"app":1,"conf":{}})", "[]",
                           R"([{"config":{}}])", "null", "1", R"("config")"}) {
    SCOPED_TRACE(args);
    // The arguments are parsed by nlohmann first, so each is valid JSON and the failure comes from
    // config_argument.
    const auto r = config_argument(json::parse(args));
    ASSERT_FALSE(r);
    EXPECT_TRUE(NamesKeyAndCommand(r.error()));
  }
}

// For each config that is present but unreadable, the message must name the argument and the
// command. It must also end with the value reader's own text for the same value, yet not equal it,
// so something always precedes that text.
TEST(ConfigJsonArgument, BadConfigNamesKeyAndCommandAndEndsWithTheReadersText) {
  const struct {
    const char* args;
    const char* cause;
  } cases[] = {
      {R"({"config":null})", "invalid type: null, expected struct Config"},
      {R"({"config":"{}"})", "invalid type: a string, expected struct Config"},
      {R"({"config":{"tabs":1}})", "invalid type: a number, expected a sequence"},
      {R"({"config":{"tabs":[["t"]]}})", "invalid length 1, expected struct Tab with 3 elements"},
      {R"({"config":{"tabs":[{"id":"t"}]}})", "missing field `name`"},
      {R"({"config":[[],true,1]})", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const json args = json::parse(c.args);
    const auto r = config_argument(args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(NamesKeyAndCommand(r.error()));
    EXPECT_THAT(r.error(), EndsWith(c.cause));
    // Every case has a config key, so at() finds it; the value reader on that sub-value gives the
    // text that the argument error must end with.
    const auto direct = config_from_value(args.at("config"));
    ASSERT_FALSE(direct);
    EXPECT_THAT(r.error(), EndsWith(direct.error().text()));
    EXPECT_NE(r.error(), direct.error().text());
  }
}

// Other keys (app set to null, extra an array) are ignored, and the config value may use the array
// forms, here a snippet ["s","x","F1"].
TEST(ConfigJsonArgument, ReadsConfigAndIgnoresOtherKeys) {
  const auto r = config_argument(json::parse(
      R"({"app":null,"config":{"tabs":[{"id":"t","name":"n","snippets":[["s","x","F1"]]}],)"
      R"("useClipboard":false},"extra":[1,2]})"));
  // gtest evaluates the streamed message only when the assertion fails, so r.error() is never read
  // from a success.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r == make_config({make_tab("t", "n", {make_snippet("s", "x", "F1")})}, false))
      << serialize_config(*r);
  // Content rules are not the reader's business: an empty configuration is read as it is.
  const auto empty = config_argument(json::parse(R"({"config":{}})"));
  ASSERT_TRUE(empty) << empty.error();
  // The empty object reads as no tabs with useClipboard on.
  EXPECT_TRUE(*empty == make_config({}));
}

}  // namespace
}  // namespace tapsmith
