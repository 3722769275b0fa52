// Run outside the sandbox: the emulator must not touch the machine's /dev.
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/keypad_emulator.h"

TEST(KeypadEmulator, RefusesARealDev) { EXPECT_THROW(qjv_testing::Require_Sandbox(), std::runtime_error); }
