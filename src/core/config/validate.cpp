/*
 * Checks a configuration against its content rules and returns the message of the first broken
 * rule, or success. The tabs are walked twice: first tab by tab for a tab at all, each name, the
 * snippet count and each text, then across all tabs for repeated hotkeys, so a blank text is
 * reported before any duplicate.
 */
#include "core/config/validate.hpp"

#include <string>
#include <string_view>
#include <unordered_set>

#include "core/unicode.hpp"

namespace tapsmith {

Status validate_config(const Config& config) {
  if (config.tabs.empty()) return fail("タブは1枚以上必要です");
  for (const Tab& tab : config.tabs) {
    if (is_blank(tab.name)) return fail("タブ名を入力してください");
    if (tab.snippets.size() > kMaxSnippetsPerTab) {
      return fail("1つのタブに登録できるのは最大" + std::to_string(kMaxSnippetsPerTab) + "件です");
    }
    for (const Snippet& snippet : tab.snippets) {
      if (is_blank(snippet.text)) return fail("定型文を入力してください");
    }
  }
  std::unordered_set<std::string_view> seen;  // hotkey texts so far, compared byte for byte
  for (const Tab& tab : config.tabs) {
    for (const Snippet& snippet : tab.snippets) {
      if (!snippet.hotkey || snippet.hotkey->empty()) continue;
      if (!seen.insert(*snippet.hotkey).second)
        return fail(*snippet.hotkey + " は既に他の定型文で使われています");
    }
  }
  return {};
}

}  // namespace tapsmith
