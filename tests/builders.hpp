// Short ways to write configuration records in tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/config.hpp"

namespace tapsmith::test {

// Builds a Snippet through designated initializers; the hotkey defaults to none and the memo to
// empty, so most tests pass just an id and a text.
inline Snippet make_snippet(std::string id, std::string text,
                            std::optional<std::string> hotkey = std::nullopt,
                            std::string memo = "") {
  return Snippet{.id = std::move(id),
                 .text = std::move(text),
                 .hotkey = std::move(hotkey),
                 .memo = std::move(memo)};
}

// A tab holds no snippets unless some are given.
inline Tab make_tab(std::string id, std::string name, std::vector<Snippet> snippets = {}) {
  return Tab{.id = std::move(id), .name = std::move(name), .snippets = std::move(snippets)};
}

}  // namespace tapsmith::test
