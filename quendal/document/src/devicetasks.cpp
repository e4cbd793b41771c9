#include "document/devicetasks.h"

#include <atomic>

namespace {
std::atomic<RunMultiDeviceTasksProc> runner{nullptr};
}

void InitDeviceTaskRequest(SDeviceTaskRequest& request, int interrogateFirst, int operation, unsigned timeout,
                           unsigned attempts, SDeviceTaskEntryList* devices, int option) {
  request.run = nullptr;
  request.tasks = nullptr;
  request.interrogateFirst = interrogateFirst;
  request.operation = operation;
  request.timeout = timeout;
  request.attempts = attempts;
  request.devices = devices;
  request.option = option;
}

void SetRunMultiDeviceTasks(RunMultiDeviceTasksProc proc) { runner.store(proc); }

bool HasMultiDeviceTaskRunner() { return runner.load() != nullptr; }

int RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                        int show) {
  RunMultiDeviceTasksProc proc = runner.load();
  return proc ? proc(dialog, document, request, show) : 0;
}

void FreeDeviceTaskEntries(SDeviceTaskEntryList& devices) {
  for (SDeviceTaskEntry* e : devices) delete e;
  devices.clear();
}
