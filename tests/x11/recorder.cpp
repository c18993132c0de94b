// tapsmith_recorder: a small, classic Xlib client that records the text it receives.
//
// Integration tests and benchmarks start it on a (virtual) X server, wait for READY in its log,
// make the program type or paste into it, and compare what the log says arrived. It reads keys
// the way ordinary Xlib programs do (locale, input method, Xutf8LookupString, keymap refreshed
// only when it processes MappingNotify), so faults that real programs would show, such as a
// keycode remapped before the receiver looked the key up, show here too.
//
// Usage: tapsmith_recorder --log PATH [--slow-ms N] [--paste-timeout-ms N]
//                          [--ping yes|qt|no|silent]
//
// --slow-ms spends N ms on each key, as a busy toolkit does. --ping no leaves _NET_WM_PING out of
// WM_PROTOCOLS and pings unanswered, as xterm does; --ping silent lists it and never answers;
// by default pings are answered from the event loop in order, after the keys that came before
// them, as GTK programs do; --ping qt answers them as Qt 6 programs do (another event mask).
//
// Log lines (appended, one write each, so a reader never needs to wait for a flush):
//   READY                    once, when the window is viewable and has the input focus
//   T <ns> <hex>             one recorded piece: CLOCK_MONOTONIC nanoseconds at the moment the
//                            piece was recorded, and its UTF-8 bytes as lower-case hex
//   P                        a _NET_WM_PING answered
//
// Ctrl+V asks the CLIPBOARD owner for UTF8_STRING and records the pasted text as one piece.
// Pieces keep the order of the key presses: text typed after Ctrl+V waits until the paste has
// been recorded (or has failed, which records nothing).

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "tapsmith_recorder: %s\n", what);
  std::exit(2);
}

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The log file. Every line goes out in a single write(2) on an O_APPEND descriptor, so it is in
// the file as soon as the call returns and a reader never sees half a line from a short buffer.
class Log {
 public:
  explicit Log(const char* path)
      : fd_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) {
      std::perror(path);
      std::exit(2);
    }
  }
  ~Log() { ::close(fd_); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void ready() { write_line("READY\n"); }

  void ping_answered() { write_line("P\n"); }

  void piece(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string line = "T " + std::to_string(monotonic_ns()) + ' ';
    line.reserve(line.size() + bytes.size() * 2 + 1);
    for (unsigned char c : bytes) {
      line += kDigits[c >> 4];
      line += kDigits[c & 0xf];
    }
    line += '\n';
    write_line(line);
  }

 private:
  void write_line(std::string_view line) {
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        std::perror("tapsmith_recorder: writing the log");
        std::exit(2);
      }
      line.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int fd_;
};

struct Options {
  const char* log_path = nullptr;
  int slow_ms = 0;
  int slow_mapping_ms = 0;
  int paste_timeout_ms = 5000;
  bool answer_pings = true;
  bool list_ping = true;
  // The mask of the answer: GTK's (SubstructureNotify) or Qt 6's (StructureNotify), each with
  // SubstructureRedirect.
  long answer_mask = SubstructureNotifyMask | SubstructureRedirectMask;
};

int parse_int(const char* text, const char* option) {
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value < 0) {
    std::fprintf(stderr, "tapsmith_recorder: %s needs a whole number >= 0\n", option);
    std::exit(2);
  }
  return value;
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(
          stderr,
          "usage: %s --log PATH [--slow-ms N] [--slow-mapping-ms N] [--paste-timeout-ms N] "
          "[--ping yes|qt|no|silent]\n",
          argv[0]);
      std::exit(2);
    }
    const char* value = argv[++i];
    if (arg == "--log") {
      options.log_path = value;
    } else if (arg == "--slow-ms") {
      options.slow_ms = parse_int(value, "--slow-ms");
    } else if (arg == "--slow-mapping-ms") {
      options.slow_mapping_ms = parse_int(value, "--slow-mapping-ms");
    } else if (arg == "--ping") {
      const std::string_view answer = value;
      if (answer != "yes" && answer != "qt" && answer != "no" && answer != "silent")
        die("--ping needs yes, qt, no or silent");
      options.answer_pings = answer == "yes" || answer == "qt";
      if (answer == "qt") options.answer_mask = StructureNotifyMask | SubstructureRedirectMask;
      options.list_ping = answer != "no";
    } else if (arg == "--paste-timeout-ms") {
      options.paste_timeout_ms = parse_int(value, "--paste-timeout-ms");
    } else {
      std::fprintf(stderr, "tapsmith_recorder: unknown option %s\n", argv[i - 1]);
      std::exit(2);
    }
  }
  if (options.log_path == nullptr) die("--log PATH is required");
  return options;
}

// A UTF-8 locale, as an ordinary program gets from its environment; C.UTF-8 when the
// environment names none.
void set_utf8_locale() {
  const bool from_env = std::setlocale(LC_ALL, "") != nullptr;
  if (!from_env || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) die("cannot set a UTF-8 locale");
  }
  if (!XSupportsLocale()) die("Xlib does not support the locale");
  // The built-in input method only: an input method server configured in the environment
  // (XMODIFIERS) must not stand between the keys and the log.
  if (XSetLocaleModifiers("@im=none") == nullptr) die("XSetLocaleModifiers failed");
}

int on_x_error(Display* dpy, XErrorEvent* error) {
  // Taking the focus races with the window going away (destroyed, or unmapped by another
  // client); those requests may fail, and the DestroyNotify or MapNotify that follows decides.
  if ((error->request_code == X_SetInputFocus || error->request_code == X_GetWindowAttributes) &&
      (error->error_code == BadWindow || error->error_code == BadMatch)) {
    return 0;
  }
  char text[256];
  XGetErrorText(dpy, error->error_code, text, sizeof text);
  std::fprintf(stderr, "tapsmith_recorder: X error %s (request %d.%d)\n", text, error->request_code,
               error->minor_code);
  std::exit(2);
}

int on_io_error(Display*) {
  std::fprintf(stderr, "tapsmith_recorder: lost the connection to the X server\n");
  std::_Exit(1);
}

// One clipboard transfer in flight. Each transfer gets a property of its own, so a reply that
// comes after a timeout can never be taken for the next transfer's.
struct Transfer {
  Atom property = None;
  Time time = CurrentTime;
  bool incremental = false;
  std::string data;
  Clock::time_point deadline;
};

// A recorded piece that waits behind a paste, or a paste still to be made.
struct Pending {
  bool paste = false;
  Time time = CurrentTime;  // of the Ctrl+V press, for the selection request
  std::string text;
};

class Recorder {
 public:
  Recorder(Display* dpy, Log& log, const Options& options)
      : dpy_(dpy), log_(log), options_(options) {
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    utf8_string_ = XInternAtom(dpy_, "UTF8_STRING", False);
    incr_ = XInternAtom(dpy_, "INCR", False);
    wm_protocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    wm_delete_window_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
    net_wm_ping_ = XInternAtom(dpy_, "_NET_WM_PING", False);

    const int screen = DefaultScreen(dpy_);
    window_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, 400, 200, 0,
                                  BlackPixel(dpy_, screen), WhitePixel(dpy_, screen));
    XStoreName(dpy_, window_, "tapsmith recorder");
    XClassHint class_hint{const_cast<char*>("tapsmith_recorder"),
                          const_cast<char*>("TapsmithRecorder")};
    XSetClassHint(dpy_, window_, &class_hint);
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = True;
    XSetWMHints(dpy_, window_, &wm_hints);
    Atom protocols[] = {wm_delete_window_, net_wm_ping_};
    XSetWMProtocols(dpy_, window_, protocols, options_.list_ping ? 2 : 1);

    im_ = XOpenIM(dpy_, nullptr, nullptr, nullptr);
    if (im_ == nullptr) die("XOpenIM failed");
    ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                    window_, XNFocusWindow, window_, nullptr);
    if (ic_ == nullptr) die("XCreateIC failed");
    unsigned long im_events = 0;
    XGetICValues(ic_, XNFilterEvents, &im_events, nullptr);

    XSelectInput(dpy_, window_,
                 static_cast<long>(im_events) | KeyPressMask | FocusChangeMask |
                     StructureNotifyMask | PropertyChangeMask);
    XMapWindow(dpy_, window_);
    XFlush(dpy_);
  }

  ~Recorder() {
    XDestroyIC(ic_);
    XCloseIM(im_);
    if (!window_destroyed_) XDestroyWindow(dpy_, window_);
  }

  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool finished() const { return finished_; }

  void handle(XEvent& ev) {
    // Every event goes through the input method first, as in any Xlib program; a key that is
    // part of a compose sequence is consumed here.
    if (XFilterEvent(&ev, None)) {
      if (ev.type == KeyPress) slow_down();
      return;
    }
    switch (ev.type) {
      case KeyPress:
        on_key_press(ev.xkey);
        slow_down();
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        if (options_.slow_mapping_ms > 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(options_.slow_mapping_ms));
        break;
      case MapNotify:
        if (ev.xmap.window == window_) take_focus();
        break;
      case FocusIn:
        if (ev.xfocus.window == window_) on_focus_in();
        break;
      case FocusOut:
        if (ev.xfocus.window == window_) on_focus_out();
        break;
      case SelectionNotify:
        on_selection_notify(ev.xselection);
        break;
      case PropertyNotify:
        on_property_notify(ev.xproperty);
        break;
      case ClientMessage:
        if (ev.xclient.message_type == wm_protocols_ && ev.xclient.format == 32 &&
            static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete_window_) {
          finished_ = true;
        }
        if (ev.xclient.message_type == wm_protocols_ && ev.xclient.format == 32 &&
            static_cast<Atom>(ev.xclient.data.l[0]) == net_wm_ping_ && options_.answer_pings &&
            ev.xclient.window == window_) {
          answer_ping(ev);
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == window_) {
          window_destroyed_ = true;
          finished_ = true;
        }
        break;
      default:
        break;
    }
  }

  // How long the main loop may sleep: until the paste in flight times out, or forever (-1).
  int poll_timeout_ms() const {
    if (!transfer_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer_->deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
  }

  void check_timeout() {
    if (transfer_ && Clock::now() >= transfer_->deadline) {
      std::fprintf(stderr, "tapsmith_recorder: the clipboard owner did not answer in time\n");
      finish_transfer(std::nullopt);
    }
  }

 private:
  void slow_down() const {
    if (options_.slow_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.slow_ms));
  }

  // The answer goes to the root window with the event unchanged but for its window.
  void answer_ping(XEvent ev) {
    const Window root = DefaultRootWindow(dpy_);
    ev.xclient.window = root;
    XSendEvent(dpy_, root, False, options_.answer_mask, &ev);
    XFlush(dpy_);
    log_.ping_answered();
  }

  void take_focus() {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy_, window_, &attributes) || attributes.map_state != IsViewable) {
      return;  // MapNotify comes again once it is viewable
    }
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    XFlush(dpy_);
  }

  bool has_focus() const {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == window_;
  }

  void on_focus_in() {
    XSetICFocus(ic_);
    if (!ready_ && has_focus()) {
      ready_ = true;
      log_.ready();
    }
  }

  void on_focus_out() {
    // A keyboard grab (a global hotkey being pressed) also sends FocusOut, but the focus stays
    // here; only a real change of focus is undone.
    if (!has_focus()) {
      XUnsetICFocus(ic_);
      take_focus();
    }
  }

  void on_key_press(XKeyEvent& key) {
    KeySym keysym = NoSymbol;
    Status status = 0;
    std::vector<char> buffer(64);
    int length = Xutf8LookupString(ic_, &key, buffer.data(), static_cast<int>(buffer.size()),
                                   &keysym, &status);
    if (status == XBufferOverflow) {
      buffer.resize(static_cast<std::size_t>(length));
      length = Xutf8LookupString(ic_, &key, buffer.data(), static_cast<int>(buffer.size()), &keysym,
                                 &status);
    }
    const bool has_keysym = status == XLookupKeySym || status == XLookupBoth;
    const bool has_text = status == XLookupChars || status == XLookupBoth;

    if (has_keysym && (key.state & ControlMask) != 0 && (keysym == XK_v || keysym == XK_V)) {
      pending_.push_back(Pending{true, key.time, {}});
      advance();
      return;
    }
    if (has_keysym && (keysym == XK_Return || keysym == XK_KP_Enter)) {
      record("\n");
      return;
    }
    if (has_text && length > 0)
      record(std::string(buffer.data(), static_cast<std::size_t>(length)));
  }

  void record(std::string text) {
    if (pending_.empty()) {
      log_.piece(text);
    } else {
      pending_.push_back(Pending{false, CurrentTime, std::move(text)});
    }
  }

  // Writes what no longer waits behind a paste, and starts the next paste.
  void advance() {
    while (!pending_.empty()) {
      Pending& front = pending_.front();
      if (front.paste) {
        if (!transfer_) start_transfer(front.time);
        return;
      }
      log_.piece(front.text);
      pending_.pop_front();
    }
  }

  void start_transfer(Time time) {
    Transfer transfer;
    const std::string name = "TAPSMITH_RECORDER_PASTE_" + std::to_string(++transfers_);
    transfer.property = XInternAtom(dpy_, name.c_str(), False);
    transfer.time = time;
    transfer.deadline = Clock::now() + std::chrono::milliseconds(options_.paste_timeout_ms);
    XDeleteProperty(dpy_, window_, transfer.property);
    XConvertSelection(dpy_, clipboard_, utf8_string_, transfer.property, window_, time);
    XFlush(dpy_);
    transfer_ = std::move(transfer);
  }

  // Reads the whole property and deletes it (in an incremental transfer, the deletion asks the
  // owner for the next chunk). Gives its type (None for a UTF8_STRING not made of bytes) and, for
  // a property of 8-bit format, its bytes. Returns false if the property is not there.
  bool read_property(Atom property, Atom& type, std::string& out) {
    long offset = 0;  // in 32-bit units, whatever the property's format
    for (;;) {
      Atom actual_type = None;
      int actual_format = 0;
      unsigned long items = 0;
      unsigned long bytes_after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, window_, property, offset, 1L << 20, False, AnyPropertyType,
                             &actual_type, &actual_format, &items, &bytes_after,
                             &data) != Success) {
        return false;
      }
      if (actual_type == None) {
        if (data != nullptr) XFree(data);
        return false;
      }
      type = actual_type == utf8_string_ && actual_format != 8 ? None : actual_type;
      if (actual_format == 8) out.append(reinterpret_cast<const char*>(data), items);
      if (data != nullptr) XFree(data);
      if (bytes_after == 0) break;
      offset += static_cast<long>(items * static_cast<unsigned long>(actual_format) / 32);
    }
    XDeleteProperty(dpy_, window_, property);
    XFlush(dpy_);
    return true;
  }

  void on_selection_notify(const XSelectionEvent& ev) {
    if (!transfer_ || ev.requestor != window_ || ev.selection != clipboard_ ||
        ev.target != utf8_string_) {
      return;
    }
    if (ev.property == None) {
      // Refused, or there is no owner. Only the request's time tells whose refusal it is.
      if (ev.time == transfer_->time) finish_transfer(std::nullopt);
      return;
    }
    if (ev.property != transfer_->property) return;
    Atom type = None;
    std::string data;
    if (!read_property(transfer_->property, type, data)) {
      finish_transfer(std::nullopt);
    } else if (type == incr_) {
      // The owner sends the text in chunks; each PropertyNotify(NewValue) brings one, and an
      // empty chunk ends it.
      transfer_->incremental = true;
      transfer_->deadline = Clock::now() + std::chrono::milliseconds(options_.paste_timeout_ms);
    } else if (type == utf8_string_) {
      finish_transfer(std::move(data));
    } else {
      std::fprintf(stderr, "tapsmith_recorder: the clipboard owner answered with a wrong type\n");
      finish_transfer(std::nullopt);
    }
  }

  void on_property_notify(const XPropertyEvent& ev) {
    if (!transfer_ || !transfer_->incremental || ev.window != window_ ||
        ev.atom != transfer_->property || ev.state != PropertyNewValue) {
      return;
    }
    Atom type = None;
    std::string chunk;
    if (!read_property(transfer_->property, type, chunk)) return;
    if (type != utf8_string_) {
      std::fprintf(stderr, "tapsmith_recorder: a clipboard chunk came with a wrong type\n");
      finish_transfer(std::nullopt);
    } else if (chunk.empty()) {
      finish_transfer(std::move(transfer_->data));
    } else {
      transfer_->data += chunk;
      transfer_->deadline = Clock::now() + std::chrono::milliseconds(options_.paste_timeout_ms);
    }
  }

  void finish_transfer(std::optional<std::string> text) {
    if (text && !text->empty()) log_.piece(*text);
    transfer_.reset();
    pending_.pop_front();
    advance();
  }

  Display* dpy_;
  Log& log_;
  const Options& options_;
  Window window_ = None;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
  Atom clipboard_ = None;
  Atom utf8_string_ = None;
  Atom incr_ = None;
  Atom wm_protocols_ = None;
  Atom wm_delete_window_ = None;
  Atom net_wm_ping_ = None;
  bool ready_ = false;
  bool finished_ = false;
  bool window_destroyed_ = false;
  unsigned transfers_ = 0;
  std::deque<Pending> pending_;
  std::optional<Transfer> transfer_;
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  set_utf8_locale();

  // SIGTERM, SIGINT and SIGHUP arrive through a descriptor that the main loop polls beside the
  // X connection, so the recorder leaves between two events and never inside Xlib.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) die("sigprocmask failed");
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd < 0) die("signalfd failed");

  Log log(options.log_path);
  XSetErrorHandler(on_x_error);
  XSetIOErrorHandler(on_io_error);
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) die("cannot open the display (is DISPLAY set?)");

  {
    Recorder recorder(dpy, log, options);
    bool stop = false;
    while (!stop && !recorder.finished()) {
      // Drain Xlib's queue before sleeping: events already read from the socket would not wake
      // poll(). XPending also flushes the requests made while handling.
      while (!recorder.finished() && XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        recorder.handle(ev);
      }
      if (recorder.finished()) break;
      recorder.check_timeout();
      if (XPending(dpy) > 0) continue;

      pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {signal_fd, POLLIN, 0}};
      if (poll(fds, 2, recorder.poll_timeout_ms()) < 0 && errno != EINTR) die("poll failed");
      if ((fds[1].revents & POLLIN) != 0) stop = true;
    }
  }
  XCloseDisplay(dpy);
  ::close(signal_fd);
  return 0;
}
