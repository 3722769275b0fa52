// The program's icon resources, drawn as SVG and rendered at their sizes when loaded.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace terminal {

// The size each resource is rendered at ("A" 256 x 256, "INSA64" 64 x 63, ...);
// an empty size for a name that is no icon resource of the program.
QSize IconSize(const char* name);
// The resource `name` rendered at its size; a null pixmap for an unknown name.
QPixmap IconPixmap(const char* name);
QIcon IconResource(const char* name);

}  // namespace terminal
