// The records that cross between the device library and the programs:
// the device configuration record a program hands to Set_VCP_CallBack, the
// callback type, and the attributes record the callbacks receive.
#pragma once

#include <cstdint>
#include <string>

// Attributes handed (by value) to the arrival and removal callbacks.
struct _T_Attributes {
  uint16_t Reserved1 = 0;
  uint16_t Reserved2 = 0;
  uint16_t Reserved3 = 0;
  uint16_t Com_Port = 0;  // COM number of the keypad's port; 0 when opened by path
  uint16_t Reserved5 = 0;
  std::string Text1;
  std::string Text2;
  std::string Text3;
  std::string Text4;
};

// A plain function; the library ignores the answer.
using _TCallBackVCP = bool (*)(_T_Attributes Attributes);

// Device configuration record: a plain value with fixed, zero-padded arrays.
struct _TVCPCBDesc {
  _TCallBackVCP Arrival = nullptr;
  _TCallBackVCP Removal = nullptr;
  char Interface_Guid[51] = {};
  char Device_Desc[51] = {};
  char Port_Names[10][51] = {};
  char Hw_Ids[10][32] = {};
};

// The record both programs hand Set_VCP_CallBack: their two callbacks, the
// device-interface GUID, the device name "Kelm Device" and one filter
// "VID_3219&PID_0013", every text zero-padded to its array.
_TVCPCBDesc Keypad_VCP_Desc(_TCallBackVCP Arrival, _TCallBackVCP Removal);

// Keypad commands, one byte each, sent with send_data_rs.
inline constexpr uint8_t CMD_ENABLE = 0x0F;
inline constexpr uint8_t CMD_DISABLE = 0x0E;
