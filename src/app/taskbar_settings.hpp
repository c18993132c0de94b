// The taskbar settings page where the system has none. The first-run guide asks the opener for
// the Windows settings page "ms-settings:taskbar" so the user can switch the program's tray icon
// on there; other desktops have no such page and nothing there opens the address. This window
// of the program's own answers it instead: it shows the same place (personalisation, taskbar,
// the other tray icons) with the program's row and whether this desktop shows its icon.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace tapsmith {

// The settings address that this window stands in for.
inline constexpr const char* kTaskbarSettingsUrl = "ms-settings:taskbar";

// Shows the window and gives it: `open`, the one shown before, when it is still open (it is then
// raised), else a new one. `tray_shown` tells whether the desktop has a notification area for
// the program's icon. The window deletes itself when it is closed.
QWidget* show_taskbar_settings(QWidget* open, const QIcon& icon, const QString& product_name,
                               bool tray_shown);

}  // namespace tapsmith
