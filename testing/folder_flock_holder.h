// A user who may only read a folder holding its flock: the lock every store
// takes on the data folder, held by someone who cannot write there.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testing/shared_folder.h"

namespace qjv_testing {

// Makes `folder` readable by all, then starts a child that, as the unprivileged
// user nobody (kNobody), takes an exclusive flock on it and keeps it until release() or
// the end of this object. Needs root.
class FolderFlockHolder {
 public:
  explicit FolderFlockHolder(const std::string& folder) {
    int ready[2], hold[2];
    if (::chmod(folder.c_str(), 0755) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      char byte = 1;
      ::close(hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(10);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(11);
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char byte = 0;
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~FolderFlockHolder() { release(); }
  FolderFlockHolder(const FolderFlockHolder&) = delete;
  FolderFlockHolder& operator=(const FolderFlockHolder&) = delete;

  // Whether the child holds the lock.
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

  // Ends the child, and so its lock; answers whether it ended as planned.
  bool release() {
    if (hold_ >= 0) {
      ::close(hold_);
      hold_ = -1;
    }
    if (pid_ > 0 && !reaped_) {
      int status = 0;
      reaped_ = ::waitpid(pid_, &status, 0) == pid_;
      endedWell_ = reaped_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return endedWell_;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
  bool reaped_ = false;
  bool endedWell_ = false;
};

}  // namespace qjv_testing
