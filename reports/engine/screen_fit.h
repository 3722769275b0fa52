// Windows laid out for a larger screen: each is moved, never resized, so that
// all of it lies on the screen's available area (the desktop's panels left
// free), the window manager's frame included.
#pragma once

#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

namespace rpt {

// Where the frame `frame` goes: where it is when it fits in `available`, else
// moved the least distance that makes it fit; a side longer than `available`
// keeps its start (the title bar, the left edge) on it.
QPoint FitOnScreen(const QRect& frame, const QRect& available);

// Places the top-level `window`, sized already and not shown yet, with its
// frame's top-left at `designed` (none: where the platform or the window
// manager puts it), moved as FitOnScreen says on the available area of the
// screen it is on; again at its first showing, and when the window manager
// first gives it a frame.
void PlaceOnScreen(QWidget* window, std::optional<QPoint> designed = std::nullopt);

}  // namespace rpt
