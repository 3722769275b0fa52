#include "screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace rpt {

QPoint FitOnScreen(const QRect& frame, const QRect& available) {
  // back from the far edge first, then onto the near one, which wins
  const auto axis = [](int start, int length, int low, int extent) {
    return std::max(low, std::min(start, low + extent - length));
  };
  return {axis(frame.x(), frame.width(), available.x(), available.width()),
          axis(frame.y(), frame.height(), available.y(), available.height())};
}

namespace {

// The frame moved where it fits on the screen that holds its top-left.
QPoint Fitted(const QWidget* window, const QRect& frame) {
  QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
  if (!screen) screen = window->screen();
  return screen ? FitOnScreen(frame, screen->availableGeometry()) : frame.topLeft();
}

void Fit(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QPoint to = Fitted(window, frame);
  if (to != frame.topLeft()) window->move(to);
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
  if (designed) window->move(Fitted(window, QRect(*designed, window->size())));
  new FirstShowing(window);
}

}  // namespace rpt
