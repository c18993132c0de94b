/*
 * Checks read_shortcut, which turns text such as "Control+Alt+KeyA" into a modifier bit mask and a
 * Key, together with the kKeyNames table and the id() of the result. Names and aliases match
 * regardless of ASCII letter case. With "+", every piece is trimmed, every piece but the last must
 * be a modifier and the last must be a key. The expected names are built here independently and
 * compared with kKeyNames in order. Ids must match for equal combinations and differ across all 16
 * modifier sets of every key.
 */
#include "core/typing/shortcut.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tapsmith {
namespace {

// Maps only ASCII letters, so multi-byte UTF-8 passes through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The same name as written, all lower case and all upper case.
std::vector<std::string> spellings(std::string_view name) {
  // For names without letters to change, such as "F5" upper-cased, spellings repeat. The repeats
  // only re-run the same check.
  return {std::string(name), lower(name), upper(name)};
}

// The code names a shortcut may use, written out here independently of the reader's own list.
std::vector<std::string> expected_key_names() {
  // Order matters because TheKeyNameListHoldsExactlyTheAcceptedNames compares element by element.
  // The groups add up to 5+10+1+26+24+10+8+24+9 = 117 names.
  std::vector<std::string> names = {"Backquote", "Backslash", "BracketLeft", "BracketRight",
                                    "Comma"};
  for (char d = '0'; d <= '9'; ++d)
    names.push_back(std::string("Digit") + d);
  names.push_back("Equal");
  for (char c = 'A'; c <= 'Z'; ++c)
    names.push_back(std::string("Key") + c);
  for (const char* name :
       {"Minus",    "Period",    "Quote",     "Semicolon",  "Slash",       "Backspace",
        "CapsLock", "Enter",     "Space",     "Tab",        "Delete",      "End",
        "Home",     "Insert",    "PageDown",  "PageUp",     "PrintScreen", "ScrollLock",
        "Pause",    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",     "NumLock"}) {
    names.push_back(name);
  }
  for (char d = '0'; d <= '9'; ++d)
    names.push_back(std::string("Numpad") + d);
  for (const char* name : {"NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter",
                           "NumpadEqual", "NumpadMultiply", "NumpadSubtract", "Escape"}) {
    names.push_back(name);
  }
  for (int f = 1; f <= 24; ++f)
    names.push_back("F" + std::to_string(f));
  for (const char* name :
       {"AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute", "MediaPlay", "MediaPause",
        "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"}) {
    names.push_back(name);
  }
  return names;
}

std::string_view name_of(Key key) {
  // The Key value indexes kKeyNames. at() throws on an index past the end instead of reading out
  // of range.
  return kKeyNames.at(static_cast<std::size_t>(key));
}

// Checks that `text` reads as the key named `key_name` with exactly `modifiers`.
void expect_reads(std::string_view text, std::uint8_t modifiers, std::string_view key_name) {
  SCOPED_TRACE("\"" + std::string(text) + "\"");
  const auto read = read_shortcut(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->modifiers, modifiers);
  EXPECT_EQ(name_of(read->key), key_name);
}

// Each name is checked alone and after one or two modifiers, in three spellings. The Key values
// collected must also be distinct, so no two names share a key.
TEST(ShortcutTest, EveryKeyNameIsReadInAnyLetterCase) {
  const std::vector<std::string> names = expected_key_names();
  ASSERT_EQ(names.size(), kKeyCount);
  std::set<Key> keys;
  for (const std::string& name : names) {
    for (const std::string& spelling : spellings(name)) {
      expect_reads(spelling, 0, name);
      expect_reads("Control+" + spelling, kControl, name);
      expect_reads("alt+shift+" + spelling, kAlt | kShift, name);
    }
    if (auto read = read_shortcut(name)) keys.insert(read->key);
  }
  EXPECT_EQ(keys.size(), names.size()) << "two names gave the same key";
}

TEST(ShortcutTest, TheKeyNameListHoldsExactlyTheAcceptedNames) {
  const std::vector<std::string> expected = expected_key_names();
  EXPECT_EQ(std::vector<std::string>(kKeyNames.begin(), kKeyNames.end()), expected);
}

// Short forms: punctuation characters, single letters, single digits, and Num followed by a digit.
// A bare "1" is Digit1 while "Num1" is Numpad1.
TEST(ShortcutTest, ShortFormsNameTheSameKeys) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"`", "Backquote"},
      {"\\", "Backslash"},
      {"[", "BracketLeft"},
      {"]", "BracketRight"},
      {",", "Comma"},
      {"=", "Equal"},
      {"-", "Minus"},
      {".", "Period"},
      {"'", "Quote"},
      {";", "Semicolon"},
      {"/", "Slash"},
      {"Up", "ArrowUp"},
      {"Down", "ArrowDown"},
      {"Left", "ArrowLeft"},
      {"Right", "ArrowRight"},
      {"Esc", "Escape"},
      {"NumAdd", "NumpadAdd"},
      {"NumPlus", "NumpadAdd"},
      {"NumpadPlus", "NumpadAdd"},
      {"NumDecimal", "NumpadDecimal"},
      {"NumDivide", "NumpadDivide"},
      {"NumEnter", "NumpadEnter"},
      {"NumEqual", "NumpadEqual"},
      {"NumMultiply", "NumpadMultiply"},
      {"NumSubtract", "NumpadSubtract"},
      {"PauseBreak", "Pause"},
      {"VolumeUp", "AudioVolumeUp"},
      {"VolumeDown", "AudioVolumeDown"},
      {"VolumeMute", "AudioVolumeMute"},
      {"MediaTrackPrev", "MediaTrackPrevious"},
  };
  for (char c = 'A'; c <= 'Z'; ++c)
    cases.push_back({std::string(1, c), std::string("Key") + c});
  for (char d = '0'; d <= '9'; ++d) {
    cases.push_back({std::string(1, d), std::string("Digit") + d});
    cases.push_back({std::string("Num") + d, std::string("Numpad") + d});
  }
  for (const auto& [form, name] : cases) {
    for (const std::string& spelling : spellings(form)) {
      expect_reads(spelling, 0, name);
      // A short form must also work as the last piece after a modifier.
      expect_reads("Super+" + spelling, kSuper, name);
    }
  }
}

// CmdOrCtrl and its spellings give Control, Cmd and Command give Super, and Option gives Alt.
TEST(ShortcutTest, EveryModifierNameAndAliasInAnyLetterCase) {
  const std::pair<const char*, std::uint8_t> cases[] = {
      {"Control", kControl},
      {"Ctrl", kControl},
      {"CmdOrCtrl", kControl},
      {"CmdOrControl", kControl},
      {"CommandOrCtrl", kControl},
      {"CommandOrControl", kControl},
      {"Alt", kAlt},
      {"Option", kAlt},
      {"Shift", kShift},
      {"Super", kSuper},
      {"Cmd", kSuper},
      {"Command", kSuper},
  };
  for (const auto& [name, bit] : cases) {
    for (const std::string& spelling : spellings(name)) {
      expect_reads(spelling + "+KeyA", bit, "KeyA");
      // The alias is also tried in the middle position, after another modifier and before a key
      // other than KeyA.
      expect_reads("Shift+" + spelling + "+F5", bit | kShift, "F5");
    }
  }
}

// A repeated modifier sets its bit once, and aliases of the same modifier collapse into one bit.
TEST(ShortcutTest, ReadsTheTextsTheProgramAndUsersWrite) {
  struct Case {
    std::string text;
    std::uint8_t modifiers;
    std::string key;
  };
  const Case cases[] = {
      // No "+": a key alone, no modifiers.
      {"keya", 0, "KeyA"},
      {"F5", 0, "F5"},
      {"a", 0, "KeyA"},
      // The program's own form.
      {"Control+Alt+KeyA", kControl | kAlt, "KeyA"},
      {"Shift+Super+F5", kShift | kSuper, "F5"},
      {"Control+Numpad1", kControl, "Numpad1"},
      {"Control+Alt+Shift+Super+MediaTrackPrevious", kControl | kAlt | kShift | kSuper,
       "MediaTrackPrevious"},
      // Pieces are trimmed of white space, including non-ASCII white space.
      {" Control + Alt +\tKeyA ", kControl | kAlt, "KeyA"},
      {"Control+\u3000KeyA\u00a0", kControl, "KeyA"},
      {"\nShift\r+ Up", kShift, "ArrowUp"},
      // Modifiers in any order, and more than once.
      {"Alt+Control+KeyA", kControl | kAlt, "KeyA"},
      {"Super+Shift+Alt+Control+Enter", kControl | kAlt | kShift | kSuper, "Enter"},
      {"Control+Control+KeyA", kControl, "KeyA"},
      {"Ctrl+Control+CmdOrCtrl+Space", kControl, "Space"},
      {"Shift+Alt+Shift+Tab", kAlt | kShift, "Tab"},
  };
  for (const Case& c : cases)
    expect_reads(c.text, c.modifiers, c.key);
}

TEST(ShortcutTest, RefusesWhatItCannotRead) {
  const char* const cases[] = {
      "", " ", "\t",
      // Without "+" the text is a key name taken whole: no trimming.
      " KeyA", "KeyA ",
      // A modifier alone, or modifiers without a key.
      "Control", "Control+Alt", "Control+Alt+Shift+Super",
      // Empty pieces.
      "+", "++", "Control+", "+KeyA", "Control++KeyA", "Control+ +KeyA", "Control+KeyA+",
      "Control+\u3000+KeyA",
      // A piece after the key.
      "Control+KeyA+Shift", "KeyA+Control", "Control+KeyA+KeyB", "KeyA+KeyB",
      // Keys a keyboard can report that are not in the list.
      "IntlYen", "IntlRo", "IntlBackslash", "Convert", "NonConvert", "KanaMode", "ContextMenu",
      "Control+IntlYen", "Alt+ContextMenu", "ControlLeft", "ShiftRight", "MetaLeft", "NumpadComma",
      // Near misses of accepted names.
      "Meta+KeyA", "Win+KeyA", "Control+Plus", "F0", "F25", "Digit10", "Num10", "Numpad", "Key",
      "KeyAA", "AB", "Return", "Escape1", "Control-KeyA", "Control KeyA", "Control+Key A",
      "\xEF\xBC\xA1",  // FULLWIDTH LATIN CAPITAL LETTER A
  };
  for (const char* text : cases) {
    EXPECT_FALSE(read_shortcut(text).has_value()) << "\"" << text << "\"";
  }
}

// Equality must survive letter case, order, aliases, repeated modifiers and short forms, both for
// the values and for their ids.
TEST(ShortcutTest, EqualCombinationsHaveEqualIds) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control+Alt+KeyA", "alt+CONTROL+keya"},
      {"Control+Alt+KeyA", " Option + Ctrl + A "},
      {"Control+Shift+ArrowUp", "shift+ctrl+ctrl+up"},
      {"Super+Escape", "Cmd+Esc"},
      {"Control+Digit7", "CommandOrControl+7"},
      {"Alt+NumpadAdd", "Option+NumPlus"},
      {"KeyA", "a"},
      {"Numpad0", "num0"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " / " + b);
    const auto first = read_shortcut(a);
    const auto second = read_shortcut(b);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(first->id(), second->id());
  }
}

// Every key is combined with every subset of the four modifiers, written in canonical order. For
// example, F5 with the Control and Shift bits gives "Control+Shift+F5". Each text must read back
// exactly and yield an id unused by any other combination.
TEST(ShortcutTest, DifferentCombinationsHaveDifferentIds) {
  const std::pair<std::uint8_t, const char*> modifier_names[] = {
      {kControl, "Control"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}};
  std::set<std::uint32_t> ids;
  std::size_t combinations = 0;
  for (std::string_view key : kKeyNames) {
    for (unsigned set = 0; set < 16; ++set) {
      std::string text;
      std::uint8_t expected = 0;
      for (const auto& [bit, name] : modifier_names) {
        if (set & bit) {
          text.append(name).append("+");
          expected |= bit;
        }
      }
      // With no modifiers the key is written alone, because "+F5" would be refused as having an
      // empty piece.
      text = set == 0 ? std::string(key) : text + std::string(key);
      const auto read = read_shortcut(text);
      ASSERT_TRUE(read.has_value()) << text;
      ASSERT_EQ(read->modifiers, expected) << text;
      ASSERT_EQ(name_of(read->key), key) << text;
      ids.insert(read->id());
      ++combinations;
    }
  }
  // With 117 names this is 1872 combinations, and each one needs its own id.
  EXPECT_EQ(combinations, kKeyCount * 16);
  EXPECT_EQ(ids.size(), combinations);
}

}  // namespace
}  // namespace tapsmith
