#include "core/typing/hotkey.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "core/json_write.hpp"
#include "core/typing/send_text.hpp"
#include "core/typing/shortcut.hpp"

namespace tapsmith {

HotkeyTable HOTKEY_TABLE;
std::atomic<bool> INPUT_ENABLED{false};
AppHandleCell APP_HANDLE;

void AppHandleCell::store(std::shared_ptr<AppHandle> handle) {
  std::shared_ptr<AppHandle> empty;
  handle_.compare_exchange_strong(empty, std::move(handle));
}

std::shared_ptr<AppHandle> AppHandleCell::get() const {
  return handle_.load();
}

std::vector<std::string> register_all(GlobalShortcuts& shortcuts, const Config& config) {
  // Every readable combination goes to the facility in one request: it keeps those it holds
  // already (a save that changes one hotkey asks the system for that one only), releases the
  // rest and asks the system for all new ones at once. The texts keep their place for the
  // failures list.
  struct Entry {
    const Snippet* snippet;
    std::optional<std::size_t> request;  // index into `wanted`; none when unreadable
  };
  std::vector<Entry> entries;
  std::vector<Shortcut> wanted;
  for (const Tab& tab : config.tabs) {
    for (const Snippet& snippet : tab.snippets) {
      if (!snippet.hotkey || snippet.hotkey->empty()) continue;
      const auto shortcut = read_shortcut(*snippet.hotkey);
      Entry entry{&snippet, std::nullopt};
      if (shortcut) {
        entry.request = wanted.size();
        wanted.push_back(*shortcut);
      }
      entries.push_back(entry);
    }
  }
  const std::vector<Status> made = shortcuts.replace_shortcuts(wanted);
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
  if (shortcuts.is_registered(*shortcut)) return {};
  if (!shortcuts.register_shortcut(*shortcut)) return fail("このキーは他のアプリが使用中です");
  (void)shortcuts.unregister_shortcut(*shortcut);
  return {};
}

void store_app_handle(std::shared_ptr<AppHandle> handle) {
  APP_HANDLE.store(std::move(handle));
}

struct TypingWorkers::State {
  struct Job {
    std::string text;
    std::shared_ptr<TypingBackend> backend;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Job> waiting;
  bool typing = false;   // the thread has a text
  bool serving = false;  // the thread runs
  std::atomic<bool> stopped{false};
};

TypingWorkers TYPING_WORKERS;

TypingWorkers::TypingWorkers() : state_(std::make_shared<State>()) {}

TypingWorkers::~TypingWorkers() {
  stop();
}

TypingWorkers::Queued TypingWorkers::start(std::string text,
                                           std::shared_ptr<TypingBackend> backend) {
  if (!backend) return Queued::Stopped;
  std::lock_guard lock(state_->mutex);
  if (state_->stopped.load()) return Queued::Stopped;
  if (state_->waiting.size() >= kWaitingBound) return Queued::Full;
  if (!state_->serving) {
    try {
      std::thread([state = state_] { serve(state); }).detach();
    } catch (const std::system_error&) {
      return Queued::NoThread;
    }
    state_->serving = true;
  }
  state_->waiting.push_back(State::Job{std::move(text), std::move(backend)});
  state_->changed.notify_all();
  return Queued::Yes;
}

void TypingWorkers::serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->stopped.load() || !state->waiting.empty(); });
    if (state->waiting.empty()) break;  // stopped
    State::Job job = std::move(state->waiting.front());
    state->waiting.pop_front();
    state->typing = true;
    lock.unlock();
    typing_worker(std::move(job.text), *job.backend, state->stopped);
    // Let go of the backend before counting out: whoever waits for the typing may then hold
    // the last reference, and the backend goes on that thread.
    job.backend.reset();
    lock.lock();
    state->typing = false;
    state->changed.notify_all();
  }
  state->serving = false;
  state->changed.notify_all();
}

void TypingWorkers::stop() {
  std::deque<State::Job> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopped.store(true);
    dropped.swap(state_->waiting);
    state_->changed.notify_all();
  }
  // The dropped texts' backends go here, outside the lock.
}

bool TypingWorkers::stopped() const {
  return state_->stopped.load();
}

bool TypingWorkers::wait_idle(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit,
                                  [&] { return !state_->typing && state_->waiting.empty(); });
}

std::size_t TypingWorkers::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + (state_->typing ? 1 : 0);
}

bool stop_typing(TypingWorkers& workers, TypingBackend& backend,
                 const std::function<void()>& pump) {
  workers.stop();
  backend.stop();
  const auto deadline = std::chrono::steady_clock::now() + kQuitTypingWait;
  while (!workers.wait_idle(std::chrono::milliseconds(20))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump();
  }
  return true;
}

namespace {

// Tells the page that a press typed nothing, once the application is there to tell.
void report_input_failed(std::string_view message) {
  if (auto app = APP_HANDLE.get()) {
    std::string payload;
    append_json_string(payload, message);
    app->emit(kInputFailedEvent, payload);
  }
}

}  // namespace

void shortcut_handler(std::uint32_t id, ShortcutState state,
                      const std::shared_ptr<TypingBackend>& backend, TypingWorkers& workers) {
  on_shortcut(id, state, backend, workers);
}

void on_shortcut(std::uint32_t id, ShortcutState state,
                 const std::shared_ptr<TypingBackend>& backend, TypingWorkers& workers) {
  if (state == ShortcutState::Released) return;
  const bool input = INPUT_ENABLED.load();
  // The key went to the program's own window: typing the text there would put it into the
  // editor. With input off the press still brings the window forward and tells the page.
  if (state == ShortcutState::PressedInOwnWindow && input) return;
  if (input) {
    std::optional<std::string> text;
    {
      std::lock_guard lock(HOTKEY_TABLE.mutex);
      for (const HotkeyBinding& binding : HOTKEY_TABLE.bindings) {
        if (binding.id == id) {
          text = binding.text;
          break;
        }
      }
    }
    if (!text) return;
    // While quitting, or without a thread to type with, the press is lost as if it had not
    // been made; one that finds the queue full is told to the page as a typing that failed.
    if (workers.start(std::move(*text), backend) == TypingWorkers::Queued::Full) {
      report_input_failed(kQueueFullMessage);
    }
    return;
  }
  if (auto app = APP_HANDLE.get()) {
    app->show_main_window();
    app->emit(kInputBlockedEvent, "null");
  }
}

namespace {

// Refuses typed text once the program quits: the rest of a text is dropped. A paste's keys
// carry no text and still go out, so that the paste ends by putting the clipboard back.
class StoppableInjector final : public KeyInjector {
 public:
  StoppableInjector(KeyInjector& injector, const std::atomic<bool>& stop)
      : injector_(injector), stop_(stop) {}

  std::size_t send(std::span<const KeyboardRecord> batch) override {
    if (stop_.load() && std::any_of(batch.begin(), batch.end(),
                                    [](const KeyboardRecord& r) { return r.is_unicode(); })) {
      return 0;
    }
    return injector_.send(batch);
  }

 private:
  KeyInjector& injector_;
  const std::atomic<bool>& stop_;
};

const std::atomic<bool> NEVER_STOPPED{false};

}  // namespace

void typing_worker(std::string text, TypingBackend& backend, const std::atomic<bool>& stop) {
  backend.sleeper().sleep_for(std::chrono::milliseconds(30));
  if (stop.load()) return;
  const std::unique_ptr<TypingDevices> devices = backend.open();
  std::optional<StoppableInjector> injector;
  if (devices) injector.emplace(devices->injector(), stop);
  const Status sent =
      devices ? send_text(text, SendDevices{*injector, devices->key_state(), devices->clipboard(),
                                            backend.sleeper()})
              : Status(fail(std::string(kSendFailedMessage)));  // no way to reach the system
  if (sent || stop.load()) return;  // a text cut short by quitting is no failure to report
  report_input_failed(sent.error());
}

void typing_worker(std::string text, TypingBackend& backend) {
  typing_worker(std::move(text), backend, NEVER_STOPPED);
}

}  // namespace tapsmith
