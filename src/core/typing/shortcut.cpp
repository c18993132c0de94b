/*
 * Turns a shortcut text into a Shortcut. read_shortcut splits the text at '+', trims each piece
 * and offers it first to read_modifier, then to read_key. read_key tries the code names of
 * kKeyNames, then a lone letter or digit, then "Num" with a digit, then the spellings of
 * kShortForms. Every comparison ignores ASCII letter case only. Because read_key turns a kKeyNames
 * index straight into a Key, that array must keep the order of the Key enum.
 */
#include "core/typing/shortcut.hpp"

#include <algorithm>
#include <utility>

#include "core/unicode.hpp"

namespace tapsmith {

// clang-format off
const std::array<std::string_view, kKeyCount> kKeyNames{
  "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma",
  "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
  "Equal",
  "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL",
  "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
  "KeyY", "KeyZ",
  "Minus", "Period", "Quote", "Semicolon", "Slash",
  "Backspace", "CapsLock", "Enter", "Space", "Tab", "Delete", "End", "Home", "Insert", "PageDown",
  "PageUp", "PrintScreen", "ScrollLock", "Pause",
  "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
  "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6",
  "Numpad7", "Numpad8", "Numpad9", "NumpadAdd", "NumpadDecimal", "NumpadDivide", "NumpadEnter",
  "NumpadEqual", "NumpadMultiply", "NumpadSubtract",
  "Escape",
  "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
  "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
  "AudioVolumeDown", "AudioVolumeUp", "AudioVolumeMute",
  "MediaPlay", "MediaPause", "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious",
};
// clang-format on

namespace {

// Lowers only A to Z; every other byte, each byte of a UTF-8 sequence included, stays as it is, so
// non-ASCII names must match byte for byte.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// The sizes are compared first, so std::equal never reads past the end of b. "ctrl" matches "Ctrl"
// but "Ctrl " does not; trimming is the caller's job.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Other spellings of keys.
constexpr std::pair<std::string_view, Key> kShortForms[] = {
    {"`", Key::Backquote},
    {"\\", Key::Backslash},
    {"[", Key::BracketLeft},
    {"]", Key::BracketRight},
    {",", Key::Comma},
    {"=", Key::Equal},
    {"-", Key::Minus},
    {".", Key::Period},
    {"'", Key::Quote},
    {";", Key::Semicolon},
    {"/", Key::Slash},
    {"Up", Key::ArrowUp},
    {"Down", Key::ArrowDown},
    {"Left", Key::ArrowLeft},
    {"Right", Key::ArrowRight},
    {"Esc", Key::Escape},
    {"NumAdd", Key::NumpadAdd},
    {"NumPlus", Key::NumpadAdd},
    {"NumpadPlus", Key::NumpadAdd},
    {"NumDecimal", Key::NumpadDecimal},
    {"NumDivide", Key::NumpadDivide},
    {"NumEnter", Key::NumpadEnter},
    {"NumEqual", Key::NumpadEqual},
    {"NumMultiply", Key::NumpadMultiply},
    {"NumSubtract", Key::NumpadSubtract},
    {"PauseBreak", Key::Pause},
    {"VolumeUp", Key::AudioVolumeUp},
    {"VolumeDown", Key::AudioVolumeDown},
    {"VolumeMute", Key::AudioVolumeMute},
    {"MediaTrackPrev", Key::MediaTrackPrevious},
};

// Relies on KeyA..KeyZ, Digit0..Digit9 and Numpad0..Numpad9 each being a contiguous run in the
// enum; read_key only passes offsets inside those runs.
Key offset(Key first, int n) {
  return static_cast<Key>(static_cast<int>(first) + n);
}

// The first match wins, in this order: full code names, a single letter or digit, "Num" plus one
// digit, then kShortForms.
std::optional<Key> read_key(std::string_view name) {
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    // The index becomes the Key as it is, which holds only while kKeyNames follows the enum order.
    if (same_name(name, kKeyNames[i])) return static_cast<Key>(i);
  }
  if (name.size() == 1) {
    const char c = ascii_lower(name[0]);
    // Example: "C" lowers to 'c', and 'c' - 'a' is 2, giving KeyC.
    if (c >= 'a' && c <= 'z') return offset(Key::KeyA, c - 'a');
    if (c >= '0' && c <= '9') return offset(Key::Digit0, c - '0');
  }
  // "num7" matches too, since "Num" is compared without case; it gives Numpad7.
  if (name.size() == 4 && same_name(name.substr(0, 3), "Num") && name[3] >= '0' && name[3] <= '9') {
    return offset(Key::Numpad0, name[3] - '0');
  }
  for (const auto& [form, key] : kShortForms) {
    if (same_name(name, form)) return key;
  }
  return std::nullopt;
}

// Gives the single Modifier bit a name stands for, or none; every Cmd/Command-or-Control spelling
// means Control here, while a bare "Cmd" or "Command" means Super.
std::optional<std::uint8_t> read_modifier(std::string_view name) {
  for (std::string_view control :
       {"Control", "Ctrl", "CmdOrCtrl", "CmdOrControl", "CommandOrCtrl", "CommandOrControl"}) {
    if (same_name(name, control)) return kControl;
  }
  if (same_name(name, "Alt") || same_name(name, "Option")) return kAlt;
  if (same_name(name, "Shift")) return kShift;
  if (same_name(name, "Super") || same_name(name, "Cmd") || same_name(name, "Command")) {
    return kSuper;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Shortcut> read_shortcut(std::string_view text) {
  // A text without '+' is not trimmed and cannot hold a modifier: " A" and "Ctrl" both give none.
  if (text.find('+') == std::string_view::npos) {
    auto key = read_key(text);
    if (!key) return std::nullopt;
    return Shortcut{.modifiers = 0, .key = *key};
  }
  Shortcut shortcut;
  bool have_key = false;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    const std::string_view piece = trim_white_space(
        text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    // An empty piece, as in "Ctrl++" or "Ctrl+", or any piece after the key gives none, so the key
    // has to come last.
    if (piece.empty() || have_key) return std::nullopt;
    // Modifiers are tried before keys. A repeated modifier sets its bit again, so "Ctrl+Control+A"
    // gives the same Shortcut as "Ctrl+A".
    if (auto modifier = read_modifier(piece)) {
      shortcut.modifiers |= *modifier;
    } else if (auto key = read_key(piece)) {
      shortcut.key = *key;
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // A text of modifiers only, such as "Ctrl+Alt", names no key and gives none.
  if (!have_key) return std::nullopt;
  return shortcut;
}

}  // namespace tapsmith
