// The relative luminance and contrast ratio of the accessibility guidelines
// (WCAG 2): what the report window uses to keep greyed texts readable.
#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace reports {

inline double RelativeLuminance(const QColor& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// From 1 (the same colour) to 21 (black and white), whichever is the text.
inline double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace reports
