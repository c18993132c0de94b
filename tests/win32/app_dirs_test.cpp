/*
 * Tests the Windows file layer that the core saves its settings through. The config folder must be
 * the roaming folder named in %APPDATA% plus the program's identifier. replace_file must write
 * bytes exactly, replace a longer file whole, and put the system's error code in its text when it
 * fails. A failed replace must keep the old content, and writes must follow a symbolic link. The
 * layer must refuse a read-only file and sweep only the stale temporary files of its target.
 * write_private_file must keep an existing file unless told to overwrite. Each test works in a
 * TempFolder, and entries() shows that no temporary file was left behind.
 */
#include "platform/win32/app_dirs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/config/config_file.hpp"
#include "core/config/config_json.hpp"
#include "support.hpp"

namespace tapsmith::win32 {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::TempFolder;

TEST(Win32AppDirs, ConfigFolderIsTheRoamingFolderWithTheIdentifier) {
  const Result<fs::path> dir = Win32AppDirs{}.config_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The system names the roaming folder in %APPDATA% too; the local one must not be taken.
  const std::optional<std::wstring> roaming = test::environment(L"APPDATA");
  const std::optional<std::wstring> local = test::environment(L"LOCALAPPDATA");
  ASSERT_TRUE(roaming && local);
  EXPECT_EQ(*dir, fs::path(*roaming) / L"app.larkmere.tapsmith");
  EXPECT_NE(dir->parent_path(), fs::path(*local));
  EXPECT_TRUE(fs::is_directory(dir->parent_path()));
}

TEST(Win32AppDirs, ReplaceFileWritesTheExactBytes) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json";
  // Line ends and NUL bytes go through untouched.
  const std::string bytes("{\r\n  \"x\": \"\xE3\x82\xBF\"\n}\0end", 20);
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, bytes).has_value());
  EXPECT_EQ(file_bytes(target), bytes);
  EXPECT_EQ(tmp.entries(), std::vector<std::wstring>{L"config.json"});
}

TEST(Win32AppDirs, ReplaceFileReplacesALongerFileWhole) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json";
  // A 10000-byte file followed by a 5-byte one checks that the file is cut to the new size, not
  // overwritten in place.
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, std::string(10000, 'a')).has_value());
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, "short").has_value());
  EXPECT_EQ(file_bytes(target), "short");
  // No temporary file is left beside it.
  EXPECT_EQ(tmp.entries(), std::vector<std::wstring>{L"config.json"});
}

// A private file written without overwriting: a new name is written whole; a taken name
// keeps its file and leaves no temporary file.
TEST(Win32AppDirs, WritePrivateFileWithoutOverwriteNeverReplaces) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json.broken-20261215-093000";
  using Overwrite = AppDirs::Overwrite;
  ASSERT_TRUE(Win32AppDirs{}.write_private_file(target, "first", Overwrite::No).has_value());
  EXPECT_EQ(file_bytes(target), "first");
  // A taken name with Overwrite::No must fail, and the earlier "first" must stay.
  const Status again = Win32AppDirs{}.write_private_file(target, "second", Overwrite::No);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(file_bytes(target), "first");
  ASSERT_TRUE(Win32AppDirs{}.write_private_file(target, "third", Overwrite::Yes).has_value());
  EXPECT_EQ(file_bytes(target), "third");
  // One entry only: neither the refused write nor the overwrite left a temporary file.
  EXPECT_EQ(tmp.entries(), std::vector<std::wstring>{L"config.json.broken-20261215-093000"});
}

TEST(Win32AppDirs, ReplaceFileInAMissingFolderFailsWithTheSystemsText) {
  TempFolder tmp;
  // The parent folder does not exist; replace_file does not create it, so the call must fail.
  const Status status = Win32AppDirs{}.replace_file(tmp / L"missing" / L"config.json", "{}");
  ASSERT_FALSE(status.has_value());
  // ERROR_PATH_NOT_FOUND, with the system's message when it has one.
  EXPECT_NE(status.error().find("(3)"), std::string::npos) << status.error();
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(Win32AppDirs, AFailedReplaceKeepsTheOldContentAndLeavesNothingBehind) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json";
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, "old").has_value());
  // Another program has the file open without letting it be deleted or renamed over.
  HANDLE other = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const Status status = Win32AppDirs{}.replace_file(target, "new content");
  CloseHandle(other);
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().empty());
  EXPECT_EQ(file_bytes(target), "old");
  EXPECT_EQ(tmp.entries(), std::vector<std::wstring>{L"config.json"});
}

TEST(Win32AppDirs, ReplaceFileFollowsASymbolicLink) {
  TempFolder tmp;
  const fs::path real = tmp / L"real.json";
  const fs::path link = tmp / L"config.json";
  ASSERT_TRUE(Win32AppDirs{}.replace_file(real, "old").has_value());
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), real.c_str(), 0))
      << "the system made no symbolic link: " << GetLastError();
  // If the link's attributes cannot be read, the link was never made, and the test is skipped.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && test::running_on_wine()) {
    GTEST_SKIP() << "Wine's CreateSymbolicLinkW reports success but makes no link";
  }
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  ASSERT_TRUE(Win32AppDirs{}.replace_file(link, "new").has_value());
  EXPECT_EQ(file_bytes(real), "new");
  // The new bytes reach the link's target, and the link itself is not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(Win32AppDirs, AReadOnlyFileIsNotReplaced) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json";
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, "old").has_value());
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  const Status status = Win32AppDirs{}.replace_file(target, "new");
  // The results are read and the attribute is cleared before any ASSERT can return early;
  // otherwise the read-only file would be left behind in the folder.
  const std::optional<std::string> stored = file_bytes(target);
  const std::vector<std::wstring> entries = tmp.entries();
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
  ASSERT_FALSE(status.has_value());
  // ERROR_ACCESS_DENIED, with the system's message when it has one.
  EXPECT_NE(status.error().find("(5)"), std::string::npos) << status.error();
  EXPECT_EQ(stored, "old");
  EXPECT_EQ(entries, std::vector<std::wstring>{L"config.json"});
}

// The id of a process that has ended and whose handles are closed: the id names no process.
DWORD ended_process_id() {
  std::wstring command = L"\"" + test::helper_program().wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return 0;
  }
  WaitForSingleObject(process.hProcess, static_cast<DWORD>(test::kWaitTimeout.count()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return process.dwProcessId;
}

TEST(Win32AppDirs, ReplaceFileRemovesOnlyTheStaleTemporaryFilesOfTheTarget) {
  TempFolder tmp;
  const fs::path target = tmp / L"config.json";
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, "old").has_value());
  const DWORD ended = ended_process_id();
  ASSERT_NE(ended, 0u);
  const std::wstring dead = std::to_wstring(ended);
  const std::wstring live = std::to_wstring(GetCurrentProcessId());
  // A modification time two minutes in the past marks a case file as old.
  const auto minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  const struct {
    std::wstring name;
    bool folder;
    bool old;
    bool removed;
  } cases[] = {
      {L".config.json.tmp-" + dead + L"-5-0", false, false, true},   // writer gone
      {L".config.json.tmp-" + live + L"-5-0", false, false, false},  // a live save
      {L".config.json.tmp-" + live + L"-5-1", false, true, true},    // the id was taken again
      {L".config.json.tmp-" + dead + L"-5-2", true, false, false},   // not a file
      {L".config.json.tmp-" + dead + L"-5", false, true, false},     // not a name of ours
      {L".config.json.tmp-" + dead + L"-5-x", false, true, false},
      {L".config.json.tmp-0-5-0", false, true, false},
      {L".other.json.tmp-" + dead + L"-5-0", false, true, false},
      {L"notes.txt", false, true, false},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp / c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      // Each case file is written through replace_file under a scratch name and then renamed into
      // place.
      ASSERT_TRUE(Win32AppDirs{}.replace_file(tmp / L"scratch", "partial").has_value());
      fs::rename(tmp / L"scratch", path);
    }
    if (c.old) fs::last_write_time(path, minutes_ago);
  }

  // This save of the target is what triggers the sweep of the case files.
  ASSERT_TRUE(Win32AppDirs{}.replace_file(target, "new").has_value());
  EXPECT_EQ(file_bytes(target), "new");
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(tmp / c.name), !c.removed) << narrow(c.name);
  }
}

// The core's config.json through this layer: in the roaming folder, the folder made on the
// first save, the file exactly the pretty JSON text.
TEST(Win32AppDirs, CoreSavesAndLoadsConfigJsonInTheRoamingFolder) {
  const Win32AppDirs dirs;
  const Result<fs::path> dir = dirs.config_dir();
  ASSERT_TRUE(dir.has_value()) << dir.error();
  // The folder must not exist beforehand, so that the test sees it made on the first save; this is
  // why it has to run in a throwaway environment.
  ASSERT_FALSE(fs::exists(*dir))
      << narrow(dir->wstring())
      << " exists: this test runs in a throwaway Wine prefix (scripts/test-windows)";

  Config config = default_config();
  config.useClipboard = false;
  // The snippet has non-ASCII text and a newline, so the saved bytes show both the encoding and
  // the line ends.
  config.tabs[0].snippets.push_back(
      Snippet{.id = "s1", .text = "こんにちは\n世界", .hotkey = "Control+Alt+KeyA", .memo = "m"});
  const Status saved = write_config(dirs, config);
  EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error());
  // The bytes on disk must equal serialize_config_pretty exactly, and loading must give back an
  // equal Config.
  EXPECT_EQ(file_bytes(*dir / L"config.json"), serialize_config_pretty(config));
  EXPECT_EQ(load_config(dirs), config);

  // The error_code overload keeps this cleanup from throwing.
  std::error_code ec;
  fs::remove_all(*dir, ec);
}

}  // namespace
}  // namespace tapsmith::win32
