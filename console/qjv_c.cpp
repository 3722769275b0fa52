#include "console/qjv_c.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console/console_text.h"
#include "console/u_pesquisa.h"
#include "survey/data_path.h"
#include "survey/ini_file.h"
#include "survey/operator_file.h"

namespace {

// The one polling thread; made only by a run without options.
std::unique_ptr<U_Pesquisa::TTimerThread> TimerThread;
// A run without options has begun: from its start-up on the device library's
// events thread may be running.
bool Survey_Started = false;

// A [s/n] question: only a lower-case "s" as the first character proceeds.
bool Confirm(std::string_view Question) {
  Console_Text::Write(Question);
  // End of input cancels, as any other answer but "s" does.
  const std::string Answer = Console_Text::ReadAnswer().value_or(std::string());
  return !Answer.empty() && Answer[0] == 's';
}

void WriteBanner() {
  const std::string Stars70(70, '*');
  Console_Text::WriteLine(Stars70);
  Console_Text::WriteLine(std::string(10, '*') + " Software: Pesquisa de Satisfação Kelm Iniciado " +
                      std::string(12, '*'));
  Console_Text::WriteLine(Stars70);
  Console_Text::WriteLine("Log de Teclado:");
}

}  // namespace

TQJV_C::TQJV_C(int Argc, char** Argv) : ConsoleApplication(Argc, Argv) {
  StopOnException = true;
}

TQJV_C::~TQJV_C() {
  if (!Survey_Started) return;
  // The polling thread never ends by itself: this waits for as long as the
  // program serves the keypad, and returns only when the thread ended on an error.
  TimerThread.reset();
  // The device library's events thread may still run (also after an error that
  // stopped the start-up once the keypad was being watched); ending the process
  // here keeps static destructors from racing it.
  std::fflush(nullptr);
  std::_Exit(ExitCode());
}

void TQJV_C::WriteHelp() const {
  Console_Text::WriteLine(std::string(29, '*') + "!!!HELP!!!" + std::string(33, '*'));
  Console_Text::WriteLine(std::string(24, '*') + "PESQUISA DE SATISFAÇÃO" + std::string(26, '*'));
  Console_Text::WriteLine("Utilize: QJV_C");
  Console_Text::WriteLine("-h             ->Acesso ao Help");
  Console_Text::WriteLine("-f             ->Retorna o caminho salvo do Banco de Dados ");
  Console_Text::WriteLine("-o             ->Retorna o Operador/Caixa salvo ");
  Console_Text::WriteLine("-b             ->Redefine o caminho do Banco de Dados ");
  Console_Text::WriteLine("-r             ->Redefine o registro de Operador/Caixa ");
  Console_Text::WriteLine(std::string(72, '*'));
}

void TQJV_C::DoRun() {
  const std::string Error = CheckOptions("h,f,o,b,r", {"help"});
  if (!Error.empty()) {
    ShowException("Exception", Error);
    Terminate();
    return;
  }

  if (HasOption('h', "help")) {
    WriteHelp();
  } else if (HasOption('f')) {
    std::string Value;
    RetornaCaminho(Value);
    Console_Text::WriteLine("Banco de dados salvo em: " + Value);
  } else if (HasOption('o')) {
    std::string Value;
    RetornaOperador(Value);
    Console_Text::WriteLine("Operador/Caixa: " + Value);
  } else if (HasOption('b')) {
    RedefineBanco();
  } else if (HasOption('r')) {
    RedefineOperador();
  } else {
    Survey_Started = true;
    U_Pesquisa::CriaINI();
    U_Pesquisa::IniciaSistema();
    U_Pesquisa::VerificaBanco();
    TimerThread = std::make_unique<U_Pesquisa::TTimerThread>();
    WriteBanner();
  }
  Terminate();
}

void RetornaCaminho(std::string& Value) {
  U_Pesquisa::DBPath =
      survey::IniFile(survey::kConfigPath).ReadString(survey::kSectionDatabase, survey::kKeyCaminho);
  Value = U_Pesquisa::DBPath;
}

void RetornaOperador(std::string& Value) {
  U_Pesquisa::OperadorAtual =
      survey::IniFile(survey::kConfigPath).ReadString(survey::kSectionIdentify, survey::kKeyOpera);
  Value = U_Pesquisa::OperadorAtual;
}

void RedefineBanco() {
  if (!Confirm("Ao Criar um novo Banco de Dados voce perde as informações anteriores! "
               "Deseja proseguir? [s/n]: ")) {
    Console_Text::WriteLine("Operação Cancelada");
    return;
  }
  Console_Text::WriteLine(
      "Escolha o caminho desejado para gravação do banco de dados "
      "(Ex: /home/user01/Documentos.../ ) Termine com '/'");
  Console_Text::Write("Digite o caminho: ");
  const std::optional<std::string> Folder = Console_Text::ReadAnswer();
  if (!Folder) {
    U_Pesquisa::Say_End_Of_Input("o banco de dados continua como estava.");
    return;
  }
  // A refused answer, or a folder where the data file cannot be made, would
  // lose the next rating of a running capture: said, and the path kept.
  const survey::DataFolderChoice Choice =
      survey::ChooseDataFolder(*Folder, survey::CaminhoWrite::IfConfigExists);
  if (!Choice.problem.empty()) {
    Console_Text::WriteLine(Choice.problem + " O banco de dados continua como estava.");
    return;
  }
  U_Pesquisa::DBPath = Choice.dataPath;
}

void RedefineOperador() {
  if (!Confirm("Essa Opção altera o registro de Operador/Caixa! Deseja proseguir? [s/n]: ")) {
    Console_Text::WriteLine("Operação Cancelada");
    return;
  }
  Console_Text::Write("Digite o novo Operador/Caixa: ");
  const std::optional<std::string> Typed = Console_Text::ReadAnswer();
  if (!Typed) {
    U_Pesquisa::Say_End_Of_Input("o Operador/Caixa continua como estava.");
    return;
  }
  // A control byte would give the operator file one story of the operator and
  // the configuration file another: refused, nothing changes.
  const survey::OperatorAnswer Taken = survey::CheckOperator(*Typed);
  if (!Taken.problem.empty()) {
    Console_Text::WriteLine(Taken.problem + " O Operador/Caixa continua como estava.");
    return;
  }
  U_Pesquisa::OperadorAtual = Taken.id;
  U_Pesquisa::update_operator_list();
}
