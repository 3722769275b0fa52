// Keypad detection end to end: the library started as the programs start it,
// the libusb double for USB and the keypad emulator for /dev and the serial
// side. Each scenario runs in its own process (see usb_controller_support.h).
#include "device/tests/usb_controller_support.h"

#include <atomic>

#include "device/libusb_binding.h"
#include "device/log.h"
#include "device/startup.h"
#include "device/usb_controller.h"
#include "testing/keypad_emulator.h"
#include "testing/libusb_double/paths.h"

namespace {

using namespace ctl_test;
using qjv_testing::Keypad;
using qjv_testing::KeypadEmulator;
using qjv_testing::KeypadOptions;
using qjv_testing::UsbDouble;

// The libusb double's variants the scenarios run with.
const char* const Complete = QJV_LIBUSB_DOUBLE_DIR_COMPLETE;
const char* const No_Hotplug = QJV_LIBUSB_DOUBLE_DIR_NO_HOTPLUG;

// ------------------------------------------------ scenarios (run in children)

// The library started like a program starts it, with the emulator on the
// double it loaded. At the end every keypad leaves, the events are let settle
// and the controller is destroyed, so the process exits with no events thread
// left using what exit() tears down.
struct Library {
  std::unique_ptr<KeypadEmulator> Emu;
  ~Library() {
    try {
      Emu->Detach_All();
      Emu->Wait_Usb_Idle();
    } catch (...) {
    }
    if (Hid_Module) Hid_Module->Destroy();
  }
  KeypadEmulator* operator->() { return Emu.get(); }
};

Library Start() {
  Recorder::Get().Set_Main();
  Start_Library();
  return Library{std::make_unique<KeypadEmulator>(UsbDouble::InProcess())};
}

KeypadOptions Keypad44() {
  KeypadOptions o;
  o.Product = qjv_testing::Keypad_Product_44;
  return o;
}

void Expect_Event(const Seen& S, bool Arrival, uint16_t Com) {
  EXPECT_EQ(S.Arrival, Arrival);
  EXPECT_EQ(S.Com_Port, Com);
  // Arrival: the port is open when the program hears of it; removal: closed.
  EXPECT_EQ(S.Port_Open, Arrival);
}

QJV_SCENARIO(Hotplug, KeypadPresentAtStartIsReportedBeforeSetVcpCallBackReturns,
             {Complete, {},
             {"libusb initialised", "libusb is Hot PLUG", "->USB Events thread", "Insercao VCP", "Remocao VCP"}}) {
  auto emu = Start();
  Keypad& k = emu->Attach();  // /dev/ttykzr0 -> ttyACM0
  ASSERT_EQ(k.Link(), "/dev/ttykzr0");
  Set_VCP_CallBack(Program_Desc());

  auto seen = Recorder::Get().Copy();
  ASSERT_EQ(seen.size(), 1u);
  Expect_Event(seen[0], true, 50);
  EXPECT_TRUE(seen[0].On_Main_Thread);
  EXPECT_TRUE(Port_Open());
  EXPECT_EQ(VCP_List(), "ttykzr0,");

  // The port is the keypad's: a command reaches it, a key comes back.
  send_data_rs(50, CMD_ENABLE);
  EXPECT_TRUE(k.Wait_For(CMD_ENABLE));
  k.Press(4);
  uint8_t key = 0;
  EXPECT_TRUE(WaitUntil([&] { return Get_Data_Rs(50, &key, 1) == 1; }));
  EXPECT_EQ(key, 4);

  emu->Detach(k);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  seen = Recorder::Get().Copy();
  Expect_Event(seen[1], false, 50);
  EXPECT_FALSE(seen[1].On_Main_Thread);
  EXPECT_FALSE(Port_Open());
  EXPECT_EQ(VCP_List(), "");
  // Every callback answered 0: both registrations are still in place.
  EXPECT_EQ(emu->Usb().CallbackCount(), 2);
}

// Run with QZ_FIRST_USB=5.
QJV_SCENARIO(Hotplug, UsbSerialLinkUsesFirstUsb, {Complete, {"QZ_FIRST_USB=5"}, {"First_USB = 5"}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  KeypadOptions o;
  o.Usb_Serial = true;
  o.Number = 1;  // /dev/ttykzrx1 -> ttyUSB1
  Keypad& k = emu->Attach(o);
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  emu->Detach(k);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  auto seen = Recorder::Get().Copy();
  Expect_Event(seen[0], true, 6);
  EXPECT_FALSE(seen[0].On_Main_Thread);
  Expect_Event(seen[1], false, 6);
}

QJV_SCENARIO(Hotplug, Keypad44IsOpenedByPathWithComPortZero, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  // "/dev/ttyKZR0" never shows up: the open fails, nothing is reported, and
  // its removal reports nothing either.
  KeypadOptions unlinked = Keypad44();
  unlinked.Udev_Link = false;
  emu->Detach(emu->Attach(unlinked));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(Recorder::Get().Size(), 0u);
  EXPECT_FALSE(Port_Open());

  KeypadOptions o = Keypad44();
  o.Link_Delay_Ms = 150;  // the link shows up after a few tests
  Keypad& k = emu->Attach(o);
  ASSERT_EQ(k.Link(), "/dev/ttyKZR0");
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  send_data_rs(0, CMD_DISABLE);
  EXPECT_TRUE(k.Wait_For(CMD_DISABLE));
  emu->Detach(k);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  auto seen = Recorder::Get().Copy();
  Expect_Event(seen[0], true, 0);
  Expect_Event(seen[1], false, 0);
  EXPECT_EQ(VCP_List(), "");  // only 3219:0013 links are listed
}

QJV_SCENARIO(Hotplug, SecondKeypadIsRememberedButNotOpened, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  Keypad& first = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  Keypad& second = emu->Attach();
  ASSERT_EQ(second.Link(), "/dev/ttykzr1");
  ASSERT_TRUE(WaitUntil([] { return VCP_List() == "ttykzr0,ttykzr1,"; }));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  std::vector<std::string> copy{"kept"};
  Hid_Module->Copy_VCP_List(copy);
  EXPECT_EQ(copy, (std::vector<std::string>{"kept", "/dev/ttykzr0", "/dev/ttykzr1"}));

  // The second one leaves: its link goes, the port stays with the first.
  emu->Detach(second);
  ASSERT_TRUE(WaitUntil([] { return VCP_List() == "ttykzr0,"; }));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_TRUE(Port_Open());
  send_data_rs(50, CMD_ENABLE);
  EXPECT_TRUE(first.Wait_For(CMD_ENABLE));
  EXPECT_EQ(second.Count(CMD_ENABLE), 0u);

  emu->Detach(first);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  auto seen = Recorder::Get().Copy();
  ASSERT_EQ(seen.size(), 2u);
  Expect_Event(seen[0], true, 50);
  Expect_Event(seen[1], false, 50);
  EXPECT_FALSE(Port_Open());
}

// Each name loses "/dev/" and is cut to 10 characters.
QJV_SCENARIO(Hotplug, VcpListCutsNames, {Complete, {}, {}}) {
  auto emu = Start();
  {
    std::lock_guard<std::mutex> lock(Links_Guard);
    Known_Links->assign({"/dev/ttykzrx12345", "/dev/ttykzr3", "/dev/"});
  }
  EXPECT_EQ(VCP_List(), "ttykzrx123,ttykzr3,,");
  std::lock_guard<std::mutex> lock(Links_Guard);
  Known_Links->clear();
}

QJV_SCENARIO(Hotplug, BothIdentitiesAttached, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  Keypad& acm = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  Keypad& k44 = emu->Attach(Keypad44());
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(Recorder::Get().Size(), 1u);  // the 3219:0044 keypad is not opened

  // Its removal leaves the 3219:0013 keypad's port alone.
  emu->Detach(k44);
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(Recorder::Get().Size(), 1u);
  EXPECT_TRUE(Port_Open());
  send_data_rs(50, CMD_ENABLE);
  EXPECT_TRUE(acm.Wait_For(CMD_ENABLE));

  emu->Detach(acm);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  auto seen = Recorder::Get().Copy();
  Expect_Event(seen[0], true, 50);
  Expect_Event(seen[1], false, 50);
}

QJV_SCENARIO(Hotplug, TwoHundredCyclesLeaveNothingBehind, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  // One warm-up cycle, so lazily made things (the log file, the events thread)
  // exist before counting.
  Keypad& first = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  emu->Detach(first);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  const int fds = Open_Fds(), threads = Threads();

  constexpr size_t cycles = 200;
  for (size_t i = 1; i <= cycles; ++i) {
    Keypad& k = emu->Attach();
    ASSERT_TRUE(Recorder::Get().Wait_Size(2 * i + 1)) << "arrival of cycle " << i;
    emu->Detach(k);
    ASSERT_TRUE(Recorder::Get().Wait_Size(2 * i + 2)) << "removal of cycle " << i;
  }
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  auto seen = Recorder::Get().Copy();
  ASSERT_EQ(seen.size(), 2 * cycles + 2);
  for (size_t i = 0; i < seen.size(); ++i) Expect_Event(seen[i], i % 2 == 0, 50);

  EXPECT_TRUE(WaitUntil([&] { return Open_Fds() == fds; })) << Open_Fds() << " descriptors, were " << fds;
  EXPECT_TRUE(WaitUntil([&] { return Threads() == threads; })) << Threads() << " threads, were " << threads;
  EXPECT_EQ(Lock_Files(), 0);
  EXPECT_EQ(VCP_List(), "");
  EXPECT_EQ(emu->Usb().CallbackCount(), 2);
  EXPECT_EQ(emu->Usb().OpenHandles(), 0);
}

// The program's thread uses the API while keypads come and go.
QJV_SCENARIO(Hotplug, ApiCallsRaceWithArrivalsAndRemovals, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  std::atomic<bool> stop{false};
  std::atomic<long> keys{0};
  std::thread program([&] {
    uint8_t byte = 0;
    char list[512];
    while (!stop) {
      if (Open_Comm_Rs(50, 9600, 8, 0, 0, 0, 5, 25)) {
        keys += Get_Data_Rs(50, &byte, 1);
        send_data_rs(50, CMD_ENABLE);
        In_Queue(50);
      }
      Get_VCP_List(list);
      std::this_thread::sleep_for(5ms);
    }
  });
  for (int round = 1; round <= 5; ++round) {
    Keypad& k = emu->Attach();
    Keypad& other = emu->Attach();
    ASSERT_TRUE(Recorder::Get().Wait_Size(2 * round - 1));
    for (int key = 1; key <= 4; ++key) k.Press(static_cast<uint8_t>(key));
    EXPECT_TRUE(k.Wait_For(CMD_ENABLE));
    emu->Detach(other);
    emu->Detach(k);
    ASSERT_TRUE(Recorder::Get().Wait_Size(2 * round));
    ASSERT_TRUE(emu->Wait_Usb_Idle());
  }
  stop = true;
  program.join();
  EXPECT_EQ(Recorder::Get().Size(), 10u);
  EXPECT_EQ(VCP_List(), "");
}

// A second Set_VCP_CallBack only replaces the callbacks.
QJV_SCENARIO(Hotplug, SecondSetVcpCallBackReplacesTheRecordOnly, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  _TVCPCBDesc quiet{};
  std::snprintf(quiet.Device_Desc, sizeof quiet.Device_Desc, "Second");
  Set_VCP_CallBack(quiet);
  EXPECT_EQ(emu->Usb().CallbackCount(), 2);
  EXPECT_EQ(emu->Usb().Calls("libusb_hotplug_register_callback"), 2);
  EXPECT_STREQ(Stored_VCP_Desc().Device_Desc, "Second");

  Keypad& k = emu->Attach();
  ASSERT_TRUE(WaitUntil([] { return Port_Open(); }));
  emu->Detach(k);
  ASSERT_TRUE(WaitUntil([] { return !Port_Open(); }));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(Recorder::Get().Size(), 0u);  // no callbacks any more

  Set_VCP_CallBack(Program_Desc());
  emu->Attach();
  EXPECT_TRUE(Recorder::Get().Wait_Size(1));
}

// No link ever appears: after the listings nothing is opened or remembered,
// and a keypad with its link is still opened afterwards.
QJV_SCENARIO(Hotplug, ArrivalWithoutLinkOpensNothing, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  KeypadOptions no_link;
  no_link.Udev_Link = false;
  emu->Attach(no_link);
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_FALSE(Port_Open());
  EXPECT_EQ(VCP_List(), "");
  EXPECT_EQ(Recorder::Get().Size(), 0u);

  Keypad& k = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  EXPECT_EQ(k.Link(), "/dev/ttykzr1");
  Expect_Event(Recorder::Get().Copy()[0], true, 51);
}

// On a real machine udev makes the link a while after the USB arrival: the
// arrival lists the links again until it shows up.
QJV_SCENARIO(Hotplug, LateLinkIsFoundByListingAgain, {Complete, {}, {"Insercao VCP"}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  KeypadOptions late;
  late.Link_Delay_Ms = 200;  // several listings and their pauses
  Keypad& k = emu->Attach(late);
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  Expect_Event(Recorder::Get().Copy()[0], true, 50);
  EXPECT_TRUE(Port_Open());
  send_data_rs(0, CMD_ENABLE);
  EXPECT_TRUE(k.Wait_For(CMD_ENABLE));
}

// A link that never comes: the arrival lists every time it may, then gives up
// with nothing opened or remembered.
QJV_SCENARIO(Hotplug, LinkThatNeverComesIsListedForEveryTry, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  KeypadOptions no_link;
  no_link.Udev_Link = false;
  emu->Attach(no_link);
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  const std::string log = ReadFile("serial_log");
  EXPECT_EQ(LogCount(log, "<-DoDevLs(/dev/ttykzr*)="), 26) << log;  // 26 listings, 20 ms apart
  EXPECT_FALSE(Port_Open());
  EXPECT_EQ(VCP_List(), "");
  EXPECT_EQ(Recorder::Get().Size(), 0u);
}

// udev has not dropped the link when libusb reports the removal: the open
// keypad's link, the last one known, is taken as gone; when the keypad comes
// back on the same, still-known link it is opened again.
QJV_SCENARIO(Hotplug, RemovalWhileLinkLingers, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  Keypad& k = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));

  ASSERT_TRUE(emu->Usb().Detach(k.Usb_Id()));  // USB gone, /dev untouched
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  Expect_Event(Recorder::Get().Copy()[1], false, 50);
  EXPECT_EQ(VCP_List(), "ttykzr0,");

  emu->Usb().Attach(qjv_testing::Keypad_Vendor, qjv_testing::Keypad_Product_Acm);  // back, same link
  ASSERT_TRUE(Recorder::Get().Wait_Size(3));
  Expect_Event(Recorder::Get().Copy()[2], true, 50);
  EXPECT_EQ(VCP_List(), "ttykzr0,");
}

// A folder in the log file's place: every later write fails.
void Break_Log() {
  ASSERT_EQ(::unlink("serial_log"), 0);
  ASSERT_EQ(::mkdir("serial_log", 0755), 0);
}

// Run with QZ_LOG=9: the log becomes unwritable while keypads come and go. Its
// lines are dropped and the detection goes on: a port is never left open
// without the program told, nor kept open after its keypad left.
QJV_SCENARIO(Hotplug, UnwritableLogDoesNotEscapeTheCallbacks, {Complete, {}, {}}) {
  auto emu = Start();
  Set_VCP_CallBack(Program_Desc());
  // The events thread logs as it starts: swap the file only after that line,
  // or the thread could make the file again between unlink and mkdir.
  ASSERT_TRUE(WaitUntil([] { return LogHasLine(ReadFile("serial_log"), "->USB Events thread"); }));
  Keypad& first = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  ASSERT_TRUE(emu->Wait_Usb_Idle());  // the arrival's last line is written

  Break_Log();
  emu->Detach(first);  // removal with the log broken: the port is still closed
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  EXPECT_FALSE(Port_Open());

  Keypad& k = emu->Attach();  // arrival with the log broken: opened and announced
  ASSERT_TRUE(Recorder::Get().Wait_Size(3));
  k.Press(2);
  uint8_t key = 0;
  EXPECT_TRUE(WaitUntil([&] { return Get_Data_Rs(50, &key, 1) == 1; }));
  EXPECT_EQ(key, 2);
  emu->Detach(k);
  ASSERT_TRUE(Recorder::Get().Wait_Size(4));
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(emu->Usb().CallbackCount(), 2);

  ASSERT_EQ(::rmdir("serial_log"), 0);
  Keypad& again = emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(5));
  emu->Detach(again);
  ASSERT_TRUE(Recorder::Get().Wait_Size(6));
  auto seen = Recorder::Get().Copy();
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 0; i < seen.size(); ++i) Expect_Event(seen[i], i % 2 == 0, 50);
  EXPECT_EQ(Lock_Files(), 0);
}

// A program callback that throws does not break the events thread.
bool Throwing_Arrival(_T_Attributes A) {
  Recorder::Get().Add(true, A);
  throw std::runtime_error("from the program");
}

QJV_SCENARIO(Hotplug, ThrowingProgramCallbackIsContained, {Complete, {}, {}}) {
  auto emu = Start();
  _TVCPCBDesc d = Program_Desc();
  d.Arrival = Throwing_Arrival;
  Keypad& present = emu->Attach();
  Set_VCP_CallBack(d);  // reported on this thread, inside the registration
  ASSERT_EQ(Recorder::Get().Size(), 1u);
  emu->Detach(present);
  ASSERT_TRUE(Recorder::Get().Wait_Size(2));
  emu->Attach();
  ASSERT_TRUE(Recorder::Get().Wait_Size(3));
  EXPECT_EQ(emu->Usb().CallbackCount(), 2);
}

// The double refuses the first registration (3219:0013): only 3219:0044 is watched.
QJV_SCENARIO(Hotplug, FailedRegistrationIsOnlyLogged,
             {Complete, {}, {"CallBack 3219=N_OK", "CallBack 3219=OK"}}) {
  auto emu = Start();
  emu->Usb().FailRegister(1);
  Set_VCP_CallBack(Program_Desc());
  EXPECT_EQ(emu->Usb().CallbackCount(), 1);
  emu->Attach();
  ASSERT_TRUE(emu->Wait_Usb_Idle());
  EXPECT_EQ(Recorder::Get().Size(), 0u);
  EXPECT_EQ(VCP_List(), "");
}

// The double was told to fail libusb_init before the start-up: no libusb call
// after it, no thread, the keypad never connected.
QJV_SCENARIO(Hotplug, ContextFailureMeansNoDetection, {Complete, {}, {"Failed to initialise libusb"}}) {
  auto usb = UsbDouble::InProcess(std::string(QJV_LIBUSB_DOUBLE_DIR_COMPLETE) + "/" + QJV_LIBUSB_DOUBLE_FILE);
  usb->FailInit(1);
  Recorder::Get().Set_Main();
  const int threads = Threads();
  Start_Library();
  ASSERT_NE(Hid_Module, nullptr);
  EXPECT_FALSE(Hid_Module->Context_Ok());
  KeypadEmulator emu(std::move(usb));
  emu.Attach();
  const long calls_before = emu.Usb().Calls("libusb_hotplug_register_callback");
  Set_VCP_CallBack(Program_Desc());
  EXPECT_EQ(emu.Usb().Calls("libusb_hotplug_register_callback"), calls_before);
  EXPECT_EQ(emu.Usb().MisuseCount(), 0);
  EXPECT_EQ(Threads(), threads);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Port_Open());
  EXPECT_EQ(Recorder::Get().Size(), 0u);
  EXPECT_EQ(VCP_List(), "");
}

// ---- polling mode (a libusb without hot-plug registration)

QJV_SCENARIO(Polling, FirstPassReportsPresentKeypadOnEventsThread,
             {No_Hotplug, {}, {"libusb is *NOT* Hot PLUG", "CallBack 3219=OK", "Get Device Error"}}) {
  auto emu = Start();
  ASSERT_EQ(LibUsb_Status, 1);
  Keypad& k = emu->Attach();
  Set_VCP_CallBack(Program_Desc());
  ASSERT_TRUE(Recorder::Get().Wait_Size(1));
  auto seen = Recorder::Get().Copy();
  Expect_Event(seen[0], true, 50);
  EXPECT_FALSE(seen[0].On_Main_Thread);

  // A failed device list: the keypad counts as gone, and as back at the next
  // good pass (its link never went away, so the port is closed and reopened).
  emu->Usb().FailDeviceList(1);
  ASSERT_TRUE(Recorder::Get().Wait_Size(3));
  seen = Recorder::Get().Copy();
  Expect_Event(seen[1], false, 50);
  Expect_Event(seen[2], true, 50);

  emu->Detach(k);
  ASSERT_TRUE(Recorder::Get().Wait_Size(4));
  Expect_Event(Recorder::Get().Copy()[3], false, 50);
}

// The polling pass itself, driven directly on a controller whose thread is not
// started, with counting callbacks.
struct Poll_Count {
  static inline std::atomic<int> Arrived{0}, Left{0}, Other{0};
  static int LIBUSB_CALL CB(libusb_context*, libusb_device*, libusb_hotplug_event Event, void*) {
    (Event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? Arrived : Event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT ? Left : Other)++;
    return 0;
  }
  static void Reset() { Arrived = Left = Other = 0; }
};

QJV_SCENARIO(Polling, PassCountsEveryDeviceOfAnIdentity, {No_Hotplug, {}, {"CallBack 3219=OK"}}) {
  Open_Log(9);
  ASSERT_EQ(LibUsb_Status = Load_LibUsb("libusb-1.0.so.0.1.0.22"), 1);
  auto usb = UsbDouble::InProcess();
  THid_Module module;
  ASSERT_TRUE(module.Context_Ok());
  module.Register_CallBack(0x3219, 0x0013, Poll_Count::CB);
  module.Register_CallBack(0x3219, 0x0044, Poll_Count::CB);
  EXPECT_EQ(module.Hotplug_Handles, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(module.CallBack_Table.size(), 2u);

  const int a = usb->Attach(0x3219, 0x0013);
  const int b = usb->Attach(0x3219, 0x0013);
  usb->Attach(0x1234, 0x5678);  // not watched
  module.HID_Conected();
  EXPECT_EQ(Poll_Count::Arrived, 2);
  EXPECT_EQ(module.Connected_Devices.size(), 2u);
  module.HID_Conected();  // nothing new
  EXPECT_EQ(Poll_Count::Arrived, 2);
  EXPECT_EQ(Poll_Count::Left, 0);

  usb->Detach(a);
  module.HID_Conected();
  EXPECT_EQ(Poll_Count::Left, 1);
  EXPECT_EQ(module.Connected_Devices.size(), 1u);

  const int c = usb->Attach(0x3219, 0x0013);
  const int d = usb->Attach(0x3219, 0x0044);
  module.HID_Conected();
  EXPECT_EQ(Poll_Count::Arrived, 4);
  usb->Detach(b);
  usb->Detach(c);
  usb->Detach(d);
  module.HID_Conected();  // three gone between two passes: three removals now
  EXPECT_EQ(Poll_Count::Left, 4);
  EXPECT_TRUE(module.Connected_Devices.empty());
  EXPECT_EQ(Poll_Count::Other, 0);
  EXPECT_EQ(usb->OpenLists(), 0);
  EXPECT_EQ(usb->DeviceRefs(), 0);
}

QJV_SCENARIO(Polling, FailuresAreLoggedAndThePassGoesOn,
             {No_Hotplug, {},
             {"Get Device Error", "failed to get device descriptor", "Missing CallBack Index",
              "DelFromConnectedDevices Error"}}) {
  Open_Log(9);
  ASSERT_EQ(LibUsb_Status = Load_LibUsb("libusb-1.0.so.0.1.0.22"), 1);
  auto usb = UsbDouble::InProcess();
  THid_Module module;
  module.Register_CallBack(0x3219, 0x0013, Poll_Count::CB);
  usb->Attach(0x3219, 0x0013);
  const int second = usb->Attach(0x3219, 0x0013);
  module.HID_Conected();
  ASSERT_EQ(Poll_Count::Arrived, 2);

  usb->FailDeviceList(1);
  module.HID_Conected();  // "Get Device Error": both counted as left
  EXPECT_EQ(Poll_Count::Left, 2);
  module.HID_Conected();  // and back
  EXPECT_EQ(Poll_Count::Arrived, 4);

  usb->FailDescriptor(second, LIBUSB_ERROR_IO);
  module.HID_Conected();  // its descriptor fails: it looks gone
  EXPECT_EQ(Poll_Count::Left, 3);
  usb->FailDescriptor(second, 0);

  module.Connected_Devices.push_back(TConnectedDevices{0x0425, 0x0111, false});  // no table entry
  module.HID_Conected();
  EXPECT_EQ(module.Connected_Devices.size(), 3u);  // left in the table
  module.DelFromConnectedDevices(0x1111, 0x2222);
  EXPECT_EQ(usb->OpenLists(), 0);
}

// ---- the controller's own life: the HID keypad path and Destroy

// A started controller (either mode) ends its thread and libusb when destroyed.
QJV_SCENARIO(Controller, DestroyEndsTheThreadAndLibusb,
             {Complete, {}, {"->USB Events thread", "<-USB Events thread", "<-Close_HID"}},
             {No_Hotplug, {}, {"<-USB Events thread"}, "_Polling"}) {
  Open_Log(9);
  LibUsb_Status = Load_LibUsb("libusb-1.0.so.0.1.0.22");
  ASSERT_GE(LibUsb_Status, 1);
  auto usb = UsbDouble::InProcess();
  THid_Module* module = new THid_Module();
  module->Register_Hotplug(&module, false, true, false);
  ASSERT_TRUE(module->Start());
  const int threads = Threads();  // counted now: a sanitizer may add a thread of its own at the first start
  EXPECT_EQ(usb->InitRefs(), 1);
  delete module;
  // A joined thread may linger in /proc for a moment after its join returns.
  EXPECT_TRUE(WaitUntil([&] { return Threads() == threads - 1; })) << Threads() << " threads, were " << threads;
  EXPECT_EQ(usb->InitRefs(), 0);
  EXPECT_EQ(usb->CallbackCount(), 0);
  EXPECT_EQ(Known_Links, nullptr);
  EXPECT_EQ(Usb_Device, nullptr);
  EXPECT_EQ(usb->MisuseCount(), 0);
}

// The HID keypad (off in both programs): claimed through libusb, and the class
// requests on its handle.
QJV_SCENARIO(Controller, HidKeypadPath,
             {Complete, {},
             {"CallBack 0425=OK", "HID Device Found", "libusb_detach_kernel_driver OK",
              "libusb_claim_interface OK", "ZDK71HID Inserted", "<-Set_Report=-1", "<-Set_Report=1",
              "<-Set_IDLE=0", "<-Set_Protocol=0", "<-Get_Interface=1", "<-WriteFile", "libusb closed",
              "ZDK71HID removed"}}) {
  Open_Log(9);
  ASSERT_EQ(LibUsb_Status = Load_LibUsb("libusb-1.0.so.0.1.0.22"), 2);
  auto usb = UsbDouble::InProcess();
  THid_Module* module = new THid_Module();
  TJvHidDevice& device = *Usb_Device;

  // Without a HID keypad every request fails with -1.
  EXPECT_FALSE(device.Set_Report(1));
  EXPECT_EQ(Get_Last_Usb_Error(), -1);
  uint32_t written = 99;
  const uint8_t report[3] = {0, 0x0F, 0x0E};
  EXPECT_FALSE(device.WriteFile(report, 3, written));
  EXPECT_EQ(written, 0u);

  module->Register_Hotplug(&module, true, false, false);
  ASSERT_TRUE(module->Start());
  usb->AttachAt(0x0425, 0x0111, 1, 9);
  ASSERT_TRUE(WaitUntil([&] { return module->HID_Present(); }));
  EXPECT_EQ(device.In_Report_Size, 128);
  EXPECT_EQ(device.Attributes.Release_Number, 0x0100);
  EXPECT_TRUE(device.Set_Report(0x0F));
  EXPECT_TRUE(device.Set_IDLE());
  EXPECT_TRUE(device.Set_Protocol());
  EXPECT_TRUE(device.Get_Interface());
  EXPECT_TRUE(device.WriteFile(report, 3, written));
  EXPECT_EQ(written, 2u);  // the report number is not sent
  EXPECT_FALSE(device.WriteFile(report, 0, written));
  EXPECT_EQ(Get_Last_Usb_Error(), -1);
  EXPECT_EQ(usb->OpenHandles(), 1);

  usb->DetachAll();
  ASSERT_TRUE(WaitUntil([&] { return !module->HID_Present(); }));
  EXPECT_EQ(usb->OpenHandles(), 0);
  delete module;
}

// ---- a program in a process of its own, driven from outside

bool Print_Arrival(_T_Attributes A) {
  std::printf("arrival %u\n", A.Com_Port);
  std::fflush(stdout);
  send_data_rs(A.Com_Port, CMD_ENABLE);  // as the programs do
  return true;
}
bool Print_Removal(_T_Attributes A) {
  std::printf("removal %u\n", A.Com_Port);
  std::fflush(stdout);
  return true;
}

// A stand-in program: echoes every key byte back to the keypad, ends on 0xFF.
QJV_SCENARIO(Program, EchoKeys) {
  Start_Library();
  _TVCPCBDesc d = Program_Desc();
  d.Arrival = Print_Arrival;
  d.Removal = Print_Removal;
  Set_VCP_CallBack(d);
  std::printf("started\n");
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    uint8_t key = 0;
    if (Get_Data_Rs(50, &key, 1) == 1) {
      if (key == 0xFF) break;
      send_data_rs(50, key);
    }
    std::this_thread::sleep_for(20ms);
  }
  if (Hid_Module) Hid_Module->Destroy();
}

// What the programs' end-to-end tests do: the emulator in the test, the
// program in its own process with the double's control socket.
TEST(KeypadEmulatorAroundAProgram, PlugPressUnplug) {
  TempDir dir;
  const std::string socket = dir.path() + "/usb.sock";
  std::vector<std::string> env = qjv_testing::Program_Environment(QJV_LIBUSB_DOUBLE_DIR_COMPLETE, socket);
  env.push_back(Fake_Udevadm_Path(dir.path()));
  env.push_back("QZ_LOG=9");
  Scenario_Child program("Program.EchoKeys", env, dir.path());
  ASSERT_TRUE(program.Wait_Output("started\n")) << program.Output;

  KeypadEmulator emu(UsbDouble::Remote(socket));
  Keypad& k = emu.Attach();
  ASSERT_TRUE(program.Wait_Output("arrival 50\n")) << program.Output;
  EXPECT_TRUE(k.Wait_For(CMD_ENABLE));
  for (uint8_t key : {1, 2, 3, 4, 0}) {
    k.Press(key);
    EXPECT_TRUE(k.Wait_For(key)) << int(key);
  }
  emu.Detach(k);
  ASSERT_TRUE(program.Wait_Output("removal 50\n")) << program.Output;

  Keypad& again = emu.Attach();  // a fresh pty behind the same names
  ASSERT_TRUE(WaitUntil([&] { return again.Count(CMD_ENABLE) == 1; }));
  again.Press(0xFF);
  EXPECT_EQ(program.Wait(), 0) << program.Output;
  EXPECT_EQ(LogCount(ReadFile(dir.path() + "/serial_log"), "Insercao VCP"), 2);

  // The program is gone with its double: unplugging still cleans /dev up.
  EXPECT_THROW(emu.Detach_All(), std::runtime_error);
  EXPECT_FALSE(again.Attached());
  EXPECT_FALSE(Exists("/dev/ttykzr0"));
  EXPECT_FALSE(Exists("/dev/ttyACM0"));
}

}  // namespace
