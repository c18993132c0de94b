/*
 * Checks validate_config against a table of configurations, each paired with the one message it
 * must return, or with none when the configuration passes. The helpers fix ids, memos and the
 * clipboard flag, so only the checked fields differ between cases. The table pins the order of the
 * checks: at least one tab first, then each tab's name, snippet count and snippet texts, one tab
 * after another. Hotkey repetition is compared only once every tab has passed, and the first
 * second use found in walk order is reported. One parameterized test compares the returned Status
 * with the expected text and takes each instance's name from its case.
 */
#include "core/config/validate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/config_json.hpp"
#include "printers.hpp"

namespace tapsmith {
namespace {

// The expected messages are compared byte for byte with Status::error(), so any change to the
// texts in validate must be made here as well.
const std::string kNoTab = "タブは1枚以上必要です";
const std::string kBlankName = "タブ名を入力してください";
const std::string kTooManySnippets = "1つのタブに登録できるのは最大5件です";
const std::string kBlankText = "定型文を入力してください";

// The hotkey goes into the message exactly as given, so a hotkey holding a NUL byte (SameWithNul)
// keeps all four of its bytes in the expected text.
std::string used_twice(const std::string& hotkey) {
  return hotkey + " は既に他の定型文で使われています";
}

// Every snippet gets the id "s" and an empty memo. IdsAndMemosIgnored shows that repeated or empty
// ids pass, so sharing one id does not set off any rule.
Snippet snippet(std::string text, std::optional<std::string> hotkey = std::nullopt) {
  return Snippet{.id = "s", .text = std::move(text), .hotkey = std::move(hotkey), .memo = ""};
}

// Every tab gets the id "t". A tab without snippets is accepted, as ManyEmptyTabs and
// EmptyTabAmongOthers show.
Tab named(std::string name, std::vector<Snippet> snippets = {}) {
  return Tab{.id = "t", .name = std::move(name), .snippets = std::move(snippets)};
}

// The clipboard flag is fixed to true. NoTabsAndTypingMode builds its Config directly to show that
// the tab rule holds with false as well.
Config tabs(std::vector<Tab> list) {
  return Config{.tabs = std::move(list), .useClipboard = true};
}

// Snippets with distinct texts and no hotkey.
std::vector<Snippet> texts(int count) {
  std::vector<Snippet> out;
  for (int i = 0; i < count; ++i)
    out.push_back(snippet("text " + std::to_string(i)));
  return out;
}

// Snippets with distinct texts and the given hotkeys, in order.
std::vector<Snippet> with_hotkeys(std::vector<std::optional<std::string>> hotkeys) {
  std::vector<Snippet> out;
  // The number in each text is out.size() before the push, so texts run "text 0", "text 1", … in
  // hotkey order. An empty optional (H{}) gives a snippet without a hotkey.
  for (auto& h : hotkeys)
    out.push_back(snippet("text " + std::to_string(out.size()), h));
  return out;
}

struct Case {
  const char* name;
  Config config;
  // An empty optional marks a passing case. Otherwise the value is the whole expected message, not
  // a prefix.
  std::optional<std::string> error;  // none: the configuration passes
};

// Lets gtest print a failing case as its name plus the serialized configuration instead of raw
// struct bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name << ": " << serialize_config(c.config);
}

std::vector<Case> cases() {
  using H = std::optional<std::string>;
  // A blank text at index 2 of six snippets expects kTooManySnippets, which shows the count is
  // checked before any text in the tab. The ideographic space at the end of five snippets expects
  // kBlankText, which shows that U+3000 counts as blank.
  std::vector<Snippet> six_with_blank_text = texts(6);
  six_with_blank_text[2].text = " ";
  std::vector<Snippet> five_with_blank_text = texts(5);
  five_with_blank_text[4].text = "\u3000";
  // Taken together, the name and text cases show that blank means made only of Unicode white
  // space, including U+0085, U+00A0 and U+3000. U+200B, U+FEFF and U+180E are not blank. Hotkeys
  // are compared as exact bytes, so case, modifier order and a trailing space all make them
  // differ. Empty hotkeys are never counted as repeats (TwoEmptyHotkeys), but a single space is
  // (SingleSpaceHotkeyTwice).
  return {
      // At least one tab.
      {"NoTabs", tabs({}), kNoTab},
      {"NoTabsAndTypingMode", Config{.tabs = {}, .useClipboard = false}, kNoTab},
      {"DefaultConfiguration", default_config(), std::nullopt},
      {"ManyEmptyTabs", tabs(std::vector<Tab>(50, named("x"))), std::nullopt},

      // Tab names.
      {"EmptyName", tabs({named("")}), kBlankName},
      {"IdeographicSpaceName", tabs({named("\u3000\u3000")}), kBlankName},
      {"LineFeedName", tabs({named("\n")}), kBlankName},
      {"AllWhiteSpaceName",
       tabs({named("\t\n\v\f\r \u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000")}),
       kBlankName},
      {"LetterBetweenSpacesName", tabs({named(" a ")}), std::nullopt},
      {"ZeroWidthSpaceName", tabs({named("\u200B")}), std::nullopt},
      {"ByteOrderMarkName", tabs({named("\uFEFF")}), std::nullopt},
      {"MongolianVowelSeparatorName", tabs({named("\u180E")}), std::nullopt},
      {"BlankNameInLastTab", tabs({named("a"), named("b"), named(" ")}), kBlankName},

      // Snippets per tab.
      {"FiveSnippets", tabs({named("a", texts(5))}), std::nullopt},
      {"SixSnippets", tabs({named("a", texts(6))}), kTooManySnippets},
      {"SixSnippetsOneBlankText", tabs({named("a", six_with_blank_text)}), kTooManySnippets},
      {"FiveSnippetsOneBlankText", tabs({named("a", five_with_blank_text)}), kBlankText},
      {"SixSnippetsInSecondTab", tabs({named("a", texts(5)), named("b", texts(6))}),
       kTooManySnippets},
      {"BlankNameBeforeCount", tabs({named(" ", texts(6))}), kBlankName},

      // Snippet texts.
      {"EmptyText", tabs({named("a", {snippet("")})}), kBlankText},
      {"IdeographicSpaceText", tabs({named("a", {snippet("\u3000")})}), kBlankText},
      {"LineBreaksText", tabs({named("a", {snippet("\r\n")})}), kBlankText},
      {"ZeroWidthSpaceText", tabs({named("a", {snippet("\u200B")})}), std::nullopt},
      {"ByteOrderMarkText", tabs({named("a", {snippet("\uFEFF")})}), std::nullopt},

      // Each tab is finished before the next one is looked at.
      {"BlankTextInFirstTabBeforeBlankNameInSecond", tabs({named("a", {snippet(" ")}), named("")}),
       kBlankText},
      {"SixSnippetsInFirstTabBeforeBlankNameInSecond", tabs({named("a", texts(6)), named("")}),
       kTooManySnippets},
      {"BlankNameInFirstTabBeforeSixSnippetsInSecond", tabs({named(""), named("b", texts(6))}),
       kBlankName},

      // Hotkeys are only compared once every tab has passed.
      {"RepeatedHotkeyInFirstTabBlankNameInSecond",
       tabs({named("a", with_hotkeys({"Control+KeyA", "Control+KeyA"})), named("")}), kBlankName},
      {"RepeatedHotkeyInFirstTabBlankTextInSecond",
       tabs({named("a", with_hotkeys({"Control+KeyA", "Control+KeyA"})),
             named("b", {snippet("", "Control+KeyB")})}),
       kBlankText},
      {"RepeatedHotkeyOnBlankTextSnippet",
       tabs({named("a", {snippet("x", "Control+KeyA"), snippet(" ", "Control+KeyA")})}),
       kBlankText},

      // Hotkey repetition.
      {"SameHotkeyInTwoTabs",
       tabs({named("a", with_hotkeys({"Control+Alt+KeyA"})),
             named("b", with_hotkeys({"Control+Alt+KeyA"}))}),
       used_twice("Control+Alt+KeyA")},
      {"SameHotkeyInOneTab", tabs({named("a", with_hotkeys({"F5", H{}, "F5"}))}), used_twice("F5")},
      {"TwoWithoutHotkey", tabs({named("a", with_hotkeys({H{}, H{}}))}), std::nullopt},
      {"TwoEmptyHotkeys",
       tabs({named("a", with_hotkeys({"", ""})), named("b", with_hotkeys({""}))}), std::nullopt},
      {"EmptyAndNoHotkey", tabs({named("a", with_hotkeys({"", H{}, "", H{}}))}), std::nullopt},
      {"LetterCaseDiffers",
       tabs({named("a", with_hotkeys({"Control+Alt+KeyA", "control+alt+keya"}))}), std::nullopt},
      {"ModifierOrderDiffers",
       tabs({named("a", with_hotkeys({"Control+Alt+KeyA", "Alt+Control+KeyA"}))}), std::nullopt},
      {"TrailingSpaceDiffers", tabs({named("a", with_hotkeys({"Control+KeyA", "Control+KeyA "}))}),
       std::nullopt},
      {"SingleSpaceHotkeyTwice", tabs({named("a", with_hotkeys({" ", " "}))}), used_twice(" ")},
      {"DifferAfterNul",
       tabs({named("a", with_hotkeys({std::string("F1\0a", 4), std::string("F1\0b", 4)}))}),
       std::nullopt},
      {"SameWithNul",
       tabs({named("a", with_hotkeys({std::string("F1\0a", 4), "F2"})),
             named("b", with_hotkeys({std::string("F1\0a", 4)}))}),
       used_twice(std::string("F1\0a", 4))},
      {"JapaneseHotkeyTwice",
       tabs({named("a", with_hotkeys({"Control+ひ"})), named("b", with_hotkeys({"Control+ひ"}))}),
       used_twice("Control+ひ")},
      // The walk goes tab by tab: the first second use found is in the second tab.
      {"FirstSecondUseInWalkOrder",
       tabs({named("a", with_hotkeys({"F1", "F2"})), named("b", with_hotkeys({"F2", "F1"}))}),
       used_twice("F2")},
      {"ThreeUsesReportedAtSecond",
       tabs({named("a", with_hotkeys({"F3", "F4", "F3", "F3", "F4"}))}), used_twice("F3")},
      {"DistinctHotkeysInFullTabs",
       tabs({named("a", with_hotkeys({"F1", "F2", "F3", "F4", "F5"})),
             named("b", with_hotkeys({"F6", "F7", "F8", "F9", "F10"}))}),
       std::nullopt},

      // Not checked at all: ids, memos, empty tabs among others.
      {"IdsAndMemosIgnored",
       tabs({Tab{.id = "",
                 .name = "a",
                 .snippets = {Snippet{.id = "", .text = "x", .hotkey = {}, .memo = " "},
                              Snippet{.id = "", .text = "y", .hotkey = {}, .memo = ""}}},
             Tab{.id = "", .name = "b", .snippets = {}}}),
       std::nullopt},
      {"EmptyTabAmongOthers",
       tabs({named("a", texts(2)), named("b"), named("c", with_hotkeys({"F1"}))}), std::nullopt},
  };
}

class ValidateConfig : public testing::TestWithParam<Case> {};

// An error() call on a passing status only happens inside a failure message, which gtest builds
// only when the assertion fails. The ASSERT_FALSE stops the test before EXPECT_EQ can read error()
// of a status that passed.
TEST_P(ValidateConfig, GivesTheFirstBrokenRule) {
  const Case& c = GetParam();
  const Status status = validate_config(c.config);
  if (c.error) {
    ASSERT_FALSE(status) << "expected: " << *c.error;
    EXPECT_EQ(status.error(), *c.error);
  } else {
    EXPECT_TRUE(status) << status.error();
  }
}

// Instance names come from Case::name, so each new case needs a unique name made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Validate, ValidateConfig, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace tapsmith
