// The face the windows are laid out for, and what stands in for it here.
#pragma once

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

namespace reports {

// Tahoma is no Linux font: Wine's metric-compatible one (Debian's fonts-wine)
// is registered, when installed, once at the program's start, before any
// window: a face registered later would change how the windows made after it
// look. Only its regular face: Wine's bold face draws no heavier than the
// regular one, while the toolkit emboldens a face that has no bold of its own.
// Needs the application object.
inline void LoadWindowFonts() {
  static const bool loaded = [] {
    const QString file = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");
    return QFile::exists(file) && QFontDatabase::addApplicationFont(file) >= 0;
  }();
  (void)loaded;
}

// Tahoma where installed; otherwise a condensed face keeps the texts within
// their controls (the default sans face is wider than Tahoma).
inline QStringList TahomaFamilies() { return {"Tahoma", "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial"}; }

inline QFont TahomaFont(int pixelSize, bool bold) {
  QFont font;
  font.setFamilies(TahomaFamilies());
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

}  // namespace reports
