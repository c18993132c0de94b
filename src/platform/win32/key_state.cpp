#include "platform/win32/key_state.hpp"

#include <windows.h>

namespace tapsmith::win32 {

bool Win32KeyState::is_down(std::uint16_t vk) {
  return GetAsyncKeyState(vk) < 0;
}

}  // namespace tapsmith::win32
