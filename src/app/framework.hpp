// The framework operations the page may call besides the program's commands, each named
// `facility|operation` and let through by the page permissions first. Arguments are one JSON
// object; replies JSON values:
//
//   window|minimize, start_dragging, toggle_maximize, internal_toggle_maximize, show,
//     unminimize, set_focus, hide, close                         {}              -> null
//   window|outer_position                                          {}              -> {"x","y"}
//   window|outer_size                                              {}              ->
//   {"width","height"}
//       (both in physical pixels)
//   window|set_size      {"width","height","physical":bool}                         -> null
//   window|set_min_size  {"width","height"} in logical pixels, or {} for none       -> null
//   window|set_position  {"x","y","physical":bool}                                  -> null
//   window|set_always_on_top {"value":bool}                                         -> null
//   app|version, app|name, app|identifier                          {}              -> string
//   event|listen, event|unlisten {"event"}; event|emit, event|emit_to {"event","payload"} -> null
//   dialog|open  {"title"?, "filters"?: [{"name","extensions":[...]}]}  -> path string or null
//   dialog|save  {"title"?, "filters"?, "defaultPath"?}                  -> path string or null
//   opener|open_url {"url"} (within the opener's scopes)                            -> null
//   process|exit {"code"?: whole number}; process|restart {}                        -> null
//   updater|check {}              -> {"version","notes","pub_date"} or null (no newer version)
//   updater|download_and_install {}  downloads, checks and installs what the last check
//                                    found                                             -> null
//
// Every argument is read through the checked reader of core/page/command_args.hpp: a missing key,
// a wrong JSON type, a number that is not finite or out of range is refused before anything
// happens. Sizes and positions lie within ±kMaxWindowExtent; `physical` and the dialog keys
// are optional. An operation that is granted but that this program does not offer is refused
// with a message saying so.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "core/page/app_context.hpp"
#include "core/page/commands.hpp"
#include "core/page/permissions.hpp"

namespace tapsmith {

class Arguments;
class MainWindow;
class Updater;

class Framework {
 public:
  Framework(const AppContext& context, MainWindow* window, Updater* updater);

  // Runs the operation (already let through) with the scopes it was granted under; `done` is
  // called once with the answer, at once or when the operation has finished.
  void call(std::string_view operation, const nlohmann::json& args,
            std::span<const UrlScope> scopes, std::function<void(CommandReply)> done);

  // Events the page listens to; only these reach it.
  bool listens_to(const QString& event) const { return listened_.contains(event); }
  // Sends an event to the page (set by the bridge).
  std::function<void(const QString& event, const QString& payload)> send_event;

 private:
  CommandReply window_operation(std::string_view operation, const Arguments& args);
  CommandReply event_operation(std::string_view operation, const Arguments& args);
  CommandReply call_now(std::string_view operation, const Arguments& args,
                        std::span<const UrlScope> scopes);

  const AppContext& context_;
  MainWindow* window_;
  Updater* updater_;
  QSet<QString> listened_;
  // The program's own taskbar settings window, while it is open (see taskbar_settings.hpp).
  QPointer<QWidget> taskbar_settings_;
};

}  // namespace tapsmith
