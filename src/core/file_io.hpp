// Reads of the user's files, and the checks before one is written, with the system's own error
// texts. Only regular files are read or written: a named pipe, a device or a socket would block the
// caller or never end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tapsmith {

// A path given as UTF-8 text (as the page sends it).
std::filesystem::path path_from_utf8(std::string_view text);

// A regular file open for reading, closed when the object goes.
class ReadableFile {
 public:
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // The file's size when it was opened (a hint: the file may change meanwhile).
  std::uint64_t size() const { return size_; }

 private:
  friend Result<ReadableFile> open_regular_file(const std::filesystem::path& path);
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens `path` for reading when it names a regular file (symbolic links are followed). Never
// blocks, also not on a named pipe without a writer. A path holding a NUL character, a
// folder, a named pipe, a device or a socket is refused with a text that says so.
Result<ReadableFile> open_regular_file(const std::filesystem::path& path);

// The whole file's bytes (through open_regular_file), or the error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Whether a file may be written at `path`: refused when the path holds a NUL character or
// names (links followed) something other than a regular file: a folder, a named pipe, a device
// or a socket. A path that names nothing yet is fine. Nothing is opened or changed.
Status check_file_target(const std::filesystem::path& path);

// Creates `folder` with its missing parents, each new one for the user alone (0700); folders
// that exist keep their mode. The error is the system's text.
Status create_private_folders(const std::filesystem::path& folder);

}  // namespace tapsmith
