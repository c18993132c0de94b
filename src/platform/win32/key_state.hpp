// Whether a key is down, from the system's asynchronous key state.
#pragma once

#include "core/system/platform.hpp"

namespace tapsmith::win32 {

class Win32KeyState final : public KeyState {
 public:
  // GetAsyncKeyState: down when the result is negative.
  bool is_down(std::uint16_t vk) override;
};

}  // namespace tapsmith::win32
