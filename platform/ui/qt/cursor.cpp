/*
 * Shows a wait cursor for the life of a WaitCursor and translates between numeric cursor ids and
 * Qt shapes. Override cursors form a stack in Qt, so the push in the constructor is matched by one
 * pop in the destructor.
 */
#include "platform/ui/cursor.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace nbx::ui {

WaitCursor::WaitCursor() : active_(true) { QApplication::setOverrideCursor(Qt::WaitCursor); }

WaitCursor::~WaitCursor() {
  if (active_) QApplication::restoreOverrideCursor();
}

void WaitCursor::Restore() {
  if (active_) QApplication::changeOverrideCursor(Qt::WaitCursor);
}

// Unknown ids give the arrow; the result tells whether the wait cursor was asked for.
bool setSystemCursor(QWidget* w, int id) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  switch (id) {
    case kIdcIBeam: shape = Qt::IBeamCursor; break;
    case kIdcWait: shape = Qt::WaitCursor; break;
    case kIdcCross: shape = Qt::CrossCursor; break;
    case kIdcAppStarting: shape = Qt::BusyCursor; break;
    default: break;
  }
  if (w) w->setCursor(shape);
  return id == kIdcWait;
}

int systemCursorOf(const QWidget* w) {
  switch (w->cursor().shape()) {
    case Qt::IBeamCursor: return kIdcIBeam;
    case Qt::WaitCursor: return kIdcWait;
    case Qt::CrossCursor: return kIdcCross;
    case Qt::BusyCursor: return kIdcAppStarting;
    default: return kIdcArrow;
  }
}

}  // namespace nbx::ui
