// The program's system side on Windows: the Win32 layer. Hotkey presses arrive as WM_HOTKEY
// messages in the main thread's queue, where Qt's native event filter hands them over.
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSaveFile>

#include "app/platform_services.hpp"
#include "platform/win32/app_dirs.hpp"
#include "platform/win32/autostart.hpp"
#include "platform/win32/code_signing.hpp"
#include "platform/win32/global_shortcuts.hpp"
#include "platform/win32/typing.hpp"
// After the core's headers: windows.h defines the key names that they declare as constants.
#include <windows.h>

namespace tapsmith {

namespace {

// Hands the WM_HOTKEY messages of the shortcuts' window to them before Qt dispatches them.
class HotkeyMessages final : public QAbstractNativeEventFilter {
 public:
  explicit HotkeyMessages(win32::Win32GlobalShortcuts& shortcuts) : shortcuts_(shortcuts) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~HotkeyMessages() override {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  }
  HotkeyMessages(const HotkeyMessages&) = delete;
  HotkeyMessages& operator=(const HotkeyMessages&) = delete;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    return type == "windows_generic_MSG" && shortcuts_.dispatch(*static_cast<const MSG*>(message));
  }

 private:
  win32::Win32GlobalShortcuts& shortcuts_;
};

// Saves the checked installer package among the user's temporary files and starts the system
// installer on it in passive mode (a progress bar, no questions); the page then restarts the
// program.
Status run_installer(std::string_view package) {
  const QString path = QDir::temp().filePath(QStringLiteral("tapsmith-update.msi"));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(package.data(), static_cast<qint64>(package.size())) !=
          static_cast<qint64>(package.size()) ||
      !file.commit()) {
    return fail(file.errorString().toStdString());
  }
  if (!QProcess::startDetached(
          QStringLiteral("msiexec.exe"),
          {QStringLiteral("/i"), QDir::toNativeSeparators(path), QStringLiteral("/passive")})) {
    return fail("the installer could not be started");
  }
  return {};
}

}  // namespace

Result<PlatformServices> connect_platform(const QString& program) {
  auto shortcuts = win32::Win32GlobalShortcuts::create();
  if (!shortcuts) return fail("the window for global hotkeys could not be created");

  PlatformServices services;
  services.dirs = std::make_unique<win32::Win32AppDirs>();
  services.autostart = std::make_unique<win32::Win32Autostart>(
      "Tapsmith", QDir::toNativeSeparators(program).toStdWString(),
      std::vector<std::string>{"--autostart"});
  services.typing = std::make_unique<win32::Win32TypingBackend>();
  services.signing = std::make_unique<win32::Win32CodeSigning>();
  services.install_update = run_installer;
  services.events = std::make_shared<HotkeyMessages>(*shortcuts);
  services.shortcuts = std::move(shortcuts);
  return services;
}

}  // namespace tapsmith
