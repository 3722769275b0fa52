// A small thread class over pthreads: a chosen stack size, created suspended,
// started once, a terminate request, and a wait for the end. The body is the
// derived class's Execute; an error escaping it ends the thread and is handed
// to HandleError.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <exception>

class PosixThread {
 public:
  enum class Priority { Normal, Lower };

  explicit PosixThread(size_t Stack_Size, Priority Level = Priority::Normal);
  // Waits for the thread's end when it was started.
  virtual ~PosixThread();
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  // Creates the system thread; throws std::system_error when it cannot.
  void Start();
  void Terminate() { Terminated_ = true; }
  // Blocks until Execute has returned (or ended by an error).
  void WaitFor();

 protected:
  virtual void Execute() = 0;
  virtual void HandleError(std::exception_ptr /*Error*/) {}
  bool Terminated() const { return Terminated_; }

 private:
  static void* Trampoline(void* Self);

  size_t Stack_Size_;
  Priority Level_;
  pthread_t Handle_{};
  bool Started_ = false;
  bool Joined_ = false;
  std::atomic<bool> Terminated_{false};
};
