// Reads command lines from standard input on the Qt event loop, for the text-field programs of
// this folder (see field_protocol.hpp), and writes their answers to standard output at once.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <functional>
#include <string>

namespace tapsmith::test::field {

class CommandReader {
 public:
  // `handle` gets each command line without its newline. The program quits when the test
  // closes its end.
  explicit CommandReader(std::function<void(const std::string&)> handle)
      : handle_(std::move(handle)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
  }

  static void answer(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  void read() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      notifier_.setEnabled(false);
      QCoreApplication::quit();
      return;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      handle_(line);
    }
  }

  std::function<void(const std::string&)> handle_;
  QSocketNotifier notifier_;
  std::string pending_;
};

}  // namespace tapsmith::test::field
