#include "platform/x11/global_shortcuts.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/x11/keymap.hpp"
#include "platform/x11/xkb.hpp"

namespace tapsmith::x11 {

namespace {

// The modifiers a shortcut may name; the lock keys and mouse buttons are left out of matching.
constexpr std::uint16_t kShortcutModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint16_t kControlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr Keysym kIsoLevel3Shift = 0xfe03;
constexpr Keysym kNumLock = 0xff7f;

void signal_fd(int fd) {
  const std::uint64_t one = 1;
  (void)!write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
  std::uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
}

std::uint16_t x_modifiers(std::uint8_t modifiers) {
  std::uint16_t mask = 0;
  if (modifiers & kControl) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kAlt) mask |= XCB_MOD_MASK_1;
  if (modifiers & kShift) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & kSuper) mask |= XCB_MOD_MASK_4;
  return mask;
}

// With detectable auto-repeat, a held key sends repeated presses without releases between
// them, so a repeat can be told from a new press.
void ask_for_detectable_auto_repeat(xcb_connection_t* c) {
  std::free(xcb_xkb_use_extension_reply(
      c, xcb_xkb_use_extension(c, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
  std::free(xcb_xkb_per_client_flags_reply(
      c,
      xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                               XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
      nullptr));
}

XkbSetup set_up_xkb(xcb_connection_t* c) {
  XkbSetup xkb;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xkb_id);
  if (!extension || !extension->present) return xkb;
  xkb.first_event = extension->first_event;
  // A client of the keyboard extension hears of keymap changes through it, not through the
  // core MappingNotify.
  constexpr std::uint16_t kEvents =
      XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
  constexpr std::uint16_t kParts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
  xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, kEvents, 0, kEvents, kParts, kParts, nullptr);
  std::unique_ptr<xcb_xkb_get_controls_reply_t, decltype(&std::free)> controls(
      xcb_xkb_get_controls_reply(c, xcb_xkb_get_controls(c, XCB_XKB_ID_USE_CORE_KBD), nullptr),
      &std::free);
  if (controls && controls->repeatDelay > 0) xkb.repeat_delay = controls->repeatDelay;
  return xkb;
}

// Where the lock and AltGr modifiers are, and which keys set a modifier at all.
struct ModifierLayout {
  std::uint16_t num_lock_mask = 0;
  std::uint16_t level3_mask = 0;  // AltGr; 0 when no modifier of its own stands for it
  std::vector<xcb_keycode_t> keycodes;
};

// The one real modifier, besides Shift, Control, Alt, Super and the locks, that the keymap's key
// types with three levels or more are chosen by: the modifier of AltGr. 0 when there is none or
// more than one.
std::uint16_t upper_level_modifier(xcb_connection_t* c, std::uint16_t num_lock_mask) {
  std::unique_ptr<xcb_xkb_get_map_reply_t, decltype(&std::free)> reply(
      xcb_xkb_get_map_reply(c,
                            xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_TYPES,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                            nullptr),
      &std::free);
  if (!reply) return 0;
  xcb_xkb_get_map_map_t map{};
  xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply.get()), reply->nTypes, reply->nKeySyms,
                             reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                             reply->virtualMods, reply->totalKeyExplicit, reply->totalModMapKeys,
                             reply->totalVModMapKeys, reply->present, &map);
  const auto others =
      static_cast<std::uint16_t>(kShortcutModifiers | XCB_MOD_MASK_LOCK | num_lock_mask);
  std::uint16_t found = 0;
  for (auto it = xcb_xkb_get_map_map_types_rtrn_iterator(reply.get(), &map); it.rem > 0;
       xcb_xkb_key_type_next(&it)) {
    if (it.data->numLevels >= 3) found |= it.data->mods_mask & ~others;
  }
  return (found & (found - 1)) == 0 ? found : 0;
}

std::optional<ModifierLayout> read_modifier_layout(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const auto modmap_cookie = xcb_get_modifier_mapping(c);
  const auto keymap_cookie = xcb_get_keyboard_mapping(
      c, setup->min_keycode,
      static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1));
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> modmap(
      xcb_get_modifier_mapping_reply(c, modmap_cookie, nullptr), &std::free);
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> keymap(
      xcb_get_keyboard_mapping_reply(c, keymap_cookie, nullptr), &std::free);
  if (!modmap || !keymap) return std::nullopt;
  const int per_keycode = keymap->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(keymap.get());
  const int sym_count = xcb_get_keyboard_mapping_keysyms_length(keymap.get());
  const auto has = [&](xcb_keycode_t keycode, Keysym wanted) {
    const int first = (keycode - setup->min_keycode) * per_keycode;
    for (int i = first; i >= 0 && i < first + per_keycode && i < sym_count; ++i) {
      if (syms[i] == wanted) return true;
    }
    return false;
  };
  ModifierLayout layout;
  const int per_modifier = modmap->keycodes_per_modifier;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modmap.get());
  for (int modifier = 0; modifier < 8; ++modifier) {
    const auto bit = static_cast<std::uint16_t>(1u << modifier);
    for (int i = 0; i < per_modifier; ++i) {
      const xcb_keycode_t keycode = codes[modifier * per_modifier + i];
      if (keycode == 0) continue;
      layout.keycodes.push_back(keycode);
      if (has(keycode, kNumLock)) layout.num_lock_mask |= bit;
      if (has(keycode, kIsoLevel3Shift)) layout.level3_mask |= bit;
    }
  }
  // The key that gives AltGr need not be in the core modifier map (the keyboard extension may
  // set the modifier through an action); the key types that have upper levels name it too.
  if (layout.level3_mask == 0) layout.level3_mask = upper_level_modifier(c, layout.num_lock_mask);
  // Only a modifier of its own can stand for AltGr.
  if (layout.level3_mask & (kShortcutModifiers | XCB_MOD_MASK_LOCK | layout.num_lock_mask)) {
    layout.level3_mask = 0;
  }
  return layout;
}

}  // namespace

void HotkeyHold::set(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  if (!held) released_.notify_all();
}

bool HotkeyHold::wait_released(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return released_.wait_for(lock, timeout, [&] { return !held_; });
}

void HotkeyHold::set_grabs(std::vector<GrabbedKey> grabs) {
  std::lock_guard lock(mutex_);
  grabs_ = std::move(grabs);
}

std::unique_lock<std::mutex> HotkeyHold::keep_grabs() {
  return std::unique_lock(grabs_kept_);
}

std::vector<GrabbedKey> HotkeyHold::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::connect(const char* display, Clock clock) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  ask_for_detectable_auto_repeat(c);
  const XkbSetup xkb = set_up_xkb(c);
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  std::unique_ptr<X11GlobalShortcuts> shortcuts(
      new X11GlobalShortcuts(c, screens.data->root, std::move(clock), xkb));
  if (shortcuts->ready_fd_ < 0 || shortcuts->wake_fd_ < 0) return nullptr;
  try {
    shortcuts->reader_ = std::thread(&X11GlobalShortcuts::read_events, shortcuts.get());
  } catch (const std::system_error&) {
    return nullptr;
  }
  return shortcuts;
}

X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t* connection, xcb_window_t root, Clock clock,
                                       XkbSetup xkb)
    : connection_(connection),
      root_(root),
      min_keycode_(xcb_get_setup(connection)->min_keycode),
      max_keycode_(xcb_get_setup(connection)->max_keycode),
      clock_(std::move(clock)),
      xkb_(xkb),
      ready_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  std::lock_guard lock(mutex_);
  refresh_modifiers();
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  (void)unregister_all();
  stop_.store(true);
  if (reader_.joinable()) {
    signal_fd(wake_fd_);
    reader_.join();
  }
  xcb_disconnect(connection_);
  for (int fd : {ready_fd_, wake_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// ---- Grabs (under mutex_) ---------------------------------------------------------------------

std::vector<std::uint16_t> X11GlobalShortcuts::modifier_sets(std::uint16_t modifiers) const {
  std::vector<std::uint16_t> sets{modifiers};
  // The page records AltGr+key as Control+Alt+key; on X11 AltGr is a modifier of its own.
  if (level3_mask_ != 0 && (modifiers & kControlAlt) == kControlAlt) {
    sets.push_back(static_cast<std::uint16_t>((modifiers & ~kControlAlt) | level3_mask_));
  }
  return sets;
}

std::vector<std::uint16_t> X11GlobalShortcuts::grabbed_states(std::uint16_t modifiers) const {
  std::vector<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK};
  if (num_lock_mask_ != 0) {
    locks.push_back(num_lock_mask_);
    locks.push_back(static_cast<std::uint16_t>(num_lock_mask_ | XCB_MOD_MASK_LOCK));
  }
  std::vector<std::uint16_t> states;
  for (std::uint16_t set : modifier_sets(modifiers)) {
    for (std::uint16_t lock : locks)
      states.push_back(static_cast<std::uint16_t>(set | lock));
  }
  return states;
}

bool X11GlobalShortcuts::refresh_modifiers() {
  const std::optional<ModifierLayout> layout = read_modifier_layout(connection_);
  if (!layout) return false;
  const bool moved = num_lock_mask_ != layout->num_lock_mask || level3_mask_ != layout->level3_mask;
  num_lock_mask_ = layout->num_lock_mask;
  level3_mask_ = layout->level3_mask;
  modifier_keycodes_ = layout->keycodes;
  return moved;
}

std::vector<bool> X11GlobalShortcuts::grab_all(std::span<const Grab> items) {
  struct Sent {
    std::size_t item;
    std::uint16_t state;
    xcb_void_cookie_t cookie;
  };
  std::vector<Sent> sent;
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::uint16_t state : grabbed_states(items[i].modifiers)) {
      sent.push_back({i, state,
                      xcb_grab_key_checked(connection_, 1, root_, state, items[i].keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_SYNC)});
    }
  }
  // The first check waits for the server to answer every request sent so far.
  std::vector<bool> taken(items.size(), true);
  std::vector<bool> made(sent.size(), false);
  for (std::size_t k = 0; k < sent.size(); ++k) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, sent[k].cookie)) {
      taken[sent[k].item] = false;
      std::free(error);
    } else {
      made[k] = true;
    }
  }
  // Another client holds the combination in some state: take back what was made of it.
  for (std::size_t k = 0; k < sent.size(); ++k) {
    if (made[k] && !taken[sent[k].item]) {
      xcb_ungrab_key(connection_, items[sent[k].item].keycode, root_, sent[k].state);
    }
  }
  xcb_flush(connection_);
  wake_reader();
  return taken;
}

void X11GlobalShortcuts::ungrab(const Grab& g) {
  for (std::uint16_t state : grabbed_states(g.modifiers))
    xcb_ungrab_key(connection_, g.keycode, root_, state);
}

void X11GlobalShortcuts::regrab_after_mapping_change() {
  std::lock_guard lock(mutex_);
  const auto typing_paused = hold_->keep_grabs();
  std::vector<std::vector<std::uint16_t>> old_states;
  for (const Grab& g : grabs_)
    old_states.push_back(grabbed_states(g.modifiers));
  if (!refresh_modifiers()) return;
  for (std::size_t i = 0; i < grabs_.size(); ++i) {
    for (std::uint16_t state : old_states[i])
      xcb_ungrab_key(connection_, grabs_[i].keycode, root_, state);
  }
  const std::vector<bool> taken = grab_all(grabs_);
  // A combination that cannot be had again is not registered any more.
  std::vector<Grab> kept;
  for (std::size_t i = 0; i < grabs_.size(); ++i) {
    if (taken[i]) kept.push_back(grabs_[i]);
  }
  grabs_ = std::move(kept);
  publish_grabs();
  publish_hold();
}

Status X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  return register_shortcuts(std::span(&shortcut, 1)).front();
}

std::vector<Status> X11GlobalShortcuts::register_shortcuts(std::span<const Shortcut> shortcuts) {
  return change_grabs(shortcuts, false);
}

std::vector<Status> X11GlobalShortcuts::replace_shortcuts(std::span<const Shortcut> shortcuts) {
  return change_grabs(shortcuts, true);
}

std::vector<Status> X11GlobalShortcuts::change_grabs(std::span<const Shortcut> shortcuts,
                                                     bool replace) {
  // A grab is known by its key and modifiers; two key names on one keycode are one grab.
  const auto place = [](xcb_keycode_t keycode, std::uint16_t modifiers) {
    return (std::uint32_t{keycode} << 16) | modifiers;
  };
  std::lock_guard lock(mutex_);
  // New grabs are made between two parts of a text being typed, and the typing knows of them
  // before its next part: no key it sends can set one off.
  const auto typing_paused = hold_->keep_grabs();
  std::unordered_map<std::uint32_t, std::size_t> held;  // place -> index into grabs_
  for (std::size_t j = 0; j < grabs_.size(); ++j)
    held.emplace(place(grabs_[j].keycode, grabs_[j].modifiers), j);
  std::unordered_set<std::uint32_t> named;  // the places the list named so far
  std::vector<bool> stays(grabs_.size(), !replace);
  std::vector<Status> results(shortcuts.size());
  std::vector<Grab> asked;
  std::vector<std::size_t> asked_index;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const xcb_keycode_t keycode = keycode_of(shortcuts[i].key);
    if (keycode < min_keycode_ || keycode > max_keycode_) {
      results[i] = fail("the key has no keycode");
      continue;
    }
    const Grab g{shortcuts[i], keycode, x_modifiers(shortcuts[i].modifiers)};
    const std::uint32_t at = place(g.keycode, g.modifiers);
    const bool twice = !named.insert(at).second;
    const auto it = held.find(at);
    if (twice || (it != held.end() && !replace)) {
      results[i] = fail("the key combination is registered already");
      continue;
    }
    if (it != held.end()) {
      // Held already: the grab stays as it is, now for this key name.
      stays[it->second] = true;
      grabs_[it->second].shortcut = shortcuts[i];
      continue;
    }
    asked.push_back(g);
    asked_index.push_back(i);
  }
  if (replace) {
    std::vector<Grab> kept;
    for (std::size_t j = 0; j < grabs_.size(); ++j) {
      if (stays[j]) {
        kept.push_back(grabs_[j]);
      } else {
        ungrab(grabs_[j]);
      }
    }
    grabs_ = std::move(kept);
    xcb_flush(connection_);
  }
  if (!asked.empty()) {
    const std::vector<bool> taken = grab_all(asked);
    for (std::size_t k = 0; k < asked.size(); ++k) {
      if (taken[k]) {
        grabs_.push_back(asked[k]);
      } else {
        results[asked_index[k]] = fail("the key combination is grabbed by another program");
      }
    }
  }
  publish_grabs();
  publish_hold();
  return results;
}

Status X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end()) return fail("the key combination is not registered");
  ungrab(*it);
  xcb_flush(connection_);
  grabs_.erase(it);
  publish_grabs();
  publish_hold();
  return {};
}

Status X11GlobalShortcuts::unregister_all() {
  std::lock_guard lock(mutex_);
  for (const Grab& g : grabs_)
    ungrab(g);
  xcb_flush(connection_);
  grabs_.clear();
  publish_grabs();
  publish_hold();
  return {};
}

void X11GlobalShortcuts::publish_grabs() {
  std::vector<GrabbedKey> keys;
  for (const Grab& g : grabs_) {
    for (std::uint16_t set : modifier_sets(g.modifiers))
      keys.push_back(GrabbedKey{g.keycode, set});
  }
  hold_->set_grabs(std::move(keys));
}

void X11GlobalShortcuts::publish_hold() {
  hold_->set(std::any_of(grabs_.begin(), grabs_.end(), [](const Grab& g) { return g.down; }));
}

bool X11GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& g) { return g.shortcut == shortcut; });
}

// ---- The reader thread -----------------------------------------------------------------------

void X11GlobalShortcuts::wake_reader() {
  signal_fd(wake_fd_);
}

void X11GlobalShortcuts::read_events() {
  const int x_fd = xcb_get_file_descriptor(connection_);
  while (!stop_.load()) {
    // Events another thread's requests brought in wait in xcb's queue, not on the socket:
    // that thread wakes this one after each of its requests.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      handle(event);
      std::free(event);
    }
    xcb_flush(connection_);
    if (xcb_connection_has_error(connection_)) return;
    bool held = false;
    {
      std::lock_guard lock(mutex_);
      held = std::any_of(grabs_.begin(), grabs_.end(), [](const Grab& g) { return g.down; });
    }
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int timeout = held ? static_cast<int>(kHeldKeyPoll.count()) : -1;
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) drain_fd(wake_fd_);
    if (held) poll_held_keys();
  }
}

void X11GlobalShortcuts::handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS:
      key_press(*reinterpret_cast<xcb_key_press_event_t*>(event));
      break;
    case XCB_KEY_RELEASE:
      key_release(reinterpret_cast<xcb_key_release_event_t*>(event)->detail);
      break;
    case XCB_MAPPING_NOTIFY: {
      // Keycodes are positions and stay; the Num Lock and AltGr modifiers may have moved.
      // Changes of keys that are no modifiers (typing remaps spare keys all the time) leave
      // them alone, so those cost nothing here.
      const auto& mapping = *reinterpret_cast<xcb_mapping_notify_event_t*>(event);
      const bool look = mapping.request == XCB_MAPPING_MODIFIER ||
                        (mapping.request == XCB_MAPPING_KEYBOARD &&
                         touches_modifier_key(mapping.first_keycode, mapping.count));
      if (look) regrab_after_mapping_change();
      break;
    }
    default:
      if (xkb_.first_event != 0 && (event->response_type & 0x7f) == xkb_.first_event) {
        xkb_event(event);
      }
      break;
  }
}

void X11GlobalShortcuts::xkb_event(const xcb_generic_event_t* event) {
  const std::uint8_t type = reinterpret_cast<const std::uint8_t*>(event)[1];
  bool look = type == XCB_XKB_NEW_KEYBOARD_NOTIFY;
  if (type == XCB_XKB_MAP_NOTIFY) {
    const auto& map = *reinterpret_cast<const xcb_xkb_map_notify_event_t*>(event);
    latest_keymap_change_[map.deviceID].store((std::uint64_t{1} << 32) | map.time);
    look = (map.changed & XCB_XKB_MAP_PART_MODIFIER_MAP) != 0;
    if (!look && (map.changed & XCB_XKB_MAP_PART_KEY_SYMS) && map.nKeySyms > 0) {
      look = touches_modifier_key(map.firstKeySym, map.nKeySyms);
    }
  }
  if (look) regrab_after_mapping_change();
}

bool X11GlobalShortcuts::touches_modifier_key(int first, int count) const {
  std::lock_guard lock(mutex_);
  const int last = first + count - 1;
  return std::any_of(modifier_keycodes_.begin(), modifier_keycodes_.end(),
                     [&](xcb_keycode_t k) { return k >= first && k <= last; });
}

void X11GlobalShortcuts::key_press(const xcb_key_press_event_t& event) {
  // The grab froze the keyboard until it is answered; answer before anything else.
  const bool own = own_window_focused();
  if (own) {
    // The program's own window has the focus: the key goes to it as if nothing grabbed it.
    xcb_allow_events(connection_, XCB_ALLOW_REPLAY_KEYBOARD, event.time);
  } else {
    // End the grab at once: keys typed while the hotkey is held (and those the freeze kept
    // back) then go to the focused window, not to this program.
    xcb_ungrab_keyboard(connection_, event.time);
  }
  xcb_flush(connection_);
  std::lock_guard lock(mutex_);
  const std::uint16_t state = event.state & (kShortcutModifiers | level3_mask_);
  for (Grab& g : grabs_) {
    if (g.keycode != event.detail) continue;
    const auto sets = modifier_sets(g.modifiers);
    if (std::find(sets.begin(), sets.end(), state) == sets.end()) continue;
    // The key is down already: the server repeats it, unless it came sooner than a repeat
    // can, when its release fell between two looks at the keyboard.
    const std::uint32_t since = event.time - g.pressed_at;
    if (g.down && since >= xkb_.repeat_delay) return;
    if (g.down) hand_over(g.shortcut.id(), ShortcutState::Released);
    g.down = true;
    g.pressed_at = event.time;
    publish_hold();
    hand_over(g.shortcut.id(), own ? ShortcutState::PressedInOwnWindow : ShortcutState::Pressed);
    return;
  }
}

bool X11GlobalShortcuts::own_window_focused() {
  const std::uint64_t own = own_windows_.load();
  const auto base = static_cast<std::uint32_t>(own >> 32);
  const auto mask = static_cast<std::uint32_t>(own);
  if (mask == 0) return false;
  // Asked of the server, not of the program's event loop, which may be held up.
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr),
      &std::free);
  return focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT && (focus->focus & ~mask) == base;
}

void X11GlobalShortcuts::key_release(xcb_keycode_t keycode) {
  std::lock_guard lock(mutex_);
  for (Grab& g : grabs_) {
    if (g.keycode != keycode || !g.down) continue;
    g.down = false;
    hand_over(g.shortcut.id(), ShortcutState::Released);
  }
  publish_hold();
}

void X11GlobalShortcuts::poll_held_keys() {
  xcb_query_keymap_reply_t* keymap =
      xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
  if (!keymap) return;
  std::vector<xcb_keycode_t> up;
  {
    std::lock_guard lock(mutex_);
    for (const Grab& g : grabs_) {
      if (g.down && !(keymap->keys[g.keycode / 8] & (1u << (g.keycode % 8))))
        up.push_back(g.keycode);
    }
  }
  std::free(keymap);
  for (xcb_keycode_t keycode : up)
    key_release(keycode);
}

void X11GlobalShortcuts::hand_over(std::uint32_t id, ShortcutState state) {
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(Event{id, state, clock_()});
  }
  signal_fd(ready_fd_);
}

// ---- The main thread -------------------------------------------------------------------------

void X11GlobalShortcuts::dispatch() {
  drain_fd(ready_fd_);
  std::vector<Event> events;
  {
    std::lock_guard lock(events_mutex_);
    events.swap(events_);
  }
  for (const Event& e : events) {
    // A press that waited too long is dropped; its release means nothing either way.
    if (e.state != ShortcutState::Released && clock_() - e.taken > press_deadline_.load()) continue;
    if (handler_) handler_(e.id, e.state);
  }
}

}  // namespace tapsmith::x11
