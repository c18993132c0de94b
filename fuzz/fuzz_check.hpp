// Stops the fuzzer with a message when a property of the code under test does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tapsmith::fuzzing {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

}  // namespace tapsmith::fuzzing
