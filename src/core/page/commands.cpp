/*
 * Runs one page call by comparing its command name against a fixed chain of names and turns the
 * outcome into a CommandReply. On success the reply holds compact JSON text, often "null". On
 * rejection it holds the message encoded as a JSON string. load_config and save_config take the
 * raw argument object. The other commands read their keys through an Arguments reader, and that
 * reader's messages become rejections unchanged. A name that matches none of them yields no reply,
 * and the caller answers with unknown_command.
 */
#include "core/page/commands.hpp"

#include <nlohmann/json.hpp>

#include "core/config/config_file.hpp"
#include "core/config/config_json.hpp"
#include "core/file_io.hpp"
#include "core/import/config_import.hpp"
#include "core/json_write.hpp"
#include "core/page/command_args.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"

namespace tapsmith {

namespace {

using nlohmann::json;

CommandReply reply(std::string json_text) {
  return {true, std::move(json_text)};
}
CommandReply null_reply() {
  return reply("null");
}
// The message goes through append_json_string, so the rejection's text is a quoted, escaped JSON
// string, not raw text.
CommandReply reject(std::string_view message) {
  CommandReply r{false, {}};
  append_json_string(r.json, message);
  return r;
}
CommandReply from_status(const Status& status) {
  return status ? null_reply() : reject(status.error());
}

// The config is checked and written to disk before the clipboard flag is updated and the shortcuts
// are registered. A refused or unwritten config therefore changes nothing in the running program.
// The reply is the JSON array of the strings that register_all returns.
CommandReply save_config(const json& args, CommandContext& c) {
  auto config = config_argument(args);
  if (!config) return reject(config.error());
  if (auto written = write_config(c.dirs(), *config); !written) return reject(written.error());
  USE_CLIPBOARD.store(config->useClipboard, std::memory_order_relaxed);
  std::string out;
  append_json_string_array(out, register_all(c.shortcuts(), *config));
  return reply(std::move(out));
}

}  // namespace

CommandReply unknown_command(std::string_view command) {
  return reject("command " + std::string(command) + " not found");
}

std::optional<CommandReply> invoke_handler(std::string_view command, const json& args,
                                           CommandContext& c) {
  if (command == "load_config") {
    return reply(load_config_reply(load_config_keeping_damaged(c.dirs())));
  }
  if (command == "save_config") return save_config(args, c);
  // Built only after the two config commands, which use the object as a whole; it keeps a
  // reference to args, which outlives it for the rest of this call.
  const Arguments page_args(command, args);
  if (command == "test_hotkey") {
    auto shortcut = page_args.string("shortcut");
    if (!shortcut) return reject(shortcut.error());
    return from_status(test_hotkey(c.shortcuts(), *shortcut));
  }
  if (command == "hide_to_tray") {
    c.hide_main_window();
    return null_reply();
  }
  if (command == "export_config") {
    auto path = page_args.string("path");
    if (!path) return reject(path.error());
    return from_status(export_config(c.dirs(), path_from_utf8(*path)));
  }
  if (command == "import_config") {
    auto path = page_args.string("path");
    if (!path) return reject(path.error());
    auto imported = import_config(path_from_utf8(*path));
    if (!imported) return reject(imported.error());
    return reply(serialize_import_result(*imported));
  }
  if (command == "set_input_enabled") {
    auto enabled = page_args.boolean("enabled");
    if (!enabled) return reject(enabled.error());
    INPUT_ENABLED.exchange(*enabled);
    return null_reply();
  }
  if (command == "get_code_signature") return reply(c.code_signature_json());
  if (command == "show_code_signature_certificate") {
    return from_status(c.show_code_signature_certificate());
  }
  return std::nullopt;
}

}  // namespace tapsmith
