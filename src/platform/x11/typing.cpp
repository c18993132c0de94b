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
                   std::uint8_t group_offset, std::shared_ptr<HotkeyHold> hold,
                   Clipboard& clipboard, SpareKeys& spare)
      : connection_(c),
        keymap_(std::move(keymap)),
        hold_(std::move(hold)),
        clipboard_(clipboard),
        spare_(spare),
        user_group_(group),
        group_(group),
        group_offset_(group_offset) {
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
  void remap(const std::vector<xcb_keycode_t>& keycodes);
  void use_group(std::uint8_t group);
  std::size_t send_steps(const std::vector<Step>& steps);

  Connection connection_;
  Keymap keymap_;
  std::shared_ptr<HotkeyHold> hold_;
  Clipboard& clipboard_;
  SpareKeys& spare_;
  xcb_keycode_t shift_ = 0;
  std::uint8_t user_group_ = 0;    // the group the user's layout is on
  std::uint8_t group_ = 0;         // the group keys read their symbols from now
  std::uint8_t group_offset_ = 0;  // base and latched group, which a lock adds to
};

// Maps each keycode to the characters its places hold: as many groups as are in use, two
// levels each (XKB's canonical TWO_LEVEL type, which is always type 1).
void X11TypingDevices::remap(const std::vector<xcb_keycode_t>& keycodes) {
  constexpr std::uint8_t kTwoLevel = 1;
  for (xcb_keycode_t keycode : keycodes) {
    xcb_keysym_t keysyms[8] = {};
    int groups = 1;
    for (const SpareKeys::Slot& s : spare_.slots()) {
      if (s.keycode != keycode || s.character == 0) continue;
      keysyms[s.group * 2 + (s.shifted ? 1 : 0)] = keysym_for(s.character);
      groups = std::max(groups, s.group + 1);
    }
    // One KeySymMap: the type of each group, the group count, the width, the symbols.
    std::vector<std::uint8_t> value(8 + 4 * 2 * static_cast<std::size_t>(groups));
    for (int g = 0; g < 4; ++g)
      value[static_cast<std::size_t>(g)] = g < groups ? kTwoLevel : 0;
    value[4] = static_cast<std::uint8_t>(groups);  // and wrap out-of-range groups
    value[5] = 2;
    const auto count = static_cast<std::uint16_t>(2 * groups);
    std::memcpy(&value[6], &count, 2);
    std::memcpy(&value[8], keysyms, 4u * count);
    const xcb_setup_t* setup = xcb_get_setup(connection_.get());
    xcb_xkb_set_map(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_MAP_PART_KEY_SYMS, 0,
                    setup->min_keycode, setup->max_keycode, 0, 0, keycode, 1, count, 0, 0, 0, 0, 0,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, value.data());
  }
}

// Locks the keyboard on a group, so that keys read their symbols from it.
void X11TypingDevices::use_group(std::uint8_t group) {
  if (group == group_) return;
  // The effective group is the sum of the base, latched and locked groups.
  const auto lock = static_cast<std::uint8_t>((group - group_offset_ + 4) % 4);
  xcb_xkb_latch_lock_state(connection_.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, lock, 0, 0, 0);
  group_ = group;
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
      places[end] = {slot->keycode, slot->shifted, slot};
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
    remap(to_remap);
    for (std::size_t i = pos; i < end; ++i) {
      const Step& step = steps[i];
      if (step.character == 0) {
        use_group(user_group_);
        if (step.keycode != 0) key(step.press, step.keycode);
        continue;
      }
      const Place& p = places[i];
      use_group(p.slot != nullptr ? p.slot->group : user_group_);
      if (step.press && p.shifted) key(true, shift_);
      key(step.press, p.keycode);
      if (!step.press && p.shifted) key(false, shift_);
    }
    use_group(user_group_);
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

void SpareKeys::adopt(const std::vector<xcb_keycode_t>& keycodes, bool with_shift) {
  if (adopted_) return;
  adopted_ = true;
  places_per_key_ = with_shift ? 8 : 4;
  for (xcb_keycode_t keycode : keycodes) {
    for (std::uint8_t group = 0; group < 4; ++group) {
      for (bool shifted : {false, true}) {
        if (!shifted || with_shift) slots_.push_back(Slot{keycode, group, shifted});
      }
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
      if (s.shifted) continue;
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
    spare_.adopt(keymap->spare_keycodes(), keymap->keycode_for(kShiftL).has_value());
  }
  return std::make_unique<X11TypingDevices>(c, std::move(*keymap), group, offset, hold_, clipboard_,
                                            spare_);
}

}  // namespace tapsmith::x11
