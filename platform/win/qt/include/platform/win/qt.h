#pragma once
// Stands in for the message loop of the user-interface thread: Qt's event loop drains that thread's
// message queue, one queued message per Qt event, so posted messages and Qt events are handled in
// the order they were posted; WM_QUIT ends the loop (QCoreApplication::exit with its code). A
// pumping wait on that thread (MsgWaitForMultipleObjects, GetMessage) runs Qt's events while it
// waits and leaves the queue to its caller; a modal loop that those events open (QDialog::exec)
// drains the queue meanwhile, sent messages included, as any message loop does. This header is free
// of Qt.
#include "platform/win/win.h"

namespace nbx::win::qt {

// Call on the GUI thread once the QCoreApplication exists: makes it the user-interface thread
// (UiThreadId). Call detach before the application object goes.
void attach();
void detach();

// RAII form of attach/detach.
class Attachment {
 public:
  Attachment() { attach(); }
  ~Attachment() { detach(); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
};

}  // namespace nbx::win::qt
