// Waiting for real.
#pragma once

#include <thread>

#include "platform/platform.hpp"

namespace tapsmith {

// Blocks the calling thread for the whole duration with std::this_thread::sleep_for; no member can
// end a wait early.
class SystemSleeper final : public Sleeper {
 public:
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace tapsmith
