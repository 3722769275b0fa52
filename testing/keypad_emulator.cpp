/*
 * Builds emulated rating keypads for tests from a pseudo-terminal, symbolic links in /dev and a
 * USB device on the libusb double. KeypadEmulator::Attach opens the pty and puts its slave in raw
 * mode. It links the tty name to the pts and the udev-style name to the tty, and registers the USB
 * device, in either order, undoing what it made when a later step throws. Each Keypad guards its
 * master descriptor and its received bytes with one mutex, and every reader first drains what the
 * host wrote into Received_. Detach drains once more, hangs up, then removes the links and the USB
 * device, so the recorded bytes outlive the unplugging.
 */
#include "testing/keypad_emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "posix/posix.h"
#include "testing/sandbox_check.h"

namespace qjv_testing {
namespace {

std::runtime_error Failure(const std::string& What, const std::string& Path, int Err) {
  return std::runtime_error("keypad emulator: " + What + " " + Path + ": " + std::strerror(Err));
}

// The link's target is resolved from the link's own folder, so a relative target such as "pts/3"
// works for a link in /dev.
void Make_Link(const std::string& Target, const std::string& Path) {
  if (::symlink(Target.c_str(), Path.c_str()) != 0) throw Failure("cannot create", Path, errno);
}

void Remove_Link(const std::string& Path) {
  // An empty path is a keypad made without a udev link, so nothing is removed; unlink errors are
  // ignored.
  if (!Path.empty()) ::unlink(Path.c_str());
}

void Write_All(int Fd, const uint8_t* Data, std::size_t Size) {
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  // Any error number WriteAll answers becomes an exception; the path part stays empty, as no path
  // is at hand here.
  if (int Err = qjv::posix::WriteAll(Fd, Bytes, qjv::posix::WhenFull::Wait))
    throw Failure("cannot write to the keypad's pty", "", Err);
}

}  // namespace

void Require_Sandbox() {
  if (!InsideSandbox())
    throw std::runtime_error(
        "keypad emulator: not inside the sandbox, so /dev is the machine's own; run the test inside "
        "testing/sandbox (qjv_add_test ... SANDBOX)");
}

// The double's folder replaces LD_LIBRARY_PATH outright rather than being added to an existing
// value.
std::vector<std::string> Program_Environment(const std::string& Variant_Dir,
                                             const std::string& Socket_Path) {
  return {"LD_LIBRARY_PATH=" + Variant_Dir, std::string(QJV_USB_DOUBLE_CONTROL_ENV) + "=" + Socket_Path};
}

// ---------------------------------------------------------------- Keypad

Keypad::~Keypad() { Hang_Up(); }

bool Keypad::Attached() const {
  std::lock_guard<std::mutex> lock(Guard_);
  return Master_ >= 0;
}

// A second call finds Master_ below zero and returns, so the destructor may run after Detach.
void Keypad::Hang_Up() {
  std::lock_guard<std::mutex> lock(Guard_);
  if (Master_ < 0) return;
  Drain_Locked();  // keep what the host wrote up to the unplugging
  ::close(Slave_);
  ::close(Master_);
  Slave_ = Master_ = -1;
}

// The caller holds Guard_. The master was made non-blocking in Attach, so an empty queue ends the
// loop with EAGAIN instead of blocking; zero or any other error also ends it.
void Keypad::Drain_Locked() {
  if (Master_ < 0) return;
  uint8_t buffer[256];
  for (;;) {
    ssize_t n = ::read(Master_, buffer, sizeof buffer);
    if (n > 0) {
      Received_.insert(Received_.end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // EAGAIN: nothing more waiting
  }
}

void Keypad::Press(uint8_t Key) { Send({Key}); }

void Keypad::Send(const std::vector<uint8_t>& Bytes) {
  std::lock_guard<std::mutex> lock(Guard_);
  if (Master_ < 0) throw std::runtime_error("keypad emulator: keypad " + Tty_ + " is not attached");
  Write_All(Master_, Bytes.data(), Bytes.size());
}

// A copy is returned, so the caller's vector does not change with later drains.
std::vector<uint8_t> Keypad::Received() {
  std::lock_guard<std::mutex> lock(Guard_);
  Drain_Locked();
  return Received_;
}

std::size_t Keypad::Count(uint8_t Byte) {
  std::lock_guard<std::mutex> lock(Guard_);
  Drain_Locked();
  return static_cast<std::size_t>(std::count(Received_.begin(), Received_.end(), Byte));
}

void Keypad::Clear_Received() {
  std::lock_guard<std::mutex> lock(Guard_);
  // Draining first means bytes the host has already written are discarded too, not kept for the
  // next read.
  Drain_Locked();
  Received_.clear();
}

// Each round drains and counts under the lock, then pauses without it, so Send and Detach from
// other threads are not held off. Example: a 120 ms deadline gives pauses of about 50, 50 and 20
// ms before false.
bool Keypad::Wait_For(uint8_t Byte, std::size_t Times, std::chrono::milliseconds Deadline) {
  const auto end = std::chrono::steady_clock::now() + Deadline;
  for (;;) {
    int fd;
    {
      std::lock_guard<std::mutex> lock(Guard_);
      Drain_Locked();
      if (static_cast<std::size_t>(std::count(Received_.begin(), Received_.end(), Byte)) >= Times)
        return true;
      fd = Master_;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    int wait = static_cast<int>(std::min<long long>(left, 50));
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));  // detached: nothing more comes
      continue;
    }
    // The descriptor may be closed by a Detach meanwhile; poll only as a pause.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait);
  }
}

// ---------------------------------------------------------------- KeypadEmulator

KeypadEmulator::KeypadEmulator(std::unique_ptr<UsbDouble> Usb) : Usb_(std::move(Usb)) {
  // Both checks throw, so no emulator is ever built outside the sandbox.
  if (!Usb_) throw std::runtime_error("keypad emulator: no libusb double given");
  Require_Sandbox();
}

KeypadEmulator::~KeypadEmulator() {
  try {
    // A destructor must not throw, so the error is dropped; Detach_All has still unplugged every
    // keypad.
    Detach_All();
  } catch (...) {
  }
}

Keypad& KeypadEmulator::Attach(const KeypadOptions& Options) {
  // Product 0044 always gets the ttyACM and ttyKZR names, whatever Usb_Serial says.
  const bool forty_four = Options.Product == Keypad_Product_44;
  const bool usb_serial = Options.Usb_Serial && !forty_four;
  const std::string tty_prefix = usb_serial ? "/dev/ttyUSB" : "/dev/ttyACM";
  const std::string link_prefix = forty_four ? "/dev/ttyKZR" : usb_serial ? "/dev/ttykzrx" : "/dev/ttykzr";

  int number = Options.Number;
  // Example: with /dev/ttyACM0 present and a leftover /dev/ttykzr1, number goes 0, 1, then 2,
  // because a taken link name also blocks a number when links are made.
  if (number < 0) {
    // The kernel hands out the lowest free minor.
    number = 0;
    while (qjv::posix::EntryExists(tty_prefix + std::to_string(number)) ||
           (Options.Udev_Link && qjv::posix::EntryExists(link_prefix + std::to_string(number))))
      ++number;
  }
  const std::string tty = tty_prefix + std::to_string(number);
  const std::string link = Options.Udev_Link ? link_prefix + std::to_string(number) : "";
  // A number given in Options is not searched: a taken name throws EEXIST before anything is made.
  if (qjv::posix::EntryExists(tty)) throw Failure("device name taken:", tty, EEXIST);
  if (!link.empty() && qjv::posix::EntryExists(link)) throw Failure("link name taken:", link, EEXIST);

  // Until the push into Keypads_, k owns the keypad; when a later step throws, its destructor
  // hangs up the pty.
  std::unique_ptr<Keypad> k(new Keypad());
  // The id is taken before Attach can fail, so a failed Attach leaves a gap in the ids.
  k->Id_ = Next_Id_++;
  k->Product_ = Options.Product;
  k->Number_ = number;
  k->Tty_ = tty;
  k->Link_ = link;

  // Close-on-exec: a program started by the test must not inherit the pty, or
  // unplugging could not hang it up.
  k->Master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (k->Master_ < 0) throw Failure("cannot open", "/dev/ptmx", errno);
  char name[128] = {};
  if (::grantpt(k->Master_) != 0 || ::unlockpt(k->Master_) != 0 ||
      ::ptsname_r(k->Master_, name, sizeof name) != 0)
    throw Failure("cannot prepare a pty for", tty, errno);
  k->Pts_ = name;
  k->Slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (k->Slave_ < 0) throw Failure("cannot open", k->Pts_, errno);
  // Raw until the host configures the line: no echo of key bytes back to us,
  // no line editing holding them back.
  termios t{};
  if (::tcgetattr(k->Slave_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(k->Slave_, TCSANOW, &t);
  }
  ::fcntl(k->Master_, F_SETFL, ::fcntl(k->Master_, F_GETFL) | O_NONBLOCK);

  const std::string target = k->Pts_.substr(std::strlen("/dev/"));  // "pts/3", relative like udev's
  // The kernel's device node, then (after the delay, when given) udev's link.
  auto make_serial_side = [&](int Link_Delay_Ms) {
    Make_Link(target, tty);
    if (!link.empty()) {
      if (Link_Delay_Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Link_Delay_Ms));
      // If the link cannot be made, the node made just before is removed and the error passes on.
      try {
        Make_Link(tty.substr(std::strlen("/dev/")), link);
      } catch (...) {
        ::unlink(tty.c_str());
        throw;
      }
    }
  };

  // Serial_First ignores Link_Delay_Ms: the serial side is made with no pause.
  if (Options.Serial_First) {
    make_serial_side(0);
    try {
      k->Usb_Id_ = Usb_->Attach(Keypad_Vendor, Options.Product);
    } catch (...) {
      Remove_Link(link);
      Remove_Link(tty);
      throw;
    }
  } else {
    k->Usb_Id_ = Usb_->Attach(Keypad_Vendor, Options.Product);
    try {
      make_serial_side(Options.Link_Delay_Ms);
    } catch (...) {
      // The USB device leaves again, so the double keeps no device without its serial side.
      Usb_->Detach(k->Usb_Id_);
      throw;
    }
  }
  // Keypads stay in the list after Detach, so references handed out stay valid until the emulator
  // goes.
  Keypads_.push_back(std::move(k));
  return *Keypads_.back();
}

void KeypadEmulator::Detach(Keypad& K) {
  // Because of this check, a second Detach does nothing, not even a second USB departure.
  if (!K.Attached()) return;
  K.Hang_Up();          // the tty hangs up,
  Remove_Link(K.Tty_);  // the kernel drops the device node,
  Remove_Link(K.Link_); // udev drops its link,
  Usb_->Detach(K.Usb_Id_);  // and libusb hears of the USB device leaving.
}

void KeypadEmulator::Detach_All() {
  // Every keypad is unplugged even when the double cannot be reached (its
  // process ended): /dev is cleaned up, the first error is reported after.
  std::exception_ptr first;
  for (auto& k : Keypads_) {
    try {
      Detach(*k);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // Only the first error is rethrown; later ones are dropped.
  if (first) std::rethrow_exception(first);
}

Keypad* KeypadEmulator::Find(int Id) {
  for (auto& k : Keypads_)
    if (k->Id_ == Id) return k.get();
  return nullptr;
}

std::vector<Keypad*> KeypadEmulator::Attached_Keypads() {
  std::vector<Keypad*> list;
  for (auto& k : Keypads_)
    if (k->Attached()) list.push_back(k.get());
  return list;
}

// The deadline reaches the double as int milliseconds.
bool KeypadEmulator::Wait_Usb_Idle(std::chrono::milliseconds Deadline) {
  return Usb_->WaitIdle(static_cast<int>(Deadline.count()));
}

}  // namespace qjv_testing
