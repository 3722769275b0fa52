// Run-time binding of libusb-1.0: the library is opened by file name with the
// dynamic loader, never linked, and graded by what it offers:
//   -1 not usable (not opened, or a needed function missing)
//    0 polling mode, no version query
//    1 polling mode, with version query (no hot-plug registration)
//    2 hot-plug mode
// The binding is made once at start-up, before any library thread exists; the
// handle, the pointers and the status are only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <libusb.h>

// libusb's opaque records, used only through pointers.
using Plibusb_context = libusb_context*;
using Plibusb_device = libusb_device*;
using Plibusb_device_handle = libusb_device_handle*;

// The hot-plug callback: context, device, event, user data; answers 0 to stay
// registered (1 makes libusb drop it).
using Tlibusb_hotplug_callback_fn = libusb_hotplug_callback_fn;

// Every bound function once, with libusb's published prototype:
// X(group, result, name, parameters). Required functions in lookup order, then
// the hot-plug registration, its removal and the event handling, then the
// version query. The transfer time-outs are libusb's unsigned int milliseconds:
// a narrower parameter would hand libusb undefined upper bits.
#define QJV_LIBUSB_FUNCTIONS(X)                                                                              \
  X(Required, int, libusb_interrupt_transfer,                                                                \
    (libusb_device_handle * dev_handle, unsigned char endpoint, unsigned char* data, int length,             \
     int* actual_length, unsigned int timeout))                                                              \
  X(Required, int, libusb_control_transfer,                                                                  \
    (libusb_device_handle * dev_handle, uint8_t request_type, uint8_t bRequest, uint16_t wValue,             \
     uint16_t wIndex, unsigned char* data, uint16_t wLength, unsigned int timeout))                          \
  X(Required, int, libusb_get_device_descriptor, (libusb_device * dev, libusb_device_descriptor * desc))     \
  X(Required, int, libusb_open, (libusb_device * dev, libusb_device_handle * *dev_handle))                   \
  X(Required, int, libusb_get_string_descriptor_ascii,                                                       \
    (libusb_device_handle * dev_handle, uint8_t desc_index, unsigned char* data, int length))                \
  X(Required, void, libusb_close, (libusb_device_handle * dev_handle))                                       \
  X(Required, int, libusb_has_capability, (uint32_t capability))                                             \
  X(Required, int, libusb_init, (libusb_context * *ctx))                                                     \
  X(Required, void, libusb_exit, (libusb_context * ctx))                                                     \
  X(Required, void, libusb_set_debug, (libusb_context * ctx, int level))                                     \
  X(Required, libusb_device_handle*, libusb_open_device_with_vid_pid,                                        \
    (libusb_context * ctx, uint16_t vendor_id, uint16_t product_id))                                         \
  X(Required, int, libusb_detach_kernel_driver, (libusb_device_handle * dev_handle, int interface_number))   \
  X(Required, int, libusb_claim_interface, (libusb_device_handle * dev_handle, int interface_number))        \
  X(Required, int, libusb_release_interface, (libusb_device_handle * dev_handle, int interface_number))      \
  X(Required, int, libusb_attach_kernel_driver, (libusb_device_handle * dev_handle, int interface_number))   \
  X(Required, ssize_t, libusb_get_device_list, (libusb_context * ctx, libusb_device * **list))               \
  X(Required, void, libusb_free_device_list, (libusb_device * *list, int unref_devices))                     \
  X(Hotplug, int, libusb_hotplug_register_callback,                                                          \
    (libusb_context * ctx, int events, int flags, int vendor_id, int product_id, int dev_class,              \
     Tlibusb_hotplug_callback_fn cb_fn, void* user_data, libusb_hotplug_callback_handle* callback_handle))   \
  X(Hotplug, void, libusb_hotplug_deregister_callback,                                                       \
    (libusb_context * ctx, libusb_hotplug_callback_handle callback_handle))                                  \
  X(Hotplug, int, libusb_handle_events, (libusb_context * ctx))                                              \
  X(Version, const libusb_version*, libusb_get_version, ())

// The pointer types: Tlibusb_open is int (*)(libusb_device*, libusb_device_handle**), ...
#define QJV_LIBUSB_TYPEDEF(Group, Result, Name, Parameters) using T##Name = Result(*) Parameters;
QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_TYPEDEF)
#undef QJV_LIBUSB_TYPEDEF

// The bound pointers, named like the functions they reach; null until bound.
// Call them qualified: LibUsb::libusb_handle_events(nullptr).
namespace LibUsb {
#define QJV_LIBUSB_POINTER(Group, Result, Name, Parameters) extern T##Name Name;
QJV_LIBUSB_FUNCTIONS(QJV_LIBUSB_POINTER)
#undef QJV_LIBUSB_POINTER
}  // namespace LibUsb

// The dynamic loader's handle of the opened file; null until a load opened one.
extern void* LibUsb_Handle;
// -1, 0, 1 or 2; written by the start-up with its last Load_LibUsb answer.
extern int32_t LibUsb_Status;
// "?" until the start-up stores LibUsb_Version() (status 1 or 2).
extern std::string LibUsb_Version_Str;

// 13 texts, index i for libusb's error code -i: "LIBUSB_SUCCESS = 0" ...
// "LIBUSB_ERROR_NOT_SUPPORTED = -12".
extern const char* const LibUsb_Error_Names[13];

// Opens Name by file name and binds the functions; answers the grade. A file
// that is opened but graded -1 is closed again and every pointer is null.
// Log lines (level 1): "libusb: falha na carga de " + Name, "libusb: falha na
// carga de função", "libusb sem libusb_hotplug_register_callback",
// "libusb sem libusb_get_version".
int32_t Load_LibUsb(const std::string& Name);

// Closes LibUsb_Handle; true when the loader reports success. Afterwards every
// pointer is null and the status is -1, so nothing calls into the closed file.
bool Unload_LibUsb();

// The status tests (the controller's Usb_Ok / Usb_Versioned / Usb_Hotplug).
bool Usb_Ok();         // status >= 0
bool Usb_Versioned();  // status >= 1
bool Usb_Hotplug();    // status >= 2

// "major.minor.micro.nano" from libusb_get_version, e.g. "1.0.22.0";
// "?" when no version query is bound.
std::string LibUsb_Version();

// The table text for a libusb result: 0 and positive codes give index 0,
// codes below -12 give index 12.
std::string Usb_Error_Text(int32_t Code);

// The device's Error_Name: stores Last_Usb_Error in Usb_Error_Code and
// answers its table text.
std::string Error_Name(int32_t& Usb_Error_Code);

// The libusb result of the last failed HID class request (0 at start).
int32_t Get_Last_Usb_Error();
void Set_Last_Usb_Error(int32_t Value);
