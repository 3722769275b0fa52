// Linked into every test binary registered with SANDBOX (see qjv_add_test):
// outside the sandbox the whole binary skips before any fixture is made, so
// no member, set-up or tear-down touches the machine's /etc, /dev or /var/lock.
#include "testing/sandbox_guard.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kGuard =
    ::testing::AddGlobalTestEnvironment(new qjv_testing::SandboxOnly);

}  // namespace
