// The keypad's serial port: COM numbering, opening by COM name and by path
// through links in /dev pointing at a pty, reads and writes, lock and ComPath
// files, the /dev/serial look-ups and the keypad probe. Runs in the sandbox.
#include "device/u_serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "device/serial_port.h"
#include "device/tests/command_test_support.h"
#include "posix/posix.h"
#include "testing/pty.h"
#include "testing/shared_folder.h"

using namespace device_test;
namespace fs = std::filesystem;

namespace {

// Each test starts with First_USB at 1 and a fresh log mark, and ends with the port closed.
// U_serial keeps its port, numbering and buffers as process-wide state, so one test would
// otherwise leak into the next.
class USerial : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests change First_USB. Resetting it here keeps a test's COM numbers from depending
    // on the test run before it.
    U_serial::First_USB = 1;
    // Log().Has looks only at what was logged after the latest mark, so each test sees just its
    // own lines.
    LogReader::Get().Mark();
  }
  void TearDown() override {
    // Close_Comm also deletes the lock file, so a test that fails midway leaves neither a port nor
    // a lock behind.
    U_serial::Close_Comm();
    U_serial::First_USB = 1;
  }
  LogReader& Log() { return LogReader::Get(); }
};

// --- COM numbering ---

TEST_F(USerial, TtyOfComFollowsFirstUsb) {
  // The cases give the mapping. COM50 and up is ttyACM(COM-50). From First_USB up to 49 it is
  // ttyUSB(COM-First_USB). Below First_USB it is ttyS(COM-1). For example, First_USB 5 and COM49
  // give ttyUSB44, and with First_USB 1, COM0 falls below and gives ttyS-1.
  struct Case {
    int32_t First, Com;
    const char* Tty;
  } Cases[] = {
      {1, 1, "ttyUSB0"},   {1, 49, "ttyUSB48"}, {1, 50, "ttyACM0"}, {1, 0, "ttyS-1"},   {1, 53, "ttyACM3"},
      {5, 1, "ttyS0"},     {5, 4, "ttyS3"},     {5, 5, "ttyUSB0"},  {5, 49, "ttyUSB44"}, {5, 53, "ttyACM3"},
      {50, 1, "ttyS0"},    {50, 49, "ttyS48"},  {50, 50, "ttyACM0"}, {50, 51, "ttyACM1"},
  };
  for (const auto& C : Cases) {
    U_serial::First_USB = C.First;
    EXPECT_EQ(U_serial::Tty_Of_Com(C.Com), C.Tty) << "First_USB " << C.First << ", COM" << C.Com;
  }
}

TEST_F(USerial, ComOfLinkNamesTheDeviceTheLinkPointsAt) {
  // In the cases, ttykzrx<N> is COM First_USB+N (First_USB 5 and ttykzrx1 give 6) and ttykzr<N> is
  // COM 50+N (ttykzr12 gives 62). A leading /dev/ is ignored. A name with no digits after its
  // prefix counts one below its base: ttykzr gives 49, and ttykzrx with First_USB 7 gives 6. Any
  // other name gives -1.
  struct Case {
    int32_t First;
    const char* Link;
    int32_t Com;
  } Cases[] = {
      {1, "ttykzrx3", 4},  {5, "ttykzrx3", 8},   {5, "/dev/ttykzrx1", 6}, {1, "/dev/ttykzr0", 50},
      {1, "ttykzr12", 62}, {1, "ttykzr", 49},     {7, "ttykzrx", 6},       {1, "ttykzrq", 49},
      {1, "ttyACM0", -1},
  };
  for (const auto& C : Cases) {
    U_serial::First_USB = C.First;
    EXPECT_EQ(U_serial::Com_Of_Link(C.Link), C.Com) << C.Link << " with First_USB " << C.First;
  }
}

TEST_F(USerial, ComExistsLooksForTheDevice) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB3");
  // With First_USB 1, COM4 is ttyUSB3, which the link makes exist; COM5 would be /dev/ttyUSB4,
  // which nothing creates.
  EXPECT_TRUE(U_serial::Com_Exists(4));
  EXPECT_FALSE(U_serial::Com_Exists(5));
}

// --- Opening, reading, writing, closing ---

TEST_F(USerial, OpenByComNameReadsOneBytePerCallAndWrites) {
  qjv_testing::Pty P;
  // COM50 maps to ttyACM0 whatever First_USB is, so the link sits at /dev/ttyACM0, and the lock
  // file is named after that tty.
  Dev_Link L(P.slave_path(), "/dev/ttyACM0");
  ASSERT_TRUE(U_serial::OpenComm("COM50"));
  EXPECT_TRUE(U_serial::Is_Comm_Open());
  EXPECT_EQ(U_serial::Com_Number, 50);
  EXPECT_EQ(U_serial::Com_Device, "/dev/ttyACM0");
  EXPECT_TRUE(Exists("/var/lock/LCK..ttyACM0"));
  EXPECT_TRUE(Log().Has("serial.Connect(COM50)=OK"));
  EXPECT_TRUE(Log().Has("<-OpenComm(COM50)=OK"));

  EXPECT_EQ(U_serial::Read_Comm(1), 0);  // nothing waiting: answers at once
  P.write("\x04\x02\x01");
  // Bytes reach the port side of the pty asynchronously. Waiting until all three are counted keeps
  // a Read_Comm from finding fewer and answering 0 early.
  ASSERT_TRUE(WaitUntil([] { return U_serial::serial->Bytes_Waiting() == 3; }));
  std::string Got;
  // Read_Comm(1) moves one byte into Rx_Buffer[0] per call, so three calls return the bytes in the
  // order they were written.
  for (int I = 0; I < 3; ++I) {
    ASSERT_EQ(U_serial::Read_Comm(1), 1);
    Got += static_cast<char>(U_serial::Rx_Buffer[0]);
  }
  EXPECT_EQ(Got, "\x04\x02\x01");
  EXPECT_EQ(U_serial::Read_Comm(1), 0);
  EXPECT_TRUE(Log().Has("Read_Comm ok"));

  // Write_Comm(n) sends the first n bytes of Tx_Buffer; the other end of the pty must receive both
  // within ten seconds.
  U_serial::Tx_Buffer[0] = 0x0F;
  U_serial::Tx_Buffer[1] = 0x0E;
  U_serial::Write_Comm(2);
  EXPECT_EQ(P.read(2, std::chrono::seconds(10)), "\x0F\x0E");

  // Open already: any name answers True and opens nothing.
  Log().Mark();
  EXPECT_TRUE(U_serial::OpenComm("COM7"));
  EXPECT_TRUE(Log().Has("<-OpenComm(COM7)=OK"));
  EXPECT_FALSE(Log().Has("serial.Connect(COM7)=OK"));
  EXPECT_EQ(U_serial::Com_Device, "/dev/ttyACM0");

  Log().Mark();
  U_serial::Close_Comm();
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_EQ(U_serial::Com_Number, -1);
  EXPECT_EQ(U_serial::Com_Device, "");
  EXPECT_EQ(U_serial::serial, nullptr);
  EXPECT_FALSE(Exists("/var/lock/LCK..ttyACM0"));
  EXPECT_TRUE(Log().Has("Close_Comm 50"));

  Log().Mark();
  U_serial::Close_Comm();  // nothing open: nothing logged
  EXPECT_FALSE(Log().Has("Close_Comm 50"));
  EXPECT_EQ(U_serial::Read_Comm(1), 0);
}

TEST_F(USerial, OpenByUsbComNameWithFirstUsb) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB1");
  // With First_USB 5, COM6 is ttyUSB(6-5), that is ttyUSB1.
  U_serial::First_USB = 5;
  ASSERT_TRUE(U_serial::OpenComm("COM6"));
  EXPECT_EQ(U_serial::Com_Number, 6);
  EXPECT_EQ(U_serial::Com_Device, "/dev/ttyUSB1");
}

TEST_F(USerial, OpenByPathHasNoComNumberAndOpensAgainAfterClose) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyKZR0");
  // Two rounds show that opening by path leaves Com_Number at -1, and that closing leaves nothing
  // behind that stops the same path from opening again.
  for (int Round = 0; Round < 2; ++Round) {
    Log().Mark();
    ASSERT_TRUE(U_serial::OpenComm("/dev/ttyKZR0")) << Round;
    EXPECT_EQ(U_serial::Com_Number, -1);
    EXPECT_EQ(U_serial::Com_Device, "/dev/ttyKZR0");
    EXPECT_TRUE(Log().Has("<-OpenComm(/dev/ttyKZR0)=OK"));
    P.write("\x03");
    // Read_Comm(5) returns how many bytes it got, here the single byte written. Polling until it
    // answers 1 covers the delay before the byte arrives.
    ASSERT_TRUE(WaitUntil([] { return U_serial::Read_Comm(5) == 1; }));
    EXPECT_EQ(U_serial::Rx_Buffer[0], 3);
    U_serial::Close_Comm();
    EXPECT_TRUE(Log().Has("Close_Comm -1"));
    EXPECT_FALSE(U_serial::Is_Comm_Open());
  }
}

TEST_F(USerial, FailedOpenLeavesThePortClosed) {
  // Nothing creates /dev/ttyUSB8 (COM9 with First_USB 1), so the open fails with ENOENT, logged
  // after "++". All port state stays at its closed values.
  EXPECT_FALSE(U_serial::OpenComm("COM9"));
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_EQ(U_serial::serial, nullptr);
  EXPECT_EQ(U_serial::Com_Number, -1);
  EXPECT_TRUE(Log().Has("++" + std::string(std::strerror(ENOENT))));
  EXPECT_TRUE(Log().Has("serial.Connect(COM9)=N_OK"));
  EXPECT_TRUE(Log().Has("<-OpenComm(COM9)=N_OK"));
}

TEST_F(USerial, ConnectCommLogsBadParametersAndGoesOn) {
  // These are the messages Connect_Comm logs, listed in the same order as the letters of each
  // case's Expected string.
  const char* Messages[] = {
      "Baud rate invalido",
      "Byte_Size tem que ser >5 e <8",
      "Paridade tem que ser: 0=NO ; 1=ODD ; 2=EVEN ; 3=MARK ; 4=SPACE",
      "Stop bit tem que ser: 0=1stop ; 1=1,5stop ; 2=2stops",
      "Byte_Size=5 e Stop_bit=2 é INVALIDO",
      "Byte_Size=6,7,8 e Stop_bit=1,5 é INVALIDO",
  };
  struct Case {
    int32_t Baud, Bits, Parity, Stop;
    std::string Expected;  // which messages, one letter per message
  } Cases[] = {
      {9600, 8, 0, 0, "------"}, {57600, 8, 0, 0, "x-----"}, {9600, 8, 0, 1, "-----x"},
      {9600, 5, 0, 2, "----x-"}, {9600, 4, 5, 3, "-xxx--"},  {115200, 9, -1, -1, "xxxx--"},
  };
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  // In the cases, 57600 and 115200 both count as invalid baud rates. Eight bits with stop code 1,
  // and five bits with stop code 2, are refused combinations. Out-of-range bits, parity and stop
  // each add their own message, without the combination messages: {9600,4,5,3} logs exactly three.
  for (const auto& C : Cases) {
    Log().Mark();
    // Connect_Comm answers true after logging, so no bad parameter stops the open.
    EXPECT_TRUE(U_serial::Connect_Comm("COM1", C.Baud, C.Bits, C.Parity, C.Stop)) << C.Baud;
    for (int M = 0; M < 6; ++M)
      EXPECT_EQ(Log().Has(Messages[M]), C.Expected[M] == 'x') << C.Baud << " " << C.Bits << " " << C.Parity
                                                              << " " << C.Stop << ": " << Messages[M];
    U_serial::Close_Comm();
  }
  // The values are used unchanged: 57600 is configured.
  ASSERT_TRUE(U_serial::Connect_Comm("COM1", 57600, 8, 0, 0));
  // The pty's slave descriptor shows the terminal settings applied through the link, so
  // cfgetospeed reads back the speed that Connect_Comm configured.
  termios T{};
  ASSERT_EQ(::tcgetattr(P.slave(), &T), 0);
  EXPECT_EQ(::cfgetospeed(&T), static_cast<speed_t>(B57600));
}

// Called while a port is open (the open operations never do this), the old
// port is closed first: the open flag always has a port object behind it.
TEST_F(USerial, ConnectCommOverAnOpenPortClosesItFirst) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  ASSERT_TRUE(U_serial::OpenComm("COM1"));
  // COM9 does not exist, so the new connect fails after the old port was already closed.
  EXPECT_FALSE(U_serial::Connect_Comm("COM9", 9600, 8, 0, 0));
  EXPECT_TRUE(Log().Has("Close_Comm 1"));
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_EQ(U_serial::serial, nullptr);
  // With serial left null, Read_Comm still answers 0, and a later connect to COM1 works again.
  EXPECT_EQ(U_serial::Read_Comm(1), 0);
  EXPECT_TRUE(U_serial::Connect_Comm("COM1", 9600, 8, 0, 0));
}

TEST_F(USerial, WaitCommStoresAZeroAfterWhatArrived) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  // Before any open, Wait_Comm answers 0 and still logs its call.
  EXPECT_EQ(U_serial::Wait_Comm(4), 0);  // no port
  EXPECT_TRUE(Log().Has("Wait_Comm(4)=0"));
  ASSERT_TRUE(U_serial::OpenComm("COM1"));
  // Filling with 0x55 makes the stored zero visible; without it, a zero left from earlier use
  // could pass the check.
  std::memset(U_serial::Rx_Buffer, 0x55, 8);
  P.write("AB");
  Log().Mark();
  // With only "AB" waiting, Wait_Comm(4) returns the 2 bytes that came, fewer than asked, and puts
  // the zero at index 2.
  EXPECT_EQ(U_serial::Wait_Comm(4), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(U_serial::Rx_Buffer), 3), std::string("AB\0", 3));
  EXPECT_TRUE(Log().Has("->Wait_Comm"));
  EXPECT_TRUE(Log().Has("Wait_Comm(4)=2"));
  // A count past the buffer is cut to what leaves room for the zero.
  P.write(std::string(120, 'z'));
  ASSERT_TRUE(WaitUntil([] { return U_serial::serial->Bytes_Waiting() == 120; }));
  // 200 is past the buffer, so 95 bytes come back and the zero lands at Rx_Buffer[95]. The 120
  // waiting bytes are more than 95, so the cut, not the input, sets the count.
  EXPECT_EQ(U_serial::Wait_Comm(200), 95);
  EXPECT_EQ(U_serial::Rx_Buffer[95], 0);
}

TEST_F(USerial, FlushCommDropsWhatIsWaiting) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  U_serial::Flush_Comm();  // no port: nothing
  ASSERT_TRUE(U_serial::OpenComm("COM1"));
  P.write(std::string(200, 'q'));
  // 200 bytes are queued first so the flush has something to drop, which Bytes_Waiting checks
  // right after.
  ASSERT_TRUE(WaitUntil([] { return U_serial::serial->Bytes_Waiting() == 200; }));
  U_serial::Flush_Comm();
  EXPECT_EQ(U_serial::serial->Bytes_Waiting(), 0);
  EXPECT_TRUE(U_serial::Is_Comm_Open());
}

TEST_F(USerial, CheckCommClosesWhenTheDeviceHasGone) {
  qjv_testing::Pty P;
  // Before any open, Check_Comm answers false.
  EXPECT_FALSE(U_serial::Check_Comm());
  {
    Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
    ASSERT_TRUE(U_serial::OpenComm("COM1"));
    EXPECT_TRUE(U_serial::Check_Comm());
  }
  // Leaving the block ends L, so /dev/ttyUSB0 no longer names the device. Check_Comm then answers
  // false and closes the port, clearing Com_Device and Com_Number.
  EXPECT_FALSE(U_serial::Check_Comm());
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_EQ(U_serial::Com_Device, "");
  EXPECT_EQ(U_serial::Com_Number, -1);
}

// --- Lock files ---

TEST_F(USerial, LockFilesHoldThePidInTenCharactersAndAreWorldWritable) {
  // The lock is /var/lock/LCK.. followed by the tty name. It holds this process's pid
  // right-aligned in ten characters plus a newline: pid 4321 is six spaces, 4321 and "\n".
  U_serial::Create_Lock_File("ttyQJV9");
  char Expected[16];
  std::snprintf(Expected, sizeof Expected, "%10d\n", static_cast<int>(::getpid()));
  EXPECT_EQ(ReadFile("/var/lock/LCK..ttyQJV9"), Expected);
  struct stat St {};
  ASSERT_EQ(::stat("/var/lock/LCK..ttyQJV9", &St), 0);
  // All six read and write bits must be set.
  EXPECT_EQ(St.st_mode & 0666, 0666u);
  U_serial::Delete_Lock_File("ttyQJV9");
  EXPECT_FALSE(Exists("/var/lock/LCK..ttyQJV9"));

  // An empty name must not create a file called just "LCK..".
  U_serial::Create_Lock_File("");
  EXPECT_FALSE(Exists("/var/lock/LCK.."));
  U_serial::Create_Lock_File("no/such/folder");  // errors are ignored
  U_serial::Delete_Lock_File("ttyQJV-missing");

  // What stands at the lock's name is replaced, never written through: a link
  // planted in /var/lock leaves its target as it was.
  TempDir Outside;
  const std::string Target = Outside / "precious";
  WriteFile(Target, "keep me\n", 0644);
  // Both a planted link to an outside file and a stale lock with extra text must end as a regular
  // file holding only this pid, with the link target unchanged.
  for (const std::string& Planted : {std::string("link"), std::string("stale file")}) {
    SCOPED_TRACE(Planted);
    const std::string Lock = "/var/lock/LCK..ttyQJV7";
    if (Planted == "link")
      ASSERT_EQ(::symlink(Target.c_str(), Lock.c_str()), 0);
    else
      WriteFile(Lock, "     99999\nand more text after it\n", 0600);
    U_serial::Create_Lock_File("ttyQJV7");
    EXPECT_EQ(ReadFile(Target), "keep me\n");
    struct stat Link_St {};
    ASSERT_EQ(::lstat(Lock.c_str(), &Link_St), 0);
    EXPECT_TRUE(S_ISREG(Link_St.st_mode));
    EXPECT_EQ(Link_St.st_mode & 0666, 0666u);
    EXPECT_EQ(ReadFile(Lock), Expected);
    U_serial::Delete_Lock_File("ttyQJV7");
  }

  // Lock_Device creates the lock and remembers the name in Locked_Device. Unlock_Device takes no
  // argument, removes that lock and clears the name.
  U_serial::Lock_Device("ttyQJV8");
  EXPECT_EQ(U_serial::Locked_Device, "ttyQJV8");
  EXPECT_TRUE(Exists("/var/lock/LCK..ttyQJV8"));
  U_serial::Unlock_Device();
  EXPECT_EQ(U_serial::Locked_Device, "");
  EXPECT_FALSE(Exists("/var/lock/LCK..ttyQJV8"));
}

// --- /dev/serial look-ups and the ComPath file ---

class Serial_Links {
 public:
  // The targets are relative, as under /dev/serial, and lead back to names in /dev; the look-ups
  // are expected to give the bare tty names.
  Serial_Links() {
    fs::create_directories("/dev/serial/by-path");
    fs::create_directories("/dev/serial/by-id");
    // ttyACM10 is listed before ttyACM1, so a look-up of ttyACM1 finds it first.
    fs::create_symlink("../../ttyACM10", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0");
    fs::create_symlink("../../ttyACM1", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0");
    fs::create_symlink("../../ttyUSB2", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0");
    fs::create_symlink("../../ttyACM1", "/dev/serial/by-id/usb-Kelm_Keypad_0001-if00");
  }
  ~Serial_Links() {
    // The error_code overload keeps the destructor from throwing, even when /dev/serial is already
    // gone.
    std::error_code Ec;
    fs::remove_all("/dev/serial", Ec);
  }
};

TEST_F(USerial, LookUpsOverDevSerial) {
  // With no /dev/serial, the path look-ups answer "" while Tty_Of_Id reports a miss as "?".
  EXPECT_EQ(U_serial::Path_Of_Tty("ttyACM1"), "");  // no /dev/serial at all
  EXPECT_EQ(U_serial::Tty_Of_Path("pci-0000:00:14.0-usb-0:2:1.0"), "");
  EXPECT_EQ(U_serial::Tty_Of_Id("usb-Kelm_Keypad_0001-if00"), "?");
  // Links must exist before Cases is built, because each Got is computed as the array is
  // initialised.
  Serial_Links Links;
  // Tty_Of_Path matches part of a name ("usb-0:3" finds ttyUSB2). Path_Of_Tty("ttyACM1") answers
  // the ttyACM10 entry, so each look-up takes the first entry that matches.
  struct Case {
    std::string Got, Expected;
  } Cases[] = {
      {U_serial::Path_Of_Tty("ttyACM1"), "pci-0000:00:14.0-usb-0:1:1.0"},  // first match wins
      {U_serial::Path_Of_Tty("ttyUSB2"), "pci-0000:00:14.0-usb-0:3:1.0-port0"},
      {U_serial::Path_Of_Tty("ttyUSB7"), ""},
      {U_serial::Path_Of_Tty(""), ""},
      {U_serial::Tty_Of_Path("pci-0000:00:14.0-usb-0:2:1.0"), "ttyACM1"},
      {U_serial::Tty_Of_Path("usb-0:3"), "ttyUSB2"},
      {U_serial::Tty_Of_Path("nope"), ""},
      {U_serial::Id_Of_Tty("ttyACM1"), "usb-Kelm_Keypad_0001-if00"},
      {U_serial::Id_Of_Tty("ttyACM0"), ""},
      {U_serial::Tty_Of_Id("usb-Kelm_Keypad_0001-if00"), "ttyACM1"},
      {U_serial::Tty_Of_Id("nope"), "?"},
      {U_serial::Tty_Of_Id(""), "?"},
  };
  for (size_t I = 0; I < std::size(Cases); ++I) EXPECT_EQ(Cases[I].Got, Cases[I].Expected) << "case " << I;
}

TEST_F(USerial, ComPathFileRemembersAPortByItsPath) {
  TempDir Dir;
  // The folder is used as a prefix, hence the trailing slash. With no ComPath file there yet, the
  // reading answers -1.
  U_serial::Set_ComPath_Dir(Dir.path() + "/");
  EXPECT_EQ(U_serial::GetComFromPath(), -1);
  EXPECT_TRUE(Log().Has("<-GetComFromPath(-1"));

  Serial_Links Links;
  U_serial::First_USB = 5;
  // UpdateComPath stores a single line: the by-path name and a newline. GetComFromPath follows
  // that name to its tty and then to a COM number.
  U_serial::UpdateComPath("pci-0000:00:14.0-usb-0:3:1.0-port0");
  EXPECT_EQ(ReadFile(Dir / "ComPath"), "pci-0000:00:14.0-usb-0:3:1.0-port0\n");
  EXPECT_TRUE(Log().Has("<-UpdateComPath(pci-0000:00:14.0-usb-0:3:1.0-port0)"));
  EXPECT_EQ(U_serial::GetComFromPath(), 7);  // ttyUSB2
  U_serial::UpdateComPath("pci-0000:00:14.0-usb-0:2:1.0");
  EXPECT_EQ(U_serial::GetComFromPath(), 6);  // ttyACM1, counted from First_USB too
  // An empty name matches no link, so no port is remembered.
  U_serial::UpdateComPath("");
  EXPECT_EQ(U_serial::GetComFromPath(), -1);

  qjv_testing::Pty P;
  // GetPathFromCom works the other way: COM7 with First_USB 5 is ttyUSB2, and its by-path name is
  // given only once /dev/ttyUSB2 exists.
  Dev_Link L(P.slave_path(), "/dev/ttyUSB2");
  EXPECT_EQ(U_serial::GetPathFromCom(7), "pci-0000:00:14.0-usb-0:3:1.0-port0");
  EXPECT_TRUE(Log().Has("<-GetPathFromCom(7)"));
  EXPECT_EQ(U_serial::GetPathFromCom(8), "");  // no /dev/ttyUSB3

  // With the folder missing, writing throws std::system_error, while reading answers -1 as it does
  // for a missing file.
  U_serial::Set_ComPath_Dir(Dir / "missing/");
  EXPECT_THROW(U_serial::UpdateComPath("x"), std::system_error);
  EXPECT_EQ(U_serial::GetComFromPath(), -1);  // no folder, no port remembered
  // Resetting to "" returns to the working folder, so later tests do not point at a deleted
  // TempDir.
  U_serial::Set_ComPath_Dir("");
}

// A ComPath that cannot be read throws naming it, in Portuguese, and the link
// not followed where that is why.
TEST_F(USerial, AComPathThatCannotBeReadIsNamed) {
  TempDir Dir;
  WriteFile(Dir / "alvo", "pci-0000:00:14.0-usb-0:3:1.0-port0\n", 0600);
  struct Case {
    const char* What;
    std::function<void(const std::string& File)> Make;
    int Err;
    bool Link;
  } Cases[] = {
      {"a folder", [](const std::string& File) { fs::create_directory(File); }, EISDIR, false},
      {"another user's link in a sticky folder writable by all",
       [&](const std::string& File) { qjv_testing::MakeLink(Dir / "alvo", File, qjv_testing::kNobody); }, EACCES,
       true},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each case gets its own sticky folder writable by all, the setting in which the
    // protected-links rule applies.
    const std::string Folder = Dir / ("pasta" + std::to_string(N++)), File = Folder + "/ComPath";
    qjv_testing::MakeFolder(Folder, 01777);
    C.Make(File);
    U_serial::Set_ComPath_Dir(Folder + "/");
    try {
      U_serial::GetComFromPath();
      ADD_FAILURE() << "read";
    } catch (const std::system_error& E) {
      // The error code tells the cause apart: EISDIR for the folder, EACCES for the refused link.
      EXPECT_EQ(E.code().value(), C.Err);
      const std::string What = E.what();
      // The message must begin with the full file path, mention the link only in the link case,
      // and carry the system's text for the code.
      EXPECT_EQ(What.rfind("não foi possível ler o arquivo ComPath \"" + File + "\"", 0), 0u) << What;
      EXPECT_EQ(What.find("o link simbólico \"" + File + "\", de outro usuário") != std::string::npos, C.Link) << What;
      EXPECT_NE(What.find(qjv::posix::ErrorText(C.Err)), std::string::npos) << What;
    }
  }
  U_serial::Set_ComPath_Dir("");
}

// The ComPath file's folder is the working one unless set, so it may be /tmp:
// a link at ComPath is followed only as the protected-links rule allows,
// whatever fs.protected_symlinks says. A refused link throws naming the file
// and the link, and nothing is written.
TEST_F(USerial, ComPathLinkIsFollowedOnlyAsTheProtectedLinksRuleAllows) {
  TempDir Dir;
  const std::string Target = Dir / "alvo";
  const std::string Old_Cwd = fs::current_path();
  // Only a link owned by someone other than the folder's owner, in a sticky folder writable by
  // all, is refused. A non-sticky folder, or a link owned by the folder's owner, lets the write
  // through.
  struct Case {
    const char* What;
    mode_t Folder_Mode;
    uid_t Folder_Owner, Link_Owner;
    bool Working_Folder;  // ComPath_Dir left empty, the folder made the working one
    bool Followed;
  } Cases[] = {
      {"another user's link in a sticky folder writable by all", 01777, 0, qjv_testing::kNobody, false, false},
      {"the same in the working folder", 01777, 0, qjv_testing::kNobody, true, false},
      {"root's link there", 01777, 0, 0, false, true},
      {"the folder owner's link there", 01777, 1234, 1234, false, true},
      {"another user's link in a folder writable by all, not sticky", 0777, 0, qjv_testing::kNobody, false, true},
  };
  int N = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    // The target is reset every round, so a refused write shows as "antes" still being there.
    WriteFile(Target, "antes\n", 0640);
    const std::string Folder = Dir / ("pasta" + std::to_string(N++));
    qjv_testing::MakeFolder(Folder, C.Folder_Mode, C.Folder_Owner);
    const std::string Link = Folder + "/ComPath";
    qjv_testing::MakeLink(Target, Link, C.Link_Owner);
    if (C.Working_Folder) {
      U_serial::Set_ComPath_Dir("");
      // With ComPath_Dir empty the file name is the relative "ComPath", so the working folder
      // decides which file is meant.
      ASSERT_EQ(::chdir(Folder.c_str()), 0);
    } else {
      U_serial::Set_ComPath_Dir(Folder + "/");
    }
    if (C.Followed) {
      U_serial::UpdateComPath("pci-0000:00:14.0-usb-0:3:1.0-port0");
      EXPECT_EQ(ReadFile(Target), "pci-0000:00:14.0-usb-0:3:1.0-port0\n");
    } else {
      try {
        U_serial::UpdateComPath("pci-0000:00:14.0-usb-0:3:1.0-port0");
        ADD_FAILURE() << "written through the link";
      } catch (const std::system_error& E) {
        EXPECT_EQ(E.code(), std::errc::permission_denied);
        const std::string What = E.what();
        // In the working-folder case the file is named as the relative "ComPath", but the link
        // part still names the full path.
        const std::string Named = C.Working_Folder ? "ComPath" : Link;
        EXPECT_EQ(What.rfind("não foi possível gravar o arquivo ComPath \"" + Named + "\"", 0), 0u) << What;
        EXPECT_NE(What.find("o link simbólico \"" + Link + "\", de outro usuário"), std::string::npos) << What;
      }
      EXPECT_EQ(ReadFile(Target), "antes\n");
    }
    // The working folder is restored every round, for later cases and tests; the link itself must
    // survive whether or not it was followed.
    ASSERT_EQ(::chdir(Old_Cwd.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(Link));
  }
  U_serial::Set_ComPath_Dir("");
}

// --- The keypad probe ---

TEST_F(USerial, DetectZdkAnswersTheComNumberOfAKeypadThatAnswers) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  std::string Request;
  // A thread plays the keypad: it reads the three-byte request and answers with ZDK_Answer, while
  // detect_ZDK_rs waits on the port.
  std::thread Keypad([&] {
    Request = P.read(3, std::chrono::seconds(10));
    P.write(U_serial::ZDK_Answer);
  });
  EXPECT_EQ(U_serial::detect_ZDK_rs(1), 1);
  Keypad.join();
  // The request is compared as raw bytes with the first three bytes of ZDK_Request.
  EXPECT_EQ(Request, std::string(reinterpret_cast<const char*>(U_serial::ZDK_Request), 3));
  EXPECT_TRUE(U_serial::Is_Comm_Open());  // left open for the caller
  EXPECT_TRUE(Log().Has("->detect_ZDK_rs"));
  EXPECT_TRUE(Log().Has("<-detect_ZDK_rs(1)=1"));
  // The advice lines appear only when detection fails.
  EXPECT_FALSE(Log().Has("Para desativar executar >systemctl stop ModemManager"));
}

TEST_F(USerial, DetectZdkGivesUpOnAPortThatDoesNotAnswer) {
  const char* Advice[] = {
      "Verificar se ModemManager está ativo com >systemctl status ModemManager",
      "ModemManager pode inpedir reconehcimento de dispositivos /dev/ttyACMx",
      "Para desativar executar >systemctl stop ModemManager",
      "                        >systemctl disable ModemManager",
  };
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  struct Case {
    const char* Name;
    std::string Answer;
  } Cases[] = {{"silent", ""}, {"wrong answer", "KELN"}, {"short answer", "KEL"}};
  // Three failures: no reply, a four-byte reply that differs, and a reply one byte short.
  for (const auto& C : Cases) {
    Log().Mark();
    std::thread Keypad([&] {
      P.read(3, std::chrono::seconds(10));
      if (!C.Answer.empty()) P.write(C.Answer);
    });
    EXPECT_EQ(U_serial::detect_ZDK_rs(1), -1) << C.Name;
    Keypad.join();
    EXPECT_FALSE(U_serial::Is_Comm_Open()) << C.Name;
    std::string Since = Log().SinceMark();
    size_t At = 0;
    // Each advice line must appear after the one before it, preceded by "-" and ending in a
    // newline.
    for (const char* A : Advice) {  // all four, in order
      At = Since.find(std::string("-") + A + "\n", At);
      EXPECT_NE(At, std::string::npos) << C.Name << ": " << A;
    }
    EXPECT_TRUE(Log().Has("<-detect_ZDK_rs(1)=-1")) << C.Name;
    // Whatever stayed in the pty is dropped in both directions, so the next case starts empty.
    tcflush(P.master(), TCIOFLUSH);
  }
}

TEST_F(USerial, DetectZdkOfComZeroClosesAnOpenPortAndOpensNothing) {
  qjv_testing::Pty P;
  Dev_Link L(P.slave_path(), "/dev/ttyUSB0");
  ASSERT_TRUE(U_serial::OpenComm("COM1"));
  Log().Mark();
  // COM0 closes the open port and answers -1 without trying to open anything: no OpenComm(COM0)
  // line and no advice are logged.
  EXPECT_EQ(U_serial::detect_ZDK_rs(0), -1);
  EXPECT_FALSE(U_serial::Is_Comm_Open());
  EXPECT_TRUE(Log().Has("->detect_ZDK_rs"));
  EXPECT_TRUE(Log().Has("<-detect_ZDK_rs(0)=-1"));
  EXPECT_FALSE(Log().Has("<-OpenComm(COM0)=N_OK"));
  EXPECT_FALSE(Log().Has("Para desativar executar >systemctl stop ModemManager"));
}

}  // namespace
