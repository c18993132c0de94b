// SIGTERM, SIGINT and SIGHUP end the program the way the tray's "終了" does: the handler only
// writes to a pipe, and the event loop, which watches the pipe, asks itself to exit with 0. So
// the program leaves through its orderly end (typing stopped, the keyboard mapping put back,
// hotkeys released) instead of dying where it stands.
#pragma once

#include <QObject>

#include "core/result.hpp"

namespace tapsmith {

// Installs the handlers. A signal that was ignored when the first call came (a program started
// with nohup, say) is kept ignored. Call it early, and again once Qt WebEngine has started: its
// Chromium puts these signals back to their defaults when it starts. Until watch_quit_signals,
// a signal waits in the pipe.
Status install_quit_signals();

// Exits the running event loop with 0 once one of the signals has come (also one that came
// before this call). Needs the QCoreApplication; the watcher belongs to `parent`.
void watch_quit_signals(QObject* parent);

}  // namespace tapsmith
