// Tests that change /etc, /dev or /var/lock run only inside testing/sandbox.
// Outside it they skip and touch nothing: a fixture derived from SandboxTest
// has its own set-up and tear-down run only once the guard has let it in, and
// every binary registered with SANDBOX skips all its tests before any fixture
// is made (sandbox_only.cpp, linked in by qjv_add_test).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>

namespace qjv_testing {

// Set to "1" by testing/sandbox once its mounts are in place.
inline constexpr const char* kSandboxVariable = "QJV_IN_SANDBOX";

inline constexpr const char* kOutsideSandbox =
    "outside testing/sandbox: this test changes /etc, /dev or /var/lock, so it is skipped";

// Whether the last mount on `point` in a mount table (the text of
// /proc/self/mountinfo) is an overlay: a later mount hides the ones below it.
inline bool IsOverlayMount(std::istream& mountinfo, const std::string& point) {
  bool overlay = false;
  std::string line;
  while (std::getline(mountinfo, line)) {
    // Fields: id parent major:minor root mount-point options [optional...] - fstype source ...
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    if (!(fields >> id >> parent >> device >> root >> mountPoint) || mountPoint != point) continue;
    const size_t dash = line.find(" - ");
    std::string fsType;
    if (dash != std::string::npos) std::istringstream(line.substr(dash + 3)) >> fsType;
    overlay = fsType == "overlay";
  }
  return overlay;
}

// Inside the sandbox: its variable is set and /etc and /dev are overlays.
// Either alone is not enough: a shell may pass the variable on, and a
// container may well have overlays of its own.
inline bool InsideSandbox() {
  const char* mark = std::getenv(kSandboxVariable);
  if (!mark || std::string(mark) != "1") return false;
  for (const char* point : {"/etc", "/dev"}) {
    std::ifstream mounts("/proc/self/mountinfo");
    if (!IsOverlayMount(mounts, point)) return false;
  }
  return true;
}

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
