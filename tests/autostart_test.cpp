#include "platform/linux/autostart.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

using test::TempDir;

class AutostartTest : public ::testing::Test {
 protected:
  TempDir tmp;
  XdgAppDirs dirs{(tmp / "config").string(), std::nullopt};
  XdgAutostart autostart{dirs, "Tapsmith", "/opt/tap smith/bin/tap\"smith$", {"--autostart"}};
  std::filesystem::path entry = tmp / "config" / "autostart" / "Tapsmith.desktop";
};

TEST_F(AutostartTest, MissingEntryIsOffAndEnablingWritesIt) {
  ASSERT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  EXPECT_EQ(*read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Tapsmith\n"
            "Exec=\"/opt/tap smith/bin/tap\\\"smith\\$\" \"--autostart\"\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST_F(AutostartTest, EntriesSwitchedOffByTheDesktopCountAsOff) {
  const struct {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\r\nExec=x\r\nHidden = true\r\n", false},
      {"[Desktop Entry]\nExec=x\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=x\n", true},
  };
  std::filesystem::create_directories(entry.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(autostart.is_enabled().value(), c.enabled);
  }
  ASSERT_TRUE(autostart.enable());  // switches it on again
  EXPECT_EQ(autostart.is_enabled().value(), true);
}

}  // namespace
}  // namespace tapsmith
