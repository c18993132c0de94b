// Snippet hotkeys: registering them as system-wide shortcuts, testing one, and what a press
// does (type the snippet on a thread of its own, or, with input switched off, bring the
// window forward and tell the page).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/result.hpp"
#include "core/system/platform.hpp"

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

// How long quitting waits for the typing before it lets go of what the typing uses.
inline constexpr std::chrono::seconds kQuitTypingWait{3};

// A press refused because too many texts wait already.
inline constexpr std::string_view kQueueFullMessage =
    "入力を送れませんでした。前の入力がまだ送り終わっていません。";

// The program's typing: one thread types the texts of the presses one at a time, whole, in the
// order of the presses, so that two texts never mix in the focused window and two pastes never
// share the clipboard. The thread holds a text's backend while it types that text, so nothing
// it uses can be released under it; quitting empties the queue, stops the text being typed and
// waits for it, so that the backend goes (and puts the keyboard back) on the quitting thread.
class TypingWorkers {
 public:
  // Texts that may wait behind the one being typed; a press beyond them is refused.
  static constexpr std::size_t kWaitingBound = 16;

  enum class Queued { Yes, Stopped, Full, NoThread };

  TypingWorkers();
  ~TypingWorkers();  // stops, without waiting
  TypingWorkers(const TypingWorkers&) = delete;
  TypingWorkers& operator=(const TypingWorkers&) = delete;

  // Puts the text behind those waiting; the typing thread runs typing_worker with it. Stopped
  // after a quit (or without a backend), Full when kWaitingBound texts wait already, NoThread
  // when the thread could not be started.
  Queued start(std::string text, std::shared_ptr<TypingBackend> backend);

  // From now on nothing is queued, the waiting texts are dropped, and the text being typed
  // types no further part; a paste that has begun finishes, so the clipboard gets its earlier
  // content back. Returns at once.
  void stop();
  bool stopped() const;

  // Waits until nothing is typed or waits (the thread has let go of every backend), at most
  // `limit`; true then.
  bool wait_idle(std::chrono::milliseconds limit) const;
  // The texts being typed or waiting.
  std::size_t running() const;

 private:
  struct State;
  static void serve(const std::shared_ptr<State>& state);
  // Shared with the thread: a thread that outlives the queue still finds its state.
  std::shared_ptr<State> state_;
};
// The program's typing.
extern TypingWorkers TYPING_WORKERS;

// Quitting: empties the queue, ends the text under way at its next part and every wait of the
// backend, and waits for the typing to end, at most kQuitTypingWait, calling `pump` about every
// 20 ms meanwhile (the typing may need the quitting thread: the clipboard's requests). False
// when the typing was still going on.
bool stop_typing(TypingWorkers& workers, TypingBackend& backend, const std::function<void()>& pump);

// The handler given to the global shortcuts; passes the press on to on_shortcut.
void shortcut_handler(std::uint32_t id, ShortcutState state,
                      const std::shared_ptr<TypingBackend>& backend,
                      TypingWorkers& workers = TYPING_WORKERS);

// A press with input on queues a copy of the hotkey's text for typing (through `workers`; a
// press the queue refuses as full is reported as kInputFailedEvent); with input off it shows the
// main window and sends kInputBlockedEvent. Releases do nothing.
void on_shortcut(std::uint32_t id, ShortcutState state,
                 const std::shared_ptr<TypingBackend>& backend,
                 TypingWorkers& workers = TYPING_WORKERS);

// Types one text: waits 30 ms, sends the text, reports a failure to the page. Once `stop` is
// set it types no further line and reports nothing: the program is quitting.
void typing_worker(std::string text, TypingBackend& backend, const std::atomic<bool>& stop);
// The same, never stopped.
void typing_worker(std::string text, TypingBackend& backend);

}  // namespace tapsmith
