/*
 * Holds the shared hotkey state and carries a configuration through to typed text. register_all
 * asks the shortcut facility for all snippet hotkeys in one request and swaps the resulting
 * id-to-text bindings into HOTKEY_TABLE under its mutex. on_shortcut looks a pressed id up there
 * and, with INPUT_ENABLED set, types its text on a detached thread through typing_worker. Typing
 * failures, and presses while input is off, reach the page through APP_HANDLE once a handle is
 * stored.
 */
#include "core/hotkey.hpp"

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/json_write.hpp"
#include "core/send_text.hpp"
#include "core/shortcut.hpp"

namespace tapsmith {

HotkeyTable HOTKEY_TABLE;
std::atomic<bool> INPUT_ENABLED{false};
AppHandleCell APP_HANDLE;

void AppHandleCell::store(std::shared_ptr<AppHandle> handle) {
  std::shared_ptr<AppHandle> empty;
  // Succeeds only while the cell is empty, so the first handle stored stays for good.
  handle_.compare_exchange_strong(empty, std::move(handle));
}

std::shared_ptr<AppHandle> AppHandleCell::get() const {
  return handle_.load();
}

std::vector<std::string> register_all(GlobalShortcuts& shortcuts, const Config& config) {
  (void)shortcuts.unregister_all();
  // Every readable combination goes to the facility in one request, so that it can ask the
  // system for all of them at once; the texts keep their place for the failures list.
  struct Entry {
    const Snippet* snippet;
    std::optional<std::size_t> request;  // index into `wanted`; none when unreadable
  };
  std::vector<Entry> entries;
  std::vector<Shortcut> wanted;
  for (const Tab& tab : config.tabs) {
    for (const Snippet& snippet : tab.snippets) {
      if (!snippet.hotkey || snippet.hotkey->empty()) continue;
      // An unreadable text still gets an entry, without a request, so it ends up among the
      // failures.
      const auto shortcut = read_shortcut(*snippet.hotkey);
      Entry entry{&snippet, std::nullopt};
      if (shortcut) {
        entry.request = wanted.size();
        wanted.push_back(*shortcut);
      }
      entries.push_back(entry);
    }
  }
  const std::vector<Status> made = shortcuts.register_shortcuts(wanted);
  std::vector<HotkeyBinding> bindings;
  std::vector<std::string> failures;
  for (const Entry& entry : entries) {
    const bool taken =
        entry.request && *entry.request < made.size() && made[*entry.request].has_value();
    if (taken) {
      bindings.push_back(HotkeyBinding{wanted[*entry.request].id(), entry.snippet->text});
    } else {
      failures.push_back(*entry.snippet->hotkey);
    }
  }
  {
    std::lock_guard lock(HOTKEY_TABLE.mutex);
    HOTKEY_TABLE.bindings.swap(bindings);
  }
  return failures;  // the old bindings are released here, outside the lock
}

Status test_hotkey(GlobalShortcuts& shortcuts, std::string_view text) {
  const auto shortcut = read_shortcut(text);
  if (!shortcut || !shortcuts.can_hold(*shortcut)) return fail("このキーの組み合わせは使えません");
  // A combination this program already holds counts as usable without registering it again.
  if (shortcuts.is_registered(*shortcut)) return {};
  if (!shortcuts.register_shortcut(*shortcut)) return fail("このキーは他のアプリが使用中です");
  (void)shortcuts.unregister_shortcut(*shortcut);
  return {};
}

void store_app_handle(std::shared_ptr<AppHandle> handle) {
  APP_HANDLE.store(std::move(handle));
}

void shortcut_handler(std::uint32_t id, ShortcutState state, TypingBackend& backend) {
  on_shortcut(id, state, backend);
}

void on_shortcut(std::uint32_t id, ShortcutState state, TypingBackend& backend) {
  // Only presses act; a release neither types nor shows the window.
  if (state == ShortcutState::Released) return;
  if (INPUT_ENABLED.load()) {
    std::optional<std::string> text;
    {
      // Only a copy of the text leaves the lock, so register_all may replace the table while a
      // thread types.
      std::lock_guard lock(HOTKEY_TABLE.mutex);
      for (const HotkeyBinding& binding : HOTKEY_TABLE.bindings) {
        if (binding.id == id) {
          text = binding.text;
          break;
        }
      }
    }
    if (!text) return;
    try {
      // The thread holds the backend by reference, so the backend must outlive every typing
      // thread.
      std::thread(typing_worker, std::move(*text), std::ref(backend)).detach();
    } catch (const std::system_error&) {
      // No thread to type with: the press is lost, as if it had not been made.
    }
    return;
  }
  if (auto app = APP_HANDLE.get()) {
    app->show_main_window();
    app->emit(kInputBlockedEvent, "null");
  }
}

void typing_worker(std::string text, TypingBackend& backend) {
  backend.sleeper().sleep_for(std::chrono::milliseconds(30));
  const std::unique_ptr<TypingDevices> devices = backend.open();
  // When the backend cannot open its devices, the page gets kSendFailedMessage as for any failed
  // send.
  const Status sent =
      devices ? send_text(text, SendDevices{devices->injector(), devices->key_state(),
                                            devices->clipboard(), backend.sleeper()})
              : Status(fail(std::string(kSendFailedMessage)));  // no way to reach the system
  if (sent) return;
  if (auto app = APP_HANDLE.get()) {
    std::string payload;
    append_json_string(payload, sent.error());
    app->emit(kInputFailedEvent, payload);
  }
}

}  // namespace tapsmith
