// What the page may ask of the host beyond the program's own commands.
//
// The page reaches the host's framework operations by a `facility|operation` name
// ("window|minimize", "opener|open_url", ...). Every such call carries the label of the window
// it comes from and the origin of the page that made it, and the shell runs it only after
// check_operation has let it through. The program's own commands ("load_config", ...)
// need no grant, but they too answer only the page served from kPageOrigin
// (check_command_origin): a document the window was made to show instead gets nothing.
//
// The grant is one fixed table: 114 operations, each for the window "main" alone and only for
// the page served from kPageOrigin. Operations missing from the table are refused; nothing is
// denied explicitly.
//
// Granted operations, by facility (the shell implements each under exactly this name):
//
// window (40): queries: title, theme, scale_factor, inner_position, inner_size, outer_position,
//   outer_size, is_fullscreen, is_maximized, is_minimized, is_focused, is_decorated,
//   is_resizable, is_maximizable, is_minimizable, is_closable, is_visible, is_enabled,
//   is_always_on_top, current_monitor, primary_monitor, monitor_from_point, available_monitors,
//   cursor_position, all_labels (the labels of all windows), activity_name, scene_identifier;
//   changes: show, hide, close (a close request, which the shell turns into hiding), minimize,
//   unminimize, toggle_maximize, internal_toggle_maximize (a double press on the page's drag
//   region), start_dragging, set_focus, set_size, set_min_size, set_position, set_always_on_top.
// webview (4): all_webviews, position, size, toggle_devtools.
// app (8): version, name, identifier, framework_version, installer_type,
//   supports_multiple_windows, register_listener, remove_listener.
// event (4): emit, emit_to, listen, unlisten.
// dialog (2): open, save (the file dialogs; message dialogs are not granted).
// opener (2): open_url (within the opener's scopes), reveal_item_in_dir.
// path (8): resolve_directory, resolve, normalize, join, parent, extension, file_name,
//   is_absolute.
// image (5): from_rgba, from_bytes, from_path, rgba, size.
// menu (22): new, append, prepend, insert, remove, remove_at, items, get_item, popup,
//   create_default, set_as_app_menu, set_as_window_menu, set_as_macos_help_menu,
//   set_as_macos_window_menu, text, set_text, is_enabled, set_enabled, set_accelerator,
//   is_checked, set_checked, set_icon.
// tray (12): new, get_by_id, remove_by_id, set_icon, set_menu, set_tooltip, set_title,
//   set_visible, set_temp_dir, set_icon_as_template, set_icon_and_template,
//   set_show_menu_on_left_click.
// resources (1): release (drops a native object the page holds by handle).
// process (2): exit, restart.
// updater (4): check, download, install, download_and_install.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tapsmith {

// The origin the shell serves the page from; calls from any other origin are refused.
inline constexpr std::string_view kPageOrigin = "tapsmith://localhost";

// The label of the program's only window.
inline constexpr std::string_view kMainWindowLabel = "main";

// A named list of allowed URL patterns (see url_pattern_matches). Scopes only allow: none has
// deny entries.
struct UrlScope {
  std::string_view name;
  std::span<const std::string_view> allowed;
};

// The scope attached to open_url's second grant: the one system settings page the page opens.
extern const UrlScope kOpenUrlCommandScope;
// The scope of every opener operation: "mailto:*", "tel:*", "http://*", "https://*".
extern const UrlScope kOpenerGlobalScope;

// One grant row. An operation may have several rows; a call passes when one of them does.
struct Grant {
  std::string_view operation;  // "facility|operation"
  // Label patterns the calling window must match, "*" as in url_pattern_matches. Every row has
  // the single pattern "main", which matches the label "main" and nothing else.
  std::span<const std::string_view> windows;
  // Webview label patterns: empty in every row. Each of the shell's windows holds a single
  // webview, so calls are judged by their window label; no grant reaches a webview by its own.
  std::span<const std::string_view> webviews;
  std::string_view origin;  // the exact origin the call must come from
  const UrlScope* scope;    // the row's command scope, or null
};

// Every row, sorted by facility and then by operation name; rows of one operation are adjacent.
std::span<const Grant> grant_table();

// The rows of one operation, empty when the operation is not granted.
std::span<const Grant> grants_for(std::string_view operation);

// The distinct granted operation names, in table order.
std::vector<std::string_view> granted_operations();

// The part of "facility|operation" before the bar (the whole name when it has none).
std::string_view facility_of(std::string_view operation);

// The scope every operation of `facility` is given, or null when the facility has none.
const UrlScope* global_scope_of(std::string_view facility);

// Whether `text` matches `pattern`, where "*" stands for any run of characters (also an
// empty one) and every other character stands for itself, letter case included.
bool url_pattern_matches(std::string_view pattern, std::string_view text);

// Judges one framework call from the page. The call passes when a row of the operation
// matches the calling window's label with one of its window patterns and names exactly the
// call's origin. On success the result holds the scopes the operation must hold its
// arguments to: those of the passing rows, in row order, then the facility's global scope
// (empty for an operation that takes none). Otherwise it is a refusal message naming the
// operation and the reason.
Result<std::vector<UrlScope>> check_operation(std::string_view operation,
                                              std::string_view window_label,
                                              std::string_view origin);

// Judges a call of one of the program's own commands: it passes only from kPageOrigin;
// otherwise a refusal message naming the command and the origin.
Status check_command_origin(std::string_view command, std::string_view origin);

// Whether open_url may open `url`: true when it matches an allowed entry of one of `scopes`
// (as returned by check_operation for "opener|open_url").
bool open_url_allowed(std::string_view url, std::span<const UrlScope> scopes);

}  // namespace tapsmith
