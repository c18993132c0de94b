// The page's commands: the dispatcher that takes a call's arguments, runs the command and
// forms the reply (compact JSON) or the rejection (a JSON string).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/system/platform.hpp"

namespace tapsmith {

// What the commands need of the running application.
class CommandContext {
 public:
  virtual ~CommandContext() = default;
  virtual AppDirs& dirs() = 0;
  virtual GlobalShortcuts& shortcuts() = 0;
  // Hides the window "main" if there is one; failures are dropped.
  virtual void hide_main_window() = 0;
  // The code-signature record as compact JSON.
  virtual std::string code_signature_json() = 0;
  // Shows the signing certificate's dialog owned by the calling window and returns when it is
  // closed; "アプリのウィンドウを取得できませんでした" when that window has no native handle.
  virtual Status show_code_signature_certificate() = 0;
};

struct CommandReply {
  bool ok = false;
  std::string json;  // the reply's JSON text, or the rejection's JSON string

  bool operator==(const CommandReply&) const = default;
};

// Runs the command named `command` with the page's arguments (a JSON object). None when the
// name is not one of the program's commands (the caller rejects it as unknown).
std::optional<CommandReply> invoke_handler(std::string_view command, const nlohmann::json& args,
                                           CommandContext& context);

// The rejection of a call whose command does not exist.
CommandReply unknown_command(std::string_view command);

}  // namespace tapsmith
