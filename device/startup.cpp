#include "device/startup.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/api.h"
#include "device/libusb_binding.h"
#include "device/log.h"
#include "device/serial_port.h"
#include "device/u_serial.h"
#include "device/udev_rules.h"
#include "posix/posix.h"

THid_Module* Hid_Module = nullptr;
bool Use_2303 = false;
bool Hid_Switch = false;
bool Vcp_Switch = true;

namespace {

_TVCPCBDesc VCP_Desc;
std::mutex VCP_Desc_Guard;  // a second Set_VCP_CallBack may run beside the events thread
std::atomic<bool> Started{false};     // the start-up runs once per process
std::atomic<bool> Registered{false};  // identities registered and thread started, once

void Pause(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

}  // namespace

int Env_Int(const char* Name) {
  const char* text = std::getenv(Name);
  // A number too large for 32 bits is still above every limit the settings
  // have: it counts as the largest (or smallest) value, never as 0.
  return text ? qjv::posix::ParseInt32Clamped(text).value_or(0) : 0;
}

_TCallBackVCP Arrival_CallBack() {
  std::lock_guard<std::mutex> lock(VCP_Desc_Guard);
  return VCP_Desc.Arrival;
}

_TCallBackVCP Removal_CallBack() {
  std::lock_guard<std::mutex> lock(VCP_Desc_Guard);
  return VCP_Desc.Removal;
}

_TVCPCBDesc Stored_VCP_Desc() {
  std::lock_guard<std::mutex> lock(VCP_Desc_Guard);
  return VCP_Desc;
}

void Start_Library() {
  if (Started.exchange(true)) return;
  const int level = Env_Int("QZ_LOG");
  const int first = Env_Int("QZ_FIRST_USB");
  const char* use_2303 = std::getenv("QZ_2303");
  Use_2303 = use_2303 && *use_2303;
  Hid_Switch = false;
  Vcp_Switch = true;
  First_USB = first > 0 ? first : 1;
  if (First_USB > First_ACM_Com) First_USB = First_ACM_Com;

  if (level > 0) Open_Log(level);  // otherwise the log stays inactive

  LibUsb_Status = Load_LibUsb("libusb-1.0.so.0.1.0.22");
  if (LibUsb_Status < 0) LibUsb_Status = Load_LibUsb("libusb-1.0.so");
  if (LibUsb_Status < 0) {
    Write_Log(Log_Level::Api_Result, "Falha na carga de libusb-1.0.so");
    Write_Log(Log_Level::Api_Result, "Executar ln -s  nome_libusb_instalada  libusb-1.0.so");
  }
  if (LibUsb_Status >= 0) Hid_Module = new THid_Module({Arrival_CallBack, Removal_CallBack});

  LibUsb_Version_Str = "?";
  if (LibUsb_Status >= 1) LibUsb_Version_Str = LibUsb_Version();

  Udev_Selector = "2";
  CreatUdevRules("#" + Udev_Selector);

  Write_Log(Log_Level::Api_Result, "Use_2303 = " + Bool_Str(Use_2303));
  Write_Log(Log_Level::Api_Result, "First_USB = " + std::to_string(First_USB));
  Pause(100);
  Pause(100);
}

void Set_VCP_CallBack(_TVCPCBDesc Desc) {
  {
    std::lock_guard<std::mutex> lock(VCP_Desc_Guard);
    VCP_Desc.Arrival = Desc.Arrival;
    VCP_Desc.Removal = Desc.Removal;
    std::memcpy(VCP_Desc.Interface_Guid, Desc.Interface_Guid, sizeof VCP_Desc.Interface_Guid);
    std::memcpy(VCP_Desc.Device_Desc, Desc.Device_Desc, sizeof VCP_Desc.Device_Desc);
    std::memcpy(VCP_Desc.Port_Names, Desc.Port_Names, sizeof VCP_Desc.Port_Names);
    std::memcpy(VCP_Desc.Hw_Ids, Desc.Hw_Ids, sizeof VCP_Desc.Hw_Ids);
  }
  // A second call only replaces the record: registering again would report
  // every keypad twice, and the thread runs already.
  if (LibUsb_Status < 0 || !Hid_Module || Registered.exchange(true)) return;
  try {
    Hid_Module->Register_Hotplug(&Hid_Module, Hid_Switch, Vcp_Switch, Use_2303);
    if (Hid_Module->Context_Ok()) Hid_Module->Start();
  } catch (...) {
    // Nothing crosses the flat API.
  }
}
