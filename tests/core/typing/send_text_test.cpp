/*
 * Checks send_text, which delivers text to the focused window either by pasting it through the
 * clipboard or by typing it line by line as Unicode key records. It also checks its helpers
 * release_modifiers and text_lines. Each test drives a FakeTypingBackend with four parts: an
 * injector that records every batch sent and can be told to accept fewer records, a log of
 * clipboard calls, sends and sleeps in call order, a key state that reports held keys, and a
 * clipboard. Expected records are written out field by field here, so one mistake shared with the
 * program's own helpers cannot hide. USE_CLIPBOARD is a global switch that each test sets before
 * sending.
 */
#include "core/typing/send_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fakes.hpp"

namespace tapsmith {
namespace {

using test::FakeKeyState;
using test::FakeTypingBackend;
using test::GlobalStateGuard;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Batch = std::vector<KeyboardRecord>;

// The exact error text send_text returns when the injector takes fewer records than a batch holds.
// Tests compare it byte for byte.
const std::string kSendFailed =
    "入力を送れませんでした。管理者権限のウィンドウが前面にある可能性があります。";

// The records as the system expects them, written out field by field here rather than taken
// from the program's own helpers.
constexpr std::uint64_t kMarker = 0x515A5256;  // "QZRV"
// Left and right modifier key codes. release_modifiers is expected to check and release them in
// the order written across these two lines.
constexpr std::uint16_t kLCtrl = 0xA2, kRCtrl = 0xA3, kLAlt = 0xA4, kRAlt = 0xA5;
constexpr std::uint16_t kLShift = 0xA0, kRShift = 0xA1, kLWin = 0x5B, kRWin = 0x5C;
constexpr std::uint16_t kEnter = 0x0D, kCtrl = 0x11, kV = 0x56;
const std::set<std::uint16_t> kAllModifiers = {kLCtrl,  kRCtrl,  kLAlt, kRAlt,
                                               kLShift, kRShift, kLWin, kRWin};

// Record fields in order: key code, a second field that carries the UTF-16 unit in units(), a
// third field (2 here), time (always 0), and the marker in the extra field.
KeyboardRecord vk_up(std::uint16_t vk) {
  return {vk, 0, 2, 0, kMarker};
}
// Same as vk_up but with 0 in the third field, which these tests treat as the key down.
KeyboardRecord vk_down(std::uint16_t vk) {
  return {vk, 0, 0, 0, kMarker};
}

// Key ups for the given keys, in the order given.
Batch ups(std::initializer_list<std::uint16_t> vks) {
  Batch out;
  for (std::uint16_t vk : vks)
    out.push_back(vk_up(vk));
  return out;
}

// A Unicode key down and key up for each UTF-16 unit.
Batch units(std::u16string_view text) {
  Batch out;
  // One down/up pair per UTF-16 unit, not per character. For example, U+1F600 is two surrogate
  // units and so gives four records.
  for (char16_t unit : text) {
    // The key code stays 0 and the unit travels in the second field. The third field is 4 for the
    // down and 6 for the up.
    out.push_back({0, unit, 4, 0, kMarker});
    out.push_back({0, unit, 6, 0, kMarker});
  }
  return out;
}

// The Enter press that typing mode sends after each line that ended with a line feed.
const Batch kEnterKey = {vk_down(kEnter), vk_up(kEnter)};
// The paste chord, sent in order: Ctrl down, V down, V up, Ctrl up.
const Batch kCtrlV = {vk_down(kCtrl), vk_down(kV), vk_up(kV), vk_up(kCtrl)};

// Concatenates batches, so a case can state that modifier releases, text and Enter all go out in
// one send.
Batch join(std::initializer_list<Batch> parts) {
  Batch out;
  for (const Batch& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

class SendTextTest : public ::testing::Test {
 protected:
  // Sets the global switch before each call because send_text takes no mode argument and reads
  // USE_CLIPBOARD itself.
  Status send(std::string_view text, bool paste) {
    USE_CLIPBOARD.store(paste);
    return send_text(text, sys.send_devices());
  }

  GlobalStateGuard guard;
  FakeTypingBackend sys;
};

// Every test of this binary puts the switch back, so each test starts from the start state.
TEST_F(SendTextTest, PastesByDefault) {
  EXPECT_TRUE(USE_CLIPBOARD.load());
}

// Empty text returns success before doing anything: no batch, no key-state query and an untouched
// clipboard, in both modes.
TEST_F(SendTextTest, TheEmptyTextSendsNothing) {
  for (bool paste : {false, true}) {
    SCOPED_TRACE(paste ? "paste" : "type");
    // Held modifiers would otherwise produce release records, so their absence shows nothing was
    // started.
    sys.keys.hold(kAllModifiers);
    sys.clipboard.put("earlier");
    EXPECT_TRUE(send("", paste).has_value());
    EXPECT_THAT(sys.log.entries(), IsEmpty());
    EXPECT_THAT(sys.keys.queries(), IsEmpty());
    EXPECT_EQ(sys.clipboard.content(), "earlier");
  }
}

// One typing-mode case: the text, the keys held beforehand, the batches expected (one per send)
// and the expected log.
struct TypeCase {
  const char* name;
  std::string text;
  std::set<std::uint16_t> held;
  std::vector<Batch> batches;
  std::vector<std::string> log;
};

// In typing mode the text is cut at each LF. Each line goes out as one batch, with Enter appended
// unless it is the last line, and a 350 ms sleep follows each send except the last. Modifier
// releases appear only in the first batch. A line left with nothing to send is skipped. For
// example, "\r" with no keys held sends nothing, while with keys held it sends only their
// releases. "a\r\nb" with LCtrl held gives LCtrl up + a + Enter, then a sleep, then b.
TEST_F(SendTextTest, TypesLineByLine) {
  const std::string s = "send", p = "sleep 350ms";
  const TypeCase cases[] = {
      {"lone CR with modifiers held", "\r", {kRShift, kLWin}, {ups({kRShift, kLWin})}, {s}},
      {"lone CR", "\r", {}, {}, {}},
      {"abc with Ctrl and Alt held",
       "abc",
       {kRAlt, kLCtrl},
       {join({ups({kLCtrl, kRAlt}), units(u"abc")})},
       {s}},
      {"all eight modifiers held",
       "z",
       kAllModifiers,
       {join({ups({kLCtrl, kRCtrl, kLAlt, kRAlt, kLShift, kRShift, kLWin, kRWin}), units(u"z")})},
       {s}},
      {"CR LF between two lines",
       "a\r\nb",
       {kLCtrl},
       {join({ups({kLCtrl}), units(u"a"), kEnterKey}), units(u"b")},
       {s, p, s}},
      {"LF at the end", "a\n", {}, {join({units(u"a"), kEnterKey})}, {s, p}},
      {"a single LF", "\n", {kLShift}, {join({ups({kLShift}), kEnterKey})}, {s, p}},
      {"a single CR LF", "\r\n", {}, {kEnterKey}, {s, p}},
      {"two LFs", "\n\n", {}, {kEnterKey, kEnterKey}, {s, p, s, p}},
      {"an empty line between two",
       "a\n\nb",
       {},
       {join({units(u"a"), kEnterKey}), kEnterKey, units(u"b")},
       {s, p, s, p, s}},
      {"a lone CR is dropped", "a\rb", {}, {units(u"ab")}, {s}},
      {"a CR at the end is dropped", "a\r", {}, {units(u"a")}, {s}},
      {"CR CR LF", "x\r\r\ny", {}, {join({units(u"x"), kEnterKey}), units(u"y")}, {s, p, s}},
      {"non-ASCII", "é日本", {}, {units(u"\u00E9\u65E5\u672C")}, {s}},
      {"above U+FFFF", "\U0001F600", {}, {units(u"\xD83D\xDE00")}, {s}},
      {"the ends of the supplementary planes",
       "\U00010000\U0010FFFF",
       {},
       {units(u"\xD800\xDC00\xDBFF\xDFFF")},
       {s}},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh backend per case keeps earlier batches, logs and held keys out of later cases.
    FakeTypingBackend fresh;
    fresh.keys.hold(c.held);
    USE_CLIPBOARD.store(false);
    EXPECT_TRUE(send_text(c.text, fresh.send_devices()).has_value());
    EXPECT_EQ(fresh.injector.batches(), c.batches);
    EXPECT_EQ(fresh.log.entries(), c.log);
  }
}

// The injector takes only `accepted` records of batch `refused_batch`. send_text stops right
// there, with no sleep after the failed send, and returns kSendFailed. For example, in "second
// line, some taken", batch 1 holds four records (b down/up, Enter down/up). Only three are taken,
// so "c" never goes out.
TEST_F(SendTextTest, TypingStopsAtTheRefusedLine) {
  struct Case {
    const char* name;
    std::size_t refused_batch, accepted;
    std::vector<Batch> batches;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"first line, none taken", 0, 0, {join({units(u"a"), kEnterKey})}, {"send"}},
      {"second line, some taken",
       1,
       3,
       {join({units(u"a"), kEnterKey}), join({units(u"b"), kEnterKey})},
       {"send", "sleep 350ms", "send"}},
      {"last line, one short",
       2,
       1,
       {join({units(u"a"), kEnterKey}), join({units(u"b"), kEnterKey}), units(u"c")},
       {"send", "sleep 350ms", "send", "sleep 350ms", "send"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTypingBackend fresh;
    fresh.injector.accept_only(c.refused_batch, c.accepted);
    USE_CLIPBOARD.store(false);
    const Status result = send_text("a\nb\nc", fresh.send_devices());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kSendFailed);
    EXPECT_EQ(fresh.injector.batches(), c.batches);
    EXPECT_EQ(fresh.log.entries(), c.log);
  }
}

// In paste mode the lines are rejoined with CR LF. A bare LF therefore becomes CR LF, and lone CRs
// stay as they are. For example, "a\n\nb" is pasted as "a\r\n\r\nb". The clipboard is read first
// and the snippet is set. Modifier releases and Ctrl+V go out as one batch, and after a 150 ms
// sleep the earlier text is set back.
TEST_F(SendTextTest, PastesTheLinesJoinedWithCrLfAndPutsTheEarlierTextBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\rb"},
      {"x\r\r\ny", "x\r\r\ny"},
      {"a\n", "a\r\n"},
      {"\n", "\r\n"},
      {"\r", "\r"},
      {"a\n\nb", "a\r\n\r\nb"},
      {"\U0001F600 ok", "\U0001F600 ok"},
  };
  for (const auto& [text, pasted] : cases) {
    SCOPED_TRACE(text);
    FakeTypingBackend fresh;
    // Held keys show that their releases come before the chord within the same batch.
    fresh.keys.hold({kLCtrl, kRShift});
    fresh.clipboard.put("earlier");
    USE_CLIPBOARD.store(true);
    EXPECT_TRUE(send_text(text, fresh.send_devices()).has_value());
    EXPECT_THAT(fresh.injector.batches(), ElementsAre(join({ups({kLCtrl, kRShift}), kCtrlV})));
    EXPECT_THAT(fresh.log.entries(), ElementsAre("clipboard.text", "clipboard.set " + pasted,
                                                 "send", "sleep 150ms", "clipboard.set earlier"));
    EXPECT_EQ(fresh.clipboard.content(), "earlier");
  }
}

// A receiver that reads the clipboard late, or more than once, must still find the snippet
// there: the earlier text goes back once no read has come for 300 ms after one, or after three
// seconds when none comes. A clipboard that cannot tell keeps the fixed pause.
TEST_F(SendTextTest, TheEarlierTextWaitsUntilTheReceiverHasReadTheSnippet) {
  const struct {
    const char* receiver;
    std::vector<std::size_t> reads;  // what the clipboard answers, question after question
    std::size_t polls;               // 20 ms pauses after the first 150 ms
  } cases[] = {
      {"the clipboard cannot tell", {}, 0},
      {"read within the first pause", {1}, 15},
      {"read after three polls", {0, 0, 0, 1}, 18},
      {"read twice (a browser's paste)", {0, 1, 1, 2}, 18},
      {"never read", {0}, 150},
  };
  // Worked example for "read twice": the answers are 0 at the 150 ms check, then 1, 1 and 2 over
  // three polls. The last read is followed by 15 quiet polls (300 ms), giving 18. "never read"
  // stops at 150 polls, which is 3 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.receiver);
    FakeTypingBackend fresh;
    fresh.clipboard.put("earlier");
    fresh.clipboard.reads_over_time(c.reads);
    USE_CLIPBOARD.store(true);
    EXPECT_TRUE(send_text("snippet", fresh.send_devices()).has_value());
    std::vector<std::string> expected = {"clipboard.text", "clipboard.set snippet", "send",
                                         "sleep 150ms"};
    // One "sleep 20ms" entry per expected poll, between the first pause and the restore.
    expected.insert(expected.end(), c.polls, "sleep 20ms");
    expected.push_back("clipboard.set earlier");
    EXPECT_EQ(fresh.log.entries(), expected);
    EXPECT_EQ(fresh.clipboard.content(), "earlier");
  }
}

// When there was no earlier text to keep, or reading it was refused, the paste ends by clearing
// the clipboard instead of setting a text back.
TEST_F(SendTextTest, WithoutAnEarlierTextThePasteClearsTheClipboard) {
  struct Case {
    const char* name;
    std::optional<std::string> content;
    bool unreadable;
  };
  const Case cases[] = {
      {"no text on the clipboard", std::nullopt, false},
      {"the clipboard cannot be read", "earlier", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTypingBackend fresh;
    fresh.clipboard.put(c.content);
    fresh.clipboard.fail_text(c.unreadable);
    USE_CLIPBOARD.store(true);
    EXPECT_TRUE(send_text("a", fresh.send_devices()).has_value());
    EXPECT_THAT(fresh.injector.batches(), ElementsAre(kCtrlV));
    EXPECT_THAT(fresh.log.entries(),
                ElementsAre(c.unreadable ? "clipboard.text (refused)" : "clipboard.text",
                            "clipboard.set a", "send", "sleep 150ms", "clipboard.clear"));
    EXPECT_EQ(fresh.clipboard.content(), std::nullopt);
  }
}

// A refused clear still counts as success, and the snippet stays on the clipboard.
TEST_F(SendTextTest, AFailedRestoreIsIgnored) {
  sys.clipboard.fail_clear(true);
  EXPECT_TRUE(send("a", true).has_value());
  EXPECT_THAT(sys.log.entries(), ElementsAre("clipboard.text", "clipboard.set a", "send",
                                             "sleep 150ms", "clipboard.clear (refused)"));
  EXPECT_EQ(sys.clipboard.content(), "a");
}

// The paste batch has five records (LCtrl up plus the four-record chord), and only three are
// accepted. send_text then types instead: it does not sleep or restore after the paste, and it
// releases LCtrl again in the first typed batch.
TEST_F(SendTextTest, ARefusedPasteIsTypedInsteadAndLeavesTheSnippetOnTheClipboard) {
  sys.keys.hold({kLCtrl});
  sys.clipboard.put("earlier");
  sys.injector.accept_only(0, 3);  // a short count fails even though some keys went in

  EXPECT_TRUE(send("a\nb", true).has_value());

  EXPECT_THAT(sys.injector.batches(),
              ElementsAre(join({ups({kLCtrl}), kCtrlV}),
                          join({ups({kLCtrl}), units(u"a"), kEnterKey}), units(u"b")));
  EXPECT_THAT(sys.log.entries(), ElementsAre("clipboard.text", "clipboard.set a\r\nb", "send",
                                             "send", "sleep 350ms", "send"));
  EXPECT_EQ(sys.clipboard.content(), "a\r\nb");
}

// Both the paste batch (0) and the first typed batch (1) are refused, so send_text returns the
// error after two sends and leaves the snippet on the clipboard.
TEST_F(SendTextTest, AWindowThatRefusesInputFailsThePasteAndTheTyping) {
  sys.clipboard.put("earlier");
  sys.injector.accept_only(0, 0);
  sys.injector.accept_only(1, 0);

  const Status result = send("a\nb", true);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), kSendFailed);
  EXPECT_THAT(sys.injector.batches(),
              ElementsAre(kCtrlV, join({units(u"a"), kEnterKey})));  // "b" is not sent
  EXPECT_THAT(sys.log.entries(),
              ElementsAre("clipboard.text", "clipboard.set a\r\nb", "send", "send"));
  EXPECT_EQ(sys.clipboard.content(), "a\r\nb");
}

// When setting the snippet is refused, no chord is sent and the text is typed. The earlier
// clipboard text remains.
TEST_F(SendTextTest, AClipboardThatCannotBeSetFallsBackToTyping) {
  sys.clipboard.put("earlier");
  sys.clipboard.fail_set(true);

  EXPECT_TRUE(send("a\nb", true).has_value());

  EXPECT_THAT(sys.injector.batches(), ElementsAre(join({units(u"a"), kEnterKey}), units(u"b")));
  EXPECT_THAT(sys.log.entries(), ElementsAre("clipboard.text", "clipboard.set a\r\nb (refused)",
                                             "send", "sleep 350ms", "send"));
  EXPECT_EQ(sys.clipboard.content(), "earlier");
}

// The log holds only sends and sleeps, so typing never reads or writes the clipboard.
TEST_F(SendTextTest, TypingLeavesTheClipboardAlone) {
  sys.clipboard.put("earlier");
  EXPECT_TRUE(send("a\nb", false).has_value());
  EXPECT_THAT(sys.log.entries(), ElementsAre("send", "sleep 350ms", "send"));
  EXPECT_EQ(sys.clipboard.content(), "earlier");
}

TEST_F(SendTextTest, EveryRecordCarriesTheMarkerAndNoTime) {
  sys.keys.hold(kAllModifiers);
  // This text produces a paste batch, then typed lines holding ASCII, a surrogate pair, non-ASCII
  // text and CRs.
  sys.injector.accept_only(0, 0);  // the paste is refused, so both kinds of batch are sent
  EXPECT_TRUE(send("Ab\r\n\U0001F600\n日\r", true).has_value());
  const auto records = sys.injector.records();
  // The eight releases plus the chord make only 12 records, so a larger count shows the typed
  // records were checked too.
  ASSERT_GT(records.size(), 30u);
  for (const KeyboardRecord& r : records) {
    EXPECT_EQ(r.dwExtraInfo, 0x515A5256u);
    EXPECT_EQ(r.time, 0u);
  }
}

// ---- release_modifiers ----------------------------------------------------------------------

TEST(ReleaseModifiersTest, ReleasesTheHeldModifiersInTheFixedOrder) {
  // One key at a time, so each code must map to its own release and to nothing else.
  const std::uint16_t order[] = {kLCtrl, kRCtrl, kLAlt, kRAlt, kLShift, kRShift, kLWin, kRWin};
  for (std::uint16_t vk : order) {
    FakeKeyState keys;
    keys.hold({vk});
    Batch batch;
    release_modifiers(batch, keys);
    EXPECT_THAT(batch, ElementsAre(vk_up(vk))) << std::hex << vk;
  }
  FakeKeyState keys;
  keys.hold(kAllModifiers);
  // The batch already holds records, to show that releases are appended after them rather than
  // replacing them.
  Batch batch = units(u"x");
  release_modifiers(batch, keys);
  EXPECT_EQ(batch, join({units(u"x"),
                         ups({kLCtrl, kRCtrl, kLAlt, kRAlt, kLShift, kRShift, kLWin, kRWin})}));
  // Each of the eight keys is queried exactly once, in the fixed order.
  EXPECT_THAT(keys.queries(),
              ElementsAre(kLCtrl, kRCtrl, kLAlt, kRAlt, kLShift, kRShift, kLWin, kRWin));
}

TEST(ReleaseModifiersTest, OtherHeldKeysAreLeftAlone) {
  FakeKeyState keys;
  // The generic Ctrl, Shift and Alt codes are not among the eight checked keys, so they count as
  // other keys here.
  keys.hold({0x10, 0x11, 0x12, 0x14, 0x41, 0x5D});  // Shift, Ctrl, Alt, Caps Lock, A, Apps
  Batch batch;
  release_modifiers(batch, keys);
  EXPECT_THAT(batch, IsEmpty());
}

// ---- text_lines -----------------------------------------------------------------------------

TEST(TextLinesTest, CutsAtEveryLineFeed) {
  // Cuts only at LF and removes a CR directly before it. Every other CR is kept. The result always
  // has at least one line, so n LFs give n+1 lines. For example, "\r\r\n" gives {"\r", ""} and ""
  // gives {""}.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"\n", {"", ""}},
      {"\n\n", {"", "", ""}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\n", {"a", ""}},
      {"\r\n\r\n", {"", "", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"a\rb", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"\r", {"\r"}},
      {"x\r\r\ny", {"x\r", "y"}},
      {"\r\r\n", {"\r", ""}},
      {"\n\r", {"", "\r"}},
      {"日本\r\n語", {"日本", "語"}},
  };
  for (const auto& [text, lines] : cases) {
    const auto got = text_lines(text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), lines)
        << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace tapsmith
