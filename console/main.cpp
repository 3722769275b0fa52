// QJV_C: the console survey terminal.
#include <csignal>
#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>

#include "console/qjv_c.h"
#include "device/api.h"

int main(int argc, char** argv) {
  // A closed output (a pipe whose reader went away) must not end the capture:
  // writes then just fail. Helper commands start with default signals again.
  std::signal(SIGPIPE, SIG_IGN);

  // The library's log dates its lines in the user's formats, the same in every
  // program that shares the file.
  std::setlocale(LC_ALL, "");
  // The device library starts first in every invocation, before any option is
  // looked at; when its start-up fails the program stops with the reason.
  try {
    Start_Library();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "QJV_C: não foi possível iniciar a biblioteca do teclado: %s\n", E.what());
    return 1;
  }

  auto Application = std::make_unique<TQJV_C>(argc, argv);
  Application->Run();
  const int Code = Application->ExitCode();
  Application.reset();
  return Code;
}
