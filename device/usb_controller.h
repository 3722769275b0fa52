// The USB controller: owns libusb's default context, registers a hot-plug
// callback per keypad identity and runs the "USB Events thread" (libusb's event
// handling, or a 500 ms polling pass when the loaded libusb has no hot-plug).
// On a keypad's arrival it waits for the keypad's serial link, opens the port
// and calls the program's arrival callback; on removal it closes the port and
// calls the removal callback.
//
// Identities watched: 3219:0013 (VCP_Hotplug_CB, udev links /dev/ttykzr*,
// opened by COM name), 3219:0044 (VCP44_Hotplug_CB, "/dev/ttyKZR0", opened by
// path) and, only when asked, the HID keypad 0425:0111 (HID_Hotplug_CB).
//
// Threads: every callback runs on the events thread, except the arrivals libusb
// reports from inside the hot-plug registration (keypads already plugged in),
// which run on the thread calling Set_VCP_CallBack. Known_Links has its own
// guard, taken for one list operation at a time and never together with the
// port guard or the log's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/hid_thread.h"
#include "device/libusb_binding.h"
#include "device/records.h"

class THidControllerClass;
class THid_Module;

// What the library knows of the keypad.
struct TAttributes {
  uint16_t Word1 = 0;
  uint16_t Word2 = 0;
  uint16_t Release_Number = 0;  // bcdDevice of an arrived HID keypad
  std::string Text;             // at most 60 characters; not used
  uint8_t Com_Number = 0;       // COM number of the open keypad port; 0 when opened by path
  std::string Link;             // the open keypad's link (at most 60 characters); empty when it left
};

class TJvHidDevice {
 public:
  explicit TJvHidDevice(THidControllerClass* Controller) : Owner(Controller) {}

  TAttributes Attributes;
  int32_t In_Report_Size = 0;   // both 128 once a HID keypad arrived; not read
  int32_t Out_Report_Size = 0;
  int32_t Usb_Error_Code = 0;   // written by Error_Name
  THidControllerClass* Owner;

  // HID class requests on the owner's Hid_Handle (5 s time-out); false when no
  // HID keypad is open or libusb failed (its result kept in Last_Usb_Error).
  bool WriteFile(const uint8_t* Buffer, uint16_t Count, uint32_t& Written);
  bool Set_Report(uint8_t Value);
  bool Set_IDLE();
  bool Set_Protocol();
  bool Get_Interface();
  std::string Error_Name();
};

// One identity registered for polling.
struct CBReg {
  int32_t Vendor_Id = 0;
  int32_t Product_Id = 0;
  int32_t Reserved = 0;
  Tlibusb_hotplug_callback_fn CallBack = nullptr;
};

// One watched device the polling pass counts as present.
struct TConnectedDevices {
  int32_t Vendor_Id = 0;
  int32_t Product_Id = 0;
  bool Seen = false;
};

class THidControllerClass : public PosixThread {
 public:
  // Sets up libusb's default context and prepares the events thread without
  // starting it. When libusb_init fails nothing else is made (Context_Ok false).
  THidControllerClass();
  ~THidControllerClass() override;

  std::string Text;  // not read by the library
  libusb_device_handle* Hid_Handle = nullptr;
  std::vector<int32_t> Hotplug_Handles;
  std::vector<CBReg> CallBack_Table;
  std::vector<TConnectedDevices> Connected_Devices;

  // Registers 0425:0111 when HidOn, 3219:0013 when VcpOn, and always 3219:0044.
  // Use2303 is accepted and not used. Does nothing when Context_Ok() is false.
  void Register_Hotplug(THid_Module* const* Controller, bool HidOn, bool VcpOn, bool Use2303);
  int32_t Register_CallBack(int32_t Vendor_Id, int32_t Product_Id, Tlibusb_hotplug_callback_fn CallBack);
  int32_t Add_Poll_Entry(int32_t Vendor_Id, int32_t Product_Id, Tlibusb_hotplug_callback_fn CallBack);

  // Ends the events thread and libusb. Not used by the programs (the controller
  // lives until the process ends); must not run on the events thread.
  void Destroy();

  bool Open_HID();
  void Close_HID();

  void HID_Conected();  // one polling pass
  void DelFromConnectedDevices(int32_t Vendor_Id, int32_t Product_Id);

  bool Usb_Ok() const;
  bool Usb_Versioned() const;
  bool Usb_Hotplug() const;
  std::string LibUsb_Version() const;

  // False when libusb's context could not be set up: then nothing may call
  // libusb and the thread must not be started.
  bool Context_Ok() const { return Usb_Initialised; }

  virtual void HID_Arrival(TJvHidDevice* Device) = 0;
  virtual void HID_Removal(TJvHidDevice* Device) = 0;
  virtual void VCP_Arrival(TJvHidDevice* Device) = 0;
  virtual void VCP_Removal(TJvHidDevice* Device) = 0;

 protected:
  void Execute() override;

 private:
  bool Usb_Initialised = false;
  bool Destroyed = false;
};

// Where the controller finds the program's callbacks each time a keypad arrives
// or leaves: functions answering the callback kept at that moment, as a later
// Set_VCP_CallBack may replace it. The start-up hands them over; a null
// function (or a null answer) means no callback.
struct Program_Callbacks {
  _TCallBackVCP (*Arrival)() = nullptr;
  _TCallBackVCP (*Removal)() = nullptr;
};

class THid_Module final : public THidControllerClass {
 public:
  explicit THid_Module(Program_Callbacks Given = {}) : Callbacks(Given) {}
  ~THid_Module() override;

  void HID_Arrival(TJvHidDevice* Device) override;
  void HID_Removal(TJvHidDevice* Device) override;
  void VCP_Arrival(TJvHidDevice* Device) override;
  void VCP_Removal(TJvHidDevice* Device) override;

  bool HID_Present() const;
  bool VCP_Present() const;
  // Appends the known keypad links, in order.
  void Copy_VCP_List(std::vector<std::string>& List) const;

 private:
  const Program_Callbacks Callbacks;
};

// Hot-plug callbacks (libusb's callback type). Each answers 0 on every path and
// lets nothing escape towards libusb: a log line that cannot be written is
// dropped and the work goes on (so a port is never left open unannounced or
// never closed); any other failure ends the callback's work.
//
// VCP_Hotplug_CB, arrival: lists /dev/ttykzr* up to 26 times, 20 ms apart, for
// a link not yet in Known_Links. When none turns up, the last link listed is
// taken (a keypad back on a link whose removal went unseen); when nothing was
// listed at all the arrival ends without touching anything.
// Removal: the same listing for a known link that vanished; when none vanished,
// the last known link counts as gone only if it is the open keypad's.
// VCP44_Hotplug_CB, removal: closes and reports only a port that the
// 3219:0044 arrival opened; a 3219:0013 keypad holding the port stays open.
int LIBUSB_CALL HID_Hotplug_CB(libusb_context* Ctx, libusb_device* Device, libusb_hotplug_event Event,
                               void* User_Data);
int LIBUSB_CALL VCP_Hotplug_CB(libusb_context* Ctx, libusb_device* Device, libusb_hotplug_event Event,
                               void* User_Data);
int LIBUSB_CALL VCP44_Hotplug_CB(libusb_context* Ctx, libusb_device* Device, libusb_hotplug_event Event,
                                 void* User_Data);

// Module state.
extern THid_Module* const* Controller_Ref;  // the variable holding the controller
extern TJvHidDevice* Usb_Device;
extern std::vector<std::string>* Known_Links;  // full /dev paths, in arrival order
extern std::mutex Links_Guard;
extern std::atomic<TJvHidDevice*> Hid_Device;
extern std::atomic<TJvHidDevice*> Vcp_Device;
extern _T_Attributes& Cb_Attributes;

// How long the 3219:0013 handling waits for links: listings, 20 ms apart.
inline constexpr int Link_Listings = 26;
inline constexpr int Link_Listing_Pause_Ms = 20;
// How long the 3219:0044 handling waits for "/dev/ttyKZR0": tests, 20 ms apart.
inline constexpr int Kzr0_Tests = 50;
