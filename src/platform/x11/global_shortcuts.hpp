// System-wide hotkeys on X11: passive key grabs on the root window, on a connection of the
// layer's own whose descriptor the program's event loop watches.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.hpp"

namespace tapsmith::x11 {

// A key combination the program holds a grab for: a key pressed with these modifiers goes to
// the program, not to the focused window, so typing must never press it that way.
struct GrabbedKey {
  xcb_keycode_t keycode = 0;
  std::uint16_t modifiers = 0;  // X modifier bits, without the lock keys

  bool operator==(const GrabbedKey&) const = default;
};

// What the hotkeys tell the typing threads: whether the key of a hotkey is held down (while it
// is, X sends every key to the grab and not to the focused window, so typing waits until it is
// let go), and which combinations are grabbed.
class HotkeyHold {
 public:
  void set(bool held);
  // Gives true once no hotkey key is held, false when `timeout` passed first.
  bool wait_released(std::chrono::milliseconds timeout);

  void set_grabs(std::vector<GrabbedKey> grabs);
  std::vector<GrabbedKey> grabs() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<GrabbedKey> grabs_;
};

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Null when the display cannot be opened. `display` null means $DISPLAY.
  static std::unique_ptr<X11GlobalShortcuts> connect(const char* display = nullptr);
  ~X11GlobalShortcuts() override;

  // The connection's descriptor: call dispatch() when it is readable.
  int fd() const;
  // Handles every event that has arrived; presses and releases go to the handler.
  void dispatch();
  std::shared_ptr<HotkeyHold> hold() const { return hold_; }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  Status register_shortcut(const Shortcut& shortcut) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Status unregister_all() override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;  // X modifier bits, without the lock keys
    bool down = false;
  };

  X11GlobalShortcuts(xcb_connection_t* connection, xcb_window_t root);
  // The modifier combinations a grab is made for: the lock keys in every state.
  std::vector<std::uint16_t> lock_variants() const;
  Status grab(const Grab& g);
  void ungrab(const Grab& g);
  void refresh_num_lock();
  void regrab_for_num_lock();
  void key_event(const xcb_key_press_event_t& event, bool press);
  // Tells the typing threads which combinations are grabbed now.
  void publish_grabs();

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_keycode_t min_keycode_, max_keycode_;
  std::uint16_t num_lock_mask_ = 0;
  std::vector<Grab> grabs_;
  Handler handler_;
  std::shared_ptr<HotkeyHold> hold_ = std::make_shared<HotkeyHold>();
};

}  // namespace tapsmith::x11
