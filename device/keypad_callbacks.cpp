/*
 * Keypad arrival and removal steps shared by both programs: the port number is kept in the
 * caller's atomic, the keys are enabled on arrival, and -1 is stored on removal.
 */
#include "device/keypad_callbacks.h"

#include "device/api.h"

namespace Keypad_Callbacks {

bool Configure_Port(int32_t Port, int32_t Baud) { return Open_Comm_Rs(Port, Baud, 8, 0, 0, 0, 5, 25); }

bool Arrival(std::atomic<int32_t>& Porta, const _T_Attributes& Attributes, void (*Announce)(int32_t Port)) {
  const int32_t Port = Attributes.Com_Port;
  // Stored before Announce runs, so Announce already finds the new port in Porta.
  Porta.store(Port);
  if (Announce) Announce(Port);
  Configure_Port(Port, 9600);
  send_data_rs(Port, CMD_ENABLE);
  return true;
}

bool Removal(std::atomic<int32_t>& Porta) {
  Close_Comm(Porta.load());
  Porta.store(-1);
  return true;
}

}  // namespace Keypad_Callbacks
