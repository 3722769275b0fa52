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

// libusb.h declares zero-length arrays, which -Wpedantic rejects in C++.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <libusb.h>
#pragma GCC diagnostic pop

// libusb's opaque records, used only through pointers.
using Plibusb_context = libusb_context*;
using Plibusb_device = libusb_device*;
using Plibusb_device_handle = libusb_device_handle*;

// The hot-plug callback: context, device, event, user data; answers 0 to stay
// registered (1 makes libusb drop it).
using Tlibusb_hotplug_callback_fn = libusb_hotplug_callback_fn;

// The bound functions, with libusb's published prototypes. The transfer
// time-outs are libusb's unsigned int milliseconds: a narrower parameter would
// hand libusb undefined upper bits.
using Tlibusb_interrupt_transfer = int (*)(libusb_device_handle* dev_handle, unsigned char endpoint,
                                           unsigned char* data, int length, int* actual_length,
                                           unsigned int timeout);
using Tlibusb_control_transfer = int (*)(libusb_device_handle* dev_handle, uint8_t request_type,
                                         uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                         unsigned char* data, uint16_t wLength, unsigned int timeout);
using Tlibusb_get_device_descriptor = int (*)(libusb_device* dev, libusb_device_descriptor* desc);
using Tlibusb_open = int (*)(libusb_device* dev, libusb_device_handle** dev_handle);
using Tlibusb_get_string_descriptor_ascii = int (*)(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                    unsigned char* data, int length);
using Tlibusb_close = void (*)(libusb_device_handle* dev_handle);
using Tlibusb_has_capability = int (*)(uint32_t capability);
using Tlibusb_init = int (*)(libusb_context** ctx);
using Tlibusb_exit = void (*)(libusb_context* ctx);
using Tlibusb_set_debug = void (*)(libusb_context* ctx, int level);
using Tlibusb_open_device_with_vid_pid = libusb_device_handle* (*)(libusb_context* ctx, uint16_t vendor_id,
                                                                   uint16_t product_id);
using Tlibusb_detach_kernel_driver = int (*)(libusb_device_handle* dev_handle, int interface_number);
using Tlibusb_claim_interface = int (*)(libusb_device_handle* dev_handle, int interface_number);
using Tlibusb_release_interface = int (*)(libusb_device_handle* dev_handle, int interface_number);
using Tlibusb_attach_kernel_driver = int (*)(libusb_device_handle* dev_handle, int interface_number);
using Tlibusb_get_device_list = ssize_t (*)(libusb_context* ctx, libusb_device*** list);
using Tlibusb_free_device_list = void (*)(libusb_device** list, int unref_devices);
using Tlibusb_hotplug_register_callback = int (*)(libusb_context* ctx, int events, int flags, int vendor_id,
                                                  int product_id, int dev_class,
                                                  Tlibusb_hotplug_callback_fn cb_fn, void* user_data,
                                                  libusb_hotplug_callback_handle* callback_handle);
using Tlibusb_hotplug_deregister_callback = void (*)(libusb_context* ctx,
                                                     libusb_hotplug_callback_handle callback_handle);
using Tlibusb_handle_events = int (*)(libusb_context* ctx);
using Tlibusb_get_version = const libusb_version* (*)();

// The bound pointers, named like the functions they reach; null until bound.
// Call them qualified: LibUsb::libusb_handle_events(nullptr).
namespace LibUsb {
extern Tlibusb_interrupt_transfer libusb_interrupt_transfer;
extern Tlibusb_control_transfer libusb_control_transfer;
extern Tlibusb_get_device_descriptor libusb_get_device_descriptor;
extern Tlibusb_open libusb_open;
extern Tlibusb_get_string_descriptor_ascii libusb_get_string_descriptor_ascii;
extern Tlibusb_close libusb_close;
extern Tlibusb_has_capability libusb_has_capability;
extern Tlibusb_init libusb_init;
extern Tlibusb_exit libusb_exit;
extern Tlibusb_set_debug libusb_set_debug;
extern Tlibusb_open_device_with_vid_pid libusb_open_device_with_vid_pid;
extern Tlibusb_detach_kernel_driver libusb_detach_kernel_driver;
extern Tlibusb_claim_interface libusb_claim_interface;
extern Tlibusb_release_interface libusb_release_interface;
extern Tlibusb_attach_kernel_driver libusb_attach_kernel_driver;
extern Tlibusb_get_device_list libusb_get_device_list;
extern Tlibusb_free_device_list libusb_free_device_list;
extern Tlibusb_hotplug_register_callback libusb_hotplug_register_callback;
extern Tlibusb_hotplug_deregister_callback libusb_hotplug_deregister_callback;
extern Tlibusb_handle_events libusb_handle_events;
extern Tlibusb_get_version libusb_get_version;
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
