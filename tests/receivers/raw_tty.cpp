// tapsmith_raw_tty: runs inside a terminal and appends every byte the terminal sends it to a
// file, untouched: the terminal's line discipline is switched off (raw mode), so Enter arrives
// as CR and nothing is echoed, translated or buffered by lines.
//
// Usage: tapsmith_raw_tty OUT
// Once the terminal is in raw mode it creates OUT.ready; then each read goes to OUT in one
// write, so a reader sees every byte as soon as the terminal has sent it. It ends when the
// terminal goes away.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
  const std::string out_path = argv[1];
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) {
    std::perror("tapsmith_raw_tty: standard input is not a terminal");
    return 2;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    std::perror("tapsmith_raw_tty: raw mode");
    return 2;
  }
  const int out =
      ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  const int ready = ::open((out_path + ".ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (out < 0 || ready < 0) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::perror("tapsmith_raw_tty: creating the output");
    return 2;
  }
  ::close(ready);

  int status = 0;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the terminal went away
    }
    if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
      std::perror("tapsmith_raw_tty: writing the output");
      status = 2;
      break;
    }
  }
  ::close(out);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return status;
}
