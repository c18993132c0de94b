// System-wide hotkeys on Windows: RegisterHotKey on a message-only window of the thread that
// runs the program's event loop. The system posts WM_HOTKEY to that window's queue; whatever
// loop the thread runs delivers it, through the window's procedure or through dispatch().
#pragma once

#include <memory>
#include <vector>

#include "platform/platform.hpp"

// The Windows types this header names, declared as windows.h declares them.
struct HWND__;
struct tagMSG;

namespace tapsmith::win32 {

class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Creates the window on the calling thread, which must be the event loop's: every other call
  // must come from it too. Null when the window cannot be created.
  static std::unique_ptr<Win32GlobalShortcuts> create();
  ~Win32GlobalShortcuts() override;
  Win32GlobalShortcuts(const Win32GlobalShortcuts&) = delete;
  Win32GlobalShortcuts& operator=(const Win32GlobalShortcuts&) = delete;

  // For a native event filter that sees the thread's messages before they are dispatched (Qt's
  // QAbstractNativeEventFilter with event type "windows_generic_MSG"): hands a WM_HOTKEY of
  // this object's window to the handler and gives true, so the filter can stop its dispatch.
  // Gives false for every other message. Messages that reach DispatchMessage instead go to
  // the handler through the window's procedure; either way each press is delivered once.
  bool dispatch(const tagMSG& message);

  HWND__* window() const { return window_; }

  // Windows reports only presses: the handler gets Pressed, never Released.
  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  // RegisterHotKey with MOD_NOREPEAT, so a held combination presses once. Fails when this
  // object holds the combination already, when the key has no virtual key here, and when the
  // system refuses it (another program holds it: ERROR_HOTKEY_ALREADY_REGISTERED).
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Status unregister_all() override;
  // From this object's own registrations.
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  Win32GlobalShortcuts() = default;
  static std::intptr_t __stdcall window_procedure(HWND__* window, unsigned message,
                                                  std::uintptr_t wparam, std::intptr_t lparam);
  void hotkey(std::uintptr_t id);

  HWND__* window_ = nullptr;
  std::vector<Shortcut> registered_;
  Handler handler_;
};

}  // namespace tapsmith::win32
