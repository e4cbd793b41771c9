/*
 * Prepares requests for running tasks on several devices, hands them to the document host and
 * deletes the entries of a device list afterwards.
 */
#include "document/devicetasks.h"

#include "document/host.h"

void InitDeviceTaskRequest(SDeviceTaskRequest& request, int interrogateFirst, int operation, unsigned timeout,
                           unsigned attempts, SDeviceTaskEntryList* devices, int option) {
  request.run = nullptr;
  request.tasks = nullptr;
  request.interrogateFirst = interrogateFirst;
  request.operation = operation;
  request.timeout = timeout;
  request.attempts = attempts;
  // Only the pointer is stored, so the list must live as long as the request uses it.
  request.devices = devices;
  request.option = option;
}

int RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                        int show) {
  return DocumentHost().RunMultiDeviceTasks(dialog, document, request, show);
}

void FreeDeviceTaskEntries(SDeviceTaskEntryList& devices) {
  for (SDeviceTaskEntry* e : devices) delete e;
  devices.clear();
}
