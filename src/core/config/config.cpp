/*
 * Makes the default tabs and the default configuration: numbered empty tabs, and a configuration
 * of tabs 1 and 2 that pastes through the clipboard.
 */
#include "core/config/config.hpp"

#include <string>

namespace tapsmith {

Tab default_tab(std::int64_t n) {
  const std::string number = std::to_string(n);
  return Tab{.id = "tab-" + number, .name = "タブ" + number, .snippets = {}};
}

std::vector<Tab> default_tabs(std::int64_t first, std::int64_t last) {
  std::vector<Tab> tabs;
  // When first equals last, exactly one tab is made.
  if (first > last) return tabs;
  for (std::int64_t n = first;; ++n) {
    tabs.push_back(default_tab(n));
    if (n == last) break;  // stops before n + 1 could overflow
  }
  return tabs;
}

Config default_config() {
  return Config{.tabs = default_tabs(1, 2), .useClipboard = true};
}

}  // namespace tapsmith
