// What the program sets on its application object before its first window;
// the window tests' main sets the same.
#pragma once

class QApplication;

namespace terminal {

// The program's icon, the windows' fonts (registered once, before any window,
// so every window looks the same whichever was opened first), and a program
// that lives on when its last shown window closes.
void PreparaAplicacao(QApplication& application);

}  // namespace terminal
