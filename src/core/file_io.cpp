#include "core/file_io.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace tapsmith {

namespace {

// The text of the error the last failed stream operation left in errno.
std::string last_error_text() {
  const int code = errno;
  return std::generic_category().message(code != 0 ? code : EIO);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A stream opens a folder but reads it as empty; name the real cause instead.
  if (std::filesystem::is_directory(path, ec)) {
    return fail(std::make_error_code(std::errc::is_a_directory).message());
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(last_error_text());
  std::string data;
  if (const auto size = std::filesystem::file_size(path, ec); !ec) data.reserve(size);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(last_error_text());
  return data;
}

Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(last_error_text());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();  // flushes; a full disk shows here
  if (out.fail()) return fail(last_error_text());
  return {};
}

}  // namespace tapsmith
