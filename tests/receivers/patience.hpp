// The limits of the receiver tests' waits, on the X11 tests' one setting (test_limits.hpp): they
// catch hangs and measure nothing.
#pragma once

#include <chrono>

#include "test_limits.hpp"

namespace tapsmith::test {

// Any one wait: a receiver's start, an answer, a save, the whole text.
inline std::chrono::milliseconds patience() {
  return limit(std::chrono::milliseconds(60'000));
}

// How long a receiver may show no progress after the program has stopped typing before what it
// holds is taken as all that arrived.
inline std::chrono::milliseconds settle() {
  return limit(std::chrono::milliseconds(5'000));
}

}  // namespace tapsmith::test
