#include "platform/x11/global_shortcuts.hpp"

#include <algorithm>
#include <cstdlib>

// WORKAROUND: xcb/xkb.h names a struct member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include "platform/x11/keymap.hpp"

namespace tapsmith::x11 {

namespace {

// The modifiers a shortcut may name; the lock keys and mouse buttons are left out of matching.
constexpr std::uint16_t kShortcutModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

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

std::vector<GrabbedKey> HotkeyHold::grabs() const {
  std::lock_guard lock(mutex_);
  return grabs_;
}

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::connect(const char* display) {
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
  return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(c, screens.data->root));
}

X11GlobalShortcuts::X11GlobalShortcuts(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection),
      root_(root),
      min_keycode_(xcb_get_setup(connection)->min_keycode),
      max_keycode_(xcb_get_setup(connection)->max_keycode) {
  refresh_num_lock();
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  (void)unregister_all();
  xcb_disconnect(connection_);
}

int X11GlobalShortcuts::fd() const {
  return xcb_get_file_descriptor(connection_);
}

std::vector<std::uint16_t> X11GlobalShortcuts::lock_variants() const {
  std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK};
  if (num_lock_mask_ != 0) {
    variants.push_back(num_lock_mask_);
    variants.push_back(static_cast<std::uint16_t>(num_lock_mask_ | XCB_MOD_MASK_LOCK));
  }
  return variants;
}

void X11GlobalShortcuts::refresh_num_lock() {
  if (auto map = Keymap::read(connection_)) num_lock_mask_ = map->num_lock_mask();
}

void X11GlobalShortcuts::regrab_for_num_lock() {
  const auto map = Keymap::read(connection_);
  if (!map || map->num_lock_mask() == num_lock_mask_) return;
  for (const Grab& g : grabs_)
    ungrab(g);  // with the variants of the old mask
  num_lock_mask_ = map->num_lock_mask();
  for (const Grab& g : grabs_)
    (void)grab(g);
}

Status X11GlobalShortcuts::grab(const Grab& g) {
  const std::vector<std::uint16_t> variants = lock_variants();
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t lock : variants) {
    cookies.push_back(xcb_grab_key_checked(connection_, 1, root_,
                                           static_cast<std::uint16_t>(g.modifiers | lock),
                                           g.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  std::vector<std::uint16_t> made;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookies[i])) {
      refused = true;
      std::free(error);
    } else {
      made.push_back(variants[i]);
    }
  }
  if (!refused) return {};
  // Another client holds the combination in some lock state: take back what was made.
  for (std::uint16_t lock : made) {
    xcb_ungrab_key(connection_, g.keycode, root_, static_cast<std::uint16_t>(g.modifiers | lock));
  }
  xcb_flush(connection_);
  return fail("the key combination is grabbed by another program");
}

void X11GlobalShortcuts::ungrab(const Grab& g) {
  for (std::uint16_t lock : lock_variants()) {
    xcb_ungrab_key(connection_, g.keycode, root_, static_cast<std::uint16_t>(g.modifiers | lock));
  }
  xcb_flush(connection_);
}

Status X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (is_registered(shortcut)) return fail("the key combination is registered already");
  const xcb_keycode_t keycode = keycode_of(shortcut.key);
  if (keycode < min_keycode_ || keycode > max_keycode_) return fail("the key has no keycode");
  Grab g{shortcut, keycode, x_modifiers(shortcut.modifiers)};
  if (auto made = grab(g); !made) return made;
  grabs_.push_back(g);
  publish_grabs();
  return {};
}

Status X11GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  const auto it = std::find_if(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.shortcut == shortcut; });
  if (it == grabs_.end()) return fail("the key combination is not registered");
  ungrab(*it);
  grabs_.erase(it);
  publish_grabs();
  hold_->set(std::any_of(grabs_.begin(), grabs_.end(), [](const Grab& g) { return g.down; }));
  return {};
}

Status X11GlobalShortcuts::unregister_all() {
  for (const Grab& g : grabs_)
    ungrab(g);
  grabs_.clear();
  publish_grabs();
  hold_->set(false);
  return {};
}

void X11GlobalShortcuts::publish_grabs() {
  std::vector<GrabbedKey> keys;
  keys.reserve(grabs_.size());
  for (const Grab& g : grabs_)
    keys.push_back(GrabbedKey{g.keycode, g.modifiers});
  hold_->set_grabs(std::move(keys));
}

bool X11GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  return std::any_of(grabs_.begin(), grabs_.end(),
                     [&](const Grab& g) { return g.shortcut == shortcut; });
}

void X11GlobalShortcuts::key_event(const xcb_key_press_event_t& event, bool press) {
  for (Grab& g : grabs_) {
    if (g.keycode != event.detail) continue;
    // A release may come with other modifiers than the press (one let go first).
    if (press && (event.state & kShortcutModifiers) != g.modifiers) continue;
    if (press == g.down) continue;  // a repeat of a held key, or a release of another combination
    g.down = press;
    hold_->set(std::any_of(grabs_.begin(), grabs_.end(), [](const Grab& x) { return x.down; }));
    if (handler_) {
      handler_(g.shortcut.id(), press ? ShortcutState::Pressed : ShortcutState::Released);
    }
    return;
  }
}

void X11GlobalShortcuts::dispatch() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS:
        key_event(*reinterpret_cast<xcb_key_press_event_t*>(event), true);
        break;
      case XCB_KEY_RELEASE:
        key_event(*reinterpret_cast<xcb_key_press_event_t*>(event), false);
        break;
      case XCB_MAPPING_NOTIFY:
        // Keycodes are positions and stay; the Num Lock modifier may have moved. Changes of
        // single keys (the typing threads remap spare keys all the time) leave it alone.
        if (reinterpret_cast<xcb_mapping_notify_event_t*>(event)->request == XCB_MAPPING_MODIFIER) {
          regrab_for_num_lock();
        }
        break;
      default:
        break;
    }
    std::free(event);
  }
  xcb_flush(connection_);
}

}  // namespace tapsmith::x11
