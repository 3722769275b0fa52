/*
 * Loads and installs Qt's own translation catalogues for a locale. A translator is kept only if
 * both loading and installing succeed, and the returned vector owns the translators.
 */
#include "terminal/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace terminal {

std::vector<std::unique_ptr<QTranslator>> LoadQtTranslations(const QLocale& locale) {
  std::vector<std::unique_ptr<QTranslator>> installed;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* catalogue : {"qtbase", "qt"}) {
    auto translator = std::make_unique<QTranslator>();
    // The name is built as catalogue, "_", locale, e.g. qtbase_pt_BR.
    if (!translator->load(locale, QString::fromLatin1(catalogue), QStringLiteral("_"), folder)) continue;
    if (QCoreApplication::installTranslator(translator.get())) installed.push_back(std::move(translator));
  }
  return installed;
}

}  // namespace terminal
