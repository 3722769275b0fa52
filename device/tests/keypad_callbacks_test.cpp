// The device callbacks' shared part over a pty keypad: the port number taken
// from the attributes' fourth word, kept until removal (-1 after it), and the
// keys enabled on arrival. Runs in the sandbox (a link in /dev, /var/lock).
#include "device/keypad_callbacks.h"

#include <gtest/gtest.h>

#include <memory>

#include "device/api.h"
#include "device/tests/command_test_support.h"
#include "device/u_serial.h"
#include "testing/pty.h"
#include "testing/sandbox_guard.h"

using namespace device_test;

namespace {

// What the announcement saw: its argument and the atomic at that moment.
int32_t Announced = 0;
int32_t Porta_When_Announced = 0;

class Keypad_Callbacks_Test : public qjv_testing::SandboxTest {
 protected:
  void SetUpInSandbox() override {
    Keypad = std::make_unique<qjv_testing::Pty>();
    Link = std::make_unique<Dev_Link>(Keypad->slave_path(), "/dev/ttyACM0");
    ASSERT_TRUE(U_serial::OpenComm("COM50"));  // as the keypad detection opens it
    LogReader::Get().Mark();
  }
  void TearDownInSandbox() override {
    U_serial::Close_Comm();
    Link.reset();
    Keypad.reset();
  }

  std::unique_ptr<qjv_testing::Pty> Keypad;
  std::unique_ptr<Dev_Link> Link;
};

// Only the fourth word names the port: the others differ from it.
_T_Attributes Attributes_With_Port(uint16_t Port) {
  _T_Attributes A;
  A.Reserved1 = 11;
  A.Reserved2 = 12;
  A.Reserved3 = 13;
  A.Com_Port = Port;
  A.Reserved5 = 15;
  A.Text1 = "COM99";
  return A;
}

TEST_F(Keypad_Callbacks_Test, ArrivalKeepsThePortAndEnablesTheKeysRemovalForgetsIt) {
  static std::atomic<int32_t> Porta{0};
  for (uint16_t Port : {uint16_t{7}, uint16_t{50}, uint16_t{0}}) {
    SCOPED_TRACE(Port);
    LogReader::Get().Mark();
    Announced = Porta_When_Announced = -2;
    EXPECT_TRUE(Keypad_Callbacks::Arrival(Porta, Attributes_With_Port(Port), [](int32_t P) {
      Announced = P;
      Porta_When_Announced = Porta.load();
    }));
    EXPECT_EQ(Porta.load(), Port);
    EXPECT_EQ(Announced, Port);
    EXPECT_EQ(Porta_When_Announced, Port) << "announced before the port was kept";
    EXPECT_EQ(Keypad->read(1, std::chrono::seconds(10)), "\x0F");
    EXPECT_TRUE(LogReader::Get().Has("<-send_data_rs(" + std::to_string(Port) + ",15)"));

    EXPECT_TRUE(Keypad_Callbacks::Removal(Porta));
    EXPECT_EQ(Porta.load(), -1);
    EXPECT_TRUE(LogReader::Get().Has("<-Close_Comm(" + std::to_string(Port) + ")"));
  }
}

TEST_F(Keypad_Callbacks_Test, ArrivalWithoutAnAnnouncementStillEnablesTheKeys) {
  std::atomic<int32_t> Porta{-1};
  EXPECT_TRUE(Keypad_Callbacks::Arrival(Porta, Attributes_With_Port(3)));
  EXPECT_EQ(Porta.load(), 3);
  EXPECT_EQ(Keypad->read(1, std::chrono::seconds(10)), "\x0F");
  EXPECT_TRUE(Keypad_Callbacks::Configure_Port(Porta.load(), 9600)) << "the port is open";
}

}  // namespace
