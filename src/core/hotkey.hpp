// Snippet hotkeys: registering them as system-wide shortcuts, testing one, and what a press
// does (type the snippet on a thread of its own, or, with input switched off, bring the
// window forward and tell the page).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/result.hpp"
#include "platform/platform.hpp"

namespace tapsmith {

// One registered hotkey and the text its snippet types.
struct HotkeyBinding {
  std::uint32_t id;
  std::string text;

  bool operator==(const HotkeyBinding&) const = default;
};

// The registered hotkeys in configuration order. Replaced whole by register_all; read by
// on_shortcut, which copies the text it needs while it holds the lock.
struct HotkeyTable {
  std::mutex mutex;
  std::vector<HotkeyBinding> bindings;
};
extern HotkeyTable HOTKEY_TABLE;

// Whether a press types (true) or only brings the window forward (false). Off at start; only
// the page switches it on.
extern std::atomic<bool> INPUT_ENABLED;

// The application handle, filled once during set-up and never emptied.
class AppHandleCell {
 public:
  // Keeps the handle unless one is there already.
  void store(std::shared_ptr<AppHandle> handle);
  std::shared_ptr<AppHandle> get() const;

 private:
  std::atomic<std::shared_ptr<AppHandle>> handle_;
};
extern AppHandleCell APP_HANDLE;

inline constexpr std::string_view kInputFailedEvent = "tapsmith://input-failed";
inline constexpr std::string_view kInputBlockedEvent = "tapsmith://input-blocked";

// Makes the hotkeys of the configuration (configuration order; hotkey none or "" skipped) the
// ones held and replaces HOTKEY_TABLE. A combination held before that the configuration still
// names stays held throughout; the others are released first. Gives the texts that failed, as
// stored.
std::vector<std::string> register_all(GlobalShortcuts& shortcuts, const Config& config);

// Whether the text could become a hotkey: "このキーの組み合わせは使えません" when it cannot be
// read or the system cannot hold its key at all, "このキーは他のアプリが使用中です" when it
// cannot be registered. Changes nothing.
Status test_hotkey(GlobalShortcuts& shortcuts, std::string_view text);

void store_app_handle(std::shared_ptr<AppHandle> handle);

// How long quitting waits for typing threads before it lets go of what they use.
inline constexpr std::chrono::seconds kQuitTypingWait{3};

// The typing threads that run now. Each is detached and shares the backend, so nothing it uses
// can be released under it; quitting stops them and waits for them, so that the backend goes
// (and puts the keyboard back) on the quitting thread rather than with a typing thread.
class TypingWorkers {
 public:
  TypingWorkers();
  TypingWorkers(const TypingWorkers&) = delete;
  TypingWorkers& operator=(const TypingWorkers&) = delete;

  // Runs typing_worker with the text on a detached thread that holds the backend until it ends.
  // False when stopped, or when no thread could be started (the press is then lost).
  bool start(std::string text, std::shared_ptr<TypingBackend> backend);

  // From now on no thread starts, and the running ones type no further line; a paste that has
  // begun finishes, so the clipboard gets its earlier content back. Returns at once.
  void stop();
  bool stopped() const;

  // Waits until no thread runs (each has let go of its backend), at most `limit`; true then.
  bool wait_idle(std::chrono::milliseconds limit) const;
  std::size_t running() const;

 private:
  struct State;
  // Shared with the threads: a thread that outlives the registry still finds its count.
  std::shared_ptr<State> state_;
};
// The program's typing threads.
extern TypingWorkers TYPING_WORKERS;

// The handler given to the global shortcuts; passes the press on to on_shortcut.
void shortcut_handler(std::uint32_t id, ShortcutState state,
                      const std::shared_ptr<TypingBackend>& backend,
                      TypingWorkers& workers = TYPING_WORKERS);

// A press with input on starts a typing thread (through `workers`) with a copy of the hotkey's
// text; with input off it shows the main window and sends kInputBlockedEvent. Releases do
// nothing.
void on_shortcut(std::uint32_t id, ShortcutState state,
                 const std::shared_ptr<TypingBackend>& backend,
                 TypingWorkers& workers = TYPING_WORKERS);

// The body of a typing thread: waits 30 ms, sends the text, reports a failure to the page.
// Once `stop` is set it types no further line and reports nothing: the program is quitting.
void typing_worker(std::string text, TypingBackend& backend, const std::atomic<bool>& stop);
// The same, never stopped.
void typing_worker(std::string text, TypingBackend& backend);

}  // namespace tapsmith
