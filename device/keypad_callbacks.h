// What both programs' device callbacks do alike: the keypad's port number is
// taken from the attributes record and kept in the program's atomic (-1 once
// the keypad is gone); on arrival the port is opened and the keys enabled.
// Each program's TecladoConectado / TecladoRemovido adds only its own part.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/records.h"

namespace Keypad_Callbacks {

// Opens the keypad's port as both programs do: Baud, 8 data bits, no parity,
// one stop bit, 5/25 ms timeouts. True while the port is open.
bool Configure_Port(int32_t Port, int32_t Baud);

// Arrival: Porta takes the attributes' port number (Com_Port), Announce (when
// given) is told it, then the port is opened at 9600 baud and CMD_ENABLE sent.
// Answers true, as the library ignores the answer.
bool Arrival(std::atomic<int32_t>& Porta, const _T_Attributes& Attributes, void (*Announce)(int32_t Port) = nullptr);

// Removal: the port is closed and Porta forgets it (-1). Answers true.
bool Removal(std::atomic<int32_t>& Porta);

}  // namespace Keypad_Callbacks
