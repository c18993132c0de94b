// The keys of shortcut texts as Windows names them: virtual-key codes and hotkey modifiers.
#pragma once

#include <cstdint>

#include "core/typing/shortcut.hpp"

// The Windows type this header names, declared as windows.h declares it.
struct HKL__;

namespace tapsmith::win32 {

// The virtual key at the key's physical position in the keyboard layout `layout`. Keys that
// write characters (letters, digits, punctuation) are found by their scan code in the layout, so
// that "KeyQ" is the key left of W whatever letter the layout puts there; the others have fixed
// codes. 0 when the layout has no key there, and for the keys that cannot be hotkeys on Windows
// (usable_as_hotkey).
std::uint16_t virtual_key_of(Key key, HKL__* layout);

// Whether Windows can hold the key as a hotkey of its own. Not NumpadEnter, which it reports as
// the Enter key (a hotkey on it would fire on both), nor MediaPause, which has no virtual key.
bool usable_as_hotkey(Key key);

// Whether the key's virtual key depends on the keyboard layout (it writes a character).
bool depends_on_layout(Key key);

// The layout that the system matches hotkeys in now: the foreground window's, else this
// thread's.
HKL__* hotkey_layout();

// RegisterHotKey's modifier flags for the shortcut's modifiers, MOD_NOREPEAT included.
unsigned hotkey_modifiers(std::uint8_t modifiers);

}  // namespace tapsmith::win32
