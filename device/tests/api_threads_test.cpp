// The application's thread polls the API while the USB events thread opens
// and closes the port: the port object is never released under a reader and
// the buffers are never shared. Runs in the sandbox, and under TSan.
#include "device/api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/tests/command_test_support.h"
#include "testing/pty.h"
#include "device/u_serial.h"

using namespace device_test;

namespace {

TEST(ApiThreads, PollingWhileThePortOpensAndCloses) {
  LogReader::Get();  // the log at level 9: every entry takes the log's lock under the port guard
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyACM0");
  std::atomic<bool> Done{false};
  std::atomic<int> Bytes{0};

  std::thread Events([&] {
    for (int I = 0; I < 40; ++I) {
      U_serial::OpenComm("COM50");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      U_serial::Close_Comm();
    }
    Done = true;
  });
  std::thread Keypad([&] {
    while (!Done) {
      (void)!::write(P.master(), "\x01", 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread Drain([&] {  // what the application sends goes nowhere
    char Buf[256];
    while (!Done) {
      pollfd Pf{P.master(), POLLIN, 0};
      if (::poll(&Pf, 1, 10) > 0) (void)!::read(P.master(), Buf, sizeof Buf);
    }
  });

  uint8_t Out[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  while (!Done) {
    uint8_t B = 0;
    if (Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0)) Bytes += Get_Data_Rs(50, &B, 1);
    In_Queue(50);
    send_data_rs(50, CMD_ENABLE);
    send_buffer_rs(50, Out, 8);
  }
  Events.join();
  Keypad.join();
  Drain.join();
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_GE(Bytes.load(), 0);
}

}  // namespace
