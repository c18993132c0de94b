// In-memory stand-ins for the platform interfaces, for tests of the core. Each fake does what
// its interface promises, records how it was used and can be told to fail; none of them
// sleeps, opens a display or reaches the system. All of them may be called from several
// threads at once (typing threads call the typing fakes while the test thread watches).
//
// Waiting: a test that expects another thread to do something waits for it through one of the
// wait_for_* functions, which give up after kWaitTimeout; only a failing test waits that long.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/system/platform.hpp"
#include "core/typing/hotkey.hpp"
#include "core/typing/keyboard.hpp"
#include "core/typing/send_text.hpp"
#include "core/typing/shortcut.hpp"

namespace tapsmith {

// Prints a record as "{vk 0xA2, scan 0x0, flags 0x2, time 0, extra 0x515A5256}".
inline void PrintTo(const KeyboardRecord& r, std::ostream* os) {
  *os << std::hex << std::showbase << "{vk " << r.wVk << ", scan " << r.wScan << ", flags "
      << r.dwFlags << ", time " << std::dec << r.time << ", extra " << std::hex << r.dwExtraInfo
      << std::dec << std::noshowbase << "}";
}

inline void PrintTo(const HotkeyBinding& b, std::ostream* os) {
  *os << "{id " << b.id << ", text \"" << b.text << "\"}";
}

}  // namespace tapsmith

namespace tapsmith::test {

// How long a test waits for another thread before it gives up and fails. Generous, because the
// tests also run under sanitizers and many at once.
inline constexpr std::chrono::milliseconds kWaitTimeout{10000};

// How long a test watches for something that must not happen, such as a typing thread that
// should not have been started. A thread that was started shows up within microseconds.
inline constexpr std::chrono::milliseconds kQuietPeriod{100};

// The program's own spelling of a combination: modifiers in the order Control, Alt, Shift,
// Super, then the key's code name, joined by "+".
inline std::string shortcut_text(const Shortcut& s) {
  std::string text;
  for (auto [bit, name] : {std::pair{kControl, "Control"}, std::pair{kAlt, "Alt"},
                           std::pair{kShift, "Shift"}, std::pair{kSuper, "Super"}}) {
    if (s.modifiers & bit) text.append(name).append("+");
  }
  text.append(kKeyNames.at(static_cast<std::size_t>(s.key)));
  return text;
}

// An ordered list of the calls that reached the fakes sharing it, one line each, so that a
// test can check the order of calls across fakes (a key batch, then a pause, then the
// clipboard).
class CallLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }

  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  // Waits until the log holds at least `count` lines; false when the time ran out first.
  bool wait_for_size(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// The global-shortcut facility. Registering fails for a combination that this program holds
// already or that another program holds (see hold_elsewhere). Calls are logged as
// "register Control+KeyA", "unregister Control+KeyA", "keep Control+KeyA", "unregister_all"
// and "is_registered Control+KeyA".
class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  // Another program holds the combination from now on.
  void hold_elsewhere(const Shortcut& s) {
    std::lock_guard lock(mutex_);
    elsewhere_.insert(key_of(s));
  }

  // Makes unregister_shortcut report an error. The combination is released all the same.
  void fail_unregister(bool fail) {
    std::lock_guard lock(mutex_);
    fail_unregister_ = fail;
  }

  // The combinations this program holds, in the program's spelling, sorted.
  std::vector<std::string> registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [modifiers, key] : mine_)
      out.push_back(shortcut_text({modifiers, key}));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> calls() const { return log_.entries(); }
  void clear_calls() { log_.clear(); }

  // Delivers an event to the handler, as the system does for a key press or release.
  void deliver(std::uint32_t id, ShortcutState state) {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    if (handler) handler(id, state);
  }

  void set_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  Status register_shortcut(const Shortcut& s) override {
    log_.add("register " + shortcut_text(s));
    std::lock_guard lock(mutex_);
    if (mine_.contains(key_of(s))) return fail("already registered by this program");
    if (elsewhere_.contains(key_of(s))) return fail("held by another program");
    mine_.insert(key_of(s));
    return {};
  }

  // Logs each combination as register_shortcut does, and the size of the request.
  std::vector<Status> register_shortcuts(std::span<const Shortcut> shortcuts) override {
    {
      std::lock_guard lock(mutex_);
      batch_sizes_.push_back(shortcuts.size());
    }
    return GlobalShortcuts::register_shortcuts(shortcuts);
  }

  // Logs "keep Control+KeyA" for each combination that stays held, "unregister Control+KeyA"
  // for each one released, then registers the others as register_shortcuts does.
  std::vector<Status> replace_shortcuts(std::span<const Shortcut> shortcuts) override {
    std::vector<bool> kept(shortcuts.size(), false);
    std::vector<Shortcut> others;
    {
      std::lock_guard lock(mutex_);
      std::set<Combination> staying;
      for (std::size_t i = 0; i < shortcuts.size(); ++i) {
        if (mine_.contains(key_of(shortcuts[i])) && staying.insert(key_of(shortcuts[i])).second) {
          kept[i] = true;
          log_.add("keep " + shortcut_text(shortcuts[i]));
        } else {
          others.push_back(shortcuts[i]);
        }
      }
      for (auto it = mine_.begin(); it != mine_.end();) {
        if (staying.contains(*it)) {
          ++it;
          continue;
        }
        log_.add("unregister " + shortcut_text({it->first, it->second}));
        it = mine_.erase(it);
      }
    }
    const std::vector<Status> registered = register_shortcuts(others);
    std::vector<Status> results;
    std::size_t next = 0;
    for (std::size_t i = 0; i < shortcuts.size(); ++i)
      results.push_back(kept[i] ? Status{} : registered[next++]);
    return results;
  }

  // The sizes of the register_shortcuts requests, in order.
  std::vector<std::size_t> batch_sizes() const {
    std::lock_guard lock(mutex_);
    return batch_sizes_;
  }

  Status unregister_shortcut(const Shortcut& s) override {
    log_.add("unregister " + shortcut_text(s));
    std::lock_guard lock(mutex_);
    const bool was_mine = mine_.erase(key_of(s)) > 0;
    if (fail_unregister_) return fail("unregister failed");
    if (!was_mine) return fail("not registered");
    return {};
  }

  Status unregister_all() override {
    log_.add("unregister_all");
    std::lock_guard lock(mutex_);
    mine_.clear();
    return {};
  }

  bool is_registered(const Shortcut& s) const override {
    log_.add("is_registered " + shortcut_text(s));
    std::lock_guard lock(mutex_);
    return mine_.contains(key_of(s));
  }

 private:
  // Combinations are compared by their parts, never by id, so that the fake does not rely on
  // the ids it is meant to help test.
  using Combination = std::pair<std::uint8_t, Key>;
  static Combination key_of(const Shortcut& s) { return {s.modifiers, s.key}; }

  mutable std::mutex mutex_;
  mutable CallLog log_;
  std::set<Combination> mine_;
  std::set<Combination> elsewhere_;
  bool fail_unregister_ = false;
  std::vector<std::size_t> batch_sizes_;
  Handler handler_;
};

// The key injector: keeps every batch and logs "send" for each. By default it takes every
// record; accept_only makes it take fewer, as the system does when a window refuses input.
class RecordingInjector final : public KeyInjector {
 public:
  explicit RecordingInjector(CallLog* log = nullptr) : log_(log) {}

  // The batch with this number (the first batch sent is 0) is taken only up to `count` records.
  void accept_only(std::size_t batch, std::size_t count) {
    std::lock_guard lock(mutex_);
    limits_[batch] = count;
  }

  std::size_t send(std::span<const KeyboardRecord> batch) override {
    if (log_) log_->add("send");
    std::lock_guard lock(mutex_);
    const std::size_t number = batches_.size();
    batches_.emplace_back(batch.begin(), batch.end());
    changed_.notify_all();
    const auto limit = limits_.find(number);
    return limit == limits_.end() ? batch.size() : std::min(limit->second, batch.size());
  }

  std::vector<std::vector<KeyboardRecord>> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

  // Every record of every batch, in the order sent.
  std::vector<KeyboardRecord> records() const {
    std::lock_guard lock(mutex_);
    std::vector<KeyboardRecord> all;
    for (const auto& batch : batches_)
      all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }

  bool wait_for_batches(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return batches_.size() >= count; });
  }

 private:
  CallLog* log_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<KeyboardRecord>> batches_;
  std::map<std::size_t, std::size_t> limits_;
};

// The physical keyboard's state: the keys in `held` are down. Remembers which keys were asked
// about, in order.
class FakeKeyState final : public KeyState {
 public:
  void hold(std::set<std::uint16_t> vks) {
    std::lock_guard lock(mutex_);
    held_ = std::move(vks);
  }

  bool is_down(std::uint16_t vk) override {
    std::lock_guard lock(mutex_);
    queries_.push_back(vk);
    return held_.contains(vk);
  }

  std::vector<std::uint16_t> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::uint16_t> held_;
  std::vector<std::uint16_t> queries_;
};

// The clipboard's text: none when the clipboard holds no text. Logs "clipboard.text",
// "clipboard.set <text>" and "clipboard.clear", with " (refused)" after a call that was made to
// fail. A refused call leaves the content as it was.
class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(CallLog* log = nullptr) : log_(log) {}

  void put(std::optional<std::string> content) {
    std::lock_guard lock(mutex_);
    content_ = std::move(content);
  }
  std::optional<std::string> content() const {
    std::lock_guard lock(mutex_);
    return content_;
  }

  // Each switch makes that operation fail from now on (the clipboard cannot be opened).
  void fail_text(bool fail) {
    std::lock_guard lock(mutex_);
    fail_text_ = fail;
  }
  void fail_set(bool fail) {
    std::lock_guard lock(mutex_);
    fail_set_ = fail;
  }
  void fail_clear(bool fail) {
    std::lock_guard lock(mutex_);
    fail_clear_ = fail;
  }

  Result<std::string> text() override {
    std::lock_guard lock(mutex_);
    note("clipboard.text", fail_text_);
    if (fail_text_) return fail("the clipboard cannot be opened");
    if (!content_) return fail("no text on the clipboard");
    return *content_;
  }

  Status set_text(std::string_view text) override {
    std::lock_guard lock(mutex_);
    note("clipboard.set " + std::string(text), fail_set_);
    if (fail_set_) return fail("the clipboard cannot be opened");
    content_ = std::string(text);
    return {};
  }

  // What reads() answers, call after call (the last value from then on); none: it cannot tell.
  void reads_over_time(std::vector<std::size_t> counts) {
    std::lock_guard lock(mutex_);
    reads_ = std::move(counts);
    reads_asked_ = 0;
  }
  std::optional<std::size_t> reads() override {
    std::lock_guard lock(mutex_);
    if (reads_.empty()) return std::nullopt;
    return reads_[std::min(reads_asked_++, reads_.size() - 1)];
  }

  Status clear() override {
    std::lock_guard lock(mutex_);
    note("clipboard.clear", fail_clear_);
    if (fail_clear_) return fail("the clipboard cannot be opened");
    content_.reset();
    return {};
  }

 private:
  void note(std::string entry, bool refused) {
    if (log_) log_->add(refused ? entry + " (refused)" : std::move(entry));
  }

  CallLog* log_;
  mutable std::mutex mutex_;
  std::optional<std::string> content_;
  bool fail_text_ = false;
  bool fail_set_ = false;
  bool fail_clear_ = false;
  std::vector<std::size_t> reads_;
  std::size_t reads_asked_ = 0;
};

// The text that Unicode key-down records spell, with "\n" for each Enter press.
inline std::u16string typed(const std::vector<KeyboardRecord>& records) {
  std::u16string text;
  for (const KeyboardRecord& r : records) {
    if (r.dwFlags == KEYEVENTF_UNICODE) text += static_cast<char16_t>(r.wScan);
    if (r.dwFlags == 0 && r.wVk == VK_RETURN) text += u'\n';
  }
  return text;
}

// The clock: records each requested pause and logs it as "sleep 350ms" instead of sleeping.
// While held (see hold), a call blocks until release; that lets a test catch a typing thread
// in the middle of its work. A held call gives up after kWaitTimeout so that a broken test
// cannot hang.
class RecordingSleeper final : public Sleeper {
 public:
  explicit RecordingSleeper(CallLog* log = nullptr) : log_(log) {}
  ~RecordingSleeper() override {
    release();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitTimeout, [&] { return blocked_ == 0; });
  }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  void sleep_for(std::chrono::milliseconds duration) override {
    if (log_) log_->add("sleep " + std::to_string(duration.count()) + "ms");
    std::unique_lock lock(mutex_);
    durations_.push_back(duration);
    ++blocked_;
    changed_.notify_all();
    changed_.wait_for(lock, kWaitTimeout, [&] { return !held_; });
    --blocked_;
    changed_.notify_all();
  }

  std::vector<std::chrono::milliseconds> durations() const {
    std::lock_guard lock(mutex_);
    return durations_;
  }

  // Waits until `count` calls are blocked in sleep_for at the same time.
  bool wait_for_blocked(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocked_ >= count; });
  }

 private:
  CallLog* log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> durations_;
  std::size_t blocked_ = 0;
  bool held_ = false;
};

// A whole typing system in memory: one call log shared by the injector, the clipboard and the
// clock, so that a test sees the order of everything that a send did. Use send_devices() to
// call send_text directly, or pass the backend to the press handler and typing_worker, whose
// devices (logged as "open") all lead to these same fakes.
class FakeTypingBackend final : public TypingBackend {
 public:
  CallLog log;
  RecordingInjector injector{&log};
  FakeKeyState keys;
  FakeClipboard clipboard{&log};
  RecordingSleeper pauses{&log};

  FakeTypingBackend() = default;
  FakeTypingBackend(const FakeTypingBackend&) = delete;
  FakeTypingBackend& operator=(const FakeTypingBackend&) = delete;

  // A typing thread may still hold devices of this backend: wait until it has let them go.
  // A thread that has not opened its devices yet is not seen here, so a test waits for its
  // typing threads itself (wait_for_closed) before the backend goes.
  ~FakeTypingBackend() override {
    pauses.release();
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kWaitTimeout, [&] { return closed_ == opened_; });
  }

  // From now on open() gives null, as when the system cannot be reached.
  void refuse_open(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_open_ = refuse;
  }

  SendDevices send_devices() { return SendDevices{injector, keys, clipboard, pauses}; }

  std::unique_ptr<TypingDevices> open() override {
    log.add("open");
    std::lock_guard lock(mutex_);
    if (refuse_open_) return nullptr;
    ++opened_;
    return std::make_unique<Devices>(*this);
  }

  Sleeper& sleeper() override { return pauses; }

  // Waits until `count` devices have been opened and given back; a typing thread gives its
  // devices back as the last thing it does with this backend.
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout = kWaitTimeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
  }

 private:
  class Devices final : public TypingDevices {
   public:
    explicit Devices(FakeTypingBackend& backend) : backend_(backend) {}
    ~Devices() override {
      std::lock_guard lock(backend_.mutex_);
      ++backend_.closed_;
      backend_.changed_.notify_all();  // while locked: the backend may be gone right after
    }
    KeyInjector& injector() override { return backend_.injector; }
    KeyState& key_state() override { return backend_.keys; }
    Clipboard& clipboard() override { return backend_.clipboard; }

   private:
    FakeTypingBackend& backend_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t opened_ = 0;
  std::size_t closed_ = 0;
  bool refuse_open_ = false;
};

// The application: logs "show_main_window" and "emit <event> <payload>".
class FakeAppHandle final : public AppHandle {
 public:
  CallLog calls;

  void show_main_window() override { calls.add("show_main_window"); }
  void emit(std::string_view event, std::string_view json_payload) override {
    calls.add("emit " + std::string(event) + " " + std::string(json_payload));
  }
};

// APP_HANDLE can be filled only once per process, so every test that needs it shares this one
// fake, stored on first use. Clear its calls at the start of each test. A test that needs the
// cell empty has to run before the first use, or skip.
inline FakeAppHandle& process_app_handle() {
  static const std::shared_ptr<FakeAppHandle> handle = [] {
    auto made = std::make_shared<FakeAppHandle>();
    store_app_handle(made);
    return made;
  }();
  return *handle;
}

// Puts back, at the end of a scope, the process-wide state that tests change: the input switch,
// the use-clipboard switch and the hotkey table. APP_HANDLE cannot be put back (see
// process_app_handle).
class GlobalStateGuard {
 public:
  GlobalStateGuard() : input_enabled_(INPUT_ENABLED.load()), use_clipboard_(USE_CLIPBOARD.load()) {
    std::lock_guard lock(HOTKEY_TABLE.mutex);
    bindings_ = HOTKEY_TABLE.bindings;
  }
  GlobalStateGuard(const GlobalStateGuard&) = delete;
  GlobalStateGuard& operator=(const GlobalStateGuard&) = delete;
  ~GlobalStateGuard() {
    INPUT_ENABLED.store(input_enabled_);
    USE_CLIPBOARD.store(use_clipboard_);
    std::lock_guard lock(HOTKEY_TABLE.mutex);
    HOTKEY_TABLE.bindings = std::move(bindings_);
  }

 private:
  bool input_enabled_;
  bool use_clipboard_;
  std::vector<HotkeyBinding> bindings_;
};

// A copy of HOTKEY_TABLE's bindings.
inline std::vector<HotkeyBinding> hotkey_bindings() {
  std::lock_guard lock(HOTKEY_TABLE.mutex);
  return HOTKEY_TABLE.bindings;
}

}  // namespace tapsmith::test
