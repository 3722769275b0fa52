// The thread class under the polling thread: stack size, priority, start, wait,
// and an error that ends the body.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "console/posix_thread.h"

namespace {

// From inside the running thread, records its own stack size and nice value, and keeps the text of
// any error the body throws.
class Probe : public PosixThread {
 public:
  Probe(size_t stack, Priority level, bool fail) : PosixThread(stack, level), fail_(fail) {}
  // Waiting here keeps the thread from writing these members after they are destroyed.
  ~Probe() override { WaitFor(); }

  size_t stack = 0;
  int nice = 0;
  bool ran = false;
  std::string error;

 protected:
  void Execute() override {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // On Linux the nice value belongs to each thread, so asking with the thread id reads this
    // thread's own value.
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    ran = true;
    if (fail_) throw std::runtime_error("cannot write \"/x/QJV_DB\"");
  }
  void HandleError(std::exception_ptr e) override {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      error = x.what();
    }
  }

 private:
  bool fail_;
};

TEST(PosixThread, RunsWithItsStackAndPriorityUntilWaitedFor) {
  const int base = getpriority(PRIO_PROCESS, 0);
  struct Case {
    PosixThread::Priority level;
    int nice;
  };
  // Lower means one step nicer than the process; Normal means unchanged.
  for (const Case& c : {Case{PosixThread::Priority::Normal, base},
                        Case{PosixThread::Priority::Lower, base + 1}}) {
    Probe t(4 * 1024 * 1024, c.level, false);
    EXPECT_FALSE(t.ran) << "created suspended";
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.ran);
    // At least the size asked for, since the system may round it up.
    EXPECT_GE(t.stack, 4u * 1024 * 1024);
    EXPECT_EQ(t.nice, c.nice);
  }
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base) << "only the thread itself is lowered";
}

TEST(PosixThread, AnErrorEndsTheBodyAndReachesTheHandler) {
  Probe t(1024 * 1024, PosixThread::Priority::Normal, true);
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.ran);
  EXPECT_EQ(t.error, "cannot write \"/x/QJV_DB\"");
}

// Passes by returning: the destructor's WaitFor must not block on a thread that never started.
TEST(PosixThread, DestroyingAnUnstartedThreadDoesNotWait) {
  Probe t(1024 * 1024, PosixThread::Priority::Normal, false);
  SUCCEED();
}

}  // namespace
