#pragma once
// A document host whose multi-device runner is a function the test sets: until one is set (and
// after SetRunner(nullptr)) the base host answers. Install it for the test's scope with
// ScopedDocumentHost.
#include <string>

#include "document/devicetasks.h"
#include "document/host.h"

namespace nbx::test {

template <class Base = CDocumentHost>
class RunnerDocumentHostOf : public Base {
 public:
  using Runner = int (*)(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                         int show);
  void SetRunner(Runner runner) { runner_ = runner; }
  // The probe log's texts go to `writer` while one is set (else to the base host).
  using ProbeLogWriter = void (*)(const std::string& text);
  void SetProbeLogWriter(ProbeLogWriter writer) { probeLog_ = writer; }
  void WriteProbeLog(const std::string& text) override {
    if (probeLog_)
      probeLog_(text);
    else
      Base::WriteProbeLog(text);
  }
  bool HasSendingRuns() override { return runner_ != nullptr || Base::HasSendingRuns(); }
  int RunMultiDeviceTasks(CQuendalTasksDialog* dialog, CQuendalDocument* document, SDeviceTaskRequest* request,
                          int show) override {
    return runner_ ? runner_(dialog, document, request, show) : Base::RunMultiDeviceTasks(dialog, document, request, show);
  }

 private:
  Runner runner_ = nullptr;
  ProbeLogWriter probeLog_ = nullptr;
};
using RunnerDocumentHost = RunnerDocumentHostOf<>;

}  // namespace nbx::test
