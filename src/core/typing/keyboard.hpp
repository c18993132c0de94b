// Keyboard input records: the program builds every batch of synthesised keys itself, in the
// shape of the Win32 INPUT keyboard record, and each platform turns a batch into its own events.
#pragma once

#include <cstdint>

namespace tapsmith {

// Carried by every synthesised key: the four characters "QZRV".
inline constexpr std::uint64_t kInputMarker = 0x515A5256;

inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x2;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x4;

// Virtual-key codes the program sends or asks about.
inline constexpr std::uint16_t VK_RETURN = 0x0D;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_V = 0x56;
inline constexpr std::uint16_t VK_LSHIFT = 0xA0;
inline constexpr std::uint16_t VK_RSHIFT = 0xA1;
inline constexpr std::uint16_t VK_LCONTROL = 0xA2;
inline constexpr std::uint16_t VK_RCONTROL = 0xA3;
inline constexpr std::uint16_t VK_LMENU = 0xA4;
inline constexpr std::uint16_t VK_RMENU = 0xA5;
inline constexpr std::uint16_t VK_LWIN = 0x5B;
inline constexpr std::uint16_t VK_RWIN = 0x5C;

// One synthesised key event. A Unicode record carries one UTF-16 code unit in wScan and
// KEYEVENTF_UNICODE; a virtual-key record carries the key in wVk.
struct KeyboardRecord {
  std::uint16_t wVk = 0;
  std::uint16_t wScan = 0;
  std::uint32_t dwFlags = 0;
  std::uint32_t time = 0;
  std::uint64_t dwExtraInfo = kInputMarker;

  bool is_unicode() const { return (dwFlags & KEYEVENTF_UNICODE) != 0; }
  bool is_key_up() const { return (dwFlags & KEYEVENTF_KEYUP) != 0; }
  bool operator==(const KeyboardRecord&) const = default;
};

constexpr KeyboardRecord unicode_down(char16_t unit) {
  return {.wVk = 0, .wScan = unit, .dwFlags = KEYEVENTF_UNICODE};
}
constexpr KeyboardRecord unicode_up(char16_t unit) {
  return {.wVk = 0, .wScan = unit, .dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP};
}
constexpr KeyboardRecord key_down(std::uint16_t vk) {
  return {.wVk = vk, .wScan = 0, .dwFlags = 0};
}
constexpr KeyboardRecord key_up(std::uint16_t vk) {
  return {.wVk = vk, .wScan = 0, .dwFlags = KEYEVENTF_KEYUP};
}

}  // namespace tapsmith
