/*
 * Reads the server's core keyboard mapping and modifier map once, and turns them into lookups for
 * typing. The lookups map characters to a keycode and Shift level, keysyms to a first-level
 * keycode, and list the empty keycodes. From the modifier map it finds Num Lock's bit and the
 * other modifier keys. It also maps characters to keysyms and shortcut keys to keycodes by
 * physical position. Every Keymap query reads only the copies taken in read(), so a changed server
 * mapping needs a new read().
 */
#include "platform/x11/keymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "platform/x11/connection.hpp"

namespace tapsmith::x11 {

namespace {

constexpr Keysym kNoSymbol = 0;
constexpr Keysym kNumLock = 0xff7f;

// Linux input event codes of the keys, indexed by Key.
constexpr std::array<std::uint8_t, kKeyCount> kEvdevCodes{
    // clang-format off
    41, 43, 26, 27, 51,                            // Backquote Backslash BracketLeft/Right Comma
    11, 2, 3, 4, 5, 6, 7, 8, 9, 10,                // Digit0-9
    13,                                            // Equal
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,  // KeyA-KeyM
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44,  // KeyN-KeyZ
    12, 52, 40, 39, 53,                            // Minus Period Quote Semicolon Slash
    14, 58, 28, 57, 15, 111, 107, 102, 110, 109, 104,  // Backspace ... PageUp
    99, 70, 119,                                   // PrintScreen ScrollLock Pause
    108, 105, 106, 103,                            // ArrowDown Left Right Up
    69, 82, 79, 80, 81, 75, 76, 77, 71, 72, 73,    // NumLock Numpad0-9
    78, 83, 98, 96, 117, 55, 74,                   // NumpadAdd Decimal Divide Enter Equal Multiply Subtract
    1,                                             // Escape
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88,            // F1-F12
    183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 193, 194,  // F13-F24
    114, 115, 113,                                 // AudioVolumeDown Up Mute
    207, 201, 164, 166, 163, 165,                  // MediaPlay Pause PlayPause Stop TrackNext TrackPrevious
    // clang-format on
};

// The keypad keysym range; read() skips these so that characters are typed on the main keys.
bool is_keypad(Keysym keysym) {
  return keysym >= 0xff80 && keysym <= 0xffbd;
}

}  // namespace

xcb_keycode_t keycode_of(Key key) {
  // Evdev codes sit 8 below X keycodes, so KeyA (evdev 30) gives keycode 38 under any layout.
  return static_cast<xcb_keycode_t>(kEvdevCodes[static_cast<std::size_t>(key)] + 8);
}

Keysym keysym_for(char32_t c) {
  switch (c) {
    case 0x08:
      return 0xff08;  // BackSpace
    case 0x09:
      return 0xff09;  // Tab
    case 0x0A:
    case 0x0D:
      return 0xff0d;  // Return
    case 0x1B:
      return 0xff1b;  // Escape
    case 0x7F:
      return 0xffff;  // Delete
    default:
      break;
  }
  // Printable ASCII and Latin-1 keysyms equal their code points, so 'A' gives 0x41 and U+00E9
  // gives 0xE9.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return c;
  // Everything else, control characters included, takes the Unicode keysym, for example U+20AC
  // gives 0x010020AC.
  return 0x01000000 + c;
}

std::optional<Keymap> Keymap::read(xcb_connection_t* connection, int group) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  Keymap map;
  map.min_ = setup->min_keycode;
  map.max_ = setup->max_keycode;
  const int count = map.max_ - map.min_ + 1;

  // Both requests are answered with a null reply on failure, and Reply frees each reply with
  // std::free.
  Reply<xcb_get_keyboard_mapping_reply_t> mapping(
      xcb_get_keyboard_mapping_reply(
          connection,
          xcb_get_keyboard_mapping(connection, map.min_, static_cast<std::uint8_t>(count)),
          nullptr),
      &std::free);
  Reply<xcb_get_modifier_mapping_reply_t> modifiers(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr),
      &std::free);
  if (!mapping || !modifiers) return std::nullopt;

  const int per_keycode = mapping->keysyms_per_keycode;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  // Columns past keysyms_per_keycode read as NoSymbol, so a server that sends fewer than four
  // columns still gives two levels per group.
  const auto at = [&](int index, int column) {
    return column < per_keycode ? keysyms[index * per_keycode + column] : kNoSymbol;
  };
  // The core mapping holds two columns, unshifted and shifted, per group, so group 1 starts at
  // column 2 and any other group value reads group 0.
  const int first_column = 2 * (group == 1 ? 1 : 0);
  // Level 0 is scanned over all keys before level 1, and try_emplace keeps the first entry. A
  // character found unshifted on any key therefore wins over a shifted place, and among keys of
  // one level the lowest keycode wins.
  for (int level = 0; level < 2; ++level) {
    for (int i = 0; i < count; ++i) {
      const Keysym keysym = at(i, first_column + level);
      if (keysym == kNoSymbol || is_keypad(keysym)) continue;
      const auto keycode = static_cast<xcb_keycode_t>(map.min_ + i);
      if (level == 0) map.first_level_.try_emplace(keysym, keycode);
      if (const char32_t c = xkb_keysym_to_utf32(keysym); c != 0) {
        map.places_.try_emplace(c, KeyPlace{keycode, level == 1});
      }
    }
  }
  // A keycode counts as spare only when every column of every group is NoSymbol.
  for (int i = 0; i < count; ++i) {
    bool empty = true;
    for (int column = 0; column < per_keycode && empty; ++column)
      empty = at(i, column) == kNoSymbol;
    if (empty) map.spare_.push_back(static_cast<xcb_keycode_t>(map.min_ + i));
  }

  map.per_keycode_ = per_keycode;
  // Keeps the whole table, not only the two columns read above, for keysyms().
  map.all_.assign(keysyms, keysyms + static_cast<std::ptrdiff_t>(count) * per_keycode);

  // Which modifier Num_Lock's key sets, and which keys set the others.
  const int per_modifier = modifiers->keycodes_per_modifier;
  const xcb_keycode_t* modifier_keys = xcb_get_modifier_mapping_keycodes(modifiers.get());
  // Finds the modifier bit whose keys carry Num_Lock in any column. If several bits do, the
  // highest one is kept.
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int k = 0; k < per_modifier; ++k) {
      const xcb_keycode_t keycode = modifier_keys[modifier * per_modifier + k];
      if (keycode < map.min_ || keycode > map.max_) continue;
      for (int column = 0; column < per_keycode; ++column) {
        if (at(keycode - map.min_, column) == kNumLock) {
          map.num_lock_mask_ = static_cast<std::uint16_t>(1u << modifier);
        }
      }
    }
  }
  for (int modifier = 0; modifier < 8; ++modifier) {
    const auto mask = static_cast<std::uint16_t>(1u << modifier);
    // Caps Lock and Num Lock are left out. When no Num_Lock was found the mask is 0, which matches
    // no modifier bit.
    if (mask == XCB_MOD_MASK_LOCK || mask == map.num_lock_mask_) continue;
    for (int k = 0; k < per_modifier; ++k) {
      const xcb_keycode_t keycode = modifier_keys[modifier * per_modifier + k];
      if (keycode >= map.min_ && keycode <= map.max_)
        map.modifier_keys_.push_back(ModifierKey{keycode, mask});
    }
  }
  return map;
}

std::optional<KeyPlace> Keymap::find(char32_t c) const {
  const auto it = places_.find(c);
  if (it == places_.end()) return std::nullopt;
  return it->second;
}

std::vector<Keysym> Keymap::keysyms(xcb_keycode_t keycode) const {
  std::vector<Keysym> out;
  // A keycode outside the server's range has no keysyms and gives an empty list.
  if (keycode < min_ || keycode > max_) return out;
  const auto first =
      static_cast<std::size_t>(keycode - min_) * static_cast<std::size_t>(per_keycode_);
  for (std::size_t i = first; i < first + static_cast<std::size_t>(per_keycode_); ++i) {
    if (all_[i] != kNoSymbol) out.push_back(all_[i]);
  }
  return out;
}

std::optional<xcb_keycode_t> Keymap::keycode_for(Keysym keysym) const {
  const auto it = first_level_.find(keysym);
  if (it == first_level_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tapsmith::x11
