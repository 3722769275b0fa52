// A small thread class over pthreads, the stand-in for the runtime's thread
// class: created suspended with a chosen stack size, started once, asked to
// end through a flag the thread body polls, and waited for.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The runtime's default thread stack: 4 MiB, for the USB events thread and the
// console's polling thread alike.
inline constexpr std::size_t Default_Stack_Size = 4 * 1024 * 1024;

class PosixThread {
 public:
  // Nothing runs until Start(); the pthread itself is made by Start(), so a
  // thread that is never started costs nothing.
  explicit PosixThread(std::size_t Stack_Bytes);
  virtual ~PosixThread();  // asks a running thread to end and waits for it

  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  // Starts the thread body. False when the thread was already started or the
  // system refused to create it (errno-style code kept in Start_Error()).
  bool Start();
  int Start_Error() const { return Start_Error_Code; }

  // Asks the body to end; wakes a Sleep_Or_Terminated() in progress.
  void Terminate();
  bool Terminated() const { return Terminate_Flag.load(std::memory_order_acquire); }

  // Waits until the body has ended; at once when it was never started.
  // Must not be called from the thread itself.
  void WaitFor();

  bool Started() const { return Has_Thread; }
  bool Finished() const { return Finished_Flag.load(std::memory_order_acquire); }

 protected:
  // The thread body. An exception that leaves it is swallowed: a worker must
  // not take the process down with it.
  virtual void Execute() = 0;

  // Sleeps Ms milliseconds or until Terminate(), whichever comes first.
  void Sleep_Or_Terminated(unsigned Ms);

 private:
  static void* Trampoline(void* Self);

  std::size_t Stack_Size;
  pthread_t Handle{};
  bool Has_Thread = false;
  bool Joined = false;
  int Start_Error_Code = 0;
  std::atomic<bool> Terminate_Flag{false};
  std::atomic<bool> Finished_Flag{false};
  std::mutex Wake_Guard;
  std::condition_variable Wake;
};
