// A process id for tests of stale locks and copies: one no process holds.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qjv_testing {

// The id of a child that has ended and been reaped; until the system hands it
// out again no process has it.
inline pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace qjv_testing
