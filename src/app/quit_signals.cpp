#include "app/quit_signals.hpp"

#include <QCoreApplication>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#endif

namespace tapsmith {

// Windows sends a windowed program none of these signals; it ends it through its windows.
#ifdef _WIN32

Status install_quit_signals() {
  return {};
}

void watch_quit_signals(QObject*) {}

#else

namespace {

constexpr std::array kQuitSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's ends. Made once and kept open for the life of the process: a handler that runs
// late (during the program's end) must never write into a descriptor number reused meanwhile.
int quit_pipe[2] = {-1, -1};

// Whether each signal was ignored at the first install.
std::array<bool, kQuitSignals.size()> ignored_at_start{};
bool first_install_done = false;

extern "C" void on_quit_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<char>(number);
  (void)!::write(quit_pipe[1], &byte, 1);  // a full pipe already holds a quit request
  errno = saved;
}

Status make_pipe() {
  if (quit_pipe[0] >= 0) return {};
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail(std::string("the signal pipe cannot be made: ") + std::strerror(errno));
  }
  quit_pipe[0] = ends[0];
  quit_pipe[1] = ends[1];
  return {};
}

}  // namespace

Status install_quit_signals() {
  if (Status made = make_pipe(); !made) return made;
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
    struct sigaction current {};
    if (::sigaction(kQuitSignals[i], nullptr, &current) != 0) {
      return fail(std::string("the signal handlers cannot be read: ") + std::strerror(errno));
    }
    if (!first_install_done) ignored_at_start[i] = current.sa_handler == SIG_IGN;
    struct sigaction action {};
    action.sa_handler = ignored_at_start[i] ? SIG_IGN : on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // other threads' system calls go on undisturbed
    if (::sigaction(kQuitSignals[i], &action, nullptr) != 0) {
      return fail(std::string("the signal handlers cannot be set: ") + std::strerror(errno));
    }
  }
  first_install_done = true;
  return {};
}

void watch_quit_signals(QObject* parent) {
  if (quit_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char bytes[64];
    while (::read(quit_pipe[0], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::exit(0);
  });
}

#endif

}  // namespace tapsmith
