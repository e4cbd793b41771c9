/*
 * Forwards the document's sending requests to the update run and the polling step with their
 * arguments unchanged; only the multi-device task hands a result back to its caller.
 */
#include "sending/documenthost.h"
#include "sending/polling.h"
#include "sending/update.h"

void CSendingDocumentHost::SendConfigurationToAllDevices(UpdateRunParameters* params) {
  RunUpdateSendingAllDevices(params);
}
void CSendingDocumentHost::SendConfigurationToOneDevice(UpdateRunParameters* params) {
  RunUpdateSendingOneDevice(params);
}
int CSendingDocumentHost::RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document,
                                              SDeviceTaskRequest* request, int show) {
  return RunPollingBeforeAction(dialog, document, request, show);
}
