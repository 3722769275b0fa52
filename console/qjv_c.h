// The console program object: option check and dispatch, the help screen, the
// options that show or reset the data-file path and the operator, and the run
// of the survey.
#pragma once

#include <string>

#include "console/console_application.h"

class TQJV_C : public ConsoleApplication {
 public:
  TQJV_C(int Argc, char** Argv);
  ~TQJV_C() override;

  void WriteHelp() const;

 protected:
  void DoRun() override;
};

// Option -f: reads Caminho into DBPath and answers it.
void RetornaCaminho(std::string& Value);
// Option -o: reads OPERA into OperadorAtual and answers it.
void RetornaOperador(std::string& Value);
// Option -b: choose a new data-file folder.
void RedefineBanco();
// Option -r: set a new operator.
void RedefineOperador();
