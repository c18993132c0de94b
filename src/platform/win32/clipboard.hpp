// The clipboard's text through the Win32 clipboard (CF_UNICODETEXT).
#pragma once

#include <chrono>

#include "core/system/platform.hpp"

struct HWND__;

namespace tapsmith::win32 {

// How often, and how far apart, opening the clipboard is tried while another program has it
// open. Other programs hold it for a moment only.
struct ClipboardRetry {
  int attempts = 10;
  std::chrono::milliseconds pause{10};
};

class Win32Clipboard final : public Clipboard {
 public:
  // Creates the message-only window that owns what this object puts on the clipboard, on the
  // calling thread; use the object on that thread only.
  explicit Win32Clipboard(ClipboardRetry retry = {});
  ~Win32Clipboard() override;
  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;

  // The CF_UNICODETEXT text, up to its first NUL, as UTF-8.
  Result<std::string> text() override;
  // Empties the clipboard and puts the text on it as CF_UNICODETEXT.
  Status set_text(std::string_view text) override;
  // EmptyClipboard.
  Status clear() override;

 private:
  Status open();

  ClipboardRetry retry_;
  HWND__* window_ = nullptr;
};

}  // namespace tapsmith::win32
