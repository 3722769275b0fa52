/*
 * Control API of the libusb test double.
 *
 * The double is a shared object with libusb-1.0's real file name and SONAME,
 * "libusb-1.0.so.0.1.0.22", exporting libusb's functions with the prototypes of
 * the installed <libusb.h>. It never touches real USB: it keeps a simulated bus
 * on which tests attach and detach devices (vendor:product, bus, address).
 * Each variant lives in its own folder (see paths.h, generated in the build tree):
 *
 *   complete               every function below and all of libusb's that the library binds
 *   no_hotplug             without libusb_hotplug_register_callback/_deregister_callback/
 *                          _get_user_data; libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) = 0
 *   no_version             without libusb_get_version
 *   no_hotplug_no_version  both of the above
 *   no_handle_events       hot-plug registration present, but no libusb_handle_events
 *                          (nor its _timeout/_completed forms)
 *   missing_required       without libusb_open
 *
 * Point LD_LIBRARY_PATH at a variant folder and the library under test finds it by
 * file name. No folder holds a "libusb-1.0.so", so a loader that falls back to that
 * second name gets the machine's real libusb (if any), not the double.
 *
 * ---------------------------------------------------------------------------
 * Simulated libusb behaviour (what the USB controller can rely on)
 * ---------------------------------------------------------------------------
 * - Contexts: libusb_init(NULL) counts references on the default context,
 *   libusb_exit(NULL) drops one; the last exit removes every hot-plug callback.
 *   libusb_init(&ctx) gives a private context; all contexts see the one bus.
 *   A call that needs the default context while it is not initialised returns
 *   LIBUSB_ERROR_INVALID_PARAM (NULL for open_device_with_vid_pid) and counts one
 *   misuse (qjv_double_misuse_count), where real libusb would crash.
 * - Devices: qjv_double_attach puts a device on the bus at once: the next
 *   libusb_get_device_list shows it. qjv_double_detach takes it off at once.
 *   libusb_device pointers stay valid for the life of the process (also after
 *   detach and reset), so late callbacks never touch freed memory.
 *   libusb_get_device_descriptor answers bLength 18, type 1, bcdUSB 0x0200, class 0,
 *   the device's idVendor/idProduct, bcdDevice (default 0x0100), iManufacturer 1,
 *   iProduct 2, iSerialNumber 0, one configuration; it works for detached devices
 *   too (libusb caches descriptors), unless an error was armed for the device.
 * - Hot-plug, like real libusb:
 *   * libusb_hotplug_register_callback validates its arguments as libusb does
 *     (events non-zero within ARRIVED|LEFT, ids -1 or 0..0xFFFF, class -1 or 0..0xFF,
 *     callback set), gives handles 1, 2, 3... (never reused), and with
 *     LIBUSB_HOTPLUG_ENUMERATE calls the callback with LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED
 *     for every matching attached device, in attach order, on the registering thread,
 *     before it returns; then it stores the handle and answers LIBUSB_SUCCESS.
 *   * Later attaches and detaches are queued and delivered, in order, by
 *     libusb_handle_events / _timeout / _completed on the thread that calls it.
 *     An event goes only to callbacks that were registered when it happened, so a
 *     device reported by the enumeration is not reported a second time.
 *     Events that happen while no callback is registered are dropped.
 *   * libusb_handle_events blocks until at least one event is queued, a callback is
 *     deregistered, or about 60 ms have passed (never spins); it then delivers every
 *     queued event and answers 0. Callbacks run without any lock of the double held,
 *     so they may call any libusb function (including deregistration).
 *   * A callback that answers 1 is deregistered (also during the enumeration, which
 *     then reports no further device). Deregistration of an unknown handle is ignored.
 *   * The device argument of a LEFT event is the departed device; its descriptor can
 *     still be read.
 * - libusb_get_device_list returns the attached devices in attach order, each with a
 *   reference; libusb_free_device_list(list, 1) drops them. See qjv_double_device_refs
 *   and qjv_double_open_lists to check that a caller releases what it got.
 * - libusb_open / libusb_open_device_with_vid_pid give a handle for an attached device
 *   (LIBUSB_ERROR_NO_DEVICE / NULL otherwise). Kernel-driver, interface and transfer
 *   calls succeed on a handle whose device is attached (transfers move the whole
 *   length, IN data is zero) and answer LIBUSB_ERROR_NO_DEVICE after a detach.
 *   libusb_get_string_descriptor_ascii: index 1 "QJV test double", 2 "USB device vvvv:pppp".
 * - libusb_get_version answers 1.0.22.0 unless qjv_double_set_version changed it.
 *
 * ---------------------------------------------------------------------------
 * In-process control: the functions below, exported from the same .so.
 * A test whose code under test has dlopen()ed the double finds them with
 *   void* h = dlopen("libusb-1.0.so.0.1.0.22", RTLD_NOW | RTLD_NOLOAD);
 *   auto attach = (int (*)(int, int))dlsym(h, "qjv_double_attach");
 * or simply through qjv_testing::UsbDouble::InProcess() of usb_double.h.
 * Every function is thread-safe. Ids are positive and never reused.
 *
 * Cross-process control: when the environment variable QJV_USB_DOUBLE_CONTROL
 * holds a path when the double is loaded, the double listens on a Unix stream
 * socket at that path (replacing a stale file there) from a small thread of its
 * own. A client connects and sends lines; each line gets one answer line,
 * "ok" or "ok <number>" or "ok <text>" on success, "err <reason>" otherwise.
 * Numbers in commands are decimal, except vendor and product ids, which are
 * hexadecimal (with or without 0x), as lsusb shows them. Commands:
 *   attach VID PID                -> ok <id>
 *   attach_at VID PID BUS ADDR    -> ok <id>
 *   detach ID                     -> ok | err unknown device
 *   detach_all                    -> ok <count detached>
 *   fail_device_list N [ERR]      -> ok      (ERR default -1, LIBUSB_ERROR_IO)
 *   fail_init N [ERR]             -> ok      (ERR default -99, LIBUSB_ERROR_OTHER)
 *   fail_register N [ERR]         -> ok      (ERR default -99)
 *   fail_descriptor ID ERR        -> ok | err unknown device   (ERR 0 clears)
 *   set_version MAJ MIN MIC NANO  -> ok
 *   attached                      -> ok <count of attached devices>
 *   callbacks                     -> ok <count of registered hot-plug callbacks>
 *   callbacks_for VID PID         -> ok <count registered for exactly that id pair>
 *   pending                       -> ok <count of queued, undelivered events>
 *   calls NAME                    -> ok <count of calls of libusb function NAME> | err unknown function
 *   refs                          -> ok <device references held by callers>
 *   lists                         -> ok <device lists not yet freed>
 *   handles                       -> ok <open device handles>
 *   misuse                        -> ok <count of calls without an initialised context>
 *   init_refs                     -> ok <references on the default context>
 *   last_timeout                  -> ok <time-out of the last transfer, -1 before any>
 *   wait_idle MS                  -> ok | err timeout
 *   variant                       -> ok <variant name>
 *   reset                         -> ok
 * qjv_testing::UsbDouble::Remote() (usb_double.h) speaks this protocol, and the tool
 * build/testing/libusb/qjv_usb_double_ctl SOCKET COMMAND... sends one command and
 * prints the answer (exit status 0 on "ok").
 * Give every process under test its own socket path.
 *
 * ---------------------------------------------------------------------------
 * From CMake
 * ---------------------------------------------------------------------------
 *   qjv_add_test(my_test SOURCES ... LIBS qjv_device qjv_libusb_double_client
 *                ENV LD_LIBRARY_PATH=${QJV_LIBUSB_DOUBLE_DIR_COMPLETE})
 * Linking qjv_libusb_double_client builds every variant and the ctl tool and adds
 * the include path of the generated "testing/libusb_double/paths.h", which defines
 * QJV_LIBUSB_DOUBLE_FILE, QJV_LIBUSB_DOUBLE_DIR_<VARIANT> (COMPLETE, NO_HOTPLUG,
 * NO_VERSION, NO_HOTPLUG_NO_VERSION, NO_HANDLE_EVENTS, MISSING_REQUIRED) and
 * QJV_USB_DOUBLE_CTL. The same folders are CMake cache variables
 * QJV_LIBUSB_DOUBLE_DIR_<VARIANT>; QJV_LIBUSB_DOUBLE_VARIANTS lists the variants.
 * A test that runs a program binary must also depend on the variant targets
 * (qjv_libusb_double_<variant>), e.g. by linking qjv_libusb_double_client.
 */
#ifndef QJV_TESTING_LIBUSB_DOUBLE_CONTROL_H
#define QJV_TESTING_LIBUSB_DOUBLE_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable naming the control socket's path. */
#define QJV_USB_DOUBLE_CONTROL_ENV "QJV_USB_DOUBLE_CONTROL"

/* Puts a device vendor_id:product_id (0..0xFFFF each) on bus 1 at the next free
 * address (2..127, then wrapping) and queues its arrival. Answers its id, or -1
 * for ids out of range. */
int qjv_double_attach(int vendor_id, int product_id);
/* The same at the given bus (0..255) and address (0..255). */
int qjv_double_attach_at(int vendor_id, int product_id, int bus, int address);
/* Takes device `id` off the bus and queues its departure. 0, or -1 when no such
 * device is attached. */
int qjv_double_detach(int id);
/* Detaches every attached device, in attach order. Answers how many. */
int qjv_double_detach_all(void);

/* The next `count` calls of libusb_get_device_list fail with `error` (a negative
 * libusb error code). The enumeration inside hot-plug registration is not affected. */
void qjv_double_fail_device_list(int count, int error);
/* The next `count` calls of libusb_init fail with `error`. */
void qjv_double_fail_init(int count, int error);
/* The next `count` hot-plug registrations fail with `error` (nothing registered). */
void qjv_double_fail_register(int count, int error);
/* libusb_get_device_descriptor for device `id` answers `error` (0: works again).
 * 0, or -1 for an unknown id. */
int qjv_double_fail_descriptor(int id, int error);
/* The four numbers libusb_get_version reports. */
void qjv_double_set_version(int major, int minor, int micro, int nano);

/* Counts. */
int qjv_double_attached_count(void);
int qjv_double_callback_count(void);
int qjv_double_callback_count_for(int vendor_id, int product_id);
int qjv_double_pending_events(void);
/* Calls made of the libusb function `name` (e.g. "libusb_handle_events") since
 * load or reset; -1 for a name the double does not count. */
long qjv_double_calls(const char* name);
int qjv_double_device_refs(void);
int qjv_double_open_lists(void);
int qjv_double_open_handles(void);
int qjv_double_misuse_count(void);
int qjv_double_init_refs(void);
/* The time-out (ms) the last interrupt or control transfer received, -1 before any. */
long long qjv_double_last_transfer_timeout(void);

/* Waits until no event is queued and no event is being delivered: 0, or -1 when
 * `timeout_ms` passed first. Only meaningful while some thread handles events. */
int qjv_double_wait_idle(int timeout_ms);

/* "complete", "no_hotplug", ... */
const char* qjv_double_variant(void);

/* Back to the state after load: no device attached (without events), no callback,
 * empty queue, failures disarmed, counters and misuse at 0, version 1.0.22.0.
 * Context references, open handles and outstanding lists are kept. */
void qjv_double_reset(void);

#ifdef __cplusplus
}
#endif

#endif
