// The X server's keyboard mapping as the X11 layer needs it: which keycode and level give a
// character, which keycodes are unused, and where the keys of shortcut texts are.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/typing/shortcut.hpp"

namespace tapsmith::x11 {

using Keysym = std::uint32_t;

// A place in the keymap: the key, and whether Shift is needed to reach the keysym.
struct KeyPlace {
  xcb_keycode_t keycode = 0;
  bool shifted = false;
};

// The keycode of a key of a shortcut text: its physical position (evdev code + 8), whatever
// the layout. 0 when the key has no position on a PC keyboard.
xcb_keycode_t keycode_of(Key key);

// The keysym that stands for a character: its code point for Latin-1 (U+0020-U+00FF, where the
// two agree), else the Unicode keysym 0x01000000 + code point, which every program reads the
// same way (the legacy named keysyms are not: some read the kana brackets as angle brackets).
// Tab, Backspace, Escape, Delete and line breaks give the keysyms of those keys.
Keysym keysym_for(char32_t c);

// A modifier key of the keymap and the modifier bit it sets.
struct ModifierKey {
  xcb_keycode_t keycode = 0;
  std::uint16_t mask = 0;
};

class Keymap {
 public:
  // Reads the mapping of group `group` (0 or 1) from the server.
  static std::optional<Keymap> read(xcb_connection_t* connection, int group = 0);

  xcb_keycode_t min_keycode() const { return min_; }
  xcb_keycode_t max_keycode() const { return max_; }

  // Where the keyboard produces this character at the first or second (Shift) level; keypad
  // keys are left out. None when no key does.
  std::optional<KeyPlace> find(char32_t c) const;

  // The first keycode whose first level is this keysym (for Return, Control_L, v, ...).
  std::optional<xcb_keycode_t> keycode_for(Keysym keysym) const;

  // Keycodes with no keysym at all: free for the characters the layout lacks.
  const std::vector<xcb_keycode_t>& spare_keycodes() const { return spare_; }

  // The modifier bit Num_Lock sets (0 when there is none).
  std::uint16_t num_lock_mask() const { return num_lock_mask_; }

  // The keys that set a modifier other than a lock (Caps Lock's and Num Lock's): Shift,
  // Control, Alt, Super, AltGr and the like.
  const std::vector<ModifierKey>& modifier_keys() const { return modifier_keys_; }

  // The keysyms of a keycode, as the core mapping lists them (NoSymbol left out).
  std::vector<Keysym> keysyms(xcb_keycode_t keycode) const;

 private:
  xcb_keycode_t min_ = 0, max_ = 0;
  std::unordered_map<char32_t, KeyPlace> places_;
  std::unordered_map<Keysym, xcb_keycode_t> first_level_;
  std::vector<xcb_keycode_t> spare_;
  std::uint16_t num_lock_mask_ = 0;
  std::vector<ModifierKey> modifier_keys_;
  int per_keycode_ = 0;
  std::vector<Keysym> all_;  // per_keycode_ keysyms for each keycode from min_
};

}  // namespace tapsmith::x11
