#pragma once
// The routing table a ZEPH-family device holds (template 375), read in two exchanges: the number of
// routes, then every entry in one request. It runs beside the console's other windows and is the
// device's object window; "Refresh" and "Close" stay disabled and the wait cursor stays from the
// first request to the last answer.
#include <cstdint>

#include "model/xelobject.h"
#include "platform/tools/base_dialog.h"
#include "platform/win/wnd.h"
#include "sheets/devicereads.h"

class CVpnDevice;
namespace nbx::ui {
class ListCtrl;
}

class CDisplayRoutingTableDialog : public CBaseDialog, public CObjectPropertySheet {
 public:
  CDisplayRoutingTableDialog(CVpnDevice* device, QWidget* parent);
  ~CDisplayRoutingTableDialog() override;
  // Makes the dialog modeless under `parent` and shows it; null when it could not be made.
  static CDisplayRoutingTableDialog* Open(CVpnDevice* device, QWidget* parent);

  bool OnInitDialog() override;
  void PostNcDestroy() override { deleteLater(); }
  void Restore() override;
  void Refresh() override {}

  void OnRefresh();
  bool IsBusy() const { return m_busy != 0; }

  CVpnDevice* m_device;
  std::uint8_t m_routeCount = 0;
  int m_busy = 0;

 private:
  long OnCount(nbx::win::WPARAM slot);
  long OnEntries(nbx::win::WPARAM slot);
  // Sends the request of the objects; false (buttons enabled again) when nothing was sent.
  bool Send(unsigned message, std::vector<CSnmpMibObject> objects);
  void SetBusy(bool busy);
  void EnableButtons(bool enable);

  nbx::ui::ListCtrl* m_list = nullptr;
  nbx::win::Wnd m_wnd;
};
