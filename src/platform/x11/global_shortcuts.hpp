// System-wide hotkeys on X11: passive key grabs on the root window, on a connection of the
// layer's own that a thread of its own reads.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/system/platform.hpp"

namespace tapsmith::x11 {

// A key combination the program holds a grab for: a key pressed with these modifiers goes to
// the program, not to the focused window, so typing must never press it that way.
struct GrabbedKey {
  xcb_keycode_t keycode = 0;
  std::uint16_t modifiers = 0;  // X modifier bits, without the lock keys

  bool operator==(const GrabbedKey&) const = default;
};

// What the hotkeys tell the typing threads: whether the key of a hotkey is held down (while it
// is, the server repeats it into the focused window with whatever modifiers are down, so typing
// waits until it is let go), and which combinations are grabbed.
class HotkeyHold {
 public:
  void set(bool held);
  // Gives true once no hotkey key is held, false when `timeout` passed first.
  bool wait_released(std::chrono::milliseconds timeout);

  void set_grabs(std::vector<GrabbedKey> grabs);
  std::vector<GrabbedKey> grabs() const;
  // Held by the typing while it sends one part of a text (from reading grabs() until the part
  // has reached the server), and by the hotkeys while they make grabs and publish them: a grab
  // is never made while keys that could set it off are on their way.
  std::unique_lock<std::mutex> keep_grabs();

 private:
  std::mutex grabs_kept_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<GrabbedKey> grabs_;
};

// What the keyboard extension gives the hotkeys: the code of its first event (0 without it),
// and after how long a held key starts to repeat.
struct XkbSetup {
  std::uint8_t first_event = 0;
  std::uint32_t repeat_delay = 660;  // ms, the server's default
};

// Presses are read on a thread of the layer's own and handed to the thread that calls
// dispatch(); registration happens on that thread too. One lock guards the grabs and the
// requests that change them, so the two threads may share the X connection.
class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // A press that took longer than this to reach dispatch() is dropped: the program was held up
  // meanwhile, and the text would arrive late, perhaps into another window.
  static constexpr std::chrono::milliseconds kPressDeadline{1000};
  // How often the keyboard is looked at while a hotkey's key is down: its release goes to the
  // focused window, not to this program.
  static constexpr std::chrono::milliseconds kHeldKeyPoll{10};

  // Null when the display cannot be opened. `display` null means $DISPLAY. `clock` measures how
  // long a press waited for dispatch() (the steady clock when empty).
  static std::unique_ptr<X11GlobalShortcuts> connect(const char* display = nullptr,
                                                     Clock clock = {});
  ~X11GlobalShortcuts() override;

  // Replaces kPressDeadline; for test builds on machines so loaded that the event loop is held
  // up longer than a user's ever is.
  void set_press_deadline(std::chrono::milliseconds deadline) { press_deadline_ = deadline; }

  // Readable while presses wait: call dispatch() then.
  int fd() const { return ready_fd_; }
  // Hands the presses and releases read so far to the handler, on the calling thread.
  void dispatch();
  std::shared_ptr<HotkeyHold> hold() const { return hold_; }
  // The windows of this program: those whose ids the X connection that made them hands out
  // (its resource id base and mask). While one of them has the keyboard focus, a hotkey's press
  // goes to it as an ordinary key (so that the editor can record it) and types nothing.
  void set_own_windows(std::uint32_t id_base, std::uint32_t id_mask) {
    own_windows_.store((std::uint64_t{id_base} << 32) | id_mask);
  }

  // The server time of the latest change of the keys' symbols or of the modifier map of the
  // keyboard device `device` that this layer has heard of (none before the first). The server
  // tells every client that listens for such changes, for each device with a time of its own,
  // so another client's notice of an earlier change of that device is overtaken by this one,
  // whose notice is on its way to that client too.
  std::optional<xcb_timestamp_t> latest_keymap_change(std::uint8_t device) const {
    const std::uint64_t latest = latest_keymap_change_[device].load();
    if (latest == 0) return std::nullopt;
    return static_cast<xcb_timestamp_t>(latest);
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  Status register_shortcut(const Shortcut& shortcut) override;
  std::vector<Status> register_shortcuts(std::span<const Shortcut> shortcuts) override;
  // Releases and grabs only what changes; a combination that stays keeps its grab.
  std::vector<Status> replace_shortcuts(std::span<const Shortcut> shortcuts) override;
  Status unregister_shortcut(const Shortcut& shortcut) override;
  Status unregister_all() override;
  bool is_registered(const Shortcut& shortcut) const override;

 private:
  struct Grab {
    Shortcut shortcut;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;  // X modifier bits, without the lock keys
    bool down = false;
    xcb_timestamp_t pressed_at = 0;  // server time of the press that put it down
  };
  struct Event {
    std::uint32_t id;
    ShortcutState state;
    std::chrono::steady_clock::time_point taken;
  };

  X11GlobalShortcuts(xcb_connection_t* connection, xcb_window_t root, Clock clock, XkbSetup xkb);
  // The modifier combinations a grab is made for, without the lock keys: its own, and AltGr in
  // place of Control+Alt.
  std::vector<std::uint16_t> modifier_sets(std::uint16_t modifiers) const;
  // The same with the lock keys in every state.
  std::vector<std::uint16_t> grabbed_states(std::uint16_t modifiers) const;
  // Grabs every item, asking the server once for all; an item refused in any state is taken
  // back whole. Gives whether each item was grabbed.
  std::vector<bool> grab_all(std::span<const Grab> items);
  void ungrab(const Grab& g);
  // Grabs the combinations of the list that are not held yet. Without `replace` one held
  // already fails; with it, it stays held as it is and every grab the list does not name is
  // released before the new ones are asked for.
  std::vector<Status> change_grabs(std::span<const Shortcut> shortcuts, bool replace);
  // Reads the Num Lock and AltGr modifiers; gives whether either moved.
  bool refresh_modifiers();
  void regrab_after_mapping_change();
  // Tells the typing threads which combinations are grabbed now, and whether a key is down.
  void publish_grabs();
  void publish_hold();

  void read_events();
  void handle(xcb_generic_event_t* event);
  void xkb_event(const xcb_generic_event_t* event);
  bool touches_modifier_key(int first, int count) const;
  void key_press(const xcb_key_press_event_t& event);
  void key_release(xcb_keycode_t keycode);
  void poll_held_keys();
  void hand_over(std::uint32_t id, ShortcutState state);
  // Lets the reader look at the connection again after this thread read from it.
  void wake_reader();

  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_keycode_t min_keycode_, max_keycode_;
  Clock clock_;
  std::atomic<std::chrono::milliseconds> press_deadline_{kPressDeadline};
  XkbSetup xkb_;

  // Guards everything below up to the reader, and the grab requests.
  mutable std::mutex mutex_;
  std::uint16_t num_lock_mask_ = 0;
  std::uint16_t level3_mask_ = 0;  // the AltGr modifier; 0 when the keymap has none
  std::vector<xcb_keycode_t> modifier_keycodes_;
  std::vector<Grab> grabs_;

  std::mutex events_mutex_;
  std::vector<Event> events_;  // read, not yet dispatched

  Handler handler_;
  std::shared_ptr<HotkeyHold> hold_ = std::make_shared<HotkeyHold>();
  std::atomic<std::uint64_t> own_windows_{0};  // id base << 32 | id mask; 0 when unknown
  // For each device: 1 << 32 | server time; 0 when none.
  std::array<std::atomic<std::uint64_t>, 256> latest_keymap_change_{};
  bool own_window_focused();
  std::atomic<bool> stop_{false};
  int ready_fd_ = -1;  // eventfd: events wait for dispatch()
  int wake_fd_ = -1;   // eventfd: the reader should look at the connection
  std::thread reader_;
};

}  // namespace tapsmith::x11
