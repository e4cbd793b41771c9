#pragma once
// The wait cursor kept over a window and all its controls while it awaits a device's answer.
#include <QWidget>

inline void SetWaitCursor(QWidget& window, bool wait) {
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (wait)
      w->setCursor(Qt::WaitCursor);
    else
      w->unsetCursor();
  }
  if (wait)
    window.setCursor(Qt::WaitCursor);
  else
    window.unsetCursor();
}
