// Input event devices inside the sandbox's /dev: the "no device" answers with
// the real system calls, the device search, events, LEDs, grab and key state
// against stand-in kernel devices, and, where /dev/uinput exists, a real
// virtual keyboard.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device/input_events.h"
#include "device/log.h"
#include "testing/log_reader.h"
#include "testing/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a key bitmap with one bit per key code: code k sets bit k%8 of byte k/8. For example, 30
// sets bit 6 of byte 3, and 767 sets bit 7 of byte 95, the last byte that the fake's EVIOCGKEY(96)
// copies.
TKeyboardState With_Keys(std::initializer_list<int> keys) {
  TKeyboardState s{};
  for (int k : keys) s[size_t(k) / 8] |= uint8_t(1u << (k % 8));
  return s;
}

// A stand-in kernel: event devices by path, with identification, physical
// path, queued events, key bitmap and LEDs.
struct Fake_Device {
  // Returned whole by EVIOCGID; the search logs its four fields as bustype, vendor, product and
  // version.
  input_id id;
  // Copied by EVIOCGPHYS(256); the search logs it after the identity as Phys=.
  std::string phys;
  // Events handed out one per read, front first; an empty queue makes the read fail with EAGAIN.
  std::deque<input_event> queue;
  TKeyboardState keys{};
  // LED bitmap returned by EVIOCGLED(2): LED n is bit n%8 of byte n/8, so LED 15 is bit 7 of
  // leds[1].
  uint8_t leds[2] = {0, 0};
  // Each whole input_event passed to write, in order; Set_Leds is checked through it.
  std::vector<input_event> written;
  // The last EVIOCGRAB argument: 1 after a grab, 0 after a release.
  int grabbed = 0;
  ssize_t short_read = 0;  // when set, the next read answers only this many bytes
};

std::map<std::string, Fake_Device> Devices;
// Open descriptors mapped to device paths; ioctl, read and write fail on any descriptor absent
// here, and tests check its size to see which devices stay open.
std::map<int, std::string> Open_Fds;
// Never reset between tests, so descriptors are never reused within the process.
int Next_Fd = 500;
// Counts every open attempt, failed ones included; a test compares it before and after to show
// that no new search ran.
int Opens = 0;

// Ignores the flags; an unknown path fails with ENOENT, otherwise the path gets the next
// descriptor and is recorded as open.
int Fake_Open(const char* path, int) {
  ++Opens;
  if (!Devices.count(path)) {
    errno = ENOENT;
    return -1;
  }
  Open_Fds[Next_Fd] = path;
  return Next_Fd++;
}

// Null for a descriptor that is not open; each recorded path came from Devices at open time.
Fake_Device* Dev(int fd) {
  auto it = Open_Fds.find(fd);
  return it == Open_Fds.end() ? nullptr : &Devices[it->second];
}

// Answers only these five requests, at exactly these sizes; any other request, including one of
// these with another length such as EVIOCGKEY(64), fails with ENOTTY.
int Fake_Ioctl(int fd, unsigned long request, uintptr_t arg) {
  Fake_Device* d = Dev(fd);
  if (d == nullptr) {
    errno = EBADF;
    return -1;
  }
  // The argument is a buffer address for the getters, but the plain grab flag for EVIOCGRAB.
  void* p = reinterpret_cast<void*>(arg);
  if (request == EVIOCGID) {
    std::memcpy(p, &d->id, sizeof d->id);
    return 0;
  }
  if (request == EVIOCGPHYS(256)) {
    std::strncpy(static_cast<char*>(p), d->phys.c_str(), 256);
    // Returns the length including the terminating zero; for example, 26 for the 25-character
    // "usb-0000:00:14.0-1/input0".
    return int(d->phys.size() + 1);
  }
  if (request == EVIOCGKEY(96)) {
    std::memcpy(p, d->keys.data(), 96);
    return 96;
  }
  if (request == EVIOCGLED(2)) {
    std::memcpy(p, d->leds, 2);
    return 2;
  }
  if (request == EVIOCGRAB) {
    d->grabbed = int(arg);
    return 0;
  }
  errno = ENOTTY;
  return -1;
}

// Consumes one queued event per call. With short_read set, only that many bytes are returned, but
// the event is still removed: short_read=10 yields 10 bytes and the event is gone.
ssize_t Fake_Read(int fd, void* buf, size_t n) {
  Fake_Device* d = Dev(fd);
  if (d == nullptr || d->queue.empty()) {
    // EBADF for a descriptor that is not open, EAGAIN for an empty queue, as a non-blocking read
    // reports it.
    errno = d == nullptr ? EBADF : EAGAIN;
    return -1;
  }
  input_event ev = d->queue.front();
  d->queue.pop_front();
  size_t len = d->short_read > 0 ? size_t(d->short_read) : sizeof ev;
  // A short read affects only one call.
  d->short_read = 0;
  std::memcpy(buf, &ev, std::min(len, n));
  return ssize_t(std::min(len, n));
}

// Records only writes of exactly one input_event; any other size or an unknown descriptor returns
// -1 without setting errno.
ssize_t Fake_Write(int fd, const void* buf, size_t n) {
  Fake_Device* d = Dev(fd);
  if (d == nullptr || n != sizeof(input_event)) return -1;
  input_event ev;
  std::memcpy(&ev, buf, n);
  d->written.push_back(ev);
  return ssize_t(n);
}

// Returns -1 for a descriptor that is not open, leaving errno alone.
int Fake_Close(int fd) { return Open_Fds.erase(fd) == 1 ? 0 : -1; }

// The time fields stay zero; the tests compare only type, code and value.
input_event Ev(uint16_t type, uint16_t code, int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// Log capture at level 9 and a clean unit, devices listed from the sandbox's /dev/input.
class InputEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    log_ = dir_ + "/serial_log";
    Start_Log(log_, 500000, 1000, 9);
    // Removing /dev/input lets the real-call test start with no directory at all, and keeps files
    // from an earlier test out of the listing.
    fs::remove_all("/dev/input");
    Devices.clear();
    Open_Fds.clear();
    Opens = 0;
  }
  // Closing, selecting mode 0 and closing again leaves no mode and no open descriptor; the second
  // close undoes anything the mode change opened. The real calls are restored last, so the fake
  // close still handles the fake descriptors.
  void TearDown() override {
    Close_Evdev();
    Tcurrent_evdev r;
    Select_Input_Device(r, 0);
    Close_Evdev();
    Set_Evdev_Calls(System_Evdev_Calls());
    Stop_Log();
    fs::remove_all("/dev/input");
  }
  // Creates a placeholder file for every name so the directory listing sees it. Only the first
  // list's names become openable devices; the module's system calls are then routed to the fakes.
  void Use_Fake_Kernel(std::vector<std::pair<std::string, Fake_Device>> devices,
                       std::vector<std::string> other_names = {}) {
    fs::create_directories("/dev/input");
    for (auto& [name, dev] : devices) {
      // The content is never read through the fakes; the file only has to exist.
      std::ofstream("/dev/input/" + name).put('\0');
      Devices["/dev/input/" + name] = dev;
    }
    for (auto& name : other_names) std::ofstream("/dev/input/" + name).put('\0');
    Set_Evdev_Calls({Fake_Open, Fake_Ioctl, Fake_Read, Fake_Write, Fake_Close});
  }
  // Messages since the section's "Debug_Level=" line.
  std::vector<std::string> Messages() {
    return qjv_testing::LogMessages(log_);
  }
  // Clamps n to the message count, so an index past the end yields an empty list rather than an
  // invalid iterator.
  std::vector<std::string> Messages_Since(size_t n) {
    auto all = Messages();
    return std::vector<std::string>(all.begin() + long(std::min(n, all.size())), all.end());
  }
  // Matches whole messages anywhere in the section, not only recent ones.
  bool Logged(const std::string& text) {
    for (const std::string& m : Messages())
      if (m == text) return true;
    return false;
  }
  qjv_testing::TempDir tmp_;
  std::string dir_, log_;
};

// Field order is id, phys, queue, keys, leds, written, grabbed, short_read. Other_I8042 differs
// from Pc_Keyboard only in version and physical path, yet the search does not choose it.
const Fake_Device Usb_Mouse{{BUS_USB, 0x046d, 0xc077, 0x0111}, "usb-0000:00:14.0-1/input0", {}, {}, {0, 0}, {}, 0, 0};
const Fake_Device Other_I8042{{0x11, 1, 1, 0xAC00}, "isa0060/serio0/input1", {}, {}, {0, 0}, {}, 0, 0};
const Fake_Device Hid_Keypad{{BUS_USB, 0x0425, 0x0111, 0x0100}, "usb-0000:00:14.0-2/input0", {}, {}, {0, 0}, {}, 0, 0};
const Fake_Device Pc_Keyboard{{0x11, 1, 1, 0xAB41}, "isa0060/serio0/input0", {}, {}, {0, 0}, {}, 0, 0};

TEST_F(InputEvents, WithoutDevicesEveryOperationAnswersNoDeviceAndSearchesAgain) {
  // Real system calls: no /dev/input at all, then entries that are not event
  // devices (they open, but cannot be identified).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "no /dev/input" : "unidentifiable entries");
    if (round == 1) {
      fs::create_directories("/dev/input");
      std::ofstream("/dev/input/event0").put('x');
      std::ofstream("/dev/input/mice").put('x');
    }
    size_t before = Messages().size();
    // Starts with non-zero fields to show that a failed Get_Event overwrites them with 0xFF and 0.
    Tevent ev{7, 7};
    EXPECT_EQ(Get_Event(ev), -1);
    EXPECT_EQ(ev.Key_Value, 0xFF);
    EXPECT_EQ(ev.Scan_Code, 0);
    EXPECT_EQ(Set_Leds(1, 1), -1);
    EXPECT_EQ(Grab_Event(1), -1);
    TKeyboardState s = With_Keys({30});
    EXPECT_EQ(GetKeyboardState(s), -1);
    // A negative answer means no device, both for a plain key (58) and for the combined code 247
    // that stands for either Shift key.
    EXPECT_LT(GetKeyState(58), 0);
    EXPECT_LT(GetKeyState(247), 0);
    // GetLedState answers 0, not a negative value, when nothing can be read.
    EXPECT_EQ(GetLedState(1), 0);
    Flush_Event_Buffer();
    EXPECT_EQ(Current_Evdev().Fd, -1);
    EXPECT_EQ(Current_Evdev().Index, -1);
    int searches = 0;
    // Counts only messages from this round, so the first round's searches do not count in the
    // second.
    for (const std::string& m : Messages_Since(before)) searches += m == "->Open_Evdev...";
    EXPECT_EQ(searches, 7);  // each of the six operations that need a device, and the flush's read
    EXPECT_TRUE(Logged("<-Open_Evdev=...-1"));
    EXPECT_TRUE(Logged("<-Set_Leds=-1"));
    EXPECT_TRUE(Logged("<-Grab_Event(1)=-1"));
    EXPECT_TRUE(Logged("<-GetKeyboardState=-1"));
    EXPECT_TRUE(Logged("<-Get_Event(type=0xFF,Scan_Code=0x00)=-1"));
  }
}

TEST_F(InputEvents, SearchOpensTheFirstMatchingDeviceAndKeepsIt) {
  // mice and mouse0 exist but must be absent from the list, which comes back in name order.
  Use_Fake_Kernel({{"event0", Usb_Mouse}, {"event1", Other_I8042}, {"event2", Hid_Keypad}, {"event3", Pc_Keyboard}},
                  {"mice", "mouse0"});
  std::vector<std::string> list;
  GetInputDevices(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/dev/input/event0", "/dev/input/event1", "/dev/input/event2",
                                            "/dev/input/event3"}));
  size_t before = Messages().size();
  Tevent ev;
  EXPECT_EQ(Get_Event(ev), -1);  // mode 0: the PC keyboard, its queue empty
  Tcurrent_evdev cur = Current_Evdev();
  EXPECT_EQ(cur.Index, 3);
  EXPECT_EQ(cur.Path, "/dev/input/event3");
  EXPECT_EQ(Open_Fds.size(), 1u);  // the others were closed again
  auto lines = Messages_Since(before);
  // These four lines fix the call order: the event request starts the search, which lists the
  // devices through DoLs.
  std::vector<std::string> expected = {
      "->Get_Event",
      "->Open_Evdev...",
      "->GetInputDevices",
      "->DoLs",
  };
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4), expected);
  EXPECT_TRUE(Logged("bustype=0x11,vendor=0x0001,product=0x0001,version=0xAB41,Phys=isa0060/serio0/input0"));
  EXPECT_TRUE(Logged("Open_Evdev=/dev/input/event3"));
  EXPECT_TRUE(Logged("<-Open_Evdev=...3"));
  EXPECT_TRUE(Logged("FpRead=0"));

  // Another kind selected meanwhile: the open device is reused without a search.
  int opens = Opens;
  Tcurrent_evdev r;
  Select_Input_Device(r, 100);
  EXPECT_EQ(r.Index, 3);
  EXPECT_EQ(Opens, opens);
  EXPECT_EQ(Evdev_Mode(), 100);

  // Closed: the next search finds the HID keypad.
  before = Messages().size();
  // Only a close with a device open logs "Evdev Closed"; the second close logs just entry and
  // exit.
  Close_Evdev();
  EXPECT_EQ(Messages_Since(before), (std::vector<std::string>{"->Close_Evdev", "Evdev Closed", "<-Close_Evdev"}));
  before = Messages().size();
  Close_Evdev();
  EXPECT_EQ(Messages_Since(before), (std::vector<std::string>{"->Close_Evdev", "<-Close_Evdev"}));
  EXPECT_TRUE(Open_Fds.empty());
  // Mode 100 is still selected; the new search picks event2, which is listed before the keyboard.
  Open_Input_Device(r);
  EXPECT_EQ(r.Index, 2);
  EXPECT_EQ(r.Path, "/dev/input/event2");
  EXPECT_TRUE(Logged("bustype=0x03,vendor=0x0425,product=0x0111,version=0x0100,Phys=usb-0000:00:14.0-2/input0"));

  // An unknown mode looks for nothing.
  Close_Evdev();
  Select_Input_Device(r, 7);
  EXPECT_EQ(r.Index, -1);
  EXPECT_EQ(Current_Evdev().Fd, -1);
}

TEST_F(InputEvents, KeyEventsThenSynchronisationAndFlush) {
  Fake_Device kbd = Pc_Keyboard;
  // The queue holds a press, a sync, a release, a repeat (value 2), an EV_MSC event, and a press
  // of key 31 that the flush must leave behind.
  kbd.queue = {Ev(EV_KEY, 30, 1), Ev(EV_SYN, 0, 0), Ev(EV_KEY, 30, 0), Ev(EV_KEY, 48, 2), Ev(EV_MSC, 4, 0x7001e),
               Ev(EV_KEY, 31, 1)};
  Use_Fake_Kernel({{"event3", kbd}});
  Tevent ev;
  // A key event returns 1 and copies the code and value.
  EXPECT_EQ(Get_Event(ev), 1);
  EXPECT_EQ(ev.Scan_Code, 30);
  EXPECT_EQ(ev.Key_Value, 1);
  EXPECT_TRUE(Logged("<-Get_Event(type=0x01,Code=0x1E,Value=0x00000001"));
  EXPECT_TRUE(Logged("<-Get_Event(type=0x01,Scan_Code=0x1E)=1"));
  EXPECT_EQ(Get_Event(ev), -1);  // the synchronisation event
  EXPECT_EQ(ev.Key_Value, 0xFF);
  EXPECT_EQ(ev.Scan_Code, 0);
  EXPECT_TRUE(Logged("<-Get_Event(type=0x00,Code=0x00,Value=0x00000000"));
  // The flush drains key events and stops at the first read that brings none.
  Flush_Event_Buffer();
  // The flush reads the release and the repeat; the EV_MSC read brings no key event and ends it,
  // leaving only key 31.
  auto& q = Devices["/dev/input/event3"].queue;
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.front().code, 31);
  // A short read is no event.
  Devices["/dev/input/event3"].short_read = 10;
  // The 10-byte read consumes the key-31 event, so the event is lost rather than retried.
  EXPECT_EQ(Get_Event(ev), -1);
  EXPECT_EQ(ev.Key_Value, 0xFF);
  EXPECT_EQ(Get_Event(ev), -1);  // empty now
}

TEST_F(InputEvents, LedsGrabAndKeyState) {
  Fake_Device kbd = Pc_Keyboard;
  Use_Fake_Kernel({{"event3", kbd}});
  Fake_Device& d = Devices["/dev/input/event3"];
  EXPECT_EQ(GetLedState(1), 0);  // nothing open yet: not readable
  // Set_Leds opens the keyboard, writes one EV_LED event and returns the bytes written, logged as
  // 24.
  EXPECT_EQ(Set_Leds(1, 1), int32_t(sizeof(input_event)));
  ASSERT_EQ(d.written.size(), 1u);
  EXPECT_EQ(d.written[0].type, EV_LED);
  EXPECT_EQ(d.written[0].code, 1);
  EXPECT_EQ(d.written[0].value, 1);
  EXPECT_TRUE(Logged("<-Set_Leds=24"));
  EXPECT_EQ(Grab_Event(1), 0);
  EXPECT_EQ(d.grabbed, 1);
  EXPECT_TRUE(Logged("<-Grab_Event(1)=0"));
  EXPECT_EQ(Grab_Event(0), 0);
  EXPECT_EQ(d.grabbed, 0);

  // Each case sets the key bitmap and the first LED byte. 0x80 means the key is down and 1 means
  // its lock LED is lit: with 58 down and leds 0x02, the answer is 0x80|1 = 0x81. Codes 247, 248
  // and 249 each accept either key of a pair.
  struct Case {
    std::initializer_list<int> down;
    uint8_t leds;
    int32_t key, answer;
  } cases[] = {
      {{}, 0, 30, 0},          {{30}, 0, 30, 0x80},    {{}, 0x02, 58, 1},       {{58}, 0x02, 58, 0x81},
      {{58}, 0, 58, 0x80},     {{}, 0x01, 69, 1},      {{}, 0x04, 70, 1},       {{42}, 0, 247, 0x80},
      {{54}, 0, 247, 0x80},    {{42, 54}, 0, 247, 0x80}, {{}, 0, 247, 0},       {{29}, 0, 248, 0x80},
      {{97}, 0, 248, 0x80},    {{56}, 0, 249, 0x80},   {{100}, 0, 249, 0x80},   {{42}, 0, 249, 0},
  };
  for (const Case& c : cases) {
    d.keys = With_Keys(c.down);
    d.leds[0] = c.leds;
    EXPECT_EQ(GetKeyState(c.key), c.answer) << "key " << c.key;
  }
  // Key 767 sets the top bit of the last byte, showing that all 96 bytes are copied.
  d.keys = With_Keys({30, 767});
  TKeyboardState s{};
  EXPECT_EQ(GetKeyboardState(s), 96);
  EXPECT_EQ(s, d.keys);
  d.leds[0] = 0;
  d.leds[1] = 0x80;  // LED 15
  EXPECT_EQ(GetLedState(15), 1);
  // LED 7 is bit 7 of leds[0], now clear.
  EXPECT_EQ(GetLedState(7), 0);
}

TEST_F(InputEvents, KeyCharFollowsCapsAndNumLock) {
  Use_Fake_Kernel({{"event3", Pc_Keyboard}});
  Tevent ev;
  Get_Event(ev);  // opens the keyboard
  Fake_Device& d = Devices["/dev/input/event3"];
  const TKeyboardState none{}, shift = With_Keys({42});
  // Starts from 'X' so that a call leaving c untouched shows up.
  auto ch = [](uint16_t code, const TKeyboardState& s) {
    char c = 'X';
    Key_Char(code, s, c);
    return c;
  };
  d.leds[0] = 0x02;  // Caps Lock lit
  EXPECT_EQ(ch(30, none), 'A');
  // Shift reverses Caps Lock for letters.
  EXPECT_EQ(ch(30, shift), 'a');
  EXPECT_EQ(ch(2, none), '1');  // Caps Lock leaves digits and symbols alone
  EXPECT_EQ(ch(7, shift), '"');
  d.leds[0] = 0x01;  // Num Lock lit
  struct Case {
    uint16_t code;
    char c;
  } pad[] = {{71, '7'}, {72, '8'}, {73, '9'}, {75, '4'}, {76, '5'}, {77, '6'}, {79, '1'}, {80, '2'},
             {81, '3'}, {82, '0'}, {83, '.'}, {55, '*'}, {74, '-'}, {78, '+'}, {98, '/'}};
  // With Num Lock lit, the keypad gives digits and '.', where input_events_test expects 0 without
  // it; the operator keys give the same character either way.
  for (const Case& c : pad) EXPECT_EQ(ch(c.code, none), c.c) << c.code;
  // Only the Num Lock LED is lit now, so letters are lower case again.
  EXPECT_EQ(ch(30, none), 'a');
}

// A real virtual keyboard through uinput, where the kernel offers it.
TEST_F(InputEvents, RealVirtualKeyboard) {
  if (access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "/dev/uinput is absent or not writable here: no real input device can be made";
  int ui = open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ui, 0) << std::strerror(errno);
  // Declares key events and just the two keys the test sends.
  ASSERT_EQ(ioctl(ui, UI_SET_EVBIT, EV_KEY), 0);
  ASSERT_EQ(ioctl(ui, UI_SET_KEYBIT, KEY_A), 0);
  ASSERT_EQ(ioctl(ui, UI_SET_KEYBIT, KEY_LEFTSHIFT), 0);
  uinput_setup setup{};
  setup.id = {BUS_USB, 0x0425, 0x0111, 0x0001};  // the HID keypad's identity, unlikely to be present
  std::strcpy(setup.name, "qjv test keypad");
  ASSERT_EQ(ioctl(ui, UI_DEV_SETUP, &setup), 0);
  ASSERT_EQ(ioctl(ui, UI_DEV_CREATE), 0);
  // Destroys the device and closes the descriptor on every exit, including a failed ASSERT, which
  // returns from the test body.
  struct Destroy {
    int fd;
    ~Destroy() {
      ioctl(fd, UI_DEV_DESTROY);
      close(fd);
    }
  } destroy{ui};
  // The sandbox's /dev may not show the new node: make it from sysfs.
  char sysname[64] = {};
  // The event node appears under the sysfs directory named by UI_GET_SYSNAME, possibly after
  // creation returns, so it is polled every 20 ms for up to 20 s.
  ASSERT_GE(ioctl(ui, UI_GET_SYSNAME(sizeof sysname), sysname), 0);
  std::string sys = std::string("/sys/devices/virtual/input/") + sysname;
  std::string node;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (node.empty() && std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(sys))
      for (const auto& e : fs::directory_iterator(sys))
        if (e.path().filename().string().rfind("event", 0) == 0) node = e.path().filename().string();
    if (node.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(node.empty()) << "no event node under " << sys;
  fs::create_directories("/dev/input");
  if (!fs::exists("/dev/input/" + node)) {
    unsigned major = 0, minor = 0;
    std::ifstream dev(sys + "/" + node + "/dev");
    char colon;
    // The sysfs dev file holds "major:minor"; the colon is read into a char and discarded.
    dev >> major >> colon >> minor;
    ASSERT_EQ(mknod(("/dev/input/" + node).c_str(), S_IFCHR | 0600, makedev(major, minor)), 0);
  }
  Tcurrent_evdev r;
  // Mode 100 picked the HID keypad among the fakes; the virtual device carries that keypad's bus,
  // vendor and product.
  Select_Input_Device(r, 100);
  ASSERT_GE(r.Index, 0);
  // Shift is pressed and synchronised before A, so GetKeyState(247) sees it held and Key_Char,
  // given the read bitmap, yields upper case 'A'.
  input_event press[] = {Ev(EV_KEY, KEY_LEFTSHIFT, 1), Ev(EV_SYN, SYN_REPORT, 0), Ev(EV_KEY, KEY_A, 1),
                         Ev(EV_SYN, SYN_REPORT, 0)};
  ASSERT_EQ(write(ui, press, sizeof press), ssize_t(sizeof press));
  Tevent ev;
  bool seen = false;
  deadline = std::chrono::steady_clock::now() + 20s;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    // Reads return -1 until events arrive, and the Shift press is read first, so the loop keeps
    // polling until the A press.
    if (Get_Event(ev) == 1 && ev.Scan_Code == KEY_A) seen = true;
    else std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(ev.Key_Value, 1);
  EXPECT_EQ(GetKeyState(247), 0x80);  // Shift held
  TKeyboardState s{};
  ASSERT_GE(GetKeyboardState(s), 0);
  char c = 0;
  Key_Char(KEY_A, s, c);
  EXPECT_EQ(c, 'A');
}

}  // namespace
