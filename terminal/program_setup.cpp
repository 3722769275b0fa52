#include "terminal/program_setup.h"

#include <QApplication>

#include "reports/window_font.h"
#include "terminal/icons.h"

namespace terminal {

void PreparaAplicacao(QApplication& application) {
  reports::LoadWindowFonts();
  application.setWindowIcon(IconResource("MAINICON"));
  // The program lives in the notification area: closing the last window shown
  // (an about box) must not end it.
  application.setQuitOnLastWindowClosed(false);
}

}  // namespace terminal
