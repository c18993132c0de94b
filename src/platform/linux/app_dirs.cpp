#include "platform/linux/app_dirs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <ctime>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/linux/process.hpp"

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

constexpr std::size_t kSuffixLength = 12;

// A temporary file of a save that has not finished for this long is taken as left behind by
// a writer that died, also when its process id has since been given to another process.
constexpr std::chrono::seconds kStaleTempAge{60};

std::string random_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(kSuffixLength, '0');
  for (char& c : s)
    c = kHex[rng() & 0xF];
  return s;
}

std::string temp_prefix(const fs::path& target) {
  return "." + target.filename().string() + ".tmp-";
}

// "<prefix><writer's pid>-<suffix>": the pid lets a later save tell a dead writer's file from
// one that a live save (of a second copy of the program, say) is still writing.
std::string temp_name(const fs::path& target) {
  return temp_prefix(target) + std::to_string(::getpid()) + "-" + random_suffix();
}

bool is_suffix(std::string_view text) {
  return text.size() == kSuffixLength &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct TempName {
  std::optional<pid_t> writer;  // none in names of earlier versions, which carry no pid
};

// What a name in the folder says when it is one of this program's temporary files for the
// target; nothing for every other name.
std::optional<TempName> parse_temp_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (is_suffix(name)) return TempName{};
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !is_suffix(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const std::string_view digits = name.substr(0, dash);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Only a positive pid: 0 and -1 would name process groups in kill().
  if (error != std::errc{} || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return TempName{pid};
}

// Deletes the temporary files that killed or crashed saves of `target` left in `dir`: only
// regular files under the program's own names, only when their writer is gone or they are
// old. A live save's file stays; if one is taken all the same, that save fails (its rename
// finds no file) and the stored file keeps its content.
void remove_stale_temps(const fs::path& dir, const fs::path& target) {
  const std::string prefix = temp_prefix(target);
  const std::time_t now = std::time(nullptr);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const auto temp = parse_temp_name(path.filename().string(), prefix);
    if (!temp) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool old = now - st.st_mtime > kStaleTempAge.count();
    if (old || (temp->writer && process_is_gone(*temp->writer))) ::unlink(path.c_str());
  }
}

// Whether the user may write the file: the rename below would replace even a file without
// write permission, and for root access() says yes whatever the mode, so the mode's write
// bits count too. 0 when writable, else the error.
int write_refusal(const fs::path& path, const struct stat& st) {
  if (::access(path.c_str(), W_OK) != 0) return errno == ENOENT ? 0 : errno;
  return (st.st_mode & 0222) == 0 ? EACCES : 0;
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

// Who may read a file that write_beside writes.
enum class Access {
  Kept,     // an existing file keeps its mode; a new one gets 0666 less the umask
  Private,  // 0600, also in place of a file that others could read
};

// Gives the temporary file its name: the target's, unless Overwrite::No finds that taken.
// 0 or the error.
int take_name(const fs::path& temp, const fs::path& real, AppDirs::Overwrite overwrite) {
  if (overwrite == AppDirs::Overwrite::Yes) {
    return ::rename(temp.c_str(), real.c_str()) == 0 ? 0 : errno;
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, real.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: a new link also never replaces a name.
  if (::link(temp.c_str(), real.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

Status write_beside(const fs::path& target, std::string_view bytes, Access access,
                    AppDirs::Overwrite overwrite) {
  // A new file takes the name itself: a link there, even one that leads nowhere, stays.
  const fs::path real = overwrite == AppDirs::Overwrite::Yes ? follow_links(target) : target;
  const fs::path dir = real.has_parent_path() ? real.parent_path() : fs::path(".");

  struct stat existing {};
  if (overwrite == AppDirs::Overwrite::No && ::lstat(real.c_str(), &existing) == 0) {
    return fail(errno_text(EEXIST));  // the rename below checks again, without a gap
  }
  const bool exists = ::stat(real.c_str(), &existing) == 0;
  if (exists) {
    if (const int err = write_refusal(real, existing); err != 0) return fail(errno_text(err));
  }
  remove_stale_temps(dir, real);

  // A name of our own in the same folder, so the rename below stays on one file system. A
  // file that is not private gets the mode 0666, which the umask reduces as for any new file,
  // or the mode of the file it replaces.
  fs::path temp;
  int fd = -1;
  const mode_t mode = access == Access::Private ? 0600 : 0666;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    temp = dir / temp_name(real);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));
  Fd file(fd);

  const auto abandon = [&](int code) -> Status {
    ::unlink(temp.c_str());
    return fail(errno_text(code));
  };
  const bool set_mode = access == Access::Private || exists;
  const mode_t final_mode = access == Access::Private ? 0600 : existing.st_mode & 07777;
  if (set_mode && ::fchmod(file.get(), final_mode) != 0) return abandon(errno);
  if (const int err = write_all(file.get(), bytes); err != 0) return abandon(err);
  if (::fsync(file.get()) != 0) return abandon(errno);
  if (const int err = file.close(); err != 0) return abandon(err);
  if (const int err = take_name(temp, real, overwrite); err != 0) return abandon(err);

  // Make the new name durable too. The content is already in place, so a failure here
  // changes nothing the user could act on.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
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
  return write_beside(target, bytes, Access::Kept, Overwrite::Yes);
}

Status XdgAppDirs::write_private_file(const fs::path& target, std::string_view bytes,
                                      Overwrite overwrite) const {
  return write_beside(target, bytes, Access::Private, overwrite);
}

}  // namespace tapsmith
