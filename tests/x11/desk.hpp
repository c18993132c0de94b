// A desk for tests and benchmarks on a real X server: the recorder as the focused program,
// the program's own X11 hotkeys and typing, Qt's clipboard, and a fake application handle.
// Everything runs on the calling thread's Qt event loop, as in the program.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../fakes.hpp"
#include "core/typing/hotkey.hpp"
#include "platform/qt/clipboard.hpp"
#include "platform/qt/x11_hotkey_events.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/keymap.hpp"
#include "platform/x11/typing.hpp"
#include "recorder_log.hpp"
#include "test_limits.hpp"

namespace tapsmith::test {

// Runs the Qt event loop until `done` holds or the time is up; gives whether it held.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Runs a program (xdotool, setxkbmap) with the arguments and waits for it, keeping the event
// loop going.
inline void run_program(const QString& program, const QStringList& arguments) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForStarted(5000 * timeout_scale()))
    throw std::runtime_error(program.toStdString() + " did not start");
  pump_until([&] { return p.state() == QProcess::NotRunning; }, limit(std::chrono::seconds(30)));
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    throw std::runtime_error(program.toStdString() +
                             " failed: " + p.readAllStandardError().toStdString());
  }
}

inline void xdotool(const QStringList& arguments) {
  run_program(QStringLiteral("xdotool"), arguments);
}

// Another program's keymap storm: `xdotool type` of `text`, whose characters the layout lacks,
// so that it remaps a key for each. This thread's event loop is held up meanwhile, as on a
// loaded machine, where Qt's work on the keymap notices falls behind them.
inline void keymap_storm(const std::string& text) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), {"type", "--delay", "0", QString::fromStdString(text)});
  if (!p.waitForFinished(static_cast<int>(limit(std::chrono::milliseconds(300000)).count())) ||
      p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    throw std::runtime_error("xdotool type failed or did not end: " +
                             p.readAllStandardError().toStdString());
  }
}

// Runs `action` once, on this thread, when Qt's event loop begins on the keymap notices its X
// connection has queued: something done then (a hotkey press) comes while the program works
// through them.
class OnQtKeymapNotice final : public QAbstractNativeEventFilter {
 public:
  explicit OnQtKeymapNotice(std::function<void()> action) : action_(std::move(action)) {
    const auto xkb = qt_xkb_first_event();
    if (!xkb) throw std::runtime_error("Qt has no keyboard extension");
    xkb_first_event_ = *xkb;
    // Called before the filters installed earlier (the program's among them).
    qGuiApp->installNativeEventFilter(this);
  }
  ~OnQtKeymapNotice() override { qGuiApp->removeNativeEventFilter(this); }
  OnQtKeymapNotice(const OnQtKeymapNotice&) = delete;
  OnQtKeymapNotice& operator=(const OnQtKeymapNotice&) = delete;

  bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
    if (!action_ ||
        !is_keymap_notice(*static_cast<const xcb_generic_event_t*>(message), xkb_first_event_)) {
      return false;
    }
    // Not called again from within the action.
    const auto action = std::exchange(action_, nullptr);
    action();
    return false;
  }

 private:
  std::function<void()> action_;
  std::uint8_t xkb_first_event_ = 0;
};

// How long the recorder takes over each key it reads, and over each notice of a change of the
// keymap (a plain number: over each key).
struct Pace {
  Pace(int per_key_ms = 0, int per_mapping_ms = 0)
      : key_ms(per_key_ms), mapping_ms(per_mapping_ms) {}
  int key_ms;
  int mapping_ms;
};

class Recorder {
 public:
  // `ping`: "yes" answers _NET_WM_PING as GTK does, "qt" as Qt 6 does, "no" does not speak it
  // (as xterm), "silent" lists it and never answers.
  explicit Recorder(const std::filesystem::path& log, Pace pace = {}, const char* ping = "yes")
      : log_(log) {
    std::filesystem::remove(log);
    const std::string log_arg = log.string();
    const std::string slow = std::to_string(pace.key_ms);
    const std::string slow_mapping = std::to_string(pace.mapping_ms);
    pid_ = fork();
    if (pid_ == 0) {
      execl(TAPSMITH_RECORDER, TAPSMITH_RECORDER, "--log", log_arg.c_str(), "--slow-ms",
            slow.c_str(), "--slow-mapping-ms", slow_mapping.c_str(), "--ping", ping,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0 || !log_.wait_ready(limit(std::chrono::seconds(10)))) {
      throw std::runtime_error("the recorder did not get ready");
    }
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  RecorderLog& log() { return log_; }
  pid_t pid() const { return pid_; }

  // Waits, with the event loop running, until `bytes` bytes have arrived or nothing new came
  // for `quiet`; gives the text received.
  std::string wait_for_text(std::size_t bytes, std::chrono::milliseconds quiet) {
    auto last = std::chrono::steady_clock::now();
    std::size_t seen = log_.text().size();
    pump_until(
        [&] {
          const std::size_t now = log_.text().size();
          if (now != seen) {
            seen = now;
            last = std::chrono::steady_clock::now();
          }
          return now >= bytes || std::chrono::steady_clock::now() - last >= quiet;
        },
        limit(std::chrono::seconds(120)));
    return log_.text();
  }

 private:
  RecorderLog log_;
  pid_t pid_ = -1;
};

// Presses keys as a keyboard does: by keycode, whatever group the keyboard is on (xdotool
// looks keys up in the group of the moment and locks groups itself).
class Keyboard {
 public:
  Keyboard() : c_(xcb_connect(nullptr, nullptr)), keymap_(x11::Keymap::read(c_)) {}
  ~Keyboard() { xcb_disconnect(c_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Control+Alt and the key of the keysym, each held for 5 ms with the event loop running.
  void control_alt(x11::Keysym key) {
    const std::vector<x11::Keysym> keys = {0xffe3 /* Control_L */, 0xffe9 /* Alt_L */, key};
    for (x11::Keysym k : keys)
      send(k, true);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
      send(*k, false);
  }

  // Presses or lets go of the key of the keysym, then runs the event loop for 5 ms.
  void send(x11::Keysym keysym, bool down) {
    const auto keycode = keymap_ ? keymap_->keycode_for(keysym) : std::nullopt;
    if (!keycode) throw std::runtime_error("no key for keysym " + std::to_string(keysym));
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    pump_until([] { return false; }, std::chrono::milliseconds(5));
  }

 private:
  xcb_connection_t* c_;
  std::optional<x11::Keymap> keymap_;
};

// The program's hotkeys and typing on the display, with presses handled on this thread. Its
// presses are typed by `workers` (the program's own queue unless a test quits with one of its
// own: a stopped queue types nothing more).
class Desk {
 public:
  explicit Desk(const std::filesystem::path& folder, Pace pace = {}, x11::SparePolicy policy = {},
                const char* ping = "yes", TypingWorkers& workers = TYPING_WORKERS)
      : workers_(workers),
        recorder_(folder / "recorder.log", pace, ping),
        shortcuts_(x11::X11GlobalShortcuts::connect()),
        backend_(
            std::make_unique<x11::X11TypingBackend>("", shortcuts_->hold(), clipboard_, policy)) {
    process_app_handle();
    // A loaded test machine may hold this thread up longer than a user's event loop ever is.
    shortcuts_->set_press_deadline(limit(x11::X11GlobalShortcuts::kPressDeadline));
    shortcuts_->set_handler([this](std::uint32_t id, ShortcutState state) {
      if (state == ShortcutState::Pressed) last_press_ = std::chrono::steady_clock::now();
      shortcut_handler(id, state, backend_, workers_);
    });
    events_ = std::make_unique<X11HotkeyEvents>(*shortcuts_);
    shortcuts_->dispatch();
  }
  // Ends as the program quits: typing threads are let finish (the event loop answering their
  // clipboard requests) before the backend, which puts the keymap back, goes.
  ~Desk() {
    (void)register_all(*shortcuts_, Config{});
    pump_until([this] { return workers_.running() == 0; }, limit(std::chrono::seconds(10)));
  }

  // Quits as the program does: the typing stops (within its bound, the event loop running
  // meanwhile), then the backend goes and puts the keymap back. Gives whether the typing had
  // ended within the bound. Presses type nothing afterwards.
  bool quit() {
    const bool ended = stop_typing(
        workers_, *backend_, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    backend_.reset();
    return ended;
  }

  TypingWorkers& workers() { return workers_; }

  Recorder& recorder() { return recorder_; }
  // When the program last learnt of a hotkey press.
  std::chrono::steady_clock::time_point last_press() const { return last_press_; }
  x11::X11GlobalShortcuts& shortcuts() { return *shortcuts_; }
  x11::X11TypingBackend& backend() { return *backend_; }
  QtClipboard& clipboard() { return clipboard_; }

  // Registers one snippet per (hotkey, text) pair; gives the failures.
  std::vector<std::string> bind(const std::vector<std::pair<std::string, std::string>>& snippets) {
    Tab tab{.id = "t", .name = "t", .snippets = {}};
    for (const auto& [hotkey, text] : snippets) {
      tab.snippets.push_back(Snippet{.id = hotkey, .text = text, .hotkey = hotkey, .memo = ""});
    }
    return register_all(*shortcuts_, Config{.tabs = {tab}, .useClipboard = true});
  }

 private:
  TypingWorkers& workers_;
  QtClipboard clipboard_;
  Recorder recorder_;
  std::unique_ptr<x11::X11GlobalShortcuts> shortcuts_;
  std::shared_ptr<x11::X11TypingBackend> backend_;
  std::unique_ptr<X11HotkeyEvents> events_;
  std::chrono::steady_clock::time_point last_press_{};
};

}  // namespace tapsmith::test
