// Tests that change /etc, /dev or /var/lock run only inside testing/sandbox.
// Outside it they skip and touch nothing: a fixture derived from SandboxTest
// has its own set-up and tear-down run only once the guard has let it in, and
// every binary registered with SANDBOX skips all its tests before any fixture
// is made (sandbox_only.cpp, linked in by qjv_add_test).
#pragma once

#include <gtest/gtest.h>

#include "testing/sandbox_check.h"

namespace qjv_testing {

inline constexpr const char* kOutsideSandbox =
    "outside testing/sandbox: this test changes /etc, /dev or /var/lock, so it is skipped";

// Base of every fixture that changes /etc, /dev or /var/lock. GoogleTest runs
// TearDown even after a SetUp that skipped or failed, so the guard owns both:
// derived fixtures put their work in SetUpInSandbox and TearDownInSandbox.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() final {
    if (!Inside()) GTEST_SKIP() << kOutsideSandbox;
    entered_ = true;
    SetUpInSandbox();
  }
  void TearDown() final {
    if (entered_) TearDownInSandbox();
  }

  virtual void SetUpInSandbox() {}
  // Runs after every SetUpInSandbox, even one that failed half-way.
  virtual void TearDownInSandbox() {}
  // Where the fixture believes it runs; the guard's own tests replace it.
  virtual bool Inside() const { return InsideSandbox(); }

 private:
  bool entered_ = false;
};

// The guard for a whole binary: a skip in a global environment's SetUp skips
// every test before any fixture is constructed.
class SandboxOnly : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!InsideSandbox()) GTEST_SKIP() << kOutsideSandbox;
  }
};

}  // namespace qjv_testing
