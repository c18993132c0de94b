// Folders from the shell's known folders, and atomic file replacement with the Win32 file API.
#pragma once

#include "core/system/platform.hpp"

namespace tapsmith::win32 {

class Win32AppDirs final : public AppDirs {
 public:
  // The user's roaming application-data folder (FOLDERID_RoamingAppData) joined with the
  // application identifier.
  Result<std::filesystem::path> config_dir() const override;

  // Writes a new file beside the target (the file a symbolic link names, when the target is
  // one), flushes it to the disk and moves it over the target with MoveFileExW, replacing an
  // existing file and returning only once the move is on the disk.
  Status replace_file(const std::filesystem::path& target, std::string_view bytes) const override;
  // The same; Overwrite::No moves without MOVEFILE_REPLACE_EXISTING, so a taken name stays.
  Status write_private_file(const std::filesystem::path& target, std::string_view bytes,
                            Overwrite overwrite) const override;
};

}  // namespace tapsmith::win32
