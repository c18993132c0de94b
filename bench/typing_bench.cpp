// Typing into real X clients, against `xdotool type` in the same run: characters per second and
// exactness of each run.
//
// 1. Into the recording client (tests/x11/recorder.cpp), texts that fit the spare key places
//    and some that do not, with a normal client and one that spends 1 ms on each key; then the
//    time from a hotkey press to the first character.
// 2. Into the five real receivers of tests/receivers (a Qt text field, mousepad, xterm, a Qt
//    WebEngine text area, Debian's Chromium), 5,000 characters drawn from 2,000 distinct CJK
//    ideographs: far more distinct characters than spare places. "sent" is the rate at which the
//    keys went out (from the program's press event, or from starting xdotool, to the last key);
//    "arrived" the rate at which the receiver held the whole text (mousepad is read from its saved
//    file only, so it has no such figure).
// 3. A hotkey press right after another program's keymap storm (`xdotool type` of 6,000
//    characters missing from the layout), beside the same press without one.
//
// Run under an X server of its own and a session bus:
//   scripts/with-xvfb dbus-run-session -- build/release/tests/x11/typing_bench
// Options: --runs N (default 5, into the recording client), --receiver-runs N (default 1; a
// run takes minutes, `xdotool type` sends such a text at about 100 characters a second),
// --only-recorder / --only-receivers / --only-storm, --storm-runs N (default 3; 0 leaves part 3
// out), --receiver NAME (one of the five), --distinct N (the receivers' text drawn from N
// distinct ideographs instead of 2,000: under the 304 places it shows how fast the receiver
// itself takes such text), and --hold-ms N, --per-key-us N,
// --per-remap-us N (the spare-key policy, to explore other values than the program's).
// TYPING_BENCH_DIFF=1 shows where an inexact run first went wrong.
#include <QGuiApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../temp_dir.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"
#include "desk.hpp"
#include "difference.hpp"
#include "patience.hpp"
#include "receivers.hpp"
#include "sample_text.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tapsmith;
using Clock = std::chrono::steady_clock;

struct Scenario {
  const char* name;
  std::u32string alphabet;
  std::size_t count;  // characters drawn from it
  int slow_ms;
};

struct Figures {
  int exact = 0;
  int runs = 0;
  std::vector<double> rates;  // characters per second, first to last character
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void show_difference(const char* what, const std::string& expected, const std::string& got) {
  if (std::getenv("TYPING_BENCH_DIFF") == nullptr) return;
  std::fprintf(stderr, "  %s: %s\n", what, test::first_difference(expected, got).c_str());
}

// One run into the recorder: `send` starts the typing; notes whether the text arrived exactly
// and its rate.
template <class Send>
void run_once(test::Recorder& recorder, const Scenario& s, Send send, Figures& f) {
  const std::string expected = test::drawn_from(s.alphabet, s.count);
  const std::size_t before = recorder.log().text().size();
  const std::size_t pieces_before = recorder.log().pieces().size();
  send(expected);
  const std::string all = recorder.wait_for_text(before + expected.size(), 2s);
  const std::string got = all.substr(std::min(before, all.size()));
  ++f.runs;
  if (got == expected) {
    ++f.exact;
  } else {
    show_difference(s.name, expected, got);
  }
  const auto& pieces = recorder.log().pieces();
  if (pieces.size() > pieces_before + 1) {
    const double seconds = seconds_between(pieces[pieces_before].time, pieces.back().time);
    if (seconds > 0) f.rates.push_back(static_cast<double>(s.count) / seconds);
  }
}

void report(const char* who, const Scenario& s, const Figures& f) {
  std::printf("%-9s %-34s exact %d/%d  %9.0f chars/s (median)\n", who, s.name, f.exact, f.runs,
              median(f.rates));
  std::fflush(stdout);
}

void bench_recorder(int runs, const x11::SparePolicy& policy) {
  const std::u32string ascii = test::code_points(0x20, 0x7E);
  const std::u32string japanese = test::japanese_alphabet(100);  // 266 distinct
  const std::u32string emoji = test::emoji_alphabet();
  const Scenario scenarios[] = {
      {"2,000 ASCII on one line", ascii, 2000, 0},
      {"1,000 Japanese", japanese, 1000, 0},
      {"200 emoji", emoji, 200, 0},
      {"1,000 Japanese, 1 ms per key", japanese, 1000, 1},
      {"200 emoji, 1 ms per key", emoji, 200, 1},
  };
  std::printf("Into the recording client, %d runs each:\n", runs);
  for (const Scenario& s : scenarios) {
    test::TempDir tmp;
    test::Desk desk(tmp.path(), s.slow_ms, policy);
    Figures ours, theirs;
    for (int r = 0; r < runs; ++r) {
      run_once(
          desk.recorder(), s,
          [&](const std::string& text) {
            desk.bind({{"Control+Alt+KeyT", text}});
            test::xdotool({"key", "ctrl+alt+t"});
          },
          ours);
      run_once(
          desk.recorder(), s,
          [&](const std::string& text) {
            test::xdotool({"type", "--delay", "0", QString::fromStdString(text)});
          },
          theirs);
    }
    report("tapsmith", s, ours);
    report("xdotool", s, theirs);
  }

  // From the press to the first character: 100 presses of a one-character snippet.
  test::TempDir tmp;
  test::Desk desk(tmp.path(), 0, policy);
  desk.bind({{"Control+Alt+KeyL", "x"}});
  std::vector<double> from_press, from_xdotool;
  for (int i = 0; i < 100; ++i) {
    const auto before = desk.recorder().log().text().size();
    const Clock::time_point started = Clock::now();
    test::xdotool({"key", "ctrl+alt+l"});
    desk.recorder().wait_for_text(before + 1, 1s);
    if (auto first = desk.recorder().log().first_piece_after(started)) {
      from_xdotool.push_back(std::chrono::duration<double, std::milli>(*first - started).count());
      from_press.push_back(
          std::chrono::duration<double, std::milli>(*first - desk.last_press()).count());
    }
  }
  std::printf(
      "press to first character over %zu presses (30 ms of it is the wait before "
      "typing):\n  from the program's press event: p50 %.1f ms, p99 %.1f ms\n"
      "  from starting xdotool:          p50 %.1f ms, p99 %.1f ms\n",
      from_press.size(), percentile(from_press, 0.5), percentile(from_press, 0.99),
      percentile(from_xdotool, 0.5), percentile(from_xdotool, 0.99));
  std::fflush(stdout);
}

// A hotkey press right after another program's keymap storm, beside the same press without a
// storm: `xdotool type` of 6,000 characters drawn from 2,000 ideographs missing from the layout
// (it remaps a key for each), with the event loop held up meanwhile as on a loaded machine; the
// press (`xdotool key`) starts as the event loop begins on the storm's keymap notices. Shown:
// from starting xdotool key to the program's press event and to the first character, and how
// many presses typed nothing (a press that reaches the program after a second is dropped).
void bench_press_after_storm(int runs) {
  test::TempDir tmp;
  test::Desk desk(tmp.path());
  desk.shortcuts().set_press_deadline(x11::X11GlobalShortcuts::kPressDeadline);
  desk.bind({{"Control+Alt+KeyL", "x"}});
  const std::string storm = test::drawn_from(test::code_points(0x4E00, 0x4E00 + 1999), 6000);
  std::printf(
      "\nA hotkey press right after a keymap storm (6,000 characters, 2,000 distinct), "
      "%d runs each:\n",
      runs);
  for (const bool with_storm : {false, true}) {
    std::vector<double> to_event, to_first;
    int dropped = 0;
    for (int r = 0; r < runs; ++r) {
      if (with_storm) test::keymap_storm(storm);
      // Let the recorder work through the storm's keys first: its own delay is not measured.
      desk.recorder().log().wait_for_text(std::string::npos, 500ms, 120s);
      const std::size_t pieces_before = desk.recorder().log().pieces().size();
      const auto pressed_before = desk.last_press();
      Clock::time_point started{};
      const auto press = [&] {
        started = Clock::now();
        QProcess::startDetached(QStringLiteral("xdotool"), {"key", "ctrl+alt+l"});
      };
      if (with_storm) {
        test::OnQtKeymapNotice on_notice(press);
        test::pump_until([&] { return started != Clock::time_point{}; }, 60s);
      } else {
        press();
      }
      // The snippet's character, apart from any of the storm's that the recorder still shows.
      const auto typed_at = [&]() -> std::optional<Clock::time_point> {
        const auto& pieces = desk.recorder().log().pieces();
        for (std::size_t i = pieces_before; i < pieces.size(); ++i) {
          if (pieces[i].time >= started && pieces[i].text.find('x') != std::string::npos)
            return pieces[i].time;
        }
        return std::nullopt;
      };
      test::pump_until([&] { return typed_at().has_value(); }, 30s);
      const auto first = typed_at();
      if (desk.last_press() == pressed_before || !first) {
        ++dropped;
        continue;
      }
      to_event.push_back(
          std::chrono::duration<double, std::milli>(desk.last_press() - started).count());
      to_first.push_back(std::chrono::duration<double, std::milli>(*first - started).count());
    }
    std::printf("  %-14s typed nothing %d/%d", with_storm ? "after a storm" : "no storm", dropped,
                runs);
    if (!to_event.empty()) {
      std::printf(
          "; press event p50 %.1f ms, max %.1f ms; first character p50 %.1f ms, max %.1f ms",
          percentile(to_event, 0.5), percentile(to_event, 1.0), percentile(to_first, 0.5),
          percentile(to_first, 1.0));
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

// Waits until the receiver holds `bytes` bytes, or shows no progress for settle() once `sent`
// holds; gives when it held the whole text, if it did.
template <class Sent>
std::optional<Clock::time_point> wait_arrival(test::Receiver& receiver, std::size_t bytes,
                                              Sent sent) {
  if (!receiver.text_now()) {
    test::pump_until(sent, test::patience());
    return std::nullopt;
  }
  std::size_t held = 0;
  auto changed = Clock::now();
  std::optional<Clock::time_point> whole;
  test::pump_until(
      [&] {
        const std::size_t now_held = receiver.text_now()->size();
        const auto now = Clock::now();
        if (now_held != held) {
          held = now_held;
          changed = now;
        }
        if (held >= bytes) whole = now;
        return whole || (sent() && now - changed >= test::settle());
      },
      test::patience());
  return whole;
}

// `xdotool type`, which takes minutes for a long text of characters missing from the keymap
// (it remaps a key for each), so it gets a limit of its own.
void xdotool_type(const std::string& text) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), {"type", "--delay", "0", QString::fromStdString(text)});
  if (!p.waitForStarted(5000)) throw std::runtime_error("xdotool did not start");
  if (!test::pump_until([&] { return p.state() == QProcess::NotRunning; }, 10 * test::patience())) {
    p.kill();
    p.waitForFinished();
    throw std::runtime_error("xdotool type did not end");
  }
}

struct ReceiverRun {
  bool exact = false;
  double sent_rate = 0;
  std::optional<double> arrived_rate;
};

void print_run(const char* receiver, const char* who, int run, const ReceiverRun& r) {
  std::printf("%-10s %-9s run %d  %-7s sent %6.0f chars/s", receiver, who, run,
              r.exact ? "exact" : "INEXACT", r.sent_rate);
  if (r.arrived_rate) {
    std::printf("  arrived %6.0f chars/s\n", *r.arrived_rate);
  } else {
    std::printf("  arrived      - \n");
  }
  std::fflush(stdout);
}

void bench_receivers(int runs, const x11::SparePolicy& policy, int distinct,
                     const std::string& only) {
  const std::size_t count = 5000;
  const std::string text = test::drawn_from(
      test::code_points(0x4E00, 0x4E00 + static_cast<char32_t>(distinct) - 1), count);
  std::printf("\nInto real receivers, %zu characters drawn from %d distinct CJK ideographs:\n",
              count, distinct);
  test::TempDir tmp;
  test::Desk desk(tmp.path(), 0, policy);
  test::close_recorder_window();
  desk.bind({{"Control+Alt+KeyT", text}});
  for (test::ReceiverKind kind : test::kAllReceivers) {
    if (!only.empty() && only != test::name_of(kind)) continue;
    for (int run = 1; run <= runs; ++run) {
      for (const bool ours : {true, false}) {
        test::TempDir folder;
        auto receiver = test::Receiver::start(kind, folder.path());
        receiver->wait_for_mapped_keys(desk);
        desk.bind({{"Control+Alt+KeyT", text}});
        const std::string expected = receiver->as_received(text);
        ReceiverRun r;
        Clock::time_point started;
        std::optional<Clock::time_point> sent_at, whole;
        if (ours) {
          const auto pressed_before = desk.last_press();
          test::xdotool({"key", "ctrl+alt+t"});
          test::pump_until([&] { return desk.last_press() != pressed_before; }, test::patience());
          started = desk.last_press();
          // The last key went out when the press's typing thread ended.
          const auto sent = [&] {
            if (!sent_at && TYPING_WORKERS.running() == 0) sent_at = Clock::now();
            return sent_at.has_value();
          };
          whole = wait_arrival(*receiver, expected.size(), sent);
          test::pump_until(sent, test::patience());
        } else {
          started = Clock::now();
          xdotool_type(text);
          sent_at = Clock::now();
          whole = wait_arrival(*receiver, expected.size(), [] { return true; });
        }
        const std::string got = receiver->text();
        r.exact = got == expected;
        if (!r.exact) show_difference(test::name_of(kind), expected, got);
        r.sent_rate =
            static_cast<double>(count) / seconds_between(started, sent_at.value_or(Clock::now()));
        if (whole) r.arrived_rate = static_cast<double>(count) / seconds_between(started, *whole);
        print_run(test::name_of(kind), ours ? "tapsmith" : "xdotool", run, r);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int receiver_runs = 1;
  int storm_runs = 3;
  bool recorder = true;
  bool receivers = true;
  int distinct = 2000;
  std::string only;
  x11::SparePolicy policy;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--only-recorder") == 0) {
      receivers = false;
    } else if (std::strcmp(argv[i], "--only-receivers") == 0) {
      recorder = false;
    } else if (std::strcmp(argv[i], "--only-storm") == 0) {
      recorder = false;
      receivers = false;
    } else if (has_value && std::strcmp(argv[i], "--storm-runs") == 0) {
      storm_runs = std::atoi(argv[++i]);
    } else if (has_value && std::strcmp(argv[i], "--runs") == 0) {
      runs = std::atoi(argv[++i]);
    } else if (has_value && std::strcmp(argv[i], "--receiver-runs") == 0) {
      receiver_runs = std::atoi(argv[++i]);
    } else if (has_value && std::strcmp(argv[i], "--distinct") == 0) {
      distinct = std::clamp(std::atoi(argv[++i]), 1, 20000);
    } else if (has_value && std::strcmp(argv[i], "--receiver") == 0) {
      only = argv[++i];
    } else if (has_value && std::strcmp(argv[i], "--hold-ms") == 0) {
      policy.hold = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (has_value && std::strcmp(argv[i], "--per-key-us") == 0) {
      policy.per_key = std::chrono::microseconds(std::atoi(argv[++i]));
    } else if (has_value && std::strcmp(argv[i], "--per-remap-us") == 0) {
      policy.per_remap = std::chrono::microseconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "typing_bench: unknown or incomplete option %s\n", argv[i]);
      return 2;
    }
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  USE_CLIPBOARD = false;
  INPUT_ENABLED = true;
  std::printf("spare keys: hold %lld ms, %lld us per key, %lld us per remap\n",
              static_cast<long long>(policy.hold.count()),
              static_cast<long long>(policy.per_key.count()),
              static_cast<long long>(policy.per_remap.count()));
  try {
    if (recorder) bench_recorder(runs, policy);
    if (receivers) bench_receivers(receiver_runs, policy, distinct, only);
    if (storm_runs > 0) bench_press_after_storm(storm_runs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "typing_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
