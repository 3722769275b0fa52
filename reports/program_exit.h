// The desktop program's one way out on a fatal condition met outside the event
// loop's normal end, and the data-file error that leads there, shared by the
// main window and the report window.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace program_exit {

// Ends the program with this exit code. Default: flush and end the process at
// once, so the device library's USB thread is not torn down by the destructors
// of static objects while it runs. Tests replace it.
extern std::function<void(int)> EncerraPrograma;

// The data-file error's caption and text.
QString BancoAusenteTitulo();
QString BancoAusenteTexto();

// The data-file error: its message box over `parent`, then the program ends
// with exit code 0.
void BancoDeDadosAusente(QWidget* parent);

}  // namespace program_exit
