// Registering the hotkeys of a configuration on a real X server, for a table of sizes:
//   first   register_all with nothing held, as at start-up;
//   save    register_all of the same configuration with one snippet's hotkey changed, as a
//           save from the page does;
//   again   the peer of a save: every combination released and all grabbed again in one
//           request, as a save without regard to what is held already.
// Medians of several runs; each save changes the same snippet back and forth.
//
// Run under an X server of its own:
//   scripts/with-xvfb build/release/tests/x11/hotkeys_bench [--sizes 10,100,...] [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/system/platform.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/shortcut.hpp"
#include "platform/x11/global_shortcuts.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using tapsmith::Shortcut;

// `count` different combinations: every key with one modifier set, then the next set.
std::vector<Shortcut> combinations(std::size_t count) {
  std::vector<Shortcut> out;
  for (std::uint8_t modifiers = 1; modifiers < 16 && out.size() < count; ++modifiers) {
    for (std::size_t key = 0; key < tapsmith::kKeyCount && out.size() < count; ++key) {
      out.push_back({modifiers, static_cast<tapsmith::Key>(key)});
    }
  }
  return out;
}

// The program's own spelling of a combination.
std::string spelled(const Shortcut& s) {
  std::string text;
  for (auto [bit, name] :
       {std::pair{tapsmith::kControl, "Control"}, std::pair{tapsmith::kAlt, "Alt"},
        std::pair{tapsmith::kShift, "Shift"}, std::pair{tapsmith::kSuper, "Super"}}) {
    if (s.modifiers & bit) text.append(name).append("+");
  }
  text.append(tapsmith::kKeyNames.at(static_cast<std::size_t>(s.key)));
  return text;
}

// Tabs of five snippets, one hotkey each.
tapsmith::Config configuration(const std::vector<Shortcut>& shortcuts) {
  tapsmith::Config config;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    if (i % 5 == 0) config.tabs.push_back({"tab-" + std::to_string(i / 5), "tab", {}});
    config.tabs.back().snippets.push_back(
        {"s" + std::to_string(i), "text " + std::to_string(i), spelled(shortcuts[i]), ""});
  }
  return config;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::size_t> parse_sizes(const char* text) {
  std::vector<std::size_t> sizes;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const std::size_t n = std::strtoul(p, &end, 10);
    if (end == p) break;
    sizes.push_back(n);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes{10, 100, 200, 400, 700, 1000};
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = parse_sizes(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  auto grabs = tapsmith::x11::X11GlobalShortcuts::connect();
  if (!grabs || runs < 1 || sizes.empty()) {
    std::fprintf(stderr, "no X display (or --runs below 1, or no --sizes)\n");
    return 1;
  }
  bool complete = true;
  std::printf(
      "hotkeys | first registration | save changing one | release all, grab all | "
      "held  (ms, median of %d runs)\n",
      runs);
  for (const std::size_t size : sizes) {
    // One combination more than the configuration uses: the changed snippet's other hotkey.
    std::vector<Shortcut> all = combinations(size + 1);
    if (all.size() < size + 1 || size == 0) {
      std::fprintf(stderr, "no %zu different combinations\n", size);
      return 1;
    }
    const Shortcut spare = all.back();
    all.pop_back();
    const tapsmith::Config config = configuration(all);
    tapsmith::Config changed = config;
    tapsmith::Snippet& middle = changed.tabs[changed.tabs.size() / 2].snippets.front();
    middle.hotkey = spelled(spare);
    middle.text = "changed";

    std::vector<double> first, save, again;
    std::size_t failed = 0;
    for (int run = 0; run < runs; ++run) {
      (void)grabs->unregister_all();
      first.push_back(time_ms([&] { failed += tapsmith::register_all(*grabs, config).size(); }));
      for (const tapsmith::Config* next : {&std::as_const(changed), &config}) {
        save.push_back(time_ms([&] { failed += tapsmith::register_all(*grabs, *next).size(); }));
      }
      again.push_back(time_ms([&] {
        (void)grabs->unregister_all();
        const auto results = grabs->register_shortcuts(all);
        failed += static_cast<std::size_t>(std::count_if(
            results.begin(), results.end(), [](const auto& r) { return !r.has_value(); }));
      }));
    }
    const std::size_t held = grabs->hold()->grabs().size();
    std::printf("%7zu | %18.1f | %17.1f | %21.1f | %5zu\n", size, median(first), median(save),
                median(again), held);
    std::fflush(stdout);
    if (failed != 0) {
      std::fprintf(stderr, "  %zu registrations failed\n", failed);
      complete = false;
    }
  }
  (void)grabs->unregister_all();
  std::printf(
      "held: the combinations grabbed (AltGr in place of Control+Alt counts apart), each "
      "in every lock state\n");
  return complete ? 0 : 1;
}
