/*
 * Builds the keypad's device configuration record for Set_VCP_CallBack, writing every text through
 * a helper that never fills an array's last byte.
 */
#include "device/records.h"

#include <cstdio>
#include <string_view>

namespace {

// Copies Text into a zero-filled array, cut to leave its last byte zero.
void Copy_Text(char* Dest, size_t Size, std::string_view Text) {
  // Writes no terminator; a 60-character text into 51 bytes keeps 50, leaving byte 50 zero.
  Text.copy(Dest, Text.size() < Size ? Text.size() : Size - 1);
}

}  // namespace

_TVCPCBDesc Keypad_VCP_Desc(_TCallBackVCP Arrival, _TCallBackVCP Removal) {
  _TVCPCBDesc Desc;
  Desc.Arrival = Arrival;
  Desc.Removal = Removal;
  Copy_Text(Desc.Interface_Guid, sizeof Desc.Interface_Guid, "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  Copy_Text(Desc.Device_Desc, sizeof Desc.Device_Desc, "Kelm Device");
  char Filter[sizeof Desc.Hw_Ids[0] + 1];
  std::snprintf(Filter, sizeof Filter, "VID_%.4x&PID_%.4x", 0x3219u, 0x13u);
  Copy_Text(Desc.Hw_Ids[0], sizeof Desc.Hw_Ids[0], Filter);
  return Desc;
}
