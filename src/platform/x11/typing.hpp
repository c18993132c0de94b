// Typing on X11: each text is typed on a connection of its own, its batches sent as XTest key
// events. Characters the keyboard layout lacks are typed through spare keycodes that are
// mapped to them for the purpose.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/system/platform.hpp"
#include "core/system/system_sleeper.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/x11/spare_keys.hpp"

namespace tapsmith::x11 {

class X11TypingBackend final : public TypingBackend {
 public:
  // `display` empty means $DISPLAY. `hold` tells when the hotkey's key is let go and what the
  // hotkeys grab. Spare keycodes that a killed earlier run left mapped are taken back here.
  X11TypingBackend(std::string display, std::shared_ptr<HotkeyHold> hold, Clipboard& clipboard,
                   SparePolicy policy = {});
  ~X11TypingBackend() override;

  // Null when the display cannot be reached, or while the devices of another text are open.
  std::unique_ptr<TypingDevices> open() override;
  Sleeper& sleeper() override { return sleeper_; }
  // Ends every wait of the text being typed (for the receiver, for keys to be let go, pauses).
  void stop() override {
    stopping_.store(true);
    sleeper_.stop();
  }

  // The devices give the spare keys back when they close.
  void give_back(std::unique_ptr<SpareKeys> spare);

 private:
  std::string display_;
  std::shared_ptr<HotkeyHold> hold_;
  Clipboard& clipboard_;
  std::mutex lent_;                   // guards spare_ while it is lent out and given back
  std::unique_ptr<SpareKeys> spare_;  // null while lent to open devices
  SystemSleeper sleeper_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tapsmith::x11
