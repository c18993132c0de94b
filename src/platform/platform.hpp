// What the program needs from the system it runs on. The core speaks only to these
// interfaces; each platform folder (linux/, x11/, win32/) implements them and does nothing
// but translate.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tapsmith {

// Where the program keeps its files, and how it replaces one safely.
class AppDirs {
 public:
  virtual ~AppDirs() = default;

  // The user's roaming configuration folder joined with the application identifier
  // "app.larkmere.tapsmith". The error is the resolver's own text.
  virtual Result<std::filesystem::path> config_dir() const = 0;

  // Replaces the file at `target` with `bytes` so that a crash, a kill or a full disk at any
  // moment leaves either the old or the new content: the bytes go to a new file in the same
  // folder, reach the disk, and then take the target's name. A symbolic link at `target` is
  // followed, so the file it names is the one replaced. The error is the system's own text.
  virtual Status replace_file(const std::filesystem::path& target,
                              std::string_view bytes) const = 0;
};

// The application identifier, the name of the program's folder under the configuration folder.
inline constexpr std::string_view kAppIdentifier = "app.larkmere.tapsmith";

}  // namespace tapsmith
