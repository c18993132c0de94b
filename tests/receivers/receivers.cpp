#include "receivers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/typing/send_text.hpp"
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

// Debian's Chromium in an app window on a page holding one <textarea>, with a profile of its
// own and nothing that reaches beyond the machine. Its page is read over the DevTools protocol
// on a pipe: requests go to its descriptor 3, answers come from its descriptor 4, each message
// ended by a NUL.
class ChromiumReceiver final : public Receiver {
 public:
  explicit ChromiumReceiver(const std::filesystem::path& folder)
      : Receiver(ReceiverKind::chromium, folder) {
    const std::filesystem::path page = folder / "field.html";
    std::ofstream(page) << "<!doctype html><html><head><meta charset=\"utf-8\"><title>field</title>"
                           "</head><body style=\"margin:0\"><textarea id=\"field\" autofocus "
                           "spellcheck=\"false\" autocomplete=\"off\" "
                           "style=\"width:100%;height:95vh\"></textarea></body></html>";
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("chromium: no pipe");
    to_ = to_child[1];
    from_ = from_child[0];
    process_.setChildProcessModifier([in = to_child[0], out = from_child[1]] {
      // Moved above 4 first, so that neither lands on the other's place.
      const int high_in = ::fcntl(in, F_DUPFD_CLOEXEC, 10);
      const int high_out = ::fcntl(out, F_DUPFD_CLOEXEC, 10);
      ::dup2(high_in, 3);
      ::dup2(high_out, 4);
    });
    QProcessEnvironment env = environment();
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{
        "--user-data-dir=" + q(folder / "profile"), "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-quic", "--disable-gpu",
        "--disable-features=Translate,MediaRouter,OptimizationHints,"
        "AutofillServerCommunication,NetworkTimeServiceQuerying,"
        "CertificateTransparencyComponentUpdater,AsyncDns",
        "--disable-default-apps", "--safebrowsing-disable-auto-update", "--metrics-recording-only",
        // Anything that would go out goes to a closed port of this machine.
        "--proxy-server=socks5://127.0.0.1:9", "--password-store=basic",
        // No name is looked up: nothing is asked of a name server. Every lookup, even of a name
        // mapped away, first asks the kernel for a route to a public IPv6 address (a connect);
        // the update checks at start, which the switches above leave on, would make one: they
        // go to a page that is never fetched.
        "--host-resolver-rules=MAP * ~NOTFOUND", "--component-updater=url-source=about:blank",
        "--dns-prefetch-disable", "--no-pings", "--disable-extensions",
        "--disable-domain-reliability", "--disable-client-side-phishing-detection",
        "--remote-debugging-pipe", "--app=file://" + q(page)};
    // Chromium refuses its sandbox to root, as in CI.
    if (geteuid() == 0) arguments.prepend("--no-sandbox");
    try {
      launch(QStringLiteral("chromium"), arguments, [this] {
        return evaluate(
                   "document.hasFocus() && document.activeElement === "
                   "document.getElementById('field')") == true;
      });
    } catch (...) {
      ::close(to_child[0]);
      ::close(from_child[1]);
      close_pipes();
      throw;
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
  }

  ~ChromiumReceiver() override { close_pipes(); }

  std::optional<std::string> text_now() override { return text(); }

  // Empties the field.
  void clear() { evaluate("document.getElementById('field').value = ''"); }

  std::string text() override {
    const nlohmann::json value = evaluate("document.getElementById('field').value");
    if (!value.is_string()) throw std::runtime_error("chromium's field gave " + value.dump());
    return value.get<std::string>();
  }

 private:
  void close_pipes() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
  }

  // The value of a script on the page; null while the page is not there yet.
  nlohmann::json evaluate(const std::string& expression) {
    if (session_.empty()) {
      const nlohmann::json targets = call({{"method", "Target.getTargets"}});
      for (const auto& target : targets.value("targetInfos", nlohmann::json::array())) {
        if (target.value("type", "") != "page") continue;
        const nlohmann::json attached =
            call({{"method", "Target.attachToTarget"},
                  {"params", {{"targetId", target.value("targetId", "")}, {"flatten", true}}}});
        session_ = attached.value("sessionId", "");
        break;
      }
      if (session_.empty()) return nullptr;
    }
    const nlohmann::json result =
        call({{"method", "Runtime.evaluate"},
              {"sessionId", session_},
              {"params", {{"expression", expression}, {"returnByValue", true}}}});
    return result.contains("result") ? result["result"].value("value", nlohmann::json())
                                     : nlohmann::json();
  }

  // Sends a request and gives its result, reading past the events that come meanwhile.
  nlohmann::json call(nlohmann::json request) {
    const int id = ++last_id_;
    request["id"] = id;
    const std::string message = request.dump() + '\0';
    for (std::size_t written = 0; written < message.size();) {
      const ssize_t n = ::write(to_, message.data() + written, message.size() - written);
      if (n <= 0) throw std::runtime_error("chromium closed its DevTools pipe");
      written += static_cast<std::size_t>(n);
    }
    // The event loop keeps going meanwhile: Chromium may be waiting for this process, the
    // owner of the clipboard in a paste.
    std::optional<nlohmann::json> result;
    bool closed = false;
    pump_until(
        [&] {
          for (std::size_t end; (end = buffer_.find('\0')) != std::string::npos;) {
            const nlohmann::json answer =
                nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
            buffer_.erase(0, end + 1);
            if (answer.is_object() && answer.value("id", 0) == id) {
              result = answer;
              return true;
            }
          }
          pollfd fd{from_, POLLIN, 0};
          if (::poll(&fd, 1, 0) <= 0) return false;
          char chunk[65536];
          const ssize_t n = ::read(from_, chunk, sizeof chunk);
          if (n <= 0) return closed = true;
          buffer_.append(chunk, static_cast<std::size_t>(n));
          return false;
        },
        patience());
    if (closed) throw std::runtime_error("chromium closed its DevTools pipe");
    if (!result) throw std::runtime_error("chromium did not answer " + request.dump());
    if (result->contains("error"))
      throw std::runtime_error("chromium: " + (*result)["error"].dump());
    return result->value("result", nlohmann::json::object());
  }

  int to_ = -1;
  int from_ = -1;
  int last_id_ = 0;
  std::string buffer_;
  std::string session_;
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
    case ReceiverKind::chromium:
      return "chromium";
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
    case ReceiverKind::chromium:
      return std::make_unique<ChromiumReceiver>(folder);
  }
  throw std::invalid_argument("unknown receiver");
}

void Receiver::wait_for_mapped_keys(Desk& desk) {
  auto* chromium = dynamic_cast<ChromiumReceiver*>(this);
  if (chromium == nullptr) return;
  if (!desk.bind({{"Control+Alt+KeyT", "\u2603"}}).empty())
    throw std::runtime_error("the snowman's hotkey could not be bound");
  const auto typing_ended = [] { return TYPING_WORKERS.running() == 0; };
  auto pressed = Clock::now() - 1h;
  const bool arrived = pump_until(
      [&] {
        if (chromium->text().find("\u2603") != std::string::npos) return true;
        if (typing_ended() && Clock::now() - pressed >= settle()) {
          xdotool({"key", "ctrl+alt+t"});
          pressed = Clock::now();
        }
        return false;
      },
      patience());
  if (!arrived) throw std::runtime_error("chromium never took a character on a mapped key");
  // Emptied until it stays empty once the program has stopped typing.
  const bool emptied = pump_until(
      [&] {
        chromium->clear();
        pump_until(typing_ended, patience());
        pump_until([] { return false; }, settle());
        return chromium->text().empty();
      },
      patience());
  if (!emptied) throw std::runtime_error("chromium's field did not stay empty");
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
