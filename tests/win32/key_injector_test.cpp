/*
 * Checks the Windows key-injection layer at three depths. The first depth is to_inputs turning
 * each KeyboardRecord into a keyboard INPUT, with every field set and the batch's order kept. The
 * second is Win32KeyInjector and Win32KeyState following real key presses. The third is whole text
 * going through the core's send_text into a window that records characters. The typing tests share
 * one CharRecorder for the suite; each test needs that window to hold the keyboard focus, clears
 * it first, and resets USE_CLIPBOARD to true afterwards so that turning pasting off does not carry
 * into the next test.
 */
#include "platform/win32/key_injector.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/typing/keyboard.hpp"
#include "core/typing/send_text.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/key_state.hpp"
#include "platform/win32/typing.hpp"
#include "support.hpp"

namespace tapsmith::win32 {
namespace {

using namespace std::chrono_literals;
using test::CharRecorder;

// INPUT is 40 bytes only in a 64-bit build, so these tests hold to the layout SendInput reads
// there.
static_assert(sizeof(INPUT) == 40, "SendInput is given the 64-bit record");

struct InputCase {
  const char* name;
  KeyboardRecord record;
  WORD vk;
  WORD scan;
  DWORD flags;
};

class Win32InputRecordTest : public testing::TestWithParam<InputCase> {};

TEST_P(Win32InputRecordTest, CarriesEveryFieldOfTheRecord) {
  INPUT input;
  // Filling the record with 0xCC first makes any field that to_inputs leaves unset show as a
  // mismatch, instead of passing by chance as zero.
  std::memset(&input, 0xCC, sizeof input);
  to_inputs(std::span(&GetParam().record, 1), &input);
  EXPECT_EQ(input.type, static_cast<DWORD>(INPUT_KEYBOARD));
  EXPECT_EQ(input.ki.wVk, GetParam().vk);
  EXPECT_EQ(input.ki.wScan, GetParam().scan);
  EXPECT_EQ(input.ki.dwFlags, GetParam().flags);
  EXPECT_EQ(input.ki.time, 0u);
  EXPECT_EQ(input.ki.dwExtraInfo, ULONG_PTR{0x515A5256});
}

// Unicode records carry the UTF-16 unit in wScan with a virtual key of 0 and KEYEVENTF_UNICODE;
// key records carry the virtual key with a scan of 0. A lone high surrogate such as 0xD83D passes
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Win32InputRecordTest,
    testing::Values(InputCase{"UnicodeDown", unicode_down(u'あ'), 0, 0x3042, KEYEVENTF_UNICODE},
                    InputCase{"UnicodeUp", unicode_up(0xD83D), 0, 0xD83D,
                              KEYEVENTF_UNICODE | KEYEVENTF_KEYUP},
                    InputCase{"KeyDown", key_down(0x0D), VK_RETURN, 0, 0},
                    InputCase{"KeyUp", key_up(0xA2), VK_LCONTROL, 0, KEYEVENTF_KEYUP}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Win32InputRecords, KeepTheBatchsOrder) {
  const std::vector<KeyboardRecord> batch{key_up(0xA0), unicode_down(u'a'), unicode_up(u'a'),
                                          key_down(0x0D), key_up(0x0D)};
  std::vector<INPUT> inputs(batch.size());
  to_inputs(batch, inputs.data());
  std::vector<std::pair<WORD, WORD>> keys;
  for (const INPUT& input : inputs)
    keys.emplace_back(input.ki.wVk, input.ki.wScan);
  // Five records give five inputs in the same order; the vk and scan pairs tell the key records
  // from the unicode ones.
  EXPECT_EQ(keys, (std::vector<std::pair<WORD, WORD>>{
                      {0xA0, 0}, {0, u'a'}, {0, u'a'}, {0x0D, 0}, {0x0D, 0}}));
}

// Waits until the key has the state; false when it did not get it in time.
bool key_becomes(Win32KeyState& keys, std::uint16_t vk, bool down) {
  // Polls every 5 ms because injected input reaches the key state asynchronously; a key already in
  // the wanted state returns true at once.
  const auto deadline = std::chrono::steady_clock::now() + test::kWaitTimeout;
  while (keys.is_down(vk) != down) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Win32KeyStateTest : public testing::TestWithParam<std::uint16_t> {};

TEST_P(Win32KeyStateTest, FollowsAKeyHeldDownAndLetGo) {
  Win32KeyInjector injector;
  Win32KeyState keys;
  const std::uint16_t vk = GetParam();
  // Asserting that the key starts up means a key left down by an earlier run fails here instead of
  // passing without a change.
  ASSERT_FALSE(keys.is_down(vk));
  ASSERT_EQ(injector.send(std::vector{key_down(vk)}), 1u);
  EXPECT_TRUE(key_becomes(keys, vk, true));
  ASSERT_EQ(injector.send(std::vector{key_up(vk)}), 1u);
  EXPECT_TRUE(key_becomes(keys, vk, false));
}

// The modifiers the typing lets go. Wine takes an injected right Shift, Control or Alt (given
// without a scan code) for the left one, so only these can be told apart there.
INSTANTIATE_TEST_SUITE_P(Keys, Win32KeyStateTest,
                         testing::Values(VK_LSHIFT, VK_LCONTROL, VK_LMENU, VK_LWIN, VK_RWIN, 'A'),
                         [](const auto& p) {
                           // Gives names such as Vk41 for 'A' or VkA0 for VK_LSHIFT: two hex
                           // digits, which fit the 8-byte buffer for every value below 0x100.
                           char name[8];
                           std::snprintf(name, sizeof name, "Vk%02X", p.param);
                           return std::string(name);
                         });

// Keys into a window of the system, and the core's send_text through this layer. The tests
// share one recorder window.
class Win32TypingTest : public testing::Test {
 protected:
  // One window serves the whole suite; it is created before the first test and destroyed after the
  // last.
  static void SetUpTestSuite() { recorder_ = std::make_unique<CharRecorder>(); }
  static void TearDownTestSuite() { recorder_.reset(); }

  void SetUp() override {
    ASSERT_NE(recorder_->window(), nullptr);
    // Injected keys go to whichever window has the focus, so without it the characters land
    // elsewhere and every wait below times out.
    ASSERT_TRUE(recorder_->focused()) << "the recorder window does not have the keyboard focus";
    recorder_->clear();
  }
  void TearDown() override { USE_CLIPBOARD.store(true); }

  Status send(std::string_view text) {
    Win32TypingBackend backend;
    // A fresh device set is opened for each call, and its injector, key state, clipboard and
    // sleeper go to send_text.
    const std::unique_ptr<TypingDevices> devices = backend.open();
    return send_text(text, SendDevices{devices->injector(), devices->key_state(),
                                       devices->clipboard(), backend.sleeper()});
  }

  static inline std::unique_ptr<CharRecorder> recorder_;
};

TEST_F(Win32TypingTest, SendInputTakesTheWholeBatchAndTellsTheCount) {
  Win32KeyInjector injector;
  const std::vector<KeyboardRecord> batch{unicode_down(u'q'), unicode_up(u'q'), unicode_down(u'z'),
                                          unicode_up(u'z'),   key_down(0x0D),   key_up(0x0D)};
  EXPECT_EQ(injector.send(batch), batch.size());
  // An empty batch sends nothing and reports 0. The window sees only WM_CHAR, so Enter arrives as
  // \r and the three press-and-release pairs make three characters.
  EXPECT_EQ(injector.send({}), 0u);
  ASSERT_TRUE(recorder_->wait_for_chars(3));
  EXPECT_EQ(recorder_->chars(), u"qz\r");
}

TEST_F(Win32TypingTest, TypedTextArrivesAsCharacters) {
  USE_CLIPBOARD.store(false);
  ASSERT_TRUE(send("ab\nc\xF0\x9F\x98\x80日本").has_value());
  // The input is UTF-8. The newline becomes Enter (\r), the four-byte emoji becomes a surrogate
  // pair, and each CJK character becomes one unit, so 8 units are expected.
  const std::u16string expected = u"ab\rc\xD83D\xDE00日本";
  ASSERT_TRUE(recorder_->wait_for_chars(expected.size()));
  EXPECT_EQ(recorder_->chars(), expected);
}

TEST_F(Win32TypingTest, HeldModifiersAreLetGoFirst) {
  USE_CLIPBOARD.store(false);
  Win32KeyInjector injector;
  Win32KeyState keys;
  // Left Control and left Shift are held down before typing. send_text must release both, and the
  // recorded "x" shows the letter did not become a chord.
  ASSERT_EQ(injector.send(std::vector{key_down(0xA2), key_down(0xA0)}), 2u);
  ASSERT_TRUE(key_becomes(keys, 0xA2, true));
  ASSERT_TRUE(send("x").has_value());
  EXPECT_TRUE(key_becomes(keys, 0xA2, false));
  EXPECT_TRUE(key_becomes(keys, 0xA0, false));
  ASSERT_TRUE(recorder_->wait_for_chars(1));
  EXPECT_EQ(recorder_->chars(), u"x");
}

TEST_F(Win32TypingTest, PastedTextIsOnTheClipboardForCtrlVAndTheEarlierTextComesBack) {
  USE_CLIPBOARD.store(true);
  Win32Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text("earlier").has_value());
  ASSERT_TRUE(send("pasted\nline").has_value());
  // Ctrl+V reached the window as its control character, and the window found the snippet on
  // the clipboard, its lines joined with CR LF.
  ASSERT_TRUE(recorder_->wait_for_chars(1));
  EXPECT_EQ(recorder_->chars(), u"\x16");
  EXPECT_EQ(recorder_->pasted(), std::vector<std::wstring>{L"pasted\r\nline"});
  // send_text put the earlier clipboard text back once the paste was done.
  EXPECT_EQ(clipboard.text().value(), "earlier");
}

}  // namespace
}  // namespace tapsmith::win32
