// Waiting for real, cut short once the program quits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/system/platform.hpp"

namespace tapsmith {

class SystemSleeper final : public Sleeper {
 public:
  // Returns after `duration`, or at once when stop() was called (before or during the wait).
  void sleep_for(std::chrono::milliseconds duration) override {
    sleep_until(std::chrono::steady_clock::now() + duration);
  }
  void sleep_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    woken_.wait_until(lock, until, [&] { return stopped_; });
  }

  // Every wait from now on ends at once.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    woken_.notify_all();
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool stopped_ = false;
};

}  // namespace tapsmith
