// Sending a snippet's text into the focused window: pasted through the clipboard, or typed as
// Unicode key events line by line.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/system/platform.hpp"
#include "core/typing/keyboard.hpp"

namespace tapsmith {

// Paste through the clipboard (true) or type (false). Read once per send_text.
extern std::atomic<bool> USE_CLIPBOARD;

inline constexpr std::string_view kSendFailedMessage =
    "入力を送れませんでした。管理者権限のウィンドウが前面にある可能性があります。";

// What one call of send_text works with.
struct SendDevices {
  KeyInjector& injector;
  KeyState& keys;
  Clipboard& clipboard;
  Sleeper& sleeper;
};

// The text's lines: CR LF read as LF (a CR not followed by LF stays), cut at every LF. There
// is always at least one line.
std::vector<std::string_view> text_lines(std::string_view text);

// Appends a key-up record for each modifier key held down now, in the order left and right
// Control, Alt, Shift, Windows.
void release_modifiers(std::vector<KeyboardRecord>& batch, KeyState& keys);

// Pastes the text (when USE_CLIPBOARD is set and the paste works) or types it. The only
// failure is kSendFailedMessage, when the system refused typed keys.
Status send_text(std::string_view text, const SendDevices& devices);

}  // namespace tapsmith
