// Typing on Windows: each text gets its own injector, key state and clipboard (the
// clipboard's window belongs to the thread that made it).
#pragma once

#include <memory>

#include "core/system/platform.hpp"
#include "core/system/system_sleeper.hpp"
#include "platform/win32/clipboard.hpp"
#include "platform/win32/key_injector.hpp"
#include "platform/win32/key_state.hpp"

namespace tapsmith::win32 {

class Win32TypingDevices final : public TypingDevices {
 public:
  KeyInjector& injector() override { return injector_; }
  KeyState& key_state() override { return key_state_; }
  Clipboard& clipboard() override { return clipboard_; }

 private:
  Win32KeyInjector injector_;
  Win32KeyState key_state_;
  Win32Clipboard clipboard_;
};

class Win32TypingBackend final : public TypingBackend {
 public:
  std::unique_ptr<TypingDevices> open() override;
  Sleeper& sleeper() override { return sleeper_; }
  void stop() override { sleeper_.stop(); }

 private:
  SystemSleeper sleeper_;
};

}  // namespace tapsmith::win32
