// Test-side driver of the libusb test double (see control.h for its behaviour).
// One interface, two transports: the double loaded in this process (its exported
// control functions, found with dlsym) or the double inside another process (its
// control socket). Every failure to reach the double throws std::runtime_error.
// A Remote object holds one connection: use it from one thread at a time (make
// one per thread if several threads drive the double); InProcess objects may be
// shared freely.
//
// Link with qjv_libusb_double_client; that target also builds every variant and
// gives the include of paths.h, which names the variant folders:
//   QJV_LIBUSB_DOUBLE_DIR_COMPLETE, _NO_HOTPLUG, _NO_VERSION, _NO_HOTPLUG_NO_VERSION,
//   _NO_HANDLE_EVENTS, _MISSING_REQUIRED, QJV_LIBUSB_DOUBLE_FILE ("libusb-1.0.so.0.1.0.22"),
//   QJV_USB_DOUBLE_CTL (path of the qjv_usb_double_ctl tool).
// CMake has the same folders as QJV_LIBUSB_DOUBLE_DIR_<VARIANT> (upper case) for
// ENV LD_LIBRARY_PATH=... in qjv_add_test.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testing/libusb_double/control.h"
#include "testing/libusb_double/paths.h"

namespace qjv_testing {

class UsbDouble {
 public:
  virtual ~UsbDouble() = default;

  // The double this process has already loaded (dlopen by QJV_LIBUSB_DOUBLE_FILE
  // with RTLD_NOLOAD), or, given a full path, that file (loaded if need be).
  static std::unique_ptr<UsbDouble> InProcess(const std::string& library_path = "");
  // The double of another process that was started with QJV_USB_DOUBLE_CONTROL =
  // socket_path; connecting is retried until connect_timeout_ms has passed.
  static std::unique_ptr<UsbDouble> Remote(const std::string& socket_path,
                                           int connect_timeout_ms = 20000);

  // Device ids are positive; Attach throws on ids out of range.
  virtual int Attach(uint16_t vendor_id, uint16_t product_id) = 0;
  virtual int AttachAt(uint16_t vendor_id, uint16_t product_id, uint8_t bus, uint8_t address) = 0;
  virtual bool Detach(int id) = 0;  // false: not attached
  virtual int DetachAll() = 0;

  virtual void FailDeviceList(int count, int error = -1) = 0;
  virtual void FailInit(int count, int error = -99) = 0;
  virtual void FailRegister(int count, int error = -99) = 0;
  virtual bool FailDescriptor(int id, int error) = 0;
  virtual void SetVersion(int major, int minor, int micro, int nano) = 0;

  virtual int AttachedCount() = 0;
  virtual int CallbackCount() = 0;
  virtual int CallbackCountFor(uint16_t vendor_id, uint16_t product_id) = 0;
  virtual int PendingEvents() = 0;
  virtual long Calls(const std::string& libusb_function) = 0;  // -1: not counted
  virtual int DeviceRefs() = 0;
  virtual int OpenLists() = 0;
  virtual int OpenHandles() = 0;
  virtual int MisuseCount() = 0;
  virtual int InitRefs() = 0;
  virtual long long LastTransferTimeout() = 0;
  virtual bool WaitIdle(int timeout_ms) = 0;
  virtual std::string Variant() = 0;
  virtual void Reset() = 0;
};

// Sends one command line over the control socket and answers the reply line
// (without its LF). Throws when the socket cannot be reached in time.
std::string UsbDoubleCommand(const std::string& socket_path, const std::string& command,
                             int connect_timeout_ms = 20000);

}  // namespace qjv_testing
