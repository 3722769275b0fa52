// The keypad emulator on its own: what appears in /dev and on the double's
// bus, in which order, and the keypad model on the pty. Runs in the sandbox;
// the test loads the double itself (in-process) and reaches it through its
// control socket as another process would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testing/keypad_emulator.h"
#include "testing/wait_until.h"

namespace {

using namespace std::chrono_literals;
using qjv_testing::Keypad;
using qjv_testing::KeypadEmulator;
using qjv_testing::KeypadOptions;
using qjv_testing::UsbDouble;

// Answers the text a symbolic link holds (at most 255 bytes), or empty when Link is not a link or
// cannot be read. Tests compare it with relative names such as ttyACM0.
std::string Target(const std::string& Link) {
  char buffer[256] = {};
  ssize_t n = ::readlink(Link.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// lstat rather than stat, so a link whose target is gone still counts as present.
bool Present(const std::string& Path) {
  struct stat st {};
  return ::lstat(Path.c_str(), &st) == 0;
}

// The process id keeps test binaries that run at the same time from sharing one socket path.
std::string Socket_Path() { return "/tmp/qjv-emulator-test-" + std::to_string(::getpid()) + ".sock"; }

// The double, loaded once for the whole binary, with its control socket on.
UsbDouble& Double() {
  // Runs once, on the first call. It puts the control socket's path in the environment before the
  // double is loaded, and it registers removal of the socket file at exit.
  static std::unique_ptr<UsbDouble> usb = [] {
    ::setenv(QJV_USB_DOUBLE_CONTROL_ENV, Socket_Path().c_str(), 1);
    std::atexit([] { ::unlink(Socket_Path().c_str()); });
    return UsbDouble::InProcess(std::string(QJV_LIBUSB_DOUBLE_DIR_COMPLETE) + "/" + QJV_LIBUSB_DOUBLE_FILE);
  }();
  return *usb;
}

std::unique_ptr<UsbDouble> In_Process() {
  // Makes sure the shared double is loaded before asking for a handle without a library path.
  Double();
  return UsbDouble::InProcess();
}

// The host side: the serial device as the library opens it.
struct Host_Port {
  // Fd is -1 when open fails, which is why tests check it with ASSERT_GE before writing.
  explicit Host_Port(const std::string& Path) : Fd(::open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  ~Host_Port() {
    if (Fd >= 0) ::close(Fd);
  }
  // One byte within the deadline; -1 for none, -2 for end of file or error (hang-up).
  int Read_Byte(std::chrono::milliseconds Deadline = 10s) const {
    pollfd p{Fd, POLLIN, 0};
    // A poll timeout or error gives -1. A hang-up wakes poll, and the read that follows gets 0 or
    // an error, giving -2.
    if (::poll(&p, 1, static_cast<int>(Deadline.count())) <= 0) return -1;
    uint8_t b = 0;
    ssize_t n = ::read(Fd, &b, 1);
    return n == 1 ? b : -2;
  }
  int Fd;
};

TEST(KeypadEmulator, AttachMakesTheDeviceAndTheLinkThenDetachRemovesThem) {
  KeypadEmulator emu(In_Process());
  // The double is shared by every test in the binary, so counts are checked relative to the value
  // before.
  const int before = Double().AttachedCount();
  Keypad& k = emu.Attach();
  EXPECT_EQ(k.Tty(), "/dev/ttyACM0");
  EXPECT_EQ(k.Link(), "/dev/ttykzr0");
  EXPECT_EQ(Target("/dev/ttyACM0"), k.Pts().substr(5));  // "pts/N"
  EXPECT_EQ(Target("/dev/ttykzr0"), "ttyACM0");
  EXPECT_EQ(Double().AttachedCount(), before + 1);
  EXPECT_TRUE(k.Attached());

  Host_Port host(k.Link());
  ASSERT_GE(host.Fd, 0) << std::strerror(errno);
  // 0x0F is sent twice and 0x0E once, which gives the counts checked below: 2 and 1.
  const uint8_t commands[] = {0x0F, 0x0E, 0x0F};
  ASSERT_EQ(::write(host.Fd, commands, sizeof commands), 3);
  EXPECT_TRUE(k.Wait_For(0x0F, 2));
  EXPECT_EQ(k.Received(), (std::vector<uint8_t>{0x0F, 0x0E, 0x0F}));
  EXPECT_EQ(k.Count(0x0E), 1u);

  // Keys at both ends of the byte range, 0 and 255, must reach the host unchanged through the raw
  // line.
  for (int key : {0, 1, 4, 255}) {
    k.Press(static_cast<uint8_t>(key));
    EXPECT_EQ(host.Read_Byte(), key);
  }

  emu.Detach(k);
  EXPECT_FALSE(k.Attached());
  EXPECT_FALSE(Present("/dev/ttyACM0"));
  EXPECT_FALSE(Present("/dev/ttykzr0"));
  EXPECT_EQ(Double().AttachedCount(), before);
  EXPECT_EQ(host.Read_Byte(), -2);  // the open port hung up
  EXPECT_EQ(k.Count(0x0F), 2u);     // what was received stays
  // Once detached, a keypad keeps what it received but can no longer send.
  EXPECT_THROW(k.Press(1), std::runtime_error);
  k.Clear_Received();
  EXPECT_TRUE(k.Received().empty());
}

// One row per option set: the expected node, the expected link (empty for none) and the USB
// product id.
struct Naming {
  KeypadOptions Options;
  const char* Tty;
  const char* Link;
  uint16_t Product;
};

TEST(KeypadEmulator, NamesFollowTheUdevRules) {
  auto with = [](auto change) {
    KeypadOptions o;
    change(o);
    return o;
  };
  // Each row changes one option from the defaults. Serial_First and Link_Delay_Ms change only
  // order or timing, so their names match the default row.
  const Naming cases[] = {
      {with([](KeypadOptions&) {}), "/dev/ttyACM0", "/dev/ttykzr0", 0x0013},
      {with([](KeypadOptions& o) { o.Usb_Serial = true; }), "/dev/ttyUSB0", "/dev/ttykzrx0", 0x0013},
      {with([](KeypadOptions& o) { o.Product = qjv_testing::Keypad_Product_44; }), "/dev/ttyACM0", "/dev/ttyKZR0", 0x0044},
      {with([](KeypadOptions& o) { o.Udev_Link = false; }), "/dev/ttyACM0", "", 0x0013},
      {with([](KeypadOptions& o) { o.Number = 3; }), "/dev/ttyACM3", "/dev/ttykzr3", 0x0013},
      {with([](KeypadOptions& o) { o.Serial_First = true; }), "/dev/ttyACM0", "/dev/ttykzr0", 0x0013},
      {with([](KeypadOptions& o) { o.Link_Delay_Ms = 30; }), "/dev/ttyACM0", "/dev/ttykzr0", 0x0013},
  };
  for (const Naming& c : cases) {
    // The trace is labelled by link name; the row without a link shows an empty label.
    SCOPED_TRACE(c.Link);
    KeypadEmulator emu(In_Process());
    Keypad& k = emu.Attach(c.Options);
    EXPECT_EQ(k.Tty(), c.Tty);
    EXPECT_EQ(k.Link(), c.Link);
    EXPECT_EQ(k.Product(), c.Product);
    EXPECT_TRUE(Present(c.Tty));
    // Only rows with a link check its target, which is the node name with "/dev/" (five
    // characters) cut off.
    if (*c.Link) {
      EXPECT_EQ(Target(c.Link), std::string(c.Tty).substr(5));
    }
  }  // the emulator's end detaches everything
  EXPECT_FALSE(Present("/dev/ttyACM0"));
  EXPECT_FALSE(Present("/dev/ttyACM3"));
  EXPECT_FALSE(Present("/dev/ttyUSB0"));
}

TEST(KeypadEmulator, TheUdevLinkComesAfterTheArrivalAndTheChosenDelay) {
  KeypadEmulator emu(In_Process());
  const int attached = emu.Usb().AttachedCount();
  KeypadOptions late;
  late.Link_Delay_Ms = 600;
  // Attach returns only after the link delay, so it runs on its own thread while this thread
  // watches /dev.
  std::thread plug([&] { emu.Attach(late); });
  // While the delay runs: the USB device and its node are there, the link is not.
  ASSERT_TRUE(qjv_testing::WaitUntil([] { return Present("/dev/ttyACM0"); }));
  EXPECT_EQ(emu.Usb().AttachedCount(), attached + 1);
  // The 600 ms delay leaves room for this check to run before the link appears.
  EXPECT_FALSE(Present("/dev/ttykzr0"));
  plug.join();
  EXPECT_EQ(Target("/dev/ttykzr0"), "ttyACM0");
}

TEST(KeypadEmulator, SeveralKeypadsTakeTheLowestFreeNumbers) {
  KeypadEmulator emu(In_Process());
  Keypad& a = emu.Attach();
  Keypad& b = emu.Attach();
  Keypad& c = emu.Attach();
  EXPECT_EQ(a.Number(), 0);
  EXPECT_EQ(b.Number(), 1);
  EXPECT_EQ(c.Number(), 2);
  EXPECT_EQ(emu.Attached_Keypads().size(), 3u);
  // Removing b frees number 1, which the next attach takes, as d's link name shows. Find still
  // answers the detached b by its id.
  emu.Detach(b);
  Keypad& d = emu.Attach();
  EXPECT_EQ(d.Link(), "/dev/ttykzr1");
  EXPECT_EQ(emu.Find(b.Id()), &b);
  EXPECT_NE(a.Usb_Id(), b.Usb_Id());

  // Each keypad has its own line.
  Host_Port host_a(a.Link()), host_d(d.Link());
  const uint8_t enable = 0x0F;
  // Writing only to d's line and seeing nothing counted on a shows that each keypad has its own
  // line.
  ASSERT_EQ(::write(host_d.Fd, &enable, 1), 1);
  EXPECT_TRUE(d.Wait_For(0x0F));
  EXPECT_EQ(a.Count(0x0F), 0u);
  a.Press(2);
  EXPECT_EQ(host_a.Read_Byte(), 2);
}

TEST(KeypadEmulator, NameTakenIsAClearError) {
  KeypadEmulator emu(In_Process());
  KeypadOptions o;
  o.Number = 5;
  emu.Attach(o);
  // Taken after the first attach, so it shows that the failed second attach left nothing on the
  // bus.
  const int attached = Double().AttachedCount();
  try {
    emu.Attach(o);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/dev/ttyACM5"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Double().AttachedCount(), attached);  // nothing half made
}

TEST(KeypadEmulator, DrivesAnotherProcessThroughTheControlSocket) {
  Double();
  // Double() runs first so the socket exists. Remote reaches the same double through it, which is
  // why Double()'s count sees the attach.
  KeypadEmulator emu(UsbDouble::Remote(Socket_Path()));
  const int before = Double().AttachedCount();
  Keypad& k = emu.Attach();
  EXPECT_EQ(Double().AttachedCount(), before + 1);
  emu.Detach(k);
  EXPECT_EQ(Double().AttachedCount(), before);
}

// The command-line driver, fed a script on its standard input.
TEST(KeypadEmulator, CommandLineDriver) {
  Double();
  const std::string tool = std::string(std::getenv("QJV_BUILD_DIR")) + "/testing/qjv_keypad";
  int in[2], out[2];
  // Both pipes are close-on-exec. The dup2 actions give the child fresh copies on 0 and 1, which
  // do not carry that flag.
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string socket = Socket_Path();
  char* argv[] = {const_cast<char*>(tool.c_str()), socket.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);

  // Sends one line, then reads the answer byte by byte up to the newline, which is dropped. End of
  // file or an error ends the answer early.
  auto ask = [&](const std::string& command) {
    std::string line = command + "\n";
    EXPECT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') answer += c;
    return answer;
  };
  // Only the prefix is checked, because the pts number varies. After "ok" come the keypad id (1),
  // the node, the link and the pty.
  std::string attach = ask("attach 0013 number 4");
  EXPECT_EQ(attach.rfind("ok 1 /dev/ttyACM4 /dev/ttykzr4 /dev/pts/", 0), 0u) << attach;
  {
    Host_Port host("/dev/ttykzr4");
    const uint8_t bytes[] = {0x0F, 0x0E};
    ASSERT_EQ(::write(host.Fd, bytes, 2), 2);
    EXPECT_EQ(ask("wait 1 0x0e"), "ok");
    // "received" lists hex bytes, while "count" takes decimal: 15 is 0x0f, sent once.
    EXPECT_EQ(ask("received 1"), "ok 0f 0e");
    EXPECT_EQ(ask("count 1 15"), "ok 1");
    EXPECT_EQ(ask("press 1 3"), "ok");
    EXPECT_EQ(host.Read_Byte(), 3);
  }
  // 256 is the first value past a byte.
  EXPECT_EQ(ask("press 1 256"), "err key above 255");
  EXPECT_EQ(ask("press 9 1"), "err unknown keypad 9");
  EXPECT_EQ(ask("fly"), "err unknown command fly");
  EXPECT_EQ(ask("detach 1"), "ok");
  EXPECT_FALSE(Present("/dev/ttykzr4"));
  std::string plain = ask("attach 0044 nolink");
  // "nolink" puts "-" where the link would be. With no number given, the lowest free one, 0, is
  // taken.
  EXPECT_EQ(plain.rfind("ok 2 /dev/ttyACM0 - /dev/pts/", 0), 0u) << plain;
  EXPECT_EQ(ask("quit"), "ok");
  int status = -1;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(Present("/dev/ttyACM0"));  // quitting detaches
  ::close(in[1]);
  ::close(out[0]);
}

}  // namespace
