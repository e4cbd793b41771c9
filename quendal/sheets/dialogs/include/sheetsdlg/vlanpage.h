#pragma once
// The VLAN page of the ZEPH sheet: up to 16 VLANs (number, address, mask) listed, added, modified
// and deleted; the rows are the page's copy, built from the device when the page is first shown.
// The device's VLANs the list cannot show (past 16, a number above 4095, a blank pair, a duplicate)
// are kept as they are and given back after the rows.
#include <cstdint>
#include <vector>

#include "app/resizable.h"
#include "model/vlan.h"
#include "sheets/vlanrows.h"

class CZephDevice;

namespace nbx::ui {
class ListCtrl;
}

class CZephDevicePropertyPage_Vlan : public _CScrollDialog {
 public:
  CZephDevicePropertyPage_Vlan();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  bool IsVlanListChanged();
  void GetVlanRows(CVlanList& list);

  // False (with the refusal's message, if any) when the row is refused.
  bool AddVlanRow(std::uint32_t address, std::uint32_t mask, std::int32_t number);
  void ClearSelection();
  void OnAdd();
  void OnModify();
  void OnDelete();
  void OnListClick();

  CZephDevice* m_device = nullptr;
  std::int32_t m_number = 0;
  int m_selected = -1;
  int m_initialized = 0;
  CVlanList m_kept;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<VlanRow> rows() const;
  void showVerdict(const VlanRowVerdict& verdict);
  void readFields(std::uint32_t& address, std::uint32_t& mask);
  nbx::ui::ListCtrl* list() const;
};
