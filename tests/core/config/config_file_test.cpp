/*
 * Tests the configuration file on Linux. These tests cover where XdgAppDirs puts the folder, and
 * loading, which falls back to the default configuration without touching a file it cannot use.
 * They cover saving, which checks the configuration, makes private files and folders, writes
 * through links and keeps a damaged file under a new name before replacing it. They also cover
 * export, and reads and writes refused for special files and for paths holding a NUL. Fakes of
 * AppDirs make the folder lookup or the private copy fail. in_child runs calls that could block in
 * a child process with a time limit, and it also isolates the tmpfs used for the full-disk case.
 */
#include "core/config/config_file.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config_json.hpp"
#include "core/file_io.hpp"
#include "core/import/config_import.hpp"
#include "fakes.hpp"
#include "platform/linux/app_dirs.hpp"
#include "printers.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Makes the parent folders first, so a test can place bytes at any depth, and writes the bytes
// exactly as given.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file records a failure but does not stop the test; the empty result lets the
// comparisons that follow still run and report.
std::string contents(const fs::path& path) {
  auto bytes = read_file(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes ? *bytes : std::string();
}

// The text is derived from the id, so any two snippets with different ids also differ in text.
Snippet snippet(std::string id, std::optional<std::string> hotkey = std::nullopt) {
  return Snippet{.id = id, .text = "本文 " + id, .hotkey = std::move(hotkey), .memo = ""};
}

// One tab with id "t"; useClipboard is false unless asked for.
Config one_tab(std::vector<Snippet> snippets, bool use_clipboard = false) {
  return Config{.tabs = {Tab{.id = "t", .name = "仕事", .snippets = std::move(snippets)}},
                .useClipboard = use_clipboard};
}

// A resolver that cannot name the folder.
class NoDirs final : public AppDirs {
 public:
  // The reason given here is the text the tests expect after the prefix of the caller's message;
  // the other two members report "unused" if they are ever reached.
  Result<fs::path> config_dir() const override { return fail("no folder here"); }
  Status replace_file(const fs::path&, std::string_view) const override { return fail("unused"); }
  Status write_private_file(const fs::path&, std::string_view, Overwrite) const override {
    return fail("unused");
  }
};

// The XDG config root and the home folder both lie under the test's own folder, and file is where
// a save is expected to land.
class ConfigFileTest : public ::testing::Test {
 protected:
  TempDir tmp;
  XdgAppDirs dirs{(tmp / "xdg").string(), (tmp / "home").string()};
  fs::path file = tmp / "xdg" / "app.larkmere.tapsmith" / "config.json";
};

TEST(XdgAppDirsTest, FolderFollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> expected;
  };
  // An absolute XDG value wins; an unset, empty or relative one falls back to the home's .config;
  // with no usable XDG value and no home (unset or empty), there is no folder at all.
  const Case cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/app.larkmere.tapsmith"},
      {std::nullopt, "/home/u", "/home/u/.config/app.larkmere.tapsmith"},
      {"", "/home/u", "/home/u/.config/app.larkmere.tapsmith"},
      {"relative/cfg", "/home/u", "/home/u/.config/app.larkmere.tapsmith"},  // ignored
      {"/x/cfg", std::nullopt, "/x/cfg/app.larkmere.tapsmith"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto dir = XdgAppDirs(c.xdg, c.home).config_dir();
    SCOPED_TRACE(c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>"));
    // Presence is compared first, so the value is only read in the cases that expect a folder.
    ASSERT_EQ(dir.has_value(), c.expected.has_value());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.expected);
    }
  }
}

TEST(ConfigPathTest, NamesTheFileOrTellsWhyNot) {
  auto path = config_path(XdgAppDirs("/x/cfg", std::nullopt));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->string(), "/x/cfg/app.larkmere.tapsmith/config.json");

  // When the folder cannot be named, the resolver's reason is kept after a fixed prefix.
  auto failed = config_path(NoDirs());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "設定フォルダを特定できません: no folder here");
}

TEST_F(ConfigFileTest, MissingFileLoadsTheDefaultAndWritesNothing) {
  // Loading never creates the folder, and a resolver that fails also yields the default instead of
  // an error.
  EXPECT_EQ(load_config(dirs), default_config());
  EXPECT_FALSE(fs::exists(file.parent_path()));
  EXPECT_EQ(load_config(NoDirs()), default_config());
}

TEST_F(ConfigFileTest, UnusableFilesLoadTheDefaultAndStayAsTheyAre) {
  const std::string good =
      R"({"tabs":[{"id":"a","name":"名前","snippets":[]}],"useClipboard":false})";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"Shift_JIS name", R"({"tabs":[{"id":"a","name":")"
                         "\x96\xBC\x91\x4F"
                         R"(","snippets":[]}]})"},
      {"syntax error", R"({"tabs":[{"id":"a","name":"n","snippets":[],}]})"},
      {"text after the value", good + "\n// saved"},
      {"second value", good + good},
      {"empty file", ""},
      {"empty tab list", R"({"tabs":[],"useClipboard":false})"},
      {"no tabs key", R"({"useClipboard":false})"},
      {"wrong type", R"({"tabs":[{"id":"a","name":7}]})"},
  };
  // Each bad file is loaded and then read back unchanged: a byte-order mark, bytes that are not
  // UTF-8, trailing text, a second value, an empty file and a list with no tabs all give the
  // default without any repair.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(file, c.bytes);
    EXPECT_EQ(load_config(dirs), default_config());
    EXPECT_EQ(contents(file), c.bytes);
  }
}

TEST_F(ConfigFileTest, JsonWhiteSpaceAroundTheValueIsFine) {
  // JSON white space (space, CR, LF, tab) on either side of the value is accepted, and a tab
  // without a "snippets" key loads with an empty list.
  put(file, " \r\n\t{\"tabs\":[{\"id\":\"t\",\"name\":\"仕事\"}],\"useClipboard\":false}\r\n \t");
  EXPECT_EQ(load_config(dirs), one_tab({}));
}

TEST_F(ConfigFileTest, FolderInPlaceOfTheFileLoadsTheDefault) {
  fs::create_directories(file);
  EXPECT_EQ(load_config(dirs), default_config());
}

TEST_F(ConfigFileTest, LongTabsAreCutToFiveAndNothingElseIsChecked) {
  Config stored{.tabs = {Tab{.id = "t1", .name = "  ", .snippets = {}},
                         Tab{.id = "t2", .name = "seven", .snippets = {}}},
                .useClipboard = false};
  // Seven snippets with ids 1 to 7 all share the hotkey "K"; resize(5) below keeps ids 1 to 5, the
  // first five, which is what the loader is expected to keep.
  for (int i = 1; i <= 7; ++i)
    stored.tabs[1].snippets.push_back(snippet(std::to_string(i), "K"));
  put(file, serialize_config_pretty(stored));

  Config expected = stored;
  expected.tabs[1].snippets.resize(5);
  EXPECT_EQ(load_config(dirs), expected);  // blank name and repeated hotkeys load unchanged

  // The export holds what the loader gives.
  ASSERT_TRUE(export_config(dirs, tmp / "out.txt"));
  // Export writes the loaded configuration with its cut, not the longer text on disk.
  EXPECT_EQ(contents(tmp / "out.txt"), serialize_config_pretty(expected));
}

TEST_F(ConfigFileTest, SaveCreatesTheFoldersAndWritesThePrettyText) {
  const Config config = one_tab({snippet("a", "Control+KeyA"), snippet("b")}, true);
  ASSERT_TRUE(write_config(dirs, config));
  const std::string bytes = contents(file);
  EXPECT_EQ(bytes, serialize_config_pretty(config));
  // Pretty text is indented by two spaces and ends right at the closing brace, with no newline
  // after it.
  EXPECT_THAT(bytes, StartsWith("{\n  \"tabs\": ["));
  EXPECT_EQ(bytes.back(), '}');
  EXPECT_EQ(load_config(dirs), config);
  // Only config.json remains in the folder: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFileTest, RefusedSaveLeavesTheStoredFile) {
  // Loading accepts the repeated hotkey, but saving checks it, so the same record loads and is
  // then refused.
  const Config stored = one_tab({snippet("a", "Control+KeyA"), snippet("b", "Control+KeyA")});
  put(file, serialize_config_pretty(stored));
  ASSERT_EQ(load_config(dirs), stored);

  const Status saved = write_config(dirs, stored);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Control+KeyA は既に他の定型文で使われています");
  // The refused save leaves the stored bytes exactly as they were.
  EXPECT_EQ(contents(file), serialize_config_pretty(stored));
}

TEST_F(ConfigFileTest, RefusedSaveCreatesNoFolder) {
  // A configuration with no tabs is refused before any folder is made.
  const Status saved = write_config(dirs, Config{.tabs = {}, .useClipboard = true});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "タブは1枚以上必要です");
  EXPECT_FALSE(fs::exists(tmp / "xdg"));
}

TEST_F(ConfigFileTest, FolderThatCannotBeMadeIsReported) {
  // A regular file sits where the XDG folder should be, so creating the folders fails and the
  // system's reason follows the prefix.
  put(tmp / "xdg", "a file where the folder should be");
  const Status saved = write_config(dirs, default_config());
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error(), StartsWith("設定フォルダを作成できません: "));
  // The message is longer than the prefix, so a reason really follows it.
  EXPECT_GT(saved.error().size(), std::string("設定フォルダを作成できません: ").size());
}

TEST_F(ConfigFileTest, UnnamedFolderIsReportedOnSave) {
  const Status saved = write_config(NoDirs(), default_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "設定フォルダを特定できません: no folder here");
}

// Masks st_mode down to the permission bits together with the setuid, setgid and sticky bits,
// dropping the file type.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Snippets hold private text: config.json is the user's alone whatever its mode was, and so
// are the folders a save creates; a folder that exists keeps its mode.
TEST_F(ConfigFileTest, ConfigJsonAndTheFoldersASaveMakesAreTheUsersAlone) {
  // With umask 022, a save that relied on default modes would give 0644 and 0755, so 0600 and 0700
  // show that the save sets the modes itself, on the app folder and on the XDG folder it created.
  const mode_t saved_umask = ::umask(022);
  ASSERT_TRUE(write_config(dirs, default_config()));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(tmp / "xdg"), 0700u);
  // Whatever mode the file had before (0400|0200 is 0600 again), each save leaves it at 0600.
  for (const mode_t stored : {0644, 0600, 0664, 0400 | 0200}) {
    SCOPED_TRACE(stored);
    ASSERT_EQ(::chmod(file.c_str(), stored), 0);
    ASSERT_TRUE(write_config(dirs, default_config()));
    EXPECT_EQ(mode_of(file), 0600u);
  }

  // A folder that existed before the save keeps its 0755, while the file in it still becomes 0600.
  const XdgAppDirs existing((tmp / "other").string(), std::nullopt);
  fs::create_directories(tmp / "other" / "app.larkmere.tapsmith");
  ASSERT_EQ(::chmod((tmp / "other" / "app.larkmere.tapsmith").c_str(), 0755), 0);
  ASSERT_TRUE(write_config(existing, default_config()));
  EXPECT_EQ(mode_of(tmp / "other" / "app.larkmere.tapsmith"), 0755u);
  EXPECT_EQ(mode_of(tmp / "other" / "app.larkmere.tapsmith" / "config.json"), 0600u);
  ::umask(saved_umask);
}

// The files named "config.json.broken-..." beside config.json.
std::vector<fs::path> damaged_copies(const fs::path& file) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().starts_with("config.json.broken-")) {
      found.push_back(entry.path());
    }
  }
  // Sorted, so comparisons do not depend on the order of the directory listing.
  std::sort(found.begin(), found.end());
  return found;
}

// A config.json that cannot be read costs nothing: the page gets the defaults and the path of
// a copy, the first save replaces config.json, and the copy stays as the file was.
TEST_F(ConfigFileTest, ADamagedFileIsKeptAndNamedAndASaveLeavesTheCopy) {
  const std::string good =
      R"({"tabs":[{"id":"a","name":"名前","snippets":[{"id":"s","text":"口座 1234567"}]}]})";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"stray comma", R"({"tabs":[{"id":"a","name":"n","snippets":[],}]})"},
      {"missing brace", good.substr(0, good.size() - 1)},
      {"a byte that is not UTF-8", R"({"tabs":[{"id":"a","name":")"
                                   "\x96\xBC\x91\x4F"
                                   R"(","snippets":[]}]})"},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"wrong type", R"({"tabs":[{"id":"a","name":7}]})"},
      {"text after the value", good + "\n// saved"},
  };
  const Config saved = one_tab({snippet("new")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the folder before each case leaves only the damaged file and no copy from an
    // earlier case.
    fs::remove_all(file.parent_path());
    put(file, c.bytes);

    const LoadedConfig loaded = load_config_keeping_damaged(dirs);
    EXPECT_EQ(loaded.config, default_config());
    ASSERT_TRUE(loaded.damaged_copy);
    const fs::path copy = *loaded.damaged_copy;
    EXPECT_EQ(copy.parent_path(), file.parent_path());
    EXPECT_THAT(copy.filename().string(), StartsWith("config.json.broken-"));
    EXPECT_EQ(contents(copy), c.bytes);
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(contents(file), c.bytes);  // loading changes nothing
    // The reply is the default configuration in compact form, with the copy's path added as a
    // damagedConfigCopy key; the default holds two tabs, tab-1 and tab-2, and has useClipboard set
    // to true.
    EXPECT_EQ(load_config_reply(loaded),
              R"({"tabs":[{"id":"tab-1","name":"タブ1","snippets":[]},)"
              R"({"id":"tab-2","name":"タブ2","snippets":[]}],"useClipboard":true,)"
              R"("damagedConfigCopy":")" +
                  copy.string() + R"("})");
    // The page opening again is told of the same copy; no second one is made.
    EXPECT_EQ(load_config_keeping_damaged(dirs).damaged_copy, copy);

    // After the save, config.json holds the new text, the one copy stays with the old bytes, and
    // the next load finds a readable file and reports no copy.
    ASSERT_TRUE(write_config(dirs, saved));
    EXPECT_EQ(contents(file), serialize_config_pretty(saved));
    EXPECT_EQ(damaged_copies(file), std::vector<fs::path>{copy});
    EXPECT_EQ(contents(copy), c.bytes);
    EXPECT_EQ(load_config_keeping_damaged(dirs).damaged_copy, std::nullopt);
  }
}

// The save keeps the file also when no page has loaded it, and a later damaged file gets a
// copy of its own instead of overwriting the earlier one.
TEST_F(ConfigFileTest, EverySaveKeepsADamagedFileUnderANewName) {
  const std::string first = R"({"tabs":[{"id":"a","name":"一つ目",)";
  const std::string second = R"({"tabs":[{"id":"b","name":"二つ目",)";
  // Both texts stop in the middle of the value; each save made while one of them is in place keeps
  // it, and the third save finds a good file and keeps nothing more, so there are exactly two
  // copies.
  put(file, first);
  ASSERT_TRUE(write_config(dirs, default_config()));
  put(file, second);
  ASSERT_TRUE(write_config(dirs, default_config()));
  ASSERT_TRUE(write_config(dirs, default_config()));
  const auto copies = damaged_copies(file);
  ASSERT_EQ(copies.size(), 2u);
  // Contents are sorted on both sides, so the check does not depend on which copy's name sorts
  // first.
  std::vector<std::string> kept{contents(copies[0]), contents(copies[1])};
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected{first, second};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(load_config(dirs), default_config());
  EXPECT_EQ(contents(file), serialize_config_pretty(default_config()));
}

// A copy is written whole under a name of its own; a name that is taken (also by a link that
// leads nowhere) keeps what it holds.
TEST_F(ConfigFileTest, APrivateFileWithoutOverwriteNeverReplacesAName) {
  using Overwrite = AppDirs::Overwrite;
  const fs::path copy = tmp / "config.json.broken-20261215-093000";
  // With Overwrite::No, a name that is free is created with mode 0600.
  ASSERT_TRUE(dirs.write_private_file(copy, "first", Overwrite::No));
  EXPECT_EQ(contents(copy), "first");
  EXPECT_EQ(mode_of(copy), 0600u);
  const Status again = dirs.write_private_file(copy, "second", Overwrite::No);
  ASSERT_FALSE(again);
  // The reason is the system's text for a name that already exists, and the first content stays.
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(contents(copy), "first");
  fs::create_symlink(tmp / "nowhere", tmp / "link");
  // A link whose target does not exist still takes the name: the write fails and nothing is
  // created at the target.
  EXPECT_FALSE(dirs.write_private_file(tmp / "link", "x", Overwrite::No));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  // Only the copy and the link are in the folder, with nothing else left behind by the writes.
  EXPECT_EQ(test::names_in(tmp.path()),
            (std::vector<std::string>{"config.json.broken-20261215-093000", "link"}));
}

// Folders as XdgAppDirs gives them, but no new file can be made beside config.json.
class NoNewFiles final : public AppDirs {
 public:
  // dirs_ is held by reference, so the XdgAppDirs passed in must outlive this object.
  explicit NoNewFiles(const XdgAppDirs& dirs) : dirs_(dirs) {}
  Result<fs::path> config_dir() const override { return dirs_.config_dir(); }
  Status replace_file(const fs::path& target, std::string_view bytes) const override {
    return dirs_.replace_file(target, bytes);
  }
  Status write_private_file(const fs::path& target, std::string_view bytes,
                            Overwrite overwrite) const override {
    // Only writes with Overwrite::No fail, as a full disk would; the damaged-file copy uses them,
    // while replacing config.json goes through to XdgAppDirs.
    if (overwrite == Overwrite::No) return fail("No space left on device");
    return dirs_.write_private_file(target, bytes, overwrite);
  }

 private:
  const XdgAppDirs& dirs_;
};

TEST_F(ConfigFileTest, ADamagedFileThatCannotBeKeptIsNotReplaced) {
  const std::string damaged = R"({"tabs":[{"id":"a","name":"口座",)";
  put(file, damaged);
  const NoNewFiles full(dirs);
  // When the copy cannot be written, the load reports no copy at all.
  EXPECT_EQ(load_config_keeping_damaged(full).damaged_copy, std::nullopt);
  // The save stops with the copy's reason under the save prefix and does not replace the damaged
  // file it could not keep.
  const Status saved = write_config(full, default_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "設定を保存できません: No space left on device");
  EXPECT_EQ(contents(file), damaged);
  EXPECT_EQ(damaged_copies(file), std::vector<fs::path>{});
}

// Files that hold nothing of the user's, or that read as a configuration, need no copy.
TEST_F(ConfigFileTest, ReadableMissingOrBlankFilesGetNoCopy) {
  const Config stored = one_tab({snippet("a")});
  const struct {
    const char* what;
    std::optional<std::string> bytes;
    Config expected;
  } cases[] = {
      {"no file", std::nullopt, default_config()},
      {"empty file", "", default_config()},
      {"only white space", " \r\n\t", default_config()},
      {"empty tab list", R"({"tabs":[],"useClipboard":false})", default_config()},
      {"a stored configuration", serialize_config_pretty(stored), stored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting the XDG folder keeps a file or a copy from an earlier case out of the next one.
    fs::remove_all(tmp / "xdg");
    if (c.bytes) put(file, *c.bytes);
    const LoadedConfig loaded = load_config_keeping_damaged(dirs);
    EXPECT_EQ(loaded.config, c.expected);
    EXPECT_EQ(loaded.damaged_copy, std::nullopt);
    // With no copy, the reply is the plain compact configuration, with no damagedConfigCopy key.
    EXPECT_EQ(load_config_reply(loaded), serialize_config(c.expected));
    ASSERT_TRUE(write_config(dirs, default_config()));
    EXPECT_EQ(damaged_copies(file), std::vector<fs::path>{});
  }
}

// A file without write permission is not replaced, also for root (whom access() lets write
// anything): the mode's write bits count.
TEST_F(ConfigFileTest, AReadOnlyFileIsNotReplaced) {
  const Config stored = one_tab({snippet("a")});
  ASSERT_TRUE(write_config(dirs, stored));
  const std::string before = contents(file);
  // First the file itself, then a file in another folder linked into place; in both cases the
  // target gets mode 0444.
  for (const fs::path& target : {file, tmp / "dotfiles" / "tapsmith.json"}) {
    SCOPED_TRACE(target);
    if (target != file) {
      // Linked into place: the file at the link's end decides.
      put(target, before);
      fs::remove(file);
      fs::create_symlink(target, file);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const Status saved = write_config(dirs, default_config());
    ASSERT_FALSE(saved);
    // The save checks the mode's write bits itself, so it fails with this reason also when running
    // as root, and the content, the mode and what loads all stay the same.
    EXPECT_EQ(saved.error(), "設定を保存できません: Permission denied");
    EXPECT_EQ(contents(target), before);
    EXPECT_EQ(load_config(dirs), stored);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
  // Writable again, it is saved as usual.
  ASSERT_EQ(::chmod((tmp / "dotfiles" / "tapsmith.json").c_str(), 0644), 0);
  ASSERT_TRUE(write_config(dirs, default_config()));
  EXPECT_EQ(load_config(dirs), default_config());
}

TEST_F(ConfigFileTest, SaveWritesThroughASymbolicLink) {
  // Kept elsewhere (a dotfiles folder, say) and linked into place.
  put(tmp / "dotfiles" / "tapsmith.json", "{}");
  fs::create_directories(file.parent_path());
  fs::create_symlink(tmp / "dotfiles" / "tapsmith.json", file);

  ASSERT_TRUE(write_config(dirs, default_config()));
  // The link stays a link, and the bytes go into the file it leads to.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(contents(tmp / "dotfiles" / "tapsmith.json"),
            serialize_config_pretty(default_config()));
}

TEST_F(ConfigFileTest, ExportWithoutStoredFileWritesTheDefault) {
  // With no stored file, export writes the default configuration.
  ASSERT_TRUE(export_config(dirs, tmp / "2026-12-14_Tapsmith.txt"));
  EXPECT_EQ(contents(tmp / "2026-12-14_Tapsmith.txt"), serialize_config_pretty(default_config()));
}

TEST_F(ConfigFileTest, ExportReplacesALongerFileCompletely) {
  // A longer existing file is replaced completely: 100000 bytes give way to the short text with no
  // tail left over.
  put(tmp / "old.txt", std::string(100000, 'x'));
  ASSERT_TRUE(write_config(dirs, one_tab({snippet("a")})));
  ASSERT_TRUE(export_config(dirs, tmp / "old.txt"));
  EXPECT_EQ(contents(tmp / "old.txt"), contents(file));
}

TEST_F(ConfigFileTest, ExportIntoAMissingFolderFailsAndCreatesNothing) {
  // Export makes no folders, so a missing parent fails with the system's reason and nothing is
  // created.
  const Status exported = export_config(dirs, tmp / "missing" / "deeper" / "out.txt");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "ファイルに保存できません: No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST_F(ConfigFileTest, ExportOntoAFolderFails) {
  fs::create_directories(tmp / "folder.txt");
  // A folder at the target fails with a system reason, and the folder is left in place.
  const Status exported = export_config(dirs, tmp / "folder.txt");
  ASSERT_FALSE(exported);
  EXPECT_THAT(exported.error(), StartsWith("ファイルに保存できません: "));
  EXPECT_TRUE(fs::is_directory(tmp / "folder.txt"));
}

TEST_F(ConfigFileTest, ExportTakesAUtf8Path) {
  // path_from_utf8 turns the UTF-8 text into a path, so a non-ASCII file name reaches the disk as
  // that name.
  const fs::path target = path_from_utf8((tmp.path().string() + "/書き出し.txt"));
  ASSERT_TRUE(export_config(dirs, target));
  EXPECT_TRUE(fs::exists(tmp / "書き出し.txt"));
}

TEST(FileIoTest, ReadingReportsTheSystemsReason) {
  TempDir tmp;
  auto missing = read_file(tmp / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  // Reading a folder also fails, with a reason that mentions a directory.
  auto folder = read_file(tmp.path());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), HasSubstr("directory"));
}

// Runs `call` in a child process and gives the text it returns, or nothing when it has not
// finished within the test limit (then the child is killed). A call that blocks or reads
// without end cannot hang the test run this way.
std::optional<std::string> in_child(const std::function<std::string()>& call) {
  int out[2];
  // Without a pipe there is nothing to read the child's text from, so no result is given.
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The child writes its whole text at once; the parent reads at the same time, so a text larger
    // than the pipe's buffer does not stall it.
    const std::string text = call();
    [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  bool finished = false;
  const auto deadline = std::chrono::steady_clock::now() + test::kWaitTimeout;
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    pollfd p{.fd = out[0], .events = POLLIN, .revents = 0};
    // Polling for 100 ms at a time lets the loop see the deadline even when the child writes
    // nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Only 0, the end of the pipe, counts as finished; an error (-1) just goes on to the next poll
    // until the deadline.
    if (n <= 0) finished = n == 0;
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // A child still running past the deadline is killed, and waitpid then reaps it either way.
  if (!finished) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  if (!finished) return std::nullopt;
  return text;
}

// Turns a result into "ok" or its error text, so a single comparison checks both success and the
// reason.
std::string outcome(const Status& status) {
  return status ? "ok" : status.error();
}

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : result.error();
}

// Special files of each kind in a fresh folder, and a descriptor held on the pipe's other end
// where a case needs one.
class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The FIFO, the socket and the link all end in .json, so only the kind of file, not the name,
    // can make a call refuse it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the path must be shorter than sun_path, which leaves room for the
    // terminating NUL.
    ASSERT_LT(socket.native().size(), sizeof address.sun_path);
    std::copy(socket.native().begin(), socket.native().end(), address.sun_path);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The link leads to the FIFO, so the cases can show that a refusal follows the link's target.
    fs::create_symlink(fifo, link_to_fifo);
  }
  void TearDown() override {
    // Only the descriptor is closed here; the socket file lies inside the temporary folder.
    if (socket_fd >= 0) ::close(socket_fd);
  }

  TempDir tmp;
  fs::path fifo = tmp / "pipe.json";
  fs::path socket = tmp / "socket.json";
  fs::path link_to_fifo = tmp / "link.json";
  int socket_fd = -1;
};

// Expected reasons for each kind of special file; import and export add their own prefix before
// them.
constexpr const char* kPipe = "not a regular file: a named pipe";
constexpr const char* kDevice = "not a regular file: a device";
constexpr const char* kSocket = "not a regular file: a socket";

TEST_F(SpecialFiles, OnlyRegularFilesAreRead) {
  // A writer that has already written keeps the pipe readable: still refused, not read.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  const struct {
    fs::path path;
    const char* expected;
  } cases[] = {
      {fifo, kPipe},          {link_to_fifo, kPipe}, {"/dev/zero", kDevice},
      {"/dev/null", kDevice}, {socket, kSocket},
  };
  // Each call runs in a child because /dev/zero never ends and the FIFO could block, so a read
  // that got through would hit the time limit instead of hanging the run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(in_child([&] { return outcome(read_file(c.path)); }), c.expected);
    EXPECT_EQ(in_child([&] { return outcome(import_config(c.path)); }),
              std::string("ファイルを読めません: ") + c.expected);
  }
  ::close(writer);
  // Without any writer the pipe would block a plain open for ever.
  EXPECT_EQ(in_child([&] { return outcome(read_file(fifo)); }), kPipe);
}

TEST_F(SpecialFiles, OnlyRegularFilesAreWritten) {
  TempDir config_home;
  const XdgAppDirs dirs((config_home / "xdg").string(), std::nullopt);
  // A reader on the pipe: it would take the bytes if the export wrote any.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const struct {
    fs::path path;
    const char* expected;
  } cases[] = {
      {fifo, kPipe},          {link_to_fifo, kPipe}, {"/dev/null", kDevice},
      {"/dev/full", kDevice}, {socket, kSocket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // check_file_target refuses with the same reason that export then shows under its prefix;
    // /dev/full would fail any write it received.
    EXPECT_EQ(in_child([&] { return outcome(check_file_target(c.path)); }), c.expected);
    EXPECT_EQ(in_child([&] { return outcome(export_config(dirs, c.path)); }),
              std::string("ファイルに保存できません: ") + c.expected);
  }
  char buffer[16];
  // With the reader open and no writer left, read returns 0 only if no bytes were ever written
  // into the FIFO.
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "bytes went into the pipe";
  ::close(reader);
  // Now the FIFO has no reader, where a blocking open for writing would wait for ever; it is still
  // refused by its kind.
  EXPECT_EQ(in_child([&] { return outcome(export_config(dirs, fifo)); }),
            std::string("ファイルに保存できません: ") + kPipe);
  // The FIFO is still a FIFO, so the export did not replace it with a regular file.
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// An export onto a full disk: the file it was to replace keeps its content, and an export
// under a new name leaves no file. The disk is a small tmpfs, mounted in a mount namespace of
// a child process of its own (which needs root, as in CI).
TEST_F(ConfigFileTest, AFailedExportLeavesTheOldFileAndNoNewOne) {
  Config stored = one_tab({});
  // Five snippets of 3000 bytes each make an export of about 15 KB, which cannot fit on the full
  // 64 KB disk.
  for (int i = 0; i < 5; ++i)
    stored.tabs[0].snippets.push_back(
        Snippet{.id = std::to_string(i), .text = std::string(3000, 'x'), .hotkey = {}, .memo = ""});
  ASSERT_TRUE(write_config(dirs, stored));
  const fs::path disk = tmp / "disk";
  fs::create_directories(disk);
  const std::string old_backup(60, 'b');

  const auto report = in_child([&]() -> std::string {
    // unshare and mount need root, so where they fail the child returns a text starting with
    // "skip: " and the parent skips the test.
    if (::unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
    // Making all mounts private first keeps the tmpfs from showing up outside the child's
    // namespace, and it goes away with the child.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tapsmith-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      return std::string("skip: mount: ") + std::strerror(errno);
    }
    put(disk / "backup.txt", old_backup);
    // Fill the disk.
    const int filler = ::open((disk / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    // The filler is written in 4096-byte blocks until a write fails, which leaves no free space on
    // the tmpfs.
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    // Each export's outcome, the old backup's content and the folder's names are joined into one
    // text, so the parent can check them all at once.
    std::string out;
    out += outcome(export_config(dirs, disk / "backup.txt")) + "\n";
    out += outcome(export_config(dirs, disk / "new.txt")) + "\n";
    out += contents(disk / "backup.txt") + "\n";
    for (const std::string& name : test::names_in(disk))
      out += name + " ";
    return out;
  });
  ASSERT_TRUE(report);
  // A skip marker means no tmpfs could be mounted, not that a check failed.
  if (report->starts_with("skip: ")) GTEST_SKIP() << "no tmpfs of the test's own: " << *report;
  // Both exports fail on space; backup.txt still holds its 60 bytes; only backup.txt and filler
  // exist, so there is no new.txt and no temporary file.
  EXPECT_EQ(*report,
            "ファイルに保存できません: No space left on device\n"
            "ファイルに保存できません: No space left on device\n" +
                old_backup + "\nbackup.txt filler ");
}

TEST(FileIoTest, APathWithANulIsRefusedAndNothingIsTouched) {
  TempDir tmp;
  const XdgAppDirs dirs((tmp / "xdg").string(), std::nullopt);
  put(tmp / "good.json", serialize_config_pretty(default_config()));
  put(tmp / "a", "kept");
  // As the page sends them: UTF-8 text with a NUL inside.
  const std::string folder = tmp.path().string();
  // The lengths passed to std::string keep the NUL: "/good.json", a NUL and ".evil" make 16
  // characters, and "/a", a NUL and ".txt" make 7.
  const fs::path read_path = path_from_utf8(folder + std::string("/good.json\0.evil", 16));
  const fs::path write_path = path_from_utf8(folder + std::string("/a\0.txt", 7));
  // The NUL is really inside the path; cut at the NUL, the path would name good.json, which is
  // readable, or overwrite a, which holds "kept".
  ASSERT_EQ(read_path.native().size(), folder.size() + 16);

  EXPECT_EQ(outcome(read_file(read_path)), "the path holds a NUL character");
  EXPECT_EQ(outcome(import_config(read_path)),
            "ファイルを読めません: the path holds a NUL character");
  EXPECT_EQ(outcome(check_file_target(write_path)), "the path holds a NUL character");
  EXPECT_EQ(outcome(export_config(dirs, write_path)),
            "ファイルに保存できません: the path holds a NUL character");
  EXPECT_EQ(contents(tmp / "a"), "kept");
  EXPECT_FALSE(fs::exists(tmp / "xdg"));
  // Only good.json and a remain in the folder, and the export made no config folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST(FileIoTest, AnOpenedFileReadsInPiecesToTheEnd) {
  TempDir tmp;
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  put(tmp / "data.bin", bytes);
  auto file = open_regular_file(tmp / "data.bin");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->size(), bytes.size());
  std::string read;
  // 997 does not divide 70000: 70 full reads give 69790 bytes, one read gives the last 210, and
  // the next read returns 0.
  char buffer[997];
  for (;;) {
    auto n = file->read_some(buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error();
    // read_some returns 0 only at the end of the file, which ends the loop.
    if (*n == 0) break;
    read.append(buffer, *n);
  }
  EXPECT_EQ(read, bytes);
}

}  // namespace
}  // namespace tapsmith
