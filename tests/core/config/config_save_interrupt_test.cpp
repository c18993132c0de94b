// A save interrupted at any moment (the process killed, the file size limit reached) must
// leave config.json holding either the configuration before the save or the one saved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/config/config_file.hpp"
#include "core/config/config_json.hpp"
#include "core/file_io.hpp"
#include "platform/linux/app_dirs.hpp"
#include "printers.hpp"
#include "temp_dir.hpp"

namespace tapsmith {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Large enough that writing it takes a while, so kills land inside the write.
Config sizeable(const std::string& tag, int tabs) {
  Config c{.tabs = {}, .useClipboard = tag == "a"};
  for (int t = 0; t < tabs; ++t) {
    Tab tab{.id = tag + std::to_string(t), .name = "タブ" + tag, .snippets = {}};
    for (int s = 0; s < 5; ++s) {
      tab.snippets.push_back(Snippet{.id = std::to_string(s),
                                     .text = std::string(400, tag[0]) + "\n改行のある定型文",
                                     .hotkey = std::nullopt,
                                     .memo = tag});
    }
    c.tabs.push_back(std::move(tab));
  }
  return c;
}

// What config.json reads as, straight from the bytes: no fallback to the default.
std::optional<Config> stored(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_config(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Kills a child process that saves over and over. The child replaces the file with ready
// texts, so nearly all of its time is spent inside the replacement, where a kill would hurt.
TEST(ConfigSaveInterruptTest, KilledWhileSavingLeavesOldOrNew) {
  TempDir tmp;
  const XdgAppDirs dirs((tmp / "xdg").string(), std::nullopt);
  const fs::path file = *config_path(dirs);
  const Config a = sizeable("a", 1000);
  const Config b = sizeable("b", 700);  // shorter, so a cut "a" could never pass for "b"
  const std::string texts[] = {serialize_config_pretty(a), serialize_config_pretty(b)};
  ASSERT_TRUE(write_config(dirs, a));

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 5000);
  for (int round = 0; round < 100; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 1;; ++i)
        (void)dirs.replace_file(file, texts[i % 2]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const auto now = stored(file);
    ASSERT_TRUE(now.has_value()) << "config.json unreadable after round " << round;
    ASSERT_TRUE(*now == a || *now == b) << "config.json holds a third configuration";
  }
  // The next save clears away what the killed saves left.
  ASSERT_TRUE(write_config(dirs, b));
  EXPECT_EQ(test::names_in(file.parent_path()), std::vector<std::string>{"config.json"});
}

// A process id that belongs to no process: a child that has ended and been waited for.
pid_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(ConfigSaveInterruptTest, ASaveRemovesOnlyTheStaleTemporaryFilesOfConfigJson) {
  TempDir tmp;
  const XdgAppDirs dirs((tmp / "xdg").string(), std::nullopt);
  const fs::path file = *config_path(dirs);
  ASSERT_TRUE(write_config(dirs, sizeable("a", 1)));
  const fs::path dir = file.parent_path();
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getpid());
  const auto minutes_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  enum Kind { kFile, kFolder, kLink };
  const struct {
    std::string name;
    Kind kind;
    bool old;
    bool removed;
  } cases[] = {
      {".config.json.tmp-" + dead + "-0123456789ab", kFile, false, true},   // writer gone
      {".config.json.tmp-" + live + "-0123456789ab", kFile, false, false},  // a live save
      {".config.json.tmp-" + live + "-ba9876543210", kFile, true, true},    // pid taken again
      {".config.json.tmp-00000000000f", kFile, false, false},               // no pid: only when old
      {".config.json.tmp-00000000000e", kFile, true, true},
      {".config.json.tmp-" + dead + "-0123456789ac", kFolder, true, false},  // not a file
      {".config.json.tmp-" + dead + "-0123456789ad", kLink, true, false},
      {".config.json.tmp-0-0123456789ab", kFile, true, false},            // 0 names no process
      {".config.json.tmp-" + dead + "-0123456789a", kFile, true, false},  // not our name
      {".config.json.tmp-" + dead + "-x", kFile, true, false},
      {".other.json.tmp-" + dead + "-0123456789ab", kFile, true, false},
      {"config.json.tmp-" + dead + "-0123456789ab", kFile, true, false},
      {"notes.txt", kFile, true, false},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    if (c.kind == kFile) std::ofstream(path) << "partial";
    if (c.kind == kFolder) fs::create_directory(path);
    if (c.kind == kLink) fs::create_symlink(file, path);
    if (c.old && c.kind != kLink) fs::last_write_time(path, minutes_ago);
  }
  const std::string before = *read_file(file);

  ASSERT_TRUE(write_config(dirs, sizeable("b", 1)));
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  }
  EXPECT_NE(*read_file(file), before);
}

// Two copies of the program saving at the same moment never take each other's temporary file:
// every save succeeds, and nothing is left over.
TEST(ConfigSaveInterruptTest, ConcurrentSavesOfTwoProcessesAllSucceed) {
  TempDir tmp;
  const XdgAppDirs dirs((tmp / "xdg").string(), std::nullopt);
  const fs::path file = *config_path(dirs);
  ASSERT_TRUE(write_config(dirs, sizeable("a", 1)));
  const std::string texts[] = {serialize_config_pretty(sizeable("a", 20)),
                               serialize_config_pretty(sizeable("b", 20))};
  pid_t children[2];
  for (int n = 0; n < 2; ++n) {
    children[n] = fork();
    ASSERT_GE(children[n], 0);
    if (children[n] == 0) {
      int failures = 0;
      for (int i = 0; i < 300; ++i)
        failures += dirs.replace_file(file, texts[n]) ? 0 : 1;
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  const std::string now = *read_file(file);
  EXPECT_TRUE(now == texts[0] || now == texts[1]);
  EXPECT_EQ(test::names_in(file.parent_path()), std::vector<std::string>{"config.json"});
}

// Restores the file size limit and the signal's handling when the scope ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

TEST(ConfigSaveInterruptTest, FailedWriteKeepsTheStoredFile) {
  TempDir tmp;
  const XdgAppDirs dirs((tmp / "xdg").string(), std::nullopt);
  const fs::path file = *config_path(dirs);
  const Config small = sizeable("a", 1);
  const Config large = sizeable("b", 40);
  ASSERT_TRUE(write_config(dirs, small));
  const std::string before = *read_file(file);

  Status saved;
  {
    FileSizeLimit limit(before.size() + 512);
    saved = write_config(dirs, large);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "設定を保存できません: File too large");
  EXPECT_EQ(*read_file(file), before);
  EXPECT_EQ(load_config(dirs), small);
  // The partial temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tapsmith
