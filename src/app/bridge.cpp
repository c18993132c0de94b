#include "app/bridge.hpp"

#include <QMetaObject>
#include <nlohmann/json.hpp>

#include "app/framework.hpp"
#include "core/commands.hpp"
#include "core/json_write.hpp"
#include "core/permissions.hpp"

namespace tapsmith {

Bridge::Bridge(Framework& framework, CommandContext& commands, QString window_label,
               std::function<QString()> page_origin, QObject* parent)
    : QObject(parent),
      framework_(framework),
      commands_(commands),
      window_label_(std::move(window_label)),
      page_origin_(std::move(page_origin)) {
  framework_.send_event = [this](const QString& event, const QString& payload) {
    send_event(event, payload);
  };
}

void Bridge::send_event(const QString& event, const QString& payload_json) {
  QMetaObject::invokeMethod(
      this,
      [this, event, payload_json] {
        if (framework_.listens_to(event)) Q_EMIT emitted(event, payload_json);
      },
      Qt::QueuedConnection);
}

void Bridge::invoke(const QString& name, const QString& args_json, const QString& call_id) {
  const std::string command = name.toStdString();
  const auto answer = [&](const CommandReply& r) {
    Q_EMIT settled(call_id, r.ok, QString::fromStdString(r.json));
  };
  const nlohmann::json args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    std::string message;
    append_json_string(message, "command " + command + ": the arguments are not a JSON object");
    answer({false, message});
    return;
  }
  if (command.find('|') != std::string::npos) {
    auto scopes =
        check_operation(command, window_label_.toStdString(), page_origin_().toStdString());
    if (!scopes) {
      std::string message;
      append_json_string(message, scopes.error());
      answer({false, message});
      return;
    }
    framework_.call(command, args, *scopes, [this, call_id](const CommandReply& r) {
      Q_EMIT settled(call_id, r.ok, QString::fromStdString(r.json));
    });
    return;
  }
  auto reply = invoke_handler(command, args, commands_);
  answer(reply ? *reply : unknown_command(command));
}

}  // namespace tapsmith
