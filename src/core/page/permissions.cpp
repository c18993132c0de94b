/*
 * Holds the fixed table of framework operations the page may call and answers permission questions
 * from it. The rows are written grouped by facility, then copied into kGrants and sorted by
 * facility and operation name, so each operation's rows sit together and grants_for finds them by
 * binary search. check_operation walks those rows, testing the calling window's label against each
 * row's patterns and the origin by exact equality. It gathers the URL scopes of the rows that
 * pass, plus the facility's global scope. url_pattern_matches serves both the window-label test
 * and open_url_allowed.
 */
#include "core/page/permissions.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace tapsmith {
namespace {

constexpr std::array<std::string_view, 1> kMainWindowOnly = {kMainWindowLabel};
constexpr std::span<const std::string_view> kNoWebviews;

// The entry of the scope on open_url's second row; it holds no "*", so a URL must equal it
// exactly.
constexpr std::array<std::string_view, 1> kOpenUrlCommandEntries = {"ms-settings:taskbar"};
// Each entry ends in "*", so any text after the prefix passes, e.g. "tel:123" matches "tel:*".
constexpr std::array<std::string_view, 4> kOpenerGlobalEntries = {"mailto:*", "tel:*", "http://*",
                                                                  "https://*"};

}  // namespace

// Defined outside the anonymous namespace because the header declares both scopes extern.
constexpr UrlScope kOpenUrlCommandScope{"open_url", kOpenUrlCommandEntries};
constexpr UrlScope kOpenerGlobalScope{"opener", kOpenerGlobalEntries};

namespace {

// Every row gets the same window list, no webview patterns and kPageOrigin; only open_url's second
// row passes a scope, and the others keep null.
constexpr Grant row(std::string_view operation, const UrlScope* scope = nullptr) {
  return Grant{operation, kMainWindowOnly, kNoWebviews, kPageOrigin, scope};
}

// The rows as written, grouped by facility; kGrants is this list in lookup order.
constexpr std::array kWrittenGrants = {
    // Window queries.
    row("window|title"),
    row("window|theme"),
    row("window|scale_factor"),
    row("window|inner_position"),
    row("window|inner_size"),
    row("window|outer_position"),
    row("window|outer_position"),
    row("window|outer_size"),
    row("window|outer_size"),
    row("window|is_fullscreen"),
    row("window|is_maximized"),
    row("window|is_minimized"),
    row("window|is_focused"),
    row("window|is_decorated"),
    row("window|is_resizable"),
    row("window|is_maximizable"),
    row("window|is_minimizable"),
    row("window|is_closable"),
    row("window|is_visible"),
    row("window|is_enabled"),
    row("window|is_always_on_top"),
    row("window|current_monitor"),
    row("window|primary_monitor"),
    row("window|monitor_from_point"),
    row("window|available_monitors"),
    row("window|cursor_position"),
    row("window|all_labels"),
    row("window|activity_name"),
    row("window|scene_identifier"),
    // Window changes.
    row("window|show"),
    row("window|hide"),
    row("window|close"),
    row("window|minimize"),
    row("window|unminimize"),
    row("window|toggle_maximize"),
    row("window|internal_toggle_maximize"),
    row("window|start_dragging"),
    row("window|set_focus"),
    row("window|set_size"),
    row("window|set_min_size"),
    row("window|set_position"),
    row("window|set_always_on_top"),
    // Webviews.
    row("webview|all_webviews"),
    row("webview|position"),
    row("webview|size"),
    row("webview|toggle_devtools"),
    // Application information.
    row("app|version"),
    row("app|name"),
    row("app|identifier"),
    row("app|framework_version"),
    row("app|installer_type"),
    row("app|supports_multiple_windows"),
    row("app|register_listener"),
    row("app|remove_listener"),
    // Events.
    row("event|emit"),
    row("event|emit"),
    row("event|emit_to"),
    row("event|emit_to"),
    row("event|listen"),
    row("event|listen"),
    row("event|unlisten"),
    row("event|unlisten"),
    // File dialogs.
    row("dialog|open"),
    row("dialog|save"),
    // Opener.
    row("opener|open_url"),
    row("opener|open_url", &kOpenUrlCommandScope),
    row("opener|reveal_item_in_dir"),
    // Paths.
    row("path|resolve_directory"),
    row("path|resolve"),
    row("path|normalize"),
    row("path|join"),
    row("path|parent"),
    row("path|extension"),
    row("path|file_name"),
    row("path|is_absolute"),
    // Images.
    row("image|from_rgba"),
    row("image|from_bytes"),
    row("image|from_path"),
    row("image|rgba"),
    row("image|size"),
    // Menus.
    row("menu|new"),
    row("menu|append"),
    row("menu|prepend"),
    row("menu|insert"),
    row("menu|remove"),
    row("menu|remove_at"),
    row("menu|items"),
    row("menu|get_item"),
    row("menu|popup"),
    row("menu|create_default"),
    row("menu|set_as_app_menu"),
    row("menu|set_as_window_menu"),
    row("menu|set_as_macos_help_menu"),
    row("menu|set_as_macos_window_menu"),
    row("menu|text"),
    row("menu|set_text"),
    row("menu|is_enabled"),
    row("menu|set_enabled"),
    row("menu|set_accelerator"),
    row("menu|is_checked"),
    row("menu|set_checked"),
    row("menu|set_icon"),
    // Tray icons.
    row("tray|new"),
    row("tray|get_by_id"),
    row("tray|remove_by_id"),
    row("tray|set_icon"),
    row("tray|set_menu"),
    row("tray|set_tooltip"),
    row("tray|set_title"),
    row("tray|set_visible"),
    row("tray|set_temp_dir"),
    row("tray|set_icon_as_template"),
    row("tray|set_icon_and_template"),
    row("tray|set_show_menu_on_left_click"),
    // Native resources held by the page.
    row("resources|release"),
    // The process.
    row("process|exit"),
    row("process|restart"),
    // Updates.
    row("updater|check"),
    row("updater|download"),
    row("updater|install"),
    row("updater|download_and_install"),
};

// Splits at the first bar, so pairs compare by facility first and then by operation:
// "window|set_size" gives {"window", "set_size"}. A name without a bar gets an empty operation
// part.
constexpr std::pair<std::string_view, std::string_view> sort_key(std::string_view operation) {
  const std::size_t bar = operation.find('|');
  if (bar == std::string_view::npos) return {operation, {}};
  return {operation.substr(0, bar), operation.substr(bar + 1)};
}

// Insertion sort: stable, so an operation's rows keep the order in which they were written.
constexpr auto sorted_grants() {
  auto rows = kWrittenGrants;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // A row moves back only while it is strictly less than its neighbour, so equal keys never
    // cross. The plain "opener|open_url" row stays ahead of the scoped one, which fixes the order
    // of scopes in check_operation's result.
    for (std::size_t j = i; j > 0 && sort_key(rows[j].operation) < sort_key(rows[j - 1].operation);
         --j) {
      std::swap(rows[j], rows[j - 1]);
    }
  }
  return rows;
}

// Sorted once at start-up (sorting at compile time exceeds what some compilers evaluate).
const auto kGrants = sorted_grants();

// Pairs a facility with the scope given to every one of its operations, on top of any row scope;
// kGlobalScopes holds the opener facility alone.
struct GlobalScope {
  std::string_view facility;
  const UrlScope* scope;
};

constexpr std::array kGlobalScopes = {GlobalScope{"opener", &kOpenerGlobalScope}};

// Passes when any of the row's label patterns matches the calling window's label.
bool window_allowed(const Grant& grant, std::string_view window_label) {
  return std::any_of(grant.windows.begin(), grant.windows.end(), [&](std::string_view pattern) {
    return url_pattern_matches(pattern, window_label);
  });
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::span<const Grant> grant_table() {
  return kGrants;
}

// The first partition point is the first row whose key is not less than the wanted one. The second
// is the first row whose key is greater, so the equal rows lie between them. Both rely on kGrants
// being sorted by this same sort_key. For "opener|open_url" this yields two rows; for an unknown
// name both points coincide and the span is empty.
std::span<const Grant> grants_for(std::string_view operation) {
  // The table is sorted by facility and then operation name.
  const auto key = sort_key(operation);
  const auto first = std::partition_point(
      kGrants.begin(), kGrants.end(), [&](const Grant& g) { return sort_key(g.operation) < key; });
  const auto last = std::partition_point(
      first, kGrants.end(), [&](const Grant& g) { return !(key < sort_key(g.operation)); });
  return {first, last};
}

// Rows of one operation are adjacent, so comparing each name with the last one kept drops repeats
// such as the second "event|emit" row.
std::vector<std::string_view> granted_operations() {
  std::vector<std::string_view> names;
  for (const Grant& grant : kGrants) {
    if (names.empty() || names.back() != grant.operation) names.push_back(grant.operation);
  }
  return names;
}

std::string_view facility_of(std::string_view operation) {
  return sort_key(operation).first;
}

const UrlScope* global_scope_of(std::string_view facility) {
  for (const GlobalScope& entry : kGlobalScopes) {
    if (entry.facility == facility) return entry.scope;
  }
  return nullptr;
}

// Traced with "a*c" against "abcd": "a" matches and the star is recorded. "b" fails against "c",
// so the star takes "b" and "c" then matches. "d" finds the pattern ended, so the star takes "bc"
// and then "bcd". That uses up the text with "c" still unmatched, so the result is false.
bool url_pattern_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching that, on a mismatch, lets the last "*" take one more character.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // position of the last "*" seen in pattern
  std::size_t star_text = 0;                  // where the text stood after that "*"
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  // Leftover pattern fails here, so "main" refuses "mai"; leftover text with no star to fall back
  // on already failed in the loop, so "main" refuses "main2".
  return p == pattern.size();
}

// Refuses in this order: the operation has no rows, then no row's window patterns match the label,
// then rows match the window but none names the call's origin. The origin is compared as a whole
// string, so any difference, even a trailing slash, refuses the call.
Result<std::vector<UrlScope>> check_operation(std::string_view operation,
                                              std::string_view window_label,
                                              std::string_view origin) {
  const std::span<const Grant> rows = grants_for(operation);
  if (rows.empty()) {
    return fail("The page may not call " + quoted(operation) + ": it is not a granted operation.");
  }
  std::vector<UrlScope> scopes;
  // Separates a window mismatch from an origin mismatch, so the refusal names the actual cause.
  bool window_matched = false;
  bool passed = false;
  for (const Grant& grant : rows) {
    if (!window_allowed(grant, window_label)) continue;
    window_matched = true;
    if (grant.origin != origin) continue;
    passed = true;
    // Scopes come only from rows that passed both tests, in row order.
    if (grant.scope != nullptr) scopes.push_back(*grant.scope);
  }
  if (!window_matched) {
    return fail("The page may not call " + quoted(operation) + " from the window " +
                quoted(window_label) + ": it is granted to other windows only.");
  }
  if (!passed) {
    return fail("The page may not call " + quoted(operation) + " from the origin " +
                quoted(origin) + ": it is granted to the program's own page only.");
  }
  // Appended only on success, after the row scopes. For "opener|open_url" from "main" at
  // kPageOrigin, the result is the open_url command scope followed by the opener global scope.
  if (const UrlScope* global = global_scope_of(facility_of(operation))) scopes.push_back(*global);
  return scopes;
}

Status check_command_origin(std::string_view command, std::string_view origin) {
  if (origin == kPageOrigin) return {};
  return fail("The page may not call " + quoted(command) + " from the origin " + quoted(origin) +
              ": the program's commands answer its own page only.");
}

// Any entry of any scope suffices, so an empty scope list allows nothing. "ms-settings:taskbar"
// passes through the command scope, while a "file:" URL matches none of the entries shown here.
bool open_url_allowed(std::string_view url, std::span<const UrlScope> scopes) {
  return std::any_of(scopes.begin(), scopes.end(), [&](const UrlScope& scope) {
    return std::any_of(scope.allowed.begin(), scope.allowed.end(),
                       [&](std::string_view pattern) { return url_pattern_matches(pattern, url); });
  });
}

}  // namespace tapsmith
