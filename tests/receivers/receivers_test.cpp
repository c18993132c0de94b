// The program's hotkeys and typing into real receiving programs: each case binds a snippet,
// presses its hotkey with xdotool, and reads back what the focused program holds, byte for byte.
// Every receiver runs without a window manager and under openbox.
//
// A case that a receiver itself cannot take is skipped with the reason named.
#include "receivers.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../temp_dir.hpp"
#include "core/hotkey.hpp"
#include "core/send_text.hpp"
#include "desk.hpp"
#include "difference.hpp"
#include "patience.hpp"
#include "sample_text.hpp"
#include "window_manager.hpp"

namespace tapsmith {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ReceiverKind;

struct Case {
  std::string name;
  std::string typed;
  std::string arrives;  // line breaks as "\n"
  bool heavy = false;   // typed once per receiver, under the window manager only
  bool held = false;    // the hotkey is held past the server's auto-repeat delay
  bool pasted = false;  // sent through the clipboard and Control+V instead of as keys
};

std::vector<Case> cases() {
  const std::string ascii = "Hello, World! ~`!@#$%^&*()_+{}|:\"<>? [];',./-=\\ 0123456789 xyzXYZ";
  const std::string japanese = test::drawn_from(test::japanese_alphabet(100), 1000);
  const std::string cjk = test::drawn_from(test::code_points(0x4E00, 0x4E00 + 1999), 5000);
  const std::string emoji = test::drawn_from(test::emoji_alphabet(), 200);
  const std::string brackets = "「かぎ括弧」と『二重かぎ』、句点。中黒・長音ー「」";
  return {
      {"ascii_shifted", ascii, ascii},
      {"japanese_1000", japanese, japanese},
      {"cjk_5000_of_2000", cjk, cjk, true},
      {"emoji_200", emoji, emoji},
      // A lone CR is no line break and is not typed; a final line break is.
      {"lines", "first line\r\nsecond\rhalf\nthird 三行目\n\nfifth\n",
       "first line\nsecondhalf\nthird 三行目\n\nfifth\n"},
      {"corner_brackets", brackets, brackets},
      {"hotkey_held", "Held: Hello, 世界 ~!", "Held: Hello, 世界 ~!", false, true},
      {"emoji_200_pasted", emoji, emoji, false, false, true},
  };
}

struct Combination {
  ReceiverKind receiver;
  bool window_manager;
  Case c;
};

std::string name_of(const Combination& run) {
  return std::string(test::name_of(run.receiver)) + (run.window_manager ? "_openbox_" : "_bare_") +
         run.c.name;
}

void PrintTo(const Combination& combination, std::ostream* out) {
  *out << name_of(combination);
}

std::vector<Combination> runs() {
  std::vector<Combination> all;
  for (ReceiverKind receiver : test::kAllReceivers) {
    for (bool wm : {false, true}) {
      for (const Case& c : cases()) {
        if (!c.heavy || wm) all.push_back(Combination{receiver, wm, c});
      }
    }
  }
  return all;
}

// The cases that the receiver itself cannot take, with the reason.
std::optional<std::string> not_taken(const Combination& run) {
  const std::string receiver = test::name_of(run.receiver);
  if (receiver == "web_field" && run.c.name == "emoji_200") {
    return "Chromium keeps 16 bits of a key's character: a character above U+FFFF typed as a key "
           "arrives as U+F6xx (emoji reach it through the paste)";
  }
  if (receiver == "xterm" && run.c.pasted) {
    return "xterm pastes with Shift+Insert, not Control+V";
  }
  return std::nullopt;
}

// Waits until the receiver holds `bytes` bytes and the program has stopped typing, or until
// the program has stopped typing and the receiver has shown no progress for settle() since then
// (a paste arrives only after the program has finished its part); gives what the receiver holds
// then.
std::string received(test::Receiver& receiver, std::size_t bytes) {
  const auto typing_ended = [] { return TYPING_WORKERS.running() == 0; };
  if (!receiver.text_now()) {
    EXPECT_TRUE(test::pump_until(typing_ended, test::patience()))
        << "the program was still typing after " << test::patience().count() << " ms";
    return receiver.text();
  }
  std::string text;
  auto changed = Clock::now();
  auto polled = Clock::now() - 1h;
  std::optional<Clock::time_point> ended;
  const bool settled = test::pump_until(
      [&] {
        const auto now = Clock::now();
        if (now - polled < 20ms) return false;
        polled = now;
        if (!ended && typing_ended()) ended = now;
        std::string current = *receiver.text_now();
        if (current != text) {
          text = std::move(current);
          changed = now;
        }
        return ended && (text.size() >= bytes || now - std::max(changed, *ended) >= test::settle());
      },
      test::patience());
  EXPECT_TRUE(settled) << "still no end after " << test::patience().count() << " ms";
  return receiver.text();
}

// What stays up from case to case, as on a user's desktop: the window manager when the cases
// run under one, and the program's hotkeys and typing (the desk, with its recorder's window
// closed so that the receivers can have the focus). Ended by main().
class Session {
 public:
  test::Desk& desk(bool with_window_manager) {
    if (with_window_manager != (wm_ != nullptr)) {
      desk_.reset();
      wm_.reset();
      if (with_window_manager) wm_ = std::make_unique<test::WindowManager>(folder_ / "wm");
    }
    if (!desk_) {
      desk_ = std::make_unique<test::Desk>(folder_.path());
      test::close_recorder_window();
    }
    return *desk_;
  }

  void end() {
    desk_.reset();
    wm_.reset();
  }

 private:
  test::TempDir folder_;
  std::unique_ptr<test::WindowManager> wm_;
  std::unique_ptr<test::Desk> desk_;
};

Session& session() {
  static Session s;
  return s;
}

class Receivers : public ::testing::TestWithParam<Combination> {
 protected:
  void SetUp() override {
    USE_CLIPBOARD = false;
    INPUT_ENABLED = true;
  }
};

TEST_P(Receivers, TypedTextArrivesExactly) {
  const Combination& run = GetParam();
  if (auto reason = not_taken(run)) GTEST_SKIP() << *reason;
  USE_CLIPBOARD = run.c.pasted;
  test::Desk& desk = session().desk(run.window_manager);
  test::TempDir tmp;
  auto receiver = test::Receiver::start(run.receiver, tmp.path());
  receiver->wait_for_mapped_keys(desk);

  ASSERT_TRUE(desk.bind({{"Control+Alt+KeyT", run.c.typed}}).empty());
  ASSERT_TRUE(receiver->has_focus()) << "the focus went to " << receiver->focus_owner();
  const auto pressed_before = desk.last_press();
  if (run.c.held) {
    // As a user who lets go slowly: the key repeats, Control and Alt are still down when
    // the typing may start.
    test::xdotool(
        {"keydown", "ctrl+alt+t", "sleep", "1", "keyup", "t", "sleep", "0.3", "keyup", "alt+ctrl"});
  } else {
    test::xdotool({"key", "ctrl+alt+t"});
  }
  ASSERT_TRUE(
      test::pump_until([&] { return desk.last_press() != pressed_before; }, test::patience()))
      << "the program did not learn of the hotkey press";

  const std::string expected = receiver->as_received(run.c.arrives);
  const std::string got = received(*receiver, expected.size());
  const std::string difference = test::first_difference(expected, got);
  EXPECT_TRUE(difference.empty()) << difference
                                  << (receiver->has_focus()
                                          ? ""
                                          : "\n  the focus is now on " + receiver->focus_owner());
}

INSTANTIATE_TEST_SUITE_P(All, Receivers, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<Combination>& param_info) {
                           return name_of(param_info.param);
                         });

}  // namespace
}  // namespace tapsmith

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  const int status = RUN_ALL_TESTS();
  tapsmith::session().end();
  return status;
}
