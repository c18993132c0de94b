// Registering many hotkeys on a real X server: the X11 layer's one request for all of them
// (register_shortcuts) against one request per hotkey, as the interface's plain loop makes it,
// in the same run. Each run releases everything first, as saving the configuration does.
//
// Run under an X server of its own:
//   scripts/with-xvfb build/release/tests/x11/hotkeys_bench [--count N] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/shortcut.hpp"
#include "platform/platform.hpp"
#include "platform/x11/global_shortcuts.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// `count` different combinations: every key with one modifier set, then the next set.
std::vector<tapsmith::Shortcut> combinations(std::size_t count) {
  std::vector<tapsmith::Shortcut> out;
  for (std::uint8_t modifiers = 1; modifiers < 16 && out.size() < count; ++modifiers) {
    for (std::size_t key = 0; key < tapsmith::kKeyCount && out.size() < count; ++key) {
      out.push_back({modifiers, static_cast<tapsmith::Key>(key)});
    }
  }
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class Register>
double time_ms(tapsmith::x11::X11GlobalShortcuts& grabs, Register&& register_them,
               std::size_t& taken) {
  (void)grabs.unregister_all();
  const auto start = Clock::now();
  const std::vector<tapsmith::Status> results = register_them();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  taken = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const auto& r) { return r.has_value(); }));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 1000;
  int runs = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  auto grabs = tapsmith::x11::X11GlobalShortcuts::connect();
  if (!grabs || runs < 1) {
    std::fprintf(stderr, "no X display (or --runs below 1)\n");
    return 1;
  }
  const std::vector<tapsmith::Shortcut> shortcuts = combinations(count);
  std::vector<double> one_each, all_at_once;
  std::size_t taken_each = 0, taken_all = 0;
  for (int run = 0; run < runs; ++run) {
    one_each.push_back(time_ms(
        *grabs,
        [&] {
          // The interface's own loop: one register_shortcut, so one round trip, per hotkey.
          return grabs->tapsmith::GlobalShortcuts::register_shortcuts(shortcuts);
        },
        taken_each));
    all_at_once.push_back(time_ms(
        *grabs, [&] { return grabs->register_shortcuts(shortcuts); }, taken_all));
  }
  (void)grabs->unregister_all();
  std::printf("%zu hotkeys, median of %d runs\n", shortcuts.size(), runs);
  std::printf("  one request per hotkey:  %8.1f ms  (%zu registered)\n", median(one_each),
              taken_each);
  std::printf("  one request for all:     %8.1f ms  (%zu registered)\n", median(all_at_once),
              taken_all);
  return taken_each == taken_all ? 0 : 1;
}
