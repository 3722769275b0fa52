// Windows laid out for a larger screen: each is moved, never resized, so that
// all of it lies on the screen's available area (the desktop's panels left
// free), the window manager's frame included: its title bar and left border
// as much as its right and bottom edges.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

#include <optional>

class QWidget;

namespace screen {

// Where the frame `frame` goes: where it is when it fits in `available`, else
// moved the least distance that makes it fit; a side longer than `available`
// keeps its start (the title bar, the left edge) on it.
QPoint FitOnScreen(const QRect& frame, const QRect& available);

// The same for a window known by its client area `client` and the frame the
// window manager puts round it (`frame`: title bar, borders): where the
// client area goes so that the whole frame lies as FitOnScreen says.
QPoint FitOnScreen(const QRect& client, const QMargins& frame, const QRect& available);

// Places the top-level `window`, sized already and not shown yet, with its
// frame's top-left at `designed` (none: where the platform or the window
// manager puts it), moved as FitOnScreen says on the available area of the
// screen it is on; again at its first showing, and when the window manager
// first gives it a frame. A frame not known yet when the window is moved is
// placed by its own top-left, so the window manager puts the frame, not the
// client area, where the fit says.
void PlaceOnScreen(QWidget* window, std::optional<QPoint> designed = std::nullopt);

}  // namespace screen
