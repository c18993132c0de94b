#include "platform/win32/virtual_keys.hpp"

#include <windows.h>

#include <array>
#include <cstddef>

namespace tapsmith::win32 {

namespace {

// A key is either where a scan code is (set 1, as the keyboard sends it) or a fixed
// virtual key; 0 for a key that cannot be a hotkey on Windows.
struct Place {
  std::uint16_t scan_code = 0;
  std::uint16_t virtual_key = 0;
};

constexpr Place scan(std::uint16_t code) {
  return {code, 0};
}
constexpr Place vk(std::uint16_t code) {
  return {0, code};
}

// Indexed by Key.
constexpr std::array<Place, kKeyCount> kPlaces{
    // clang-format off
    scan(0x29), scan(0x2B), scan(0x1A), scan(0x1B), scan(0x33),  // Backquote Backslash BracketLeft/Right Comma
    scan(0x0B), scan(0x02), scan(0x03), scan(0x04), scan(0x05),  // Digit0-4
    scan(0x06), scan(0x07), scan(0x08), scan(0x09), scan(0x0A),  // Digit5-9
    scan(0x0D),                                                  // Equal
    scan(0x1E), scan(0x30), scan(0x2E), scan(0x20), scan(0x12), scan(0x21), scan(0x22),  // KeyA-KeyG
    scan(0x23), scan(0x17), scan(0x24), scan(0x25), scan(0x26), scan(0x32),              // KeyH-KeyM
    scan(0x31), scan(0x18), scan(0x19), scan(0x10), scan(0x13), scan(0x1F), scan(0x14),  // KeyN-KeyT
    scan(0x16), scan(0x2F), scan(0x11), scan(0x2D), scan(0x15), scan(0x2C),              // KeyU-KeyZ
    scan(0x0C), scan(0x34), scan(0x28), scan(0x27), scan(0x35),  // Minus Period Quote Semicolon Slash
    vk(VK_BACK), vk(VK_CAPITAL), vk(VK_RETURN), vk(VK_SPACE), vk(VK_TAB),
    vk(VK_DELETE), vk(VK_END), vk(VK_HOME), vk(VK_INSERT), vk(VK_NEXT), vk(VK_PRIOR),
    vk(VK_SNAPSHOT), vk(VK_SCROLL), vk(VK_PAUSE),
    vk(VK_DOWN), vk(VK_LEFT), vk(VK_RIGHT), vk(VK_UP),
    vk(VK_NUMLOCK),
    vk(VK_NUMPAD0), vk(VK_NUMPAD1), vk(VK_NUMPAD2), vk(VK_NUMPAD3), vk(VK_NUMPAD4),
    vk(VK_NUMPAD5), vk(VK_NUMPAD6), vk(VK_NUMPAD7), vk(VK_NUMPAD8), vk(VK_NUMPAD9),
    vk(VK_ADD), vk(VK_DECIMAL), vk(VK_DIVIDE),
    vk(0),                    // NumpadEnter: Windows reports it as Enter, so no hotkey of its own
    vk(VK_OEM_NEC_EQUAL),     // NumpadEqual
    vk(VK_MULTIPLY), vk(VK_SUBTRACT),
    vk(VK_ESCAPE),
    vk(VK_F1), vk(VK_F2), vk(VK_F3), vk(VK_F4), vk(VK_F5), vk(VK_F6),
    vk(VK_F7), vk(VK_F8), vk(VK_F9), vk(VK_F10), vk(VK_F11), vk(VK_F12),
    vk(VK_F13), vk(VK_F14), vk(VK_F15), vk(VK_F16), vk(VK_F17), vk(VK_F18),
    vk(VK_F19), vk(VK_F20), vk(VK_F21), vk(VK_F22), vk(VK_F23), vk(VK_F24),
    vk(VK_VOLUME_DOWN), vk(VK_VOLUME_UP), vk(VK_VOLUME_MUTE),
    vk(VK_PLAY),              // MediaPlay
    vk(0),                    // MediaPause: no Windows key of its own
    vk(VK_MEDIA_PLAY_PAUSE), vk(VK_MEDIA_STOP), vk(VK_MEDIA_NEXT_TRACK), vk(VK_MEDIA_PREV_TRACK),
    // clang-format on
};

}  // namespace

std::uint16_t virtual_key_of(Key key, HKL layout) {
  const Place& place = kPlaces[static_cast<std::size_t>(key)];
  if (place.scan_code == 0) return place.virtual_key;
  return static_cast<std::uint16_t>(MapVirtualKeyExW(place.scan_code, MAPVK_VSC_TO_VK, layout));
}

bool usable_as_hotkey(Key key) {
  const Place& place = kPlaces[static_cast<std::size_t>(key)];
  return place.scan_code != 0 || place.virtual_key != 0;
}

bool depends_on_layout(Key key) {
  return kPlaces[static_cast<std::size_t>(key)].scan_code != 0;
}

HKL hotkey_layout() {
  if (HWND foreground = GetForegroundWindow()) {
    if (const DWORD thread = GetWindowThreadProcessId(foreground, nullptr)) {
      if (HKL layout = GetKeyboardLayout(thread)) return layout;
    }
  }
  return GetKeyboardLayout(0);
}

unsigned hotkey_modifiers(std::uint8_t modifiers) {
  unsigned flags = MOD_NOREPEAT;
  if (modifiers & kControl) flags |= MOD_CONTROL;
  if (modifiers & kAlt) flags |= MOD_ALT;
  if (modifiers & kShift) flags |= MOD_SHIFT;
  if (modifiers & kSuper) flags |= MOD_WIN;
  return flags;
}

}  // namespace tapsmith::win32
