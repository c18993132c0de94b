// Message-only windows: what the clipboard and hotkey calls need as their owner, never shown.
#pragma once

#include <windows.h>

namespace tapsmith::win32 {

// A message-only window of the calling thread, of the window class `class_name` (registered
// with `procedure` by the first call that names it); null when it cannot be made.
HWND create_message_window(const wchar_t* class_name, WNDPROC procedure);

}  // namespace tapsmith::win32
