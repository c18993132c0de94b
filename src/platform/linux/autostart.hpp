// Start at login on Linux desktops: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/NAME.desktop.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/app_dirs.hpp"

namespace tapsmith {

class XdgAutostart final : public Autostart {
 public:
  XdgAutostart(const XdgAppDirs& dirs, std::string name, std::filesystem::path executable,
               std::vector<std::string> arguments);

  // Enabled when the entry exists and says neither Hidden=true nor
  // X-GNOME-Autostart-enabled=false (the ways desktops switch an entry off).
  Result<bool> is_enabled() override;
  Status enable() override;

  Result<std::filesystem::path> entry_path() const;

 private:
  const XdgAppDirs& dirs_;
  std::string name_;
  std::filesystem::path executable_;
  std::vector<std::string> arguments_;
};

}  // namespace tapsmith
