/*
 * Finds, opens and drives one evdev input device for the library. Open_Evdev scans /dev/input for
 * event devices, keeps the first whose id matches, and remembers it in Current until Close_Evdev.
 * The Mode chosen by Select_Input_Device decides which identity Open_Input_Device looks for. The
 * reading and writing entries run through On_Input_Device, which opens the device or reuses the
 * open one and gives -1 when there is none. All module state and every system call, made through
 * the replaceable Sys table, are under the recursive Evdev_Lock.
 */
#include "device/input_events.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "device/command.h"
#include "device/log.h"

// Device_Id receives the EVIOCGID reply, which has four 16-bit fields.
static_assert(sizeof(input_id) == 8);

namespace {

using namespace Ioctl_Codes;

int System_Open(const char* Path, int Flags) { return ::open(Path, Flags); }
int System_Ioctl(int Fd, unsigned long Request, uintptr_t Arg) { return ::ioctl(Fd, Request, Arg); }
ssize_t System_Read(int Fd, void* Buffer, size_t Count) { return ::read(Fd, Buffer, Count); }
ssize_t System_Write(int Fd, const void* Buffer, size_t Count) { return ::write(Fd, Buffer, Count); }
int System_Close(int Fd) { return ::close(Fd); }

// Every open, ioctl, read, write and close on the device goes through this table; Set_Evdev_Calls
// can replace it.
Evdev_Calls Sys = {System_Open, System_Ioctl, System_Read, System_Write, System_Close};

// Module state, under Evdev_Lock (taken before the log's lock, never after).
std::recursive_mutex Evdev_Lock;
// The one device kept open; Fd -1 marks that none is open, and Open_Evdev reuses it while it is
// set.
Tcurrent_evdev Current;
// Set by Select_Input_Device; Open_Input_Device looks only for the device this mode names and
// opens nothing for any other value.
int32_t Mode = 0;
// Shared by Get_Event and Set_Leds, always under Evdev_Lock.
input_event Event_Buffer{};
input_id Device_Id{};
int32_t Ioctl_Result = 0;

// Zero-padded upper-case hexadecimal: Hex(0x425, 4) gives "0425".
std::string Hex(unsigned Value, int Digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", Digits, Value);
  return b;
}

uintptr_t Arg(void* P) { return reinterpret_cast<uintptr_t>(P); }

// Bit Key % 8 of byte Key / 8: key 42 is bit 2 of byte 5. Keys outside the bitmap count as up.
bool Key_Down(const TKeyboardState& State, int32_t Key) {
  if (Key < 0 || Key >= int32_t(State.size() * 8)) return false;
  return (State[size_t(Key) / 8] >> (Key % 8)) & 1;
}

}  // namespace

// Appends to List without clearing it: a name "event3" listed by ls gives "/dev/input/event3".
void GetInputDevices(std::vector<std::string>& List) {
  Write_Log(Log_Level::Poll_Entry, "->GetInputDevices");
  std::vector<std::string> Names;
  DoLs(Names, "", "/dev/input");
  for (const std::string& Name : Names)
    if (Name.find("event") != std::string::npos) List.push_back("/dev/input/" + Name);
  Write_Log(Log_Level::Poll_Result, "<-GetInputDevices");
}

// Bus type, vendor and product must match exactly; the version matches under the mask. With mask
// 0xFF00 and Version 0xAB00, a device version 0xAB41 matches, because 0xAB41 & 0xFF00 is 0xAB00.
void Open_Evdev(Tcurrent_evdev& Record, uint16_t Bus_Type, uint16_t Vendor, uint16_t Product,
                uint16_t Version, uint16_t Version_Mask) {
  std::lock_guard Guard(Evdev_Lock);
  // An open device is handed back without scanning, whatever identity is asked for now.
  if (Current.Fd != -1) {
    Record = Current;
  } else {
    Write_Log(Log_Level::Port_Entry, "->Open_Evdev...");
    std::vector<std::string> Devices;
    GetInputDevices(Devices);
    // When no device matches, the record ends with Index -1 and Fd -1.
    Record.Index = -1;
    Record.Fd = -1;
    for (size_t I = 0; I < Devices.size(); ++I) {
      const std::string& Path = Devices[I];
      int Fd = Sys.Open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (Fd < 0) continue;
      Device_Id = input_id{};
      Ioctl_Result = Sys.Ioctl(Fd, Eviocgid, Arg(&Device_Id));
      if (Ioctl_Result >= 0 && Device_Id.bustype == Bus_Type && Device_Id.vendor == Vendor &&
          Device_Id.product == Product && (Device_Id.version & Version_Mask) == Version) {
        char Phys[256] = {};
        // The physical path is only logged; the last byte is forced to zero so the string always
        // ends inside the buffer.
        Ioctl_Result = Sys.Ioctl(Fd, Eviocgphys(256), Arg(Phys));
        Phys[255] = '\0';
        Record.Fd = Fd;
        Record.Path = Path;
        Record.Index = int32_t(I);
        Current = Record;  // kept before logging: a failing log must not lose the open device
        Write_Log(Log_Level::Usb_Event, "bustype=0x" + Hex(Device_Id.bustype, 2) + ",vendor=0x" +
                                            Hex(Device_Id.vendor, 4) + ",product=0x" + Hex(Device_Id.product, 4) +
                                            ",version=0x" + Hex(Device_Id.version, 4) + ",Phys=" + Phys);
        Write_Log(Log_Level::Port_Detail, "Open_Evdev=" + Path);
        break;
      }
      // Every device that fails the match is closed again; only the matching one stays open.
      Sys.Close(Fd);
    }
    Write_Log(Log_Level::Port_Result, "<-Open_Evdev=..." + std::to_string(Record.Index));
  }
  // When nothing matched, this stores Fd -1, so Current stays marked as closed.
  Current = Record;
  Write_Log(Log_Level::Poll_Detail, "<-Open_Evdev=" + std::to_string(Record.Index));
}

// Index is set to -1 first, so with any other Mode the record reports no device and
// On_Input_Device does not act.
void Open_Input_Device(Tcurrent_evdev& Record) {
  std::lock_guard Guard(Evdev_Lock);
  Record.Index = -1;
  // A version mask of 0 accepts any keypad version; the keyboard needs 0xAB in the high byte of
  // its version.
  if (Mode == Evdev_Hid_Keypad)
    Open_Evdev(Record, 3, 0x0425, 0x0111, 0, 0);
  else if (Mode == Evdev_Pc_Keyboard)
    Open_Evdev(Record, 0x11, 1, 1, 0xAB00, 0xFF00);
}

// A device that is already open is kept by Open_Evdev until Close_Evdev, even when the mode
// changes.
void Select_Input_Device(Tcurrent_evdev& Record, int32_t New_Mode) {
  std::lock_guard Guard(Evdev_Lock);
  Mode = New_Mode;
  Open_Input_Device(Record);
}

// Only Fd is reset; Path and Index stay in Current and are still returned by Current_Evdev.
void Close_Evdev() {
  std::lock_guard Guard(Evdev_Lock);
  Write_Log(Log_Level::Port_Entry, "->Close_Evdev");
  if (Current.Fd != -1) {
    Sys.Close(Current.Fd);
    Current.Fd = -1;
    Write_Log(Log_Level::Port_Detail, "Evdev Closed");
  }
  Write_Log(Log_Level::Port_Result, "<-Close_Evdev");
}

namespace {

// The frame of the entries that work on the input device: under Evdev_Lock,
// the entry line, the device opened (or the open one taken), Act on its
// descriptor when there is one (else the result is -1), then the result line:
// the name followed by what Result_Text makes of the result.
template <typename Act, typename Text>
int32_t On_Input_Device(int32_t Entry_Level, int32_t Result_Level, const std::string& Name, Act act,
                        Text Result_Text) {
  // Evdev_Lock is recursive, so the nested Open_Input_Device and Open_Evdev calls can lock it
  // again on this thread.
  std::lock_guard Guard(Evdev_Lock);
  Write_Log(Entry_Level, "->" + Name);
  Tcurrent_evdev Record;
  Open_Input_Device(Record);
  const int32_t Result = Record.Index >= 0 ? act(Record.Fd) : -1;
  Write_Log(Result_Level, "<-" + Name + Result_Text(Result));
  return Result;
}

std::string Equals(int32_t Result) { return "=" + std::to_string(Result); }

}  // namespace

// Answers 1 for a key event, with its code and the low 16 bits of its value; otherwise -1.
// Key_Value 0xFF and Scan_Code 0 are left when there is no device, no whole event or a non-key
// event.
int32_t Get_Event(Tevent& Event) {
  Event.Key_Value = 0xFF;
  Event.Scan_Code = 0;
  bool Whole = false;
  return On_Input_Device(
      Log_Level::Poll_Detail, Log_Level::Poll_Detail, "Get_Event",
      [&](int Fd) {
        // The descriptor is non-blocking, so the read returns at once when no event waits, and the
        // result is -1.
        Whole = Sys.Read(Fd, &Event_Buffer, sizeof Event_Buffer) == ssize_t(sizeof Event_Buffer);
        if (!Whole) return -1;
        Write_Log(Log_Level::Poll_Detail, "<-Get_Event(type=0x" + Hex(Event_Buffer.type, 2) + ",Code=0x" +
                                              Hex(Event_Buffer.code, 2) + ",Value=0x" +
                                              Hex(uint32_t(Event_Buffer.value), 8));
        // A non-key event is still consumed by the read.
        if (Event_Buffer.type != EV_KEY) return -1;
        Event.Scan_Code = Event_Buffer.code;
        Event.Key_Value = uint16_t(uint32_t(Event_Buffer.value) & 0xFFFF);
        return 1;
      },
      [&](int32_t Result) {
        // Nothing or part of an event read, with or without a device.
        if (!Whole) Write_Log(Log_Level::Poll_Detail, "FpRead=0");
        return "(type=0x" + Hex(Event.Key_Value, 2) + ",Scan_Code=0x" + Hex(Event.Scan_Code, 2) + ")" + Equals(Result);
      });
}

// Each Get_Event call consumes one event; the loop stops at the first call that answers -1.
void Flush_Event_Buffer() {
  std::lock_guard Guard(Evdev_Lock);
  Write_Log(Log_Level::Port_Entry, "->Flush_Event_Buffer");
  Tevent Event;
  while (Get_Event(Event) >= 0) {
  }
  Write_Log(Log_Level::Port_Result, "<-Flush_Event_Buffer");
}

int32_t Set_Leds(uint16_t Led, uint16_t Value) {
  return On_Input_Device(
      Log_Level::Port_Entry, Log_Level::Port_Result, "Set_Leds",
      [&](int Fd) {
        Event_Buffer = input_event{};  // the kernel ignores the time fields
        Event_Buffer.type = EV_LED;
        Event_Buffer.code = Led;
        Event_Buffer.value = Value;
        // The result is the byte count written, or -1 when the write fails.
        return int32_t(Sys.Write(Fd, &Event_Buffer, sizeof Event_Buffer));
      },
      Equals);
}

// Grab is passed to EVIOCGRAB as a value: nonzero asks for exclusive use of the device, 0 releases
// it.
int32_t Grab_Event(uint16_t Grab) {
  return On_Input_Device(
      Log_Level::Port_Entry, Log_Level::Port_Result, "Grab_Event",
      [&](int Fd) { return Sys.Ioctl(Fd, Eviocgrab, Grab); },
      [&](int32_t Result) { return "(" + std::to_string(Grab) + ")" + Equals(Result); });
}

// Clears State, then asks EVIOCGKEY for the bitmap of keys held down; the result is the ioctl's,
// or -1 without a device.
int32_t GetKeyboardState(TKeyboardState& State) {
  return On_Input_Device(
      Log_Level::Poll_Entry, Log_Level::Poll_Result, "GetKeyboardState",
      [&](int Fd) {
        State.fill(0);
        return Sys.Ioctl(Fd, Eviocgkey(uint32_t(State.size())), Arg(State.data()));
      },
      Equals);
}

// Reads only the device already open in Current and never opens one; with none open, or Led
// outside 0..15, the answer is 0.
uint8_t GetLedState(int32_t Led) {
  std::lock_guard Guard(Evdev_Lock);
  Write_Log(Log_Level::Poll_Entry, "->GetLedState=");
  uint8_t Result = 0;
  uint8_t Leds[2] = {0, 0};
  Ioctl_Result = Current.Fd == -1 ? -1 : Sys.Ioctl(Current.Fd, Eviocgled(2), Arg(Leds));
  if (Ioctl_Result >= 0 && Led >= 0 && Led < 16) Result = (Leds[Led / 8] >> (Led % 8)) & 1;
  Write_Log(Log_Level::Poll_Result, "<-GetLedState=" + std::to_string(Result));
  return Result;
}

// Gives 0x80 when the key is down, ORed with its lock LED for 58, 69 and 70. The codes 247 to 249
// test both sides: 247 with left Shift (42) down and right Shift (54) up gives 0x80. The result is
// negative when the state is unreadable.
int32_t GetKeyState(int32_t Key) {
  std::lock_guard Guard(Evdev_Lock);
  Write_Log(Log_Level::Poll_Entry, "->GetKeyState");
  TKeyboardState State{};
  int32_t Result = GetKeyboardState(State);
  if (Result >= 0) {
    int32_t Toggle = 0;
    int32_t Tested = Key;
    switch (Key) {
      case 58: Toggle = GetLedState(1); break;  // Caps Lock
      case 69: Toggle = GetLedState(0); break;  // Num Lock
      case 70: Toggle = GetLedState(2); break;  // Scroll Lock
      case 247: Toggle = Key_Down(State, 42) ? 0x80 : 0; Tested = 54; break;   // either Shift
      case 248: Toggle = Key_Down(State, 29) ? 0x80 : 0; Tested = 97; break;   // either Ctrl
      case 249: Toggle = Key_Down(State, 56) ? 0x80 : 0; Tested = 100; break;  // either Alt
      default: break;
    }
    Result = Toggle | (Key_Down(State, Tested) ? 0x80 : 0);
  }
  Write_Log(Log_Level::Poll_Result, "<-GetKeyState=" + std::to_string(Result));
  return Result;
}

// Upper is Caps Lock XOR Shift, so Code 30 with Caps on and Shift down gives 'a'. With Shift, Code
// 3 gives Digit_Shifted[1], '@'. A code found in no table, or an entry whose character is 0
// (keypad digits without Num Lock), gives 0.
void Key_Char(uint16_t Code, const TKeyboardState& State, char& Character) {
  Character = 0;
  if (Code == 0) return;
  bool Caps = GetLedState(1) != 0;
  bool Num = GetLedState(0) != 0;
  bool Shift = Key_Down(State, 42) || Key_Down(State, 54);
  bool Upper = Caps != Shift;

  static constexpr char Digit_Plain[] = "1234567890";
  static constexpr char Digit_Shifted[] = "!@#$%\"&*()";
  static constexpr char Letters_Top[] = "qwertyuiop";  // 16..25
  static constexpr char Letters_Mid[] = "asdfghjklc";  // 30..39
  static constexpr char Letters_Low[] = "zxcvbnm";     // 44..50
  struct Symbol {
    uint16_t Code;
    char Plain, Shifted;
  };
  static constexpr Symbol Symbols[] = {{12, '-', '_'}, {13, '=', '+'}, {26, 0, '`'},  {27, '[', '{'},
                                       {40, '~', '^'}, {41, '\'', '"'}, {43, ']', '}'}, {51, ',', '<'},
                                       {52, '.', '>'}, {86, '\\', '|'}};
  struct Pad {
    uint16_t Code;
    char Plain, Num_Lock;
  };
  static constexpr Pad Keypad[] = {{55, '*', '*'}, {74, '-', '-'}, {78, '+', '+'}, {98, '/', '/'},
                                    {71, 0, '7'},   {72, 0, '8'},   {73, 0, '9'},   {75, 0, '4'},
                                    {76, 0, '5'},   {77, 0, '6'},   {79, 0, '1'},   {80, 0, '2'},
                                    {81, 0, '3'},   {82, 0, '0'},   {83, 0, '.'}};

  // Applied only to the lower-case letter tables.
  auto Letter = [&](char C) { return Upper ? char(C - 'a' + 'A') : C; };
  if (Code >= 2 && Code <= 11) {
    Character = (Shift ? Digit_Shifted : Digit_Plain)[Code - 2];
  } else if (Code >= 16 && Code <= 25) {
    Character = Letter(Letters_Top[Code - 16]);
  } else if (Code >= 30 && Code <= 39) {
    Character = Letter(Letters_Mid[Code - 30]);
  } else if (Code >= 44 && Code <= 50) {
    Character = Letter(Letters_Low[Code - 44]);
  } else if (Code == 14) {
    Character = 8;
  } else if (Code == 15) {
    Character = 9;
  } else if (Code == 28 || Code == 96) {
    Character = 13;
  } else {
    for (const Symbol& S : Symbols)
      if (S.Code == Code) Character = Shift ? S.Shifted : S.Plain;
    for (const Pad& P : Keypad)
      if (P.Code == Code) Character = Num ? P.Num_Lock : P.Plain;
  }
}

// A copy taken under the lock, so a caller never sees a half-updated record.
Tcurrent_evdev Current_Evdev() {
  std::lock_guard Guard(Evdev_Lock);
  return Current;
}

int32_t Evdev_Mode() {
  std::lock_guard Guard(Evdev_Lock);
  return Mode;
}

// A fresh table of the real system calls; passing it to Set_Evdev_Calls restores them after they
// were replaced.
Evdev_Calls System_Evdev_Calls() { return {System_Open, System_Ioctl, System_Read, System_Write, System_Close}; }

void Set_Evdev_Calls(const Evdev_Calls& Calls) {
  std::lock_guard Guard(Evdev_Lock);
  Sys = Calls;
}
