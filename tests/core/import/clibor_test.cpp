/*
 * Tests the Clibor import path layer by layer. parse_csv splits text into records. clibor_shortcut
 * turns a key text into the app's hotkey form or into nothing. clibor_snippets numbers rows into
 * snippets through a counter the caller holds. import_clibor and CliborReader combine these into
 * tabs and notes, or into a failure message. The tables pin the rules: fields are trimmed, header
 * rows are skipped, groups keep their first-row order and are split into tabs of at most five with
 * " (n)" suffixes, and notes stop at five plus a count. Every import case is also fed to
 * CliborReader in pieces and must give the same result as the whole text.
 */
#include "core/import/clibor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/config_json.hpp"
#include "printers.hpp"

namespace tapsmith {
namespace {

// Compared exactly with the returned texts. The last two are prefixes, and each note adds the key
// as written in the file, spaces included.
const std::string kEmptyFile = "空のファイルです";
const std::string kNothingToImport = "取り込める定型文が見つかりませんでした";
const std::string kUnreadableKey = "キーの形が分からないので未割り当てにします: ";
const std::string kKeyTaken = "キーが重なるので未割り当てにします: ";

// ---------------------------------------------------------------------------------------------
// parse_csv

struct CsvCase {
  const char* what;
  std::string text;
  std::vector<CsvRecord> records;
};

// Prints only the label, because the texts hold control characters and multi-byte text.
void PrintTo(const CsvCase& c, std::ostream* os) {
  *os << c.what;
}

class ParseCsvTest : public ::testing::TestWithParam<CsvCase> {};

// Rules these cases pin for parse_csv. A LF ends a record, and a final LF adds none. CRs are
// dropped everywhere, even inside quotes. A quote switches quoted mode at any point in a field,
// and a doubled quote inside quotes is one literal quote. An unclosed quote takes the rest of the
// text. A blank line ending in LF gives a record with one empty field. A final line without LF
// gives a record only if it kept a character or a comma, which is why "\"\"" gives none and "a,\""
// gives two fields.
INSTANTIATE_TEST_SUITE_P(
    CliborCsv, ParseCsvTest,
    ::testing::Values(
        CsvCase{"empty text", "", {}},
        CsvCase{"final line without line break", "a,b", {{"a", "b"}}},
        CsvCase{"line break at the end adds no record", "a,b\n", {{"a", "b"}}},
        CsvCase{"lone line feed", "\n", {{""}}},
        CsvCase{"blank line in the middle", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        CsvCase{"blank line before the end", "a\n\n", {{"a"}, {""}}},
        CsvCase{"empty fields", ",", {{"", ""}}}, CsvCase{"empty last field", "a,\n", {{"a", ""}}},
        CsvCase{"empty last field at the end of the text", "a,", {{"a", ""}}},
        CsvCase{"fields are not trimmed", " a , b \t", {{" a ", " b \t"}}},
        CsvCase{"any number of fields", "1,2,3,4,5,6", {{"1", "2", "3", "4", "5", "6"}}},
        CsvCase{"CR LF", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        CsvCase{"CR dropped inside a field", "a\rb,\rc\r", {{"ab", "c"}}},
        CsvCase{"CRs alone", "\r\r", {}}, CsvCase{"comma in quotes", "\"a,b\",c", {{"a,b", "c"}}},
        CsvCase{"line feed in quotes", "\"a\nb\",c\nd", {{"a\nb", "c"}, {"d"}}},
        CsvCase{"CR LF in quotes becomes a line feed", "\"a\r\nb\"\r\n", {{"a\nb"}}},
        CsvCase{"doubled quote in quotes", "\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        CsvCase{"only a doubled quote", "\"\"\"\"", {{"\""}}},
        CsvCase{"quoted then plain", "\"ab\"cd", {{"abcd"}}},
        CsvCase{"quote in the middle of a field", "ab\"c,d\"e,f", {{"abc,de", "f"}}},
        CsvCase{"empty quotes in the middle", "a\"\"b", {{"ab"}}},
        CsvCase{"empty quoted field then another", "\"\",x", {{"", "x"}}},
        CsvCase{"empty quotes alone give no record", "\"\"", {}},
        CsvCase{"closing quote last", "a,\"b\"", {{"a", "b"}}},
        CsvCase{"opening quote last", "a,\"", {{"a", ""}}},
        CsvCase{"lone quote on the last line", "x\n\"", {{"x"}}},
        CsvCase{"doubled quote just before the end", "\"a\"\"", {{"a\""}}},
        CsvCase{"unclosed quote takes the rest", "a,\"b\nc,d\n\ne", {{"a", "b\nc,d\n\ne"}}},
        CsvCase{"unclosed quote drops CRs", "\"b\r\nc\r\n", {{"b\nc\n"}}},
        CsvCase{"multi-byte text",
                "挨拶,\"お世話に、\nなります\"",
                {{"挨拶", "お世話に、\nなります"}}}));

TEST_P(ParseCsvTest, Records) {
  EXPECT_EQ(parse_csv(GetParam().text), GetParam().records);
}

TEST(CliborCsvTest, CrLfAndLfGiveTheSameRecords) {
  // Every LF becomes CR LF, the one inside the quotes as well. The expected field still holds a
  // bare LF because CRs are dropped, and the blank line still gives one empty field.
  const std::string lf = "g,\"a\nb\",m,Ctrl+1\n\ng2,x\n";
  std::string crlf;
  for (const char c : lf)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<CsvRecord> expected = {{"g", "a\nb", "m", "Ctrl+1"}, {""}, {"g2", "x"}};
  EXPECT_EQ(parse_csv(lf), expected);
  EXPECT_EQ(parse_csv(crlf), expected);
}

// Records written the usual way (every field quoted, quotes doubled) read back as they were,
// wherever the special characters fall among long runs of multi-byte text.
TEST(CliborCsvTest, WrittenRecordsReadBack) {
  // The pieces mix UTF-8 characters of one to four bytes with the three characters CSV treats
  // specially. No CR appears, so dropping CRs cannot change a field.
  const std::string pieces[] = {"あ", "漢字かな", "a", ",", "\"", "\n", " ", "ｶ", "\u3000", "😀"};
  // A fixed seed, so a failing round repeats on every run.
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    // Each round has one to three records. Each record has one to four fields of zero to eleven
    // pieces.
    std::vector<CsvRecord> records(1 + random() % 3);
    std::string text;
    for (CsvRecord& record : records) {
      record.resize(1 + random() % 4);
      for (std::size_t f = 0; f < record.size(); ++f) {
        const int length = static_cast<int>(random() % 12);
        for (int k = 0; k < length; ++k)
          record[f] += pieces[random() % std::size(pieces)];
        // Every field is quoted, even an empty one. A record of one empty field is written as
        // "\"\"" followed by a line break, so it reads back as a record, unlike "\"\"" alone at
        // the end of the text.
        text += f > 0 ? "," : "";
        text += '"';
        for (const char c : record[f])
          text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
      }
      // Each record's ending is chosen at random, so LF and CR LF endings are mixed within one
      // text.
      text += random() % 2 ? "\r\n" : "\n";
    }
    // PrintToString shows the text with its control characters escaped when the round fails.
    ASSERT_EQ(parse_csv(text), records) << ::testing::PrintToString(text);
  }
}

// ---------------------------------------------------------------------------------------------
// clibor_shortcut

struct ShortcutCase {
  std::string key;
  // An empty optional means the key text cannot be read.
  std::optional<std::string> shortcut;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) {
  *os << '"' << c.key << '"';
}

class CliborShortcutTest : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(CliborShortcutTest, Reads) {
  EXPECT_EQ(clibor_shortcut(GetParam().key), GetParam().shortcut);
}

// A typed constant, so each table row can write the missing result the same short way.
constexpr std::nullopt_t kNone = std::nullopt;

// The output always lists modifiers in the order Control, Alt, Shift, Super, whatever the input
// order. A key with no modifier ("A") gives nothing. The key is the last token that is not a
// modifier word: "Ctrl+A+B" gives KeyB. For "Ctrl+Num +", splitting on "+" leaves an empty last
// token, so the key is empty and unreadable. Spaces around tokens are trimmed, as in "ctrl +
// pgdn".
INSTANTIATE_TEST_SUITE_P(CliborExamples, CliborShortcutTest,
                         ::testing::Values(ShortcutCase{"shift+ctrl+a", "Control+Shift+KeyA"},
                                           ShortcutCase{"Ctrl+Shift+1", "Control+Shift+Digit1"},
                                           ShortcutCase{"Win+F12", "Super+F12"},
                                           ShortcutCase{"Alt+Num 5", "Alt+Numpad5"},
                                           ShortcutCase{"Ctrl+Num ,", kNone},
                                           ShortcutCase{"Ctrl+F25", kNone},
                                           ShortcutCase{"A", kNone}, ShortcutCase{"Ctrl+", kNone},
                                           ShortcutCase{"Ctrl+A+B", "Control+KeyB"},
                                           ShortcutCase{"ctrl + pgdn", "Control+PageDown"},
                                           ShortcutCase{"Ctrl+Num +", kNone}));

// Modifier words match without regard to ASCII case. Ctrl and Control are the same modifier, and
// so are Win, Meta and Super. Repeats collapse into one. Empty tokens from a doubled "+" are
// skipped unless one comes last. "Ctl+A" gives nothing because no real modifier is present.
// Trimming covers tabs and U+3000. Full-width letters never match a word or a key.
INSTANTIATE_TEST_SUITE_P(
    CliborModifiers, CliborShortcutTest,
    ::testing::Values(
        ShortcutCase{"Ctrl+A", "Control+KeyA"}, ShortcutCase{"control+A", "Control+KeyA"},
        ShortcutCase{"CONTROL+A", "Control+KeyA"}, ShortcutCase{"Alt+A", "Alt+KeyA"},
        ShortcutCase{"ALT+A", "Alt+KeyA"}, ShortcutCase{"Shift+A", "Shift+KeyA"},
        ShortcutCase{"sHiFt+A", "Shift+KeyA"}, ShortcutCase{"Win+A", "Super+KeyA"},
        ShortcutCase{"meta+A", "Super+KeyA"}, ShortcutCase{"Super+A", "Super+KeyA"},
        ShortcutCase{"Super+Win+Shift+Alt+Ctrl+A", "Control+Alt+Shift+Super+KeyA"},
        ShortcutCase{"Win+Alt+A", "Alt+Super+KeyA"}, ShortcutCase{"Shift+Alt+A", "Alt+Shift+KeyA"},
        ShortcutCase{"Win+Shift+Ctrl+A", "Control+Shift+Super+KeyA"},
        ShortcutCase{"Ctrl+ctrl+Control+A", "Control+KeyA"},
        ShortcutCase{"A+Ctrl", "Control+KeyA"},  // the key may come first
        ShortcutCase{"Ctrl+Shift", kNone},       // no key
        ShortcutCase{"Ctrl+A+", kNone},          // the empty last token is the key
        ShortcutCase{"Ctrl++A", "Control+KeyA"}, ShortcutCase{"+Ctrl+A", "Control+KeyA"},
        ShortcutCase{"", kNone}, ShortcutCase{"+", kNone}, ShortcutCase{"Ctrl", kNone},
        ShortcutCase{"Ctl+A", kNone},      // not a modifier word: it is the key, then A is
        ShortcutCase{"Command+A", kNone},  // the same
        ShortcutCase{"Ctrl + Shift + A", "Control+Shift+KeyA"},
        ShortcutCase{"Ctrl+\t A \t", "Control+KeyA"},
        ShortcutCase{"Ctrl\u3000+\u3000A", "Control+KeyA"},
        ShortcutCase{"Ｃｔｒｌ+A", kNone},  // full-width letters are not the word
        ShortcutCase{"Ctrl+Ａ", kNone}));

// A plain key is one ASCII letter or digit, and punctuation and other letters give nothing. "Num"
// takes exactly one space and then one character from the listed set. Function keys go from F1 to
// F24, leading zeros are allowed, and digit runs too long to hold a number give nothing rather
// than wrapping. "F" alone is the letter key. The named keys match without regard to case, and
// inner spaces are not allowed ("Page Down").
INSTANTIATE_TEST_SUITE_P(
    CliborKeys, CliborShortcutTest,
    ::testing::Values(
        ShortcutCase{"Ctrl+a", "Control+KeyA"}, ShortcutCase{"Ctrl+z", "Control+KeyZ"},
        ShortcutCase{"Ctrl+Z", "Control+KeyZ"}, ShortcutCase{"Ctrl+0", "Control+Digit0"},
        ShortcutCase{"Ctrl+9", "Control+Digit9"}, ShortcutCase{"Ctrl+AB", kNone},
        ShortcutCase{"Ctrl+10", kNone}, ShortcutCase{"Ctrl+-", kNone},
        ShortcutCase{"Ctrl+/", kNone}, ShortcutCase{"Ctrl+@", kNone}, ShortcutCase{"Ctrl+[", kNone},
        ShortcutCase{"Ctrl+`", kNone}, ShortcutCase{"Ctrl+{", kNone},
        ShortcutCase{"Ctrl+あ", kNone}, ShortcutCase{"Ctrl+é", kNone},
        // Numeric keypad: "num", one space, one character.
        ShortcutCase{"Ctrl+Num 0", "Control+Numpad0"},
        ShortcutCase{"Ctrl+num 9", "Control+Numpad9"},
        ShortcutCase{"Ctrl+NUM *", "Control+NumpadMultiply"},
        ShortcutCase{"Ctrl+Num -", "Control+NumpadSubtract"},
        ShortcutCase{"Ctrl+Num .", "Control+NumpadDecimal"},
        ShortcutCase{"Ctrl+Num /", "Control+NumpadDivide"}, ShortcutCase{"Ctrl+Num a", kNone},
        ShortcutCase{"Ctrl+Num 10", kNone}, ShortcutCase{"Ctrl+Num  5", kNone},
        ShortcutCase{"Ctrl+Num5", kNone}, ShortcutCase{"Ctrl+Num", kNone},
        ShortcutCase{"Ctrl+Num \u3000", kNone}, ShortcutCase{"Ctrl+Num ５", kNone},
        // Function keys.
        ShortcutCase{"Ctrl+F1", "Control+F1"}, ShortcutCase{"Ctrl+f9", "Control+F9"},
        ShortcutCase{"Ctrl+F10", "Control+F10"}, ShortcutCase{"Ctrl+F24", "Control+F24"},
        ShortcutCase{"Ctrl+f05", "Control+F5"}, ShortcutCase{"Ctrl+F000000024", "Control+F24"},
        ShortcutCase{"Ctrl+F0", kNone}, ShortcutCase{"Ctrl+F00", kNone},
        ShortcutCase{"Ctrl+F25", kNone}, ShortcutCase{"Ctrl+F100", kNone},
        ShortcutCase{"Ctrl+F99999999999999999999", kNone}, ShortcutCase{"Ctrl+F1a", kNone},
        ShortcutCase{"Ctrl+F-1", kNone}, ShortcutCase{"Ctrl+F1.", kNone},
        ShortcutCase{"Ctrl+F2/", kNone}, ShortcutCase{"Ctrl+F 1", kNone},
        ShortcutCase{"Ctrl+F", "Control+KeyF"}, ShortcutCase{"Ctrl+Ｆ１", kNone},
        // Names and short forms.
        ShortcutCase{"Ctrl+BS", "Control+Backspace"},
        ShortcutCase{"Ctrl+BackSpace", "Control+Backspace"},
        ShortcutCase{"Ctrl+PgDn", "Control+PageDown"},
        ShortcutCase{"Ctrl+PageDown", "Control+PageDown"},
        ShortcutCase{"Ctrl+PGUP", "Control+PageUp"}, ShortcutCase{"Ctrl+pageup", "Control+PageUp"},
        ShortcutCase{"Ctrl+End", "Control+End"}, ShortcutCase{"Ctrl+HOME", "Control+Home"},
        ShortcutCase{"Ctrl+Del", "Control+Delete"}, ShortcutCase{"Ctrl+Delete", "Control+Delete"},
        ShortcutCase{"Ctrl+Ins", "Control+Insert"}, ShortcutCase{"Ctrl+Insert", "Control+Insert"},
        ShortcutCase{"Ctrl+Esc", "Control+Escape"}, ShortcutCase{"Ctrl+Escape", "Control+Escape"},
        ShortcutCase{"Ctrl+Tab", "Control+Tab"}, ShortcutCase{"Ctrl+Enter", "Control+Enter"},
        ShortcutCase{"Ctrl+Return", "Control+Enter"}, ShortcutCase{"Ctrl+Space", "Control+Space"},
        ShortcutCase{"Ctrl+Up", "Control+ArrowUp"}, ShortcutCase{"Ctrl+DOWN", "Control+ArrowDown"},
        ShortcutCase{"Ctrl+left", "Control+ArrowLeft"},
        ShortcutCase{"Ctrl+Right", "Control+ArrowRight"}, ShortcutCase{"Ctrl+Page Down", kNone},
        ShortcutCase{"Ctrl+Esc2", kNone}, ShortcutCase{"Ctrl+ArrowUp", kNone},
        ShortcutCase{"Ctrl+Backspace ", "Control+Backspace"}, ShortcutCase{"Ctrl+Spacebar", kNone},
        ShortcutCase{"Ctrl+Num Lock", kNone}, ShortcutCase{"Ctrl+PrintScreen", kNone},
        ShortcutCase{"Ctrl+Pause", kNone}));

// ---------------------------------------------------------------------------------------------
// clibor_snippets

TEST(CliborSnippetsTest, CountsIdsOnAcrossCalls) {
  std::vector<CliborRow> first = {
      {.text = "一", .memo = "メモ", .hotkey = "Control+KeyA"},
      {.text = "二", .memo = "", .hotkey = std::nullopt},
  };
  std::vector<CliborRow> second = {{.text = "三", .memo = "m", .hotkey = "Alt+F5"}};
  std::vector<CliborRow> none;
  // The counter goes in and comes out. Each snippet's id is "clibor-" plus the counter after it is
  // raised by one, so a second call goes on from 3, and an empty list leaves the counter where it
  // was. The memo and hotkey move from the row to the snippet unchanged.
  std::size_t counter = 0;
  EXPECT_EQ(clibor_snippets(first, counter),
            (std::vector<Snippet>{
                {.id = "clibor-1", .text = "一", .hotkey = "Control+KeyA", .memo = "メモ"},
                {.id = "clibor-2", .text = "二", .hotkey = std::nullopt, .memo = ""}}));
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(
      clibor_snippets(second, counter),
      (std::vector<Snippet>{{.id = "clibor-3", .text = "三", .hotkey = "Alt+F5", .memo = "m"}}));
  EXPECT_EQ(counter, 3u);
  EXPECT_TRUE(clibor_snippets(none, counter).empty());
  EXPECT_EQ(counter, 3u);
}

// ---------------------------------------------------------------------------------------------
// import_clibor

Snippet snippet(int n, std::string text, std::optional<std::string> hotkey = std::nullopt,
                std::string memo = "") {
  // Builds an expected snippet whose id is "clibor-" plus its number. Import numbers snippets from
  // 1.
  return Snippet{.id = "clibor-" + std::to_string(n),
                 .text = std::move(text),
                 .hotkey = std::move(hotkey),
                 .memo = std::move(memo)};
}

Tab tab(int n, std::string name, std::vector<Snippet> snippets = {}) {
  // Tab ids count from 0, the number of tabs before this one, while snippet ids count from 1.
  return Tab{.id = "clibor-tab-" + std::to_string(n),
             .name = std::move(name),
             .snippets = std::move(snippets)};
}

// Plain snippets numbered first..last with the texts "row {n}".
std::vector<Snippet> rows(int first, int last) {
  std::vector<Snippet> out;
  for (int n = first; n <= last; ++n)
    out.push_back(snippet(n, "row " + std::to_string(n)));
  return out;
}

// CSV lines "{group},row {n}" for n = 1..count.
std::string row_lines(const std::string& group, int count) {
  std::string out;
  for (int n = 1; n <= count; ++n)
    out += group + ",row " + std::to_string(n) + "\n";
  return out;
}

struct ImportCase {
  const char* what;
  std::string text;
  std::vector<Tab> tabs;
  std::vector<std::string> notes;
  // Only a failure case sets this. In a failure case the tabs and notes stay empty and are not
  // checked.
  std::string error;  // not empty: the import fails with this message
};

void PrintTo(const ImportCase& c, std::ostream* os) {
  *os << c.what;
}

ImportCase success(const char* what, std::string text, std::vector<Tab> tabs,
                   std::vector<std::string> notes = {}) {
  return {what, std::move(text), std::move(tabs), std::move(notes), ""};
}

ImportCase failure(const char* what, std::string text, std::string error) {
  return {what, std::move(text), {}, {}, std::move(error)};
}

std::vector<ImportCase> import_cases() {
  // Rules these cases pin. A row is a header when its first field, after unquoting but before
  // trimming, is exactly the header word; with spaces around it, the word is a group name. A blank
  // group name becomes the group named 取り込み, and a blank line adds an empty tab of that group. A
  // row without text creates its group's tab, but its key is neither read nor reserved. When a
  // shortcut repeats, the first row in the file keeps it. Snippet ids follow the order of the
  // tabs, not the file.
  std::vector<ImportCase> cases = {
      success("one record", "業務,お世話になっております。,挨拶,Ctrl+Shift+1\n",
              {tab(0, "業務",
                   {snippet(1, "お世話になっております。", "Control+Shift+Digit1", "挨拶")})}),
      success("fields trimmed, inner spaces kept",
              "\u3000業務 ,\t お世話に\u3000なります \u3000, メモ ,\u00A0Ctrl+A \r\n",
              {tab(0, "業務", {snippet(1, "お世話に\u3000なります", "Control+KeyA", "メモ")})}),
      success("missing fields are empty", "g,text", {tab(0, "g", {snippet(1, "text")})}),
      success("fields after the fourth ignored", "g,text,memo,Ctrl+1,Ctrl+2,x\n",
              {tab(0, "g", {snippet(1, "text", "Control+Digit1", "memo")})}),
      success("ignored fields with quotes and line breaks", "g,x,,,\"a\nb,\"\"\",c\ng,y,,,\"",
              {tab(0, "g", {snippet(1, "x"), snippet(2, "y")})}),
      success("quoted phrase with comma, line break and quotes", "g,\"a,b\r\n\"\"c\"\"\",\"m\"\r\n",
              {tab(0, "g", {snippet(1, "a,b\n\"c\"", std::nullopt, "m")})}),
      success("header skipped at the start and in the middle",
              "定型文グループ,定型文,メモ\nA,x\n定型文グループ,y,,Ctrl+1\nB,z,,Ctrl+1\n",
              {tab(0, "A", {snippet(1, "x")}), tab(1, "B", {snippet(2, "z", "Control+Digit1")})}),
      success("header word with a space around is a group",
              " 定型文グループ,y\n定型文グループ\u3000,z\n定型文グループ2,w\n",
              {tab(0, "定型文グループ", {snippet(1, "y"), snippet(2, "z")}),
               tab(1, "定型文グループ2", {snippet(3, "w")})}),
      success("header word quoted is still a header", "\"定型文グループ\",y\nA,x\n",
              {tab(0, "A", {snippet(1, "x")})}),
      success("groups keep the order of their first row", "A,a1\nB,b1\nA,a2\n",
              {tab(0, "A", {snippet(1, "a1"), snippet(2, "a2")}), tab(1, "B", {snippet(3, "b1")})}),
      success("group names compared exactly after trimming", "A,1\na,2\n A ,3\n",
              // Snippet ids follow the tabs, not the file.
              {tab(0, "A", {snippet(1, "1"), snippet(2, "3")}), tab(1, "a", {snippet(3, "2")})}),
      success("twelve rows in one group", row_lines("挨拶", 12),
              {tab(0, "挨拶", rows(1, 5)), tab(1, "挨拶 (2)", rows(6, 10)),
               tab(2, "挨拶 (3)", rows(11, 12))}),
      success("five rows make one tab", row_lines("g", 5), {tab(0, "g", rows(1, 5))}),
      success("six rows make two tabs", row_lines("g", 6),
              {tab(0, "g", rows(1, 5)), tab(1, "g (2)", rows(6, 6))}),
      success("tab ids count the tabs before, snippet ids the rows",
              "E,\n" + row_lines("A", 6) + "B,row 7\n",
              {tab(0, "E"), tab(1, "A", rows(1, 5)), tab(2, "A (2)", rows(6, 6)),
               tab(3, "B", rows(7, 7))}),
      success("rows without group name join the group literally named so",
              ",x\n取り込み,y\n \u3000,z\n",
              {tab(0, "取り込み", {snippet(1, "x"), snippet(2, "y"), snippet(3, "z")})}),
      success("blank line makes an empty tab", "A,x\n\nB,y\n",
              {tab(0, "A", {snippet(1, "x")}), tab(1, "取り込み"), tab(2, "B", {snippet(2, "y")})}),
      success("blank line's group filled by a later row without name", "A,x\n\n,y\n",
              {tab(0, "A", {snippet(1, "x")}), tab(1, "取り込み", {snippet(2, "y")})}),
      success("row without phrase makes its group, drops its key unread",
              "B,\u3000,memo,Ctrl+F99\nA,,memo,Ctrl+Q\nA,x,,Ctrl+Q\n",
              {tab(0, "B"), tab(1, "A", {snippet(1, "x", "Control+KeyQ")})}),
      success("blank key: no hotkey, no note", "g,x,,\u3000 \ng,y,,\"\"\n",
              {tab(0, "g", {snippet(1, "x"), snippet(2, "y")})}),
      success("unreadable key keeps the row and notes the untrimmed key", "g,x,m, Ctrl+F25 \n",
              {tab(0, "g", {snippet(1, "x", std::nullopt, "m")})}, {kUnreadableKey + " Ctrl+F25 "}),
      success("key without modifier is unreadable", "g,x,,A\n", {tab(0, "g", {snippet(1, "x")})},
              {kUnreadableKey + "A"}),
      success("same shortcut twice, across groups and spellings",
              "A,x,,Ctrl+1\nB,y,, ctrl + 1\nB,z,,Ctrl+Shift+A\nA,w,,shift+ctrl+a\n",
              {tab(0, "A", {snippet(1, "x", "Control+Digit1"), snippet(2, "w")}),
               tab(1, "B", {snippet(3, "y"), snippet(4, "z", "Control+Shift+KeyA")})},
              {kKeyTaken + " ctrl + 1", kKeyTaken + "shift+ctrl+a"}),
      success("quoted key holding a comma", "g,x,,\"Ctrl+Num ,\"\ng,y,,Ctrl+Num ,\n",
              {tab(0, "g", {snippet(1, "x"), snippet(2, "y")})},
              {kUnreadableKey + "Ctrl+Num ,", kUnreadableKey + "Ctrl+Num "}),
      success("a shortcut differing in case is a different text", "g,x,,Ctrl+a\ng,y,,Alt+a\n",
              {tab(0, "g", {snippet(1, "x", "Control+KeyA"), snippet(2, "y", "Alt+KeyA")})}),
      failure("empty text", "", kEmptyFile),
      failure("only carriage returns", "\r\r", kEmptyFile),
      failure("a lone quote", "\"", kEmptyFile),
      failure("only line feeds", "\n\n\n", kNothingToImport),
      failure("only headers", "定型文グループ,定型文\r\n定型文グループ,x\r\n", kNothingToImport),
      failure("rows without phrase", "A,,m,Ctrl+1\nB, \u3000\n", kNothingToImport),
      failure("blank text", " \u3000\t", kNothingToImport),
  };

  // Seven unreadable keys: five notes, then the count of the others.
  std::string seven;
  // F25 to F31 are all past F24, so all seven keys are unreadable. The rows are still imported, as
  // tabs of five and two. Only the first five keys get their own note, and one last note counts
  // the other two.
  for (int n = 1; n <= 7; ++n) {
    seven += "g,row " + std::to_string(n) + ",,Ctrl+F" + std::to_string(24 + n) + "\n";
  }
  cases.push_back(success(
      "seven unreadable keys", seven, {tab(0, "g", rows(1, 5)), tab(1, "g (2)", rows(6, 7))},
      {kUnreadableKey + "Ctrl+F25", kUnreadableKey + "Ctrl+F26", kUnreadableKey + "Ctrl+F27",
       kUnreadableKey + "Ctrl+F28", kUnreadableKey + "Ctrl+F29", "ほか2件"}));

  // Both kinds of note in row order; the dropped ones of either kind are counted.
  std::string mixed = "g,row 1,,Ctrl+1\n";
  // F25 and F26 are unreadable. Ctrl+1 is taken, since row 1 already holds it. F27 and F28 are
  // unreadable, which makes five notes. The sixth (ctrl+1, taken again) and the seventh (F1, no
  // modifier) are dropped and counted as two.
  const char* keys[] = {"Ctrl+F25", "Ctrl+F26", "Ctrl+1", "Ctrl+F27", "Ctrl+F28", "ctrl+1", "F1"};
  for (int n = 0; n < 7; ++n) {
    mixed += "g,row " + std::to_string(n + 2) + ",," + keys[n] + "\n";
  }
  // Only row 1 keeps a hotkey. Every later row's key was either unreadable or taken.
  std::vector<Snippet> first = rows(1, 5);
  first[0].hotkey = "Control+Digit1";
  cases.push_back(
      success("notes of both kinds", mixed, {tab(0, "g", first), tab(1, "g (2)", rows(6, 8))},
              {kUnreadableKey + "Ctrl+F25", kUnreadableKey + "Ctrl+F26", kKeyTaken + "Ctrl+1",
               kUnreadableKey + "Ctrl+F27", kUnreadableKey + "Ctrl+F28", "ほか2件"}));

  // Exactly five notes: no count note; one more: counted.
  std::string five;
  // "x" has no modifier, so each of the five rows gives an unreadable-key note. With exactly five
  // notes, no count note is added.
  for (int n = 1; n <= 5; ++n)
    five += "g,row " + std::to_string(n) + ",,x\n";
  cases.push_back(success("five notes, no count", five, {tab(0, "g", rows(1, 5))},
                          std::vector<std::string>(5, kUnreadableKey + "x")));
  std::vector<std::string> six_notes(5, kUnreadableKey + "x");
  // The sixth row's note goes past the five and is counted as one other.
  six_notes.push_back("ほか1件");
  cases.push_back(success("six notes", five + "g,row 6,,y\n",
                          {tab(0, "g", rows(1, 5)), tab(1, "g (2)", rows(6, 6))}, six_notes));
  return cases;
}

class ImportCliborTest : public ::testing::TestWithParam<ImportCase> {};

// With no name generator, instances are numbered, and PrintTo supplies each case's label in
// failure output.
INSTANTIATE_TEST_SUITE_P(Texts, ImportCliborTest, ::testing::ValuesIn(import_cases()));

TEST_P(ImportCliborTest, GivesTabsAndNotesOrTheMessage) {
  const ImportCase& c = GetParam();
  const auto imported = import_clibor(c.text);
  if (!c.error.empty()) {
    // The streamed config is read only when the assertion fails, which means imported holds a
    // value, so the dereference never touches an error result.
    ASSERT_FALSE(imported) << ::testing::PrintToString(imported->config);
    EXPECT_EQ(imported.error(), c.error);
    return;
  }
  ASSERT_TRUE(imported) << imported.error();
  // An import always turns useClipboard on.
  EXPECT_EQ(imported->config, (Config{.tabs = c.tabs, .useClipboard = true}));
  EXPECT_EQ(imported->notes, c.notes);
}

// The same result when the text arrives in pieces, wherever it is cut: between the two
// quotes of a doubled quote, between CR and LF, inside a character.
TEST_P(ImportCliborTest, GivesTheSameInPieces) {
  const ImportCase& c = GetParam();
  const std::string_view text = c.text;
  const auto check = [&](const std::vector<std::string_view>& parts, const std::string& how) {
    // A fresh reader for each split. finish is called on an rvalue, so a reader is used for one
    // import only.
    CliborReader reader;
    for (const std::string_view part : parts)
      reader.feed(part);
    const auto imported = std::move(reader).finish();
    if (!c.error.empty()) {
      ASSERT_FALSE(imported) << how;
      EXPECT_EQ(imported.error(), c.error) << how;
      return;
    }
    ASSERT_TRUE(imported) << how << ": " << imported.error();
    EXPECT_EQ(imported->config, (Config{.tabs = c.tabs, .useClipboard = true})) << how;
    EXPECT_EQ(imported->notes, c.notes) << how;
  };
  // The cuts at 0 and at the end hand the reader an empty piece, so an empty feed must change
  // nothing.
  for (std::size_t at = 0; at <= text.size(); ++at)
    check({text.substr(0, at), text.substr(at)}, "cut at " + std::to_string(at));
  std::vector<std::string_view> bytes;
  // One byte per feed splits every UTF-8 character, every CR LF pair and every doubled quote
  // across calls. For the empty-text case nothing is fed at all, and finish must still give
  // kEmptyFile.
  for (std::size_t at = 0; at < text.size(); ++at)
    bytes.push_back(text.substr(at, 1));
  check(bytes, "byte by byte");
}

// Two groups of rows of many sizes, in turns: a group's rows are kept together while the list
// is read, in several blocks when they are many or large, and come back whole and in order.
TEST(CliborLargeListTest, RowsOfEverySizeComeBackWhole) {
  // Lengths just below, at and above 128 and 16384, plus larger ones, so row texts fall on both
  // sides of those sizes.
  constexpr std::size_t kSizes[] = {1, 127, 128, 129, 300, 16383, 16384, 70000, 200000};
  const char* modifiers[] = {"Ctrl", "Alt", "Shift", "Win"};
  const char* names[] = {"Control+", "Alt+", "Shift+", "Super+"};
  std::string list;
  std::vector<std::vector<Snippet>> groups(2);  // ids given below
  for (int n = 0; n < 1200; ++n) {
    // Every 40th row takes the next of the nine sizes in turn. The other rows cycle through the
    // first five sizes, 1 to 300.
    const std::size_t size = n % 40 == 0 ? kSizes[(n / 40) % 9] : kSizes[n % 5];
    const std::string text(size, static_cast<char>('a' + n % 26));
    const std::string memo =
        n % 4 == 0 ? "" : std::string(n % 11 == 0 ? 150 : 3, 'm') + "_" + std::to_string(n);
    std::string key;
    std::optional<std::string> hotkey;
    // Every third row gets a key while n/3 is below 390. The mask from 1 to 15 picks a non-empty
    // set of the four modifiers, and the letter moves on every 15 key rows. So all 390 keys differ
    // and no note arises. Example: n = 3 gives mask 2 and letter A, so "Alt+A" becomes "Alt+KeyA".
    if (n % 3 == 0 && n / 3 < 15 * 26) {  // a different shortcut each time
      const int mask = n / 3 % 15 + 1;
      const char letter = static_cast<char>('A' + n / 3 / 15);
      hotkey.emplace();
      // Modifiers are written in the same order the output uses, so one loop builds both the key
      // text and the expected hotkey.
      for (int m = 0; m < 4; ++m) {
        if (mask & (1 << m)) {
          key += std::string(modifiers[m]) + "+";
          *hotkey += names[m];
        }
      }
      key += letter;
      *hotkey += std::string("Key") + letter;
    }
    // Even rows go to group A and odd rows to group B, so the rows of the two groups alternate in
    // the file.
    const std::string group = n % 2 == 0 ? "A" : "B";
    // Fields are left unquoted. Texts and memos hold only letters, '_' and digits, so no field
    // holds a comma, quote or line break.
    list += group + "," + text + "," + memo + "," + key + "\r\n";
    groups[static_cast<std::size_t>(n % 2)].push_back(
        Snippet{.id = "", .text = text, .hotkey = hotkey, .memo = memo});
  }
  // The expected tabs are built the way import orders them. All of A's rows come first, then B's,
  // each split into runs of kMaxSnippetsPerTab. Run k after the first is named "A (k+1)". Tab ids
  // follow position, and snippet ids run from 1 across the tabs in order.
  std::vector<Tab> tabs;
  int snippet_id = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::string name = g == 0 ? "A" : "B";
    for (std::size_t first = 0; first < groups[g].size(); first += kMaxSnippetsPerTab) {
      const std::size_t part = first / kMaxSnippetsPerTab;
      Tab& t =
          tabs.emplace_back(tab(static_cast<int>(tabs.size()),
                                part == 0 ? name : name + " (" + std::to_string(part + 1) + ")"));
      for (std::size_t i = first; i < std::min(groups[g].size(), first + kMaxSnippetsPerTab); ++i) {
        t.snippets.push_back(groups[g][i]);
        t.snippets.back().id = "clibor-" + std::to_string(++snippet_id);
      }
    }
  }
  const auto imported = import_clibor(list);
  ASSERT_TRUE(imported) << imported.error();
  // Every key is distinct and readable, so any note points to a misread row.
  EXPECT_TRUE(imported->notes.empty()) << ::testing::PrintToString(imported->notes);
  ASSERT_EQ(imported->config.tabs.size(), tabs.size());
  // Comparing tab by tab keeps a failure report to the one tab that differs, not the whole list.
  for (std::size_t i = 0; i < tabs.size(); ++i)
    ASSERT_EQ(imported->config.tabs[i], tabs[i]) << "tab " << i;
}

// Importing the same text twice gives identical ids, so numbering starts over in each import and
// the second tab is always "clibor-tab-1", holding "clibor-2".
TEST(CliborIdsTest, EveryImportCountsFromTheStart) {
  const std::string text = "A,x\nB,y\n";
  const auto first = import_clibor(text);
  const auto second = import_clibor(text);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->config, second->config);
  EXPECT_EQ(second->config.tabs.at(1).id, "clibor-tab-1");
  EXPECT_EQ(second->config.tabs.at(1).snippets.at(0).id, "clibor-2");
}

}  // namespace
}  // namespace tapsmith
