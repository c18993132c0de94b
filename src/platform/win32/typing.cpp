/*
 * Gives each caller its own newly made set of Windows typing devices.
 */
#include "platform/win32/typing.hpp"

namespace tapsmith::win32 {

// The caller owns the result; no two calls share devices.
std::unique_ptr<TypingDevices> Win32TypingBackend::open() {
  return std::make_unique<Win32TypingDevices>();
}

}  // namespace tapsmith::win32
