// Shortcut texts such as "Control+Alt+KeyA": reading them into a combination of modifiers and
// one key, the key named by its UI Events `code` (a physical position on the keyboard).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tapsmith {

// Every key a shortcut may name, in the order of kKeyNames.
enum class Key : std::uint8_t {
  // clang-format off
  Backquote, Backslash, BracketLeft, BracketRight, Comma,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Equal,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Minus, Period, Quote, Semicolon, Slash,
  Backspace, CapsLock, Enter, Space, Tab, Delete, End, Home, Insert, PageDown, PageUp,
  PrintScreen, ScrollLock, Pause,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8,
  Numpad9, NumpadAdd, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual, NumpadMultiply,
  NumpadSubtract,
  Escape,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  AudioVolumeDown, AudioVolumeUp, AudioVolumeMute,
  MediaPlay, MediaPause, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
  // clang-format on
};

inline constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::MediaTrackPrevious) + 1;

// The code name of each key, indexed by Key.
extern const std::array<std::string_view, kKeyCount> kKeyNames;

// Modifier bits of a combination.
enum Modifier : std::uint8_t {
  kControl = 1,
  kAlt = 2,
  kShift = 4,
  kSuper = 8,  // the Windows logo key
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  Key key = Key::KeyA;

  // Equal combinations have equal ids, different ones different ids.
  std::uint32_t id() const {
    return (std::uint32_t{modifiers} << 8) | static_cast<std::uint32_t>(key);
  }
  bool operator==(const Shortcut&) const = default;
};

// Reads a shortcut text. A text without "+" is a key name taken whole; otherwise the pieces
// between "+" are trimmed and compared without letter case: modifier names in any order, then
// exactly one key name. Gives none when the text cannot be read.
std::optional<Shortcut> read_shortcut(std::string_view text);

}  // namespace tapsmith
