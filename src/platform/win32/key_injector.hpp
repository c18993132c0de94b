// Synthesised keys on Windows: one SendInput call per batch.
#pragma once

#include <span>

#include "core/system/platform.hpp"

// The Windows type this header names, declared as windows.h declares it.
struct tagINPUT;

namespace tapsmith::win32 {

// Fills `inputs` (as many as the batch has records) with INPUT_KEYBOARD records carrying each
// record's fields unchanged: wVk, wScan, dwFlags, time and dwExtraInfo.
void to_inputs(std::span<const KeyboardRecord> batch, tagINPUT* inputs);

class Win32KeyInjector final : public KeyInjector {
 public:
  // SendInput with the whole batch and the size of one INPUT; its result is the count.
  std::size_t send(std::span<const KeyboardRecord> batch) override;
};

}  // namespace tapsmith::win32
