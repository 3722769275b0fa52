/*
 * Start makes the pthread with the stored stack size and runs Execute through Trampoline.
 * Terminate raises a flag the body polls and wakes Sleep_Or_Terminated. WaitFor joins at most
 * once. The destructor ends a still-running thread unless the thread itself is destroying the
 * object.
 */
#include "device/hid_thread.h"

#include <chrono>

PosixThread::PosixThread(std::size_t Stack_Bytes) : Stack_Size(Stack_Bytes) {}

PosixThread::~PosixThread() {
  // A derived class whose body uses its own members must end the thread in its
  // own destructor; this is the last safety net.
  if (Has_Thread && !Joined && !pthread_equal(pthread_self(), Handle)) {
    Terminate();
    WaitFor();
  }
}

void* PosixThread::Trampoline(void* Self) {
  auto* thread = static_cast<PosixThread*>(Self);
  try {
    thread->Execute();
  } catch (...) {
  }
  // Set after Execute returns or throws; the release store lets a reader of Finished() see
  // everything the body wrote.
  thread->Finished_Flag.store(true, std::memory_order_release);
  return nullptr;
}

bool PosixThread::Start() {
  if (Has_Thread) return false;
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, Stack_Size);
    if (rc == 0) rc = pthread_create(&Handle, &attr, &Trampoline, this);
    pthread_attr_destroy(&attr);
  }
  Start_Error_Code = rc;
  if (rc != 0) return false;
  Has_Thread = true;
  return true;
}

void PosixThread::Terminate() {
  {
    // The flag is stored under Wake_Guard so a sleeper between its predicate check and its wait
    // cannot miss the notify.
    std::lock_guard<std::mutex> lock(Wake_Guard);
    Terminate_Flag.store(true, std::memory_order_release);
  }
  Wake.notify_all();
}

void PosixThread::WaitFor() {
  if (!Has_Thread || Joined) return;
  pthread_join(Handle, nullptr);
  Joined = true;
}

void PosixThread::Sleep_Or_Terminated(unsigned Ms) {
  std::unique_lock<std::mutex> lock(Wake_Guard);
  Wake.wait_for(lock, std::chrono::milliseconds(Ms), [this] { return Terminated(); });
}
