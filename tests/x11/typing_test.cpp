// The program's hotkeys and typing against a real X server: hotkeys pressed with xdotool,
// the text read back from the recorder, a separate X client that takes what it is sent.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../temp_dir.hpp"
#include "core/file_io.hpp"
#include "core/send_text.hpp"
#include "desk.hpp"
#include "sample_text.hpp"

namespace tapsmith {
namespace {

using namespace std::chrono_literals;
using test::Desk;
using test::drawn_from;
using test::TempDir;

class TypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    USE_CLIPBOARD = false;
    INPUT_ENABLED = true;
    test::process_app_handle().calls.clear();
  }

  // Presses the hotkey bound to `text` and gives what arrived.
  std::string type_through_hotkey(const std::string& text) {
    EXPECT_TRUE(desk.bind({{"Control+Alt+KeyT", text}}).empty());
    test::xdotool({"key", "ctrl+alt+t"});
    return desk.recorder().wait_for_text(text.size(), 3s);
  }

  TempDir tmp;
  Desk desk{tmp.path()};
};

TEST_F(TypingTest, AsciiWithShiftedCharactersArrivesExactly) {
  const std::string text = "Hello, World! ~`!@#$%^&*()_+{}|:\"<>? [];',./-=\\ 0123456789 tab\there";
  EXPECT_EQ(type_through_hotkey(text), text);
}

TEST_F(TypingTest, ThousandJapaneseCharactersArriveExactly) {
  const std::string text = drawn_from(test::japanese_alphabet(140), 1000);
  EXPECT_EQ(type_through_hotkey(text), text);
}

TEST_F(TypingTest, TwoHundredEmojiArriveExactly) {
  const std::string text = drawn_from(test::emoji_alphabet(), 200);
  EXPECT_EQ(type_through_hotkey(text), text);
}

// Runs xkbcomp, which reads and loads the server's keymap; false when it fails.
bool xkbcomp(const QStringList& arguments) {
  QProcess p;
  p.start(QStringLiteral("xkbcomp"), QStringList{"-w0"} + arguments);
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST_F(TypingTest, KeymapWithoutAnAltGrLevelStillTypesExactly) {
  // The server's keymap again, with no real modifier behind the AltGr levels: then no key type
  // has levels chosen by Shift and one other modifier, and spare keys have two levels only.
  const QString display = qEnvironmentVariable("DISPLAY");
  const auto saved = tmp.path() / "saved.xkb";
  const auto edited = tmp.path() / "edited.xkb";
  ASSERT_TRUE(xkbcomp({display, QString::fromStdString(saved.string())}));
  const auto keymap = read_file(saved);
  ASSERT_TRUE(keymap);
  std::istringstream lines(*keymap);
  std::ofstream out(edited, std::ios::binary);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("modifier_map Mod5") == std::string::npos) out << line << '\n';
  }
  out.close();
  ASSERT_TRUE(xkbcomp({QString::fromStdString(edited.string()), display}));
  const auto restore = [&] { xkbcomp({QString::fromStdString(saved.string()), display}); };
  struct OnExit {
    std::function<void()> run;
    ~OnExit() { run(); }
  } on_exit{restore};
  const auto loaded = tmp.path() / "loaded.xkb";
  ASSERT_TRUE(xkbcomp({display, QString::fromStdString(loaded.string())}));
  const auto reloaded = read_file(loaded);
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(reloaded->find("modifier_map Mod5"), std::string::npos);
  // The modifier mapping changed: let the program grab its hotkeys again before one is pressed.
  test::pump_until([] { return false; }, 300ms);

  // 120 distinct characters: they fit the two-level places of Xvfb's 19 spare keycodes.
  const std::string text =
      drawn_from(test::code_points(0x3041, 0x3093) + test::code_points(0x4E00, 0x4E24), 400);
  EXPECT_EQ(type_through_hotkey(text), text);
}

TEST_F(TypingTest, LinesArriveWithReturnBetweenThem) {
  EXPECT_EQ(type_through_hotkey("first line\r\nsecond\nthird 三行目\n"),
            "first line\nsecond\nthird 三行目\n");
}

TEST_F(TypingTest, PasteSendsTheTextAndPutsTheEarlierTextBack) {
  USE_CLIPBOARD = true;
  ASSERT_TRUE(desk.clipboard().set_text("what the user had"));
  const std::string pasted = type_through_hotkey("貼り付け\nsecond line");
  EXPECT_EQ(pasted, "貼り付け\r\nsecond line");
  EXPECT_TRUE(test::pump_until(
      [&] {
        auto now = desk.clipboard().text();
        return now && *now == "what the user had";
      },
      5s));
}

TEST_F(TypingTest, HeldHotkeyTypesOnce) {
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyH", "once"}}).empty());
  // Long enough for the server's auto-repeat to start.
  test::xdotool({"keydown", "ctrl+alt+h", "sleep", "1.5", "keyup", "h", "keyup", "alt+ctrl"});
  EXPECT_EQ(desk.recorder().wait_for_text(100, 1500ms), "once");
}

TEST_F(TypingTest, HotkeyModifiersDoNotReachTheText) {
  ASSERT_TRUE(desk.bind({{"Control+Alt+Shift+KeyM", "plain text 123"}}).empty());
  // The letter is let go first; Control, Alt and Shift are still held while the text is typed.
  test::xdotool(
      {"keydown", "ctrl+alt+shift+m", "keyup", "m", "sleep", "1", "keyup", "shift+alt+ctrl"});
  EXPECT_EQ(desk.recorder().wait_for_text(100, 1s), "plain text 123");
}

TEST_F(TypingTest, InputSwitchedOffShowsTheWindowAndTypesNothing) {
  INPUT_ENABLED = false;
  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyO", "must not arrive"}}).empty());
  test::xdotool({"key", "ctrl+alt+o"});
  auto& app = test::process_app_handle();
  ASSERT_TRUE(test::pump_until([&] { return app.calls.entries().size() >= 2; }, 5s));
  EXPECT_EQ(app.calls.entries(),
            (std::vector<std::string>{"show_main_window", "emit tapsmith://input-blocked null"}));
  EXPECT_EQ(desk.recorder().wait_for_text(1, 700ms), "");
}

TEST_F(TypingTest, CombinationHeldByAnotherProgramFails) {
  // Another client grabs Control+Alt+B in every lock state.
  xcb_connection_t* other = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(other), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
  const xcb_keycode_t b = 56;  // the B key: evdev 48 + 8
  const std::uint16_t locks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
  for (std::uint16_t lock : locks) {
    xcb_grab_key(other, 1, root,
                 static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | lock), b,
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

  EXPECT_EQ(desk.bind({{"Control+Alt+KeyB", "b"}, {"Control+Alt+KeyC", "c"}}),
            std::vector<std::string>{"Control+Alt+KeyB"});
  const Status tested = test_hotkey(desk.shortcuts(), "Alt+Control+KeyB");
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error(), "このキーは他のアプリが使用中です");
  EXPECT_TRUE(test_hotkey(desk.shortcuts(), "Control+Alt+KeyD"));
  xcb_disconnect(other);
  // Once the other program has gone, the combination can be had. The server drops the
  // other client's grabs when it reads the closed connection, which may come after our
  // next request, so give it a moment.
  EXPECT_TRUE(test::pump_until(
      [&] { return test_hotkey(desk.shortcuts(), "Control+Alt+KeyB").has_value(); }, 2s));
}

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
