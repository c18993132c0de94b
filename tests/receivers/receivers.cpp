#include "receivers.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "desk.hpp"
#include "field_protocol.hpp"
#include "patience.hpp"
#include "x_windows.hpp"

namespace tapsmith::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QString q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// A text field of our own that answers over its standard input and output.
class FieldReceiver final : public Receiver {
 public:
  FieldReceiver(ReceiverKind kind, const std::filesystem::path& folder) : Receiver(kind, folder) {
    QProcessEnvironment env = environment();
    if (kind == ReceiverKind::web_field) {
      // Chromium refuses its sandbox to root, as in CI; there is no GPU on the virtual server.
      if (geteuid() == 0) env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
      env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
      // In a sanitizer build: Chromium's code inside Qt WebEngine trips ASan's new/delete size
      // check at exit and leaves memory allocated; every other check stays on.
      env.insert("ASAN_OPTIONS",
                 env.value("ASAN_OPTIONS") + ":new_delete_type_mismatch=0:detect_leaks=0");
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launch(kind == ReceiverKind::web_field ? TAPSMITH_WEB_FIELD : TAPSMITH_QT_FIELD, {},
           [this] { return ask("state") == "STATE 1"; });
  }

  std::optional<std::string> text_now() override { return text(); }

  std::string text() override {
    const std::string answer = ask("text");
    if (answer.rfind("TEXT ", 0) != 0) throw std::runtime_error("the field answered: " + answer);
    auto bytes = field::from_hex(std::string_view(answer).substr(5));
    if (!bytes) throw std::runtime_error("the field's text is not hex: " + answer);
    return *bytes;
  }

 private:
  std::string ask(const std::string& command) {
    process_.write((command + "\n").c_str());
    std::string line;
    const bool answered = pump_until(
        [&] {
          if (!process_.canReadLine()) return process_.state() != QProcess::Running;
          line = process_.readLine().toStdString();
          return true;
        },
        patience());
    if (!answered || line.empty() || line.back() != '\n') {
      throw std::runtime_error(std::string(name_of(kind_)) + " did not answer \"" + command + "\"");
    }
    line.pop_back();
    return line;
  }
};

// Mousepad on a file that does not exist yet; its text is read from the file it saves.
class MousepadReceiver final : public Receiver {
 public:
  explicit MousepadReceiver(const std::filesystem::path& folder)
      : Receiver(ReceiverKind::mousepad, folder), file_(folder / "typed.txt") {
    process_.setProcessEnvironment(environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    launch(QStringLiteral("mousepad"), {q(file_)}, [] { return true; });
  }

  std::optional<std::string> text_now() override { return std::nullopt; }

  // Saves with Ctrl+S, which comes after every key already sent, and waits until the window's
  // title no longer marks the document as changed.
  std::string text() override {
    XWindows windows;
    xdotool({"key", "ctrl+s"});
    const bool saved = pump_until(
        [&] {
          const std::string title = windows.title(window_);
          return std::filesystem::exists(file_) && !title.empty() && title[0] != '*';
        },
        patience());
    if (!saved) {
      throw std::runtime_error("mousepad did not save " + file_.string() + " (title \"" +
                               windows.title(window_) + "\")");
    }
    auto bytes = read_whole(file_);
    if (!bytes) throw std::runtime_error("cannot read " + file_.string());
    return *bytes;
  }

 private:
  std::filesystem::path file_;
};

// xterm running tapsmith_raw_tty, which appends what the terminal sends to a file.
class TerminalReceiver final : public Receiver {
 public:
  explicit TerminalReceiver(const std::filesystem::path& folder)
      : Receiver(ReceiverKind::xterm, folder), file_(folder / "tty.bytes") {
    process_.setProcessEnvironment(environment());
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    const auto ready = std::filesystem::path(file_.string() + ".ready");
    // UTF-8 keyboard input whatever the font; no font warning for missing wide glyphs.
    launch(QStringLiteral("xterm"),
           {"-u8", "-title", "tapsmith raw tty", "-xrm", "XTerm*allowWindowOps: false", "-e",
            TAPSMITH_RAW_TTY, q(file_)},
           [ready] { return std::filesystem::exists(ready); });
  }

  std::optional<std::string> text_now() override { return text(); }
  std::string text() override { return read_whole(file_).value_or(""); }

 private:
  std::filesystem::path file_;
};

}  // namespace

void close_recorder_window() {
  XWindows windows;
  const auto recorder = windows.viewable_window_of_class("tapsmith_recorder");
  if (!recorder) throw std::runtime_error("the recorder has no window to close");
  windows.ask_to_close(*recorder);
  if (!pump_until([&] { return !windows.exists(*recorder); }, patience())) {
    throw std::runtime_error("the recorder did not close its window");
  }
}

const char* name_of(ReceiverKind kind) {
  switch (kind) {
    case ReceiverKind::qt_field:
      return "qt_field";
    case ReceiverKind::mousepad:
      return "mousepad";
    case ReceiverKind::xterm:
      return "xterm";
    case ReceiverKind::web_field:
      return "web_field";
  }
  return "?";
}

Receiver::Receiver(ReceiverKind kind, const std::filesystem::path& folder)
    : kind_(kind), folder_(folder) {
  for (const char* sub : {"home", "config", "data", "cache", "runtime"}) {
    std::filesystem::create_directories(folder_ / sub);
  }
  std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
}

Receiver::~Receiver() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();
  process_.terminate();
  if (!process_.waitForFinished(10000)) {
    process_.kill();
    process_.waitForFinished(10000);
  }
}

std::unique_ptr<Receiver> Receiver::start(ReceiverKind kind, const std::filesystem::path& folder) {
  switch (kind) {
    case ReceiverKind::qt_field:
    case ReceiverKind::web_field:
      return std::make_unique<FieldReceiver>(kind, folder);
    case ReceiverKind::mousepad:
      return std::make_unique<MousepadReceiver>(folder);
    case ReceiverKind::xterm:
      return std::make_unique<TerminalReceiver>(folder);
  }
  throw std::invalid_argument("unknown receiver");
}

bool Receiver::has_focus() {
  return XWindows().has_focus(window_);
}

std::string Receiver::focus_owner() {
  XWindows windows;
  const auto focus = windows.focus_window();
  return "window " + std::to_string(focus) + " \"" + windows.title(focus) + "\"";
}

std::string Receiver::as_received(std::string_view text) const {
  std::string out(text);
  if (kind_ == ReceiverKind::xterm) {
    for (char& c : out) {
      if (c == '\n') c = '\r';
    }
  }
  return out;
}

QProcessEnvironment Receiver::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", q(folder_ / "home"));
  env.insert("XDG_CONFIG_HOME", q(folder_ / "config"));
  env.insert("XDG_DATA_HOME", q(folder_ / "data"));
  env.insert("XDG_CACHE_HOME", q(folder_ / "cache"));
  env.insert("XDG_RUNTIME_DIR", q(folder_ / "runtime"));
  env.insert("LANG", "C.UTF-8");
  env.insert("LC_ALL", "C.UTF-8");
  env.insert("QT_QPA_PLATFORM", "xcb");
  // Settings in memory: nothing of an earlier run, no settings daemon to wait for.
  env.insert("GSETTINGS_BACKEND", "memory");
  env.insert("NO_AT_BRIDGE", "1");
  for (const char* input_method : {"XMODIFIERS", "GTK_IM_MODULE", "QT_IM_MODULE"}) {
    env.remove(input_method);
  }
  return env;
}

void Receiver::launch(const QString& program, const QStringList& arguments,
                      const std::function<bool()>& ready) {
  const std::string name = name_of(kind_);
  process_.start(program, arguments);
  if (!process_.waitForStarted(10000)) {
    throw std::runtime_error(name + " did not start: " + process_.errorString().toStdString());
  }
  XWindows windows;
  const auto pid = static_cast<std::uint32_t>(process_.processId());
  const bool managed_by_wm = windows.window_manager();
  const bool shown = pump_until(
      [&] {
        if (process_.state() != QProcess::Running) return true;
        const auto window = windows.viewable_window_of(pid);
        if (!window || (managed_by_wm && !windows.managed(*window))) return false;
        window_ = *window;
        return true;
      },
      patience());
  if (process_.state() != QProcess::Running) throw std::runtime_error(name + " ended at start");
  if (!shown) throw std::runtime_error(name + " showed no window");

  // Asked again while it has not come: a request made while the program still sets up its
  // window may be lost.
  auto asked = Clock::now() - 1h;
  const bool focused = pump_until(
      [&] {
        if (windows.has_focus(window_) && ready()) return true;
        if (Clock::now() - asked >= 500ms) {
          windows.focus(window_);
          asked = Clock::now();
        }
        return process_.state() != QProcess::Running;
      },
      patience());
  if (!focused || process_.state() != QProcess::Running) {
    throw std::runtime_error(name + " did not get ready with the keyboard focus");
  }
}

}  // namespace tapsmith::test
