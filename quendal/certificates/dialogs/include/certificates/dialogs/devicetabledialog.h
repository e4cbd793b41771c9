#pragma once
// The modeless tables of what one device holds: its CA certificates (or OCSP certificates) and its
// CRLs, read from the device (the count, then every row in one request), each row completed from the
// console's store, the details of the one selected row, and the deletion of the selected entries one
// request after the other. The window is the device's open window while it lives.
#include <memory>
#include <vector>

#include "certificates/devicetables.h"
#include "model/xelobject.h"
#include "platform/tools/base_dialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/win/win.h"

class CVpnDevice;

namespace nbx::certificates {

struct DeviceTableDesign;

class CDeviceTableDialog : public CBaseDialog, public CObjectPropertySheet, public nbx::ui::ListOwner {
 public:
  CDeviceTableDialog(DeviceTable table, CVpnDevice* device, QWidget* parent = nullptr);
  ~CDeviceTableDialog() override;

  bool OnInitDialog() override;
  void OnCancel() override;
  void OnClose() override;
  void PostNcDestroy() override { delete this; }
  void Restore() override;
  void Refresh() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

  bool IsBusy() const { return m_busy; }
  nbx::win::HWND ReportWindow() const { return m_window; }

  long OnCountReport(nbx::win::WPARAM slot);
  long OnTableReport(nbx::win::WPARAM slot);
  long OnDeleteReport(nbx::win::WPARAM slot, nbx::win::LPARAM row);

 private:
  void OnDelete();
  void DeleteNextSelected(bool first);
  bool Send(bool read, unsigned message, nbx::win::LPARAM cookie, const std::vector<CSnmpMibObject>& objects);
  void AddRow(DeviceTableRow* record, bool select);
  void ShowDetails();
  void EnableButtons(bool enable);
  void SetBusy(bool busy);
  void Fail(unsigned text);

  DeviceTable m_table;
  const DeviceTableDesign& m_design;
  CVpnDevice* m_device;
  unsigned m_count = 0;
  bool m_busy = false;
  int m_position = -1;  // the selection walk of a deletion
  nbx::ui::ListCtrl* m_list = nullptr;
  nbx::win::HWND m_window = nullptr;
  std::vector<std::unique_ptr<DeviceTableRow>> m_rows;
};

// The CA (OCSP with the flag) and the CRL tables of a device.
class CDisplayCADialog : public CDeviceTableDialog {
 public:
  CDisplayCADialog(CVpnDevice* device, QWidget* parent, int ocsp)
      : CDeviceTableDialog(ocsp ? DeviceTable::OcspCertificates : DeviceTable::CaCertificates, device, parent) {}
};
class CDisplayCRLDialog : public CDeviceTableDialog {
 public:
  CDisplayCRLDialog(CVpnDevice* device, QWidget* parent) : CDeviceTableDialog(DeviceTable::Crls, device, parent) {}
};

}  // namespace nbx::certificates
