// Linux input event devices (/dev/input/eventN): find the first one whose
// identification matches the selected kind, read its key events without
// blocking, switch its LEDs, grab it, read its key and LED state, and turn key
// codes into characters (Brazilian ABNT2 layout). At most one device is open;
// the first operation that needs one searches for it and it stays open until
// Close_Evdev. Failures are answers (-1, negative, 0) and log lines.
// Every operation holds the unit's own lock, taken before the log's.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Device request codes by the Linux rule:
// direction << 30 | size << 16 | type << 8 | number (type taken as 8 bits).
// The names of <linux/input.h> and <linux/uinput.h> are macros there, hence
// the spelling here; the values are the same.
namespace Ioctl_Codes {
constexpr uint32_t Ioc_None = 0;
constexpr uint32_t Ioc_Write = 1;
constexpr uint32_t Ioc_Read = 2;

constexpr uint32_t Ioc(uint32_t Dir, uint8_t Type, uint8_t Nr, uint32_t Size) {
  return (Dir << 30) | ((Size & 0x3FFF) << 16) | (uint32_t(Type) << 8) | Nr;
}
constexpr uint32_t Io(uint8_t Type, uint8_t Nr) { return Ioc(Ioc_None, Type, Nr, 0); }
constexpr uint32_t Ior(uint8_t Type, uint8_t Nr, uint32_t Size) { return Ioc(Ioc_Read, Type, Nr, Size); }
constexpr uint32_t Iow(uint8_t Type, uint8_t Nr, uint32_t Size) { return Ioc(Ioc_Write, Type, Nr, Size); }

constexpr uint32_t Eviocgkey(uint32_t Length) { return Ioc(Ioc_Read, 'E', 0x18, Length); }
constexpr uint32_t Eviocgled(uint32_t Length) { return Ioc(Ioc_Read, 'E', 0x19, Length); }
constexpr uint32_t Eviocgphys(uint32_t Length) { return Ioc(Ioc_Read, 'E', 0x07, Length); }

constexpr uint32_t Eviocgversion = Ior('E', 0x01, 4);
constexpr uint32_t Eviocgid = Ior('E', 0x02, 8);
constexpr uint32_t Eviocrmff = Iow('E', 0x81, 4);
constexpr uint32_t Eviocgeffects = Ior('E', 0x84, 4);
constexpr uint32_t Eviocgrab = Iow('E', 0x90, 4);
constexpr uint32_t Ui_Dev_Create = Io('U', 1);
constexpr uint32_t Ui_Dev_Destroy = Io('U', 2);
constexpr uint32_t Ui_Set_Evbit = Iow('U', 100, 4);
constexpr uint32_t Ui_Set_Keybit = Iow('U', 101, 4);
}  // namespace Ioctl_Codes

// One key event: Linux key code; 1 pressed, 0 released, 2 repeated, $FF none read.
struct Tevent {
  uint16_t Scan_Code = 0;
  uint16_t Key_Value = 0xFF;
};

// The open device: Fd -1 when none; Index its position in the device list,
// -1 when none was found; Path its full path.
struct Tcurrent_evdev {
  int32_t Fd = -1;
  int32_t Index = -1;
  std::string Path;
};

// The key bitmap: bit k mod 8 of byte k div 8 set while key k (0..767) is down.
using TKeyboardState = std::array<uint8_t, 96>;

// Evdev_Mode values for Select_Input_Device.
constexpr int32_t Evdev_Pc_Keyboard = 0;  // bus $11 (i8042), 1:1, version $AB00 under mask $FF00
constexpr int32_t Evdev_Hid_Keypad = 100; // bus 3 (USB), 0425:0111, any version

// Appends "/dev/input/" + name for each name in /dev/input holding "event".
void GetInputDevices(std::vector<std::string>& List);

// Reuses the open device, or opens the first listed one whose identification
// matches (Version compared under Version_Mask). Fills Record.
void Open_Evdev(Tcurrent_evdev& Record, uint16_t Bus_Type, uint16_t Vendor, uint16_t Product,
                uint16_t Version, uint16_t Version_Mask);
// Open_Evdev for the kind Evdev_Mode selects (Index -1 for an unknown mode).
void Open_Input_Device(Tcurrent_evdev& Record);
// Evdev_Mode := Mode, then Open_Input_Device.
void Select_Input_Device(Tcurrent_evdev& Record, int32_t Mode);
void Close_Evdev();

// 1 when a key event was read into Event, -1 otherwise (Key_Value $FF, Scan_Code 0).
int32_t Get_Event(Tevent& Event);
// Reads until a read gives no key event.
void Flush_Event_Buffer();
// Writes an EV_LED event (0 Num Lock, 1 Caps Lock, 2 Scroll Lock); bytes written, -1 no device.
int32_t Set_Leds(uint16_t Led, uint16_t Value);
// 1 takes the device for this process alone, 0 gives it back; request result, -1 no device.
int32_t Grab_Event(uint16_t Grab);
// Request result, -1 no device.
int32_t GetKeyboardState(TKeyboardState& State);
// 1 lit, 0 dark or not readable (uses the open device only; LED 0..15).
uint8_t GetLedState(int32_t Led);
// $80 down, +1 toggled on (Caps/Num/Scroll Lock); pseudo keys 247, 248, 249
// stand for either Shift, Ctrl, Alt. Negative when no device.
int32_t GetKeyState(int32_t Key);
// The ABNT2 character of a key code (0 for none), given the key bitmap.
void Key_Char(uint16_t Code, const TKeyboardState& State, char& Character);

// The unit's state, for inspection.
Tcurrent_evdev Current_Evdev();
int32_t Evdev_Mode();

// The system calls the unit makes, replaceable so that tests can stand in for
// the kernel's event devices. Set_Evdev_Calls(System_Evdev_Calls()) restores.
struct Evdev_Calls {
  int (*Open)(const char* Path, int Flags);
  int (*Ioctl)(int Fd, unsigned long Request, uintptr_t Arg);
  ssize_t (*Read)(int Fd, void* Buffer, size_t Count);
  ssize_t (*Write)(int Fd, const void* Buffer, size_t Count);
  int (*Close)(int Fd);
};
Evdev_Calls System_Evdev_Calls();
void Set_Evdev_Calls(const Evdev_Calls& Calls);
