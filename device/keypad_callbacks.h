// What both programs' device callbacks do alike: the keypad's port number is
// taken from the attributes record and kept in the program's atomic (-1 once
// the keypad is gone); on arrival the keys are enabled. The library's USB
// thread opens the port before the arrival callback and closes it before the
// removal callback: the Open_Comm_Rs and Close_Comm calls here change nothing
// (the first only answers whether the port is open, the second only logs).
// Each program's TecladoConectado / TecladoRemovido adds only its own part.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/records.h"

namespace Keypad_Callbacks {

// Open_Comm_Rs with the settings both programs pass (Baud, 8 data bits, no
// parity, one stop bit, 5/25 ms timeouts), which the library ignores: true
// while the port it opened is open.
bool Configure_Port(int32_t Port, int32_t Baud);

// Arrival: Porta takes the attributes' port number (Com_Port), Announce (when
// given) is told it, then Configure_Port(9600) is asked and CMD_ENABLE sent.
// Answers true, as the library ignores the answer.
bool Arrival(std::atomic<int32_t>& Porta, const _T_Attributes& Attributes, void (*Announce)(int32_t Port) = nullptr);

// Removal: Close_Comm is called (it only logs) and Porta forgets the port
// (-1). Answers true.
bool Removal(std::atomic<int32_t>& Porta);

}  // namespace Keypad_Callbacks
