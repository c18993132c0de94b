/*
 * Dispatches the page's framework operations by their "facility|operation" name and turns each
 * result into a CommandReply, which holds a success flag and JSON text. call hands the two updater
 * operations to the Updater, whose callbacks answer later. Every other operation answers at once
 * through call_now, which passes window and event operations to their own methods and handles app,
 * dialog, opener and process operations itself. Each argument is read through a checked accessor,
 * and any read error is returned as a refusal before the operation acts. listened_ holds the event
 * names the page has asked for, and only those names let event|emit reach send_event.
 */
#include "app/framework.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/main_window.hpp"
#include "app/taskbar_settings.hpp"
#include "app/updater.hpp"
#include "core/json_write.hpp"
#include "core/page/command_args.hpp"

namespace tapsmith {

namespace {

using nlohmann::json;

// The default nullptr dumps as "null", so every operation without a result replies null.
CommandReply ok(const json& value = nullptr) {
  return {true, value.dump()};
}
// A refusal carries false, and the message is appended as JSON text to an empty reply.
CommandReply refuse(std::string_view message) {
  CommandReply r{false, {}};
  append_json_string(r.json, message);
  return r;
}

// A widget without a screen gets 1.0, so the conversions leave its values unchanged.
double ratio_of(const QWidget* w) {
  return w->screen() ? w->screen()->devicePixelRatio() : 1.0;
}

// An absent key becomes an empty QString, so a dialog gets no title or no default path.
QString qstring(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// "Name (*.txt *.csv);;..." from [{"name","extensions":[...]}].
Result<QString> filter_text(const Arguments& args) {
  // For example, [{"name":"Text","extensions":["txt","csv"]}] yields "Text (*.txt *.csv)", and
  // several filters are joined with ";;". An absent "filters" key yields an empty string. A filter
  // without "name" yields " (*.txt)", and one without "extensions" yields "Text ()".
  auto filters = args.optional_objects("filters");
  if (!filters) return fail(std::move(filters).error());
  QStringList texts;
  for (const Arguments& filter : filters->value_or(std::vector<Arguments>{})) {
    auto name = filter.optional_string("name");
    if (!name) return fail(std::move(name).error());
    auto extensions = filter.optional_strings("extensions");
    if (!extensions) return fail(std::move(extensions).error());
    QStringList patterns;
    for (const std::string& extension : extensions->value_or(std::vector<std::string>{}))
      patterns << "*." + QString::fromStdString(extension);
    texts << QStringLiteral("%1 (%2)").arg(qstring(*name), patterns.join(' '));
  }
  return texts.join(QStringLiteral(";;"));
}

// A cancelled dialog returns an empty path, which the reply turns into JSON null.
json path_or_null(const QString& path) {
  if (path.isEmpty()) return nullptr;
  return path.toStdString();
}

}  // namespace

Framework::Framework(const AppContext& context, MainWindow* window, Updater* updater)
    : context_(context), window_(window), updater_(updater) {}

// The updater operations go here only when an Updater exists. Without one they fall through to
// call_now, which refuses them as not offered. `done` is copied into the updater callbacks, so it
// is still valid when they run later.
void Framework::call(std::string_view op, const json& args, std::span<const UrlScope> scopes,
                     std::function<void(CommandReply)> done) {
  if (op == "updater|check" && updater_ != nullptr) {
    // An error becomes a refusal and "no newer version" becomes null. An offer becomes an object
    // whose notes and pub_date are null when they are absent.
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
  // Every other operation replies once, before call returns.
  done(call_now(op, Arguments(op, args), scopes));
}

// Operations that produce no value fall through to the shared ok() at the end, so they reply null.
CommandReply Framework::window_operation(std::string_view op, const Arguments& args) {
  MainWindow* w = window_;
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
    // Qt's frame geometry is in logical pixels, and the reply is in physical ones. For example, a
    // top-left of (100, 50) at ratio 1.5 gives {"x":150,"y":75}.
    const double ratio = ratio_of(w);
    const QPoint p = w->frameGeometry().topLeft();
    return ok({{"x", std::lround(p.x() * ratio)}, {"y", std::lround(p.y() * ratio)}});
  } else if (op == "window|outer_size") {
    const double ratio = ratio_of(w);
    const QSize s = w->frameGeometry().size();
    return ok(
        {{"width", std::lround(s.width() * ratio)}, {"height", std::lround(s.height() * ratio)}});
  } else if (op == "window|set_size" || op == "window|set_position") {
    // Both operations share this reading. width and height must lie in [0, kMaxWindowExtent], and
    // x and y must lie in [-kMaxWindowExtent, kMaxWindowExtent].
    const bool size = op == "window|set_size";
    const double low = size ? 0 : -kMaxWindowExtent;
    const auto a = args.number(size ? "width" : "x", low, kMaxWindowExtent);
    if (!a) return refuse(a.error());
    const auto b = args.number(size ? "height" : "y", low, kMaxWindowExtent);
    if (!b) return refuse(b.error());
    const auto physical = args.optional_boolean("physical");
    if (!physical) return refuse(physical.error());
    // A scale below 1 could still push a checked value past int: clamp after dividing.
    const double ratio = physical->value_or(false) ? ratio_of(w) : 1.0;
    // Physical values are divided back into logical pixels. For example, a physical width of 3000
    // at ratio 2 resizes the window to 1500. Without "physical" the ratio is 1, so the values are
    // only rounded and clamped.
    const auto pixels = [ratio](double value) {
      return static_cast<int>(
          std::lround(std::clamp(value / ratio, -kMaxWindowExtent, kMaxWindowExtent)));
    };
    if (size) {
      w->resize(pixels(*a), pixels(*b));
    } else {
      w->move(pixels(*a), pixels(*b));
    }
  } else if (op == "window|set_min_size") {
    const auto width = args.optional_number("width", 0, kMaxWindowExtent);
    if (!width) return refuse(width.error());
    const auto height = args.optional_number("height", 0, kMaxWindowExtent);
    if (!height) return refuse(height.error());
    // An absent dimension becomes 0, so {} removes the minimum. A fractional value is truncated by
    // the cast.
    w->setMinimumSize(static_cast<int>(width->value_or(0)), static_cast<int>(height->value_or(0)));
  } else if (op == "window|set_always_on_top") {
    const auto on = args.boolean("value");
    if (!on) return refuse(on.error());
    // A widget that has not yet been shown may have no native window. In that case the flag goes
    // on the widget instead.
    if (QWindow* handle = w->windowHandle()) {
      handle->setFlag(Qt::WindowStaysOnTopHint, *on);
    } else {
      w->setWindowFlag(Qt::WindowStaysOnTopHint, *on);
    }
  } else {
    return refuse(std::string(op) + " is not offered by this program");
  }
  return ok();
}

// All four operations require a non-empty "event" name, and it is read before the operation is
// matched. Listening twice changes nothing, because listened_ is a set. Unlistening a name that
// was never listened to also changes nothing.
CommandReply Framework::event_operation(std::string_view op, const Arguments& args) {
  auto name = args.string("event");
  if (!name) return refuse(name.error());
  if (name->empty()) return refuse(invalid_argument_error(op, "event", "the name is empty"));
  const QString event = QString::fromStdString(*name);
  if (op == "event|listen") {
    listened_.insert(event);
  } else if (op == "event|unlisten") {
    listened_.remove(event);
  } else if (op == "event|emit" || op == "event|emit_to") {
    // emit and emit_to behave the same. The payload, even when absent, is passed on as dumped JSON
    // text, and only when the bridge has set send_event and the page listens to the event.
    if (send_event && listens_to(event)) {
      send_event(event, QString::fromStdString(args.any("payload").dump()));
    }
  } else {
    return refuse(std::string(op) + " is not offered by this program");
  }
  return ok();
}

CommandReply Framework::call_now(std::string_view op, const Arguments& args,
                                 std::span<const UrlScope> scopes) {
  // Window operations are matched first. The three app operations each reply with a JSON string
  // taken from the identity.
  if (op.starts_with("window|")) return window_operation(op, args);
  const Identity& id = context_.identity;
  if (op == "app|version") return ok(id.version);
  if (op == "app|name") return ok(id.product_name);
  if (op == "app|identifier") return ok(id.identifier);
  if (op.starts_with("event|")) return event_operation(op, args);
  // The dialogs are modal with the main window as parent, so the reply follows the user's choice.
  // title and filters are read for both operations, and defaultPath is read only for save.
  if (op == "dialog|open" || op == "dialog|save") {
    const auto title = args.optional_string("title");
    if (!title) return refuse(title.error());
    const auto filters = filter_text(args);
    if (!filters) return refuse(filters.error());
    if (op == "dialog|open") {
      return ok(path_or_null(QFileDialog::getOpenFileName(window_, qstring(*title), {}, *filters)));
    }
    const auto default_path = args.optional_string("defaultPath");
    if (!default_path) return refuse(default_path.error());
    return ok(path_or_null(
        QFileDialog::getSaveFileName(window_, qstring(*title), qstring(*default_path), *filters)));
  }
  if (op == "opener|open_url") {
    const auto url_text = args.string("url");
    if (!url_text) return refuse(url_text.error());
    // The address is checked against the scopes the operation was granted under before anything is
    // opened.
    if (!open_url_allowed(*url_text, scopes)) {
      return refuse("opener|open_url: this address may not be opened: " + *url_text);
    }
    const QString url = QString::fromStdString(*url_text);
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
    // openUrl reports false when nothing handles the address, and that becomes a refusal.
    if (!QDesktopServices::openUrl(QUrl(url))) {
      return refuse("opener|open_url: no program opens this address: " + *url_text);
    }
    return ok();
  }
  if (op == "process|exit") {
    // The range is the whole int range, so the cast below cannot overflow. An absent code exits
    // with 0. exit only asks the event loop to end, so the reply is still returned.
    const auto code = args.optional_integer("code", std::numeric_limits<int>::min(),
                                            std::numeric_limits<int>::max());
    if (!code) return refuse(code.error());
    QCoreApplication::exit(static_cast<int>(code->value_or(0)));
    return ok();
  }
  if (op == "process|restart") {
    // The new process gets the same arguments as this one, apart from the program path in the
    // first place. If the start fails, the running program stays and refuses the operation.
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
