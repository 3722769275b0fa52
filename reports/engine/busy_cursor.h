// The busy cursor for work on the GUI thread that may take more than a moment:
// shown while an instance lives, restored on every way out of its scope.
#pragma once

#include "report_template.h"

#include <QCursor>
#include <QGuiApplication>

#include <exception>
#include <functional>
#include <new>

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

// Runs the work behind a button; whatever fails becomes a message that says
// what was being done (`doing`, naming the file) instead of leaving the slot.
inline bool Reported(const QString& doing, QString* error, const std::function<void()>& work) {
  QString message;
  try {
    work();
    return true;
  } catch (const ReportError& e) {
    message = e.Message();
  } catch (const std::bad_alloc&) {
    message = QStringLiteral("Não há memória para %1").arg(doing);
  } catch (const std::exception& e) {
    message = QStringLiteral("Falha inesperada ao %1: %2").arg(doing, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    message = QStringLiteral("Falha inesperada ao %1").arg(doing);
  }
  if (error) *error = message;
  return false;
}

// The same under the busy cursor, for work that shows no progress of its own.
// The cursor is back before the caller shows the message.
inline bool Attempt(const QString& doing, QString* error, const std::function<void()>& work) {
  return Reported(doing, error, [&work] {
    BusyCursor busy;
    work();
  });
}

}  // namespace rpt
