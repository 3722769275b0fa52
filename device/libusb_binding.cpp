#include "device/libusb_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <type_traits>

#include "device/log.h"

// The pointer types must stay libusb's own prototypes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define QJV_LIBUSB_CHECK(Group, Result, Name, Parameters) \
  static_assert(std::is_same_v<T##Name, decltype(&::Name)>, #Name " differs from libusb.h");
QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_CHECK)
#undef QJV_LIBUSB_CHECK
#pragma GCC diagnostic pop

namespace LibUsb {
#define QJV_LIBUSB_DEFINE(Group, Result, Name, Parameters) T##Name Name = nullptr;
QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_DEFINE)
#undef QJV_LIBUSB_DEFINE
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

// One shared integer; atomic so the requests and Error_Name
// may run on different threads.
std::atomic<int32_t> Last_Usb_Error{0};

void Clear_Pointers() {
#define QJV_LIBUSB_CLEAR(Group, Result, Name, Parameters) LibUsb::Name = nullptr;
  QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_CLEAR)
#undef QJV_LIBUSB_CLEAR
}

template <typename F>
bool Bind(void* handle, F& pointer, const char* name) {
  pointer = reinterpret_cast<F>(dlsym(handle, name));
  return pointer != nullptr;
}

enum Group { Required, Hotplug, Version };

// Binds every function of the group in list order; stops at the first missing.
bool Bind_Group(void* h, Group Wanted) {
#define QJV_LIBUSB_BIND(Group, Result, Name, Parameters) \
  if (Wanted == Group && !Bind(h, LibUsb::Name, #Name)) return false;
  QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_BIND)
#undef QJV_LIBUSB_BIND
  return true;
}

// A needed function is missing: nothing of this file may be called.
int32_t Reject() {
  dlclose(LibUsb_Handle);
  LibUsb_Handle = nullptr;
  Clear_Pointers();
  Write_Log(Log_Level::Api_Result, "libusb: falha na carga de função");
  return -1;
}

}  // namespace

int32_t Load_LibUsb(const std::string& Name) {
  // Symbols resolved at once: a file with unresolvable ones is refused here
  // rather than failing inside a later call.
  void* handle = dlopen(Name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    Write_Log(Log_Level::Api_Result, "libusb: falha na carga de " + Name);
    return -1;
  }
  LibUsb_Handle = handle;
  Clear_Pointers();
  int32_t result = 2;
  if (!Bind_Group(handle, Required)) return Reject();
  if (!Bind_Group(handle, Hotplug)) {
    // Without the registration the polling mode serves; with it but without
    // its removal or the event handling the file is unusable.
    if (LibUsb::libusb_hotplug_register_callback != nullptr) return Reject();
    Write_Log(Log_Level::Api_Result, "libusb sem libusb_hotplug_register_callback");
    result = 1;
  }
  if (!Bind_Group(handle, Version)) {
    Write_Log(Log_Level::Api_Result, "libusb sem libusb_get_version");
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
