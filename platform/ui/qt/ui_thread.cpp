#include "platform/ui/ui_thread.h"

#include <QCoreApplication>

#include "platform/win/qt.h"
#include "platform/win/win.h"

namespace nbx::ui {

bool isUiThread() {
  win::DWORD ui = win::UiThreadId();
  return !ui || ui == win::GetCurrentThreadId();
}

void callOnUiThread(const std::function<void()>& f) { win::CallOnUiThread(f); }

}  // namespace nbx::ui

namespace {

// The application's thread is the user-interface thread of the message layer from the moment the
// application object exists until it goes, so that calls from workers reach it.
void nbxAttachApplicationThread() {
  nbx::win::qt::attach();
  qAddPostRoutine(nbx::win::qt::detach);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(nbxAttachApplicationThread)
