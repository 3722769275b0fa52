// libusb test double: libusb-1.0's exported functions over a simulated bus.
// Behaviour and control are described in control.h. Variants are chosen at
// compile time: QJV_DOUBLE_NO_HOTPLUG, QJV_DOUBLE_NO_VERSION,
// QJV_DOUBLE_NO_HANDLE_EVENTS, QJV_DOUBLE_NO_OPEN, QJV_DOUBLE_VARIANT (name).
#include "testing/libusb_double/control.h"

#include <libusb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef QJV_DOUBLE_VARIANT
// Name that qjv_double_variant reports when the build does not define one.
#define QJV_DOUBLE_VARIANT "complete"
#endif

// Opaque to callers; defined here because libusb.h only declares them.
struct libusb_context {
  // libusb_init sets this to 1 for each private context it allocates.
  int private_refs;
};
// One per attach, owned by Bus::devices and never freed. Detach and reset only clear `attached`,
// so a pointer held by a caller stays valid and keeps its ids.
struct libusb_device {
  int id;
  int vendor_id;
  int product_id;
  uint8_t bus;
  uint8_t address;
  uint16_t bcd_device;
  // Non-zero makes libusb_get_device_descriptor answer this value instead of a descriptor. It is
  // set through qjv_double_fail_descriptor.
  int descriptor_error;
  bool attached;
  // Raised by device lists, libusb_ref_device, libusb_open and open_device_with_vid_pid, and
  // lowered by their releases. The control API reports the sum over all devices.
  int refs;
};
// Holds only the device pointer. libusb_close deletes it and drops the device reference the open
// took.
struct libusb_device_handle {
  libusb_device* device;
};

namespace {


// A registration as stored in Bus::callbacks. Handle_Events copies these so it can call fn after
// releasing the lock.
struct Callback {
  libusb_hotplug_callback_handle handle;
  libusb_context* ctx;
  int events;
  int vendor_id;
  int product_id;
  int dev_class;
  libusb_hotplug_callback_fn fn;
  void* user_data;
};

// A queued hot-plug event waiting for libusb_handle_events.
struct Event {
  libusb_device* device;
  libusb_hotplug_event event;
  libusb_hotplug_callback_handle newest_handle;  // callbacks registered when it happened
};

// The counted libusb functions; index into Call_Counts.
constexpr std::array<const char*, 26> Counted = {
    "libusb_init", "libusb_exit", "libusb_set_debug", "libusb_has_capability",
    "libusb_get_version", "libusb_get_device_list", "libusb_free_device_list",
    "libusb_get_device_descriptor", "libusb_open", "libusb_close",
    "libusb_open_device_with_vid_pid", "libusb_get_string_descriptor_ascii",
    "libusb_detach_kernel_driver", "libusb_attach_kernel_driver", "libusb_claim_interface",
    "libusb_release_interface", "libusb_interrupt_transfer", "libusb_control_transfer",
    "libusb_hotplug_register_callback", "libusb_hotplug_deregister_callback",
    "libusb_handle_events", "libusb_handle_events_timeout",
    "libusb_handle_events_timeout_completed", "libusb_handle_events_completed",
    "libusb_ref_device", "libusb_unref_device"};

// Atomic so counting needs no Bus lock. qjv_double_reset zeroes every slot.
std::array<std::atomic<long>, Counted.size()> Call_Counts{};

// Linear search by name. A name missing from Counted is not counted at all.
void Count(const char* name) {
  for (size_t i = 0; i < Counted.size(); ++i) {
    if (std::strcmp(Counted[i], name) == 0) {
      Call_Counts[i].fetch_add(1);
      return;
    }
  }
}

// The whole simulated bus. The mutex m guards every field. `changed` is notified on queueing, on
// deregistration, at the end of a delivery round, on the last default exit and on reset.
struct Bus {
  std::mutex m;
  std::condition_variable changed;
  // Devices are never freed: callers may hold their pointers for ever.
  std::vector<std::unique_ptr<libusb_device>> devices;
  std::vector<Callback> callbacks;
  std::deque<Event> queue;
  int next_id = 1;
  // Next automatic address, cycling from 2 to 127.
  int next_address = 2;
  // Only ever incremented, so hot-plug handles are never reused.
  libusb_hotplug_callback_handle next_handle = 1;
  // References on the default (null) context. While it is 0, calls with a null context count as
  // misuse.
  int default_refs = 0;
  int fail_list = 0, fail_list_error = LIBUSB_ERROR_IO;
  int fail_init = 0, fail_init_error = LIBUSB_ERROR_OTHER;
  int fail_register = 0, fail_register_error = LIBUSB_ERROR_OTHER;
  // Above 0 while Handle_Events is delivering. qjv_double_wait_idle waits for it to return to 0
  // with an empty queue.
  int delivering = 0;
  // Handle_Events compares a snapshot of this counter, so a deregistration, reset or last exit
  // ends its wait even with nothing queued.
  unsigned wakeups = 0;  // bumped by deregistration to end a wait
  int open_lists = 0;
  int open_handles = 0;
  int misuse = 0;
  long long last_timeout = -1;  // time-out of the last transfer, as received
  // libusb_version has const members: rebuilt in place by Set_Version.
  alignas(libusb_version) unsigned char version_storage[sizeof(libusb_version)];
  // What libusb_get_version returns. It always points into version_storage, so callers see later
  // changes through the same pointer.
  const libusb_version* version = nullptr;
};

// Placement new rebuilds the object because its const members cannot be assigned. The old object
// needs no destruction because it owns nothing.
void Set_Version(Bus& b, int major, int minor, int micro, int nano) {
  b.version = ::new (b.version_storage) libusb_version{
      static_cast<uint16_t>(major), static_cast<uint16_t>(minor), static_cast<uint16_t>(micro),
      static_cast<uint16_t>(nano), "", "qjv libusb test double"};
}

// Created on first use with version 1.0.22.0. Function-local static initialisation is thread-safe,
// and the heap object is never deleted, so no destructor runs at process exit.
Bus& The_Bus() {
  // Never destroyed: callers may run during exit.
  static Bus* bus = [] {
    Bus* b = new Bus;
    Set_Version(*b, 1, 0, 22, 0);
    return b;
  }();
  return *bus;
}

// Default context when ctx is null; nullptr (and a misuse) when it is not set up.
bool Context_Usable(Bus& b, libusb_context* ctx) {
  // An explicit context is accepted as it is. A null context needs at least one libusb_init(NULL)
  // still in effect.
  if (ctx != nullptr || b.default_refs > 0) return true;
  ++b.misuse;
  return false;
}

// Every simulated device has class 0, so a class filter matches only MATCH_ANY or 0.
bool Matches(const Callback& cb, const libusb_device* d, libusb_hotplug_event ev) {
  return (cb.events & ev) != 0 &&
         (cb.vendor_id == LIBUSB_HOTPLUG_MATCH_ANY || cb.vendor_id == d->vendor_id) &&
         (cb.product_id == LIBUSB_HOTPLUG_MATCH_ANY || cb.product_id == d->product_id) &&
         (cb.dev_class == LIBUSB_HOTPLUG_MATCH_ANY || cb.dev_class == 0);
}

// With no callback registered the event is dropped. Otherwise it records the newest handle: with
// handles 1 and 2 registered, next_handle is 3 and the event stores 2, so a callback registered
// later (handle 3) never receives it.
void Queue_Event(Bus& b, libusb_device* d, libusb_hotplug_event ev) {
  if (b.callbacks.empty()) return;
  b.queue.push_back(Event{d, ev, b.next_handle - 1});
  b.changed.notify_all();
}

// Unknown handles are ignored. The wakeups bump and notify end a Handle_Events wait that is in
// progress.
void Remove_Callback(Bus& b, libusb_hotplug_callback_handle handle) {
  auto it = std::find_if(b.callbacks.begin(), b.callbacks.end(),
                         [&](const Callback& c) { return c.handle == handle; });
  if (it == b.callbacks.end()) return;
  b.callbacks.erase(it);
  ++b.wakeups;
  b.changed.notify_all();
}

// Also finds detached devices, since devices are never removed.
libusb_device* Find(Bus& b, int id) {
  for (auto& d : b.devices)
    if (d->id == id) return d.get();
  return nullptr;
}

// An address below 0 means "pick the next one". Vendor and product are checked before the lock is
// taken, bus and address after.
int Attach(int vid, int pid, int bus, int address) {
  if (vid < 0 || vid > 0xFFFF || pid < 0 || pid > 0xFFFF) return -1;
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  if (bus < 0 || bus > 255 || address > 255) return -1;
  if (address < 0) {
    address = b.next_address;
    // Auto addresses run 2, 3, … 127. When 127 is handed out, the next one is 2 again, so
    // addresses can repeat.
    b.next_address = b.next_address >= 127 ? 2 : b.next_address + 1;
  }
  auto d = std::make_unique<libusb_device>(libusb_device{
      b.next_id++, vid, pid, uint8_t(bus), uint8_t(address), 0x0100, 0, true, 0});
  libusb_device* raw = d.get();
  b.devices.push_back(std::move(d));
  Queue_Event(b, raw, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return raw->id;
}

// The caller must hold b.m. A device that is already detached answers -1 and queues nothing, so a
// second detach produces no second LEFT event.
int Detach_Locked(Bus& b, libusb_device* d) {
  if (d == nullptr || !d->attached) return -1;
  d->attached = false;
  Queue_Event(b, d, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
  return 0;
}

#ifndef QJV_DOUBLE_NO_HANDLE_EVENTS
// The longest libusb_handle_events waits for something to deliver.
constexpr auto Handle_Events_Wait = std::chrono::milliseconds(60);

// Delivers what is queued (waiting up to `wait` for something to arrive).
int Handle_Events(libusb_context* ctx, std::chrono::milliseconds wait) {
  Bus& b = The_Bus();
  std::unique_lock lock(b.m);
  if (!Context_Usable(b, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  // Snapshot taken before waiting, so only a deregistration made during this wait counts as a
  // wakeup.
  unsigned wakeups = b.wakeups;
  // Returns when the predicate holds or after `wait`. Delivery then proceeds either way, possibly
  // with nothing queued.
  b.changed.wait_for(lock, wait, [&] { return !b.queue.empty() || b.wakeups != wakeups; });
  std::deque<Event> events;
  // Takes the whole queue at once. Events queued by callbacks during this round stay for the next
  // call.
  events.swap(b.queue);
  ++b.delivering;
  for (const Event& ev : events) {
    // The callbacks vector may change while the lock is released for a call, so this round's
    // targets are copied first.
    std::vector<Callback> targets;
    for (const Callback& cb : b.callbacks)
      if (cb.handle <= ev.newest_handle && Matches(cb, ev.device, ev.event)) targets.push_back(cb);
    for (const Callback& cb : targets) {
      // Skip a callback deregistered by an earlier one of this round.
      bool still = std::any_of(b.callbacks.begin(), b.callbacks.end(),
                               [&](const Callback& c) { return c.handle == cb.handle; });
      if (!still) continue;
      // The lock is released around the user callback so it can call any libusb function,
      // including deregistration, without deadlocking.
      lock.unlock();
      int answer = cb.fn(cb.ctx, ev.device, ev.event, cb.user_data);
      lock.lock();
      // Per libusb's contract, an answer of 1 deregisters that callback.
      if (answer == 1) Remove_Callback(b, cb.handle);
    }
  }
  --b.delivering;
  // Wakes qjv_double_wait_idle, which waits for delivering to return to 0.
  b.changed.notify_all();
  return LIBUSB_SUCCESS;
}
#endif

void Start_Control_Server();

}  // namespace

// ---------------------------------------------------------------------------
// libusb's functions
// ---------------------------------------------------------------------------
extern "C" {

// The server is started here as well as at load, for a variable set later or a forked child. An
// armed failure is consumed before any context is created or counted. Each libusb_init(&ctx)
// allocates a fresh private context.
int libusb_init(libusb_context** ctx) {
  Count("libusb_init");
  Start_Control_Server();
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  if (b.fail_init > 0) {
    --b.fail_init;
    return b.fail_init_error;
  }
  if (ctx != nullptr) {
    *ctx = new libusb_context{1};
  } else {
    ++b.default_refs;
  }
  return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context* ctx) {
  Count("libusb_exit");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  if (ctx != nullptr) {
    // A private context takes its own callbacks with it. Their handles are never reused.
    std::erase_if(b.callbacks, [&](const Callback& c) { return c.ctx == ctx; });
    delete ctx;
    return;
  }
  // Exiting the default context more times than it was initialised counts as misuse and changes
  // nothing.
  if (b.default_refs == 0) {
    ++b.misuse;
    return;
  }
  if (--b.default_refs == 0) {
    std::erase_if(b.callbacks, [](const Callback& c) { return c.ctx == nullptr; });
    // Only the last default exit removes the default context's callbacks and wakes a waiting
    // Handle_Events.
    ++b.wakeups;
    b.changed.notify_all();
  }
}

void libusb_set_debug(libusb_context* ctx, int /*level*/) {
  Count("libusb_set_debug");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Only checks the context, so a null context without init counts as misuse. The level is
  // ignored.
  Context_Usable(b, ctx);
}

// Capabilities other than the two handled here answer 0.
int libusb_has_capability(uint32_t capability) {
  Count("libusb_has_capability");
  switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
      return 1;
    case LIBUSB_CAP_HAS_HOTPLUG:
#ifdef QJV_DOUBLE_NO_HOTPLUG
      return 0;
#else
      return 1;
#endif
    default:
      return 0;
  }
}

#ifndef QJV_DOUBLE_NO_VERSION
// Returns the Bus's pointer under the lock. A later qjv_double_set_version rewrites the object it
// points to.
const struct libusb_version* libusb_get_version(void) {
  Count("libusb_get_version");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.version;
}
#endif

// Not counted and needs no Bus state.
const char* libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM: return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND: return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY: return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW: return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE: return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED: return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM: return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER: return "LIBUSB_ERROR_OTHER";
    default: return "**UNKNOWN**";
  }
}

ssize_t libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
  Count("libusb_get_device_list");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Argument and context checks come before the armed failure, so a bad call does not use up an
  // injected failure.
  if (list == nullptr || !Context_Usable(b, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  if (b.fail_list > 0) {
    --b.fail_list;
    return b.fail_list_error;
  }
  std::vector<libusb_device*> found;
  for (auto& d : b.devices)
    if (d->attached) found.push_back(d.get());
  // One extra zeroed slot terminates the list. With two attached devices it allocates three slots
  // and returns 2, and each device gains one reference.
  auto* out = static_cast<libusb_device**>(std::calloc(found.size() + 1, sizeof(libusb_device*)));
  if (out == nullptr) return LIBUSB_ERROR_NO_MEM;
  for (size_t i = 0; i < found.size(); ++i) {
    ++found[i]->refs;
    out[i] = found[i];
  }
  ++b.open_lists;
  *list = out;
  return static_cast<ssize_t>(found.size());
}

void libusb_free_device_list(libusb_device** list, int unref_devices) {
  Count("libusb_free_device_list");
  // A null list does not touch open_lists.
  if (list == nullptr) return;
  Bus& b = The_Bus();
  {
    std::lock_guard lock(b.m);
    if (unref_devices)
      for (libusb_device** p = list; *p != nullptr; ++p) --(*p)->refs;
    --b.open_lists;
  }
  std::free(list);
}

libusb_device* libusb_ref_device(libusb_device* dev) {
  Count("libusb_ref_device");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Also works on a detached device, since device objects are never freed.
  ++dev->refs;
  return dev;
}

void libusb_unref_device(libusb_device* dev) {
  Count("libusb_unref_device");
  if (dev == nullptr) return;
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  --dev->refs;
}

// Read without the lock or counting. Bus and address never change after attach.
uint8_t libusb_get_bus_number(libusb_device* dev) { return dev->bus; }
uint8_t libusb_get_device_address(libusb_device* dev) { return dev->address; }

// Answers for detached devices too. Zero-initialising the descriptor leaves class 0, iSerialNumber
// 0 and every field not set below at 0.
int libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  Count("libusb_get_device_descriptor");
  if (dev == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  if (dev->descriptor_error != 0) return dev->descriptor_error;
  *desc = libusb_device_descriptor{};
  desc->bLength = LIBUSB_DT_DEVICE_SIZE;
  desc->bDescriptorType = LIBUSB_DT_DEVICE;
  desc->bcdUSB = 0x0200;
  desc->bMaxPacketSize0 = 64;
  desc->idVendor = static_cast<uint16_t>(dev->vendor_id);
  desc->idProduct = static_cast<uint16_t>(dev->product_id);
  desc->bcdDevice = dev->bcd_device;
  desc->iManufacturer = 1;
  desc->iProduct = 2;
  desc->bNumConfigurations = 1;
  return LIBUSB_SUCCESS;
}

#ifndef QJV_DOUBLE_NO_OPEN
int libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
  Count("libusb_open");
  if (dev == nullptr || dev_handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // A detached device cannot be opened. On success one device reference and one open handle are
  // added.
  if (!dev->attached) return LIBUSB_ERROR_NO_DEVICE;
  ++dev->refs;
  ++b.open_handles;
  *dev_handle = new libusb_device_handle{dev};
  return LIBUSB_SUCCESS;
}
#endif

void libusb_close(libusb_device_handle* dev_handle) {
  Count("libusb_close");
  if (dev_handle == nullptr) return;
  Bus& b = The_Bus();
  {
    std::lock_guard lock(b.m);
    --dev_handle->device->refs;
    --b.open_handles;
  }
  delete dev_handle;
}

libusb_device* libusb_get_device(libusb_device_handle* dev_handle) { return dev_handle->device; }

// Opens the first attached device with that id pair in attach order. nullptr covers both a missing
// device and an unusable context.
libusb_device_handle* libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id,
                                                      uint16_t product_id) {
  Count("libusb_open_device_with_vid_pid");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  if (!Context_Usable(b, ctx)) return nullptr;
  for (auto& d : b.devices) {
    if (d->attached && d->vendor_id == vendor_id && d->product_id == product_id) {
      ++d->refs;
      ++b.open_handles;
      return new libusb_device_handle{d.get()};
    }
  }
  return nullptr;
}

}  // extern "C"

namespace {
// Answer of the handle calls: success while the device is on the bus.
int Handle_State(libusb_device_handle* h) {
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return h->device->attached ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_DEVICE;
}

// Transfers record their time-out before any check, so even a call that fails updates
// last_transfer_timeout.
void Note_Timeout(unsigned int timeout) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  b.last_timeout = timeout;
}
}  // namespace

extern "C" {

int libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                       unsigned char* data, int length) {
  Count("libusb_get_string_descriptor_ascii");
  int state = Handle_State(dev_handle);
  if (state != LIBUSB_SUCCESS) return state;
  // Only indexes 1 (manufacturer) and 2 (product) exist, matching iManufacturer and iProduct in
  // the device descriptor.
  if (desc_index == 0 || desc_index > 2 || data == nullptr || length <= 0)
    return LIBUSB_ERROR_INVALID_PARAM;
  char text[64];
  if (desc_index == 1)
    std::snprintf(text, sizeof text, "QJV test double");
  else
    std::snprintf(text, sizeof text, "USB device %04x:%04x", dev_handle->device->vendor_id,
                  dev_handle->device->product_id);
  // Truncates to leave room for the terminator. With length 5, "QJV test double" (15 chars) yields
  // "QJV " and an answer of 4.
  int n = std::min<int>(static_cast<int>(std::strlen(text)), length - 1);
  std::memcpy(data, text, static_cast<size_t>(n));
  data[n] = 0;
  return n;
}

// Like the three calls below, this does nothing but report whether the handle's device is still
// attached.
int libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int /*interface_number*/) {
  Count("libusb_detach_kernel_driver");
  return Handle_State(dev_handle);
}

int libusb_attach_kernel_driver(libusb_device_handle* dev_handle, int /*interface_number*/) {
  Count("libusb_attach_kernel_driver");
  return Handle_State(dev_handle);
}

int libusb_claim_interface(libusb_device_handle* dev_handle, int /*interface_number*/) {
  Count("libusb_claim_interface");
  return Handle_State(dev_handle);
}

int libusb_release_interface(libusb_device_handle* dev_handle, int /*interface_number*/) {
  Count("libusb_release_interface");
  return Handle_State(dev_handle);
}

int libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint,
                              unsigned char* data, int length, int* actual_length,
                              unsigned int timeout) {
  Count("libusb_interrupt_transfer");
  Note_Timeout(timeout);
  // Cleared first so that every failure path reports 0 bytes moved.
  if (actual_length != nullptr) *actual_length = 0;
  int state = Handle_State(dev_handle);
  if (state != LIBUSB_SUCCESS) return state;
  if (length < 0) return LIBUSB_ERROR_INVALID_PARAM;
  // IN data is zero-filled and OUT data is ignored. The whole length counts as transferred.
  if ((endpoint & LIBUSB_ENDPOINT_IN) != 0 && data != nullptr && length > 0)
    std::memset(data, 0, static_cast<size_t>(length));
  if (actual_length != nullptr) *actual_length = length;
  return LIBUSB_SUCCESS;
}

int libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type,
                            uint8_t /*bRequest*/, uint16_t /*wValue*/, uint16_t /*wIndex*/,
                            unsigned char* data, uint16_t wLength, unsigned int timeout) {
  Count("libusb_control_transfer");
  Note_Timeout(timeout);
  int state = Handle_State(dev_handle);
  if (state != LIBUSB_SUCCESS) return state;
  if ((request_type & LIBUSB_ENDPOINT_IN) != 0 && data != nullptr && wLength > 0)
    std::memset(data, 0, wLength);
  // Reports every requested byte as transferred.
  return wLength;
}

#ifndef QJV_DOUBLE_NO_HOTPLUG
int libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                     int product_id, int dev_class,
                                     libusb_hotplug_callback_fn cb_fn, void* user_data,
                                     libusb_hotplug_callback_handle* callback_handle) {
  Count("libusb_hotplug_register_callback");
  constexpr int All = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
  auto id_ok = [](int v, int max) { return v == LIBUSB_HOTPLUG_MATCH_ANY || (v >= 0 && v <= max); };
  // Arguments are validated before the lock, the context check and the armed failure, so an
  // invalid call neither counts as misuse nor uses up an injected failure.
  if (events == 0 || (events & ~All) != 0 || (flags & ~LIBUSB_HOTPLUG_ENUMERATE) != 0 ||
      !id_ok(vendor_id, 0xFFFF) || !id_ok(product_id, 0xFFFF) || !id_ok(dev_class, 0xFF) ||
      cb_fn == nullptr)
    return LIBUSB_ERROR_INVALID_PARAM;
  Bus& b = The_Bus();
  std::unique_lock lock(b.m);
  if (!Context_Usable(b, ctx)) return LIBUSB_ERROR_INVALID_PARAM;
  if (b.fail_register > 0) {
    --b.fail_register;
    return b.fail_register_error;
  }
  // The callback is stored and its handle taken before enumeration, so a callback that deregisters
  // itself during enumeration finds itself registered.
  Callback cb{b.next_handle++, ctx, events, vendor_id, product_id, dev_class, cb_fn, user_data};
  b.callbacks.push_back(cb);
  // Enumeration runs only with the ENUMERATE flag and ARRIVED in events. Matching devices are
  // collected under the lock, in attach order.
  if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0 && (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
    std::vector<libusb_device*> present;
    for (auto& d : b.devices)
      if (d->attached && Matches(cb, d.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED))
        present.push_back(d.get());
    // The callback runs on the registering thread without the lock held.
    lock.unlock();
    for (libusb_device* d : present) {
      // An answer of 1 deregisters and stops the enumeration. The call still hands out the
      // now-unused handle and answers LIBUSB_SUCCESS.
      if (cb_fn(ctx, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, user_data) == 1) {
        lock.lock();
        Remove_Callback(b, cb.handle);
        lock.unlock();
        break;
      }
    }
  }
  if (callback_handle != nullptr) *callback_handle = cb.handle;
  return LIBUSB_SUCCESS;
}

void libusb_hotplug_deregister_callback(libusb_context* ctx,
                                        libusb_hotplug_callback_handle callback_handle) {
  Count("libusb_hotplug_deregister_callback");
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // With an unusable null context nothing is removed, apart from counting the misuse.
  if (!Context_Usable(b, ctx)) return;
  Remove_Callback(b, callback_handle);
}

// Not counted, and ctx is ignored. Unknown handles give nullptr.
void* libusb_hotplug_get_user_data(libusb_context* /*ctx*/,
                                   libusb_hotplug_callback_handle callback_handle) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  for (const Callback& c : b.callbacks)
    if (c.handle == callback_handle) return c.user_data;
  return nullptr;
}
#endif

#ifndef QJV_DOUBLE_NO_HANDLE_EVENTS
int libusb_handle_events(libusb_context* ctx) {
  Count("libusb_handle_events");
  return Handle_Events(ctx, Handle_Events_Wait);
}

int libusb_handle_events_completed(libusb_context* ctx, int* completed) {
  Count("libusb_handle_events_completed");
  // A flag that is already set returns at once without waiting or delivering.
  if (completed != nullptr && *completed) return LIBUSB_SUCCESS;
  return Handle_Events(ctx, Handle_Events_Wait);
}

int libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  Count("libusb_handle_events_timeout");
  // The wait is capped at 60 ms. A time-out of 1.5 s becomes min(60, 1500) = 60 ms, and 10 ms
  // stays 10 ms.
  auto wait = tv == nullptr ? Handle_Events_Wait
                            : std::min(Handle_Events_Wait,
                                       std::chrono::milliseconds(tv->tv_sec * 1000 + tv->tv_usec / 1000));
  return Handle_Events(ctx, wait);
}

int libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv,
                                           int* completed) {
  Count("libusb_handle_events_timeout_completed");
  if (completed != nullptr && *completed) return LIBUSB_SUCCESS;
  auto wait = tv == nullptr ? Handle_Events_Wait
                            : std::min(Handle_Events_Wait,
                                       std::chrono::milliseconds(tv->tv_sec * 1000 + tv->tv_usec / 1000));
  return Handle_Events(ctx, wait);
}
#endif

// ---------------------------------------------------------------------------
// Control API
// ---------------------------------------------------------------------------

int qjv_double_attach(int vendor_id, int product_id) {
  // Always bus 1, with an automatic address.
  return Attach(vendor_id, product_id, 1, -1);
}

int qjv_double_attach_at(int vendor_id, int product_id, int bus, int address) {
  // A negative address would mean "automatic" inside Attach, so it is rejected here.
  if (address < 0) return -1;
  return Attach(vendor_id, product_id, bus, address);
}

int qjv_double_detach(int id) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Find also returns detached devices, which Detach_Locked then answers with -1.
  return Detach_Locked(b, Find(b, id));
}

int qjv_double_detach_all(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  int n = 0;
  for (auto& d : b.devices)
    if (Detach_Locked(b, d.get()) == 0) ++n;
  return n;
}

void qjv_double_fail_device_list(int count, int error) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // A negative count is treated as 0, which disarms the failure. The same applies to the two
  // functions below.
  b.fail_list = std::max(0, count);
  b.fail_list_error = error;
}

void qjv_double_fail_init(int count, int error) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  b.fail_init = std::max(0, count);
  b.fail_init_error = error;
}

void qjv_double_fail_register(int count, int error) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  b.fail_register = std::max(0, count);
  b.fail_register_error = error;
}

int qjv_double_fail_descriptor(int id, int error) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  libusb_device* d = Find(b, id);
  if (d == nullptr) return -1;
  // Works on detached devices too, since their descriptor stays readable.
  d->descriptor_error = error;
  return 0;
}

void qjv_double_set_version(int major, int minor, int micro, int nano) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  Set_Version(b, major, minor, micro, nano);
}

int qjv_double_attached_count(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return static_cast<int>(std::count_if(b.devices.begin(), b.devices.end(),
                                        [](const auto& d) { return d->attached; }));
}

int qjv_double_callback_count(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return static_cast<int>(b.callbacks.size());
}

int qjv_double_callback_count_for(int vendor_id, int product_id) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Exact comparison, so callbacks registered with MATCH_ANY are counted only when -1 is asked
  // for.
  return static_cast<int>(std::count_if(b.callbacks.begin(), b.callbacks.end(), [&](const Callback& c) {
    return c.vendor_id == vendor_id && c.product_id == product_id;
  }));
}

int qjv_double_pending_events(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return static_cast<int>(b.queue.size());
}

long qjv_double_calls(const char* name) {
  if (name == nullptr) return -1;
  // Reads the atomics without the Bus lock.
  for (size_t i = 0; i < Counted.size(); ++i)
    if (std::strcmp(Counted[i], name) == 0) return Call_Counts[i].load();
  return -1;
}

int qjv_double_device_refs(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  int n = 0;
  // Sums every device ever attached, including detached ones, so references never released still
  // show after a detach.
  for (auto& d : b.devices) n += d->refs;
  return n;
}

int qjv_double_open_lists(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.open_lists;
}

int qjv_double_open_handles(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.open_handles;
}

int qjv_double_misuse_count(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.misuse;
}

int qjv_double_init_refs(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.default_refs;
}

int qjv_double_wait_idle(int timeout_ms) {
  Bus& b = The_Bus();
  std::unique_lock lock(b.m);
  // A negative time-out is treated as 0, so the idle state is checked once without waiting.
  bool idle = b.changed.wait_for(lock, std::chrono::milliseconds(std::max(0, timeout_ms)),
                                 [&] { return b.queue.empty() && b.delivering == 0; });
  return idle ? 0 : -1;
}

long long qjv_double_last_transfer_timeout(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  return b.last_timeout;
}

const char* qjv_double_variant(void) { return QJV_DOUBLE_VARIANT; }

void qjv_double_reset(void) {
  Bus& b = The_Bus();
  std::lock_guard lock(b.m);
  // Devices are marked detached directly, so no LEFT events are queued. next_id is kept, so ids
  // are not reused after a reset.
  for (auto& d : b.devices) d->attached = false;
  b.callbacks.clear();
  b.queue.clear();
  b.next_address = 2;
  b.fail_list = b.fail_init = b.fail_register = 0;
  b.misuse = 0;
  b.last_timeout = -1;
  Set_Version(b, 1, 0, 22, 0);
  for (auto& c : Call_Counts) c.store(0);
  // Wakes a Handle_Events wait, since the callbacks it was serving are gone.
  ++b.wakeups;
  b.changed.notify_all();
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Cross-process control over a Unix socket
// ---------------------------------------------------------------------------
namespace {

// The whole text must parse. In base 16 strtol accepts an optional 0x prefix, so "0x1A" gives 26,
// while "12ab" in base 10 is rejected.
bool Parse_Int(const std::string& text, int base, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

std::string Ok(long n) { return "ok " + std::to_string(n); }

// Parses one control line and returns the answer without its newline. Arguments are split on
// whitespace. The numeric ones are parsed as n_hex hexadecimal values followed by decimal ones.
std::string Handle_Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  std::vector<std::string> args;
  for (std::string a; in >> a;) args.push_back(a);
  std::vector<long> hex, dec;
  auto need = [&](size_t n_hex, size_t n_dec, size_t optional = 0) {
    // Accepts between n_hex+n_dec and that plus `optional` arguments. For attach_at with "1234
    // abcd 3 7", this gives hex {0x1234, 0xabcd} and dec {3, 7}.
    if (args.size() < n_hex + n_dec || args.size() > n_hex + n_dec + optional) return false;
    hex.clear();
    dec.clear();
    for (size_t i = 0; i < args.size(); ++i) {
      long v;
      if (!Parse_Int(args[i], i < n_hex ? 16 : 10, v)) return false;
      (i < n_hex ? hex : dec).push_back(v);
    }
    return true;
  };
  const std::string bad = "err bad arguments";
  if (cmd == "attach") {
    if (!need(2, 0)) return bad;
    int id = qjv_double_attach(int(hex[0]), int(hex[1]));
    return id < 0 ? "err ids out of range" : Ok(id);
  }
  if (cmd == "attach_at") {
    if (!need(2, 2)) return bad;
    int id = qjv_double_attach_at(int(hex[0]), int(hex[1]), int(dec[0]), int(dec[1]));
    return id < 0 ? "err ids out of range" : Ok(id);
  }
  if (cmd == "detach") {
    if (!need(0, 1)) return bad;
    return qjv_double_detach(int(dec[0])) == 0 ? "ok" : "err unknown device";
  }
  if (cmd == "detach_all") return need(0, 0) ? Ok(qjv_double_detach_all()) : bad;
  if (cmd == "fail_device_list" || cmd == "fail_init" || cmd == "fail_register") {
    if (!need(0, 1, 1)) return bad;
    // A second argument overrides the default error: LIBUSB_ERROR_IO for device lists,
    // LIBUSB_ERROR_OTHER otherwise.
    int err = dec.size() > 1 ? int(dec[1])
                             : (cmd == "fail_device_list" ? LIBUSB_ERROR_IO : LIBUSB_ERROR_OTHER);
    if (cmd == "fail_device_list") qjv_double_fail_device_list(int(dec[0]), err);
    if (cmd == "fail_init") qjv_double_fail_init(int(dec[0]), err);
    if (cmd == "fail_register") qjv_double_fail_register(int(dec[0]), err);
    return "ok";
  }
  if (cmd == "fail_descriptor") {
    if (!need(0, 2)) return bad;
    return qjv_double_fail_descriptor(int(dec[0]), int(dec[1])) == 0 ? "ok" : "err unknown device";
  }
  if (cmd == "set_version") {
    if (!need(0, 4)) return bad;
    qjv_double_set_version(int(dec[0]), int(dec[1]), int(dec[2]), int(dec[3]));
    return "ok";
  }
  if (cmd == "attached") return need(0, 0) ? Ok(qjv_double_attached_count()) : bad;
  if (cmd == "callbacks") return need(0, 0) ? Ok(qjv_double_callback_count()) : bad;
  if (cmd == "callbacks_for")
    return need(2, 0) ? Ok(qjv_double_callback_count_for(int(hex[0]), int(hex[1]))) : bad;
  if (cmd == "pending") return need(0, 0) ? Ok(qjv_double_pending_events()) : bad;
  if (cmd == "calls") {
    // The function name is passed through as text rather than parsed as a number.
    if (args.size() != 1) return bad;
    long n = qjv_double_calls(args[0].c_str());
    return n < 0 ? "err unknown function" : Ok(n);
  }
  if (cmd == "refs") return need(0, 0) ? Ok(qjv_double_device_refs()) : bad;
  if (cmd == "lists") return need(0, 0) ? Ok(qjv_double_open_lists()) : bad;
  if (cmd == "handles") return need(0, 0) ? Ok(qjv_double_open_handles()) : bad;
  if (cmd == "misuse") return need(0, 0) ? Ok(qjv_double_misuse_count()) : bad;
  if (cmd == "init_refs") return need(0, 0) ? Ok(qjv_double_init_refs()) : bad;
  if (cmd == "last_timeout") return need(0, 0) ? Ok(long(qjv_double_last_transfer_timeout())) : bad;
  if (cmd == "wait_idle") {
    if (!need(0, 1)) return bad;
    return qjv_double_wait_idle(int(dec[0])) == 0 ? "ok" : "err timeout";
  }
  if (cmd == "variant") return need(0, 0) ? std::string("ok ") + qjv_double_variant() : bad;
  if (cmd == "reset") {
    if (!need(0, 0)) return bad;
    qjv_double_reset();
    return "ok";
  }
  return "err unknown command";
}

// One client connection: answer each command line until the client closes.
void Converse(int conn) {
  // Reads can end in the middle of a line or contain several lines. `pending` keeps the unfinished
  // rest for the next read.
  std::string pending;
  char buf[512];
  for (;;) {
    ssize_t n = read(conn, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      // Strips a trailing carriage return so CRLF clients work.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer = Handle_Command(line) + "\n";
      const char* p = answer.data();
      size_t left = answer.size();
      while (left > 0) {
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the process
        // under test.
        ssize_t w = send(conn, p, left, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        // On a send error the rest of this answer is dropped. The next read then normally ends the
        // conversation.
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
      }
    }
  }
  close(conn);
}

// Each client gets its own thread, so a test may keep one connection open
// while another tool or helper sends commands.
void Serve(int listener) {
  for (;;) {
    // SOCK_CLOEXEC keeps connections from leaking into programs the process under test execs.
    int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Any other accept error ends the listening thread for good.
      return;
    }
    std::thread(Converse, conn).detach();
  }
}

std::mutex Server_Lock;
pid_t Server_Pid = 0;  // the process whose thread listens (a forked child has none)

// Does nothing when the variable is unset or empty. Server_Pid equal to getpid() means this
// process already listens. A forked child has a different pid and no listener thread, so it starts
// its own.
void Start_Control_Server() {
  const char* path = std::getenv(QJV_USB_DOUBLE_CONTROL_ENV);
  if (path == nullptr || *path == '\0') return;
  std::lock_guard once(Server_Lock);
  if (Server_Pid == getpid()) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL.
  if (std::strlen(path) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "libusb double: control socket path too long: %s\n", path);
    return;
  }
  std::strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // Removes any file left at the path so bind does not fail with "address in use".
  unlink(path);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    std::fprintf(stderr, "libusb double: cannot listen on %s: %s\n", path, std::strerror(errno));
    close(fd);
    return;
  }
  std::thread(Serve, fd).detach();
  // Set only after a successful listen, so a failed attempt is retried on the next libusb_init.
  Server_Pid = getpid();
}

// Listening starts when the object is loaded, so a test can also see a
// program that loads the double but never initialises it; libusb_init starts it
// too, for a process that set the variable later or was forked.
struct Control_Server_Start {
  // A namespace-scope static, constructed while the shared object is being loaded.
  Control_Server_Start() { Start_Control_Server(); }
} Start_At_Load;

}  // namespace
