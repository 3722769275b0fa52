#include "screen/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace screen {

QPoint FitOnScreen(const QRect& frame, const QRect& available) {
  // back from the far edge first, then onto the near one, which wins
  const auto axis = [](int start, int length, int low, int extent) {
    return std::max(low, std::min(start, low + extent - length));
  };
  return {axis(frame.x(), frame.width(), available.x(), available.width()),
          axis(frame.y(), frame.height(), available.y(), available.height())};
}

QPoint FitOnScreen(const QRect& client, const QMargins& frame, const QRect& available) {
  const QPoint at = FitOnScreen(client.marginsAdded(frame), available);
  return at + QPoint(frame.left(), frame.top());
}

namespace {

// The available area of the screen that holds `at`, else of the window's own.
std::optional<QRect> AvailableAt(const QWidget* window, QPoint at) {
  QScreen* on = QGuiApplication::screenAt(at);
  if (!on) on = window->screen();
  if (!on) return std::nullopt;
  return on->availableGeometry();
}

// The frame moved where it fits. A frame the platform does not know yet (the
// window manager has not framed the window: no margins) is placed by its
// top-left through the native window: moved by its client area, as QWidget::move
// does then, the client area would go where the frame should, and the title
// bar and left border would come out above and left of it, under a panel or
// off the screen; nothing would move it back, as the client area stays put
// when the frame comes.
void Fit(QWidget* window) {
  const QRect client = window->geometry();
  const QRect frame = window->frameGeometry();
  const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                         frame.bottom() - client.bottom());
  const std::optional<QRect> available = AvailableAt(window, frame.topLeft());
  if (!available) return;
  const QPoint to = FitOnScreen(client, margins, *available) - QPoint(margins.left(), margins.top());
  if (to == frame.topLeft()) return;
  QWindow* native = window->windowHandle();
  if (margins.isNull() && native) native->setFramePosition(to);
  else window->move(to);
}

// Fitted again once shown, with its frame as far as it is known then (a
// designed place counts the frame in its position until the window is on
// screen), and at the first move or resize that comes with a frame: the
// window manager frames a window only once it is mapped. A window hidden
// again keeps, from then on, where the user has put it.
class FirstShowing : public QObject {
 public:
  explicit FirstShowing(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        shown_ = true;
        QMetaObject::invokeMethod(this, [this] { FitOnce(false); }, Qt::QueuedConnection);
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (shown_) FitOnce(false);
        break;
      case QEvent::Hide:
        if (shown_) FitOnce(true);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void FitOnce(bool hidden) {
    if (!window_ || done_) return;
    done_ = hidden || window_->frameGeometry() != window_->geometry();
    if (!hidden) Fit(window_);
    if (done_) {
      window_->removeEventFilter(this);
      deleteLater();
    }
  }

  QPointer<QWidget> window_;
  bool shown_ = false;
  bool done_ = false;
};

}  // namespace

void PlaceOnScreen(QWidget* window, std::optional<QPoint> designed) {
  // Moved before its native window exists, the position is the frame's
  // whatever frame comes (moved later, the frame would be placed by the
  // client area's position).
  if (designed) {
    const QRect frame(*designed, window->size());
    const std::optional<QRect> available = AvailableAt(window, frame.topLeft());
    window->move(available ? FitOnScreen(frame, *available) : frame.topLeft());
  }
  new FirstShowing(window);
}

}  // namespace screen
