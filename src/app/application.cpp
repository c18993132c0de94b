#include "app/application.hpp"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/bridge.hpp"
#include "app/framework.hpp"
#include "app/main_window.hpp"
#include "app/page_assets.hpp"
#include "app/page_host.hpp"
#include "app/platform_services.hpp"
#include "app/qt_translations.hpp"
#include "app/quit_signals.hpp"
#include "app/updater.hpp"
#include "core/config/config_file.hpp"
#include "core/page/app_context.hpp"
#include "core/page/commands.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/send_text.hpp"
#include "core/update/signature.hpp"

#ifndef TAPSMITH_UPDATE_HOST
#define TAPSMITH_UPDATE_HOST "https://larkmere.example"
#endif

namespace tapsmith {

namespace {

constexpr int kFatal = 101;

int fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  return kFatal;
}

// The running program as the commands see it.
class ShellCommands final : public CommandContext {
 public:
  ShellCommands(AppDirs& dirs, GlobalShortcuts& shortcuts, CodeSigning& signing, MainWindow& window)
      : dirs_(dirs), shortcuts_(shortcuts), signing_(signing), window_(window) {}

  AppDirs& dirs() override { return dirs_; }
  GlobalShortcuts& shortcuts() override { return shortcuts_; }
  void hide_main_window() override { window_.hide(); }
  std::string code_signature_json() override {
    return serialize_code_signature(get_code_signature(signing_));
  }
  Status show_code_signature_certificate() override {
    const auto handle = static_cast<NativeWindow>(window_.winId());
    if (handle == 0) return fail("アプリのウィンドウを取得できませんでした");
    return show_certificate_dialog(signing_, handle);
  }

 private:
  AppDirs& dirs_;
  GlobalShortcuts& shortcuts_;
  CodeSigning& signing_;
  MainWindow& window_;
};

// The application handle of the hotkey handler; safe to use from typing threads.
class ShellHandle final : public AppHandle {
 public:
  ShellHandle(MainWindow& window, Bridge& bridge) : window_(window), bridge_(bridge) {}

  void show_main_window() override {
    QMetaObject::invokeMethod(
        &window_, [w = &window_] { tapsmith::show_main_window(w); }, Qt::AutoConnection);
  }
  void emit(std::string_view event, std::string_view payload) override {
    bridge_.send_event(QString::fromUtf8(event.data(), static_cast<qsizetype>(event.size())),
                       QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size())));
  }

 private:
  MainWindow& window_;
  Bridge& bridge_;
};

// Makes the tray icon act when a button is released over it, not when it is pressed: the left
// button shows the window, the right one opens the menu. Qt's own tray window (used when the
// desktop's tray is an XEmbed one) acts on the press.
class TrayClicks final : public QObject {
 public:
  TrayClicks(MainWindow& window, QMenu& menu) : window_(window), menu_(menu) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event's type first: the filter also sees events of objects still being built.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease) {
      return false;
    }
    if (!watched->isWidgetType() ||
        std::string_view(watched->metaObject()->className()) != "QSystemTrayIconSys") {
      return false;
    }
    if (type == QEvent::MouseButtonRelease) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton) show_main_window(&window_);
      if (mouse->button() == Qt::RightButton) menu_.popup(mouse->globalPosition().toPoint());
    }
    return true;
  }

 private:
  MainWindow& window_;
  QMenu& menu_;
};

QIcon default_window_icon() {
  QIcon icon;
  for (const char* name : {":/icons/32x32.png", ":/icons/128x128.png", ":/icons/128x128@2x.png"}) {
    const QPixmap pixmap(QString::fromLatin1(name));
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

// The updater's settings. Test builds may point it at a test server through the environment;
// the program as shipped always uses its built-in service and key.
UpdaterOptions updater_options(const AppContext& context, const PlatformServices& services) {
  UpdaterOptions options;
  options.endpoint = QUrl(QString::fromStdString(context.updater.endpoints.front()));
  options.public_key = context.updater.public_key;
  options.current = context.identity.semantic_version;
  options.install = services.install_update;
#ifdef TAPSMITH_UPDATE_TEST_OVERRIDES
  if (const QByteArray v = qgetenv("TAPSMITH_UPDATE_ENDPOINT"); !v.isEmpty()) {
    options.endpoint = QUrl(QString::fromUtf8(v));
  }
  if (const QByteArray v = qgetenv("TAPSMITH_UPDATE_PUBLIC_KEY"); !v.isEmpty()) {
    options.public_key = v.toStdString();
  }
  // The file that an installed package replaces, in place of the program's own.
  if (const QByteArray v = qgetenv("TAPSMITH_UPDATE_INSTALL_TARGET"); !v.isEmpty()) {
    options.install = [files = services.dirs.get(),
                       target = std::filesystem::path(v.toStdString())](std::string_view package) {
      return files->replace_file(target, package);
    };
  }
  options.plain_http_allowed = true;
#endif
  return options;
}

// The typing backend, shared with the typing threads. It keeps the devices it borrows (the
// clipboard) as long as it lives itself.
std::shared_ptr<TypingBackend> shared_typing(PlatformServices& services) {
  return std::shared_ptr<TypingBackend>(
      services.typing.release(),
      [devices = services.devices](TypingBackend* backend) { delete backend; });
}

// Stops the typing, carrying out its clipboard requests meanwhile (those run on this thread);
// then lets go of the backend, which puts the keyboard mapping back here, unless the typing
// still holds it.
void finish_typing(std::shared_ptr<TypingBackend> backend) {
  if (!stop_typing(TYPING_WORKERS, *backend, [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
      })) {
    std::fprintf(stderr, "typing was still going on when the program ended\n");
  }
  backend.reset();
}

std::string script_policy() {
  std::vector<std::string_view> hashes(SCRIPT_HASHES.begin(), SCRIPT_HASHES.end());
  return content_security_policy(hashes);
}

}  // namespace

int run(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks of 128 KiB and more get pages of their own, returned to the system when freed. By
  // default glibc raises this threshold each time such a block is freed, and the engine's start
  // and the page's first load free many: later large blocks then come from the heap, whose freed
  // middle is never given back, and the program sat in the tray holding some 4 MiB more than it
  // used. A fixed threshold keeps glibc from raising it.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
#ifdef SIGXFSZ
  // A save that reaches the file size limit fails with an error instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // Termination signals end the program through its orderly end, as the tray's 終了 does.
  if (Status installed = install_quit_signals(); !installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
  }
  register_page_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);  // the program lives on in the tray
  watch_quit_signals(&app);
  // Qt's dialogs speak Japanese, as the page does.
  if (Status translated = install_qt_translations(app); !translated) {
    std::fprintf(stderr, "%s\n", translated.error().c_str());
  }

  // The built-in configuration, assembled on a start-up thread with an 8 MiB stack.
  std::optional<AppContext> context;
  std::unique_ptr<QThread> startup(
      QThread::create([&] { context = build_context(TAPSMITH_UPDATE_HOST); }));
  startup->setStackSize(8u * 1024u * 1024u);
  startup->start();
  if (!startup->isRunning() && !startup->isFinished()) {
    return fatal("the start-up thread could not be started");
  }
  startup->wait();
  if (!context) return fatal("the application context failed while it was being created");
  QApplication::setApplicationName(QString::fromStdString(context->identity.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(context->identity.version));

  // Facilities: folders, start at login, global shortcuts and typing.
  Result<PlatformServices> platform = connect_platform(QCoreApplication::applicationFilePath());
  if (!platform) return fatal(platform.error().c_str());
  AppDirs& dirs = *platform->dirs;
  Autostart& autostart = *platform->autostart;
  GlobalShortcuts& shortcuts = *platform->shortcuts;
  std::shared_ptr<TypingBackend> typing = shared_typing(*platform);
  shortcuts.set_handler([backend = std::weak_ptr(typing)](std::uint32_t id, ShortcutState state) {
    shortcut_handler(id, state, backend.lock());
  });

  // The page's profile. Named, so that it keeps the page's local storage (the terms consent, the
  // first-run guide's flag) on disk from one start to the next: Qt's default profile keeps
  // nothing. Declared before the window, so it outlives the page.
  QWebEngineProfile profile(QStringLiteral("tapsmith"));

  // The window "main", created hidden, with its page.
  const QIcon icon = default_window_icon();
  MainWindow window(context->main_window);
  window.setWindowIcon(icon);
  PageSchemeHandler scheme_handler(script_policy());
  profile.installUrlSchemeHandler(kPageScheme, &scheme_handler);
  auto* page = new Page(&profile, window.view());
  page->setBackgroundColor(window.page_background());
  window.view()->setPage(page);

  ShellCommands commands(dirs, shortcuts, *platform->signing, window);
  Updater updater(updater_options(*context, *platform));
  Framework framework(*context, &window, &updater);
  Bridge bridge(framework, commands, window.label(), [page] {
    const QUrl url = page->url();
    return url.scheme() + QStringLiteral("://") + url.host();
  });
  QWebChannel channel;
  channel.registerObject(QStringLiteral("tapsmith"), &bridge);
  page->setWebChannel(&channel);
  QWebEngineScript client;
  client.setName(QStringLiteral("tapsmith-client"));
  client.setSourceCode(page_client_script());
  client.setInjectionPoint(QWebEngineScript::DocumentCreation);
  client.setWorldId(QWebEngineScript::MainWorld);
  client.setRunsOnSubFrames(false);
  page->scripts().insert(client);
  page->load(page_url(QString::fromStdString(context->main_window.page)));

  // Set-up, once the event loop runs.
  QSystemTrayIcon tray;
  QMenu tray_menu;
  TrayClicks tray_clicks(window, tray_menu);
  app.installEventFilter(&tray_clicks);
  int setup_status = 0;
  QTimer::singleShot(0, [&] {
    // Qt WebEngine has started by now, and its Chromium has put the signals back to their
    // defaults.
    (void)install_quit_signals();

    // Start at login: written again whenever it is missing or switched off.
    if (auto enabled = autostart.is_enabled(); !enabled || !*enabled) (void)autostart.enable();

    store_app_handle(std::make_shared<ShellHandle>(window, bridge));
    const Config config = load_config(dirs);
    USE_CLIPBOARD.store(config.useClipboard, std::memory_order_relaxed);
    if (const auto failed = register_all(shortcuts, config); !failed.empty()) {
      std::string joined;
      for (const std::string& text : failed)
        joined += (joined.empty() ? "" : ", ") + text;
      std::fprintf(stderr, "他のアプリが使用中で登録できませんでした: %s\n", joined.c_str());
    }

    if (icon.isNull()) {
      std::fprintf(stderr, "missing default window icon\n");
      setup_status = kFatal;
      QCoreApplication::exit(kFatal);
      return;
    }
    QAction* show = tray_menu.addAction(QStringLiteral("ウィンドウを表示"));
    show->setObjectName(QStringLiteral("show"));
    QAction* quit = tray_menu.addAction(QStringLiteral("終了"));
    quit->setObjectName(QStringLiteral("quit"));
    QObject::connect(show, &QAction::triggered, [&window] { show_main_window(&window); });
    QObject::connect(quit, &QAction::triggered, [] { QCoreApplication::exit(0); });
    tray.setIcon(icon);
    tray.setContextMenu(&tray_menu);
    // A left click shows the window; the right button opens the menu (on release, see
    // TrayClicks, where the program's own tray window is used).
    QObject::connect(
        &tray, &QSystemTrayIcon::activated, [&window](QSystemTrayIcon::ActivationReason reason) {
          if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            show_main_window(&window);
          }
        });
    tray.show();

    const QStringList arguments = QCoreApplication::arguments();
    if (!arguments.contains(QStringLiteral("--autostart"))) show_main_window(&window);
  });

  const int code = QApplication::exec();
  // No more presses; the typing threads end before anything they use goes.
  platform->events.reset();
  finish_typing(std::move(typing));
  return setup_status != 0 ? setup_status : code;
}

}  // namespace tapsmith
