#include "console/u_pesquisa.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "console/console_text.h"
#include "device/api.h"
#include "device/keypad_callbacks.h"
#include "device/log.h"
#include "survey/atomic_file.h"
#include "posix/posix.h"
#include "survey/data_path.h"
#include "survey/file_create.h"
#include "survey/ini_file.h"
#include "survey/lock_file.h"
#include "survey/operator_file.h"
#include "survey/record.h"
#include "survey/record_writer.h"

namespace U_Pesquisa {

std::atomic<int32_t> Porta{0};
uint8_t Buffer = 0;
uint8_t NotaAtual = 0;
bool Conectado = false;
std::string TextoNota;
std::string OperadorAtual;
std::string DBPath;
std::string LockPath;

namespace {

constexpr const char* Missing_Data_File =
    "Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter sido EXCLUÍDO ou "
    "CORROMPIDO! Para redefinir o Banco de dados digite: QJV_C -b";

bool File_Exists(const std::string& Path) { return !Path.empty() && qjv::posix::Exists(Path); }

std::string Read_Caminho() {
  return survey::IniFile(survey::kConfigPath)
      .ReadString(survey::kSectionDatabase, survey::kKeyCaminho);
}

// The data file is gone: say so, disable the keypad and end the whole process,
// whichever thread is here. The other threads are not unwound.
[[noreturn]] void Stop_For_Missing_Data_File() {
  Console_Text::WriteLine(Missing_Data_File);
  send_data_rs(Porta.load(), CMD_DISABLE);
  std::fflush(nullptr);
  std::_Exit(0);
}

// The input ended at a set-up prompt: nothing of that answer is stored and
// the program ends (exit code 0) before anything else starts.
[[noreturn]] void Stop_For_End_Of_Input(std::string_view Outcome) {
  Say_End_Of_Input(Outcome);
  std::fflush(nullptr);
  std::_Exit(0);
}

// A lock file that blocks the store for long or that cannot be removed: said
// on the output and written to the log, where a broken log must not stop the
// capture.
void Report_Lock(const std::string& Message) {
  Console_Text::WriteLine(Message);
  Write_Log_No_Throw(Log_Level::Api_Result, Message);
}

}  // namespace

void Say_End_Of_Input(std::string_view Outcome) {
  // The prompt waits on its own line: close it first.
  Console_Text::WriteLine("\nFim da entrada sem resposta: " + std::string(Outcome));
}

void CriaINI() {
  if (!File_Exists(survey::kConfigPath)) {
    survey::CreateConsoleIni();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  survey::IniFile Ini(survey::kConfigPath);
  OperadorAtual = Ini.ReadString(survey::kSectionIdentify, survey::kKeyOpera);
  DBPath = Ini.ReadString(survey::kSectionDatabase, survey::kKeyCaminho);
  // An invalid record key stops the start-up before anything is stored.
  (void)survey::RecordKey(Ini);
}

void SolicitaCaminho() {
  if (DBPath != survey::kNaoInformado) return;
  Console_Text::WriteLine(
      "Banco de dados 'Não informado' Escolha o caminho desejado para gravação do banco de dados "
      "(Ex: /home/user01/Documentos.../ ) Termine com '/'");
  // A refused folder, or one where the data file cannot be made (a folder that
  // does not exist), would stop every later start: say why and ask again.
  for (;;) {
    Console_Text::Write("Digite o caminho: ");
    const std::optional<std::string> Answer = Console_Text::ReadAnswer();
    if (!Answer)
      Stop_For_End_Of_Input("o caminho do banco de dados não foi gravado em \"" + std::string(survey::kConfigPath) +
                            "\"; execute o QJV_C de novo e digite o caminho.");
    const survey::DataFolderChoice Choice =
        survey::ChooseDataFolder(*Answer, survey::CaminhoWrite::IfConfigExists);
    if (Choice.problem.empty()) {
      DBPath = Choice.dataPath;
      return;
    }
    Console_Text::WriteLine(Choice.problem);
  }
}

void SolicitaOperador() {
  if (OperadorAtual != survey::kNaoInformado) return;
  for (;;) {
    Console_Text::Write("Operador/Caixa não informado. Digite o Operador/Caixa: ");
    const std::optional<std::string> Answer = Console_Text::ReadAnswer();
    if (!Answer)
      Stop_For_End_Of_Input("o Operador/Caixa não foi gravado em \"" + std::string(survey::kConfigPath) +
                            "\" nem em \"" + survey::kOperatorPath +
                            "\"; execute o QJV_C de novo e digite o Operador/Caixa.");
    const survey::OperatorAnswer Taken = survey::CheckOperator(*Answer);
    if (Taken.problem.empty()) {
      OperadorAtual = Taken.id;
      break;
    }
    Console_Text::WriteLine(Taken.problem);
  }
  update_operator_list();
}

void update_operator_list() {
  // Both files or neither: a refused configuration leaves the list as it was.
  survey::SaveOperator(OperadorAtual, survey::ConsoleOperatorLine(OperadorAtual));
}

_TVCPCBDesc ConfigurationRecord() { return Keypad_VCP_Desc(&TecladoConectado, &TecladoRemovido); }

void IniciaSistema() {
  SolicitaCaminho();
  survey::CriaArquivoPasta(DBPath, "");
  survey::CriaArquivo(survey::kOperatorPath);
  SolicitaOperador();
  LockPath = survey::LockPath(DBPath);
  // A data path at the lock path: removing the "lock" would delete the data.
  if (std::string Clash = survey::LockClashProblem(DBPath, LockPath); !Clash.empty())
    throw survey::DataPathError(Clash);
  const std::string Lock_Problem = survey::RemoveLockFile(LockPath);
  if (!Lock_Problem.empty()) Report_Lock(Lock_Problem);
  survey::RemoveOrphanedCopies(DBPath);
  Set_VCP_CallBack(ConfigurationRecord());
}

void VerificaBanco() {
  DBPath = Read_Caminho();
  if (File_Exists(DBPath)) return;
  Stop_For_Missing_Data_File();
}

void LeTeclado() {
  const std::string Time_Text = survey::TimeText(survey::LocalNow());
  const bool Open = Open_Comm_Rs(0, 0, 0, 0, 0, 0, 0, 0);
  if (Open && !Conectado) {
    Conectado = true;
    Console_Text::WriteLine("->Teclado ZDK-40 Conectado");
  } else if (!Open && Conectado) {
    Conectado = false;
    Console_Text::WriteLine("->Teclado ZDK-40 Desconectado às " + Time_Text);
  }

  if (Get_Data_Rs(Porta.load(), &Buffer, 1) > 0 && Buffer < 5) {
    TextoNota = std::string(survey::RatingText(Buffer));
    if (survey::IsRatingCode(Buffer)) GravaAvaliacao(NotaAtual);
  }
}

void GravaAvaliacao(uint8_t& Nota) {
  survey::RecordWriterSetup Setup = survey::ConsoleWriterSetup();
  Setup.onDataFileMissing = [](const std::string& Path) {
    DBPath = Path;
    Stop_For_Missing_Data_File();
  };
  Setup.onLockWaitReport = Report_Lock;
  Nota = Buffer;
  // The writer takes the lock file beside the data file of this record itself
  // (Caminho may have changed since the start); nothing here needs its path.
  survey::GravaAvaliacao(Nota, OperadorAtual, TextoNota, Setup);
}

bool TecladoConectado(_T_Attributes Attributes) { return Keypad_Callbacks::Arrival(Porta, Attributes); }

bool TecladoRemovido(_T_Attributes /*Attributes*/) { return Keypad_Callbacks::Removal(Porta); }

bool ConfiguraPorta(int32_t Baud) { return Keypad_Callbacks::Configure_Port(Porta.load(), Baud); }

TTimerThread::TTimerThread() : PosixThread(Default_Stack_Size) {
  if (!Start())
    throw std::system_error(Start_Error(), qjv::posix::ErrorCategory(),
                            "Não foi possível iniciar a leitura do teclado");
}

// Never returns while the thread polls: the program serves the keypad until killed.
TTimerThread::~TTimerThread() { WaitFor(); }

void TTimerThread::Execute() {
  // One step below normal: under the time-sharing policy a thread's niceness is
  // its own. Failing to change it is harmless.
  const auto Tid = static_cast<id_t>(gettid());
  errno = 0;
  const int Nice = getpriority(PRIO_PROCESS, Tid);
  if (errno == 0) setpriority(PRIO_PROCESS, Tid, Nice + 1);

  try {
    for (;;) {
      LeTeclado();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  } catch (...) {
    Report_Failure(std::current_exception());
  }
}

void TTimerThread::Report_Failure(std::exception_ptr Error) {
  // Storing failed (the data file or the configuration file could not be read or
  // written): the thread, and with it the program, ends; say what failed first.
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    Console_Text::WriteLine(std::string("Avaliação não gravada: ") + E.what());
  } catch (...) {
    Console_Text::WriteLine("Avaliação não gravada: erro desconhecido ao gravar \"" + DBPath + "\"");
  }
}

}  // namespace U_Pesquisa
