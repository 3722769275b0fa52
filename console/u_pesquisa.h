// The console capture: configuration at start-up, set-up prompts, the polling
// thread, the record writer's console side and the device callbacks. Module
// state lives here, as plain variables of U_Pesquisa.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "device/hid_thread.h"
#include "device/records.h"

namespace U_Pesquisa {

// Written by the device callbacks, read by the polling thread.
extern std::atomic<int32_t> Porta;
// Written by the main thread before the polling thread starts, then only by it.
extern uint8_t Buffer;
extern uint8_t NotaAtual;
extern bool Conectado;
extern std::string TextoNota;
extern std::string OperadorAtual;
extern std::string DBPath;
// The lock file of the data path read at start-up, set before the polling
// thread starts and not changed after (each store finds its own).
extern std::string LockPath;

// End of input where an answer was awaited: closes the prompt's line and
// prints "Fim da entrada sem resposta: " and `Outcome` (what became of it).
void Say_End_Of_Input(std::string_view Outcome);

void CriaINI();
void IniciaSistema();
void SolicitaCaminho();
void SolicitaOperador();
// The operator-list step: lists OperadorAtual in "/etc/Operador" when it is not
// there yet (newest first) and stores it as OPERA, both or neither
// (survey::SaveOperator).
void update_operator_list();
// Ends the whole program (exit code 0) when the data file is missing.
void VerificaBanco();
void LeTeclado();
void GravaAvaliacao(uint8_t& Nota);

bool TecladoConectado(_T_Attributes Attributes);
bool TecladoRemovido(_T_Attributes Attributes);
bool ConfiguraPorta(int32_t Baud);

// The device configuration record handed to Set_VCP_CallBack.
_TVCPCBDesc ConfigurationRecord();

// The polling thread: running from construction, 4 MiB stack, one step below
// normal priority; LeTeclado then 500 ms, for ever. An error that ends it is
// printed, naming what failed and the file.
class TTimerThread : public PosixThread {
 public:
  TTimerThread();  // throws std::system_error when the thread cannot start
  ~TTimerThread() override;

 protected:
  void Execute() override;

 private:
  static void Report_Failure(std::exception_ptr Error);
};

}  // namespace U_Pesquisa
