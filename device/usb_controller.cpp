/*
 * Watches USB plug events for an HID keypad and two serial keypad models, either through libusb
 * hotplug callbacks or, without hotplug support, by polling the device list on the events thread.
 * When a 3219:0013 device arrives, its new udev link among the ttykzr* names is found, that COM
 * port is opened through U_serial, and THid_Module is told; the module publishes the device and
 * calls the program's callback with a copy of the attributes. The 0044 model uses the fixed
 * /dev/ttyKZR0 link instead. An HID arrival opens and claims the interface, and TJvHidDevice
 * requests then go through the shared Hid_Request frame using the controller's handle. Destroy
 * ends the events thread before it frees the link list, the device object and libusb.
 */
#include "device/usb_controller.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "device/command.h"
#include "device/input_events.h"
#include "device/log.h"
#include "device/u_serial.h"
#include "posix/posix.h"

// Points at the caller's module pointer, set by Register_Hotplug; it is read through Controller()
// at each event, so a module set or cleared after registration is seen.
THid_Module* const* Controller_Ref = nullptr;
// Created in the constructor and deleted in Destroy; every callback returns at once while it is
// null.
TJvHidDevice* Usb_Device = nullptr;
// Names of ttykzr* links seen arriving; null before construction and after Destroy, so every
// helper tests it under Links_Guard.
std::vector<std::string>* Known_Links = nullptr;
std::mutex Links_Guard;
// Written by the handlers on the events thread and read by HID_Present and VCP_Present from any
// thread, hence atomic.
std::atomic<TJvHidDevice*> Hid_Device{nullptr};
std::atomic<TJvHidDevice*> Vcp_Device{nullptr};
// Never destroyed: the events thread may still use it while the process exits.
_T_Attributes& Cb_Attributes = *new _T_Attributes();

namespace {

// The callbacks compare these with the event libusb passes, or with the ARRIVED and LEFT constants
// the polling pass passes, so they must keep those libusb values.
constexpr int Event_Arrived = 1;
constexpr int Event_Left = 2;
constexpr uint16_t Hid_Vendor = 0x0425, Hid_Product = 0x0111;
constexpr uint16_t Keypad_Vendor = 0x3219, Keypad_Product = 0x0013, Keypad44_Product = 0x0044;
// The interface detached from the kernel driver and claimed in Open_HID, and released and
// re-attached in Close_HID.
constexpr int Hid_Interface = 1;
constexpr unsigned Hid_Timeout_Ms = 5000;
// The udev rule for 3219:0044 names its links ttyKZR%n; only the first is used here.
const char* const Kzr0_Path = "/dev/ttyKZR0";

// Set while the port open is the 3219:0044 keypad's, so that its removal closes
// only its own port. Touched only by the thread that runs the callbacks.
bool Vcp44_Port = false;

void Pause(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// Null when nothing has been registered or the registered pointer holds null.
THid_Module* Controller() { return Controller_Ref ? *Controller_Ref : nullptr; }

// Vcp_Left compares the links it finds with this shortened text.
std::string Short_Text(const std::string& Text) { return Text.substr(0, 60); }

// --- Known_Links: each function is one list operation under Links_Guard.

bool Link_Known(const std::string& Name) {
  std::lock_guard<std::mutex> lock(Links_Guard);
  return Known_Links && std::find(Known_Links->begin(), Known_Links->end(), Name) != Known_Links->end();
}

// Names stay unique, so a keypad that comes back is not listed twice.
void Add_Link(const std::string& Name) {
  std::lock_guard<std::mutex> lock(Links_Guard);
  if (Known_Links && std::find(Known_Links->begin(), Known_Links->end(), Name) == Known_Links->end())
    Known_Links->push_back(Name);
}

// Takes out the first known link the listing no longer shows.
bool Take_Vanished_Link(const std::vector<std::string>& Listing, std::string& Name) {
  std::lock_guard<std::mutex> lock(Links_Guard);
  if (!Known_Links) return false;
  // Erasing and then returning at once keeps the iterator valid; each call takes at most one
  // vanished link.
  for (auto it = Known_Links->begin(); it != Known_Links->end(); ++it) {
    if (std::find(Listing.begin(), Listing.end(), *it) == Listing.end()) {
      Name = *it;
      Known_Links->erase(it);
      return true;
    }
  }
  return false;
}

// The most recently added link, which Vcp_Left falls back on.
std::string Last_Link() {
  std::lock_guard<std::mutex> lock(Links_Guard);
  return Known_Links && !Known_Links->empty() ? Known_Links->back() : std::string();
}

std::vector<std::string> List_Links() {
  std::vector<std::string> listing;
  // The pattern takes both the ttykzrx<k> and ttykzr<k> forms that Com_Of_Link decodes.
  DoDevLs(listing, "ttykzr*");
  return listing;
}

// --- 3219:0013

void Vcp_Arrived(THid_Module& Module) {
  Write_Log_No_Throw(Log_Level::Api_Result, "Insercao VCP");
  std::string name, last_listed;
  bool found = false;
  // udev may create the link after the hotplug event, so up to Link_Listings listings are taken
  // with pauses between them. The first listed name that is not yet known is the new keypad, and
  // last_listed ends as the last entry of the last listing.
  for (int listing = 0; listing < Link_Listings && !found; ++listing) {
    for (const std::string& entry : List_Links()) {
      last_listed = entry;
      if (!Link_Known(entry)) {
        name = entry;
        found = true;
        break;
      }
    }
    if (!found) Pause(Link_Listing_Pause_Ms);
  }
  if (!found) {
    // No new link turned up. A link still known from a removal that went unseen
    // is the keypad back again: go on with it. With no link listed at all there
    // is nothing to open (an empty name would give COM49, some other device).
    if (last_listed.empty()) return;
    name = last_listed;
  }
  // Recorded even when the port stays unopened, so this keypad's later removal is found in the
  // list and then fails the comparison with the open link.
  Add_Link(name);
  if (Is_Comm_Open()) return;  // one keypad port at a time; this one stays unopened
  // For example, "ttykzrx0" gives First_USB and "ttykzr2" gives First_ACM_Com + 2; OpenComm then
  // receives "COM" followed by that number.
  const int32_t com = Com_Of_Link(name);
  if (!OpenComm("COM" + std::to_string(com))) return;
  // Stored before VCP_Arrival, which copies Com_Number into the callback attributes; Vcp_Left
  // later matches on Link.
  Usb_Device->Attributes.Link = Short_Text(name);
  Usb_Device->Attributes.Com_Number = static_cast<uint8_t>(com);
  // Keeps a later 0044 removal from closing this keypad's port.
  Vcp44_Port = false;
  Module.VCP_Arrival(Usb_Device);
}

void Vcp_Left(THid_Module& Module) {
  Write_Log_No_Throw(Log_Level::Api_Result, "Remocao VCP");
  std::string name;
  bool found = false;
  // Same wait as on arrival: udev may remove the link after the event.
  for (int listing = 0; listing < Link_Listings && !found; ++listing) {
    found = Take_Vanished_Link(List_Links(), name);
    if (!found) Pause(Link_Listing_Pause_Ms);
  }
  if (!found) {
    // Every known link is still listed (udev slow to drop it): the open
    // keypad's link, when it is the last one known, is taken as the one gone.
    // An empty name never matches: it would close a port opened by path.
    name = Last_Link();
    if (name.empty()) return;
  }
  if (name != Usb_Device->Attributes.Link) return;  // not the open keypad
  // Qualified because the unqualified Close_Comm is the flat API's own entry.
  U_serial::Close_Comm();
  Module.VCP_Removal(Usb_Device);
  // Cleared last, so a repeated removal event finds no match and closes nothing.
  Usb_Device->Attributes.Link.clear();
}

// --- 3219:0044

void Vcp44_Arrived(THid_Module& Module) {
  // Waits up to Kzr0_Tests pauses for udev to create the link; if it is still missing, OpenComm
  // fails and nothing is announced.
  for (int test = 1; test <= Kzr0_Tests && !qjv::posix::Exists(Kzr0_Path); ++test) Pause(Link_Listing_Pause_Ms);
  if (Is_Comm_Open()) return;
  if (!OpenComm(Kzr0_Path)) return;
  // The by-path name of ttyKZR0, empty when there is none. No COM number applies to a path open,
  // so the program's callback sees Com_Port 0.
  Usb_Device->Attributes.Link = Short_Text(Path_Of_Tty("ttyKZR0"));
  Usb_Device->Attributes.Com_Number = 0;
  Vcp44_Port = true;
  Module.VCP_Arrival(Usb_Device);
}

void Vcp44_Left(THid_Module& Module) {
  // Only its own port: a 3219:0013 keypad that holds the port is still plugged in.
  if (!Vcp44_Port) return;
  // Cleared before closing, so a second removal event returns at the test above.
  Vcp44_Port = false;
  U_serial::Close_Comm();
  Module.VCP_Removal(Usb_Device);
  Usb_Device->Attributes.Link.clear();
}

// Calls the program callback Source answers 100 ms after the port changed,
// with its own copy of the attributes.
void Call_Program(_TCallBackVCP (*Source)()) {
  // Source is asked at call time, so a program callback set or cleared after registration takes
  // effect.
  const _TCallBackVCP CallBack = Source ? Source() : nullptr;
  if (!CallBack) return;
  // The pause runs on the events thread and holds back any event that follows.
  Pause(100);
  // The callback gets its own copy; Cb_Attributes keeps its value for VCP_Removal whatever the
  // program does with the copy.
  _T_Attributes copy = Cb_Attributes;
  try {
    CallBack(copy);
  } catch (...) {
    // A program's callback must not break the events thread.
  }
}

// Releases a device list however the pass ends.
struct Device_List {
  libusb_device** List = nullptr;
  ~Device_List() {
    // The 1 also drops libusb's reference on every listed device.
    if (List) LibUsb::libusb_free_device_list(List, 1);
  }
};

}  // namespace

// ================================================================ callbacks

int LIBUSB_CALL VCP_Hotplug_CB(libusb_context*, libusb_device*, libusb_hotplug_event Event, void*) {
  // A broken log must not stop the work half-way (a port opened and never
  // announced, or never closed); its messages are dropped here.
  Log_Failures_Dropped drop_log_failures;
  // No exception may unwind through libusb's C frames into handle_events or the polling loop.
  try {
    THid_Module* module = Controller();
    if (!module || !Usb_Device) return 0;
    if (Event == Event_Arrived) Vcp_Arrived(*module);
    else if (Event == Event_Left) Vcp_Left(*module);
  } catch (...) {
  }
  return 0;
}

int LIBUSB_CALL VCP44_Hotplug_CB(libusb_context*, libusb_device*, libusb_hotplug_event Event, void*) {
  Log_Failures_Dropped drop_log_failures;
  try {
    THid_Module* module = Controller();
    if (!module || !Usb_Device) return 0;
    if (Event == Event_Arrived) Vcp44_Arrived(*module);
    else if (Event == Event_Left) Vcp44_Left(*module);
  } catch (...) {
  }
  return 0;
}

int LIBUSB_CALL HID_Hotplug_CB(libusb_context*, libusb_device* Device, libusb_hotplug_event Event, void*) {
  Log_Failures_Dropped drop_log_failures;
  try {
    THid_Module* module = Controller();
    if (!module || !Usb_Device) return 0;
    if (Event == Event_Arrived) {
      // Only an HID handle that is opened and claimed is announced; after a failed claim the
      // removal path still closes it.
      if (module->Open_HID()) {
        libusb_device_descriptor descriptor{};
        // Release_Number stays 0 when no device is passed.
        if (Device) LibUsb::libusb_get_device_descriptor(Device, &descriptor);
        Usb_Device->Attributes.Release_Number = descriptor.bcdDevice;
        module->HID_Arrival(Usb_Device);
      }
    } else if (Event == Event_Left) {
      // The interface is released before the module is told, so HID_Removal never sees a live
      // handle.
      module->Close_HID();
      module->HID_Removal(Usb_Device);
    }
  } catch (...) {
  }
  return 0;
}

// ================================================================ THidControllerClass

THidControllerClass::THidControllerClass() : PosixThread(Default_Stack_Size) {
  // On failure Usb_Initialised stays false and Usb_Device stays null, so registration and Destroy
  // skip libusb and every callback returns at once.
  if (LibUsb::libusb_init(nullptr) < 0) {
    Write_Log_No_Throw(Log_Level::Usb_Event, "Failed to initialise libusb");
    return;
  }
  Usb_Initialised = true;
  // Level 0 turns libusb's own messages off.
  LibUsb::libusb_set_debug(nullptr, 0);
  Write_Log_No_Throw(Log_Level::Usb_Event, "libusb initialised");
  if (LibUsb::libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb is Hot PLUG");
  else
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb is *NOT* Hot PLUG");
  // The device gets this controller as Owner; its requests use Owner->Hid_Handle.
  Usb_Device = new TJvHidDevice(this);
  Hid_Handle = nullptr;
  // Copy_VCP_List may read the list from another thread, so it is created under the lock.
  std::lock_guard<std::mutex> lock(Links_Guard);
  Known_Links = new std::vector<std::string>();
}

THidControllerClass::~THidControllerClass() { Destroy(); }

bool THidControllerClass::Usb_Ok() const { return ::Usb_Ok(); }
bool THidControllerClass::Usb_Versioned() const { return ::Usb_Versioned(); }
bool THidControllerClass::Usb_Hotplug() const { return ::Usb_Hotplug(); }
std::string THidControllerClass::LibUsb_Version() const { return ::LibUsb_Version(); }

void THidControllerClass::Register_Hotplug(THid_Module* const* Controller, bool HidOn, bool VcpOn, bool) {
  // Stored even when libusb failed; the callbacks then still return early on the null Usb_Device.
  Controller_Ref = Controller;
  if (!Usb_Initialised) return;
  if (HidOn) Register_CallBack(Hid_Vendor, Hid_Product, HID_Hotplug_CB);
  if (VcpOn) Register_CallBack(Keypad_Vendor, Keypad_Product, VCP_Hotplug_CB);
  // The 0044 keypad is registered whatever HidOn and VcpOn say; the last flag is not read.
  Register_CallBack(Keypad_Vendor, Keypad44_Product, VCP44_Hotplug_CB);
}

int32_t THidControllerClass::Register_CallBack(int32_t Vendor_Id, int32_t Product_Id,
                                               Tlibusb_hotplug_callback_fn CallBack) {
  // The slot is reserved first. In hotplug mode it holds libusb's handle, which stays 0 when
  // registration fails; in polling mode it holds the entry's index in CallBack_Table.
  Hotplug_Handles.push_back(0);
  const std::size_t slot = Hotplug_Handles.size() - 1;
  int32_t answer;
  if (Usb_Hotplug()) {
    // With the enumerate flag libusb reports the keypads already plugged in from
    // inside this call, on this thread.
    libusb_hotplug_callback_handle handle = 0;
    answer = LibUsb::libusb_hotplug_register_callback(
        nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE, Vendor_Id, Product_Id, LIBUSB_HOTPLUG_MATCH_ANY, CallBack, nullptr, &handle);
    Hotplug_Handles[slot] = handle;
  } else {
    answer = Add_Poll_Entry(Vendor_Id, Product_Id, CallBack);
    Hotplug_Handles[slot] = static_cast<int32_t>(CallBack_Table.size() - 1);
  }
  // "%04X" of the low 16 bits needs five bytes with its terminator; 0x3219, for example, logs
  // "CallBack 3219=" followed by the result.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(Vendor_Id) & 0xFFFFu);
  Write_Log_No_Throw(Log_Level::Api_Result, "CallBack " + std::string(hex) + "=" + Ok_Str(answer == 0));
  return answer;
}

int32_t THidControllerClass::Add_Poll_Entry(int32_t Vendor_Id, int32_t Product_Id,
                                            Tlibusb_hotplug_callback_fn CallBack) {
  // Polling registration cannot fail; the third field starts at 0.
  CallBack_Table.push_back(CBReg{Vendor_Id, Product_Id, 0, CallBack});
  return 0;
}

void THidControllerClass::Execute() {
  Log_Failures_Dropped drop_log_failures;  // nothing may unwind through libusb
  Write_Log_No_Throw(Log_Level::Api_Entry, "->USB Events thread");
  const bool hotplug = Usb_Hotplug();
  // In hotplug mode libusb_handle_events blocks and runs the callbacks on this thread, and
  // Terminated is tested only after it returns. In polling mode each pass waits 500 ms or until
  // termination.
  while (!Terminated()) {
    if (hotplug) {
      LibUsb::libusb_handle_events(nullptr);
    } else {
      try {
        HID_Conected();
      } catch (...) {
      }
      Sleep_Or_Terminated(500);
    }
  }
  Write_Log_No_Throw(Log_Level::Api_Result, "<-USB Events thread");
  Pause(50);
}

// Each pass first marks every known device unseen. Each listed device with a table entry then
// claims one unseen entry of its ids, or is added and reported ARRIVED. Entries still unseen are
// removed and reported LEFT. For example, with two 3219:0013 keypads known and one unplugged, only
// one entry is claimed, so exactly one LEFT is sent.
void THidControllerClass::HID_Conected() {
  Write_Log_No_Throw(Log_Level::Poll_Entry, "->HID_Conected");
  Device_List devices;
  ssize_t count = LibUsb::libusb_get_device_list(nullptr, &devices.List);
  if (count < 0) {
    Write_Log_No_Throw(Log_Level::Usb_Event, "Get Device Error");
    // Nulled so Device_List frees nothing; with count 0, every known device is reported as left.
    devices.List = nullptr;
    count = 0;
  }
  for (auto& entry : Connected_Devices) entry.Seen = false;
  Write_Log_No_Throw(Log_Level::Poll_Detail, "Create Connected Devices List");

  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = devices.List[i];
    libusb_device_descriptor descriptor{};
    if (LibUsb::libusb_get_device_descriptor(device, &descriptor) < 0) {
      Write_Log_No_Throw(Log_Level::Usb_Event, "failed to get device descriptor");
      continue;
    }
    auto reg = std::find_if(CallBack_Table.begin(), CallBack_Table.end(), [&](const CBReg& r) {
      return r.Vendor_Id == descriptor.idVendor && r.Product_Id == descriptor.idProduct;
    });
    if (reg == CallBack_Table.end()) continue;
    auto present = std::find_if(Connected_Devices.begin(), Connected_Devices.end(), [&](const TConnectedDevices& c) {
      // Testing !c.Seen lets two devices with the same ids each claim their own entry.
      return c.Vendor_Id == reg->Vendor_Id && c.Product_Id == reg->Product_Id && !c.Seen;
    });
    if (present != Connected_Devices.end()) {
      present->Seen = true;
      continue;
    }
    Connected_Devices.push_back(TConnectedDevices{reg->Vendor_Id, reg->Product_Id, true});
    // Called while Device_List still holds the list, so the device pointer is still valid.
    reg->CallBack(nullptr, device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, nullptr);
  }

  Write_Log_No_Throw(Log_Level::Poll_Detail, "Create unConnected Devices List");
  std::size_t i = 0;
  while (i < Connected_Devices.size()) {
    // A copy, because DelFromConnectedDevices overwrites this slot.
    const TConnectedDevices entry = Connected_Devices[i];
    if (entry.Seen) {
      ++i;
      continue;
    }
    auto reg = std::find_if(CallBack_Table.begin(), CallBack_Table.end(), [&](const CBReg& r) {
      return r.Vendor_Id == entry.Vendor_Id && r.Product_Id == entry.Product_Id;
    });
    if (reg == CallBack_Table.end()) {
      Write_Log_No_Throw(Log_Level::Usb_Event, "Missing CallBack Index");
      ++i;
      continue;
    }
    // Removes this entry (the first unmarked one of its ids) by moving the last
    // entry into its place: look at index i again.
    DelFromConnectedDevices(entry.Vendor_Id, entry.Product_Id);
    // The LEFT callback gets no device pointer; the handlers above do not use one on removal.
    reg->CallBack(nullptr, nullptr, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, nullptr);
  }
  Write_Log_No_Throw(Log_Level::Poll_Result, "<-HID_Conected");
}

void THidControllerClass::DelFromConnectedDevices(int32_t Vendor_Id, int32_t Product_Id) {
  auto it = std::find_if(Connected_Devices.begin(), Connected_Devices.end(), [&](const TConnectedDevices& c) {
    return c.Vendor_Id == Vendor_Id && c.Product_Id == Product_Id && !c.Seen;
  });
  if (it == Connected_Devices.end()) {
    Write_Log_No_Throw(Log_Level::Usb_Event, "DelFromConnectedDevices Error");
    return;
  }
  it->Seen = true;
  *it = Connected_Devices.back();
  Connected_Devices.pop_back();
}

bool THidControllerClass::Open_HID() {
  // Opens the first device with these ids; Hid_Handle stays null when there is none.
  Hid_Handle = LibUsb::libusb_open_device_with_vid_pid(nullptr, Hid_Vendor, Hid_Product);
  if (!Hid_Handle) return false;
  Write_Log_No_Throw(Log_Level::Usb_Event, "HID Device Found");
  const int detach = LibUsb::libusb_detach_kernel_driver(Hid_Handle, Hid_Interface);
  // LIBUSB_ERROR_NOT_FOUND means no kernel driver was attached, which is as good as detached.
  if (detach == 0 || detach == LIBUSB_ERROR_NOT_FOUND) {
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_detach_kernel_driver OK");
  } else {
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_detach_kernel_driver Fail");
    return false;
  }
  if (LibUsb::libusb_claim_interface(Hid_Handle, Hid_Interface) >= 0) {
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_claim_interface OK");
    return true;
  }
  Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_claim_interface Fail");
  return false;
}

void THidControllerClass::Close_HID() {
  Write_Log_No_Throw(Log_Level::Api_Entry, "->Close_HID");
  // Failures are only logged; Hid_Handle is null afterwards, so a second call does nothing.
  if (Hid_Handle) {
    if (LibUsb::libusb_release_interface(Hid_Handle, Hid_Interface) < 0)
      Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_release_interface Fail");
    if (LibUsb::libusb_attach_kernel_driver(Hid_Handle, Hid_Interface) < 0)
      Write_Log_No_Throw(Log_Level::Usb_Event, "libusb_attach_kernel_driver Fail");
    LibUsb::libusb_close(Hid_Handle);
    Hid_Handle = nullptr;
    Write_Log_No_Throw(Log_Level::Usb_Event, "libusb closed");
  }
  Write_Log_No_Throw(Log_Level::Api_Result, "<-Close_HID");
}

void THidControllerClass::Destroy() {
  // Destroy is also called from the destructor; the flag makes the second call a no-op.
  if (Destroyed) return;
  Destroyed = true;
  if (!Usb_Initialised) return;
  // The thread is ended before anything it uses is freed.
  Terminate();
  if (Usb_Hotplug()) {
    for (int32_t handle : Hotplug_Handles)
      if (handle > 0) LibUsb::libusb_hotplug_deregister_callback(nullptr, handle);
  }
  WaitFor();
  Close_HID();
  Hotplug_Handles.clear();
  Connected_Devices.clear();
  {
    std::lock_guard<std::mutex> lock(Links_Guard);
    delete Known_Links;
    Known_Links = nullptr;
  }
  // Each pointer is cleared only while it still points at the device about to be deleted.
  if (Hid_Device.load() == Usb_Device) Hid_Device = nullptr;
  if (Vcp_Device.load() == Usb_Device) Vcp_Device = nullptr;
  delete Usb_Device;
  Usb_Device = nullptr;
  // Last, after Close_HID has used the default context.
  LibUsb::libusb_exit(nullptr);
  Usb_Initialised = false;
}

// ================================================================ THid_Module

THid_Module::~THid_Module() { Destroy(); }  // before the overrides go away

void THid_Module::VCP_Arrival(TJvHidDevice* Device) {
  // Published before the callback, so VCP_Present is already true when the program is told.
  Vcp_Device = Device;
  // Reset so only Com_Port carries a value; it is written only from the events thread.
  Cb_Attributes = _T_Attributes{};
  Cb_Attributes.Com_Port = Device->Attributes.Com_Number;
  Call_Program(Callbacks.Arrival);
}

void THid_Module::VCP_Removal(TJvHidDevice*) {
  Vcp_Device = nullptr;
  // Cb_Attributes still carries the number of the port just closed.
  Call_Program(Callbacks.Removal);
}

void THid_Module::HID_Arrival(TJvHidDevice* Device) {
  // The sizes are set before Hid_Device is published.
  Device->In_Report_Size = 128;
  Device->Out_Report_Size = 128;
  Hid_Device = Device;  // published last: HID_Present may be asked from another thread
  Write_Log_No_Throw(Log_Level::Usb_Event, "ZDK71HID Inserted");
}

void THid_Module::HID_Removal(TJvHidDevice*) {
  // Evdev is closed before HID_Present turns false.
  Close_Evdev();
  Hid_Device = nullptr;
  Write_Log_No_Throw(Log_Level::Usb_Event, "ZDK71HID removed");
}

bool THid_Module::HID_Present() const { return Hid_Device.load() != nullptr; }
bool THid_Module::VCP_Present() const { return Vcp_Device.load() != nullptr; }

void THid_Module::Copy_VCP_List(std::vector<std::string>& List) const {
  std::lock_guard<std::mutex> lock(Links_Guard);
  if (Known_Links) List.insert(List.end(), Known_Links->begin(), Known_Links->end());
}

// ================================================================ TJvHidDevice

namespace {

// The frame every HID request shares: entry line, last error cleared, result
// -1 without an open keypad, last error kept on failure, closing line.
template <typename Transfer, typename Success>
bool Hid_Request(THidControllerClass* Owner, const char* Name, bool Result_In_Line, Transfer transfer,
                 Success success) {
  Write_Log_No_Throw(Log_Level::Api_Entry, std::string("->") + Name);
  Set_Last_Usb_Error(0);
  int result = -1;
  // Without a handle the result stays -1, which every success test here rejects, and it becomes
  // the last error.
  if (Owner && Owner->Hid_Handle) result = transfer(Owner->Hid_Handle);
  const bool ok = success(result);
  if (!ok) Set_Last_Usb_Error(result);
  Write_Log_No_Throw(Log_Level::Api_Result,
                     std::string("<-") + Name + (Result_In_Line ? "=" + std::to_string(result) : std::string()));
  return ok;
}

}  // namespace

bool TJvHidDevice::WriteFile(const uint8_t* Buffer, uint16_t Count, uint32_t& Written) {
  Written = 0;
  return Hid_Request(
      Owner, "WriteFile", false,
      [&](libusb_device_handle* handle) {
        // The first byte (the report number) is not sent; nothing to send
        // without a byte after it.
        if (!Buffer || Count < 1) return -1;
        int transferred = 0;
        // For example, Count 9 sends buffer bytes 1 to 8, eight bytes, to OUT endpoint 2; Written
        // is libusb's transferred count.
        int rc = LibUsb::libusb_interrupt_transfer(handle, LIBUSB_ENDPOINT_OUT | 2, const_cast<uint8_t*>(Buffer + 1),
                                             Count - 1, &transferred, Hid_Timeout_Ms);
        Written = static_cast<uint32_t>(transferred);
        return rc;
      },
      [](int result) { return result >= 0; });
}

bool TJvHidDevice::Set_Report(uint8_t Value) {
  return Hid_Request(
      Owner, "Set_Report", true,
      [&](libusb_device_handle* handle) {
        uint8_t data = Value;
        // A HID SET_REPORT class request to the interface; by the HID standard, 0x0200 asks for
        // report type Output, ID 0. Success needs at least one byte accepted.
        return LibUsb::libusb_control_transfer(handle, 0x21, 0x09, 0x0200, 0, &data, 1, Hid_Timeout_Ms);
      },
      [](int result) { return result > 0; });
}

bool TJvHidDevice::Set_IDLE() {
  return Hid_Request(
      Owner, "Set_IDLE", true,
      [](libusb_device_handle* handle) {
        // HID SET_IDLE with duration 0: by the HID standard, reports are sent only when they
        // change.
        return LibUsb::libusb_control_transfer(handle, 0x21, 0x0A, 0, 0, nullptr, 0, Hid_Timeout_Ms);
      },
      [](int result) { return result >= 0; });
}

bool TJvHidDevice::Set_Protocol() {
  return Hid_Request(
      Owner, "Set_Protocol", true,
      [](libusb_device_handle* handle) {
        // HID SET_PROTOCOL with 0, which the HID standard defines as the boot protocol.
        return LibUsb::libusb_control_transfer(handle, 0x21, 0x0B, 0, 0, nullptr, 0, Hid_Timeout_Ms);
      },
      [](int result) { return result >= 0; });
}

bool TJvHidDevice::Get_Interface() {
  return Hid_Request(
      Owner, "Get_Interface", true,
      [](libusb_device_handle* handle) {
        uint8_t data = 0;
        // A standard GET_INTERFACE read into a byte that is dropped; only the transfer's success
        // counts.
        return LibUsb::libusb_control_transfer(handle, 0x81, 0x0A, 0, 0, &data, 1, Hid_Timeout_Ms);
      },
      [](int result) { return result >= 0; });
}

std::string TJvHidDevice::Error_Name() {
  return ::Error_Name(Usb_Error_Code);
}
