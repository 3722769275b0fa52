// Another user at work on a name that is missing or a link of theirs, in a
// folder of /tmp's kind: a child process running as nobody makes its link at
// `at` to each of `targets` in turn and takes it away again, until the test
// ends it. Needs root.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/shared_folder.h"

namespace qjv_testing {

class LinkFlipper {
 public:
  LinkFlipper(const std::string& at, const std::vector<std::string>& targets) : at_(at) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // the child: system calls only
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(qjv_testing::kNobody) != 0 || ::setuid(qjv_testing::kNobody) != 0)
      ::_exit(1);
    // each state lasts a varying while, so a writer meets both, long and short
    struct stat st;
    const auto keep = [&](unsigned looks) {
      for (unsigned i = 0; i < looks; ++i) (void)::lstat(at.c_str(), &st);
    };
    for (unsigned cycle = 0;; ++cycle)
      for (const std::string& target : targets) {
        (void)::symlink(target.c_str(), at.c_str());
        keep(cycle % 32);
        (void)::unlink(at.c_str());
        keep(cycle / 7 % 32);
      }
  }
  ~LinkFlipper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Waits until the link has been seen at its name; false when the child ended first.
  bool Started() const {
    for (;;) {
      struct stat st {};
      if (::lstat(at_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
      if (pid_ < 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0) return false;
    }
  }

 private:
  std::string at_;
  pid_t pid_ = -1;
};

}  // namespace qjv_testing
