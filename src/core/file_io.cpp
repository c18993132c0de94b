/*
 * Reads the user's files and checks write targets, accepting only regular files. Each read goes
 * through open_checked: the path's type is checked before opening, the file is opened without
 * blocking, the open descriptor's type is checked again, it is switched back to blocking, and the
 * descriptor and size go to ReadableFile, which owns and closes it. The system calls differ
 * between Windows and other systems only in name, behind small wrappers.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tapsmith {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) {
  // An errno of 0 is reported as EIO, so a failure never reads as success.
  return std::generic_category().message(code != 0 ? code : EIO);
}

bool holds_nul(const fs::path& path) {
  // A NUL would cut the path short at the system call, naming another file.
  return path.native().find(fs::path::value_type{}) != fs::path::string_type::npos;
}

constexpr const char* kNulInPath = "the path holds a NUL character";

// Why a file of this kind is neither read nor written; empty for a regular file.
std::string refusal(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
    // A path that names nothing yet passes, so a new file can be written; a read of it then fails
    // at the open with the system's text.
    case fs::file_type::not_found:
    case fs::file_type::none:
      return {};
    case fs::file_type::directory:
      return errno_text(EISDIR);
    case fs::file_type::fifo:
      return "not a regular file: a named pipe";
    case fs::file_type::character:
    case fs::file_type::block:
      return "not a regular file: a device";
    case fs::file_type::socket:
      return "not a regular file: a socket";
    default:
      return "not a regular file";
  }
}

fs::file_type type_of_mode(unsigned mode) {
#ifdef _WIN32
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return fs::file_type::regular;
    case _S_IFDIR:
      return fs::file_type::directory;
    case _S_IFCHR:
      return fs::file_type::character;
    case _S_IFIFO:
      return fs::file_type::fifo;
    default:
      return fs::file_type::unknown;
  }
#else
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
#endif
}

// The refusal for what the path names now (links followed), before anything is opened, so
// that a device is not even opened. The check on the open descriptor below closes the race.
std::string refusal_before_open(const fs::path& path) {
  if (holds_nul(path)) return kNulInPath;
  std::error_code ec;
  // A failed status gives none or not_found, which pass here; the open that follows reports the
  // real error.
  const fs::file_status status = fs::status(path, ec);
  return refusal(status.type());
}

// The system calls, the same on both systems apart from their names.
#ifdef _WIN32
using Stat = struct _stat64;
int open_for_reading(const fs::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
// The user's folders' permissions are inherited.
int make_folder(const fs::path& path) {
  return ::_wmkdir(path.c_str());
}
int stat_of(int fd, Stat* st) {
  return ::_fstat64(fd, st);
}
int close_fd(int fd) {
  return ::_close(fd);
}
long long read_fd(int fd, char* buffer, std::size_t size) {
  // _read takes an unsigned count, so one request is cut to 1 GiB; read_file's loop asks again for
  // the rest.
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
int make_blocking(int) {
  return 0;
}
#else
using Stat = struct stat;
// O_NONBLOCK: opening a named pipe must not wait for its other end.
int open_for_reading(const fs::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}
int make_folder(const fs::path& path) {
  return ::mkdir(path.c_str(), 0700);
}
int stat_of(int fd, Stat* st) {
  return ::fstat(fd, st);
}
int close_fd(int fd) {
  return ::close(fd);
}
long long read_fd(int fd, char* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
int make_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  // Cleared once the descriptor is known to be a regular file, so read_some, which retries only on
  // EINTR, sees ordinary blocking reads.
  return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
#endif

// Opens with `open`, then makes sure the descriptor is a regular file, else closes it.
Result<std::pair<int, std::uint64_t>> open_checked(const fs::path& path,
                                                   int (*open)(const fs::path&)) {
  if (std::string why = refusal_before_open(path); !why.empty()) return fail(std::move(why));
  const int fd = open(path);
  if (fd < 0) return fail(errno_text(errno));
  Stat st{};
  std::string why;
  if (stat_of(fd, &st) != 0) {
    why = errno_text(errno);
  } else if (why = refusal(type_of_mode(static_cast<unsigned>(st.st_mode))); why.empty()) {
    if (make_blocking(fd) != 0) why = errno_text(errno);
  }
  if (!why.empty()) {
    // Every refusal after the open closes the descriptor, so only a returned pair owns one.
    close_fd(fd);
    return fail(std::move(why));
  }
  return std::pair{fd, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed first; the self-move check keeps it from closing the
    // one it would take.
    if (fd_ >= 0) close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) close_fd(fd_);
}

Result<std::size_t> ReadableFile::read_some(char* buffer, std::size_t size) {
  for (;;) {
    const long long n = read_fd(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read cut short by a signal is tried again; any other error ends the read.
    if (errno != EINTR) return fail(errno_text(errno));
  }
}

Result<ReadableFile> open_regular_file(const fs::path& path) {
  auto opened = open_checked(path, open_for_reading);
  if (!opened) return fail(std::move(opened).error());
  return ReadableFile(opened->first, opened->second);
}

Result<std::string> read_file(const fs::path& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(std::move(file).error());
  std::string data;
  // The size at open is only a hint; the loop reads until a read returns 0, whatever the file does
  // meanwhile.
  data.reserve(static_cast<std::size_t>(file->size()));
  char buffer[1 << 16];
  for (;;) {
    auto n = file->read_some(buffer, sizeof buffer);
    if (!n) return fail(std::move(n).error());
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

Status check_file_target(const fs::path& path) {
  if (std::string why = refusal_before_open(path); !why.empty()) return fail(std::move(why));
  return {};
}

Status create_private_folders(const fs::path& folder) {
  std::error_code ec;
  // An empty path or an existing folder (links followed) succeeds at once, so an existing folder
  // keeps its mode.
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  // Parents are made first; the recursion stops at a root, whose parent path is itself, such as
  // "/".
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto made = create_private_folders(folder.parent_path()); !made) return made;
  }
  // EEXIST is passed over because the folder may appear meanwhile; the next check turns a file
  // standing in its place into ENOTDIR.
  if (make_folder(folder) != 0 && errno != EEXIST) return fail(errno_text(errno));
  if (!fs::is_directory(folder, ec)) return fail(errno_text(ENOTDIR));
  return {};
}

}  // namespace tapsmith
