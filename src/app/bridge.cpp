/*
 * Routes each call from the page to one of two paths and answers it once through `settled`.
 * Argument text is first rejected if it holds a lone surrogate, then parsed. Names containing '|'
 * go to the framework after a grant check against the window label and the page's origin; other
 * names go to the program's command handlers after an origin check. Events from any thread are
 * queued onto the bridge's thread and reach the page only if the framework listens to them.
 */
#include "app/bridge.hpp"

#include <QMetaObject>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/framework.hpp"
#include "core/json_write.hpp"
#include "core/page/command_args.hpp"
#include "core/page/commands.hpp"
#include "core/page/permissions.hpp"

namespace tapsmith {

namespace {

// A refused reply: ok is false and the JSON is the message as a JSON string.
CommandReply rejection(std::string_view message) {
  CommandReply r{false, {}};
  append_json_string(r.json, message);
  return r;
}

// The first UTF-16 code unit of `text` that is half of a surrogate pair without the other
// half. Such text cannot become UTF-8: converting it would silently change what the page sent.
std::optional<unsigned> unpaired_surrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return c.unicode();
    }
  }
  return std::nullopt;
}

}  // namespace

Bridge::Bridge(Framework& framework, CommandContext& commands, QString window_label,
               std::function<QString()> page_origin, QObject* parent)
    : QObject(parent),
      framework_(framework),
      commands_(commands),
      window_label_(std::move(window_label)),
      page_origin_(std::move(page_origin)) {
  // Framework events take the same queued path as every other event.
  framework_.send_event = [this](const QString& event, const QString& payload) {
    send_event(event, payload);
  };
}

void Bridge::send_event(const QString& event, const QString& payload_json) {
  // Queued, so the signal fires on the bridge's own thread whatever thread calls; whether the page
  // listens is checked at delivery.
  QMetaObject::invokeMethod(
      this,
      [this, event, payload_json] {
        if (framework_.listens_to(event)) Q_EMIT emitted(event, payload_json);
      },
      Qt::QueuedConnection);
}

void Bridge::invoke(const QString& name, const QString& args_json, const QString& call_id) {
  const std::string command = name.toStdString();
  const auto answer = [this, call_id](const CommandReply& r) {
    Q_EMIT settled(call_id, r.ok, QString::fromStdString(r.json));
  };
  if (const auto unit = unpaired_surrogate(args_json)) {
    answer(rejection(unpaired_surrogate_error(command, *unit)));
    return;
  }
  auto args = parse_arguments(command, args_json.toStdString());
  if (!args) {
    answer(rejection(args.error()));
    return;
  }
  // Read at each call, so a page that has navigated elsewhere is checked by its current origin.
  const std::string origin = page_origin_().toStdString();
  if (command.find('|') != std::string::npos) {
    auto scopes = check_operation(command, window_label_.toStdString(), origin);
    if (!scopes) {
      answer(rejection(scopes.error()));
      return;
    }
    framework_.call(command, *args, *scopes, answer);
    return;
  }
  if (auto allowed = check_command_origin(command, origin); !allowed) {
    answer(rejection(allowed.error()));
    return;
  }
  auto reply = invoke_handler(command, *args, commands_);
  // A command with no handler still gets an answer, the unknown-command reply.
  answer(reply ? *reply : unknown_command(command));
}

}  // namespace tapsmith
