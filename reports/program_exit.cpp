/*
 * Holds the program's exit and the data-file error that leads to it: BancoDeDadosAusente shows a
 * modal critical box, then calls EncerraPrograma with exit code 0.
 */
#include "reports/program_exit.h"

#include <QMessageBox>
#include <cstdio>
#include <cstdlib>

namespace program_exit {

std::function<void(int)> EncerraPrograma = [](int code) {
  // _Exit runs no atexit handlers and flushes nothing, so the C streams are flushed here first.
  std::fflush(nullptr);
  std::_Exit(code);
};

QString BancoAusenteTitulo() { return QStringLiteral("Error Access - Banco de Dados"); }

QString BancoAusenteTexto() {
  return QStringLiteral(
      "Não é possível acessar banco de dados \"QJV_DB\" o mesmo pode ter sido EXCLUÍDO ou "
      "CORROMPIDO!          Reinicie o software QJV para criar um NOVO");
}

void BancoDeDadosAusente(QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, BancoAusenteTitulo(), BancoAusenteTexto(), QMessageBox::Ok, parent);
  box.exec();
  EncerraPrograma(0);
}

}  // namespace program_exit
