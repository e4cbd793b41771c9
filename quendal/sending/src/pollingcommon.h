#pragma once
// Helpers of the polling run's sources: its texts and boxes, row endings by report code, posting
// to the answers window and the worker start.
#include <string>
#include <vector>

#include "app/helpers.h"
#include "platform/ui/moduletext.h"
#include "platform/win/win.h"
#include "pollingresource.h"
#include "sending/polling.h"

class CVpnDevice;

namespace nbx::polling {

void RegisterPollingStrings();
using PollingText = ui::ModuleText<kPollingModule, RegisterPollingStrings, AppTitle>;
void PollTaskMessage(CQuendalTasks* tasks, unsigned id);

// The row's end: progress complete, the state, and the text (its "%1" the device's name) at that
// level.
void EndRow(CVpnInterrogationsBeforeAction* record, unsigned state, unsigned textId, unsigned level);
// A failed answer by report code: 660 Timeout, 62309 Cancelled, else the text and state given.
void EndRowByCode(CVpnInterrogationsBeforeAction* record, int code, unsigned otherText, unsigned otherState);
// A successful device: progress complete, state, completed list.
void EndRowCompleted(CVpnInterrogationsBeforeAction* record, unsigned state);
void AppendCompleted(CVpnDevice* device);
void AppendFailed(CVpnDevice* device);

// The local cryptography error of a sending step: box 617, then message 1045 for the record; a
// post that fails closes the record on the spot.
void LocalCryptoError(CVpnInterrogationsBeforeAction* record);
// The console's local date ("%d%m%y", arc.128.16.0) and time ("%H%M%S", arc.128.17.0).
void AppendPollingDateTime(CComRequest& request);
// Starts a worker of the run (the end is fatal when it cannot start); not deleted automatically.
nbx::win::WinThread* StartPollingWorker(nbx::win::DWORD (*proc)(void*), void* param);

}  // namespace nbx::polling
