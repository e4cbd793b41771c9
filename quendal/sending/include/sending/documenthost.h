#pragma once
// The document's sending runs carried out by this module: the update run to every device or to one,
// and the polling before an action as the runner of every multiple-device command. The shell's host
// derives from it; tests install it for a scope with ScopedDocumentHost.
#include "document/host.h"

class CSendingDocumentHost : public CDocumentHost {
 public:
  bool HasSendingRuns() override { return true; }
  void SendConfigurationToAllDevices(UpdateRunParameters* params) override;
  void SendConfigurationToOneDevice(UpdateRunParameters* params) override;
  int RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                          int show) override;
};
