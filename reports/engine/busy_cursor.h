// The busy cursor for work on the GUI thread that may take more than a moment:
// shown while an instance lives, restored on every way out of its scope.
#pragma once

#include <QCursor>
#include <QGuiApplication>

namespace rpt {

class BusyCursor {
 public:
  BusyCursor() : shown_(qGuiApp != nullptr) {
    if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  }
  ~BusyCursor() {
    if (shown_) QGuiApplication::restoreOverrideCursor();
  }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  bool shown_;
};

}  // namespace rpt
