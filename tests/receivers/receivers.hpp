// Real programs that receive typed text, each started on the test's X server with a fresh home
// of its own, given the keyboard focus, and read back byte for byte:
//   qt_field   a Qt Widgets QPlainTextEdit (tapsmith_qt_field)
//   mousepad   the GTK 3 text editor, on a new file that it saves when asked
//   xterm      the terminal, running tapsmith_raw_tty, which logs every byte the terminal sends
//   web_field  a <textarea> in Qt WebEngine, Chromium's key handling (tapsmith_web_field)
//   chromium   a <textarea> in Debian's Chromium browser, in an app window of a profile of its
//              own, read over the DevTools protocol on a pipe (no port, nothing leaves it)
// They run with and without a window manager; every wait is bounded by patience().
#pragma once

#include <QProcess>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tapsmith::test {

class Desk;

// Closes the window of the desk's recording client (tests/x11/desk.hpp), which takes the focus
// back whenever it loses it, and waits until it is gone; the receivers need the focus.
void close_recorder_window();

enum class ReceiverKind { qt_field, mousepad, xterm, web_field, chromium };

inline constexpr ReceiverKind kAllReceivers[] = {ReceiverKind::qt_field, ReceiverKind::mousepad,
                                                 ReceiverKind::xterm, ReceiverKind::web_field,
                                                 ReceiverKind::chromium};

const char* name_of(ReceiverKind kind);

class Receiver {
 public:
  virtual ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Starts the program, waits until its window is up, gives it the focus and waits until it
  // takes keys. Throws std::runtime_error, with what it saw, when it does not get there.
  static std::unique_ptr<Receiver> start(ReceiverKind kind, const std::filesystem::path& folder);

  ReceiverKind kind() const { return kind_; }
  // The program's process (a test stops and continues it).
  qint64 pid() const { return process_.processId(); }

  // Waits until the receiver takes characters typed through keys mapped after its start: a
  // freshly started Chromium drops them until it uses GTK's input method, some seconds after its
  // window is up on a loaded machine (its own copy of the keymap does not follow changes to it).
  // Types snowmen with the desk's Control+Alt+T until one arrives and empties the field; the
  // desk's hotkey is bound to the snowman afterwards. Nothing to wait for in other receivers.
  void wait_for_mapped_keys(Desk& desk);

  // Whether its window has the keyboard focus; if not, which window has it.
  bool has_focus();
  std::string focus_owner();

  // The text as it stands, for receivers that can tell it while keys arrive.
  virtual std::optional<std::string> text_now() = 0;
  // All the text it holds, once the keys have been sent.
  virtual std::string text() = 0;
  // The bytes a receiver holds for a text whose line breaks are "\n": a terminal sends Enter as
  // CR.
  std::string as_received(std::string_view text) const;

 protected:
  Receiver(ReceiverKind kind, const std::filesystem::path& folder);
  // The program's environment: a fresh home and XDG folders, a UTF-8 locale, no input method.
  QProcessEnvironment environment() const;
  // Starts the program and waits for its window; focuses it and waits until `ready` holds.
  void launch(const QString& program, const QStringList& arguments,
              const std::function<bool()>& ready);

  ReceiverKind kind_;
  std::filesystem::path folder_;
  QProcess process_;
  std::uint32_t window_ = 0;
};

}  // namespace tapsmith::test
