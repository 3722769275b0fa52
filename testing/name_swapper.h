// Another user's process that swaps two names of a folder over and over
// (renameat2 with RENAME_EXCHANGE, so each name always holds something), for
// tests of a name changed between its check and its use. Starting it as
// another user needs root; in a sticky folder that user must own both entries.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <new>
#include <string>
#include <thread>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace qjv_testing {

class NameSwapper {
 public:
  // Exit codes of a swapper that ended by itself.
  static constexpr int kNoUser = 100;     // could not become `user`
  static constexpr int kSwapFailed = 101;  // a swap failed

  // Starts swapping `a` and `b` as `user` (user and group) and answers once the
  // first swap is done, or the swapper has ended.
  NameSwapper(const std::string& a, const std::string& b, uid_t user) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    swaps_ = new (shared) std::atomic<long>(0);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(kNoUser);
      for (;;) {
        if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
          ::_exit(kSwapFailed);
        swaps_->fetch_add(1);
      }
    }
    while (swaps_->load() == 0 && Runs()) std::this_thread::yield();
  }
  ~NameSwapper() {
    Stop();
    if (swaps_ != nullptr) ::munmap(swaps_, sizeof(std::atomic<long>));
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  // Whether it is still swapping; once it has ended, status() tells how.
  bool Runs() {
    if (!ended_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return pid_ > 0 && !ended_;
  }
  // Ends it (killed and reaped); answers whether it was still swapping.
  bool Stop() {
    const bool ran = Runs();
    if (ran) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    return ran;
  }
  long Swaps() const { return swaps_ != nullptr ? swaps_->load() : 0; }
  int status() const { return status_; }

 private:
  std::atomic<long>* swaps_ = nullptr;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace qjv_testing
