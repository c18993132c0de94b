/*
 * Tests how snippet configurations are imported from raw bytes and from files. import_bytes and
 * import_config either accept the program's own JSON export or a Clibor CSV list, decoding UTF-8,
 * UTF-16 with a mark or Shift_JIS, and return a Config with notes, or they refuse with one
 * message. A table of byte cases is replayed at several read piece sizes, so that marks, multibyte
 * characters and line ends fall across reads. Fixture and temp-file tests run import_config on
 * real files, the bounds tests probe the size, snippet and tab limits at and just past each one,
 * and the last tests pin the compact JSON of serialize_import_result.
 */
#include "core/import/config_import.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "builders.hpp"
#include "core/config/config.hpp"
#include "core/config/config_json.hpp"
#include "core/import/text_decode.hpp"
#include "core/unicode.hpp"
#include "printers.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

namespace fs = std::filesystem;
using test::make_snippet;
using test::make_tab;
using test::TempDir;

// The tests compare these messages byte for byte with import errors and notes, so any wording
// change in the importer must also be made here.
const std::string kNotExport = "Tapsmith が書き出したファイルではないようです";
const std::string kEmptyFile = "空のファイルです";
const std::string kNothingToImport = "取り込める定型文が見つかりませんでした";
const std::string kNoTab = "タブは1枚以上必要です";
const std::string kTooManySnippets = "1つのタブに登録できるのは最大5件です";
const std::string kBlankName = "タブ名を入力してください";
// A prefix: the key as it was written in the list is appended after it, for example kUnreadableKey
// + "Ctrl+F30".
const std::string kUnreadableKey = "キーの形が分からないので未割り当てにします: ";
const std::string kKeyTaken = "キーが重なるので未割り当てにします: ";

// The refusal the table expects for bytes that cannot be text, such as a NUL byte, or UTF-16 that
// has no mark.
const std::string kNotText = "テキストファイルではないようです";

// The expected note for n characters replaced with U+FFFD; for example, the Latin-1 case expects
// replaced(2) because its expected output holds two U+FFFD.
std::string replaced(int n) {
  return "読めない文字が" + std::to_string(n) +
         "か所あり、「\uFFFD」に置き換えました（文字コードが違うのかもしれません）";
}
// The expected note for control characters other than tab and line breaks; the "control
// characters" case counts \x01, ESC, U+0085 and DEL as 4 and leaves its tab uncounted.
std::string controls(int n) {
  return "タブと改行のほかに制御文字が" + std::to_string(n) + "個あります";
}

// TAPSMITH_TEST_DATA must be defined by the build as the directory that holds the fixture folders.
fs::path fixture(std::string_view name) {
  return fs::path(TAPSMITH_TEST_DATA) / "import" / name;
}

// Binary mode keeps CR LF and marks exactly as stored; a failed open is only reported by
// EXPECT_TRUE, and the function then returns an empty string.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The UTF-8 text as UTF-16 with a byte-order mark.
std::string utf16_with_mark(std::string_view text, bool big_endian) {
  std::string out;
  // Appends one 16-bit unit in the chosen byte order; the casts keep only the two low bytes, which
  // is enough because larger code points are split into surrogates before this is called.
  const auto unit = [&](char32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  // The mark U+FEFF comes out as FF FE in little endian and FE FF in big endian, which matches how
  // the UTF-16 fixtures start.
  unit(0xFEFF);
  for (std::size_t pos = 0; pos < text.size();) {
    // next_code_point reads one UTF-8 sequence and moves pos past it.
    const char32_t c = next_code_point(text, pos);
    // Code points above the BMP become a surrogate pair; for example U+1F600 minus 0x10000 is
    // 0xF600, which gives a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 =
    // 0xDE00.
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

// Snippets "s1" to "s{count}" with the texts "定型文 {n}".
std::vector<Snippet> numbered(int count) {
  std::vector<Snippet> out;
  for (int n = 1; n <= count; ++n) {
    out.push_back(make_snippet("s" + std::to_string(n), "定型文 " + std::to_string(n)));
  }
  return out;
}

// The baseline export: a first tab at the five-snippet maximum that covers a set hotkey, an empty
// hotkey, a memo and a text with a quote, a line break and a backslash, plus an empty second tab.
// useClipboard is false, unlike the true that Clibor lists get.
Config exported() {
  std::vector<Snippet> five = numbered(5);
  five[0].hotkey = "Control+Alt+KeyA";
  // An empty string is a different value from a null hotkey, so a round trip must keep the two
  // apart.
  five[1].hotkey = "";
  five[2].memo = "メモ";
  five[3].text = "\"引用\"\n\\";
  return Config{.tabs = {make_tab("3f2b8c1e", "仕事", five), make_tab("tab-2", "空")},
                .useClipboard = false};
}

// Every Clibor result in these cases carries useClipboard true.
Config clibor(std::vector<Tab> tabs) {
  return Config{.tabs = std::move(tabs), .useClipboard = true};
}

// ---------------------------------------------------------------------------------------------
// import_bytes: which path the bytes take, and every way it can end.

struct BytesCase {
  const char* what;
  std::string bytes;
  // When result is empty, the case expects a refusal whose message is `error`.
  std::optional<ImportResult> result;  // none: refused with `error`
  std::string error;
};

// gtest calls this to name a parameter in its output, so a failure shows the case title instead of
// raw bytes.
void PrintTo(const BytesCase& c, std::ostream* os) {
  *os << c.what;
}

BytesCase accepted(const char* what, std::string bytes, Config config,
                   std::vector<std::string> notes = {}) {
  return {what, std::move(bytes), ImportResult{std::move(config), std::move(notes)}, ""};
}

BytesCase refused(const char* what, std::string bytes, std::string error) {
  return {what, std::move(bytes), std::nullopt, std::move(error)};
}

// The table is built at instantiation time from serialize_config, so a change in the serializer
// changes the inputs as well as the expectations.
std::vector<BytesCase> bytes_cases() {
  const std::string compact = serialize_config(exported());
  const std::string pretty = serialize_config_pretty(exported());
  // The smallest valid export; it is used to test what may come before or after an export.
  const std::string one_tab = R"({"tabs":[{"id":"t","name":"n","snippets":[]}]})";
  const Config one_tab_config = Config{.tabs = {make_tab("t", "n")}, .useClipboard = true};
  // Six snippets in one tab, one more than the per-tab limit; the expected refusal is the count
  // message, which shows that an export is refused rather than trimmed.
  std::string six = R"({"tabs":[{"id":"t","name":"n","snippets":[)";
  for (int i = 1; i <= 6; ++i) {
    six += (i > 1 ? "," : "") + std::string(R"({"id":"s","text":"x"})");
  }
  six += "]}]}";
  // What the table pins down: ASCII spaces, CR and LF before a brace are skipped, but U+3000,
  // U+00A0 and U+2028 are not. A brace as the first content means an export, even when what
  // follows is a CSV row. A mark that comes after a space is kept in the tab name. A leading "["
  // gives a Clibor list. Bytes that hold only marks or CRs count as an empty file, while bytes
  // that hold only LFs count as nothing to import.
  return {
      // The program's own export.
      accepted("compact export", compact, exported()),
      accepted("pretty export", pretty, exported()),
      accepted("export with two marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + pretty, exported()),
      accepted("export in UTF-16LE", utf16_with_mark(pretty, false), exported()),
      accepted("export in UTF-16BE", utf16_with_mark(pretty, true), exported()),
      accepted("export in Shift_JIS",
               "{\"tabs\":[{\"id\":\"t\",\"name\":\"\x93\xFA\x96\x7B\x8C\xEA\"}]}",
               Config{.tabs = {make_tab("t", "日本語")}, .useClipboard = true}),
      accepted("export after a UTF-8 mark with a bad byte inside",
               "\xEF\xBB\xBF{\"tabs\":[{\"id\":\"t\",\"name\":\"a\xFF"
               "b\"}]}",
               Config{.tabs = {make_tab("t", "a\uFFFDb")}, .useClipboard = true}, {replaced(1)}),
      accepted("spaces and line breaks before the export", " \r\n\t\n " + one_tab + "\r\n",
               one_tab_config),
      accepted("array form inside the object", R"({"tabs":[["t","n"]],"useClipboard":false})",
               Config{.tabs = {make_tab("t", "n")}, .useClipboard = false}),
      refused("ideographic space before the export", "\u3000" + one_tab, kNotExport),
      refused("no-break space before the export", "\u00A0" + one_tab, kNotExport),
      refused("line separator before the export", "\u2028" + one_tab, kNotExport),
      refused("cut export", R"({"tabs":[)", kNotExport),
      refused("text after the export", one_tab + "x", kNotExport),
      refused("trailing comma", R"({"tabs":[],})", kNotExport),
      refused("wrong type", R"({"tabs":[{"id":1,"name":"n"}]})", kNotExport),
      refused("null for useClipboard", R"({"useClipboard":null})", kNotExport),
      refused("lone brace", "{", kNotExport),
      // Validation after reading; an export is never cut to five.
      refused("export with a tab of six", six, kTooManySnippets),
      refused("export without tabs", R"({"tabs":[],"useClipboard":true})", kNoTab),
      refused("empty object", "{}", kNoTab),
      refused("export with a blank tab name", R"({"tabs":[{"id":"t","name":"　"}]})", kBlankName),
      refused("export with a hotkey twice",
              R"({"tabs":[{"id":"t","name":"n","snippets":[)"
              R"({"id":"a","text":"x","hotkey":"Control+KeyA"},)"
              R"({"id":"b","text":"y","hotkey":"Control+KeyA"}]}]})",
              "Control+KeyA は既に他の定型文で使われています"),
      // A Clibor list.
      accepted("Clibor list", "g,x,m,Ctrl+1\n",
               clibor({make_tab("clibor-tab-0", "g",
                                {make_snippet("clibor-1", "x", "Control+Digit1", "m")})})),
      accepted("Clibor list with notes", "g,x,,Ctrl+F30\ng,y,,Ctrl+1\ng,z,,ctrl+1\n",
               clibor({make_tab(
                   "clibor-tab-0", "g",
                   {make_snippet("clibor-1", "x"), make_snippet("clibor-2", "y", "Control+Digit1"),
                    make_snippet("clibor-3", "z")})}),
               {kUnreadableKey + "Ctrl+F30", kKeyTaken + "ctrl+1"}),
      accepted("Clibor list in UTF-16LE", utf16_with_mark("挨拶,x\r\n", false),
               clibor({make_tab("clibor-tab-0", "挨拶", {make_snippet("clibor-1", "x")})})),
      accepted("Clibor list in Shift_JIS", "\x93\xFA\x96\x7B,\x8C\xEA\r\n",
               clibor({make_tab("clibor-tab-0", "日本", {make_snippet("clibor-1", "語")})})),
      // "挨拶,お礼" in UTF-8 and a stray 0x80: the whole file is read as Shift_JIS.
      accepted("UTF-8 list with a stray byte", "挨拶,お礼\x80\n",
               clibor({make_tab("clibor-tab-0", "\u8B16\uFF68\u8AE1\uFF76",
                                {make_snippet("clibor-1", "\u7E3A\u9854\uFF64\uFF7C\u0080")})}),
               {controls(1)}),
      accepted("a mark after a space starts a Clibor list", " \xEF\xBB\xBF{},x\n",
               clibor({make_tab("clibor-tab-0", "\uFEFF{}", {make_snippet("clibor-1", "x")})})),
      // Text that is not what it seems.
      accepted("Latin-1 list", "d\xE9j\xE0 vu,caf\xE9\r\n",
               clibor({make_tab("clibor-tab-0", "d\u99DB\uFFFD vu",
                                {make_snippet("clibor-1", "caf\uFFFD")})}),
               {replaced(2)}),
      accepted("control characters", "g,a\x01\x1B[0mb\t\xC2\x85\x7F,m\r\n",
               clibor({make_tab(
                   "clibor-tab-0", "g",
                   {make_snippet("clibor-1", "a\x01\x1B[0mb\t\xC2\x85\x7F", std::nullopt, "m")})}),
               {controls(4)}),
      accepted("notes of the text come first", "\xEF\xBB\xBFg,\xFF\x01,,Ctrl+F30\n",
               clibor({make_tab("clibor-tab-0", "g", {make_snippet("clibor-1", "\uFFFD\x01")})}),
               {replaced(1), controls(1), kUnreadableKey + "Ctrl+F30"}),
      refused("a program",
              std::string("\x7F"
                          "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0",
                          20),
              kNotText),
      refused("UTF-16 without a mark", std::string("g\0,\0x\0\n\0", 8), kNotText),
      refused("a NUL in a Shift_JIS list", std::string("\x93\xFA,\0\n", 5), kNotText),
      refused("Clibor list whose first field starts with a brace", "{挨拶},x\n", kNotExport),
      refused("the same after blank lines", "\r\n  \n{挨拶},x\n", kNotExport),
      refused("array at the start is a Clibor list", "[]", kNothingToImport),
      refused("empty file", "", kEmptyFile),
      refused("only a mark", "\xEF\xBB\xBF", kEmptyFile),
      refused("only carriage returns", "\r\r", kEmptyFile),
      refused("only line feeds", "\n\n", kNothingToImport),
      refused("blank text", " \t\u3000", kNothingToImport),
      refused("header only", "定型文グループ,定型文,メモ,キー\r\n", kNothingToImport),
  };
}

// The cases are values, so each row runs as its own test, named through PrintTo.
class ImportBytesTest : public ::testing::TestWithParam<BytesCase> {};

INSTANTIATE_TEST_SUITE_P(Files, ImportBytesTest, ::testing::ValuesIn(bytes_cases()));

TEST_P(ImportBytesTest, GivesTheConfigAndNotesOrTheMessage) {
  const BytesCase& c = GetParam();
  // Whole, and read in pieces that cut marks, characters and line ends apart.
  for (const std::size_t piece :
       {kImportPieceSize, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
    // The trace shows which piece size failed, since the same case runs five times.
    SCOPED_TRACE(piece);
    // Piece sizes of 1, 2, 3 and 5 split UTF-16 units, three-byte UTF-8 characters, CR LF pairs
    // and the three-byte mark across reads; kImportPieceSize is the size used in real reads.
    const auto imported = import_bytes(c.bytes, piece);
    if (!c.result) {
      // The streamed message is only evaluated when the assertion fails, that is, when imported
      // holds a value, so imported-> is valid there.
      ASSERT_FALSE(imported) << ::testing::PrintToString(imported->config);
      EXPECT_EQ(imported.error(), c.error);
      // A refused case has no config or notes to compare, so the loop goes on to the next piece
      // size.
      continue;
    }
    ASSERT_TRUE(imported) << imported.error();
    // Notes are compared as an ordered list, so both their order and their count are part of the
    // contract.
    EXPECT_EQ(imported->config, c.result->config);
    EXPECT_EQ(imported->notes, c.result->notes);
  }
}

// ---------------------------------------------------------------------------------------------
// import_config on files

// The list in the Clibor fixtures, whatever their encoding (the UTF-16BE file has LF line
// ends, the others CR LF).
ImportResult clibor_fixture_result() {
  // Groups become tabs in the order they first appear, and snippet ids run across the whole list.
  // The notes expect Win+F25 to be unreadable and a second use of Ctrl+Shift+1, the key that
  // clibor-1 already holds, to be left unassigned.
  return ImportResult{
      .config = clibor({
          make_tab(
              "clibor-tab-0", "挨拶",
              {make_snippet("clibor-1", "お世話になっております。", "Control+Shift+Digit1",
                            "社外向け"),
               make_snippet("clibor-2", "よろしくお願いいたします。", "Control+Shift+Digit2"),
               make_snippet("clibor-3", "いつもありがとうございます。", std::nullopt, "丁寧")}),
          make_tab("clibor-tab-1", "署名",
                   {make_snippet("clibor-4", "株式会社ﾃｽﾄ\u3000営業部①", "Alt+Numpad5",
                                 "半角カナと丸数字"),
                    make_snippet("clibor-5", "〒100-0001 東京都千代田区～", std::nullopt, "住所")}),
          make_tab("clibor-tab-2", "連絡", {make_snippet("clibor-6", "表示をご確認ください。")}),
      }),
      .notes = {kUnreadableKey + "Win+F25", kKeyTaken + "Ctrl+Shift+1"},
  };
}

// start and valid_utf8 are checked before importing, so a fixture saved in the wrong encoding
// fails on its own assertion rather than passing by chance.
struct FixtureCase {
  const char* file;
  std::string_view start;  // the bytes the file starts with
  bool valid_utf8;         // whether the file as a whole is valid UTF-8
};

void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.file;
}

class ImportFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

// Only the UTF-8 fixture is valid UTF-8, so each of the other three must be told apart by its mark
// or read as Shift_JIS.
INSTANTIATE_TEST_SUITE_P(Encodings, ImportFixtureTest,
                         ::testing::Values(
                             // The mark, if any, then the first character of the header.
                             FixtureCase{"clibor_shift_jis.csv", "\x92\xE8\x8C\x5E", false},
                             FixtureCase{"clibor_utf16le_bom.csv", "\xFF\xFE\x9A\x5B", false},
                             FixtureCase{"clibor_utf16be_bom.csv", "\xFE\xFF\x5B\x9A", false},
                             FixtureCase{"clibor_utf8_bom_crlf.csv", "\xEF\xBB\xBF\xE5", true}));

TEST_P(ImportFixtureTest, EveryEncodingImportsTheSameList) {
  const fs::path path = fixture(GetParam().file);
  const std::string bytes = file_bytes(path);
  // The fixture is what its name says.
  ASSERT_TRUE(bytes.starts_with(GetParam().start));
  ASSERT_EQ(is_valid_utf8(bytes), GetParam().valid_utf8);

  // All four files must give the same config and notes, which shows that the encoding changes
  // nothing after decoding.
  const auto imported = import_config(path);
  ASSERT_TRUE(imported) << imported.error();
  const ImportResult expected = clibor_fixture_result();
  EXPECT_EQ(imported->config, expected.config);
  EXPECT_EQ(imported->notes, expected.notes);
}

TEST(ImportFileTest, QuotedPhraseWithLineBreakAndQuotes) {
  const auto imported = import_config(fixture("clibor_quoted.csv"));
  ASSERT_TRUE(imported) << imported.error();
  // The expected texts keep the quoted line break as \n, a quote character inside the text and a
  // comma inside one field.
  EXPECT_EQ(imported->config,
            clibor({make_tab("clibor-tab-0", "返信",
                             {make_snippet("clibor-1",
                                           "お問い合わせありがとうございます。\n"
                                           "担当より\"折り返し\"ご連絡します。",
                                           "Control+Alt+KeyR", "複数行"),
                              make_snippet("clibor-2", "A,B", std::nullopt, "カンマ入り")})}));
  EXPECT_TRUE(imported->notes.empty());
}

TEST(ImportFileTest, ExportWithMarkIsReadUnchanged) {
  const Config expected{
      .tabs = {make_tab(
                   "3f2b8c1e-5d4a-4e6b-9c7d-1a2b3c4d5e6f", "仕事",
                   {make_snippet("b7e1c2d3-4f5a-4b6c-8d7e-9f0a1b2c3d4e",
                                 "お世話になっております。\n引き続きよろしくお願いします。",
                                 "Control+Alt+KeyA", "挨拶"),
                    make_snippet("c8f2d3e4-5a6b-4c7d-9e8f-0a1b2c3d4e5f", "\"引用\"と\\記号\t"),
                    make_snippet("d9a3e4f5-6b7c-4d8e-af90-1b2c3d4e5f60", "空のキー", "", "メモ")}),
               make_tab("e0b4f5a6-7c8d-4e9f-b0a1-2c3d4e5f6071", "空のタブ")},
      .useClipboard = false};
  const fs::path path = fixture("export_bom.json");
  // The fixture is what the program writes, with a mark in front.
  ASSERT_EQ(file_bytes(path), "\xEF\xBB\xBF" + serialize_config_pretty(expected));

  const auto imported = import_config(path);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->config, expected);
  EXPECT_TRUE(imported->notes.empty());
}

TEST(ImportFileTest, BlankLinesBeforeTheExportAreFine) {
  const auto imported = import_config(fixture("export_leading_blank.json"));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->config,
            (Config{.tabs = {make_tab("tab-1", "タブ1",
                                      {make_snippet("s1", "こんにちは", "Control+Digit1")})},
                    .useClipboard = true}));
  EXPECT_TRUE(imported->notes.empty());
}

TEST(ImportFileTest, IdeographicSpaceBeforeTheExportIsRefused) {
  const auto imported = import_config(fixture("export_ideographic_space.json"));
  // Unlike spaces and line breaks, an ideographic space before the brace is not skipped, and the
  // file is refused as not being an export.
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), kNotExport);
}

// A file of several pieces: characters, quoted line breaks, doubled quotes and the UTF-16
// mark fall across the places where one read ends and the next begins.
// Makes each row long enough for the list to span several pieces.
const std::string kPadding(60, '.');

TEST(ImportFileTest, ListOfManyPiecesReadsWhole) {
  // Rows in three groups; each row's text holds a quoted line break and a doubled quote.
  std::string list = "定型文グループ,定型文,メモ,キー\r\n";
  std::vector<std::vector<Snippet>> groups(3);
  // As many as three groups fill without breaking the bounds of an import.
  const int rows = static_cast<int>(kMaxImportTabs / 3 * 3 * kMaxSnippetsPerTab);
  for (int n = 0; n < rows; ++n) {
    // The groups are interleaved, so the importer must gather one group's rows from across the
    // whole file.
    const int group = n % 3;
    const std::string number = std::to_string(n);
    // Each text holds a quoted CR LF and a doubled quote, each memo is padded, and only row 7 has
    // a key.
    list += "群" + std::to_string(group) + ",\"行" + number + "\r\n「\"\"引用\"\"」\",メモ" +
            number + kPadding + (n == 7 ? ",Ctrl+Shift+Z" : "") + "\r\n";
    groups[group].push_back(
        make_snippet("", "行" + number + "\n「\"引用\"」",
                     n == 7 ? std::optional<std::string>("Control+Shift+KeyZ") : std::nullopt,
                     "メモ" + number + kPadding));
  }
  Config expected{.tabs = {}, .useClipboard = true};
  int counter = 0;
  for (int group = 0; group < 3; ++group) {
    // A group larger than kMaxSnippetsPerTab is split into several tabs; the second and later ones
    // get " (2)", " (3)" and so on after the group name.
    for (std::size_t start = 0; start < groups[group].size(); start += kMaxSnippetsPerTab) {
      const std::size_t part = start / kMaxSnippetsPerTab;
      // Tab ids count every tab built so far, across all groups, so group 1's first tab follows
      // all of group 0's tabs.
      Tab tab = make_tab(
          "clibor-tab-" + std::to_string(expected.tabs.size()),
          "群" + std::to_string(group) + (part == 0 ? "" : " (" + std::to_string(part + 1) + ")"));
      for (std::size_t i = start; i < std::min(start + kMaxSnippetsPerTab, groups[group].size());
           ++i) {
        Snippet snippet = groups[group][i];
        // Snippet ids follow the order of the expected tabs, group by group, not the order of rows
        // in the file; with 5 per tab, rows 0, 3, 6, 9 and 12 become clibor-1 to clibor-5.
        snippet.id = "clibor-" + std::to_string(++counter);
        tab.snippets.push_back(std::move(snippet));
      }
      expected.tabs.push_back(std::move(tab));
    }
  }

  TempDir tmp;
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "UTF-16BE" : "UTF-16LE");
    const std::string bytes = utf16_with_mark(list, big_endian);
    // More than three pieces means the read loop runs at least four times.
    ASSERT_GT(bytes.size(), 3 * kImportPieceSize);
    const fs::path path = tmp / "list.csv";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // import_config opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    const auto imported = import_config(path);
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->config, expected);
    EXPECT_TRUE(imported->notes.empty());
  }
}

// An export of several pieces behind marks and blank lines; and the same export with one byte
// near its end that breaks UTF-8, so that the whole file is read as Shift_JIS.
TEST(ImportFileTest, ExportOfManyPiecesReadsWhole) {
  Config config{.tabs = {}, .useClipboard = false};
  // One tab at each index up to the tab limit, each with a padded snippet, so the export spans
  // more than two pieces.
  for (std::size_t n = 0; n < kMaxImportTabs; ++n) {
    config.tabs.push_back(make_tab(
        "tab-" + std::to_string(n), "タブ" + std::to_string(n),
        {make_snippet("s" + std::to_string(n), "定型文 " + std::to_string(n) + kPadding)}));
  }
  const std::string text = serialize_config_pretty(config);
  ASSERT_GT(text.size(), 2 * kImportPieceSize);
  TempDir tmp;
  const fs::path path = tmp / "export.json";
  // Two UTF-8 marks, a CR LF and spaces come first, all of which the case table shows are skipped
  // before an export.
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF\xEF\xBB\xBF\r\n  " << text;
  const auto imported = import_config(path);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->config, config);

  Config broken = config;
  // A lone 0x80 is not valid UTF-8, so the whole file is read as Shift_JIS, not just that field.
  broken.tabs.back().snippets.back().memo = "\x80";
  // Only names, texts and memos are passed through decode_shift_jis; ids are left as they are.
  Config garbled = broken;  // every text as Shift_JIS reads its UTF-8 bytes
  for (Tab& tab : garbled.tabs) {
    tab.name = decode_shift_jis(tab.name);
    for (Snippet& snippet : tab.snippets) {
      snippet.text = decode_shift_jis(snippet.text);
      snippet.memo = decode_shift_jis(snippet.memo);
    }
  }
  // This guards against a garbled config that equals the original, in which case the check below
  // would prove nothing.
  ASSERT_NE(garbled.tabs.front().name, config.tabs.front().name);
  // Opening without append truncates the earlier export at the same path.
  std::ofstream(path, std::ios::binary) << serialize_config_pretty(broken);
  const auto read_as_shift_jis = import_config(path);
  ASSERT_TRUE(read_as_shift_jis) << read_as_shift_jis.error();
  EXPECT_EQ(read_as_shift_jis->config, garbled);
}

// A Clibor list of `groups` groups of `rows` rows each, every text `text_bytes` long.
std::string clibor_list(std::size_t groups, std::size_t rows, std::size_t text_bytes = 1) {
  std::string list;
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t r = 0; r < rows; ++r)
      list += "g" + std::to_string(g) + "," + std::string(text_bytes, 'x') + "\n";
  }
  return list;
}

// What the page can hold: a larger file, or a result of more snippets or tabs, is refused
// whole, before the page gets any of it.
TEST(ImportBoundsTest, FilesAndResultsBeyondWhatThePageHoldsAreRefused) {
  // The size in the message is kMaxImportBytes >> 20, a whole number of MiB rounded down.
  const std::string too_large = "ファイルが大きすぎるので読み込めません（" +
                                std::to_string(kMaxImportBytes >> 20) + " MB まで）";
  const std::string too_many_snippets =
      "定型文が多すぎるので読み込めません: " + std::to_string(kMaxImportSnippets + 1) + "件（" +
      std::to_string(kMaxImportSnippets) + "件まで）";
  const std::string too_many_tabs =
      "タブが多すぎるので読み込めません: " + std::to_string(kMaxImportTabs + 1) + "枚（" +
      std::to_string(kMaxImportTabs) + "枚まで）";
  Config many_tabs{.tabs = {}, .useClipboard = true};
  // The loop runs to <= on purpose, which gives one tab past the limit.
  for (std::size_t n = 0; n <= kMaxImportTabs; ++n)
    many_tabs.tabs.push_back(make_tab("t" + std::to_string(n), "n"));
  const struct {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"one byte too many", std::string(kMaxImportBytes + 1, 'x'), too_large},
      {"one snippet too many", clibor_list(1, kMaxImportSnippets + 1), too_many_snippets},
      {"one tab too many", clibor_list(kMaxImportTabs + 1, 1), too_many_tabs},
      {"an export of one tab too many", serialize_config(many_tabs), too_many_tabs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses import_bytes with its default piece size, because the limits do not depend on
    // how the bytes are read.
    const auto imported = import_bytes(c.bytes);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), c.error);
  }

  // At the bounds the same import is taken.
  const std::size_t per_snippet = kMaxImportBytes / kMaxImportSnippets;
  const std::string largest =
      clibor_list(kMaxImportTabs, kMaxSnippetsPerTab, per_snippet - std::string("g999,\n").size());
  ASSERT_LE(largest.size(), kMaxImportBytes);
  // Staying within 2% of the limit makes this case also near the byte bound, not just the tab and
  // snippet bounds.
  ASSERT_GT(largest.size(), kMaxImportBytes - kMaxImportBytes / 50);
  const auto imported = import_bytes(largest);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->config.tabs.size(), kMaxImportTabs);
  // The last id equals kMaxImportSnippets only if the tab limit times the per-tab limit equals
  // that bound, so this also ties the three limits together.
  EXPECT_EQ(imported->config.tabs.back().snippets.back().id,
            "clibor-" + std::to_string(kMaxImportSnippets));
}

// A file of a gigabyte is refused by its size alone, before anything of it is read.
TEST(ImportBoundsTest, AHugeFileIsRefusedUnread) {
  TempDir tmp;
  const fs::path path = tmp / "huge.csv";
  std::ofstream(path) << "g,x\n";
  // The size of a gigabyte is set without writing the data, so the refusal has to come from the
  // size alone.
  fs::resize_file(path, std::uintmax_t{1} << 30);  // sparse: takes no room on the disk
  const auto imported = import_config(path);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "ファイルが大きすぎるので読み込めません（" +
                                  std::to_string(kMaxImportBytes >> 20) + " MB まで）");
}

TEST(ImportFileTest, UnreadableFileGivesTheSystemsReason) {
  TempDir tmp;
  const auto missing = import_config(tmp / "nothing.csv");
  ASSERT_FALSE(missing);
  // The message is built from std::error_code, so it matches the platform's own wording for a
  // missing file.
  EXPECT_EQ(missing.error(),
            "ファイルを読めません: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());

  // A directory path must fail with the is_a_directory reason rather than be read as an empty
  // file.
  const auto folder = import_config(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(),
            "ファイルを読めません: " + std::make_error_code(std::errc::is_a_directory).message());
}

// ---------------------------------------------------------------------------------------------
// serialize_import_result

TEST(SerializeImportResultTest, CompactConfigThenNotes) {
  // The Clibor key Ctrl+Shift+1 is stored as Control+Shift+Digit1, and an import with no notes
  // still serializes "notes":[].
  const auto imported = import_bytes("業務,お世話になっております。,挨拶,Ctrl+Shift+1\n");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(serialize_import_result(*imported),
            R"({"config":{"tabs":[{"id":"clibor-tab-0","name":"業務","snippets":[)"
            R"({"id":"clibor-1","text":"お世話になっております。","hotkey":"Control+Shift+Digit1",)"
            R"("memo":"挨拶"}]}],"useClipboard":true},"notes":[]})");
}

TEST(SerializeImportResultTest, NotesAreEscapedJsonStrings) {
  const ImportResult result{.config = Config{.tabs = {make_tab("t", "n", {make_snippet("s", "x")})},
                                             .useClipboard = false},
                            .notes = {"a\"b\\c", "改行\n\t\x1B", "/", ""}};
  EXPECT_EQ(serialize_import_result(result),
            R"({"config":{"tabs":[{"id":"t","name":"n","snippets":[)"
            R"({"id":"s","text":"x","hotkey":null,"memo":""}]}],"useClipboard":false},)"
            R"("notes":["a\"b\\c","改行\n\t\u001b","/",""]})");
}

}  // namespace
}  // namespace tapsmith
