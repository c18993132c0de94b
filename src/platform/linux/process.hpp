// Whether a process of this machine has ended, told by its pid.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>

namespace tapsmith {

// Only a positive pid names one process: 0 and -1 would name process groups in kill().
inline bool process_is_gone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace tapsmith
