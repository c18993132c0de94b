/*
 * Tests the page's permission table and the checks built on it. grant_table() gives the rows,
 * sorted by facility and then operation. grants_for() gives the contiguous rows of one operation,
 * granted_operations() the distinct names and global_scope_of() a facility's scope.
 * check_operation(name, window, origin) either refuses with an error text quoting the inputs or
 * returns the URL scopes that come with the call. Those scopes then go to open_url_allowed(),
 * which matches a URL against their patterns through url_pattern_matches(). check_command_origin()
 * judges commands by origin alone.
 */
#include "core/page/permissions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tapsmith {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps each scope's name in the order check_operation returned them, so a scope list can be
// compared with plain strings.
std::vector<std::string> scope_names(const std::vector<UrlScope>& scopes) {
  std::vector<std::string> names;
  for (const UrlScope& scope : scopes)
    names.emplace_back(scope.name);
  return names;
}

// Copies a scope's allowed patterns in the container's iteration order, so ElementsAre checks both
// the patterns and their order.
std::vector<std::string> entries(const UrlScope& scope) {
  return {scope.allowed.begin(), scope.allowed.end()};
}

// The operations the page itself calls; the shell implements them under these names.
const std::vector<std::string_view> kUsedByPage = {
    "window|minimize",
    "window|start_dragging",
    "window|toggle_maximize",
    "window|internal_toggle_maximize",
    "window|outer_position",
    "window|outer_size",
    "window|set_size",
    "window|set_min_size",
    "window|set_position",
    "window|set_always_on_top",
    "window|show",
    "window|unminimize",
    "window|set_focus",
    "window|hide",
    "window|close",
    "app|version",
    "app|name",
    "app|identifier",
    "event|listen",
    "event|unlisten",
    "event|emit",
    "event|emit_to",
    "dialog|open",
    "dialog|save",
    "opener|open_url",
    "opener|reveal_item_in_dir",
    "process|exit",
    "process|restart",
    "updater|check",
    "updater|download",
    "updater|install",
    "updater|download_and_install",
};

// The per-facility counts add up to the total checked below: 40+4+8+4+2+2+8+5+22+12+1+2+4 = 114.
TEST(GrantTable, CountsPerFacility) {
  const std::map<std::string, int> expected = {
      {"window", 40},   {"webview", 4}, {"app", 8},     {"event", 4}, {"dialog", 2},
      {"opener", 2},    {"path", 8},    {"image", 5},   {"menu", 22}, {"tray", 12},
      {"resources", 1}, {"process", 2}, {"updater", 4},
  };
  std::map<std::string, int> counted;
  const std::vector<std::string_view> names = granted_operations();
  for (std::string_view name : names)
    ++counted[std::string(facility_of(name))];
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(names.size(), 114u);
  // A name listed twice would shrink the set below the vector's size, so equal sizes prove the
  // names are distinct.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), names.size());
}

// Every window name is counted either as a change or as a query: 13 + 27 = 40, the window count
// above, so all 13 listed changes are granted.
TEST(GrantTable, WindowQueriesAndChanges) {
  // Changes are the operations that act on the window; everything else of the facility reads.
  const std::set<std::string_view> changes = {
      "window|show",
      "window|hide",
      "window|close",
      "window|minimize",
      "window|unminimize",
      "window|toggle_maximize",
      "window|internal_toggle_maximize",
      "window|start_dragging",
      "window|set_focus",
      "window|set_size",
      "window|set_min_size",
      "window|set_position",
      "window|set_always_on_top",
  };
  int queries = 0;
  int granted_changes = 0;
  for (std::string_view name : granted_operations()) {
    if (facility_of(name) != "window") continue;
    if (changes.contains(name)) {
      ++granted_changes;
    } else {
      ++queries;
    }
  }
  EXPECT_EQ(granted_changes, 13);
  EXPECT_EQ(queries, 27);
}

// Each name must hold exactly one bar, with a facility of lowercase letters before it. The
// operation after it must be lowercase letters, digits and underscores, and must not start or end
// with an underscore.
TEST(GrantTable, NamesAreFacilityBarSnakeCase) {
  for (std::string_view name : granted_operations()) {
    SCOPED_TRACE(std::string(name));
    const std::size_t bar = name.find('|');
    // An ASSERT here ends the whole test at the first name without a bar, because the splits below
    // need one.
    ASSERT_NE(bar, std::string_view::npos);
    EXPECT_EQ(name.find('|', bar + 1), std::string_view::npos);
    const std::string_view facility = name.substr(0, bar);
    const std::string_view operation = name.substr(bar + 1);
    EXPECT_EQ(facility_of(name), facility);
    // front() and back() below are undefined on an empty view, so an empty operation ends the test
    // first.
    ASSERT_FALSE(operation.empty());
    EXPECT_TRUE(std::ranges::all_of(facility, [](char c) { return c >= 'a' && c <= 'z'; }));
    EXPECT_TRUE(std::ranges::all_of(operation, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }));
    EXPECT_NE(operation.front(), '_');
    EXPECT_NE(operation.back(), '_');
  }
}

// Each row must name exactly the window "main", no webviews, and the page's own origin spelled
// exactly.
TEST(GrantTable, EveryRowIsForTheMainWindowOfTheOwnPage) {
  for (const Grant& grant : grant_table()) {
    SCOPED_TRACE(std::string(grant.operation));
    EXPECT_THAT(std::vector<std::string_view>(grant.windows.begin(), grant.windows.end()),
                ElementsAre("main"));
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_EQ(grant.origin, "tapsmith://localhost");
  }
}

TEST(GrantTable, RowsAreSortedByFacilityThenOperation) {
  // The key pairs the facility with the rest of the name, bar included; for "window|show" that is
  // ("window", "|show"). Rows of one facility are therefore ordered by operation.
  const auto key = [](const Grant& g) {
    const std::string_view facility = facility_of(g.operation);
    return std::pair(facility, g.operation.substr(facility.size()));
  };
  // The empty braces select the default comparison, applied to the projected keys.
  EXPECT_TRUE(std::ranges::is_sorted(grant_table(), {}, key));
}

// 114 names, 7 of them with two rows, give 114 + 7 = 121 rows. grants_for must return every row of
// a name and only rows of that name.
TEST(GrantTable, SevenOperationsHaveTwoRows) {
  const std::set<std::string_view> doubled = {
      "event|emit",      "event|emit_to",         "event|listen",
      "event|unlisten",  "window|outer_position", "window|outer_size",
      "opener|open_url",
  };
  std::size_t rows = 0;
  for (std::string_view name : granted_operations()) {
    SCOPED_TRACE(std::string(name));
    const std::span<const Grant> found = grants_for(name);
    EXPECT_EQ(found.size(), doubled.contains(name) ? 2u : 1u);
    for (const Grant& grant : found)
      EXPECT_EQ(grant.operation, name);
    rows += found.size();
  }
  // The found rows add up to the table size, so every row is reached through exactly one granted
  // name.
  EXPECT_EQ(rows, grant_table().size());
  EXPECT_EQ(rows, 121u);
}

// Of the two open_url rows, the first has no scope and the second carries the single pattern
// "ms-settings:taskbar". No other row in the table has a scope.
TEST(GrantTable, OnlyTheSecondOpenUrlRowCarriesTheCommandScope) {
  const std::span<const Grant> open_url = grants_for("opener|open_url");
  ASSERT_EQ(open_url.size(), 2u);
  EXPECT_EQ(open_url[0].scope, nullptr);
  ASSERT_NE(open_url[1].scope, nullptr);
  EXPECT_THAT(entries(*open_url[1].scope), ElementsAre("ms-settings:taskbar"));

  int scoped = 0;
  for (const Grant& grant : grant_table())
    scoped += grant.scope != nullptr;
  EXPECT_EQ(scoped, 1);
}

// The opener facility's global scope holds four patterns in this order. Every other facility of a
// granted name has none; the loop asks once per name, so most facilities are checked many times.
TEST(GrantTable, OnlyTheOpenerHasAGlobalScope) {
  const UrlScope* opener = global_scope_of("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_THAT(entries(*opener), ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
  for (std::string_view name : granted_operations()) {
    if (facility_of(name) == "opener") continue;
    EXPECT_EQ(global_scope_of(facility_of(name)), nullptr) << name;
  }
}

TEST(PagePermission, OperationsThePageUsesAreGranted) {
  for (std::string_view name : kUsedByPage) {
    const auto checked = check_operation(name, "main", kPageOrigin);
    // error() is read only when the check failed, because the conditional picks the empty text
    // otherwise.
    EXPECT_TRUE(checked.has_value()) << name << ": " << (checked ? "" : checked.error());
  }
}

TEST(PagePermission, EveryGrantedOperationPassesForTheMainWindowOfTheOwnPage) {
  // Pins the constant to its literal spelling, so the loop below checks that exact origin.
  EXPECT_EQ(kPageOrigin, "tapsmith://localhost");
  for (std::string_view name : granted_operations()) {
    const auto checked = check_operation(name, "main", "tapsmith://localhost");
    EXPECT_TRUE(checked.has_value()) << name << ": " << (checked ? "" : checked.error());
  }
}

TEST(PagePermission, RefusedFromAnyOtherWindow) {
  // Near misses of "main" in case, spacing, length and emptiness, and "*", which must be compared
  // literally rather than as a pattern. Each refusal must quote the operation and the window
  // label.
  for (std::string_view label : {"main2", "Main", "", " main", "main ", "mai", "*"}) {
    for (std::string_view name : granted_operations()) {
      SCOPED_TRACE(std::string(name) + " from window \"" + std::string(label) + "\"");
      const auto checked = check_operation(name, label, kPageOrigin);
      ASSERT_FALSE(checked.has_value());
      EXPECT_THAT(checked.error(), HasSubstr("\"" + std::string(name) + "\""));
      EXPECT_THAT(checked.error(), HasSubstr("window \"" + std::string(label) + "\""));
    }
  }
}

TEST(PagePermission, RefusedFromAnyOtherOrigin) {
  // Near misses of the page origin: a longer host, another scheme, a trailing slash, an uppercase
  // scheme, an explicit port, the empty text and "null".
  for (std::string_view origin :
       {"https://example.com", "tapsmith://localhost.evil", "http://localhost",
        "tapsmith://localhost/", "TAPSMITH://localhost", "tapsmith://localhost:80", "", "null"}) {
    for (std::string_view name : granted_operations()) {
      SCOPED_TRACE(std::string(name) + " from origin \"" + std::string(origin) + "\"");
      const auto checked = check_operation(name, "main", origin);
      ASSERT_FALSE(checked.has_value());
      EXPECT_THAT(checked.error(), HasSubstr("\"" + std::string(name) + "\""));
      EXPECT_THAT(checked.error(), HasSubstr("origin \"" + std::string(origin) + "\""));
    }
  }
}

// Commands are judged by origin only: even "no_such" passes from the own page, so the name is not
// looked up. A refusal quotes both the name and the origin.
TEST(PagePermission, CommandsAnswerOnlyTheOwnPage) {
  for (std::string_view name : {"load_config", "export_config", "import_config", "no_such"}) {
    SCOPED_TRACE(name);
    // The expected result converts to true only when it holds a value.
    EXPECT_TRUE(check_command_origin(name, kPageOrigin));
    for (std::string_view origin : {"about://", "https://example.com", "tapsmith://localhost.evil",
                                    "tapsmith://localhost:80", "data://", ""}) {
      SCOPED_TRACE(origin);
      const auto checked = check_command_origin(name, origin);
      ASSERT_FALSE(checked.has_value());
      EXPECT_THAT(checked.error(), HasSubstr("\"" + std::string(name) + "\""));
      EXPECT_THAT(checked.error(), HasSubstr("origin \"" + std::string(origin) + "\""));
    }
  }
}

TEST(PagePermission, OperationsOutsideTheTableAreRefused) {
  // Names outside the table are refused even from the main window of the own page. These include
  // operations of granted facilities, facilities with no grants, near misses in case and spacing,
  // names missing a part, the empty name and a command name.
  for (std::string_view name : {
           "window|set_title",
           "window|set_decorations",
           "window|set_icon",
           "window|set_max_size",
           "window|set_fullscreen",
           "window|maximize",
           "window|center",
           "window|create",
           "webview|set_zoom",
           "global_shortcut|register",
           "autostart|enable",
           "dialog|message",
           "opener|open_path",
           "Window|minimize",
           "window|minimize ",
           "window|",
           "window",
           "|minimize",
           "minimize",
           "",
           "load_config",
       }) {
    SCOPED_TRACE("\"" + std::string(name) + "\"");
    const auto checked = check_operation(name, "main", kPageOrigin);
    ASSERT_FALSE(checked.has_value());
    EXPECT_THAT(checked.error(), HasSubstr("\"" + std::string(name) + "\""));
    EXPECT_THAT(checked.error(), HasSubstr("not a granted operation"));
  }
}

// A passing call brings the command scope of its own row first, then its facility's global scope.
// Operations with neither, including doubled rows such as event|emit, bring an empty list.
TEST(PagePermission, ScopesThatComeWithAPassingCall) {
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> cases = {
      {"opener|open_url", {"open_url", "opener"}},
      {"opener|reveal_item_in_dir", {"opener"}},
      {"window|minimize", {}},
      {"event|emit", {}},
      {"window|outer_size", {}},
  };
  for (const auto& [name, expected] : cases) {
    const auto checked = check_operation(name, "main", kPageOrigin);
    ASSERT_TRUE(checked.has_value()) << name;
    EXPECT_EQ(scope_names(*checked), expected) << name;
  }
  const auto open_url = check_operation("opener|open_url", "main", kPageOrigin);
  ASSERT_TRUE(open_url.has_value());
  ASSERT_EQ(open_url->size(), 2u);
  EXPECT_THAT(entries((*open_url)[0]), ElementsAre("ms-settings:taskbar"));
  // Index 0 is the row's command scope and index 1 the opener global scope, matching the name
  // order checked above.
  EXPECT_THAT(entries((*open_url)[1]), ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
}

TEST(OpenUrl, ThroughTheScopesOfTheGrantedCall) {
  const auto scopes = check_operation("opener|open_url", "main", kPageOrigin);
  ASSERT_TRUE(scopes.has_value());
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"https://larkmere.example/", true},
      {"https://larkmere.example/terms", true},
      {"https://larkmere.example/privacy", true},
      {"ms-settings:taskbar", true},
      {"http://example.com/a?b=c#d", true},
      {"https://example.com", true},
      {"mailto:someone@example.com", true},
      {"mailto:", true},
      {"tel:+81-3-1234-5678", true},
      {"ms-settings:display", false},
      {"ms-settings:", false},
      {"ms-settings:taskbar2", false},
      {"ms-settings:taskbar?x", false},
      {"ms-settings:Taskbar", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"C:\\Windows\\notepad.exe", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(open_url_allowed(url, *scopes), allowed) << "\"" << url << "\"";
}

// reveal_item_in_dir brings only the opener global scope, so the settings URL is refused while
// https passes. An empty scope list allows nothing.
TEST(OpenUrl, SettingsPageNeedsTheCommandScope) {
  const auto reveal = check_operation("opener|reveal_item_in_dir", "main", kPageOrigin);
  ASSERT_TRUE(reveal.has_value());
  EXPECT_FALSE(open_url_allowed("ms-settings:taskbar", *reveal));
  EXPECT_TRUE(open_url_allowed("https://example.com/", *reveal));
  EXPECT_FALSE(open_url_allowed("https://example.com/", {}));
}

// A pattern must match the whole text, and "*" matches any run of characters, the empty one
// included. Every other character, "?" and "." among them, matches only itself, with case kept.
// For example, "a*ab" matches "aaab" with the star taking "aa", while "a*a" cannot match "a"
// because it needs two a's.
TEST(OpenUrl, PatternMatching) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*", "a", true},
      {"*a", "a", true},
      {"a*c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "abcd", false},
      {"a*c", "ab", false},
      {"a*a", "a", false},
      {"a**b", "ab", true},
      {"a*ab", "aaab", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"*ab*cd", "abxcabcd", true},
      {"*ab*cd", "abxcabc", false},
      {"x*", "yx", false},
      {"?", "a", false},
      {".*", "ab", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_pattern_matches(c.pattern, c.text), c.matches)
        << "\"" << c.pattern << "\" against \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace tapsmith
