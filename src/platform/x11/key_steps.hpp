// The key presses and releases a batch of keyboard records becomes on X11: characters to type,
// and keys of the keymap by keysym.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/system/platform.hpp"
#include "platform/x11/keymap.hpp"

namespace tapsmith::x11 {

// The keysym of each virtual key a batch may hold.
std::optional<Keysym> keysym_of_vk(std::uint16_t vk);

// One key press or release to send, with the number of records it stands for.
struct Step {
  char32_t character = 0;     // a character to type, or
  xcb_keycode_t keycode = 0;  // a key of the keymap (0 with no character: nothing to send)
  Keysym keysym = 0;          // what the key gives (of a character too)
  bool press = false;
  bool missing = false;  // a key the keymap lacks: the batch stops here
};

// The steps of a batch; a key the keymap lacks is a step marked missing.
std::vector<Step> steps_of(std::span<const KeyboardRecord> batch, const Keymap& keymap);

}  // namespace tapsmith::x11
