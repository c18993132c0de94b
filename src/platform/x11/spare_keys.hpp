// The spare keycodes through which characters the layout lacks are typed, and the policy that
// says when one of their places may be mapped anew.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/x11/keymap.hpp"
#include "platform/x11/spare_record.hpp"

namespace tapsmith::x11 {

using Clock = std::chrono::steady_clock;

// A character the layout lacks is typed through a spare keycode mapped to it: each spare keycode
// offers up to sixteen places (four XKB groups of up to four levels), chosen with a group lock,
// Shift and a locked third-level modifier (the AltGr level, where the keymap has one). The more
// places, the fewer changes of the mapping: a text with no more distinct missing characters
// than there are places never changes a place that keys are still in flight for.
//
// How spare places are reused. A receiving program translates a key event with the mapping
// it knows when it reads the event, not when the key was sent, so a place keeps its keysym
// until the receiver has handled every key sent through it. Programs that speak _NET_WM_PING
// say so themselves: their answer to a ping comes after the keys sent before it. For the
// others (xterm, for one) a place is held for a time: the receiver is assumed to need
// `per_key` for each key and `per_remap` for each change of the mapping, and the place stays
// as it is for `hold` beyond that.
struct SparePolicy {
  std::chrono::milliseconds hold{250};
  std::chrono::microseconds per_key{2000};
  std::chrono::microseconds per_remap{20000};
  // How long an answer to a ping is waited for. A program that lists the ping but does not
  // answer in time is given `slowest_per_key` for each key instead of `per_key`, and four
  // times the hold. A program that has answered a ping of the same text is busy, not silent:
  // its answer is waited for up to `busy_ping_timeout` (a Qt field on a loaded machine took
  // longer than `ping_timeout` for a few hundred keys), since no guess of its time is safe.
  std::chrono::milliseconds ping_timeout{5000};
  std::chrono::milliseconds busy_ping_timeout{60000};
  std::chrono::microseconds slowest_per_key{10000};
};

// The spare keycodes, what their places are mapped to, and how far the receiver has read the
// keys sent through them. It has one owner at a time: the backend keeps it between texts and
// lends it whole to the devices that type a text, so the one typing thread works on it
// without a lock.
struct SpareKeys {
  struct Slot {
    xcb_keycode_t keycode;
    std::uint8_t group;  // 0-3, chosen with a group lock
    std::uint8_t level;  // 0-3: 1 needs Shift, 2 the third-level modifier, 3 both
    Keysym keysym = 0;   // 0: nothing mapped

    bool shifted() const { return (level & 1) != 0; }
    bool third() const { return (level & 2) != 0; }
  };

  // When a spare keycode may be mapped anew.
  struct Use {
    std::uint64_t part = 0;  // the last batch part sent through it (0: none)
    Clock::time_point free_at{};
    Clock::time_point silent_free_at{};  // for a receiver that lists the ping but is silent
  };

  // A key type of the server's keymap whose first four levels are chosen by Shift and one
  // other modifier, in the order of the levels of a Slot.
  struct LevelType {
    std::uint8_t index = 0;     // its place in the keymap's list of key types
    std::uint8_t levels = 4;    // how many it has: a key of the type holds that many per group
    std::uint8_t modifier = 0;  // the real modifier bit that chooses levels 3 and 4
  };

  SpareKeys(SparePolicy p, std::optional<std::filesystem::path> record)
      : policy(p), record_path(std::move(record)) {}

  // Takes the spare keycodes, forgetting what their places held (when the keymap was loaded
  // anew). Keycodes kept from before keep their use. Shift levels only when the keyboard has a
  // Shift key, the upper two levels only with a key type that has them.
  void adopt(const std::vector<xcb_keycode_t>& keycodes, bool with_shift,
             std::optional<LevelType> levels);
  bool is_spare(xcb_keycode_t keycode) const;
  std::vector<xcb_keycode_t> keycodes() const;  // in increasing order

  SparePolicy policy;
  std::optional<std::filesystem::path> record_path;
  bool adopted = false;
  // How often the places were taken: a place's index stands for the same place while this stays.
  std::uint64_t adoptions = 0;
  // The places, keycode by keycode: places_per_key of them for each spare keycode.
  std::vector<Slot> slots;
  std::size_t places_per_key = 0;
  std::optional<LevelType> four_levels;
  std::map<xcb_keycode_t, Use> uses;
  Clock::time_point receiver_busy_until{};
  Clock::time_point slow_receiver_busy_until{};
  // The last window that listed the ping and did not answer.
  xcb_window_t silent_window = XCB_NONE;
  // Batch parts sent, and how many of them the receiver is known to have handled.
  std::uint64_t parts_sent = 0;
  std::uint64_t parts_handled = 0;
  // The keysyms the program's last change put on each keycode.
  std::map<xcb_keycode_t, std::set<Keysym>> on_keys;
};

// The key type of the server's keymap with the fewest levels whose upper levels are chosen by
// Shift and one other modifier that programs take as part of typing; none when it has no such.
std::optional<SpareKeys::LevelType> find_four_levels(xcb_connection_t* c,
                                                     std::uint16_t num_lock_mask);

// Unmaps the keycodes that hold nothing but keysyms the program put there; others are left
// as another program (or a new keymap) made them.
void unmap_ours(xcb_connection_t* c, const SpareRecord& ours);

// The spare keycodes of a keymap: those with no keysym, and those that still hold nothing but
// what the program put there.
std::vector<xcb_keycode_t> spare_keycodes(const Keymap& keymap,
                                          const std::map<xcb_keycode_t, std::set<Keysym>>& ours);

}  // namespace tapsmith::x11
