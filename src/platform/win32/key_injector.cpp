#include "platform/win32/key_injector.hpp"

#include <windows.h>

#include <vector>

namespace tapsmith::win32 {

void to_inputs(std::span<const KeyboardRecord> batch, tagINPUT* inputs) {
  for (const KeyboardRecord& record : batch) {
    INPUT& input = *inputs++;
    input = INPUT{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = record.wVk;
    input.ki.wScan = record.wScan;
    input.ki.dwFlags = record.dwFlags;
    input.ki.time = record.time;
    input.ki.dwExtraInfo = static_cast<ULONG_PTR>(record.dwExtraInfo);
  }
}

std::size_t Win32KeyInjector::send(std::span<const KeyboardRecord> batch) {
  if (batch.empty()) return 0;
  std::vector<INPUT> inputs(batch.size());
  to_inputs(batch, inputs.data());
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace tapsmith::win32
