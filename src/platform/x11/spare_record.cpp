#include "platform/x11/spare_record.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "core/file_io.hpp"
#include "platform/linux/process.hpp"

namespace tapsmith::x11 {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) {
  return std::strerror(code);
}

// A folder only this user may write to: ours, and no write bits for group or others.
bool private_folder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

std::optional<std::uint32_t> hex_number(std::string_view word) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
  return value;
}

// The folder of the records and the start of their names for the display.
std::optional<std::pair<fs::path, std::string>> record_place(std::string_view display) {
  std::string name(display);
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    name = env != nullptr ? env : "";
  }
  if (name.empty()) return std::nullopt;
  // A display name may hold '/' (a socket path on some systems): it becomes part of the name.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  fs::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != 0) {
    dir = runtime;
  } else {
    dir = "/tmp/tapsmith-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!private_folder(dir)) return std::nullopt;
  }
  return std::pair{dir, "tapsmith-spare-keys-" + name};
}

}  // namespace

std::optional<fs::path> spare_record_path(std::string_view display, long pid) {
  const auto place = record_place(display);
  if (!place) return std::nullopt;
  return place->first / (place->second + "-pid" + std::to_string(pid));
}

std::optional<fs::path> spare_record_path(std::string_view display) {
  return spare_record_path(display, static_cast<long>(::getpid()));
}

std::vector<fs::path> left_spare_records(std::string_view display) {
  std::vector<fs::path> left;
  const auto place = record_place(display);
  if (!place) return left;
  const auto& [dir, stem] = *place;
  const std::string with_pid = stem + "-pid";
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == stem) {
      left.push_back(it->path());
      continue;
    }
    if (!name.starts_with(with_pid)) continue;
    const std::string_view digits = std::string_view(name).substr(with_pid.size());
    long pid = 0;
    const auto [end_of_number, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end_of_number != digits.data() + digits.size() || pid <= 0)
      continue;  // a file being written ("….tmp-<pid>"), or another's
    if (process_is_gone(static_cast<pid_t>(pid))) left.push_back(it->path());
  }
  std::sort(left.begin(), left.end());
  return left;
}

std::string format_spare_record(const SpareRecord& record) {
  std::string out;
  char buffer[16];
  for (const auto& [keycode, keysyms] : record) {
    if (keysyms.empty()) continue;
    auto r = std::to_chars(buffer, buffer + sizeof buffer, keycode, 16);
    out.append(buffer, r.ptr);
    for (std::uint32_t keysym : keysyms) {
      out += ' ';
      r = std::to_chars(buffer, buffer + sizeof buffer, keysym, 16);
      out.append(buffer, r.ptr);
    }
    out += '\n';
  }
  return out;
}

Result<SpareRecord> parse_spare_record(std::string_view text) {
  SpareRecord record;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (line.empty()) continue;
    std::optional<std::uint8_t> keycode;
    std::set<std::uint32_t> keysyms;
    while (!line.empty()) {
      const std::size_t space = line.find(' ');
      const std::string_view word = line.substr(0, space);
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
      const auto value = hex_number(word);
      if (!value || (!keycode && (*value < 8 || *value > 255)) || (keycode && *value == 0)) {
        return fail("line " + std::to_string(line_number) + " is not a keycode and keysyms");
      }
      if (!keycode) {
        keycode = static_cast<std::uint8_t>(*value);
      } else {
        keysyms.insert(*value);
      }
    }
    if (keysyms.empty()) return fail("line " + std::to_string(line_number) + " names no keysym");
    record[*keycode].insert(keysyms.begin(), keysyms.end());
  }
  return record;
}

Result<SpareRecord> read_spare_record(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return SpareRecord{};
  auto text = read_file(path);
  if (!text) return fail(text.error());
  return parse_spare_record(*text);
}

Status write_spare_record(const fs::path& path, const SpareRecord& record) {
  const std::string text = format_spare_record(record);
  if (text.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    return {};
  }
  const fs::path temp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::string_view rest = text;
  int error = 0;
  while (!rest.empty() && error == 0) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  return {};
}

}  // namespace tapsmith::x11
