#include "platform/ui/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace nbx::ui {

bool isUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void callOnUiThread(const std::function<void()>& f) {
  if (isUiThread()) {
    f();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&f] { f(); }, Qt::BlockingQueuedConnection);
}

}  // namespace nbx::ui
