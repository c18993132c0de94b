#include "platform/win32/global_shortcuts.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/win32/message_window.hpp"
#include "platform/win32/system_text.hpp"
#include "platform/win32/virtual_keys.hpp"

namespace tapsmith::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"TapsmithHotkeys";
constexpr UINT_PTR kLayoutTimer = 1;
constexpr UINT kLayoutCheckMs = 250;

// The hotkey id of a combination: the combination's own id, which stays far below 0xC000
// (ids from there up belong to shared DLLs).
int hotkey_id(const Shortcut& shortcut) {
  return static_cast<int>(shortcut.id());
}

}  // namespace

Win32GlobalShortcuts::Keyboard Win32GlobalShortcuts::system_keyboard() {
  return {.layout = &hotkey_layout, .virtual_key = &virtual_key_of};
}

std::unique_ptr<Win32GlobalShortcuts> Win32GlobalShortcuts::create(Keyboard keyboard) {
  std::unique_ptr<Win32GlobalShortcuts> shortcuts(new Win32GlobalShortcuts(std::move(keyboard)));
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
  if (message == WM_HOTKEY || (message == WM_TIMER && wparam == kLayoutTimer)) {
    if (auto* self =
            reinterpret_cast<Win32GlobalShortcuts*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      if (message == WM_HOTKEY) {
        self->hotkey(wparam);
      } else {
        self->follow_layout();
      }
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
  const auto it = std::find_if(held_.begin(), held_.end(), [id](const Held& held) {
    return held.active && static_cast<std::uintptr_t>(hotkey_id(held.shortcut)) == id;
  });
  if (it == held_.end() || !handler_) return;
  handler_(it->shortcut.id(), ShortcutState::Pressed);
}

Status Win32GlobalShortcuts::register_shortcut(const Shortcut& shortcut) {
  if (is_registered(shortcut)) return fail("the key combination is registered already");
  if (!usable_as_hotkey(shortcut.key)) {
    return fail("Windows cannot hold this key as a hotkey of its own");
  }
  // A layout change not seen yet: the earlier registrations follow it first.
  follow_layout();
  const std::uint16_t key = keyboard_.virtual_key(shortcut.key, layout_);
  if (key == 0) return fail("the key has no virtual key in this keyboard layout");
  if (!RegisterHotKey(window_, hotkey_id(shortcut), hotkey_modifiers(shortcut.modifiers), key)) {
    return fail(last_error_text());
  }
  held_.push_back(Held{shortcut, key, true});
  update_timer();
  return {};
}

std::vector<Status> Win32GlobalShortcuts::replace_shortcuts(std::span<const Shortcut> shortcuts) {
  // A layout change not seen yet: what is held follows it first, so that the keys compared
  // below are those of now.
  follow_layout();
  // As if everything were registered anew in the list's order: the first to name a key with its
  // modifiers gets it. A combination held now that is that first one stays held, never released.
  std::vector<std::pair<std::uint16_t, std::uint8_t>> named;  // virtual key, modifiers
  std::vector<bool> stays(held_.size(), false);
  std::vector<bool> kept(shortcuts.size(), false);
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const Shortcut& shortcut = shortcuts[i];
    if (!usable_as_hotkey(shortcut.key)) continue;
    const std::uint16_t key = keyboard_.virtual_key(shortcut.key, layout_);
    if (key == 0) continue;
    const std::pair place{key, shortcut.modifiers};
    if (std::find(named.begin(), named.end(), place) != named.end()) continue;
    named.push_back(place);
    for (std::size_t j = 0; j < held_.size(); ++j) {
      if (held_[j].active && held_[j].shortcut == shortcut) {
        stays[j] = true;
        kept[i] = true;
      }
    }
  }
  std::vector<Held> still;
  for (std::size_t j = 0; j < held_.size(); ++j) {
    if (stays[j]) {
      still.push_back(held_[j]);
    } else if (held_[j].active) {
      UnregisterHotKey(window_, hotkey_id(held_[j].shortcut));
    }
  }
  held_ = std::move(still);
  update_timer();
  std::vector<Status> results;
  results.reserve(shortcuts.size());
  for (std::size_t i = 0; i < shortcuts.size(); ++i)
    results.push_back(kept[i] ? Status{} : register_shortcut(shortcuts[i]));
  return results;
}

Status Win32GlobalShortcuts::unregister_shortcut(const Shortcut& shortcut) {
  const auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const Held& held) { return held.shortcut == shortcut; });
  if (it == held_.end()) return fail("the key combination is not registered");
  const bool active = it->active;
  held_.erase(it);
  update_timer();
  if (active && !UnregisterHotKey(window_, hotkey_id(shortcut))) return fail(last_error_text());
  return {};
}

Status Win32GlobalShortcuts::unregister_all() {
  Status result;
  for (const Held& held : held_) {
    if (held.active && !UnregisterHotKey(window_, hotkey_id(held.shortcut)) && result) {
      result = fail(last_error_text());
    }
  }
  held_.clear();
  update_timer();
  return result;
}

bool Win32GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& held) { return held.shortcut == shortcut; });
}

bool Win32GlobalShortcuts::can_hold(const Shortcut& shortcut) const {
  return usable_as_hotkey(shortcut.key);
}

void Win32GlobalShortcuts::follow_layout() {
  HKL now = keyboard_.layout();
  if (now == nullptr || now == layout_) return;
  layout_ = now;
  // Every combination that moves lets go first, so that two that swap keys both get theirs.
  std::vector<Held*> moved;
  for (Held& held : held_) {
    if (!depends_on_layout(held.shortcut.key)) continue;
    const std::uint16_t key = keyboard_.virtual_key(held.shortcut.key, now);
    if (held.active && key == held.virtual_key) continue;
    if (held.active) UnregisterHotKey(window_, hotkey_id(held.shortcut));
    held.active = false;
    held.virtual_key = key;
    moved.push_back(&held);
  }
  for (Held* held : moved) {
    held->active = held->virtual_key != 0 &&
                   RegisterHotKey(window_, hotkey_id(held->shortcut),
                                  hotkey_modifiers(held->shortcut.modifiers), held->virtual_key);
  }
}

void Win32GlobalShortcuts::update_timer() {
  const bool needed = std::any_of(held_.begin(), held_.end(), [](const Held& held) {
    return depends_on_layout(held.shortcut.key);
  });
  if (needed && !timer_) {
    timer_ = SetTimer(window_, kLayoutTimer, kLayoutCheckMs, nullptr) != 0;
  } else if (!needed && timer_) {
    KillTimer(window_, kLayoutTimer);
    timer_ = false;
  }
}

}  // namespace tapsmith::win32
