// The one object the page talks to over the web channel: every call names a command or a
// framework operation and is answered exactly once by `settled`; events reach the page
// through `emitted`.
#pragma once

#include <QObject>
#include <QString>

namespace tapsmith {

class CommandContext;
class Framework;

class Bridge final : public QObject {
  Q_OBJECT

 public:
  // `page_origin` tells where the calling page comes from at the moment of each call.
  Bridge(Framework& framework, CommandContext& commands, QString window_label,
         std::function<QString()> page_origin, QObject* parent = nullptr);

  // Sends an event to the page if it listens to it. Any thread.
  void send_event(const QString& event, const QString& payload_json);

 public Q_SLOTS:
  // One call from the page. Its argument text is checked and parsed first (see
  // parse_arguments); a framework operation must then pass the grant, and a program command
  // is answered only for the page's own origin.
  void invoke(const QString& name, const QString& args_json, const QString& call_id);

 Q_SIGNALS:
  void settled(const QString& call_id, bool ok, const QString& json);
  void emitted(const QString& event, const QString& payload_json);

 private:
  Framework& framework_;
  CommandContext& commands_;
  QString window_label_;
  std::function<QString()> page_origin_;
};

}  // namespace tapsmith
