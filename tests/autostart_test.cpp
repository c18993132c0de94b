/*
 * Tests the Linux autostart entry. They check whether a desktop entry in the autostart folder
 * under the XDG config root counts as enabled, and the exact text enable() writes for a program
 * path full of characters that the Exec key must escape. Through a shell, they also run the
 * system's desktop-file-validate and gio tools to check that such entries are valid and start the
 * program with its argument. The fixture and the exec test each build their files under a
 * temporary folder of their own.
 */
#include "platform/linux/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/file_io.hpp"
#include "fakes.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

using test::TempDir;

class AutostartTest : public ::testing::Test {
 protected:
  TempDir tmp;
  XdgAppDirs dirs{(tmp / "config").string(), std::nullopt};
  // The program path holds a space, a double quote and a dollar sign, each of which the Exec key
  // has to quote or escape.
  XdgAutostart autostart{dirs, "Tapsmith", "/opt/tap smith/bin/tap\"smith$", {"--autostart"}};
  // Where enable() is expected to write: the autostart folder under the config root, with the file
  // named after the application name.
  std::filesystem::path entry = tmp / "config" / "autostart" / "Tapsmith.desktop";
};

TEST_F(AutostartTest, MissingEntryIsOffAndEnablingWritesIt) {
  ASSERT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  // Inside Exec's double quotes, the quote and the dollar sign each get a backslash, and the
  // entry's string escaping then doubles that backslash, so the file holds two backslashes before
  // each of them; the argument is double-quoted as well.
  EXPECT_EQ(*read_file(entry),
            "[Desktop Entry]\nType=Application\nName=Tapsmith\n"
            "Exec=\"/opt/tap smith/bin/tap\\\\\"smith\\\\$\" \"--autostart\"\n"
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
  // Nothing has been enabled yet, so the folder is made here before the cases write the entry by
  // hand.
  std::filesystem::create_directories(entry.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Truncating replaces the whole entry, so each case is read on its own: Hidden=true or
    // X-GNOME-Autostart-enabled=false is off (also with CRLF line ends and spaces around '='),
    // while Hidden=false or neither key is on.
    std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(autostart.is_enabled().value(), c.enabled);
  }
  ASSERT_TRUE(autostart.enable());  // switches it on again
  EXPECT_EQ(autostart.is_enabled().value(), true);
}

// What a command prints (standard output and error) and its exit status.
struct Outcome {
  std::string output;
  int status = -1;
};

// Runs the command through the shell with standard error joined to standard output, reading the
// pipe in 4096-byte pieces until fread returns 0; status stays -1 when popen fails or the command
// did not exit normally.
Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
    result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep the shell from splitting the test's paths at spaces or expanding $, backticks
// and backslashes in them.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";  // the test's own folders hold no single quote
}

bool have(const char* program) {
  // command -v exits with 0 only when the shell can find the program.
  return run(std::string("command -v ") + program + " >/dev/null").status == 0;
}

// The entry is valid for the desktop's own checker, and a desktop that starts it runs the
// program at its odd path with the argument, whatever characters the path holds.
TEST(AutostartExecTest, OddProgramPathsGiveAValidEntryThatStartsTheProgram) {
  ASSERT_TRUE(have("desktop-file-validate")) << "desktop-file-utils is not installed";
  const bool can_launch = have("gio");
  const char* cases[] = {
      "tap smith", "tap\"smith", "tap\\smith",      "tap$HOME",   "tap`id`",
      "tap'smith", "50% smith",  "tap\\\"$`%' all", "tab\tsmith", "new\nline",
  };
  for (const char* name : cases) {
    // GLib looks for the program before it turns "%%" back into "%", so it finds no program
    // whose path holds a % (a correct entry all the same): those are only validated.
    const bool launch = can_launch && std::string_view(name).find('%') == std::string_view::npos;
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::filesystem::path folder = tmp / name;
    // The script's own name holds a space too; it writes $0 and then each argument on a line of
    // its own into the record file, so the test sees exactly what the desktop ran.
    const std::filesystem::path program = folder / "run me";
    const std::filesystem::path record = tmp / "arguments";
    std::filesystem::create_directories(folder);
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << quoted(record)
                           << "\n";
    // owner_all makes the script executable for the owner; it sets the mode rather than adding
    // bits to it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    XdgAppDirs dirs((tmp / "config").string(), std::nullopt);
    XdgAutostart autostart(dirs, "Tapsmith", program, {"--autostart"});
    ASSERT_TRUE(autostart.enable());
    const std::filesystem::path entry = *autostart.entry_path();
    const Outcome validated = run("desktop-file-validate " + quoted(entry));
    EXPECT_EQ(validated.status, 0) << validated.output << *read_file(entry);
    // The checker prints its warnings too, so an empty output means it found nothing to report.
    EXPECT_EQ(validated.output, "");

    if (!launch) continue;
    const Outcome launched = run("gio launch " + quoted(entry));
    ASSERT_EQ(launched.status, 0) << launched.output << *read_file(entry);
    std::string arguments;
    // gio launch can return before the script has run, so the record is polled every 20 ms until
    // it ends in a newline; if the deadline passes first, arguments stays empty and the check
    // below fails.
    const auto deadline = std::chrono::steady_clock::now() + test::kWaitTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto bytes = read_file(record);
      if (bytes && bytes->ends_with("\n")) {
        arguments = *bytes;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first line is $0, which is the program path exactly as the entry named it, and the
    // second line is the single argument.
    EXPECT_EQ(arguments, program.string() + "\n--autostart\n") << *read_file(entry);
  }
  // Skipping only after the loop lets every case still be validated when gio is missing.
  if (!can_launch) GTEST_SKIP() << "gio (libglib2.0-bin) is missing: entries were only validated";
}

}  // namespace
}  // namespace tapsmith
