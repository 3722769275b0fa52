/*
 * Wraps a pthread whose body runs in the derived Execute, reached through the static Trampoline.
 * Start creates the thread once, WaitFor joins it once, and the destructor joins before the object
 * goes.
 */
#include "console/posix_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

PosixThread::PosixThread(size_t Stack_Size, Priority Level)
    : Stack_Size_(Stack_Size), Level_(Level) {}

PosixThread::~PosixThread() { WaitFor(); }

void PosixThread::Start() {
  if (Started_) return;
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  int Error = pthread_attr_setstacksize(&Attr, Stack_Size_);
  if (Error == 0) Error = pthread_create(&Handle_, &Attr, &PosixThread::Trampoline, this);
  pthread_attr_destroy(&Attr);
  // On failure Started_ stays false, so a later Start may try again.
  if (Error != 0) throw std::system_error(Error, std::generic_category(), "cannot start a thread");
  Started_ = true;
}

void PosixThread::WaitFor() {
  if (!Started_ || Joined_) return;
  pthread_join(Handle_, nullptr);
  Joined_ = true;
}

void* PosixThread::Trampoline(void* Self) {
  auto* Thread = static_cast<PosixThread*>(Self);
  if (Thread->Level_ == Priority::Lower) {
    // Under the normal time-sharing policy a thread's niceness is its own:
    // one step nicer is one step below normal. Failing to change it is harmless.
    const pid_t Tid = gettid();
    // getpriority may legitimately return -1, so only errno tells a failure apart.
    errno = 0;
    const int Nice = getpriority(PRIO_PROCESS, static_cast<id_t>(Tid));
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Nice + 1);
  }
  try {
    Thread->Execute();
  } catch (...) {
    // An error from HandleError is swallowed too, so nothing escapes the thread function.
    try {
      Thread->HandleError(std::current_exception());
    } catch (...) {
    }
  }
  return nullptr;
}
