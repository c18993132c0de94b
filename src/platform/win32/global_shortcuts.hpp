// System-wide hotkeys on Windows: RegisterHotKey on a message-only window of the thread that
// runs the program's event loop. The system posts WM_HOTKEY to that window's queue; whatever
// loop the thread runs delivers it, through the window's procedure or through dispatch().
//
// The system matches a hotkey by virtual key in the keyboard layout of the window in front, and
// the virtual key of a key that writes a character (KeyQ, Semicolon …) differs between layouts.
// So those are registered in the front window's layout, and while any is held a timer of the
// window looks at that layout a few times a second and registers them anew when it changed (a
// message-only window hears of no input-language change).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/system/platform.hpp"

// The Windows types this header names, declared as windows.h declares them.
struct HWND__;
struct HKL__;
struct tagMSG;

namespace tapsmith::win32 {

class Win32GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Where the keys are: the layout that hotkeys are matched in now, and a key's virtual key in
  // a layout (0: none). The program takes the system's; tests put in layouts of their own.
  struct Keyboard {
    std::function<HKL__*()> layout;
    std::function<std::uint16_t(Key, HKL__*)> virtual_key;
  };
  static Keyboard system_keyboard();

  // Creates the window on the calling thread, which must be the event loop's: every other call
  // must come from it too. Null when the window cannot be created.
  static std::unique_ptr<Win32GlobalShortcuts> create(Keyboard keyboard = system_keyboard());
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
  // object holds the combination already, when Windows cannot hold the key as a hotkey
  // (usable_as_hotkey), when the key has no virtual key in the layout, and when the system
  // refuses it (another program holds it: ERROR_HOTKEY_ALREADY_REGISTERED).
  Status register_shortcut(const Shortcut& shortcut) override;
  // Keeps the registrations that stay and registers the new ones with register_shortcut. One
  // that this object keeps for a layout without its key is registered anew, so it fails again
  // while the layout lacks the key, as it would after unregister_all.
  std::vector<Status> replace_shortcuts(std::span<const Shortcut> shortcuts) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Status unregister_all() override;
  // From this object's own registrations.
  bool is_registered(const Shortcut& shortcut) const override;
  // Not for the keys of usable_as_hotkey.
  bool can_hold(const Shortcut& shortcut) const override;

  // Registers the layout-dependent combinations anew when the layout changed since they were
  // registered; the window's timer calls it. A combination whose key the new layout lacks, or
  // that another program holds there, stays this object's and is tried again at the next change.
  void follow_layout();

 private:
  explicit Win32GlobalShortcuts(Keyboard keyboard) : keyboard_(std::move(keyboard)) {}
  static std::intptr_t __stdcall window_procedure(HWND__* window, unsigned message,
                                                  std::uintptr_t wparam, std::intptr_t lparam);
  void hotkey(std::uintptr_t id);
  void update_timer();

  struct Held {
    Shortcut shortcut;
    std::uint16_t virtual_key = 0;  // what the system holds it by
    bool active = false;            // whether the system holds it now
  };

  Keyboard keyboard_;
  HWND__* window_ = nullptr;
  HKL__* layout_ = nullptr;  // the layout the registrations were made in
  bool timer_ = false;
  std::vector<Held> held_;
  Handler handler_;
};

}  // namespace tapsmith::win32
