#include "app/framework.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/main_window.hpp"
#include "app/taskbar_settings.hpp"
#include "app/updater.hpp"
#include "core/json_write.hpp"

namespace tapsmith {

namespace {

using nlohmann::json;

CommandReply ok(const json& value = nullptr) {
  return {true, value.dump()};
}
CommandReply refuse(std::string_view message) {
  CommandReply r{false, {}};
  append_json_string(r.json, message);
  return r;
}

double ratio_of(const QWidget* w) {
  return w->screen() ? w->screen()->devicePixelRatio() : 1.0;
}

// A number argument, or none when it is missing or not a number.
std::optional<double> number(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_number()) return std::nullopt;
  return args[key].get<double>();
}

QString text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return QString::fromStdString(args[key].get<std::string>());
}

// "Name (*.txt *.csv);;..." from [{"name","extensions":[...]}].
QString filter_text(const json& args) {
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return {};
  QStringList filters;
  for (const json& f : args["filters"]) {
    if (!f.is_object()) continue;
    QStringList patterns;
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const json& e : f["extensions"]) {
        if (e.is_string()) patterns << "*." + QString::fromStdString(e.get<std::string>());
      }
    }
    const QString name = f.contains("name") && f["name"].is_string()
                             ? QString::fromStdString(f["name"].get<std::string>())
                             : QString();
    filters << QStringLiteral("%1 (%2)").arg(name, patterns.join(' '));
  }
  return filters.join(QStringLiteral(";;"));
}

json path_or_null(const QString& path) {
  if (path.isEmpty()) return nullptr;
  return path.toStdString();
}

}  // namespace

Framework::Framework(const AppContext& context, MainWindow* window, Updater* updater)
    : context_(context), window_(window), updater_(updater) {}

void Framework::call(std::string_view op, const json& args, std::span<const UrlScope> scopes,
                     std::function<void(CommandReply)> done) {
  if (op == "updater|check" && updater_ != nullptr) {
    updater_->check([done](Result<std::optional<UpdateOffer>> found) {
      if (!found) return done(refuse(found.error()));
      if (!*found) return done(ok());
      const UpdateOffer& offer = **found;
      json update = {{"version", offer.version}};
      update["notes"] = offer.notes ? json(*offer.notes) : json();
      update["pub_date"] = offer.pub_date ? json(*offer.pub_date) : json();
      done(ok(update));
    });
    return;
  }
  if (op == "updater|download_and_install" && updater_ != nullptr) {
    updater_->download_and_install(
        [done](Status installed) { done(installed ? ok() : refuse(installed.error())); });
    return;
  }
  done(call_now(op, args, scopes));
}

CommandReply Framework::window_operation(std::string_view op, const json& args) {
  MainWindow* w = window_;
  const double ratio = ratio_of(w);
  if (op == "window|minimize") {
    w->showMinimized();
  } else if (op == "window|start_dragging") {
    if (QWindow* handle = w->windowHandle()) handle->startSystemMove();
  } else if (op == "window|toggle_maximize" || op == "window|internal_toggle_maximize") {
    w->isMaximized() ? w->showNormal() : w->showMaximized();
  } else if (op == "window|show") {
    w->show();
  } else if (op == "window|unminimize") {
    if (w->isMinimized()) w->showNormal();
  } else if (op == "window|set_focus") {
    w->raise();
    w->activateWindow();
  } else if (op == "window|hide") {
    w->hide();
  } else if (op == "window|close") {
    w->close();  // a close request: the window hides
  } else if (op == "window|outer_position") {
    const QPoint p = w->frameGeometry().topLeft();
    return ok({{"x", std::lround(p.x() * ratio)}, {"y", std::lround(p.y() * ratio)}});
  } else if (op == "window|outer_size") {
    const QSize s = w->frameGeometry().size();
    return ok(
        {{"width", std::lround(s.width() * ratio)}, {"height", std::lround(s.height() * ratio)}});
  } else if (op == "window|set_size" || op == "window|set_position") {
    const bool size = op == "window|set_size";
    const auto a = number(args, size ? "width" : "x");
    const auto b = number(args, size ? "height" : "y");
    if (!a || !b) return refuse(std::string(op) + ": the arguments need two numbers");
    const bool physical = args.value("physical", false);
    const int first = static_cast<int>(std::lround(physical ? *a / ratio : *a));
    const int second = static_cast<int>(std::lround(physical ? *b / ratio : *b));
    if (size) {
      w->resize(first, second);
    } else {
      w->move(first, second);
    }
  } else if (op == "window|set_min_size") {
    const auto width = number(args, "width");
    const auto height = number(args, "height");
    w->setMinimumSize(width ? static_cast<int>(*width) : 0, height ? static_cast<int>(*height) : 0);
  } else if (op == "window|set_always_on_top") {
    const bool on = args.is_object() && args.value("value", false);
    if (QWindow* handle = w->windowHandle()) {
      handle->setFlag(Qt::WindowStaysOnTopHint, on);
    } else {
      w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    }
  } else {
    return refuse(std::string(op) + " is not offered by this program");
  }
  return ok();
}

CommandReply Framework::call_now(std::string_view op, const json& args,
                                 std::span<const UrlScope> scopes) {
  if (op.starts_with("window|")) return window_operation(op, args);
  const Identity& id = context_.identity;
  if (op == "app|version") return ok(id.version);
  if (op == "app|name") return ok(id.product_name);
  if (op == "app|identifier") return ok(id.identifier);
  if (op == "event|listen" || op == "event|unlisten") {
    const QString event = text_arg(args, "event");
    if (event.isEmpty()) return refuse(std::string(op) + ": the argument `event` is missing");
    op == "event|listen" ? (void)listened_.insert(event) : (void)listened_.remove(event);
    return ok();
  }
  if (op == "event|emit" || op == "event|emit_to") {
    const QString event = text_arg(args, "event");
    if (event.isEmpty()) return refuse(std::string(op) + ": the argument `event` is missing");
    const json payload = args.is_object() && args.contains("payload") ? args["payload"] : json();
    if (send_event && listens_to(event)) send_event(event, QString::fromStdString(payload.dump()));
    return ok();
  }
  if (op == "dialog|open") {
    return ok(path_or_null(
        QFileDialog::getOpenFileName(window_, text_arg(args, "title"), {}, filter_text(args))));
  }
  if (op == "dialog|save") {
    return ok(path_or_null(QFileDialog::getSaveFileName(
        window_, text_arg(args, "title"), text_arg(args, "defaultPath"), filter_text(args))));
  }
  if (op == "opener|open_url") {
    const QString url = text_arg(args, "url");
    if (!open_url_allowed(url.toStdString(), scopes)) {
      return refuse("opener|open_url: this address may not be opened: " + url.toStdString());
    }
#ifndef Q_OS_WIN
    // No program here opens the Windows settings; the program's own page stands in for it.
    if (url == QLatin1String(kTaskbarSettingsUrl)) {
      taskbar_settings_ =
          show_taskbar_settings(taskbar_settings_.data(), window_->windowIcon(),
                                QString::fromStdString(context_.identity.product_name),
                                QSystemTrayIcon::isSystemTrayAvailable());
      return ok();
    }
#endif
    if (!QDesktopServices::openUrl(QUrl(url))) {
      return refuse("opener|open_url: no program opens this address: " + url.toStdString());
    }
    return ok();
  }
  if (op == "process|exit") {
    const auto code = number(args, "code");
    QCoreApplication::exit(code ? static_cast<int>(*code) : 0);
    return ok();
  }
  if (op == "process|restart") {
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty()) arguments.removeFirst();  // the program itself
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments)) {
      return refuse("process|restart: the program could not be started again");
    }
    QCoreApplication::exit(0);
    return ok();
  }
  return refuse(std::string(op) + " is not offered by this program");
}

}  // namespace tapsmith
