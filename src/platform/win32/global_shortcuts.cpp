#include "platform/win32/global_shortcuts.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32/message_window.hpp"
#include "platform/win32/system_text.hpp"
#include "platform/win32/virtual_keys.hpp"

namespace tapsmith::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TapsmithHotkeys";

// The hotkey id of a combination: the combination's own id, which stays far below 0xC000
// (ids from there up belong to shared DLLs).
int hotkey_id(const Shortcut& shortcut) {
  return static_cast<int>(shortcut.id());
}

}  // namespace

std::unique_ptr<Win32GlobalShortcuts> Win32GlobalShortcuts::create() {
  std::unique_ptr<Win32GlobalShortcuts> shortcuts(new Win32GlobalShortcuts());
  shortcuts->window_ = create_message_window(kWindowClass, &window_procedure);
  if (shortcuts->window_ == nullptr) return nullptr;
  SetWindowLongPtrW(shortcuts->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shortcuts.get()));
  return shortcuts;
}

Win32GlobalShortcuts::~Win32GlobalShortcuts() {
  (void)unregister_all();
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

std::intptr_t __stdcall Win32GlobalShortcuts::window_procedure(HWND__* window, unsigned message,
                                                               std::uintptr_t wparam,
                                                               std::intptr_t lparam) {
  if (message == WM_HOTKEY) {
    if (auto* self =
            reinterpret_cast<Win32GlobalShortcuts*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      self->hotkey(wparam);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32GlobalShortcuts::dispatch(const tagMSG& message) {
  if (message.message != WM_HOTKEY || message.hwnd != window_) return false;
  hotkey(message.wParam);
  return true;
}

void Win32GlobalShortcuts::hotkey(std::uintptr_t id) {
  // Only combinations held now: a press queued before its unregistration is dropped.
  const auto it = std::find_if(registered_.begin(), registered_.end(), [id](const Shortcut& s) {
    return static_cast<std::uintptr_t>(hotkey_id(s)) == id;
  });
  if (it == registered_.end() || !handler_) return;
  handler_(it->id(), ShortcutState::Pressed);
}

Status Win32GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (is_registered(shortcut)) return fail("the key combination is registered already");
  const std::uint16_t key = virtual_key_of(shortcut.key);
  if (key == 0) return fail("the key has no virtual key in this keyboard layout");
  if (!RegisterHotKey(window_, hotkey_id(shortcut), hotkey_modifiers(shortcut.modifiers), key)) {
    return fail(last_error_text());
  }
  registered_.push_back(shortcut);
  return {};
}

Status Win32GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  const auto it = std::find(registered_.begin(), registered_.end(), shortcut);
  if (it == registered_.end()) return fail("the key combination is not registered");
  registered_.erase(it);
  if (!UnregisterHotKey(window_, hotkey_id(shortcut))) return fail(last_error_text());
  return {};
}

Status Win32GlobalShortcuts::unregister_all() {
  Status result;
  for (const Shortcut& shortcut : registered_) {
    if (!UnregisterHotKey(window_, hotkey_id(shortcut)) && result) result = fail(last_error_text());
  }
  registered_.clear();
  return result;
}

bool Win32GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

}  // namespace tapsmith::win32
