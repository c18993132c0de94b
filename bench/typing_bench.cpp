// Typing into a real X client, against `xdotool type` in the same run: characters per second
// and exactness over several runs, into a normal client and one that spends 1 ms on each key,
// and the time from a hotkey press to the first character.
//
// Run under an X server of its own: scripts/with-xvfb build/release/tests/x11/typing_bench
// Options: --runs N (default 5), --hold-ms N and --per-key-us N (the spare-key policy, to
// explore other values than the program's).
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../temp_dir.hpp"
#include "core/send_text.hpp"
#include "desk.hpp"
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

// One run: `send` starts the typing; gives whether the text arrived exactly and its rate.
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
  } else if (std::getenv("TYPING_BENCH_DIFF") != nullptr) {
    std::size_t i = 0;
    while (i < got.size() && i < expected.size() && got[i] == expected[i])
      ++i;
    const std::size_t from = i < 9 ? 0 : i - 9;
    std::fprintf(stderr,
                 "  %s: %zu of %zu bytes arrived, first difference at byte %zu\n"
                 "    expected ...%s...\n    received ...%s...\n",
                 s.name, got.size(), expected.size(), i, expected.substr(from, 24).c_str(),
                 got.substr(std::min(from, got.size()), 24).c_str());
  }
  const auto& pieces = recorder.log().pieces();
  if (pieces.size() > pieces_before + 1) {
    const double seconds =
        std::chrono::duration<double>(pieces.back().time - pieces[pieces_before].time).count();
    if (seconds > 0) f.rates.push_back(static_cast<double>(s.count) / seconds);
  }
}

void report(const char* who, const Scenario& s, const Figures& f) {
  std::printf("%-9s %-34s exact %d/%d  %9.0f chars/s (median)\n", who, s.name, f.exact, f.runs,
              median(f.rates));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  x11::SparePolicy policy;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--hold-ms") == 0)
      policy.hold = std::chrono::milliseconds(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--per-key-us") == 0)
      policy.per_key = std::chrono::microseconds(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--per-remap-us") == 0)
      policy.per_remap = std::chrono::microseconds(std::atoi(argv[i + 1]));
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  USE_CLIPBOARD = false;
  INPUT_ENABLED = true;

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
  std::printf("spare keys: hold %lld ms, %lld us per key, %lld us per remap\n",
              static_cast<long long>(policy.hold.count()),
              static_cast<long long>(policy.per_key.count()),
              static_cast<long long>(policy.per_remap.count()));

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
  return 0;
}
