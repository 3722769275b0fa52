// The face the windows are laid out for, and what stands in for it here.
#pragma once

#include <QFont>
#include <QStringList>

namespace reports {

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
