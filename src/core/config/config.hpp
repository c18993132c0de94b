// The user's configuration: tabs of snippets, and how snippets are sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tapsmith {

// One prepared text.
struct Snippet {
  std::string id;    // addressed by the page only
  std::string text;  // what the hotkey sends
  // The shortcut text, or none. "" is a present value: stored and written as "", and
  // treated as no shortcut by validation and registration.
  std::optional<std::string> hotkey;
  std::string memo;

  bool operator==(const Snippet&) const = default;
};

// A named group of snippets.
struct Tab {
  std::string id;
  std::string name;
  std::vector<Snippet> snippets;

  bool operator==(const Tab&) const = default;
};

// The whole configuration.
struct Config {
  std::vector<Tab> tabs;
  bool useClipboard = true;  // paste through the clipboard instead of typing key events

  bool operator==(const Config&) const = default;
};

// How many snippets a tab may hold; also where the loader cuts longer tabs.
inline constexpr std::size_t kMaxSnippetsPerTab = 5;

// An empty tab with id "tab-{n}" and name "タブ{n}".
Tab default_tab(std::int64_t n);

// default_tab for every n from first to last inclusive; empty when first > last.
std::vector<Tab> default_tabs(std::int64_t first, std::int64_t last);

// Two empty tabs, "tab-1" and "tab-2", pasting through the clipboard.
Config default_config();

}  // namespace tapsmith
