// Another user at work on a name while the code under test uses it: a child
// process, running as that user, exchanges two names of one folder
// (renameat2 with RENAME_EXCHANGE) in a loop until the test ends it. With one
// name a file and the other a link, the first name flips between the two.
// Needs root (the child gives itself the other user's ids).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace qjv_testing {

class NameSwapper {
 public:
  NameSwapper(const std::string& first, const std::string& second, uid_t user) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
    swaps_ = new (shared) std::atomic<long>(0);
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
      if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) ::_exit(3);
      for (;;)
        if (::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), 2 /* RENAME_EXCHANGE */) == 0)
          swaps_->fetch_add(1, std::memory_order_relaxed);
    }
  }
  ~NameSwapper() {
    Stop();
    ::munmap(swaps_, sizeof(std::atomic<long>));
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // The exchanges made so far.
  long Swaps() const { return swaps_->load(std::memory_order_relaxed); }

  // Ends the child; the names stay as its last exchange left them.
  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::atomic<long>* swaps_ = nullptr;
};

}  // namespace qjv_testing
