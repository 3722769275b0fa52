// The flat API over a pty keypad: the port number is only logged, reads take
// what is waiting, the bounds a bad caller passes are clamped, and each entry
// writes its exact log lines. Runs in the sandbox.
#include "device/api.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "device/log.h"
#include "device/serial_port.h"
#include "device/tests/command_test_support.h"
#include "testing/pty.h"
#include "device/u_serial.h"

using namespace device_test;

namespace {

// Formats a pointer as 16 upper-case hex digits padded with zeros, the form the send_buffer_rs log
// lines use.
std::string Hex(const void* P) {
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(P));
  return Buf;
}

class Api : public ::testing::Test {
 protected:
  // Each test marks the log first, so the checks look at its own lines. TearDown closes the port,
  // so every test starts with no keypad open.
  void SetUp() override { Log().Mark(); }
  void TearDown() override { U_serial::Close_Comm(); }
  LogReader& Log() { return LogReader::Get(); }
  // Opens the keypad's port the way the keypad detection does.
  void Plug() {
    ASSERT_TRUE(U_serial::OpenComm("COM50"));
    Log().Mark();
  }
  void Wait_For_Waiting(int32_t N) {
    // Bytes written to the pty arrive asynchronously, so the test polls In_Queue until N are
    // waiting. It then marks the log, so the polling's own In_Queue lines cannot satisfy later
    // checks.
    ASSERT_TRUE(WaitUntil([N] { return In_Queue(0) == N; })) << "waiting for " << N << " bytes";
    Log().Mark();
  }
  qjv_testing::Pty P;
  Dev_Link L{P.slave_path(), "/dev/ttyACM0"};
};

TEST_F(Api, WithoutAKeypadNothingIsReadOrSent) {
  // With no keypad port open, Open_Comm_Rs reports false, whatever arguments it is given.
  EXPECT_FALSE(Open_Comm_Rs(7, 9600, 8, 0, 0, 0, 5, 25));
  EXPECT_FALSE(Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0));
  uint8_t Dest[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(Get_Data_Rs(7, Dest, 1), 0);
  // A failed read leaves the caller's buffer untouched.
  EXPECT_EQ(Dest[0], 0xAA);
  send_data_rs(7, CMD_ENABLE);
  EXPECT_EQ(In_Queue(7), 0);
  EXPECT_EQ(Get_State(7), 0);
  // Nothing reaches the pty within 200 ms.
  EXPECT_EQ(P.read(1, std::chrono::milliseconds(200)), "");
  EXPECT_TRUE(Log().Has("->Get_Data_Rs"));
  EXPECT_TRUE(Log().Has("<-Get_Data_Rs(buf,1)=0"));
  EXPECT_TRUE(Log().Has("->send_data_rs"));
  // The log shows the command byte in decimal: CMD_ENABLE is 15, the 0x0F the pty receives in
  // later tests.
  EXPECT_TRUE(Log().Has("<-send_data_rs(7,15)"));
  EXPECT_TRUE(Log().Has("->In_Queue"));
  EXPECT_TRUE(Log().Has("<-In_Queue(7)=0"));
  EXPECT_TRUE(Log().Has("<-Get_State(7)=0"));
}

TEST_F(Api, ReadsOneBytePerCallInOrderWhateverThePortNumber) {
  Plug();
  EXPECT_TRUE(Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(Get_State(-1), 1);
  P.write("\x04\x01\x03");
  Wait_For_Waiting(3);
  std::string Got;
  // Three different port numbers all read the same open port, one byte each, in arrival order.
  for (int32_t Port : {50, -1, 12345}) {
    uint8_t B = 0xAA;
    ASSERT_EQ(Get_Data_Rs(Port, &B, 1), 1) << Port;
    Got += static_cast<char>(B);
  }
  EXPECT_EQ(Got, "\x04\x01\x03");
  uint8_t B = 0xAA;
  // With the queue empty, the call returns 0 and leaves B unchanged.
  EXPECT_EQ(Get_Data_Rs(50, &B, 1), 0);
  EXPECT_EQ(B, 0xAA);
  EXPECT_TRUE(Log().Has("<-Get_Data_Rs(buf,1)=1"));
  EXPECT_TRUE(Log().Has("<-Get_Data_Rs(buf,1)=0"));
}

TEST_F(Api, CountsOfZeroAndBelowDoNotTouchThePort) {
  Plug();
  P.write("\x02");
  Wait_For_Waiting(1);
  uint8_t B = 0xAA;
  for (int32_t Count : {0, -5}) {
    EXPECT_EQ(Get_Data_Rs(1, &B, Count), 0);
    EXPECT_TRUE(Log().Has("<-Get_Data_Rs(buf," + std::to_string(Count) + ")=0"));
  }
  // The absence of the port's read log line shows that no read was tried for these counts.
  EXPECT_FALSE(Log().Has("Read_Comm ok"));
  EXPECT_EQ(B, 0xAA);
  EXPECT_EQ(In_Queue(1), 1);
}

// More than the receive buffer holds is cut to 96 bytes: nothing is written
// past them and the rest stays waiting.
TEST_F(Api, CountsAbove96AreClamped) {
  Plug();
  P.write(std::string(100, 'k'));
  Wait_For_Waiting(100);
  uint8_t Dest[200];
  std::memset(Dest, 0xAA, sizeof Dest);
  // 200 are asked for and 96 delivered, Dest[96] keeps its filler, and 100 - 96 = 4 bytes stay
  // waiting.
  EXPECT_EQ(Get_Data_Rs(1, Dest, 200), 96);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Dest), 96), std::string(96, 'k'));
  EXPECT_EQ(Dest[96], 0xAA);
  EXPECT_TRUE(Log().Has("<-Get_Data_Rs(buf,200)=96"));
  EXPECT_EQ(In_Queue(1), 4);
}

TEST_F(Api, SendsAByteOrABufferWithItsLogLines) {
  Plug();
  send_data_rs(3, CMD_DISABLE);
  EXPECT_EQ(P.read(1, std::chrono::seconds(10)), "\x0E");
  EXPECT_TRUE(Log().Has("->send_data_rs"));
  EXPECT_TRUE(Log().Has("<-send_data_rs(3,14)"));

  const uint8_t Data[] = {'h', 'e', 'l', 'l', 'o'};
  send_buffer_rs(3, Data, 5);
  EXPECT_EQ(P.read(5, std::chrono::seconds(10)), "hello");
  // The byte just past the sent data in Tx_Buffer is set to 0.
  EXPECT_EQ(U_serial::Tx_Buffer[5], 0);
  EXPECT_TRUE(Log().Has("->send_buffer_rs"));
  EXPECT_TRUE(Log().Has("<-send_buffer_rs(3,0x" + Hex(Data) + ",5)"));
}

TEST_F(Api, SendBufferLengthsOutsideTheBufferAreClamped) {
  Plug();
  uint8_t Big[600];
  std::memset(Big, 'b', sizeof Big);
  struct Case {
    int32_t Length;
    size_t Sent;
  } Cases[] = {{0, 0}, {-3, 0}, {111, 111}, {112, 111}, {500, 111}};
  for (const auto& C : Cases) {
    U_serial::Tx_Buffer[0] = 0x77;
    send_buffer_rs(9, Big, C.Length);
    EXPECT_EQ(P.read(C.Sent, std::chrono::seconds(10)), std::string(C.Sent, 'b')) << C.Length;
    // A 100 ms read that finds nothing shows no extra byte followed.
    EXPECT_EQ(P.read(1, std::chrono::milliseconds(100)), "") << C.Length;  // and nothing more
    EXPECT_EQ(U_serial::Tx_Buffer[C.Sent], 0) << C.Length;
    EXPECT_TRUE(Log().Has("<-send_buffer_rs(9,0x" + Hex(Big) + "," + std::to_string(C.Length) + ")")) << C.Length;
  }
}

TEST_F(Api, CloseCommOnlyLogs) {
  Plug();
  // Close_Comm only logs: the port stays open, and a later command still reaches the pty.
  Close_Comm(50);
  EXPECT_TRUE(Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_TRUE(Log().Has("->Close_Comm"));
  EXPECT_TRUE(Log().Has("<-Close_Comm(50)"));
  send_data_rs(50, CMD_ENABLE);
  EXPECT_EQ(P.read(1, std::chrono::seconds(10)), "\x0F");
}

TEST_F(Api, InQueueCountsWaitingBytes) {
  Plug();
  P.write("abc");
  Wait_For_Waiting(3);
  EXPECT_EQ(In_Queue(4), 3);
  EXPECT_TRUE(Log().Has("->In_Queue"));
  EXPECT_TRUE(Log().Has("<-In_Queue(4)=3"));
}

TEST_F(Api, VersionLinksAndIds) {
  char Version[32];
  std::memset(Version, 'x', sizeof Version);
  Get_Dll_Version(Version);
  // The 19 bytes include the terminating NUL, and Version[19] keeping its filler shows nothing was
  // written past them.
  EXPECT_EQ(std::string(Version, 19), std::string("Serial V2.2 64bits\0", 19));
  EXPECT_EQ(Version[19], 'x');
  EXPECT_TRUE(Log().Has("<-Get_Dll_Version(Serial V2.2 64bits)"));

  // Link names map to tty names with or without the /dev/ prefix.
  EXPECT_EQ(Get_Tty_Of_Link("ttykzr0"), "ttyACM0");
  EXPECT_EQ(Get_Tty_Of_Link("/dev/ttykzrx2"), "ttyUSB2");

  std::vector<std::string> Ids{"kept"};
  // Get_Id_List appends one "@"-prefixed entry per name and keeps what the list held.
  Get_Id_List(Ids, {"ttyACM0", "ttyUSB9"});
  EXPECT_EQ(Ids, (std::vector<std::string>{"kept", "@ttyACM0", "@ttyUSB9"}));
}

// A log that cannot be written (here a folder in the file's place) loses its
// lines, also those of the port operations inside the entries: the key byte is
// still taken and the command still sent, and no exception leaves an entry.
TEST_F(Api, ABrokenLogKeepsNothingFromTheProgram) {
  Plug();
  P.write("\x03");
  Wait_For_Waiting(1);
  const std::string File = Log_State().Log_File;
  ASSERT_EQ(::unlink(File.c_str()), 0);
  // A folder in the log file's place makes every write fail, as the direct Write_Log call confirms
  // by throwing.
  ASSERT_EQ(::mkdir(File.c_str(), 0755), 0);
  ASSERT_THROW(Write_Log(1, "the log is broken"), std::system_error);

  uint8_t B = 0xAA;
  EXPECT_EQ(Get_Data_Rs(50, &B, 1), 1);
  EXPECT_EQ(B, 3);
  send_data_rs(50, CMD_ENABLE);
  EXPECT_EQ(P.read(1, std::chrono::seconds(10)), "\x0F");
  const uint8_t Data[] = {'o', 'k'};
  send_buffer_rs(50, Data, 2);
  EXPECT_EQ(P.read(2, std::chrono::seconds(10)), "ok");
  EXPECT_EQ(In_Queue(50), 0);
  std::vector<std::string> Ids;
  Get_Id_List(Ids, {"ttyACM0"});
  EXPECT_EQ(Ids, (std::vector<std::string>{"@ttyACM0"}));
  Close_Comm(50);
  EXPECT_TRUE(Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0));

  // Removing the folder lets later tests log again.
  ASSERT_EQ(::rmdir(File.c_str()), 0);
  Log().Mark();
}

TEST_F(Api, TheSixOldEntriesDoNothing) {
  Plug();
  Set_Dtr_Rs(1);
  Clr_Dtr_Rs(1);
  Set_Rts_Rs(1);
  Clr_Rts_Rs(1);
  EXPECT_EQ(Get_Cts_Rs(1), 0);
  EXPECT_EQ(Get_Dsr_Rs(1), 0);
  EXPECT_TRUE(Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0));
  // The six old entries write no log lines at all.
  EXPECT_EQ(Log().SinceMark(), "");
}

}  // namespace
