// The program's system side on Linux: XDG folders and autostart entry, X11 hotkeys and typing,
// Qt's clipboard, and a program file that carries no embedded signature.
#include <qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>

#include "app/platform_services.hpp"
#include "platform/linux/app_dirs.hpp"
#include "platform/linux/autostart.hpp"
#include "platform/linux/code_signing.hpp"
#include "platform/qt/clipboard.hpp"
#include "platform/qt/x11_hotkey_events.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/typing.hpp"

namespace tapsmith {

Result<PlatformServices> connect_platform(const QString& program) {
  auto shortcuts = x11::X11GlobalShortcuts::connect();
  if (!shortcuts) {
    return fail("global hotkeys need an X11 display (Xorg, or XWayland with QT_QPA_PLATFORM=xcb)");
  }
#ifdef TAPSMITH_UPDATE_TEST_OVERRIDES
  // Test builds: the tests' machine may be loaded far beyond a user's; its harness says how long
  // a press may wait for the event loop there.
  if (const char* ms = std::getenv("TAPSMITH_TEST_PRESS_DEADLINE_MS"); ms != nullptr && *ms != 0)
    shortcuts->set_press_deadline(std::chrono::milliseconds(std::atoi(ms)));
#endif
  auto dirs = std::make_unique<XdgAppDirs>(XdgAppDirs::from_environment());
  const std::filesystem::path file = program.toStdString();
  auto clipboard = std::make_shared<QtClipboard>();

  PlatformServices services;
  services.devices = clipboard;
  services.autostart = std::make_unique<XdgAutostart>(*dirs, "Tapsmith", file,
                                                      std::vector<std::string>{"--autostart"});
  services.typing = std::make_unique<x11::X11TypingBackend>("", shortcuts->hold(), *clipboard);
  services.signing = std::make_unique<LinuxCodeSigning>();
  // The program file is replaced whole, so a failure leaves the running version in place.
  services.install_update = [files = dirs.get(), file](std::string_view package) {
    return files->replace_file(file, package);
  };
  // The layer reads presses on a thread of its own and hands them over through a descriptor
  // that the event loop watches.
  auto events = std::make_shared<X11HotkeyEvents>(*shortcuts);
  // While one of the program's windows has the focus, a hotkey reaches it as a key, so that
  // the editor can record a combination a snippet holds. Qt's windows are those of its own
  // X connection.
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
    if (xcb_connection_t* qt = x11->connection()) {
      const xcb_setup_t* setup = xcb_get_setup(qt);
      shortcuts->set_own_windows(setup->resource_id_base, setup->resource_id_mask);
    }
  }
  services.events = events;
  services.dirs = std::move(dirs);
  services.shortcuts = std::move(shortcuts);
  return services;
}

}  // namespace tapsmith
