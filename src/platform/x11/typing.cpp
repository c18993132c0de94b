#include "platform/x11/typing.hpp"

#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/x11/connection.hpp"
#include "platform/x11/key_steps.hpp"
#include "platform/x11/ping.hpp"
#include "platform/x11/spare_keys.hpp"
#include "platform/x11/spare_record.hpp"
#include "platform/x11/xkb.hpp"

namespace tapsmith::x11 {

namespace {

using namespace std::chrono_literals;

constexpr Keysym kShiftL = 0xffe1;

// The most keys one part of a batch presses. Before each part the typing lets go of modifiers
// that the user pressed meanwhile (the Control and Alt of another hotkey, say) and reads the
// grabs again, so such a key can meet only keys of the part under way: a part reaches the server
// within a fraction of a millisecond, and the check costs one round trip.
constexpr std::size_t kPartPresses = 16;
// How many steps past a part that maps spare keycodes are looked through for characters to put
// on the places still empty (see send_steps).
constexpr std::size_t kLookAhead = 1024;
// How long a part waits for a hotkey's key to be let go before it is typed all the same.
constexpr auto kHotkeyReleaseWait = 10s;
// How long a text waits for the server to take in a key that a grab holds back (see
// confirm_held); after that, it goes on without waiting for the rest of the text.
constexpr auto kFrozenWait = 10s;
// How long modifiers held when a text begins are waited for before they are let go.
constexpr auto kStartModifierWait = 1s;
constexpr Keysym kCapsLock = 0xffe5;

void pin(std::vector<xcb_keycode_t>& pinned, xcb_keycode_t keycode) {
  if (std::find(pinned.begin(), pinned.end(), keycode) == pinned.end()) pinned.push_back(keycode);
}

// Sets up XKB on the connection and selects the notices of keymap changes; gives the code of
// XKB's first event (0 when XKB is missing).
std::uint8_t watch_keymap(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
  if (xkb == nullptr || !xkb->present) return 0;
  const std::uint16_t events =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  const std::uint16_t parts = 0xff;  // every part of the map
  xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, parts, parts, nullptr);
  return xkb->first_event;
}

// Sets the `affect` bits of the keyboard's internal modifiers to those of `internal`, and the
// `ignore_affect` bits of its ignore-lock modifiers to those of `ignore`.
void set_modifier_controls(xcb_connection_t* c, std::uint8_t affect, std::uint8_t internal,
                           std::uint8_t ignore_affect, std::uint8_t ignore) {
  const std::uint8_t no_repeat_change[32] = {};
  xcb_xkb_set_controls(c, XCB_XKB_ID_USE_CORE_KBD, affect, internal, ignore_affect, ignore, 0, 0, 0,
                       0, 0, 0, 0, 0, 0,
                       XCB_XKB_CONTROL_INTERNAL_MODS | XCB_XKB_CONTROL_IGNORE_LOCK_MODS, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, no_repeat_change);
}

void set_ignore_lock(xcb_connection_t* c, std::uint8_t affect, std::uint8_t mods) {
  set_modifier_controls(c, 0, 0, affect, mods);
}

class X11TypingDevices final : public TypingDevices, public KeyInjector, public KeyState {
 public:
  X11TypingDevices(xcb_connection_t* c, Keymap keymap, std::uint8_t group,
                   std::uint8_t group_offset, std::uint8_t locked_mods, std::uint8_t xkb_event,
                   X11TypingBackend& backend, std::shared_ptr<HotkeyHold> hold,
                   Clipboard& clipboard, std::unique_ptr<SpareKeys> spare,
                   const std::atomic<bool>& stopping, SystemSleeper& sleeper)
      : connection_(c),
        keymap_(std::move(keymap)),
        backend_(backend),
        hold_(std::move(hold)),
        clipboard_(clipboard),
        spare_(std::move(spare)),
        stopping_(stopping),
        sleeper_(sleeper),
        ping_(c),
        xkb_event_(xkb_event),
        user_group_(group),
        group_(group),
        group_offset_(group_offset),
        third_modifier_(spare_->four_levels ? spare_->four_levels->modifier : 0),
        user_third_((locked_mods & third_modifier_) != 0),
        third_(user_third_) {
    shift_ = keymap_.keycode_for(kShiftL).value_or(0);
  }
  X11TypingDevices(const X11TypingDevices&) = delete;
  X11TypingDevices& operator=(const X11TypingDevices&) = delete;
  ~X11TypingDevices() override {
    restore_ignored_locks();
    backend_.give_back(std::move(spare_));
  }

  KeyInjector& injector() override { return *this; }
  KeyState& key_state() override { return *this; }
  Clipboard& clipboard() override { return clipboard_; }

  bool is_down(std::uint16_t vk) override {
    const auto keysym = keysym_of_vk(vk);
    const auto keycode = keysym ? keymap_.keycode_for(*keysym) : std::nullopt;
    if (!keycode) return false;
    xcb_connection_t* c = connection_.get();
    Reply<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr),
                                          &std::free);
    return reply && ((reply->keys[*keycode / 8] >> (*keycode % 8)) & 1) != 0;
  }

  std::size_t send(std::span<const KeyboardRecord> batch) override;

 private:
  // Where a key is pressed: the layout's own key, or a spare place mapped to it.
  struct Place {
    xcb_keycode_t keycode = 0;
    bool shifted = false;
    std::optional<std::size_t> slot;  // index into the spare places; none for the layout's keys
  };

  void key(bool press, xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  bool caps_lock_on() {
    xcb_connection_t* c = connection_.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr), &std::free);
    return reply && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
  }
  bool remap(const std::vector<xcb_keycode_t>& keycodes);
  bool state_differs(std::uint8_t group, bool third) const {
    return group != group_ || (third && third_modifier_ != 0) != third_;
  }
  void use_state(std::uint8_t group, bool third);
  void release_held();
  void confirm_held();
  void ignore_third_lock_in_grabs();
  void restore_ignored_locks();
  void choose_hidden(const std::vector<Step>& steps);
  void hide_user_modifiers(bool hide);
  std::size_t send_steps(const std::vector<Step>& steps);

  void take_events();
  void reload_keymap();
  std::optional<std::uint16_t> modifiers_for_part();
  bool keys_in_the_way(const xcb_query_keymap_reply_t& down);
  bool wait_keys_let_go();
  bool own_down(xcb_keycode_t keycode) const {
    return std::find(own_down_.begin(), own_down_.end(), keycode) != own_down_.end();
  }
  static bool is_down(const xcb_query_keymap_reply_t& down, xcb_keycode_t keycode) {
    return ((down.keys[keycode / 8] >> (keycode % 8)) & 1) != 0;
  }
  bool grabbed(xcb_keycode_t keycode, std::uint16_t modifiers) const;
  bool grabbed_keycode(xcb_keycode_t keycode) const;
  bool key_free(xcb_keycode_t keycode, Clock::time_point now) const;
  bool wait_for_receiver();
  bool ping_and_wait(xcb_window_t target, std::chrono::milliseconds timeout);
  void reload_if_changed();
  void wait_mapping_seen();
  bool wait_hotkey_released();
  void remember(const std::vector<xcb_keycode_t>& keycodes);

  Connection connection_;
  Keymap keymap_;
  X11TypingBackend& backend_;
  std::shared_ptr<HotkeyHold> hold_;
  Clipboard& clipboard_;
  std::unique_ptr<SpareKeys> spare_;  // lent by the backend while these devices are open
  const std::atomic<bool>& stopping_;
  SystemSleeper& sleeper_;
  PingBarrier ping_;
  std::uint8_t xkb_event_ = 0;
  bool keymap_changed_ = false;
  std::vector<GrabbedKey> grabs_;
  // For one batch: whether the focused program answers pings (unknown until first needed).
  std::optional<bool> pings_;
  bool silent_ = false;    // it lists the ping but did not answer
  bool answered_ = false;  // it has answered a ping of this batch
  // Until when the batch waits for keys the user holds (set at its first wait).
  std::optional<Clock::time_point> wait_end_;
  bool begun_ = false;  // a part of the text has gone out
  // Until when modifiers held before the text's first key are waited for (set at the first).
  std::optional<Clock::time_point> start_wait_end_;
  // Modifier keys the batch itself holds down (Control of the paste), by keycode.
  std::vector<xcb_keycode_t> own_down_;
  // The last key of the text pressed, whose release is held back until the next key goes (see
  // confirm_held); whether Shift went down with it.
  struct Held {
    xcb_keycode_t keycode = 0;
    bool shifted = false;
  };
  std::optional<Held> held_;
  bool frozen_too_long_ = false;   // a grab held a key of this batch back past kFrozenWait
  std::vector<std::size_t> fill_;  // empty places of keycodes taken for new keysyms
  std::uint64_t fill_adoption_ = 0;
  xcb_keycode_t shift_ = 0;
  std::uint8_t user_group_ = 0;      // the group the user's layout is on
  std::uint8_t group_ = 0;           // the group keys read their symbols from now
  std::uint8_t group_offset_ = 0;    // base and latched group, which a lock adds to
  std::uint8_t third_modifier_ = 0;  // the modifier of the upper levels (0: none)
  bool user_third_ = false;          // whether the user had it locked
  bool third_ = false;               // whether it is locked now
  // Modifiers this text added to the keyboard's ignore-lock modifiers, to be taken out again.
  std::uint8_t ignored_locks_ = 0;
  // The modifiers hidden from windows while a part goes out (see choose_hidden), and those of
  // them added to the ignore-lock modifiers meanwhile.
  std::uint8_t hidden_ = 0;
  std::uint8_t hidden_ignored_ = 0;
};

// Reads the events that came on the connection: answers to pings, and notices of keymap
// changes. A change of the spare keys' symbols alone is the program's own.
void X11TypingDevices::take_events() {
  xcb_connection_t* c = connection_.get();
  while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
    Reply<xcb_generic_event_t> owner(event, &std::free);
    if (ping_.take(event) || xkb_event_ == 0 || (event->response_type & 0x7f) != xkb_event_) {
      continue;
    }
    const std::uint8_t kind = event->pad0;  // the XKB event's own type
    if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
      keymap_changed_ = true;
    } else if (kind == XCB_XKB_MAP_NOTIFY) {
      const auto* map = reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
      const auto within_spare = [&](xcb_keycode_t first, std::uint8_t count) {
        for (int k = first; k < first + count; ++k) {
          if (!spare_->is_spare(static_cast<xcb_keycode_t>(k))) return false;
        }
        return true;
      };
      const std::uint16_t ours = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                 XCB_XKB_MAP_PART_KEY_BEHAVIORS |
                                 XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
      const bool own = (map->changed & ~ours) == 0 &&
                       within_spare(map->firstKeySym, map->nKeySyms) &&
                       within_spare(map->firstKeyAct, map->nKeyActs) &&
                       within_spare(map->firstKeyBehavior, map->nKeyBehavior) &&
                       within_spare(map->firstKeyExplicit, map->nKeyExplicit) &&
                       within_spare(map->firstModMapKey, map->nModMapKeys) &&
                       within_spare(map->firstVModMapKey, map->nVModMapKeys);
      if (!own) keymap_changed_ = true;
    }
  }
}

// After a new keymap: the layout's keys are read again and the spare keycodes taken again (the
// empty ones, and those that still hold only what the program put there). Places whose keys
// were sent and may not have been read yet (the receiver has not said so) are mapped again at
// once as they were, where their keycode is still spare: a receiver that is behind reads those
// keys after the new keymap, and would find nothing on them. The other places are forgotten.
// Called with the server held, so that the keymap read is the one the places go into.
void X11TypingDevices::reload_keymap() {
  keymap_changed_ = false;
  fill_.clear();
  xcb_connection_t* c = connection_.get();
  Reply<xcb_xkb_get_state_reply_t> state(
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr),
      &std::free);
  if (state) {
    user_group_ = group_ = state->group;
    group_offset_ = static_cast<std::uint8_t>((state->group - state->lockedGroup + 4) % 4);
  }
  auto keymap = Keymap::read(c, user_group_);
  if (!keymap) return;
  keymap_ = std::move(*keymap);
  shift_ = keymap_.keycode_for(kShiftL).value_or(0);
  const Clock::time_point now = Clock::now();
  std::vector<SpareKeys::Slot> unread;
  for (const SpareKeys::Slot& slot : spare_->slots) {
    if (slot.keysym != 0 && !key_free(slot.keycode, now)) unread.push_back(slot);
  }
  spare_->adopt(spare_keycodes(keymap_, spare_->on_keys), shift_ != 0,
                find_four_levels(c, keymap_.num_lock_mask()));
  std::vector<xcb_keycode_t> again;
  for (SpareKeys::Slot& slot : spare_->slots) {
    const auto before = std::find_if(unread.begin(), unread.end(), [&](const auto& u) {
      return u.keycode == slot.keycode && u.group == slot.group && u.level == slot.level;
    });
    if (before == unread.end()) continue;
    slot.keysym = before->keysym;
    if (std::find(again.begin(), again.end(), slot.keycode) == again.end())
      again.push_back(slot.keycode);
  }
  if (!remap(again)) {
    for (SpareKeys::Slot& slot : spare_->slots) {
      if (std::find(again.begin(), again.end(), slot.keycode) != again.end()) slot.keysym = 0;
    }
  }
  third_modifier_ = spare_->four_levels ? spare_->four_levels->modifier : 0;
  user_third_ = state && (state->lockedMods & third_modifier_) != 0;
  third_ = user_third_;
}

// Before a part: gives the modifiers in effect for its keys (the batch's own, such as the
// Control of a paste, without the lock keys and the upper levels' modifier), or none when the
// part must wait for keys the user holds. Modifier keys held when a text begins are waited for
// up to kStartModifierWait (they may be the user's next press), then those still held from the
// hotkey are let go, so that they do not combine with its keys. Once the text has begun, a
// modifier the user presses (for another hotkey, say) is waited for instead: letting it go
// would break the user's combination, whose key would then reach the window. A part also waits
// while the key of a hotkey is down. After kHotkeyReleaseWait nothing is waited for any more and
// held modifiers are let go.
std::optional<std::uint16_t> X11TypingDevices::modifiers_for_part() {
  xcb_connection_t* c = connection_.get();
  Reply<xcb_query_keymap_reply_t> down(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr),
                                       &std::free);
  if (down && keys_in_the_way(*down)) return std::nullopt;
  std::uint16_t left = 0;
  for (const ModifierKey& m : keymap_.modifier_keys()) {
    if (own_down(m.keycode)) {
      left = static_cast<std::uint16_t>(left | m.mask);
    } else if (down && is_down(*down, m.keycode)) {
      key(false, m.keycode);
    }
  }
  return static_cast<std::uint16_t>(
      left & ~(XCB_MOD_MASK_LOCK | keymap_.num_lock_mask() | third_modifier_));
}

bool X11TypingDevices::grabbed(xcb_keycode_t keycode, std::uint16_t modifiers) const {
  const auto effective =
      static_cast<std::uint16_t>(modifiers & ~(XCB_MOD_MASK_LOCK | keymap_.num_lock_mask()));
  return std::any_of(grabs_.begin(), grabs_.end(), [&](const GrabbedKey& g) {
    return g.keycode == keycode && g.modifiers == effective;
  });
}

bool X11TypingDevices::grabbed_keycode(xcb_keycode_t keycode) const {
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const GrabbedKey& g) { return g.keycode == keycode; });
}

// Whether a spare keycode may be mapped anew: the receiver has handled every key sent through
// it, as its answer to a ping says or, for a receiver that does not answer, as its time says.
bool X11TypingDevices::key_free(xcb_keycode_t keycode, Clock::time_point now) const {
  const auto it = spare_->uses.find(keycode);
  if (it == spare_->uses.end() || it->second.part <= spare_->parts_handled) return true;
  return pings_ == false && now >= (silent_ ? it->second.silent_free_at : it->second.free_at);
}

// Sends a ping to the receiver's window and waits up to `timeout` for the answer; true when it
// came, and then every part sent before is known to be handled.
bool X11TypingDevices::ping_and_wait(xcb_window_t target, std::chrono::milliseconds timeout) {
  xcb_connection_t* c = connection_.get();
  const std::uint64_t covered = spare_->parts_sent;
  const std::uint32_t stamp = ping_.send(target);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!ping_.answered(stamp) && Clock::now() < deadline && xcb_connection_has_error(c) == 0 &&
         !stopping_.load()) {
    wait_readable(c, deadline);
    take_events();
    // Another program loaded a keymap while the receiver is behind: the spare keys of what it
    // has still to read are mapped again at once.
    reload_if_changed();
  }
  if (!ping_.answered(stamp)) return false;
  spare_->parts_handled = std::max(spare_->parts_handled, covered);
  answered_ = true;
  return true;
}

// A receiver that sits idle when a text begins can read the text's first keys before it has
// taken in the change of the mapping made for them: Chromium translates keys through GTK, whose
// copy of the keymap follows the notices on a connection of its own, and read the first
// character of a text with what its spare key held before, or as nothing. So the first part of
// a text that maps spare keys waits for the receiver's answer to a ping, which comes after the
// notices, before its keys go. A window that lists the ping and does not answer is not asked
// again (as in wait_for_receiver).
void X11TypingDevices::wait_mapping_seen() {
  const xcb_window_t target = ping_.target();
  if (target == XCB_NONE || target == spare_->silent_window) return;
  if (ping_and_wait(target, spare_->policy.ping_timeout) || stopping_.load()) return;
  pings_ = false;
  silent_ = true;
  spare_->silent_window = target;
}

// Takes in a keymap another program loaded, with the server held: receivers read the keymap as
// they come to its notices, and none is served between the reading and the places mapped again.
void X11TypingDevices::reload_if_changed() {
  if (!keymap_changed_) return;
  ServerGrab server(connection_.get());
  reload_keymap();
}

// Waits until the receiver has handled more of what was sent; false when nothing can come of
// waiting (no spare key at all, or the connection broke).
bool X11TypingDevices::wait_for_receiver() {
  xcb_connection_t* c = connection_.get();
  if (spare_->uses.empty() || xcb_connection_has_error(c) != 0 || stopping_.load()) return false;
  const SparePolicy policy = spare_->policy;
  if (!pings_) {
    const xcb_window_t target = ping_.target();
    pings_ = target != XCB_NONE && target != spare_->silent_window;
    silent_ = target != XCB_NONE && !*pings_;
    return true;  // looked at again with what is known now
  }
  if (*pings_) {
    const xcb_window_t target = ping_.target();
    if (target != XCB_NONE) {
      const bool caught_up =
          ping_and_wait(target, answered_ ? policy.busy_ping_timeout : policy.ping_timeout);
      if (stopping_.load()) return false;
      if (caught_up) return true;
    }
    // It lists the ping but does not answer in time: it is busy or slow, so its places are
    // held as long as the slowest receiver needs, and it is not asked again.
    pings_ = false;
    silent_ = true;
    spare_->silent_window = target;
    return true;
  }
  Clock::time_point first = Clock::time_point::max();
  for (const auto& [keycode, use] : spare_->uses)
    first = std::min(first, silent_ ? use.silent_free_at : use.free_at);
  sleeper_.sleep_until(std::min(first, Clock::now() + policy.ping_timeout));
  return !stopping_.load();
}

// Whether a part must wait: the key of a grabbed combination is down, or, once the text has
// begun, a modifier key the user presses (not the batch's own, nor a lock key).
bool X11TypingDevices::keys_in_the_way(const xcb_query_keymap_reply_t& down) {
  if (wait_end_ && Clock::now() >= *wait_end_) return false;
  const bool hotkey = std::any_of(grabs_.begin(), grabs_.end(), [&](const GrabbedKey& g) {
    return is_down(down, g.keycode) && !own_down(g.keycode);
  });
  if (hotkey) return true;
  const std::uint16_t locks = XCB_MOD_MASK_LOCK | keymap_.num_lock_mask();
  const bool modifiers = std::any_of(
      keymap_.modifier_keys().begin(), keymap_.modifier_keys().end(), [&](const ModifierKey& m) {
        return (m.mask & locks) == 0 && is_down(down, m.keycode) && !own_down(m.keycode);
      });
  if (begun_ || !modifiers) return modifiers;
  // Before the text's first key, modifiers held may be the hotkey's, still down, or those of
  // the user's next press, whose key comes a moment later and must find them down to meet its
  // grab. They are waited for a while; those still held then are let go.
  if (!start_wait_end_) start_wait_end_ = Clock::now() + kStartModifierWait;
  return Clock::now() < *start_wait_end_;
}

// Waits until no key is in the way of the next part, as the server sees it once it has handled
// every key before, at most kHotkeyReleaseWait for the whole batch (a key held longer, stuck
// say, holds it up no more). False when the program quits meanwhile.
bool X11TypingDevices::wait_keys_let_go() {
  xcb_connection_t* c = connection_.get();
  if (!wait_end_) wait_end_ = Clock::now() + kHotkeyReleaseWait;
  while (!stopping_.load()) {
    Reply<xcb_query_keymap_reply_t> down(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr),
                                         &std::free);
    if (!down || !keys_in_the_way(*down)) return true;
    sleeper_.sleep_for(10ms);
  }
  return false;
}

// While a hotkey's key is held, X sends every key to the grab instead of the focused window:
// keys go out once it is let go, or after a bound. False when the program quits meanwhile.
bool X11TypingDevices::wait_hotkey_released() {
  const Clock::time_point until = Clock::now() + kHotkeyReleaseWait;
  while (!hold_->wait_released(20ms)) {
    if (stopping_.load()) return false;
    if (Clock::now() >= until) break;
  }
  return !stopping_.load();
}

// Keeps the record of what the program maps, before the mapping changes, so that a run killed
// in the middle leaves enough for the next start to clean up.
void X11TypingDevices::remember(const std::vector<xcb_keycode_t>& keycodes) {
  const auto& path = spare_->record_path;
  if (!path) return;
  SpareRecord record;
  for (const auto& [keycode, keysyms] : spare_->on_keys)
    record[keycode] = keysyms;
  for (xcb_keycode_t keycode : keycodes) {
    for (const SpareKeys::Slot& s : spare_->slots) {
      if (s.keycode == keycode && s.keysym != 0) record[keycode].insert(s.keysym);
    }
  }
  (void)write_spare_record(*path, record);  // typing goes on without a record
}

// Maps each keycode to the keysyms its places hold: as many groups as are in use, each of
// the four-level type, or else of XKB's canonical TWO_LEVEL type (always type 1). False when
// the server refused a change.
bool X11TypingDevices::remap(const std::vector<xcb_keycode_t>& keycodes) {
  if (keycodes.empty()) return true;
  remember(keycodes);
  constexpr std::uint8_t kTwoLevel = 1;
  const auto& four_levels = spare_->four_levels;
  const int width = four_levels ? four_levels->levels : 2;
  const std::uint8_t type = four_levels ? four_levels->index : kTwoLevel;
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  std::vector<xcb_void_cookie_t> changes;
  for (xcb_keycode_t keycode : keycodes) {
    std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(4 * width));
    std::set<Keysym>& on_key = spare_->on_keys[keycode];
    on_key.clear();
    int groups = 1;
    for (const SpareKeys::Slot& s : spare_->slots) {
      if (s.keycode != keycode || s.keysym == 0) continue;
      keysyms[static_cast<std::size_t>(s.group * width + s.level)] = s.keysym;
      on_key.insert(s.keysym);
      groups = std::max(groups, s.group + 1);
    }
    // One KeySymMap: the type of each group, the group count, the width, the symbols.
    std::vector<std::uint8_t> value(8 + 4 * static_cast<std::size_t>(width * groups));
    for (int g = 0; g < 4; ++g)
      value[static_cast<std::size_t>(g)] = g < groups ? type : 0;
    value[4] = static_cast<std::uint8_t>(groups);  // and wrap out-of-range groups
    value[5] = static_cast<std::uint8_t>(width);
    const auto count = static_cast<std::uint16_t>(width * groups);
    std::memcpy(&value[6], &count, 2);
    std::memcpy(&value[8], keysyms.data(), 4u * count);
    changes.push_back(xcb_xkb_set_map_checked(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS,
                                              0, setup->min_keycode, setup->max_keycode, 0, 0,
                                              keycode, 1, count, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, value.data()));
  }
  bool done = true;
  for (xcb_void_cookie_t change : changes) {
    if (xcb_generic_error_t* error = xcb_request_check(c, change)) {
      std::free(error);
      done = false;
    }
  }
  return done;
}

void X11TypingDevices::release_held() {
  if (!held_) return;
  key(false, held_->keycode);
  if (held_->shifted) key(false, shift_);
  held_.reset();
}

// A grab can freeze the keyboard at any moment: a hotkey's grab from its press until the program
// answers it, another program's (a window manager's key binding) for as long as that program
// likes. The server then keeps the keys sent meanwhile and reads them when the grab lets them
// go, with the group, level and mapping of that moment, while the requests that change those
// take effect at once. So before the state or the mapping changes, the server must have taken
// in every key sent before: the last key's release is held back, and the key is looked at until
// it is down (a key kept back is not), then let go. A bounded wait, cut short by a quit.
void X11TypingDevices::confirm_held() {
  if (!held_) return;
  xcb_connection_t* c = connection_.get();
  const Clock::time_point until = Clock::now() + kFrozenWait;
  while (!frozen_too_long_ && !stopping_.load()) {
    Reply<xcb_query_keymap_reply_t> down(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr),
                                         &std::free);
    if (!down || is_down(*down, held_->keycode)) break;
    frozen_too_long_ = Clock::now() >= until;
    sleeper_.sleep_for(1ms);
  }
  release_held();
}

// Locks the keyboard on a group, and the upper levels' modifier on or off, so that keys read
// their symbols from that group and level.
void X11TypingDevices::use_state(std::uint8_t group, bool third) {
  if (!state_differs(group, third)) return;
  third = third && third_modifier_ != 0;
  const bool group_changes = group != group_;
  if (third && !user_third_) ignore_third_lock_in_grabs();
  // The effective group is the sum of the base, latched and locked groups. Each request states
  // the modifier's lock too: on Xvfb a group lock sent alone while the modifier was locked
  // did not take effect for the keys that followed.
  const auto lock = static_cast<std::uint8_t>((group - group_offset_ + 4) % 4);
  xcb_xkb_latch_lock_state(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, third_modifier_,
                           third ? third_modifier_ : 0, group_changes ? 1 : 0, lock, 0, 0, 0);
  group_ = group;
  third_ = third;
}

// X matches a passive grab against the locked modifiers too: while the text holds the upper
// levels' modifier locked, Control+Alt+T pressed by the user is Control+Alt+Mod5+T to the
// server, meets no grab of the hotkeys, and goes to the window as a character. Modifiers among
// the keyboard's ignore-lock modifiers count for grabs only while pressed, not while locked, so
// the modifier goes there for the text's time (the keys the window reads keep it). The user's
// own setting is left as it is.
void X11TypingDevices::ignore_third_lock_in_grabs() {
  const std::uint8_t wanted = third_modifier_ & ~ignored_locks_;
  if (wanted == 0) return;
  xcb_connection_t* c = connection_.get();
  Reply<xcb_xkb_get_controls_reply_t> controls(
      xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr),
      &std::free);
  if (!controls) return;
  const auto added = static_cast<std::uint8_t>(wanted & ~controls->ignoreLockModsRealMods);
  if (added == 0) return;
  set_ignore_lock(c, added, added);
  ignored_locks_ = static_cast<std::uint8_t>(ignored_locks_ | added);
}

// The user may press a modifier at any moment of a text, the Control of their next hotkey say:
// pressed while a part is on its way, it would reach the window with the keys that follow it
// (Control+A selects everything, and the next key types over it). Modifiers among the
// keyboard's internal modifiers count for the keyboard but are not told to windows, and those
// also among its ignore-lock modifiers still count for grabs while pressed, so the user's
// hotkey is still heard. So while a part goes out, the modifiers the text neither needs for its
// characters (Shift, the upper levels' modifier, the locks) nor presses itself (the Control of
// a paste) go there, and come out again as soon as the part has been read: a modifier held then
// is waited for before the next part. Bits the user's own setting has already are left alone.
void X11TypingDevices::choose_hidden(const std::vector<Step>& steps) {
  hidden_ = 0;
  hidden_ignored_ = 0;
  std::uint16_t wanted = 0;
  for (const ModifierKey& m : keymap_.modifier_keys())
    wanted = static_cast<std::uint16_t>(wanted | m.mask);
  wanted &= static_cast<std::uint16_t>(
      ~(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | keymap_.num_lock_mask() | third_modifier_));
  for (const Step& step : steps) {
    if (step.character != 0) continue;
    for (const ModifierKey& m : keymap_.modifier_keys()) {
      if (m.keycode == step.keycode) wanted = static_cast<std::uint16_t>(wanted & ~m.mask);
    }
  }
  if ((wanted & 0xff) == 0) return;
  xcb_connection_t* c = connection_.get();
  Reply<xcb_xkb_get_controls_reply_t> controls(
      xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr),
      &std::free);
  if (!controls) return;
  hidden_ = static_cast<std::uint8_t>(wanted & ~controls->internalModsRealMods);
  hidden_ignored_ = static_cast<std::uint8_t>(hidden_ & ~controls->ignoreLockModsRealMods);
}

void X11TypingDevices::hide_user_modifiers(bool hide) {
  if (hidden_ == 0) return;
  xcb_connection_t* c = connection_.get();
  set_modifier_controls(c, hidden_, hide ? hidden_ : 0, hidden_ignored_,
                        hide ? hidden_ignored_ : 0);
  // The server works out what windows are told only when the keyboard's state changes: without
  // this request, which changes nothing but has it worked out, the next key would still carry
  // a modifier pressed just before.
  xcb_xkb_latch_lock_state(c, XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0);
}

void X11TypingDevices::restore_ignored_locks() {
  if (ignored_locks_ == 0) return;
  // Waited for: sent just before the connection closed, the change was left undone on Xvfb.
  set_ignore_lock(connection_.get(), ignored_locks_, 0);
  sync(connection_.get());
  ignored_locks_ = 0;
}

std::size_t X11TypingDevices::send(std::span<const KeyboardRecord> batch) {
  if (batch.empty()) return 0;
  wait_end_.reset();
  frozen_too_long_ = false;
  pings_.reset();
  silent_ = false;
  answered_ = false;
  own_down_.clear();
  take_events();
  reload_if_changed();
  const std::vector<Step> steps = steps_of(batch, keymap_);
  choose_hidden(steps);
  const bool types_characters =
      std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.character != 0; });
  const std::optional<xcb_keycode_t> caps =
      types_characters && caps_lock_on() ? keymap_.keycode_for(kCapsLock) : std::nullopt;
  if (caps) {  // Caps Lock would change the letters: off while typing
    key(true, *caps);
    key(false, *caps);
  }
  const std::size_t sent = send_steps(steps);
  if (caps) {
    key(true, *caps);
    key(false, *caps);
  }
  sync(connection_.get());
  return sent;
}

std::size_t X11TypingDevices::send_steps(const std::vector<Step>& steps) {
  // Keys pressed and not yet let go, by keysym: a release goes to the key of its press.
  std::vector<std::pair<Keysym, Place>> pressed;
  std::vector<Place> places(steps.size());
  const bool text =
      std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.character != 0; });
  std::size_t pos = 0;
  // Held from reading the grabs until the server has had the part: parts that follow each other
  // keep it, so that the round trip before a part also tells that the one before has arrived.
  std::unique_lock<std::mutex> grabs_kept;
  while (pos < steps.size()) {
    // A quit ends a text at the end of a part: no key of the text is left down then.
    if (text && pos > 0 && stopping_.load()) return pos;
    // Before each part: the keys of a hotkey pressed meanwhile are let go, the grabs are read
    // and kept as they are until the part has reached the server, a new keymap is taken in,
    // and modifiers the user holds are let go.
    if (!hold_->wait_released(0ms)) {
      if (grabs_kept.owns_lock()) grabs_kept.unlock();
      if (!wait_hotkey_released() && text) return pos;
    }
    if (!grabs_kept.owns_lock()) grabs_kept = hold_->keep_grabs();
    grabs_ = hold_->grabs();
    take_events();
    reload_if_changed();
    const std::optional<std::uint16_t> held = modifiers_for_part();
    if (!held) {
      // The user holds keys: while a hotkey's key is down, X gives every key to the hotkeys'
      // grab and keeps the keys sent meanwhile from the window until the hotkeys have read the
      // press. Nothing is remapped or sent before they are let go, so that no key waiting there
      // is read with a new mapping, and no key meets the user's modifiers.
      grabs_kept.unlock();
      if (!wait_keys_let_go()) return pos;
      continue;
    }
    std::uint16_t modifiers = *held;
    std::vector<SpareKeys::Slot>& slots = spare_->slots;
    const std::size_t per_key = spare_->places_per_key;
    const Clock::time_point now = Clock::now();
    std::vector<xcb_keycode_t> pinned;  // keycodes used by the steps planned: not to be changed
    std::vector<xcb_keycode_t> to_remap;
    // Whether the layout's own keys give the character.
    const auto on_layout = [&](char32_t character) {
      const auto own = keymap_.find(character);
      return own && (!own->shifted || shift_ != 0) && !spare_->is_spare(own->keycode);
    };
    const auto is_pinned = [&](xcb_keycode_t k) {
      return std::find(pinned.begin(), pinned.end(), k) != pinned.end();
    };
    // An empty place of the keycodes taken for new keysyms.
    const auto take_empty = [&](bool first_level) -> std::optional<std::size_t> {
      if (fill_adoption_ != spare_->adoptions) fill_.clear();  // places taken anew meanwhile
      fill_adoption_ = spare_->adoptions;
      std::erase_if(fill_, [&](std::size_t i) { return slots[i].keysym != 0; });  // filled since
      for (auto it = fill_.begin(); it != fill_.end(); ++it) {
        if (!first_level || slots[*it].level == 0) {
          const std::size_t i = *it;
          fill_.erase(it);
          return i;
        }
      }
      return std::nullopt;
    };
    // A spare place for the keysym: one mapped to it already, else an empty one, taking the
    // spare keycode used longest ago when none is left. Keys that must not be shifted or
    // raised (Return, the V of a paste) take the first level only.
    const auto spare_place = [&](Keysym keysym, bool first_level) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].keysym == keysym && (!first_level || slots[i].level == 0) &&
            !grabbed_keycode(slots[i].keycode)) {
          return i;
        }
      }
      if (auto i = take_empty(first_level)) return i;
      std::optional<std::size_t> best;
      for (std::size_t k = 0; per_key != 0 && k < slots.size() / per_key; ++k) {
        const xcb_keycode_t keycode = slots[k * per_key].keycode;
        if (is_pinned(keycode) || grabbed_keycode(keycode) || !key_free(keycode, now)) continue;
        const auto part = [&](std::size_t key) {
          const auto it = spare_->uses.find(slots[key * per_key].keycode);
          return it == spare_->uses.end() ? 0 : it->second.part;
        };
        if (!best || part(k) < part(*best)) best = k;
      }
      if (!best) return std::nullopt;
      for (std::size_t i = 0; i < per_key; ++i) {
        slots[*best * per_key + i].keysym = 0;
        fill_.push_back(*best * per_key + i);
      }
      return take_empty(first_level);
    };

    std::size_t end = pos;
    std::size_t presses = 0;
    std::vector<std::pair<Keysym, Place>> pressed_after = pressed;
    for (; end < steps.size(); ++end) {
      const Step& step = steps[end];
      if (step.missing) break;
      if (step.character == 0 && step.keycode == 0) continue;
      if (step.press && ++presses > kPartPresses) break;
      if (!step.press) {
        const auto it = std::find_if(pressed_after.begin(), pressed_after.end(),
                                     [&](const auto& p) { return p.first == step.keysym; });
        if (it != pressed_after.end()) {
          places[end] = it->second;
          pressed_after.erase(it);
        } else {
          places[end] = {step.keycode, false, std::nullopt};  // a key held before the batch
        }
        if (places[end].slot) pin(pinned, places[end].keycode);
        const auto modifier =
            std::find_if(keymap_.modifier_keys().begin(), keymap_.modifier_keys().end(),
                         [&](const ModifierKey& m) { return m.keycode == places[end].keycode; });
        if (modifier != keymap_.modifier_keys().end())
          modifiers = static_cast<std::uint16_t>(modifiers & ~modifier->mask);
        continue;
      }
      // The layout's own key, unless it is missing or one of the program's hotkeys.
      Place place;
      if (step.character == 0) {
        place = {step.keycode, false, std::nullopt};
      } else if (on_layout(step.character)) {
        const KeyPlace own = *keymap_.find(step.character);
        place = {own.keycode, own.shifted, std::nullopt};
      }
      const auto with_shift =
          static_cast<std::uint16_t>(modifiers | (place.shifted ? XCB_MOD_MASK_SHIFT : 0));
      if (place.keycode == 0 || grabbed(place.keycode, with_shift)) {
        const auto slot = spare_place(step.keysym, step.character == 0);
        if (!slot) break;
        SpareKeys::Slot& s = slots[*slot];
        if (s.keysym != step.keysym) {
          s.keysym = step.keysym;
          if (std::find(to_remap.begin(), to_remap.end(), s.keycode) == to_remap.end())
            to_remap.push_back(s.keycode);
        }
        place = {s.keycode, s.shifted(), *slot};
        pin(pinned, s.keycode);
      }
      const auto modifier =
          std::find_if(keymap_.modifier_keys().begin(), keymap_.modifier_keys().end(),
                       [&](const ModifierKey& m) { return m.keycode == place.keycode; });
      if (modifier != keymap_.modifier_keys().end())
        modifiers = static_cast<std::uint16_t>(modifiers | modifier->mask);
      places[end] = place;
      pressed_after.emplace_back(step.keysym, place);
    }
    if (end == pos) {
      if (steps[pos].missing) return pos;
      // Every spare key is still in use for keys sent earlier: wait for the receiver, letting
      // the hotkeys change their grabs meanwhile.
      grabs_kept.unlock();
      if (!wait_for_receiver()) return pos;
      continue;
    }

    // A keycode is mapped whole: when the part maps one, characters missing from the layout
    // that come after it take the places still empty, of that keycode and of keycodes that
    // hold nothing, in the same request, sparing later parts a mapping each.
    if (!to_remap.empty()) {
      const auto holds_nothing = [&](std::size_t key) {
        const xcb_keycode_t keycode = slots[key * per_key].keycode;
        for (std::size_t i = 0; i < per_key; ++i) {
          if (slots[key * per_key + i].keysym != 0) return false;
        }
        return !grabbed_keycode(keycode) && key_free(keycode, now);
      };
      const std::size_t until = std::min(steps.size(), end + kLookAhead);
      for (std::size_t i = end; i < until; ++i) {
        const Step& step = steps[i];
        if (step.missing) break;
        if (!step.press || step.character == 0 || on_layout(step.character)) continue;
        if (std::any_of(slots.begin(), slots.end(),
                        [&](const SpareKeys::Slot& s) { return s.keysym == step.keysym; })) {
          continue;
        }
        std::optional<std::size_t> slot = take_empty(false);
        for (std::size_t k = 0; !slot && per_key != 0 && k < slots.size() / per_key; ++k) {
          if (!holds_nothing(k)) continue;
          for (std::size_t j = 0; j < per_key; ++j)
            fill_.push_back(k * per_key + j);
          // Counted as used by this part, so that the keycode is not the first to be taken
          // for other keysyms before its own come.
          spare_->uses[slots[k * per_key].keycode].part = spare_->parts_sent + 1;
          slot = take_empty(false);
        }
        if (!slot) break;
        SpareKeys::Slot& s = slots[*slot];
        s.keysym = step.keysym;
        if (std::find(to_remap.begin(), to_remap.end(), s.keycode) == to_remap.end())
          to_remap.push_back(s.keycode);
      }
    }

    if (!remap(to_remap)) {
      // Keys sent now would type whatever the spare keys held before.
      for (SpareKeys::Slot& slot : slots) {
        if (std::find(to_remap.begin(), to_remap.end(), slot.keycode) != to_remap.end())
          slot.keysym = 0;
      }
      return pos;
    }
    if (!begun_ && !to_remap.empty()) {
      const std::uint64_t adoptions = spare_->adoptions;
      wait_mapping_seen();
      if (stopping_.load()) return pos;
      if (spare_->adoptions != adoptions) continue;  // a new keymap came: planned again
    }
    hide_user_modifiers(true);
    for (std::size_t i = pos; i < end; ++i) {
      const Step& step = steps[i];
      if (step.character == 0 && step.keycode == 0) continue;
      const Place& p = places[i];
      if (!step.press && step.character != 0) {  // held back until the next key goes
        release_held();
        held_ = Held{p.keycode, p.shifted};
        continue;
      }
      std::uint8_t group = user_group_;
      bool third = false;
      if (p.slot && *p.slot < slots.size()) {  // a key pressed before a new keymap: any state
        group = slots[*p.slot].group;
        third = slots[*p.slot].third();
      }
      if (state_differs(group, third)) {
        confirm_held();
      } else {
        release_held();
      }
      use_state(group, third);
      if (step.press && p.shifted) key(true, shift_);
      key(step.press, p.keycode);
      if (!step.press && p.shifted) key(false, shift_);
      if (step.character == 0) {
        if (step.press) {
          own_down_.push_back(p.keycode);
        } else {
          std::erase(own_down_, p.keycode);
        }
      }
    }
    // The server has taken in the part's keys when it reads this (unless a grab holds them
    // back); were the program killed while the modifiers are hidden, they would stay hidden.
    hide_user_modifiers(false);
    // Before the user's state comes back, and before the next part's mapping changes and pings.
    confirm_held();
    use_state(user_group_, user_third_);
    // The next part's first round trip, or the batch's end, waits for the server.
    xcb_flush(connection_.get());
    if (xcb_connection_has_error(connection_.get()) != 0) return pos;
    begun_ = true;
    pressed = std::move(pressed_after);

    // Where the receiver is assumed to be, for receivers that do not answer pings: it reads
    // the keys one after another from now on; each spare key stays as it is until the receiver
    // is past the last key sent with it, and a while more.
    const SparePolicy policy = spare_->policy;
    const std::uint64_t part = ++spare_->parts_sent;
    Clock::time_point& busy = spare_->receiver_busy_until;
    Clock::time_point& slow = spare_->slow_receiver_busy_until;
    busy = std::max(busy, Clock::now()) + policy.per_remap * to_remap.size();
    slow = std::max(slow, Clock::now()) + policy.per_remap * to_remap.size();
    for (std::size_t i = pos; i < end; ++i) {
      if (!steps[i].press || (steps[i].character == 0 && steps[i].keycode == 0)) continue;
      busy += policy.per_key;
      slow += policy.slowest_per_key;
      if (places[i].slot) {
        SpareKeys::Use& use = spare_->uses[places[i].keycode];
        use.part = part;
        use.free_at = std::max(use.free_at, busy + policy.hold);
        use.silent_free_at = std::max(use.silent_free_at, slow + 4 * policy.hold);
      }
    }
    pos = end;
  }
  sync(connection_.get());  // the last part has arrived before the grabs may change
  return steps.size();
}

}  // namespace

X11TypingBackend::X11TypingBackend(std::string display, std::shared_ptr<HotkeyHold> hold,
                                   Clipboard& clipboard, SparePolicy policy)
    : display_(std::move(display)),
      hold_(std::move(hold)),
      clipboard_(clipboard),
      spare_(std::make_unique<SpareKeys>(policy, spare_record_path(display_))) {
  // Keycodes that runs which have ended left mapped (they were killed): unmapped while they
  // still hold only what that run put there. Another copy that still runs keeps its keys.
  const std::vector<std::filesystem::path> left = left_spare_records(display_);
  if (left.empty()) return;
  Connection c(xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr));
  if (xcb_connection_has_error(c.get()) != 0) return;
  for (const std::filesystem::path& path : left) {
    auto record = read_spare_record(path);
    if (!record) {
      std::fprintf(stderr, "tapsmith: cannot read %s: %s\n", path.c_str(), record.error().c_str());
      continue;
    }
    unmap_ours(c.get(), *record);
    (void)write_spare_record(path, {});
  }
}

X11TypingBackend::~X11TypingBackend() {
  // Give the spare keys back to the keyboard once the receiver has read the last keys sent
  // with them, waiting a bounded time. Every devices have closed: nothing is lent out.
  std::lock_guard lock(lent_);
  if (!spare_ || spare_->on_keys.empty()) return;
  Connection c(xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr));
  if (xcb_connection_has_error(c.get()) == 0) {
    const Clock::time_point deadline = Clock::now() + 2s;
    bool handled = spare_->parts_handled >= spare_->parts_sent;
    if (!handled) {
      PingBarrier ping(c.get());
      if (const xcb_window_t target = ping.target(); target != XCB_NONE) {
        const std::uint32_t stamp = ping.send(target);
        while (!ping.answered(stamp) && Clock::now() < deadline &&
               xcb_connection_has_error(c.get()) == 0) {
          wait_readable(c.get(), deadline);
          while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            ping.take(event);
            std::free(event);
          }
        }
        handled = ping.answered(stamp);
      }
    }
    if (!handled) {
      Clock::time_point last{};
      for (const auto& [keycode, use] : spare_->uses)
        last = std::max({last, use.free_at, use.silent_free_at});
      std::this_thread::sleep_until(std::min(last, deadline));
    }
    SpareRecord ours;
    for (const auto& [keycode, keysyms] : spare_->on_keys)
      ours[keycode] = keysyms;
    unmap_ours(c.get(), ours);
  }
  if (const auto& path = spare_->record_path) (void)write_spare_record(*path, {});
}

std::unique_ptr<TypingDevices> X11TypingBackend::open() {
  xcb_connection_t* c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto* xtest = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
  auto* xkb = xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
  auto* state = xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr);
  const bool usable = xtest != nullptr && xkb != nullptr && xkb->supported && state != nullptr;
  const std::uint8_t group = state != nullptr ? state->group : 0;
  const std::uint8_t locked_mods = state != nullptr ? state->lockedMods : 0;
  const std::uint8_t offset =
      state != nullptr ? static_cast<std::uint8_t>((state->group - state->lockedGroup + 4) % 4) : 0;
  std::free(xtest);
  std::free(xkb);
  std::free(state);
  // Notices of keymap changes from here on; the keymap read below is the one before them.
  const std::uint8_t xkb_event = usable ? watch_keymap(c) : 0;
  auto keymap = usable ? Keymap::read(c, group) : std::nullopt;
  if (!keymap) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<SpareKeys> lent;
  {
    std::lock_guard lock(lent_);
    lent = std::move(spare_);
  }
  if (!lent) {  // the devices of another text have them
    xcb_disconnect(c);
    return nullptr;
  }
  // The keymap may have been loaded anew while no typing connection watched it: then the
  // spare keycodes are taken again and what their places held is forgotten.
  const std::vector<xcb_keycode_t> spare = spare_keycodes(*keymap, lent->on_keys);
  const bool unchanged =
      lent->adopted && spare == lent->keycodes() &&
      std::all_of(lent->on_keys.begin(), lent->on_keys.end(), [&](const auto& entry) {
        const std::vector<Keysym> now = keymap->keysyms(entry.first);
        return std::set<Keysym>(now.begin(), now.end()) == entry.second;
      });
  if (!unchanged) {
    lent->adopt(spare, keymap->keycode_for(kShiftL).has_value(),
                find_four_levels(c, keymap->num_lock_mask()));
  }
  return std::make_unique<X11TypingDevices>(c, std::move(*keymap), group, offset, locked_mods,
                                            xkb_event, *this, hold_, clipboard_, std::move(lent),
                                            stopping_, sleeper_);
}

void X11TypingBackend::give_back(std::unique_ptr<SpareKeys> spare) {
  std::lock_guard lock(lent_);
  spare_ = std::move(spare);
}

}  // namespace tapsmith::x11
