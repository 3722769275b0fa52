// Keypad emulator: rating keypads for tests, plugged into the libusb test double
// and into /dev the way the kernel and udev would do it.
//
// Each emulated keypad is
//   - a USB device on the double's bus: vendor 3219, product 0013 or 0044;
//   - a pseudo-terminal standing in for its serial device, reached through
//     /dev/ttyACMn (or /dev/ttyUSBn) -> pts/N, the "kernel's" device node;
//   - the udev rule's link to that device: /dev/ttykzrn (product 0013 on ttyACMn),
//     /dev/ttykzrxn (product 0013 on ttyUSBn, KeypadOptions::Usb_Serial) or
//     /dev/ttyKZRn (product 0044);
//   - a keypad model on the pty's master side: every byte the host writes is
//     recorded (0x0F enable, 0x0E disable), and Press() sends key bytes 0..255.
//
// Order of events, as on a real machine:
//   Attach: pty made; the USB device arrives on the double's bus (hot-plug
//     arrival queued); the device node /dev/ttyACMn appears, and the udev link
//     after KeypadOptions::Link_Delay_Ms (as udev often makes it a while after
//     the arrival). Attach returns once the link is there. (Serial_First: node
//     and link first, then the USB arrival.)
//   Detach: the tty hangs up (the host's open port now reads end-of-file/EIO),
//     the device node goes, then the udev link, then the USB device leaves the
//     bus (hot-plug departure queued).
//
// Where it may run: only inside testing/sandbox (register the test with
// SANDBOX). Outside it (sandbox_check.h) the emulator refuses to touch /dev
// and throws std::runtime_error instead. Every other failure (a /dev
// name already taken, no pty) also throws std::runtime_error naming the path.
//
// In-process use (GoogleTest, the device library linked into the test):
//   // ENV LD_LIBRARY_PATH=${QJV_LIBUSB_DOUBLE_DIR_COMPLETE} in qjv_add_test
//   Start_Library();                                   // loads the double
//   qjv_testing::KeypadEmulator emu(qjv_testing::UsbDouble::InProcess());
//   qjv_testing::Keypad& k = emu.Attach();                // 3219:0013 on /dev/ttykzr0
//   Set_VCP_CallBack(desc);                            // reported before it returns
//   k.Press(4);                                        // Get_Data_Rs reads 4
//   EXPECT_TRUE(k.Wait_For(CMD_ENABLE));               // the program sent 0x0F
//   emu.Detach(k);
//
// Around a separate program (same sandbox, e.g. build/bin/QJV_C):
//   std::string sock = tmpdir + "/usb.sock";
//   // start the program with LD_LIBRARY_PATH=<double's variant folder> and
//   // QJV_USB_DOUBLE_CONTROL=sock (see Program_Environment below)
//   qjv_testing::KeypadEmulator emu(qjv_testing::UsbDouble::Remote(sock));  // waits for the socket
//   qjv_testing::Keypad& k = emu.Attach();
//   ... the program prints its connect line; k.Press(3); k.Wait_For(0x0F) ...
//   emu.Detach(k);
// The same from a shell script: build/testing/qjv_keypad (keypad_emulator_cli.cpp)
// reads commands on standard input and answers one line each; see its usage text.
//
// Thread safety: Attach/Detach/Detach_All from one thread at a time; a Keypad's
// Press/Received/Count/Wait_For from any thread. The emulator starts no thread.
// Destroying the emulator detaches every keypad still attached. Keypad objects
// stay valid (and keep their recorded bytes) until the emulator is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/libusb_double/usb_double.h"

namespace qjv_testing {

inline constexpr uint16_t Keypad_Vendor = 0x3219;
inline constexpr uint16_t Keypad_Product_Acm = 0x0013;  // linked as /dev/ttykzrN
inline constexpr uint16_t Keypad_Product_44 = 0x0044;   // linked as /dev/ttyKZRN

struct KeypadOptions {
  uint16_t Product = Keypad_Product_Acm;
  // Product 0013 on a USB-serial device: /dev/ttyUSBn with the link /dev/ttykzrxn.
  bool Usb_Serial = false;
  // n of /dev/ttyACMn (/dev/ttyUSBn); -1 takes the lowest number free in /dev.
  int Number = -1;
  // false: no udev link is made (as when the rules file lacks the keypad's rule).
  bool Udev_Link = true;
  // Pause between the USB arrival (with its device node) and the udev link.
  int Link_Delay_Ms = 0;
  // Device node and link before the USB arrival instead of after it.
  bool Serial_First = false;
};

class Keypad {
 public:
  ~Keypad();
  Keypad(const Keypad&) = delete;
  Keypad& operator=(const Keypad&) = delete;

  int Id() const { return Id_; }
  uint16_t Product() const { return Product_; }
  int Number() const { return Number_; }
  const std::string& Tty() const { return Tty_; }    // "/dev/ttyACM0"
  const std::string& Link() const { return Link_; }  // "/dev/ttykzr0"; "" without a link
  const std::string& Pts() const { return Pts_; }    // "/dev/pts/3"
  int Usb_Id() const { return Usb_Id_; }             // the double's device id
  bool Attached() const;

  // The keypad sends bytes to the host. Throws when detached. Bytes sent while
  // the host has not opened the port wait in the tty's input queue.
  void Press(uint8_t Key);
  void Send(const std::vector<uint8_t>& Bytes);

  // Every byte the host has written so far, in order (also after Detach).
  std::vector<uint8_t> Received();
  std::size_t Count(uint8_t Byte);
  void Clear_Received();
  // Waits until Byte has been received at least Times times in all; false when
  // Deadline passes first.
  bool Wait_For(uint8_t Byte, std::size_t Times = 1,
                std::chrono::milliseconds Deadline = std::chrono::seconds(20));

 private:
  friend class KeypadEmulator;
  Keypad() = default;
  void Drain_Locked();
  void Hang_Up();

  int Id_ = 0;
  uint16_t Product_ = 0;
  int Number_ = -1;
  std::string Tty_, Link_, Pts_;
  int Usb_Id_ = 0;
  mutable std::mutex Guard_;
  int Master_ = -1;
  int Slave_ = -1;  // held open so the pty never hangs up before Detach
  std::vector<uint8_t> Received_;
};

class KeypadEmulator {
 public:
  explicit KeypadEmulator(std::unique_ptr<UsbDouble> Usb);
  ~KeypadEmulator();
  KeypadEmulator(const KeypadEmulator&) = delete;
  KeypadEmulator& operator=(const KeypadEmulator&) = delete;

  Keypad& Attach(const KeypadOptions& Options = {});
  void Detach(Keypad& K);  // nothing when already detached
  void Detach_All();       // in attach order; /dev is cleaned even when the double is gone

  Keypad* Find(int Id);
  std::vector<Keypad*> Attached_Keypads();
  UsbDouble& Usb() { return *Usb_; }

  // Waits until the double has delivered every queued hot-plug event (needs a
  // thread in libusb's event handling, i.e. hot-plug mode). False on time-out.
  bool Wait_Usb_Idle(std::chrono::milliseconds Deadline = std::chrono::seconds(20));

 private:
  std::unique_ptr<UsbDouble> Usb_;
  std::vector<std::unique_ptr<Keypad>> Keypads_;
  int Next_Id_ = 1;
};

// Environment entries for a program run around the emulator: the double's
// variant folder on LD_LIBRARY_PATH and its control socket. Variant_Dir is one
// of the QJV_LIBUSB_DOUBLE_DIR_... paths of testing/libusb_double/paths.h.
std::vector<std::string> Program_Environment(const std::string& Variant_Dir,
                                             const std::string& Socket_Path);

// Throws unless this process runs inside testing/sandbox (sandbox_check.h).
void Require_Sandbox();

}  // namespace qjv_testing
