// The keys of shortcut texts as Windows names them: virtual-key codes and hotkey modifiers.
#pragma once

#include <cstdint>

#include "core/shortcut.hpp"

namespace tapsmith::win32 {

// The virtual key at the key's physical position. Keys that write characters (letters,
// digits, punctuation) are found by their scan code in the thread's keyboard layout, so that
// "KeyQ" is the key left of W whatever letter the layout puts there; the others have fixed
// codes. 0 when the layout has no key there, or Windows has no virtual key for it
// (MediaPause).
std::uint16_t virtual_key_of(Key key);

// RegisterHotKey's modifier flags for the shortcut's modifiers, MOD_NOREPEAT included.
unsigned hotkey_modifiers(std::uint8_t modifiers);

}  // namespace tapsmith::win32
