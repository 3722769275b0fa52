/*
 * Implements the two UsbDouble transports. InProcessDouble looks up each control function of a
 * loaded double by name when it is built, then forwards every call straight to it. It turns
 * integer status results into bool where the interface asks for one. RemoteDouble instead turns
 * each call into one text command line. Exchange sends that line over a Unix stream socket and
 * reads back one reply line, where "ok" or "ok <value>" means success. Connect retries until a
 * deadline, so the other process may start listening late.
 */
#include "testing/libusb_double/usb_double.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace qjv_testing {
namespace {

// Finds name in the dlopen handle and casts it to the function-pointer type F. A missing export
// throws, so an incomplete double fails when the object is built rather than at first use.
template <typename F>
F Symbol(void* handle, const char* name) {
  void* p = dlsym(handle, name);
  if (p == nullptr) throw std::runtime_error(std::string("libusb double: no symbol ") + name);
  return reinterpret_cast<F>(p);
}

// Holds one pointer per exported control function, all bound in the constructor, so later calls
// never use dlsym. The dlopen handle itself is not kept.
class InProcessDouble final : public UsbDouble {
 public:
  explicit InProcessDouble(void* h)
      : attach_(Symbol<int (*)(int, int)>(h, "qjv_double_attach")),
        attach_at_(Symbol<int (*)(int, int, int, int)>(h, "qjv_double_attach_at")),
        detach_(Symbol<int (*)(int)>(h, "qjv_double_detach")),
        detach_all_(Symbol<int (*)()>(h, "qjv_double_detach_all")),
        fail_list_(Symbol<void (*)(int, int)>(h, "qjv_double_fail_device_list")),
        fail_init_(Symbol<void (*)(int, int)>(h, "qjv_double_fail_init")),
        fail_register_(Symbol<void (*)(int, int)>(h, "qjv_double_fail_register")),
        fail_descriptor_(Symbol<int (*)(int, int)>(h, "qjv_double_fail_descriptor")),
        set_version_(Symbol<void (*)(int, int, int, int)>(h, "qjv_double_set_version")),
        attached_(Symbol<int (*)()>(h, "qjv_double_attached_count")),
        callbacks_(Symbol<int (*)()>(h, "qjv_double_callback_count")),
        callbacks_for_(Symbol<int (*)(int, int)>(h, "qjv_double_callback_count_for")),
        pending_(Symbol<int (*)()>(h, "qjv_double_pending_events")),
        calls_(Symbol<long (*)(const char*)>(h, "qjv_double_calls")),
        refs_(Symbol<int (*)()>(h, "qjv_double_device_refs")),
        lists_(Symbol<int (*)()>(h, "qjv_double_open_lists")),
        handles_(Symbol<int (*)()>(h, "qjv_double_open_handles")),
        misuse_(Symbol<int (*)()>(h, "qjv_double_misuse_count")),
        init_refs_(Symbol<int (*)()>(h, "qjv_double_init_refs")),
        last_timeout_(Symbol<long long (*)()>(h, "qjv_double_last_transfer_timeout")),
        wait_idle_(Symbol<int (*)(int)>(h, "qjv_double_wait_idle")),
        variant_(Symbol<const char* (*)()>(h, "qjv_double_variant")),
        reset_(Symbol<void (*)()>(h, "qjv_double_reset")) {}

  int Attach(uint16_t v, uint16_t p) override { return attach_(v, p); }
  int AttachAt(uint16_t v, uint16_t p, uint8_t bus, uint8_t address) override {
    return attach_at_(v, p, bus, address);
  }
  // The exported detach, fail_descriptor and wait_idle functions report success as 0. Any other
  // value becomes false.
  bool Detach(int id) override { return detach_(id) == 0; }
  int DetachAll() override { return detach_all_(); }
  void FailDeviceList(int count, int error) override { fail_list_(count, error); }
  void FailInit(int count, int error) override { fail_init_(count, error); }
  void FailRegister(int count, int error) override { fail_register_(count, error); }
  bool FailDescriptor(int id, int error) override { return fail_descriptor_(id, error) == 0; }
  void SetVersion(int a, int b, int c, int d) override { set_version_(a, b, c, d); }
  int AttachedCount() override { return attached_(); }
  int CallbackCount() override { return callbacks_(); }
  int CallbackCountFor(uint16_t v, uint16_t p) override { return callbacks_for_(v, p); }
  int PendingEvents() override { return pending_(); }
  long Calls(const std::string& f) override { return calls_(f.c_str()); }
  int DeviceRefs() override { return refs_(); }
  int OpenLists() override { return lists_(); }
  int OpenHandles() override { return handles_(); }
  int MisuseCount() override { return misuse_(); }
  int InitRefs() override { return init_refs_(); }
  long long LastTransferTimeout() override { return last_timeout_(); }
  bool WaitIdle(int ms) override { return wait_idle_(ms) == 0; }
  // Copies the returned C string into a std::string.
  std::string Variant() override { return variant_(); }
  void Reset() override { reset_(); }

 private:
  int (*attach_)(int, int);
  int (*attach_at_)(int, int, int, int);
  int (*detach_)(int);
  int (*detach_all_)();
  void (*fail_list_)(int, int);
  void (*fail_init_)(int, int);
  void (*fail_register_)(int, int);
  int (*fail_descriptor_)(int, int);
  void (*set_version_)(int, int, int, int);
  int (*attached_)();
  int (*callbacks_)();
  int (*callbacks_for_)(int, int);
  int (*pending_)();
  long (*calls_)(const char*);
  int (*refs_)();
  int (*lists_)();
  int (*handles_)();
  int (*misuse_)();
  int (*init_refs_)();
  long long (*last_timeout_)();
  int (*wait_idle_)(int);
  const char* (*variant_)();
  void (*reset_)();
};

// Returns a connected socket fd and gives ownership to the caller. The path must fit in sun_path
// with its terminating NUL, so a path of sizeof(sun_path) bytes or more is rejected.
int Connect(const std::string& path, int timeout_ms) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    throw std::runtime_error("libusb double: socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Each attempt uses a new socket, closed again if connect fails. SOCK_CLOEXEC keeps the fd out
    // of processes the test spawns.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("libusb double: socket: " + std::string(std::strerror(errno)));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    // errno is saved before close, which may overwrite it.
    int err = errno;
    close(fd);
    // The deadline is checked only after a failed attempt, so a timeout of 0 still tries once.
    // With the default 20000 ms and 20 ms sleeps, that is roughly 1000 attempts.
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error("libusb double: cannot connect to " + path + ": " + std::strerror(err));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Writes the command plus LF and returns the reply line without its LF. send may write only part
// of the line, so it loops until all is sent. MSG_NOSIGNAL turns a closed peer into an error
// instead of SIGPIPE, and EINTR is retried.
std::string Exchange(int fd, const std::string& command) {
  std::string line = command + "\n";
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = send(fd, p, left, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error("libusb double: send failed for \"" + command + "\"");
    p += w;
    left -= static_cast<size_t>(w);
  }
  std::string answer;
  char c;
  for (;;) {
    // Reads one byte at a time so nothing past the LF is consumed. An early end or read error
    // throws.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("libusb double: no answer to \"" + command + "\"");
    if (c == '\n') return answer;
    answer.push_back(c);
  }
}

// Owns fd_ and closes it on destruction. Every method is one request/reply round trip on that
// single connection.
class RemoteDouble final : public UsbDouble {
 public:
  explicit RemoteDouble(int fd) : fd_(fd) {}
  ~RemoteDouble() override { close(fd_); }

  // IDs go out as four lowercase hex digits, for example 0x046d becomes "046d". bus and address go
  // out as decimal.
  int Attach(uint16_t v, uint16_t p) override { return Number("attach " + Hex(v) + " " + Hex(p)); }
  int AttachAt(uint16_t v, uint16_t p, uint8_t bus, uint8_t address) override {
    return Number("attach_at " + Hex(v) + " " + Hex(p) + " " + std::to_string(bus) + " " +
                  std::to_string(address));
  }
  // Only the exact reply "ok" gives true. Any other reply gives false rather than an exception.
  bool Detach(int id) override { return Ask("detach " + std::to_string(id)) == "ok"; }
  int DetachAll() override { return Number("detach_all"); }
  void FailDeviceList(int count, int error) override { Plain("fail_device_list", count, error); }
  void FailInit(int count, int error) override { Plain("fail_init", count, error); }
  void FailRegister(int count, int error) override { Plain("fail_register", count, error); }
  bool FailDescriptor(int id, int error) override {
    return Ask("fail_descriptor " + std::to_string(id) + " " + std::to_string(error)) == "ok";
  }
  void SetVersion(int a, int b, int c, int d) override {
    Expect_Ok("set_version " + std::to_string(a) + " " + std::to_string(b) + " " +
              std::to_string(c) + " " + std::to_string(d));
  }
  int AttachedCount() override { return Number("attached"); }
  int CallbackCount() override { return Number("callbacks"); }
  int CallbackCountFor(uint16_t v, uint16_t p) override {
    return Number("callbacks_for " + Hex(v) + " " + Hex(p));
  }
  int PendingEvents() override { return Number("pending"); }
  long Calls(const std::string& f) override {
    std::string a = Ask("calls " + f);
    // A reply of "ok 42" gives 42, and any reply not starting with "ok " gives -1. stol still
    // throws if the text after the prefix is not numeric.
    return a.rfind("ok ", 0) == 0 ? std::stol(a.substr(3)) : -1;
  }
  int DeviceRefs() override { return Number("refs"); }
  int OpenLists() override { return Number("lists"); }
  int OpenHandles() override { return Number("handles"); }
  int MisuseCount() override { return Number("misuse"); }
  int InitRefs() override { return Number("init_refs"); }
  // Parsed as long long rather than through Number, whose stoi would throw on values outside int.
  long long LastTransferTimeout() override { return std::stoll(Expect_Number("last_timeout")); }
  bool WaitIdle(int ms) override { return Ask("wait_idle " + std::to_string(ms)) == "ok"; }
  std::string Variant() override {
    std::string a = Ask("variant");
    if (a.rfind("ok ", 0) != 0) throw std::runtime_error("libusb double: variant: " + a);
    return a.substr(3);
  }
  void Reset() override { Expect_Ok("reset"); }

 private:
  // %04x pads to four digits, and a uint16_t needs at most four, so the 8-byte buffer always fits.
  static std::string Hex(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04x", v);
    return b;
  }
  std::string Ask(const std::string& c) { return Exchange(fd_, c); }
  void Expect_Ok(const std::string& c) {
    std::string a = Ask(c);
    if (a != "ok") throw std::runtime_error("libusb double: \"" + c + "\" answered \"" + a + "\"");
  }
  void Plain(const std::string& c, int count, int error) {
    Expect_Ok(c + " " + std::to_string(count) + " " + std::to_string(error));
  }
  // Strips the "ok " prefix. Any other reply throws with both command and reply in the message.
  std::string Expect_Number(const std::string& c) {
    std::string a = Ask(c);
    if (a.rfind("ok ", 0) != 0) throw std::runtime_error("libusb double: \"" + c + "\" answered \"" + a + "\"");
    return a.substr(3);
  }
  // stoi throws on a non-numeric or out-of-range value.
  int Number(const std::string& c) { return std::stoi(Expect_Number(c)); }
  int fd_;
};

}  // namespace

// With an empty path, RTLD_NOLOAD returns a handle only if the double is already mapped into this
// process, and never loads it. Given a path, that file is loaded if needed.
std::unique_ptr<UsbDouble> UsbDouble::InProcess(const std::string& library_path) {
  void* h = library_path.empty() ? dlopen(QJV_LIBUSB_DOUBLE_FILE, RTLD_NOW | RTLD_NOLOAD)
                                 : dlopen(library_path.c_str(), RTLD_NOW);
  if (h == nullptr) {
    // Prefers dlerror's message and falls back to the requested path.
    const char* e = dlerror();
    throw std::runtime_error("libusb double not loaded in this process: " +
                             std::string(e != nullptr ? e : library_path));
  }
  return std::make_unique<InProcessDouble>(h);
}

std::unique_ptr<UsbDouble> UsbDouble::Remote(const std::string& socket_path, int connect_timeout_ms) {
  return std::make_unique<RemoteDouble>(Connect(socket_path, connect_timeout_ms));
}

// Opens a connection for one command and closes it whether Exchange returns or throws. The
// exception is rethrown unchanged.
std::string UsbDoubleCommand(const std::string& socket_path, const std::string& command,
                             int connect_timeout_ms) {
  int fd = Connect(socket_path, connect_timeout_ms);
  try {
    std::string answer = Exchange(fd, command);
    close(fd);
    return answer;
  } catch (...) {
    close(fd);
    throw;
  }
}

}  // namespace qjv_testing
