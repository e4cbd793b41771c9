/*
 * Writes diagnostic records under the quendal_traps source, ends the program after a failure it
 * cannot continue from, and drains the thread's message queue.
 */
#include "report.h"

#include <cstdlib>
#include <ostream>

#include "app/helpers.h"
#include "dravit/dravit.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "platform/win/win.h"
#include "registration/resource.h"

namespace nbx::registration {

void Report(int severity, const std::string& text) { ReportRecord(severity, "quendal_traps", __LINE__, text); }

void Fatal(const std::string& where, const std::string& text) {
  Report(DRAVIT_ERROR, where + text);
  nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
  std::abort();
}

void PumpWaitingMessages() {
  nbx::win::MSG msg;
  nbx::win::WinThread* thread = nbx::win::CurrentThread();
  // The peek leaves the message queued because PumpMessage takes it out itself; a false answer
  // ends the loop.
  while (nbx::win::PeekMessage(&msg, nullptr, 0, 0, nbx::win::PM_NOREMOVE))
    if (!thread->PumpMessage()) break;
}

}  // namespace nbx::registration
