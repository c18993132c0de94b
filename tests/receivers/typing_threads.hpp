// Tells when the program has finished typing a press: each press types on a detached thread of
// its own, which ends when the last key has been sent. The watch notes this process's threads
// before the press and then waits for the new unnamed ones (the program's typing threads; Qt's
// and GLib's threads carry names) to end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tapsmith::test {

class TypingThreads {
 public:
  TypingThreads() : main_name_(name_of(std::to_string(getpid()))), before_(unnamed()) {}

  // Whether every unnamed thread started since the watch was made has ended.
  bool all_ended() const {
    for (const std::string& id : unnamed()) {
      if (!before_.contains(id)) return false;
    }
    return true;
  }

  // Whether an unnamed thread started since the watch was made is running now.
  bool any_running() const { return !all_ended(); }

 private:
  static std::string name_of(const std::string& id) {
    std::ifstream in("/proc/self/task/" + id + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }

  // The threads that carry the process's own name, as threads nobody named do.
  std::set<std::string> unnamed() const {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      const std::string id = entry.path().filename().string();
      if (id != std::to_string(getpid()) && name_of(id) == main_name_) ids.insert(id);
    }
    return ids;
  }

  std::string main_name_;
  std::set<std::string> before_;
};

}  // namespace tapsmith::test
