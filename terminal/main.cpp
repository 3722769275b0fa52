// QJV: the desktop survey terminal.
#include <QApplication>
#include <QMessageBox>
#include <clocale>
#include <exception>
#include <string>

#include "device/api.h"
#include "terminal/program_setup.h"
#include "terminal/qt_translations.h"
#include "terminal/u_qjvl.h"

int main(int argc, char** argv) {
  // The library's log dates its lines in the user's formats from its first
  // line on, as QJV_C's do (the toolkit would set the locale only later).
  std::setlocale(LC_ALL, "");
  // The device library starts before the program's own code, as in QJV_C.
  std::string falha;
  try {
    Start_Library();
  } catch (const std::exception& E) {
    falha = E.what();
  }

  QApplication Application(argc, argv);
  terminal::PreparaAplicacao(Application);
  const auto traducoes = terminal::LoadQtTranslations();
  if (!falha.empty()) {
    QMessageBox::critical(nullptr, QStringLiteral("QJV"),
                          QStringLiteral("Falha ao iniciar a biblioteca do teclado: ") + QString::fromStdString(falha));
    return 1;
  }

  TF_QJV MainWindow;  // runs FormCreate; the window stays hidden
  return Application.exec();
}
