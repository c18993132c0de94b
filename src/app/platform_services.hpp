// The system's side of the program, one set per operating system: the build compiles either
// platform_linux.cpp (XDG folders and autostart, X11 hotkeys and typing, Qt's clipboard) or
// platform_windows.cpp (the Win32 layer). The shell speaks to the set only through the core's
// interfaces.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "core/system/code_signing.hpp"
#include "core/system/platform.hpp"

namespace tapsmith {

struct PlatformServices {
  // Devices that the services below borrow (Linux: the clipboard). Released last.
  std::shared_ptr<void> devices;
  std::unique_ptr<AppDirs> dirs;
  std::unique_ptr<Autostart> autostart;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::unique_ptr<TypingBackend> typing;
  std::unique_ptr<CodeSigning> signing;
  // Installs an update package whose signature has been checked.
  std::function<Status(std::string_view package)> install_update;
  // What feeds hotkey presses into Qt's event loop. Released first.
  std::shared_ptr<void> events;
};

// Connects to the system on the thread that runs the event loop (QApplication exists).
// `program` is the program's file (the start-at-login entry runs it; Linux updates replace it).
// Fails with a message when global hotkeys cannot work here.
Result<PlatformServices> connect_platform(const QString& program);

}  // namespace tapsmith
