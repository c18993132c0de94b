#include "platform/linux/app_dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>
#include <vector>

namespace tapsmith {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_from_passwd() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      found->pw_dir == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::string errno_text(int code) {
  return std::generic_category().message(code);
}

// Closes the descriptor when the scope ends.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error close gives (a late write error shows here).
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The file a chain of symbolic links ends at (the path itself when it is none).
fs::path follow_links(fs::path path) {
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
    fs::path next = fs::read_symlink(path, ec);
    if (ec) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(12, '0');
  for (char& c : s)
    c = kHex[rng() & 0xF];
  return s;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

XdgAppDirs XdgAppDirs::from_environment() {
  auto home = env("HOME");
  if (!home || home->empty()) home = home_from_passwd();
  return XdgAppDirs(env("XDG_CONFIG_HOME"), std::move(home));
}

XdgAppDirs::XdgAppDirs(std::optional<std::string> xdg_config_home, std::optional<std::string> home)
    : xdg_config_home_(std::move(xdg_config_home)), home_(std::move(home)) {}

Result<fs::path> XdgAppDirs::config_home() const {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (xdg_config_home_ && !xdg_config_home_->empty() && xdg_config_home_->front() == '/') {
    return fs::path(*xdg_config_home_);
  }
  if (home_ && !home_->empty()) return fs::path(*home_) / ".config";
  return fail("neither XDG_CONFIG_HOME nor HOME names a folder");
}

Result<fs::path> XdgAppDirs::config_dir() const {
  auto home = config_home();
  if (!home) return home;
  return *home / kAppIdentifier;
}

Status XdgAppDirs::replace_file(const fs::path& target, std::string_view bytes) const {
  const fs::path real = follow_links(target);
  const fs::path dir = real.has_parent_path() ? real.parent_path() : fs::path(".");

  // A name of our own in the same folder, so the rename below stays on one file system. The
  // mode 0666 lets the umask decide, as for any new file; an existing file keeps its mode.
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = dir / ("." + real.filename().string() + ".tmp-" + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));
  Fd file(fd);

  const auto abandon = [&](int code) -> Status {
    ::unlink(temp.c_str());
    return fail(errno_text(code));
  };
  struct stat existing {};
  if (::stat(real.c_str(), &existing) == 0 && ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
    return abandon(errno);
  }
  if (const int err = write_all(file.get(), bytes); err != 0) return abandon(err);
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (const int err = file.close(); err != 0) return abandon(err);
  if (::rename(temp.c_str(), real.c_str()) != 0) return abandon(errno);

  // Make the new name durable too. The content is already in place, so a failure here
  // changes nothing the user could act on.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace tapsmith
