// Folders after the XDG base directory rules, and atomic file replacement with POSIX calls.
#pragma once

#include <optional>
#include <string>

#include "core/system/platform.hpp"

namespace tapsmith {

class XdgAppDirs final : public AppDirs {
 public:
  // From $XDG_CONFIG_HOME and $HOME, falling back to the password database for the home.
  static XdgAppDirs from_environment();

  // $XDG_CONFIG_HOME counts only when set, not empty and absolute; else $HOME/.config.
  XdgAppDirs(std::optional<std::string> xdg_config_home, std::optional<std::string> home);

  Result<std::filesystem::path> config_dir() const override;
  // The user's configuration folder itself ($XDG_CONFIG_HOME or ~/.config).
  Result<std::filesystem::path> config_home() const;
  // Writes a new file beside the target (the file a symbolic link names) and renames it over
  // the target. A target the user may not write is refused untouched. Temporary files that
  // earlier saves left behind when they were killed are removed first.
  Status replace_file(const std::filesystem::path& target, std::string_view bytes) const override;
  // The same with the mode 0600; Overwrite::No gives the file its name with
  // renameat2(RENAME_NOREPLACE), or with link() where the file system lacks that.
  Status write_private_file(const std::filesystem::path& target, std::string_view bytes,
                            Overwrite overwrite) const override;

 private:
  std::optional<std::string> xdg_config_home_;
  std::optional<std::string> home_;
};

}  // namespace tapsmith
