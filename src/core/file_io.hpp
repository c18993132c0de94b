// Whole-file reads and writes with the system's own error texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tapsmith {

// A path given as UTF-8 text (as the page sends it).
std::filesystem::path path_from_utf8(std::string_view text);

// The whole file's bytes, or the system's error text.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the file or truncates it, then writes all bytes. No folder is created.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tapsmith
