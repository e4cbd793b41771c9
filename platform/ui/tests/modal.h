#pragma once
// Drives a modal dialog from inside its own loop: `script` runs once the dialog shows; a dialog still
// open after the script (and a short grace for queued events) is ended with -1 so no test hangs.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "platform/ui/dialog.h"

namespace uitest {

inline int runModal(nbx::ui::Dialog& d, std::function<void()> script) {
  bool done = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done || !d.isVisible()) return;
    done = true;
    poll.stop();
    script();
    QApplication::processEvents();
    if (d.isVisible()) d.EndDialog(-1);
  });
  poll.start();
  return d.DoModal();
}

// The widget with object name `name` inside `root`.
template <class T = QWidget>
T* find(QWidget* root, int id) {
  return root->findChild<T*>(QString::number(id));
}

}  // namespace uitest
