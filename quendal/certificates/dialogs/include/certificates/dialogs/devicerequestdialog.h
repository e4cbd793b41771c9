#pragma once
// The base of the modeless windows that read from and write to one device through secured requests:
// the device's open window while it lives, a report window for the answers, and a busy state during
// which Escape and Alt+F4 leave the window open and the wait cursor shows.
#include <vector>

#include "kelvet/snmpmibobject.h"
#include "model/xelobject.h"
#include "platform/tools/base_dialog.h"
#include "platform/win/win.h"

class CVpnDevice;

namespace nbx::certificates {

class CDeviceRequestDialog : public CBaseDialog, public CObjectPropertySheet {
 public:
  CDeviceRequestDialog(int templateId, CVpnDevice* device, QWidget* parent);
  ~CDeviceRequestDialog() override;

  void OnCancel() override;
  void OnClose() override;
  void PostNcDestroy() override { delete this; }
  void Restore() override;

  bool IsBusy() const { return m_busy; }
  nbx::win::HWND ReportWindow() const { return m_window; }

 protected:
  // A message of the report window; false for one the dialog does not handle (the window's own
  // messages while it is made and destroyed reach this base's).
  virtual bool OnReport(nbx::win::UINT, nbx::win::WPARAM, nbx::win::LPARAM, nbx::win::LRESULT&) { return false; }
  // Sends a GET (read) or SET of the objects, its answer reported as `message` with the cookie. With
  // `managerTimes` the time-out and attempts are the local manager's (none: false after its
  // message), else 300 seconds and one attempt. False, after a message, when nothing was sent.
  bool Send(bool read, bool managerTimes, unsigned message, nbx::win::LPARAM cookie,
            const std::vector<CSnmpMibObject>& objects);
  void SetBusy(bool busy);

  CVpnDevice* m_device;
  bool m_busy = false;

 private:
  nbx::win::HWND m_window = nullptr;
};

}  // namespace nbx::certificates
