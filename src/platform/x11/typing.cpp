#include "platform/x11/typing.hpp"

#include <xcb/xtest.h>

// WORKAROUND: xcb/xkb.h names a struct member `explicit`, a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

namespace tapsmith::x11 {

namespace {

using namespace std::chrono_literals;

constexpr Keysym kShiftL = 0xffe1;
constexpr Keysym kCapsLock = 0xffe5;

// The keysym of each virtual key a batch may hold.
std::optional<Keysym> keysym_of_vk(std::uint16_t vk) {
  switch (vk) {
    case VK_RETURN:
      return 0xff0d;
    case VK_CONTROL:
      return 0xffe3;  // Control_L
    case VK_V:
      return 0x0076;  // v
    case VK_LSHIFT:
      return 0xffe1;
    case VK_RSHIFT:
      return 0xffe2;
    case VK_LCONTROL:
      return 0xffe3;
    case VK_RCONTROL:
      return 0xffe4;
    case VK_LMENU:
      return 0xffe9;  // Alt_L
    case VK_RMENU:
      return 0xffea;  // Alt_R
    case VK_LWIN:
      return 0xffeb;  // Super_L
    case VK_RWIN:
      return 0xffec;  // Super_R
    default:
      return std::nullopt;
  }
}

// One key press or release to send, with the number of records it stands for.
struct Step {
  char32_t character = 0;     // a character to type, or
  xcb_keycode_t keycode = 0;  // a key of the keymap (0 with no character: nothing to send)
  bool press = false;
  bool missing = false;  // a key the keymap lacks: the batch stops here
};

std::vector<Step> steps_of(std::span<const KeyboardRecord> batch, const Keymap& keymap) {
  std::vector<Step> steps;
  steps.reserve(batch.size());
  char16_t high = 0;
  for (const KeyboardRecord& r : batch) {
    Step step;
    step.press = !r.is_key_up();
    if (!r.is_unicode()) {
      const auto keysym = keysym_of_vk(r.wVk);
      const auto keycode = keysym ? keymap.keycode_for(*keysym) : std::nullopt;
      if (keycode) {
        step.keycode = *keycode;
      } else {
        step.missing = step.press;  // letting go of a key the keyboard lacks needs nothing
      }
    } else if (r.wScan >= 0xD800 && r.wScan <= 0xDBFF) {
      if (step.press) high = r.wScan;  // typed with its low half, as one character
    } else if (r.wScan >= 0xDC00 && r.wScan <= 0xDFFF) {
      step.character =
          high != 0 ? 0x10000 + ((char32_t{high} - 0xD800) << 10) + (r.wScan - 0xDC00) : 0xFFFD;
      if (!step.press) high = 0;
    } else {
      step.character = r.wScan;
    }
    steps.push_back(step);
  }
  return steps;
}

// The key type of the server's keymap, with the fewest levels, whose levels 2, 3 and 4 are
// chosen by Shift, by one other real modifier, and by both (the AltGr levels of most keymaps). The
// modifier must be one that programs take as part of typing, not as a shortcut: neither Shift,
// Lock, Control, Mod1, Mod4 nor Num Lock's.
std::optional<SpareKeys::LevelType> find_four_levels(xcb_connection_t* c,
                                                     std::uint16_t num_lock_mask) {
  auto* reply =
      xcb_xkb_get_map_reply(c,
                            xcb_xkb_get_map(c, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_TYPES,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
                            nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<SpareKeys::LevelType> found;
  xcb_xkb_get_map_map_t map{};
  xcb_xkb_get_map_map_unpack(xcb_xkb_get_map_map(reply), reply->nTypes, reply->nKeySyms,
                             reply->nKeyActions, reply->totalActions, reply->totalKeyBehaviors,
                             reply->virtualMods, reply->totalKeyExplicit, reply->totalModMapKeys,
                             reply->totalVModMapKeys, reply->present, &map);
  const std::uint16_t shortcut_mods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK |
                                      XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 |
                                      num_lock_mask;
  std::uint8_t index = reply->firstType;
  for (auto it = xcb_xkb_get_map_map_types_rtrn_iterator(reply, &map); it.rem > 0;
       xcb_xkb_key_type_next(&it), ++index) {
    const xcb_xkb_key_type_t* type = it.data;
    const auto other = static_cast<std::uint8_t>(type->mods_mask & ~XCB_MOD_MASK_SHIFT);
    if (type->numLevels < 4 || (type->mods_mask & XCB_MOD_MASK_SHIFT) == 0 || other == 0 ||
        (other & (other - 1)) != 0 || (other & shortcut_mods) != 0) {
      continue;
    }
    bool levels[4] = {true, false, false, false};
    const xcb_xkb_kt_map_entry_t* entries = xcb_xkb_key_type_map(type);
    for (int e = 0; e < xcb_xkb_key_type_map_length(type); ++e) {
      const xcb_xkb_kt_map_entry_t& entry = entries[e];
      if (!entry.active) continue;
      const std::uint8_t wanted = entry.mods_mask == XCB_MOD_MASK_SHIFT             ? 1
                                  : entry.mods_mask == other                        ? 2
                                  : entry.mods_mask == (XCB_MOD_MASK_SHIFT | other) ? 3
                                                                                    : 0;
      if (wanted != 0 && entry.level == wanted) levels[wanted] = true;
    }
    // The fewest levels: a key's symbols take as many places as its type has levels.
    if (levels[1] && levels[2] && levels[3] && (!found || type->numLevels < found->levels))
      found = SpareKeys::LevelType{index, type->numLevels, other};
  }
  std::free(reply);
  return found;
}

class Connection {
 public:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }

 private:
  xcb_connection_t* c_;
};

class X11TypingDevices final : public TypingDevices, public KeyInjector, public KeyState {
 public:
  X11TypingDevices(xcb_connection_t* c, Keymap keymap, std::uint8_t group,
                   std::uint8_t group_offset, std::uint8_t locked_mods,
                   std::shared_ptr<HotkeyHold> hold, Clipboard& clipboard, SpareKeys& spare)
      : connection_(c),
        keymap_(std::move(keymap)),
        hold_(std::move(hold)),
        clipboard_(clipboard),
        spare_(spare),
        user_group_(group),
        group_(group),
        group_offset_(group_offset),
        third_modifier_(spare.four_levels() ? spare.four_levels()->modifier : 0),
        user_third_((locked_mods & third_modifier_) != 0),
        third_(user_third_) {
    shift_ = keymap_.keycode_for(kShiftL).value_or(0);
  }

  KeyInjector& injector() override { return *this; }
  KeyState& key_state() override { return *this; }
  Clipboard& clipboard() override { return clipboard_; }

  bool is_down(std::uint16_t vk) override {
    const auto keysym = keysym_of_vk(vk);
    const auto keycode = keysym ? keymap_.keycode_for(*keysym) : std::nullopt;
    if (!keycode) return false;
    xcb_connection_t* c = connection_.get();
    auto* reply = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
    if (reply == nullptr) return false;
    const bool down = (reply->keys[*keycode / 8] >> (*keycode % 8)) & 1;
    std::free(reply);
    return down;
  }

  std::size_t send(std::span<const KeyboardRecord> batch) override;

 private:
  // Where a character is typed: the layout's own key, or a spare one mapped to it.
  struct Place {
    xcb_keycode_t keycode;
    bool shifted;
    SpareKeys::Slot* slot;  // null for the layout's own keys
  };

  void key(bool press, xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  // Waits until the server has handled everything sent so far; false when the connection broke.
  bool sync() {
    xcb_connection_t* c = connection_.get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return xcb_connection_has_error(c) == 0;
  }
  bool caps_lock_on() {
    xcb_connection_t* c = connection_.get();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const bool on = reply != nullptr && (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    std::free(reply);
    return on;
  }
  bool remap(const std::vector<xcb_keycode_t>& keycodes);
  void use_state(std::uint8_t group, bool third);
  std::size_t send_steps(const std::vector<Step>& steps);

  Connection connection_;
  Keymap keymap_;
  std::shared_ptr<HotkeyHold> hold_;
  Clipboard& clipboard_;
  SpareKeys& spare_;
  xcb_keycode_t shift_ = 0;
  std::uint8_t user_group_ = 0;      // the group the user's layout is on
  std::uint8_t group_ = 0;           // the group keys read their symbols from now
  std::uint8_t group_offset_ = 0;    // base and latched group, which a lock adds to
  std::uint8_t third_modifier_ = 0;  // the modifier of the upper levels (0: none)
  bool user_third_ = false;          // whether the user had it locked
  bool third_ = false;               // whether it is locked now
};

// Maps each keycode to the characters its places hold: as many groups as are in use, each of
// the four-level type, or else of XKB's canonical TWO_LEVEL type (always type 1). False when
// the server refused a change.
bool X11TypingDevices::remap(const std::vector<xcb_keycode_t>& keycodes) {
  constexpr std::uint8_t kTwoLevel = 1;
  const auto& four_levels = spare_.four_levels();
  const int width = four_levels ? four_levels->levels : 2;
  const std::uint8_t type = four_levels ? four_levels->index : kTwoLevel;
  xcb_connection_t* c = connection_.get();
  const xcb_setup_t* setup = xcb_get_setup(c);
  std::vector<xcb_void_cookie_t> changes;
  for (xcb_keycode_t keycode : keycodes) {
    std::vector<xcb_keysym_t> keysyms(static_cast<std::size_t>(4 * width));
    int groups = 1;
    for (const SpareKeys::Slot& s : spare_.slots()) {
      if (s.keycode != keycode || s.character == 0) continue;
      keysyms[static_cast<std::size_t>(s.group * width + s.level)] = keysym_for(s.character);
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

// Locks the keyboard on a group, and the upper levels' modifier on or off, so that keys read
// their symbols from that group and level.
void X11TypingDevices::use_state(std::uint8_t group, bool third) {
  third = third && third_modifier_ != 0;
  const bool group_changes = group != group_;
  const bool third_changes = third != third_;
  if (!group_changes && !third_changes) return;
  // The effective group is the sum of the base, latched and locked groups. Each request states
  // the modifier's lock too: on Xvfb a group lock sent alone while the modifier was locked
  // did not take effect for the keys that followed.
  const auto lock = static_cast<std::uint8_t>((group - group_offset_ + 4) % 4);
  xcb_xkb_latch_lock_state(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, third_modifier_,
                           third ? third_modifier_ : 0, group_changes ? 1 : 0, lock, 0, 0, 0);
  group_ = group;
  third_ = third;
}

std::size_t X11TypingDevices::send(std::span<const KeyboardRecord> batch) {
  if (batch.empty()) return 0;
  // While the hotkey's key is held, X sends every key to the grab instead of the focused
  // window; typing starts once it is let go.
  hold_->wait_released(10s);
  const std::vector<Step> steps = steps_of(batch, keymap_);
  std::lock_guard lock(spare_.mutex());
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
    sync();
  }
  return sent;
}

std::size_t X11TypingDevices::send_steps(const std::vector<Step>& steps) {
  std::vector<SpareKeys::Slot>& slots = spare_.slots();
  const SparePolicy policy = spare_.policy();
  const auto mapped = [&](char32_t c) -> SpareKeys::Slot* {
    for (SpareKeys::Slot& s : slots) {
      if (s.character == c) return &s;
    }
    return nullptr;
  };
  const std::size_t per_key = spare_.places_per_key();
  const std::size_t keys = per_key == 0 ? 0 : slots.size() / per_key;
  // A spare keycode's places are changed together, with one change of the mapping, once the
  // holds of all of them are over.
  const auto key_free_at = [&](std::size_t k) {
    Clock::time_point last{};
    for (std::size_t i = 0; i < per_key; ++i)
      last = std::max(last, slots[k * per_key + i].free_at);
    return last;
  };
  std::vector<Place> places(steps.size());
  // Empty places of the keycode being refilled. Filling an empty place leaves the others of
  // the keycode as they are, so it needs no hold.
  std::vector<SpareKeys::Slot*> fill;
  std::size_t pos = 0;
  while (pos < steps.size()) {
    // Plan as many steps as the spare keys allow now.
    const Clock::time_point now = Clock::now();
    std::vector<xcb_keycode_t> pinned;  // keycodes used by the steps planned: not to be changed
    std::vector<xcb_keycode_t> to_remap;
    const auto pin = [&](xcb_keycode_t keycode) {
      if (std::find(pinned.begin(), pinned.end(), keycode) == pinned.end())
        pinned.push_back(keycode);
    };
    std::size_t end = pos;
    for (; end < steps.size(); ++end) {
      const Step& step = steps[end];
      if (step.missing) break;
      if (step.character == 0) continue;
      // The layout's own key; spare keys mapped earlier are looked up as spare keys.
      if (auto own = keymap_.find(step.character);
          own && (!own->shifted || shift_ != 0) && !spare_.is_spare(own->keycode)) {
        places[end] = {own->keycode, own->shifted, nullptr};
        continue;
      }
      SpareKeys::Slot* slot = mapped(step.character);
      if (slot == nullptr && fill.empty()) {
        // The spare keycode whose places were used longest ago, once all their holds are over.
        std::size_t best = keys;
        for (std::size_t k = 0; k < keys; ++k) {
          const xcb_keycode_t keycode = slots[k * per_key].keycode;
          if (key_free_at(k) > now ||
              std::find(pinned.begin(), pinned.end(), keycode) != pinned.end()) {
            continue;
          }
          if (best == keys || key_free_at(k) < key_free_at(best)) best = k;
        }
        if (best == keys) break;
        for (std::size_t i = 0; i < per_key; ++i) {
          SpareKeys::Slot& place = slots[best * per_key + i];
          place.character = 0;
          fill.push_back(&place);
        }
        std::reverse(fill.begin(), fill.end());
      }
      if (slot == nullptr) {
        slot = fill.back();
        fill.pop_back();
        slot->character = step.character;
        to_remap.push_back(slot->keycode);
      }
      pin(slot->keycode);
      places[end] = {slot->keycode, slot->shifted(), slot};
    }
    if (end == pos) {
      if (steps[pos].missing) return pos;
      // Every spare key is still held for keys sent earlier: wait for the first to be free.
      Clock::time_point first = Clock::time_point::max();
      for (std::size_t k = 0; k < keys; ++k)
        first = std::min(first, key_free_at(k));
      if (keys == 0) return pos;  // no spare key at all
      std::this_thread::sleep_until(first);
      continue;
    }

    std::sort(to_remap.begin(), to_remap.end());
    to_remap.erase(std::unique(to_remap.begin(), to_remap.end()), to_remap.end());
    if (!remap(to_remap)) {
      // Keys sent now would type whatever the spare keys held before.
      for (SpareKeys::Slot& slot : slots) {
        if (std::find(to_remap.begin(), to_remap.end(), slot.keycode) != to_remap.end())
          slot.character = 0;
      }
      return pos;
    }
    for (std::size_t i = pos; i < end; ++i) {
      const Step& step = steps[i];
      if (step.character == 0) {
        use_state(user_group_, false);
        if (step.keycode != 0) key(step.press, step.keycode);
        continue;
      }
      const Place& p = places[i];
      if (p.slot != nullptr) {
        use_state(p.slot->group, p.slot->third());
      } else {
        use_state(user_group_, false);
      }
      if (step.press && p.shifted) key(true, shift_);
      key(step.press, p.keycode);
      if (!step.press && p.shifted) key(false, shift_);
    }
    use_state(user_group_, user_third_);
    if (!sync()) return pos;

    // The receiver reads the keys one after another from now on; each spare key stays as it
    // is until the receiver is past the last key sent with it, and a while more.
    Clock::time_point& busy = spare_.receiver_busy_until();
    busy = std::max(busy, Clock::now()) + policy.per_remap * to_remap.size();
    for (std::size_t i = pos; i < end; ++i) {
      if (!steps[i].press || (steps[i].character == 0 && steps[i].keycode == 0)) continue;
      busy += policy.per_key;
      if (SpareKeys::Slot* slot = places[i].slot; slot != nullptr && steps[i].character != 0) {
        slot->free_at = std::max(slot->free_at, busy + policy.hold);
      }
    }
    pos = end;
  }
  return steps.size();
}

}  // namespace

bool SpareKeys::is_spare(xcb_keycode_t keycode) const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [&](const Slot& s) { return s.keycode == keycode; });
}

void SpareKeys::adopt(const std::vector<xcb_keycode_t>& keycodes, bool with_shift,
                      std::optional<LevelType> four_levels) {
  if (adopted_) return;
  adopted_ = true;
  four_levels_ = four_levels;
  std::vector<std::uint8_t> levels{0};
  if (with_shift) levels.push_back(1);
  if (four_levels) levels.push_back(2);
  if (four_levels && with_shift) levels.push_back(3);
  places_per_key_ = 4 * levels.size();
  for (xcb_keycode_t keycode : keycodes) {
    for (std::uint8_t group = 0; group < 4; ++group) {
      for (std::uint8_t level : levels)
        slots_.push_back(Slot{keycode, group, level});
    }
  }
}

X11TypingBackend::X11TypingBackend(std::string display, std::shared_ptr<HotkeyHold> hold,
                                   Clipboard& clipboard, SparePolicy policy)
    : display_(std::move(display)), hold_(std::move(hold)), clipboard_(clipboard), spare_(policy) {}

X11TypingBackend::~X11TypingBackend() {
  // Give the spare keys back to the keyboard once the last keys sent with them are read.
  std::lock_guard lock(spare_.mutex());
  if (spare_.slots().empty()) return;
  xcb_connection_t* c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    Clock::time_point last{};
    for (const SpareKeys::Slot& s : spare_.slots())
      last = std::max(last, s.free_at);
    std::this_thread::sleep_until(std::min(last, Clock::now() + 2s));
    for (const SpareKeys::Slot& s : spare_.slots()) {
      if (s.group != 0 || s.level != 0) continue;  // once for each keycode
      const xcb_keysym_t none[2] = {0, 0};
      xcb_change_keyboard_mapping(c, 1, s.keycode, 2, none);
    }
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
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
  auto keymap = usable ? Keymap::read(c, group) : std::nullopt;
  if (!keymap) {
    xcb_disconnect(c);
    return nullptr;
  }
  {
    std::lock_guard lock(spare_.mutex());
    if (!spare_.adopted()) {
      spare_.adopt(keymap->spare_keycodes(), keymap->keycode_for(kShiftL).has_value(),
                   find_four_levels(c, keymap->num_lock_mask()));
    }
  }
  return std::make_unique<X11TypingDevices>(c, std::move(*keymap), group, offset, locked_mods,
                                            hold_, clipboard_, spare_);
}

}  // namespace tapsmith::x11
