// The libusb double's own behaviour, where the USB controller's tests rely on it:
// hot-plug enumeration and delivery, deregistration, the device list and its
// failures, descriptors, the variants' exports and the cross-process control.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libusb.h>

#include "testing/wait_until.h"
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/libusb_double/usb_double.h"

namespace {

using namespace std::chrono_literals;
using qjv_testing::UsbDouble;

// Every variant shares one file name and differs only by directory, so the directory alone picks
// the variant.
std::string Variant_File(const char* dir) { return std::string(dir) + "/" + QJV_LIBUSB_DOUBLE_FILE; }

template <typename F>
F Fn(void* h, const char* name) {
  // dlsym answers null when the library lacks the symbol, so the result is a null pointer of type
  // F; the variants test relies on this to see what each variant exports.
  return reinterpret_cast<F>(dlsym(h, name));
}

// libusb's functions of one loaded variant.
struct Lib {
  // RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps this variant's libusb symbols
  // from serving later loads. A failed load throws with dlerror's text.
  explicit Lib(const std::string& file) : h(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (h == nullptr) throw std::runtime_error(dlerror());
    init = Fn<decltype(init)>(h, "libusb_init");
    exit = Fn<decltype(exit)>(h, "libusb_exit");
    list = Fn<decltype(list)>(h, "libusb_get_device_list");
    free_list = Fn<decltype(free_list)>(h, "libusb_free_device_list");
    descriptor = Fn<decltype(descriptor)>(h, "libusb_get_device_descriptor");
    reg = Fn<decltype(reg)>(h, "libusb_hotplug_register_callback");
    dereg = Fn<decltype(dereg)>(h, "libusb_hotplug_deregister_callback");
    events = Fn<decltype(events)>(h, "libusb_handle_events");
    capability = Fn<decltype(capability)>(h, "libusb_has_capability");
    // Handle on the loaded double's state, through which tests attach and detach devices, inject
    // failures and read its counters.
    control = UsbDouble::InProcess(file);
  }
  // Kept open so tests can look up exports that Lib does not bind, such as the bus number and
  // device address.
  void* h;
  int (*init)(libusb_context**);
  void (*exit)(libusb_context*);
  ssize_t (*list)(libusb_context*, libusb_device***);
  void (*free_list)(libusb_device**, int);
  int (*descriptor)(libusb_device*, libusb_device_descriptor*);
  // The arguments after the context are events, flags, vendor, product and device class, followed
  // by the callback, its user data and where to store the handle.
  int (*reg)(libusb_context*, int, int, int, int, int, libusb_hotplug_callback_fn, void*,
             libusb_hotplug_callback_handle*);
  void (*dereg)(libusb_context*, libusb_hotplug_callback_handle);
  int (*events)(libusb_context*);
  int (*capability)(uint32_t);
  std::unique_ptr<UsbDouble> control;
};

// The function-local static loads the complete variant once per process. Every LibusbDouble test
// shares it, and its state outlives each test.
Lib& Complete() {
  static Lib lib(Variant_File(QJV_LIBUSB_DOUBLE_DIR_COMPLETE));
  return lib;
}

// One callback delivery. It records the thread that ran the callback, so tests can tell
// enumeration on the registering thread from delivery on the events thread.
struct Seen {
  int event;
  uint16_t vendor;
  uint16_t product;
  std::thread::id thread;
};

// User data for Record. m guards seen because callbacks may append from the events thread while
// the test reads. answer is what the callback returns, and a 1 makes the double drop the callback.
struct Recorder {
  Lib* lib = nullptr;
  std::mutex m;
  std::vector<Seen> seen;
  int answer = 0;
  // Copies under the lock so the test inspects a vector that no callback can change meanwhile.
  std::vector<Seen> Snapshot() {
    std::lock_guard l(m);
    return seen;
  }
};

int LIBUSB_CALL Record(libusb_context*, libusb_device* dev, libusb_hotplug_event ev, void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Zero-initialised, so a failed descriptor read records vendor and product 0.
  libusb_device_descriptor d{};
  r->lib->descriptor(dev, &d);
  std::lock_guard l(r->m);
  r->seen.push_back({ev, d.idVendor, d.idProduct, std::this_thread::get_id()});
  return r->answer;
}

// Both event bits, so a registration sees arrivals and departures.
constexpr int Both = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;

// Runs libusb_handle_events on its own thread, as the USB events thread does.
class EventsThread {
 public:
  // The thread starts in the initialiser, so stop_ must already exist. It does, being declared
  // first. Each loop turn is one libusb_handle_events call.
  explicit EventsThread(Lib& lib)
      : t_([this, &lib] {
          while (!stop_) lib.events(nullptr);
        }) {}
  // join waits for the libusb_handle_events call in progress to return, so destruction can take up
  // to one wait of the double.
  ~EventsThread() {
    stop_ = true;
    t_.join();
  }
  std::thread::id Id() const { return t_.get_id(); }

 private:
  std::atomic<bool> stop_{false};
  std::thread t_;
};

class LibusbDouble : public ::testing::Test {
 protected:
  // The double is shared through Complete, so it is reset before this test's init. rec needs lib
  // because Record reads descriptors through it.
  void SetUp() override {
    lib.control->Reset();
    ASSERT_EQ(lib.init(nullptr), 0);
    rec.lib = &lib;
  }
  void TearDown() override {
    lib.exit(nullptr);
    // Any call the double counted as misuse during the test fails it here.
    EXPECT_EQ(lib.control->MisuseCount(), 0);
  }
  Lib& lib = Complete();
  Recorder rec;
};

TEST_F(LibusbDouble, EnumerationReportsAttachedDevicesOnTheRegisteringThreadOnce) {
  lib.control->Attach(0x3219, 0x0013);
  lib.control->Attach(0x0425, 0x0111);  // not watched
  lib.control->Attach(0x3219, 0x0013);
  libusb_hotplug_callback_handle handle = 0;
  // Two of the three attached devices match 3219:0013, so enumeration must report exactly those
  // two, synchronously, before reg returns.
  ASSERT_EQ(lib.reg(nullptr, Both, LIBUSB_HOTPLUG_ENUMERATE, 0x3219, 0x0013, LIBUSB_HOTPLUG_MATCH_ANY,
                    Record, &rec, &handle),
            LIBUSB_SUCCESS);
  EXPECT_GT(handle, 0);
  auto seen = rec.Snapshot();
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_EQ(s.product, 0x0013);
    EXPECT_EQ(s.thread, std::this_thread::get_id());
  }
  // Nothing is delivered a second time by the event handling.
  EXPECT_EQ(lib.control->PendingEvents(), 0);
  // With nothing pending, handle_events answers 0 and must not repeat the enumerated arrivals.
  EXPECT_EQ(lib.events(nullptr), 0);
  EXPECT_EQ(rec.Snapshot().size(), 2u);
  // Without the enumerate flag nothing is reported at registration.
  Recorder quiet;
  quiet.lib = &lib;
  // Flags 0 and a null handle pointer are both accepted. The count of 2 covers both registrations
  // for this device.
  ASSERT_EQ(lib.reg(nullptr, Both, 0, 0x3219, 0x0013, -1, Record, &quiet, nullptr), 0);
  EXPECT_TRUE(quiet.Snapshot().empty());
  EXPECT_EQ(lib.control->CallbackCountFor(0x3219, 0x0013), 2);
}

TEST_F(LibusbDouble, LaterArrivalsAndDeparturesComeFromTheEventsThread) {
  // This registration comes before any device is attached, so enumeration reports nothing. Every
  // delivery in this test therefore comes from the events thread.
  ASSERT_EQ(lib.reg(nullptr, Both, LIBUSB_HOTPLUG_ENUMERATE, 0x3219, 0x0044, -1, Record, &rec, nullptr), 0);
  EventsThread events(lib);
  int id = lib.control->Attach(0x3219, 0x0044);
  lib.control->Attach(0x3219, 0x0013);  // other product: not for this callback
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return rec.Snapshot().size() == 1; }));
  ASSERT_TRUE(lib.control->Detach(id));
  // The second Detach of the same id answers false, since that device is gone.
  EXPECT_FALSE(lib.control->Detach(id));
  ASSERT_TRUE(qjv_testing::WaitUntil([&] { return rec.Snapshot().size() == 2; }));
  // After the double is idle, the count still being 2 shows the 0x0013 device was never delivered
  // to this callback.
  ASSERT_TRUE(lib.control->WaitIdle(20000));
  auto seen = rec.Snapshot();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  EXPECT_EQ(seen[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  EXPECT_EQ(seen[1].vendor, 0x3219);  // the departed device's descriptor is still readable
  EXPECT_EQ(seen[1].product, 0x0044);
  for (const Seen& s : seen) EXPECT_EQ(s.thread, events.Id());
}

TEST_F(LibusbDouble, CallbackAnsweringOneIsDeregistered) {
  // The first delivery answers 1, so the double removes the callback. The second pending arrival
  // then finds nobody, which leaves one record and a callback count of 0.
  rec.answer = 1;
  ASSERT_EQ(lib.reg(nullptr, Both, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, -1, Record, &rec,
                    nullptr),
            0);
  EXPECT_EQ(lib.control->CallbackCount(), 1);
  lib.control->Attach(0x3219, 0x0013);
  lib.control->Attach(0x3219, 0x0013);
  EXPECT_EQ(lib.events(nullptr), 0);
  EXPECT_EQ(rec.Snapshot().size(), 1u);
  EXPECT_EQ(lib.control->CallbackCount(), 0);
  // Explicit deregistration, also of an unknown handle, is quiet.
  libusb_hotplug_callback_handle h = 0;
  ASSERT_EQ(lib.reg(nullptr, Both, 0, 0x3219, 0x0013, -1, Record, &rec, &h), 0);
  lib.dereg(nullptr, h);
  // Neither deregistration raises the misuse count that TearDown checks, not even the one for the
  // unknown handle.
  lib.dereg(nullptr, 9999);
  EXPECT_EQ(lib.control->CallbackCount(), 0);
}

TEST_F(LibusbDouble, HandleEventsWaitsInsteadOfSpinning) {
  auto start = std::chrono::steady_clock::now();
  // Three calls with nothing pending take at least 100ms in all. A loop like EventsThread
  // therefore waits in the double rather than spinning.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lib.events(nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(lib.control->Calls("libusb_handle_events"), 3);
}

TEST_F(LibusbDouble, RegistrationChecksItsArgumentsAndCanBeMadeToFail) {
  struct Case {
    int events, flags, vendor, product, dev_class;
  } bad[] = {{0, 0, 1, 1, -1}, {4, 0, 1, 1, -1}, {Both, 2, 1, 1, -1}, {Both, 0, 0x10000, 1, -1},
             {Both, 0, 1, -2, -1}, {Both, 0, 1, 1, 256}};
  // Each case breaks one rule. Events 0 has no bit, 4 is not an event bit, and flags 2 is not a
  // flag. Vendor 0x10000 exceeds 16 bits, product -2 lies below -1 (match any), and class 256
  // exceeds 8 bits.
  for (const Case& c : bad)
    EXPECT_EQ(lib.reg(nullptr, c.events, c.flags, c.vendor, c.product, c.dev_class, Record, &rec, nullptr),
              LIBUSB_ERROR_INVALID_PARAM);
  // Only the next registration fails. It is not counted, and the retry with flags 1 (enumerate)
  // succeeds, leaving one callback.
  lib.control->FailRegister(1, LIBUSB_ERROR_NO_MEM);
  EXPECT_EQ(lib.reg(nullptr, Both, 1, 0x3219, 0x13, -1, Record, &rec, nullptr), LIBUSB_ERROR_NO_MEM);
  EXPECT_EQ(lib.reg(nullptr, Both, 1, 0x3219, 0x13, -1, Record, &rec, nullptr), 0);
  EXPECT_EQ(lib.control->CallbackCount(), 1);
}

TEST_F(LibusbDouble, DeviceListFollowsTheBusAndCanFail) {
  // The device lands at bus 3, address 7. The list answers devices in attach order, so devs[0] is
  // this one.
  int a = lib.control->AttachAt(0x3219, 0x0013, 3, 7);
  lib.control->Attach(0x3219, 0x0044);
  // The next two list calls fail, and the third answers both devices. Calls later counts all four
  // list calls, failed ones included.
  lib.control->FailDeviceList(2, LIBUSB_ERROR_NO_MEM);
  libusb_device** devs = nullptr;
  EXPECT_EQ(lib.list(nullptr, &devs), LIBUSB_ERROR_NO_MEM);
  EXPECT_EQ(lib.list(nullptr, &devs), LIBUSB_ERROR_NO_MEM);
  ASSERT_EQ(lib.list(nullptr, &devs), 2);
  libusb_device_descriptor d{};
  ASSERT_EQ(lib.descriptor(devs[0], &d), 0);
  EXPECT_EQ(d.bLength, 18);
  EXPECT_EQ(d.idVendor, 0x3219);
  EXPECT_EQ(d.idProduct, 0x0013);
  EXPECT_EQ(d.bcdDevice, 0x0100);
  EXPECT_EQ(Fn<uint8_t (*)(libusb_device*)>(lib.h, "libusb_get_bus_number")(devs[0]), 3);
  EXPECT_EQ(Fn<uint8_t (*)(libusb_device*)>(lib.h, "libusb_get_device_address")(devs[0]), 7);
  // The list ends with a null entry after the two devices.
  EXPECT_EQ(devs[2], nullptr);
  // Each listed device holds one reference while the list is open.
  EXPECT_EQ(lib.control->DeviceRefs(), 2);
  EXPECT_EQ(lib.control->OpenLists(), 1);
  ASSERT_TRUE(lib.control->FailDescriptor(a, LIBUSB_ERROR_IO));
  EXPECT_EQ(lib.descriptor(devs[0], &d), LIBUSB_ERROR_IO);
  // The unref argument 1 drops both device references, so the counts go back to 0.
  lib.free_list(devs, 1);
  EXPECT_EQ(lib.control->DeviceRefs(), 0);
  EXPECT_EQ(lib.control->OpenLists(), 0);
  lib.control->Detach(a);
  // The detached device leaves the list, and only 0x0044 remains.
  ASSERT_EQ(lib.list(nullptr, &devs), 1);
  ASSERT_EQ(lib.descriptor(devs[0], &d), 0);
  EXPECT_EQ(d.idProduct, 0x0044);
  lib.free_list(devs, 1);
  EXPECT_EQ(lib.control->Calls("libusb_get_device_list"), 4);
}

TEST_F(LibusbDouble, CallsWithoutAnInitialisedContextAreCountedAsMisuse) {
  // After exit there is no initialised context. Each of the two calls below answers INVALID_PARAM
  // and counts once as misuse.
  lib.exit(nullptr);
  EXPECT_EQ(lib.control->InitRefs(), 0);
  libusb_device** devs = nullptr;
  EXPECT_EQ(lib.list(nullptr, &devs), LIBUSB_ERROR_INVALID_PARAM);
  EXPECT_EQ(lib.reg(nullptr, Both, 0, 1, 1, -1, Record, &rec, nullptr), LIBUSB_ERROR_INVALID_PARAM);
  EXPECT_EQ(lib.control->MisuseCount(), 2);
  lib.control->FailInit(1, LIBUSB_ERROR_OTHER);
  EXPECT_EQ(lib.init(nullptr), LIBUSB_ERROR_OTHER);
  // Reset clears the misuse count of 2 that TearDown would otherwise report. The following init
  // gives TearDown's exit a context to close.
  lib.control->Reset();
  ASSERT_EQ(lib.init(nullptr), 0);  // for TearDown
}

TEST(LibusbDoubleVariants, EachLacksExactlyWhatItsNameSays) {
  struct Case {
    const char* dir;
    const char* variant;
    bool hotplug, version, events, open;
  } cases[] = {
      {QJV_LIBUSB_DOUBLE_DIR_COMPLETE, "complete", true, true, true, true},
      {QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG, "no_hotplug", false, true, true, true},
      {QJV_LIBUSB_DOUBLE_DIR_NO_VERSION, "no_version", true, false, true, true},
      {QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG_NO_VERSION, "no_hotplug_no_version", false, false, true, true},
      {QJV_LIBUSB_DOUBLE_DIR_NO_HANDLE_EVENTS, "no_handle_events", true, true, false, true},
      {QJV_LIBUSB_DOUBLE_DIR_MISSING_REQUIRED, "missing_required", true, true, true, false},
  };
  // Each variant is loaded on its own, and each export checked is expected present exactly when
  // its flag says so.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    std::string file = Variant_File(c.dir);
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_STREQ(Fn<const char* (*)()>(h, "qjv_double_variant")(), c.variant);
    EXPECT_EQ(dlsym(h, "libusb_hotplug_register_callback") != nullptr, c.hotplug);
    EXPECT_EQ(dlsym(h, "libusb_hotplug_deregister_callback") != nullptr, c.hotplug);
    EXPECT_EQ(dlsym(h, "libusb_get_version") != nullptr, c.version);
    EXPECT_EQ(dlsym(h, "libusb_handle_events") != nullptr, c.events);
    EXPECT_EQ(dlsym(h, "libusb_open") != nullptr, c.open);
    EXPECT_NE(dlsym(h, "libusb_get_device_list"), nullptr);
    // The hotplug capability answers nonzero exactly where the hotplug functions are exported.
    EXPECT_EQ(Fn<int (*)(uint32_t)>(h, "libusb_has_capability")(LIBUSB_CAP_HAS_HOTPLUG) != 0, c.hotplug);
    if (c.version) {
      auto v = Fn<const libusb_version* (*)()>(h, "libusb_get_version")();
      // The packing gives major*1000 + minor*100 + micro, so major 1, minor 0 and micro 22 make
      // 1022.
      EXPECT_EQ(v->major * 1000 + v->minor * 100 + v->micro, 1022);
    }
    // Where Complete already loaded the complete variant, dlopen returned that same handle, and
    // dlclose only drops this test's reference.
    dlclose(h);
  }
}

// The double inside another process, driven over its control socket: the child
// plays the program (loads the double with QJV_USB_DOUBLE_CONTROL set, registers,
// handles events) and reports what its callback saw through a pipe.
TEST(LibusbDoubleRemote, AnotherProcessDrivesTheDoubleThroughTheSocket) {
  char dir_template[] = "/tmp/qjv_usb_double_XXXXXX";
  // mkdtemp rewrites the XXXXXX in place. The socket lives in the new directory, and Reaper
  // removes it.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  std::string dir = dir_template;
  std::string sock = dir + "/control";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // The child ends with _exit, so it skips the parent's atexit handlers and gtest's teardown.
  // Codes 3 and 4 tell a load failure from an init or registration failure.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    setenv(QJV_USB_DOUBLE_CONTROL_ENV, sock.c_str(), 1);
    // A variant this process has not loaded yet, so it starts listening now.
    void* h = dlopen(Variant_File(QJV_LIBUSB_DOUBLE_DIR_NO_VERSION).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) _exit(3);
    auto init = Fn<int (*)(libusb_context**)>(h, "libusb_init");
    auto reg = Fn<decltype(Lib::reg)>(h, "libusb_hotplug_register_callback");
    auto events = Fn<int (*)(libusb_context*)>(h, "libusb_handle_events");
    // Static, so the capture-less lambda below can reach the descriptor and still convert to a C
    // callback pointer.
    static int fd = report[1];
    // It answers 0, so the callback stays registered for the departure and for the later attach
    // made by the command-line tool.
    auto cb = [](libusb_context*, libusb_device*, libusb_hotplug_event ev, void*) -> int {
      char c = ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? 'A' : 'L';
      return write(fd, &c, 1) == 1 ? 0 : 0;
    };
    if (init(nullptr) != 0 || reg(nullptr, Both, LIBUSB_HOTPLUG_ENUMERATE, 0x3219, 0x0013, -1, cb, nullptr, nullptr) != 0)
      _exit(4);
    for (int i = 0; i < 2000; ++i) events(nullptr);  // bounded: about two minutes at most
    _exit(0);
  }
  // The parent closes its write end so that, once the child exits, read sees end-of-file instead
  // of blocking.
  close(report[1]);
  // The destructor runs even when an ASSERT leaves the test early. It kills the child, reaps it,
  // closes the pipe and removes the directory.
  struct Reaper {
    pid_t pid;
    int fd;
    std::string dir;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fd);
      std::filesystem::remove_all(dir);
    }
  } reaper{child, report[0], dir};
  auto next_report = [&] {
    char c = 0;
    // Blocks until the child writes. End-of-file or an error gives '?', for example after the
    // child exited early.
    return read(report[0], &c, 1) == 1 ? c : '?';
  };
  {
    auto remote = UsbDouble::Remote(sock);
    EXPECT_EQ(remote->Variant(), "no_version");
    // Waits until the child has registered, so the attach below reaches its callback as an arrival
    // and the pipe then carries 'A'.
    ASSERT_TRUE(qjv_testing::WaitUntil([&] { return remote->CallbackCount() == 1; }));
    int id = remote->Attach(0x3219, 0x0013);
    EXPECT_GT(id, 0);
    EXPECT_EQ(next_report(), 'A');
    EXPECT_EQ(remote->AttachedCount(), 1);
    EXPECT_TRUE(remote->Detach(id));
    EXPECT_EQ(next_report(), 'L');
    EXPECT_FALSE(remote->Detach(id));
    EXPECT_TRUE(remote->WaitIdle(20000));
    EXPECT_EQ(remote->Calls("libusb_hotplug_register_callback"), 1);
    // An unknown function name answers -1.
    EXPECT_EQ(remote->Calls("no_such_function"), -1);
    // Raw protocol lines: bad arguments and unknown commands each get their own error reply.
    EXPECT_EQ(qjv_testing::UsbDoubleCommand(sock, "attach zz 1"), "err bad arguments");
    EXPECT_EQ(qjv_testing::UsbDoubleCommand(sock, "launch"), "err unknown command");
  }
  // The command-line tool speaks the same protocol.
  std::string cmd = std::string(QJV_USB_DOUBLE_CTL) + " " + sock + " attach 3219 0013 > /dev/null";
  // system answering 0 means the tool ran and exited with status 0. The child's callback, still
  // registered, reports the new arrival.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(next_report(), 'A');
}

}  // namespace
