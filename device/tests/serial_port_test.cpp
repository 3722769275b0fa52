// TSerialPort: naming, lock files, connect and close, line settings, errors.
// Runs inside the test sandbox: it writes /var/lock and links below /dev.
#include "device/serial_port.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "device/log.h"
#include "testing/gone_process.h"
#include "testing/pty.h"
#include "testing/test_files.h"

namespace fs = std::filesystem;
using qjv_testing::Pty;
using qjv_testing::ReadFile;

namespace {

// Formats a process id right-aligned in ten columns plus a newline, the lock file layout the port
// writes: pid 123 gives seven spaces, "123" and "\n". Thirty-two bytes hold any int this way.
std::string Pid_Line(pid_t pid) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%10d\n", static_cast<int>(pid));
  return buf;
}

// Uses lstat, not stat, so a dangling link or a folder at the path still counts as present. This
// matters for the lock cases below.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// One call of the port's OnStatus hook. The defaulted == lets a whole recorded sequence be
// compared at once with EXPECT_EQ.
struct Event {
  THookSerialReason reason;
  std::string value;
  bool operator==(const Event&) const = default;
};

// Each test gets a fresh pty and the link /dev/ttykzr0 pointing at its slave end. The lock for
// that link is /var/lock/LCK..ttykzr0: "LCK.." followed by the device path after "/dev/".
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the sandbox points /dev/ptmx at a private devpts instance.
    std::error_code ec;
    // Outside the sandbox this assertion returns from SetUp before anything below /dev or
    // /var/lock is touched.
    ASSERT_EQ(fs::read_symlink("/dev/ptmx", ec), "pts/ptmx") << "run this test through testing/sandbox";
    // Set only once the sandbox is confirmed, so TearDown never unlinks real entries after a
    // failed check.
    sandboxed_ = true;
    ::unlink(link_.c_str());
    // The old link was unlinked just before because symlink fails with EEXIST on an existing name.
    // The lock is removed next so every test starts unlocked.
    ASSERT_EQ(::symlink(pty_.slave_path().c_str(), link_.c_str()), 0);
    ::unlink(lock_.c_str());
  }
  void TearDown() override {
    if (!sandboxed_) return;
    ::unlink(link_.c_str());
    ::unlink(lock_.c_str());
  }
  void Record(TSerialPort& port) {
    // The hook captures this, so a recording port must not outlive the fixture. In these tests
    // every port is local to the test body.
    port.OnStatus = [this](TSerialPort*, THookSerialReason r, const std::string& v) { events_.push_back({r, v}); };
  }

  Pty pty_;
  const std::string link_ = "/dev/ttykzr0";
  const std::string lock_ = "/var/lock/LCK..ttykzr0";
  std::vector<Event> events_;
  bool sandboxed_ = false;
};

// Connect builds the device path from the name; the nodes are removed inside the
// sandbox so every open fails with "no such file" and no real port is touched.
TEST_F(SerialPortTest, PortNamesGiveComNumbersDevicePathsAndLockPaths) {
  // Removes the sandbox's own serial nodes so every Connect in the table fails with ENOENT (2),
  // whatever device name the mapping picks.
  for (const char* pattern : {"ttyS", "ttyUSB", "ttyACM"})
    for (const auto& e : fs::directory_iterator("/dev"))
      if (e.path().filename().string().rfind(pattern, 0) == 0) fs::remove(e.path());
  // Expected mapping with First_VCP 5 and First_ACM 50: COM1–COM4 go to ttyS0–ttyS3 (number minus
  // 1), and COM5–COM49 to ttyUSB(number minus 5), so COM49 is ttyUSB44. COM50 and up go to
  // ttyACM(number minus 50). COM0 gives -1 and the name is kept as is. An unreadable number gives
  // -2. Device paths are mapped back to a number, so /dev/ttyUSB3 is 8 and /dev/ttyACM1 is 51.
  struct Case {
    int32_t first_vcp, first_acm;
    std::string name;
    int32_t com_nr;
    std::string device, lock;
  } cases[] = {
      {5, 50, "COM1", 0, "/dev/ttyS0", "/var/lock/LCK..ttyS0"},
      {5, 50, "COM4", 3, "/dev/ttyS3", "/var/lock/LCK..ttyS3"},
      {5, 50, "COM5", 5, "/dev/ttyUSB0", "/var/lock/LCK..ttyUSB0"},
      {5, 50, "com7", 7, "/dev/ttyUSB2", "/var/lock/LCK..ttyUSB2"},
      {5, 50, "COM49", 49, "/dev/ttyUSB44", "/var/lock/LCK..ttyUSB44"},
      {5, 50, "COM50", 50, "/dev/ttyACM0", "/var/lock/LCK..ttyACM0"},
      {1, 50, "COM1", 1, "/dev/ttyUSB0", "/var/lock/LCK..ttyUSB0"},
      {1, 50, "COM0", -1, "COM0", "/var/lock/LCK..COM0"},
      {5, 50, "COMx", -2, "/dev/ttyS-2", "/var/lock/LCK..ttyS-2"},
      {5, 50, "COM", -2, "/dev/ttyS-2", "/var/lock/LCK..ttyS-2"},
      {5, 50, "/dev/ttyUSB3", 8, "/dev/ttyUSB3", "/var/lock/LCK..ttyUSB3"},
      {5, 50, "/dev/ttyACM1", 51, "/dev/ttyACM1", "/var/lock/LCK..ttyACM1"},
      {1, 50, "/dev/ttyS5", 5, "/dev/ttyUSB4", "/var/lock/LCK..ttyUSB4"},
      {50, 50, "/dev/ttyUSB0", 50, "/dev/ttyACM0", "/var/lock/LCK..ttyACM0"},
      {5, 50, "/dev/ttyusbx", 4, "/dev/ttyS4", "/var/lock/LCK..ttyS4"},
      {5, 50, "/dev/ttyKZR0", -1, "/dev/ttyKZR0", "/var/lock/LCK..ttyKZR0"},
      {5, 50, "/dev/serial/by-id/usb-kelm", -1, "/dev/serial/by-id/usb-kelm",
       "/var/lock/LCK..serial/by-id/usb-kelm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " with First_VCP " + std::to_string(c.first_vcp));
    TSerialPort port;
    port.First_VCP = c.first_vcp;
    port.First_ACM = c.first_acm;
    // Com_Nr is checked both before and after Connect, which shows a failed open does not change
    // the parsed number.
    port.Parse_Com_Nr(c.name);
    EXPECT_EQ(port.Com_Nr(), c.com_nr);
    port.Connect(c.name);
    EXPECT_EQ(port.Last_Error, 2);
    EXPECT_EQ(port.Last_Error_Text, "No such file or directory");
    EXPECT_EQ(port.Com_Nr(), c.com_nr);
    EXPECT_EQ(port.Device_Name, c.device);
    EXPECT_EQ(port.Lock_File_Path(), c.lock);
    EXPECT_EQ(port.Handle, -1);
    EXPECT_FALSE(port.Port_Active);
    EXPECT_FALSE(Exists(c.lock)) << "a failed open leaves no lock";
  }
}

TEST_F(SerialPortTest, ConnectByPathHoldsTheLockUntilCloseOrDestruction) {
  // Runs twice: once closing explicitly and once only destroying the port. Both paths must remove
  // the lock and report HR_SerialClose.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    events_.clear();
    {
      TSerialPort port;
      Record(port);
      port.Connect(link_);
      ASSERT_EQ(port.Last_Error, 0) << port.Last_Error_Text;
      EXPECT_EQ(port.Last_Error_Text, "OK");
      EXPECT_TRUE(port.Port_Active);
      EXPECT_EQ(port.Com_Nr(), -1);
      EXPECT_EQ(port.Device_Name, link_);
      ASSERT_GE(port.Handle, 0);
      // The descriptor must carry close-on-exec, so child processes that exec do not inherit the
      // port.
      EXPECT_TRUE(::fcntl(port.Handle, F_GETFD) & FD_CLOEXEC);
      EXPECT_EQ(ReadFile(lock_), Pid_Line(::getpid()));
      struct stat st {};
      ASSERT_EQ(::stat(lock_.c_str(), &st), 0);
      // The lock must be readable and writable by everyone, so another process can read the owner
      // pid and replace a stale lock.
      EXPECT_EQ(st.st_mode & 0666, 0666u) << "readable and writable by all";
      // Only the connect event so far; the close event is checked after the scope ends.
      EXPECT_EQ(events_, (std::vector<Event>{{HR_Connect, link_}}));
      if (!destroy) {
        port.Close_Port();
        EXPECT_FALSE(Exists(lock_));
        // Closing keeps Device_Name, so the close event and later calls still report which device
        // it was.
        EXPECT_EQ(port.Device_Name, link_);
      }
    }
    EXPECT_FALSE(Exists(lock_));
    EXPECT_EQ(events_.back(), (Event{HR_SerialClose, link_}));
  }
}

TEST_F(SerialPortTest, ALiveOrUnreadableLockRefusesAndIsLeftAlone) {
  // Writes to a per-process folder so parallel runs do not share a log. Level 9 ensures any
  // attempt to open the device would appear in the log.
  const std::string log_dir = fs::temp_directory_path() / ("qjv-serial-log-" + std::to_string(::getpid()));
  fs::create_directories(log_dir);
  Start_Log(log_dir + "/serial_log", 500000, 1000, 9);
  // Each case leaves a lock that Connect must refuse and not touch. The cases are: this process's
  // own pid, the parent's pid (alive, since it waits for this test), a folder, and a dangling
  // link.
  struct Case {
    std::string what;
    std::function<void()> make;
  } cases[] = {
      {"this process", [&] { std::ofstream(lock_) << Pid_Line(::getpid()); }},
      {"another live process", [&] { std::ofstream(lock_) << Pid_Line(::getppid()); }},
      {"a folder that cannot be read as a file", [&] { fs::create_directory(lock_); }},
      {"a link that is not followed", [&] { fs::create_symlink("/nonexistent", lock_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    struct stat before {};
    // Comparing the inode before and after shows the lock was not deleted and made again.
    ASSERT_EQ(::lstat(lock_.c_str(), &before), 0);
    // Content is read only when the lock is a regular file, checked without following links. For
    // the folder and the link it stays empty, so the content check is skipped.
    const std::string content = fs::is_regular_file(fs::symlink_status(lock_)) ? ReadFile(lock_) : "";
    events_.clear();
    TSerialPort port;
    Record(port);
    port.Connect(link_);
    EXPECT_EQ(port.Last_Error, 9991);
    EXPECT_EQ(port.Last_Error_Text, "Port owned by other process");
    EXPECT_EQ(port.Handle, -1);
    EXPECT_FALSE(port.Port_Active);
    // No HR_Connect event: the refusal comes before the port reports connecting.
    EXPECT_TRUE(events_.empty());
    struct stat after {};
    ASSERT_EQ(::lstat(lock_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (!content.empty()) {
      EXPECT_EQ(ReadFile(lock_), content);
    }
    // Unhooked so nothing the port does from here on is recorded. remove_all follows because the
    // lock may be a folder.
    port.OnStatus = nullptr;
    fs::remove_all(lock_);
  }
  Stop_Log();
  // The log shows the lock check ran before any attempt to open the device.
  EXPECT_EQ(ReadFile(log_dir + "/serial_log").find("About to Open"), std::string::npos) << "nothing opened, nothing logged";
  fs::remove_all(log_dir);
}

TEST_F(SerialPortTest, ADeadEmptyOrForeignLockIsReplaced) {
  // None of these contents names a live process. A gone pid, no text, letters, or pid 0 each let
  // Connect overwrite the lock with this process's pid.
  const std::pair<const char*, std::string> cases[] = {
      {"finished process", Pid_Line(qjv_testing::GonePid())},
      {"empty", ""},
      {"not a number", "ttykzr0 owner\n"},
      {"process id 0", "         0\n"},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(lock_) << content;
    TSerialPort port;
    port.Connect(link_);
    EXPECT_EQ(port.Last_Error, 0) << port.Last_Error_Text;
    EXPECT_EQ(ReadFile(lock_), Pid_Line(::getpid()));
    port.Close_Port();
    EXPECT_FALSE(Exists(lock_));
  }
}

// The pty slave lives in a subfolder of /dev, so its lock would be /var/lock/LCK..pts/<n>, in a
// folder that does not exist. Connect must still succeed without a lock. LinuxLock false skips
// locking altogether.
TEST_F(SerialPortTest, LockIsSkippedWhereItCannotBeWrittenOrIsNotWanted) {
  // A path below a subfolder of /dev has its lock in a folder that does not exist.
  TSerialPort by_pts;
  by_pts.Connect(pty_.slave_path());
  EXPECT_EQ(by_pts.Last_Error, 0) << by_pts.Last_Error_Text;
  EXPECT_FALSE(Exists(by_pts.Lock_File_Path()));
  by_pts.Close_Port();

  TSerialPort unlocked;
  unlocked.LinuxLock = false;
  unlocked.Connect(link_);
  EXPECT_EQ(unlocked.Last_Error, 0);
  EXPECT_FALSE(Exists(lock_));
}

TEST_F(SerialPortTest, LockFileOperations) {
  TSerialPort port;
  port.Device_Name = link_;
  // Padded to ten columns. 1234567890 fills the width exactly, and the second write replaces the
  // first instead of appending.
  port.Write_Lock_File(123);
  EXPECT_EQ(ReadFile(lock_), "       123\n");
  port.Write_Lock_File(1234567890);  // rewrites what is there
  EXPECT_EQ(ReadFile(lock_), "1234567890\n");
  // Read_Lock_Pid skips leading blanks and tabs, needs no newline, and reads only the first line.
  // Empty text, letters, or digits followed by letters give -1.
  const std::pair<std::string, int32_t> cases[] = {
      {"      4567\n", 4567}, {"42", 42}, {"\t 7\nmore\n", 7}, {"", -1}, {"abc\n", -1}, {"12ab\n", -1},
  };
  for (const auto& [content, pid] : cases) {
    std::ofstream(lock_, std::ios::trunc) << content;
    EXPECT_EQ(port.Read_Lock_Pid(), pid) << content;
  }
  port.Unlock_Port();
  EXPECT_FALSE(Exists(lock_));
  // A missing lock throws from Read_Lock_Pid, but Unlock_Port ignores it.
  EXPECT_THROW(port.Read_Lock_Pid(), std::system_error);
  port.Unlock_Port();  // nothing to delete: ignored
}

TEST_F(SerialPortTest, SecondConnectIsRefusedAndTheFirstWorksOn) {
  TSerialPort port;
  port.Connect(link_);
  ASSERT_EQ(port.Last_Error, 0);
  const int32_t handle = port.Handle;
  // The refused second Connect keeps the open handle and device, and text sent afterwards still
  // reaches the pty's master end.
  port.Connect("/dev/ttykzr-other");
  EXPECT_EQ(port.Last_Error, 9992);
  EXPECT_EQ(port.Last_Error_Text, "Instance already in use");
  EXPECT_EQ(port.Handle, handle);
  EXPECT_EQ(port.Device_Name, link_);
  port.Send_Text("ok");
  EXPECT_EQ(pty_.read(2, std::chrono::seconds(20)), "ok");
}

TEST_F(SerialPortTest, ASessionLeaderDoesNotGetThePortAsControllingTerminal) {
  // The child becomes a session leader with no controlling terminal. Opening a terminal there
  // without O_NOCTTY would make it the controlling one, and then /dev/tty would open instead of
  // failing with ENXIO. _exit keeps the child from running the test framework's exit handlers.
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    TSerialPort port;
    port.LinuxLock = false;
    port.Connect(link_);
    if (port.Last_Error != 0) ::_exit(2);
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    ::_exit(tty < 0 && errno == ENXIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the port became the controlling terminal, 2: connect failed";
}

TEST_F(SerialPortTest, MissingDsrRefusesTheDevice) {
  TSerialPort port;
  Record(port);
  // HR_Connect is already reported when DSR is checked, yet the refusal still closes the handle
  // and leaves no lock.
  port.TestDSR = true;  // a pty has no modem lines: DSR reads as off
  port.Connect(link_);
  EXPECT_EQ(port.Last_Error, 9995);
  EXPECT_EQ(port.Last_Error_Text, "No device answer detected");
  EXPECT_EQ(port.Handle, -1);
  EXPECT_EQ(port.Com_Nr(), -1);
  EXPECT_FALSE(port.Port_Active);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_EQ(events_, (std::vector<Event>{{HR_Connect, link_}}));
}

TEST_F(SerialPortTest, ConfigureLineSetsTheTerminalAttributes) {
  struct Case {
    int32_t baud, bits;
    char parity;
    int32_t stop;
    bool soft, hard;
    tcflag_t cflag, iflag;
  } cases[] = {
      // The library's own call.
      {9600, 8, 'N', 0, false, false, 0x0CBD, 0},
      {19200, 7, 'e', 0, false, false, B19200 | CS7 | CREAD | HUPCL | CLOCAL | PARENB, 0},
      {115200, 8, 'O', 1, false, true, B115200 | CS8 | CREAD | HUPCL | CLOCAL | PARENB | PARODD | CSTOPB | CRTSCTS, 0},
      // No such rate, no such parity letter; PARODD stays from the line before.
      {14400, 5, 'X', 2, true, false, B0 | CS5 | CREAD | HUPCL | CLOCAL | CSTOPB | PARODD, IXON | IXOFF | IXANY},
  };
  // One port serves all cases, so bits left by an earlier case, such as PARODD, carry into the
  // next.
  TSerialPort port;
  port.LinuxLock = false;
  port.Connect(pty_.slave_path());
  ASSERT_EQ(port.Last_Error, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    port.Configure_Line(c.baud, c.bits, c.parity, c.stop, c.soft, c.hard);
    ASSERT_EQ(port.Last_Error, 0) << port.Last_Error_Text;
    struct termios t {};
    ASSERT_EQ(::tcgetattr(pty_.slave(), &t), 0);
    // Terminal_Settings holds what the port requested, while tcgetattr shows what the pty kept.
    EXPECT_EQ(port.Terminal_Settings.c_cflag, c.cflag) << std::hex << port.Terminal_Settings.c_cflag;
    // A pty keeps every flag but always runs 8 bits without parity.
    EXPECT_EQ(t.c_cflag, (c.cflag & ~(CSIZE | PARENB)) | CS8) << std::hex << t.c_cflag;
    EXPECT_EQ(t.c_iflag, c.iflag);
    // Raw line: no output or local processing. VMIN 1 with VTIME 0 makes a read wait for at least
    // one byte.
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(port.Line_Settings.Record_Size, 28u);
    EXPECT_EQ(port.Line_Settings.Xon_Limit, 1024);
    // 17 and 19 are the ASCII DC1 and DC3 characters.
    EXPECT_EQ(port.Line_Settings.Xon_Char, 17);
    EXPECT_EQ(port.Line_Settings.Xoff_Char, 19);
  }
}

TEST_F(SerialPortTest, FetchSettingsReadsTheLineBack) {
  TSerialPort port;
  port.LinuxLock = false;
  port.Connect(pty_.slave_path());
  port.Configure_Line(38400, 8, 'O', 1, true, true);
  EXPECT_EQ(port.Line_Settings.Flags, 0x1 | 0x2 | 0x4 | 0x10 | 0x100 | 0x200 | 0x2000);
  port.Line_Settings = TDCB{};
  // Clearing Line_Settings before reading shows the values come back from the terminal. After
  // Fetch_Settings the flags differ from those right after Configure_Line only in 0x2.
  port.Line_Settings.Flags = 0x1 | 0x10;
  port.Fetch_Settings();
  ASSERT_EQ(port.Last_Error, 0);
  EXPECT_EQ(port.Line_Settings.Baud_Rate, 38400u);
  EXPECT_EQ(port.Line_Settings.Byte_Size, 8);
  EXPECT_EQ(port.Line_Settings.Parity, 1);  // PARODD survives on a pty, PARENB does not
  EXPECT_EQ(port.Line_Settings.Stop_Bits, 2);
  EXPECT_EQ(port.Line_Settings.Flags, 0x1 | 0x4 | 0x10 | 0x100 | 0x200 | 0x2000);
}

// Calls the conversion directly on a zeroed termios, with no port open. Rate 14400 gives B0 and
// size 9 gives CS5. Parity 3 sets PARENB and leaves the incoming PARODD, while parity 2 clears
// PARODD.
TEST(SerialSettings, MarkAndSpaceKeepParOddAndUnknownRatesGiveB0) {
  TSerialPort port;
  struct termios t {};
  t.c_cflag = PARODD;
  TDCB s{};
  s.Flags = DCB_Parity_Check;
  s.Baud_Rate = 14400;
  s.Byte_Size = 9;
  s.Parity = 3;
  port.Settings_To_Termios(s, t);
  EXPECT_EQ(t.c_cflag, B0 | CS5 | PARENB | PARODD | CREAD | CLOCAL | HUPCL);
  s.Parity = 2;
  port.Settings_To_Termios(s, t);
  EXPECT_FALSE(t.c_cflag & PARODD);
}

TEST_F(SerialPortTest, ClosedObjectErrorsAndClosingTwice) {
  TSerialPort port;
  Record(port);
  EXPECT_EQ(port.Last_Error_Text, "OK");
  // Before any Connect the handle is -1, so configuring fails with EBADF instead of a library
  // code.
  port.Configure_Line(9600, 8, 'N', 0, false, false);
  EXPECT_EQ(port.Last_Error, EBADF);
  EXPECT_EQ(port.Last_Error_Text, "Bad file descriptor");

  port.Connect(link_);
  ASSERT_EQ(port.Last_Error, 0);
  // Closing an already closed port still succeeds and still reports HR_SerialClose, as the event
  // list shows.
  for (int i = 0; i < 2; ++i) {
    port.Close_Port();
    EXPECT_EQ(port.Last_Error, 0);
    EXPECT_EQ(port.Handle, -1);
    EXPECT_EQ(port.Com_Nr(), -1);
    EXPECT_EQ(port.Device_Name, link_);
  }
  EXPECT_EQ(events_, (std::vector<Event>{{HR_Connect, link_}, {HR_SerialClose, link_}, {HR_SerialClose, link_}}));
  port.Connect(link_);
  EXPECT_EQ(port.Last_Error, 0) << "an object connects again after closing";
}

TEST_F(SerialPortTest, RaiseExceptThrowsTheErrorButClosingAlwaysCompletes) {
  TSerialPort port;
  port.Connect(link_);
  ASSERT_EQ(port.Last_Error, 0);
  // Turned on only after the first Connect, so only the refused second one throws. The code and
  // text also appear in what().
  port.RaiseExcept = true;
  try {
    port.Connect(link_);
    ADD_FAILURE() << "no exception";
  } catch (const ESerialPortError& e) {
    EXPECT_STREQ(e.what(), "Communication error 9992: Instance already in use");
    EXPECT_EQ(e.Error_Code, 9992);
    EXPECT_EQ(e.Error_Text, "Instance already in use");
  }
  // The pty has no modem lines: the line reads inside Close_Port fail.
  EXPECT_NO_THROW(port.Close_Port());
  EXPECT_EQ(port.Handle, -1);
  EXPECT_FALSE(Exists(lock_));
  EXPECT_TRUE(port.RaiseExcept);
}

TEST_F(SerialPortTest, AFailingLogLeavesNothingOpenOrLocked) {
  const std::string log_dir = fs::temp_directory_path() / ("qjv-serial-log-" + std::to_string(::getpid()));
  // A folder stands where the log file should be, so Start_Log throws. The Restore guard stops the
  // log on every way out of the test.
  fs::create_directories(log_dir + "/serial_log");  // a folder where the file should be
  struct Restore {
    ~Restore() {
      try {
        Stop_Log();
      } catch (const std::system_error&) {
      }
    }
  } restore;
  EXPECT_THROW(Start_Log(log_dir + "/serial_log", 500000, 1000, 9), std::system_error);
  TSerialPort port;
  // Connect's own logging throws, and the port must unwind fully: no handle, not active, no lock.
  EXPECT_THROW(port.Connect(link_), std::system_error);
  EXPECT_EQ(port.Handle, -1);
  EXPECT_FALSE(port.Port_Active);
  EXPECT_FALSE(Exists(lock_));
  fs::remove_all(log_dir);
}

TEST(SerialErrors, ErrorTexts) {
  // Codes 9991–10003 have the library's own texts, written here as the library spells them. Other
  // codes, such as 2 and 13, get the system's error text.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "OK"},
      {9991, "Port owned by other process"},
      {9992, "Instance already in use"},
      {9993, "Wrong paramter at call"},
      {9994, "Instance not yet connected"},
      {9995, "No device answer detected"},
      {9996, "Maximal buffer length exceeded"},
      {9997, "Timeout during operation"},
      {9998, "Reading of data failed"},
      {9999, "Receive framing error"},
      {10000, "Receive Overrun Error"},
      {10001, "Receive Queue overflow"},
      {10002, "Receive Parity Error"},
      {10003, "Tranceive Queue is full"},
      {2, "No such file or directory"},
      {13, "Permission denied"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(TSerialPort::GetErrorDesc(code), text) << code;
  EXPECT_FALSE(TSerialPort::Version_Text().empty());
}

TEST(SerialDefaults, NewObject) {
  // Defaults a new object must have before any call, including automatic locking and no
  // exceptions.
  TSerialPort p;
  EXPECT_EQ(p.Handle, -1);
  EXPECT_EQ(p.Com_Nr(), -1);
  EXPECT_EQ(p.DeadlockTimeout, 30000);
  EXPECT_EQ(p.AtTimeout, 1000);
  EXPECT_EQ(p.First_VCP, 5);
  EXPECT_EQ(p.First_ACM, 50);
  EXPECT_TRUE(p.LinuxLock);
  EXPECT_TRUE(p.InterPacketTimeout);
  EXPECT_FALSE(p.RaiseExcept);
  EXPECT_EQ(p.Rx_Queue_Size, 4096);
  EXPECT_EQ(p.Last_Error, 0);
  EXPECT_EQ(p.Last_Error_Text, "OK");
}

}  // namespace
