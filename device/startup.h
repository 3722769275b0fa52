// Library start-up state. Start_Library() and Set_VCP_CallBack() are declared
// in device/api.h; this header holds what the start-up keeps for the rest of
// the library.
#pragma once

#include <string>

#include "device/records.h"
#include "device/usb_controller.h"

// The USB controller; made by the start-up when libusb-1.0 was loaded, never freed.
// When libusb's context could not be set up it exists without a context:
// Set_VCP_CallBack then registers nothing and starts no thread.
// Set_VCP_CallBack registers and starts once; a later call only replaces the
// kept record (its callbacks are used from the next event on).
// Start_Library throws (std::system_error naming the file) when the log or
// the udev rules file has to be written and cannot be; the program shows the
// message and stops.
extern THid_Module* Hid_Module;
extern bool Use_2303;    // QZ_2303 set to a non-empty text; only logged
extern bool Hid_Switch;  // always false: the HID keypad is not watched
extern bool Vcp_Switch;  // always true: the 3219:0013 keypad is watched

// The program's callbacks from the last record given to Set_VCP_CallBack
// (none before). Safe from any thread: a second Set_VCP_CallBack may replace
// them while the events thread runs.
_TCallBackVCP Arrival_CallBack();
_TCallBackVCP Removal_CallBack();
// A copy of the whole stored record.
_TVCPCBDesc Stored_VCP_Desc();

// Reads an environment variable as the start-up does: a whole decimal number
// with an optional sign, else 0 (absent, empty, not a number); a number beyond
// the 32-bit range gives the nearest end of that range.
int Env_Int(const char* Name);
