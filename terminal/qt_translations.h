// Qt's own dialogs (save, print, the buttons of questions) in the user's
// language: the toolkit's catalogues installed with the system's Qt.
#pragma once

#include <QLocale>
#include <QTranslator>
#include <memory>
#include <vector>

namespace terminal {

// Installs the "qtbase" and "qt" catalogues for `locale` found in Qt's
// translations folder. Each stays installed while its translator lives; a
// catalogue that is missing is skipped (the dialogs then stay in English).
std::vector<std::unique_ptr<QTranslator>> LoadQtTranslations(const QLocale& locale = QLocale::system());

}  // namespace terminal
