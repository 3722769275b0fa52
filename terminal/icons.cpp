/*
 * Renders the program's SVG icons to pixmaps at fixed sizes. A name is looked up in the size
 * table, the resources are registered on first use, and the SVG is drawn antialiased onto a
 * transparent pixmap of that size. An unknown name or invalid SVG gives a null pixmap and a null
 * icon.
 */
#include "terminal/icons.h"

#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <cstring>

// The resources live in a static library: the linker drops their automatic
// registration, so it is done on first use.
static void RegisterIconResources() {
  // A function-local static is initialized once, so Q_INIT_RESOURCE runs only on the first render.
  static const bool done = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)done;
}

namespace terminal {

namespace {

struct IconEntry {
  const char* name;
  int width, height;
};

// INSA64 and MINSA64 are not square, so their pixmaps are 63 and 62 pixels high.
constexpr IconEntry kIcons[] = {
    {"A", 256, 256},      {"MAINICON", 256, 256}, {"MSAT32", 32, 32}, {"SAT32", 32, 32},
    {"INSA32", 32, 32},   {"MINSA32", 32, 32},    {"MSAT64", 64, 64}, {"SAT64_N", 64, 64},
    {"INSA64", 64, 63},   {"MINSA64", 64, 62},
};

}  // namespace

QSize IconSize(const char* name) {
  for (const IconEntry& e : kIcons)
    if (std::strcmp(e.name, name) == 0) return {e.width, e.height};
  return {};
}

QPixmap IconPixmap(const char* name) {
  const QSize size = IconSize(name);
  if (size.isEmpty()) return {};
  RegisterIconResources();
  QSvgRenderer renderer(QStringLiteral(":/icons/") + QString::fromLatin1(name));
  if (!renderer.isValid()) return {};
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The SVG is stretched over the whole pixmap, e.g. 64 x 63 for INSA64.
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

QIcon IconResource(const char* name) { return QIcon(IconPixmap(name)); }

}  // namespace terminal
