#pragma once
// The request of one multi-device run (the polling before an action): built by a command on its
// stack, filled by InitDeviceTaskRequest, carried out by the runner that the sending module installs.
#include <list>

class CVpnClassList;
class CVpnDevice;
class CQuendalDocument;
class CQuendalTasks;
class CQuendalTasksDialog;
class CSendInterrogationsBeforeAction;

// One device of a run; allocated and freed by the command.
struct SDeviceTaskEntry {
  CVpnDevice* device = nullptr;
  int single = 0;  // 1 when the command was started on one selected device
};
using SDeviceTaskEntryList = std::list<SDeviceTaskEntry*>;

struct SDeviceTaskRequest {
  CSendInterrogationsBeforeAction* run = nullptr;  // set by the run's job
  CQuendalTasks* tasks = nullptr;                   // set by the runner
  int interrogateFirst = 0;                          // the version phase runs before the requests
  int operation = 0;
  unsigned timeout = 0;   // of every request of the run
  unsigned attempts = 0;  // requests retry attempts - 1 times
  SDeviceTaskEntryList* devices = nullptr;
  int option = 0;
  // What the run left: the devices that succeeded and failed in it. (A run started inside another
  // one leaves the program-wide completed and failed lists to the outer run.)
  std::list<CVpnDevice*> completedDevices, failedDevices;
};

// Operation 1 (change of systems keys at a date).
struct SChangeKeysAtRequest : SDeviceTaskRequest {
  char date[12] = {};  // "%Y%m%d%H%M", no terminator, or "now" padded with zero bytes
  CVpnClassList* classStore = nullptr;
};

// Operation 12 (update at a date, and its retry).
struct SUpdateAtRequest : SDeviceTaskRequest {
  void* updateAtContext = nullptr;  // cleared by the command, set by the runner
};

// Clears run and tasks and sets the other fields in order.
void InitDeviceTaskRequest(SDeviceTaskRequest& request, int interrogateFirst, int operation, unsigned timeout,
                           unsigned attempts, SDeviceTaskEntryList* devices, int option);

// The run, by the document's host (CDocumentHost::RunMultiDeviceTasks): non-zero when the run's
// procedure returned 0.
int RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                        int show);

// Frees the command's entries and empties the list.
void FreeDeviceTaskEntries(SDeviceTaskEntryList& devices);
