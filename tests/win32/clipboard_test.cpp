/*
 * Checks the Win32Clipboard wrapper against the raw clipboard API, which plays the part of another
 * program: raw_text and raw_set_text read and write CF_UNICODETEXT directly, so each test crosses
 * between the two sides. A table pairs the UTF-8 form the wrapper takes and returns with the
 * UTF-16 form others see. ClipboardHolder keeps the clipboard open on another thread to show that
 * the wrapper retries for a while, then fails without changing what is there. Every test works on
 * the one shared system clipboard, so each writes it first rather than relying on what an earlier
 * test left.
 */
#include "platform/win32/clipboard.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "support.hpp"

namespace tapsmith::win32 {
namespace {

using namespace std::chrono_literals;

// The clipboard's CF_UNICODETEXT as another program reads it; none without text.
std::optional<std::wstring> raw_text() {
  // With a null owner the clipboard is opened for this task; if another thread holds it the call
  // fails and the result is the same nullopt as having no text.
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  // After a clear, or when only other formats are present, GetClipboardData gives null and text
  // stays nullopt.
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Assigning from a bare pointer copies up to the first NUL, which is what
      // TextStopsAtTheFirstNul relies on.
      text = units;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Puts text on the clipboard as another program does: CF_UNICODETEXT and, beside it, a format
// of its own.
void raw_set_text(std::wstring_view text) {
  // One unit more than the text for its NUL: "abc" takes (3 + 1) * 2 = 8 bytes.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  ASSERT_NE(memory, nullptr);
  auto* units = static_cast<wchar_t*>(GlobalLock(memory));
  std::memcpy(units, text.data(), text.size() * sizeof(wchar_t));
  units[text.size()] = L'\0';
  GlobalUnlock(memory);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // EmptyClipboard drops every format already there and makes this task the owner, which
  // SetClipboardData needs.
  EmptyClipboard();
  // On success the system takes the memory, so it is neither unlocked again nor freed here.
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, memory), nullptr);
  CloseClipboard();
}

// One text in both encodings; the last table entry lies outside the Basic Multilingual Plane, four
// bytes in UTF-8 and a surrogate pair of two units in UTF-16.
struct TextCase {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

class Win32ClipboardTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(Win32ClipboardTextTest, SetTextPutsUnicodeTextThatOthersRead) {
  Win32Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(GetParam().utf8).has_value());
  EXPECT_EQ(raw_text(), GetParam().utf16);
}

TEST_P(Win32ClipboardTextTest, TextReadsWhatAnotherProgramPut) {
  raw_set_text(GetParam().utf16);
  Win32Clipboard clipboard;
  const Result<std::string> text = clipboard.text();
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, GetParam().utf8);
}

TEST_P(Win32ClipboardTextTest, RoundTrip) {
  Win32Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text(GetParam().utf8).has_value());
  EXPECT_EQ(clipboard.text().value(), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Win32ClipboardTextTest,
    testing::Values(TextCase{"Ascii", "plain text", L"plain text"}, TextCase{"Empty", "", L""},
                    TextCase{"LineBreaks", "a\r\nb\nc\r", L"a\r\nb\nc\r"},
                    TextCase{"Japanese", "タップスミス（ホットキー）",
                             L"タップスミス（ホットキー）"},
                    TextCase{"BeyondTheBmp", "x\xF0\x9F\x98\x80y", L"x\xD83D\xDE00y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Win32Clipboard, TextStopsAtTheFirstNul) {
  // The explicit length 12 keeps the NUL and "after" inside the wstring, so all 12 units reach the
  // clipboard and only the reader can stop early.
  raw_set_text(std::wstring(L"before\0after", 12));
  EXPECT_EQ(Win32Clipboard{}.text().value(), "before");
}

TEST(Win32Clipboard, ClearLeavesNoText) {
  Win32Clipboard clipboard;
  ASSERT_TRUE(clipboard.set_text("something").has_value());
  ASSERT_TRUE(clipboard.clear().has_value());
  EXPECT_EQ(raw_text(), std::nullopt);
  const Result<std::string> text = clipboard.text();
  ASSERT_FALSE(text.has_value());
  // Having no text is an error with this exact message, not an empty string; the Empty case shows
  // that empty text does read back as "".
  EXPECT_EQ(text.error(), "the clipboard holds no text");
}

TEST(Win32Clipboard, SetTextReplacesEveryFormat) {
  // The same name always gives the same format id, so IsClipboardFormatAvailable below asks about
  // the format put here.
  const UINT own_format = RegisterClipboardFormatW(L"Tapsmith test format");
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
  ASSERT_NE(SetClipboardData(own_format, memory), nullptr);
  CloseClipboard();

  // set_text must empty the clipboard before writing, otherwise the registered format would
  // survive beside the text.
  ASSERT_TRUE(Win32Clipboard{}.set_text("text").has_value());
  EXPECT_FALSE(IsClipboardFormatAvailable(own_format));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

// Another thread opens the clipboard and keeps it open for `hold`.
class ClipboardHolder {
 public:
  explicit ClipboardHolder(std::chrono::milliseconds hold) {
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([opened, hold] {
      // If the thread cannot open the clipboard it never signals, the constructor gives up after 5
      // seconds and holding() is false.
      if (OpenClipboard(nullptr)) {
        SetEvent(opened);
        std::this_thread::sleep_for(hold);
        CloseClipboard();
      }
    });
    // Waiting for the signal makes the test run while the clipboard is already held, not in a race
    // with the thread.
    holding_ = WaitForSingleObject(opened, 5000) == WAIT_OBJECT_0;
    CloseHandle(opened);
  }
  // Joining waits out the whole hold, so leaving a holder's scope means the clipboard is closed
  // again.
  ~ClipboardHolder() { thread_.join(); }
  bool holding() const { return holding_; }

 private:
  std::thread thread_;
  bool holding_ = false;
};

TEST(Win32Clipboard, WaitsForAProgramThatHoldsTheClipboardForAMoment) {
  // 100 attempts 10 ms apart cover about a second, well beyond the 150 ms hold.
  Win32Clipboard clipboard({.attempts = 100, .pause = 10ms});
  ASSERT_TRUE(clipboard.set_text("before").has_value());
  const ClipboardHolder holder(150ms);
  ASSERT_TRUE(holder.holding());
  const Status status = clipboard.set_text("after");
  EXPECT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(raw_text(), L"after");
}

TEST(Win32Clipboard, GivesUpOnAClipboardHeldLonger) {
  // 3 attempts 10 ms apart end long before the 300 ms hold does, so set_text, text and clear all
  // fail inside the block.
  Win32Clipboard clipboard({.attempts = 3, .pause = 10ms});
  ASSERT_TRUE(clipboard.set_text("before").has_value());
  {
    const ClipboardHolder holder(300ms);
    ASSERT_TRUE(holder.holding());
    const Status status = clipboard.set_text("after");
    ASSERT_FALSE(status.has_value());
    EXPECT_FALSE(status.error().empty());
    EXPECT_FALSE(clipboard.text().has_value());
    EXPECT_FALSE(clipboard.clear().has_value());
  }
  // The holder's destructor has joined its thread here, so the clipboard is free and still shows
  // that the failed set_text changed nothing.
  EXPECT_EQ(raw_text(), L"before");
}

}  // namespace
}  // namespace tapsmith::win32
