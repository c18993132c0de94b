// The limits of the X11 tests' waits. Each catches a hang and measures nothing, so a loaded
// machine only needs a larger one: a limit is its value on an idle machine times
// TAPSMITH_TEST_TIMEOUT_SCALE, which ctest sets from the build setting of that name (1 when the
// test runs by hand without it).
#pragma once

#include <chrono>
#include <cstdlib>

namespace tapsmith::test {

inline int timeout_scale() {
  static const int scale = [] {
    const char* text = std::getenv("TAPSMITH_TEST_TIMEOUT_SCALE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return value >= 1 ? value : 1;
  }();
  return scale;
}

// `idle`, as it holds on this machine.
template <class Rep, class Period>
std::chrono::duration<Rep, Period> limit(std::chrono::duration<Rep, Period> idle) {
  return idle * timeout_scale();
}

}  // namespace tapsmith::test
