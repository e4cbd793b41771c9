#pragma once
// The modeless tables of what one device holds: its CA certificates (or OCSP certificates) and its
// CRLs, read from the device (the count, then every row in one request), each row completed from the
// console's store, the details of the one selected row, and the deletion of the selected entries one
// request after the other. The window is the device's open window while it lives.
#include <memory>
#include <vector>

#include "certificates/devicetables.h"
#include "certificates/dialogs/devicerequestdialog.h"
#include "platform/ui/list_ctrl.h"
#include "platform/win/win.h"

class CVpnDevice;

namespace nbx::certificates {

struct DeviceTableDesign;

class CDeviceTableDialog : public CDeviceRequestDialog, public nbx::ui::ListOwner {
 public:
  CDeviceTableDialog(DeviceTable table, CVpnDevice* device, QWidget* parent = nullptr);
  ~CDeviceTableDialog() override;

  bool OnInitDialog() override;
  void Refresh() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

  long OnCountReport(nbx::win::WPARAM slot);
  long OnTableReport(nbx::win::WPARAM slot);
  long OnDeleteReport(nbx::win::WPARAM slot, nbx::win::LPARAM row);

 protected:
  bool OnReport(nbx::win::UINT message, nbx::win::WPARAM slot, nbx::win::LPARAM cookie,
                nbx::win::LRESULT& result) override;

 private:
  void OnDelete();
  // Sends the deletion of the next row the operator chose; false when none is left.
  bool DeleteNext();
  void AddRow(DeviceTableRow* record, bool select);
  void ShowDetails();
  void EnableButtons(bool enable);
  void Fail(unsigned text);

  DeviceTable m_table;
  const DeviceTableDesign& m_design;
  unsigned m_count = 0;
  // A deletion: the rows selected when the operator confirmed it, and how many were sent.
  std::vector<const DeviceTableRow*> m_deleting;
  std::size_t m_deleted = 0;
  nbx::ui::ListCtrl* m_list = nullptr;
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
