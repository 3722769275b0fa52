#include "device/libusb_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

#include "device/log.h"

// The pointer types must stay libusb's own prototypes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same_v<Tlibusb_interrupt_transfer, decltype(&::libusb_interrupt_transfer)>);
static_assert(std::is_same_v<Tlibusb_control_transfer, decltype(&::libusb_control_transfer)>);
static_assert(std::is_same_v<Tlibusb_get_device_descriptor, decltype(&::libusb_get_device_descriptor)>);
static_assert(std::is_same_v<Tlibusb_open, decltype(&::libusb_open)>);
static_assert(std::is_same_v<Tlibusb_get_string_descriptor_ascii, decltype(&::libusb_get_string_descriptor_ascii)>);
static_assert(std::is_same_v<Tlibusb_close, decltype(&::libusb_close)>);
static_assert(std::is_same_v<Tlibusb_has_capability, decltype(&::libusb_has_capability)>);
static_assert(std::is_same_v<Tlibusb_init, decltype(&::libusb_init)>);
static_assert(std::is_same_v<Tlibusb_exit, decltype(&::libusb_exit)>);
static_assert(std::is_same_v<Tlibusb_set_debug, decltype(&::libusb_set_debug)>);
static_assert(std::is_same_v<Tlibusb_open_device_with_vid_pid, decltype(&::libusb_open_device_with_vid_pid)>);
static_assert(std::is_same_v<Tlibusb_detach_kernel_driver, decltype(&::libusb_detach_kernel_driver)>);
static_assert(std::is_same_v<Tlibusb_claim_interface, decltype(&::libusb_claim_interface)>);
static_assert(std::is_same_v<Tlibusb_release_interface, decltype(&::libusb_release_interface)>);
static_assert(std::is_same_v<Tlibusb_attach_kernel_driver, decltype(&::libusb_attach_kernel_driver)>);
static_assert(std::is_same_v<Tlibusb_get_device_list, decltype(&::libusb_get_device_list)>);
static_assert(std::is_same_v<Tlibusb_free_device_list, decltype(&::libusb_free_device_list)>);
static_assert(std::is_same_v<Tlibusb_hotplug_register_callback, decltype(&::libusb_hotplug_register_callback)>);
static_assert(std::is_same_v<Tlibusb_hotplug_deregister_callback, decltype(&::libusb_hotplug_deregister_callback)>);
static_assert(std::is_same_v<Tlibusb_handle_events, decltype(&::libusb_handle_events)>);
static_assert(std::is_same_v<Tlibusb_get_version, decltype(&::libusb_get_version)>);
#pragma GCC diagnostic pop

namespace LibUsb {
Tlibusb_interrupt_transfer libusb_interrupt_transfer = nullptr;
Tlibusb_control_transfer libusb_control_transfer = nullptr;
Tlibusb_get_device_descriptor libusb_get_device_descriptor = nullptr;
Tlibusb_open libusb_open = nullptr;
Tlibusb_get_string_descriptor_ascii libusb_get_string_descriptor_ascii = nullptr;
Tlibusb_close libusb_close = nullptr;
Tlibusb_has_capability libusb_has_capability = nullptr;
Tlibusb_init libusb_init = nullptr;
Tlibusb_exit libusb_exit = nullptr;
Tlibusb_set_debug libusb_set_debug = nullptr;
Tlibusb_open_device_with_vid_pid libusb_open_device_with_vid_pid = nullptr;
Tlibusb_detach_kernel_driver libusb_detach_kernel_driver = nullptr;
Tlibusb_claim_interface libusb_claim_interface = nullptr;
Tlibusb_release_interface libusb_release_interface = nullptr;
Tlibusb_attach_kernel_driver libusb_attach_kernel_driver = nullptr;
Tlibusb_get_device_list libusb_get_device_list = nullptr;
Tlibusb_free_device_list libusb_free_device_list = nullptr;
Tlibusb_hotplug_register_callback libusb_hotplug_register_callback = nullptr;
Tlibusb_hotplug_deregister_callback libusb_hotplug_deregister_callback = nullptr;
Tlibusb_handle_events libusb_handle_events = nullptr;
Tlibusb_get_version libusb_get_version = nullptr;
}  // namespace LibUsb

void* LibUsb_Handle = nullptr;
int32_t LibUsb_Status = -1;
std::string LibUsb_Version_Str = "?";

const char* const LibUsb_Error_Names[13] = {
    "LIBUSB_SUCCESS = 0",
    "LIBUSB_ERROR_IO = -1",
    "LIBUSB_ERROR_INVALID_PARAM = -2",
    "LIBUSB_ERROR_ACCESS = -3",
    "LIBUSB_ERROR_NO_DEVICE = -4",
    "LIBUSB_ERROR_NOT_FOUND = -5",
    "LIBUSB_ERROR_BUSY = -6",
    "LIBUSB_ERROR_TIMEOUT = -7",
    "LIBUSB_ERROR_OVERFLOW = -8",
    "LIBUSB_ERROR_PIPE = -9",
    "LIBUSB_ERROR_INTERRUPTED = -10",
    "LIBUSB_ERROR_NO_MEM = -11",
    "LIBUSB_ERROR_NOT_SUPPORTED = -12",
};

namespace {

// Plain shared integer in the design; atomic so the requests and Error_Name
// may run on different threads.
std::atomic<int32_t> Last_Usb_Error{0};

void Clear_Pointers() {
  LibUsb::libusb_interrupt_transfer = nullptr;
  LibUsb::libusb_control_transfer = nullptr;
  LibUsb::libusb_get_device_descriptor = nullptr;
  LibUsb::libusb_open = nullptr;
  LibUsb::libusb_get_string_descriptor_ascii = nullptr;
  LibUsb::libusb_close = nullptr;
  LibUsb::libusb_has_capability = nullptr;
  LibUsb::libusb_init = nullptr;
  LibUsb::libusb_exit = nullptr;
  LibUsb::libusb_set_debug = nullptr;
  LibUsb::libusb_open_device_with_vid_pid = nullptr;
  LibUsb::libusb_detach_kernel_driver = nullptr;
  LibUsb::libusb_claim_interface = nullptr;
  LibUsb::libusb_release_interface = nullptr;
  LibUsb::libusb_attach_kernel_driver = nullptr;
  LibUsb::libusb_get_device_list = nullptr;
  LibUsb::libusb_free_device_list = nullptr;
  LibUsb::libusb_hotplug_register_callback = nullptr;
  LibUsb::libusb_hotplug_deregister_callback = nullptr;
  LibUsb::libusb_handle_events = nullptr;
  LibUsb::libusb_get_version = nullptr;
}

template <typename F>
bool Bind(void* handle, F& pointer, const char* name) {
  pointer = reinterpret_cast<F>(dlsym(handle, name));
  return pointer != nullptr;
}

// The required functions 1 to 17, in lookup order; stops at the first missing.
bool Bind_Required(void* h) {
  return Bind(h, LibUsb::libusb_interrupt_transfer, "libusb_interrupt_transfer") &&
         Bind(h, LibUsb::libusb_control_transfer, "libusb_control_transfer") &&
         Bind(h, LibUsb::libusb_get_device_descriptor, "libusb_get_device_descriptor") &&
         Bind(h, LibUsb::libusb_open, "libusb_open") &&
         Bind(h, LibUsb::libusb_get_string_descriptor_ascii, "libusb_get_string_descriptor_ascii") &&
         Bind(h, LibUsb::libusb_close, "libusb_close") &&
         Bind(h, LibUsb::libusb_has_capability, "libusb_has_capability") &&
         Bind(h, LibUsb::libusb_init, "libusb_init") &&
         Bind(h, LibUsb::libusb_exit, "libusb_exit") &&
         Bind(h, LibUsb::libusb_set_debug, "libusb_set_debug") &&
         Bind(h, LibUsb::libusb_open_device_with_vid_pid, "libusb_open_device_with_vid_pid") &&
         Bind(h, LibUsb::libusb_detach_kernel_driver, "libusb_detach_kernel_driver") &&
         Bind(h, LibUsb::libusb_claim_interface, "libusb_claim_interface") &&
         Bind(h, LibUsb::libusb_release_interface, "libusb_release_interface") &&
         Bind(h, LibUsb::libusb_attach_kernel_driver, "libusb_attach_kernel_driver") &&
         Bind(h, LibUsb::libusb_get_device_list, "libusb_get_device_list") &&
         Bind(h, LibUsb::libusb_free_device_list, "libusb_free_device_list");
}

// A needed function is missing: nothing of this file may be called.
int32_t Reject() {
  dlclose(LibUsb_Handle);
  LibUsb_Handle = nullptr;
  Clear_Pointers();
  Write_Log(1, "libusb: falha na carga de função");
  return -1;
}

}  // namespace

int32_t Load_LibUsb(const std::string& Name) {
  // Symbols resolved at once: a file with unresolvable ones is refused here
  // rather than failing inside a later call.
  void* handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    Write_Log(1, "libusb: falha na carga de " + Name);
    return -1;
  }
  LibUsb_Handle = handle;
  Clear_Pointers();
  int32_t result = 2;
  if (!Bind_Required(handle)) return Reject();
  if (!Bind(handle, LibUsb::libusb_hotplug_register_callback, "libusb_hotplug_register_callback")) {
    Write_Log(1, "libusb sem libusb_hotplug_register_callback");
    result = 1;
  } else if (!Bind(handle, LibUsb::libusb_hotplug_deregister_callback, "libusb_hotplug_deregister_callback") ||
             !Bind(handle, LibUsb::libusb_handle_events, "libusb_handle_events")) {
    return Reject();
  }
  if (!Bind(handle, LibUsb::libusb_get_version, "libusb_get_version")) {
    Write_Log(1, "libusb sem libusb_get_version");
    result = 0;
  }
  return result;
}

bool Unload_LibUsb() {
  if (LibUsb_Handle == nullptr) return false;
  bool closed = dlclose(LibUsb_Handle) == 0;
  LibUsb_Handle = nullptr;
  Clear_Pointers();
  LibUsb_Status = -1;
  return closed;
}

bool Usb_Ok() { return LibUsb_Status >= 0; }
bool Usb_Versioned() { return LibUsb_Status >= 1; }
bool Usb_Hotplug() { return LibUsb_Status >= 2; }

std::string LibUsb_Version() {
  if (LibUsb::libusb_get_version == nullptr) return "?";
  const libusb_version* v = LibUsb::libusb_get_version();
  if (v == nullptr) return "?";
  return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->micro) + "." +
         std::to_string(v->nano);
}

std::string Usb_Error_Text(int32_t Code) {
  int64_t index = Code > 0 ? 0 : -static_cast<int64_t>(Code);  // INT32_MIN has no int32 magnitude
  return LibUsb_Error_Names[std::min<int64_t>(index, 12)];
}

std::string Error_Name(int32_t& Usb_Error_Code) {
  Usb_Error_Code = Last_Usb_Error.load();
  return Usb_Error_Text(Usb_Error_Code);
}

int32_t Get_Last_Usb_Error() { return Last_Usb_Error.load(); }
void Set_Last_Usb_Error(int32_t Value) { Last_Usb_Error.store(Value); }
