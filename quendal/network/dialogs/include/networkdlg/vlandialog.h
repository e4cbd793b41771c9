#pragma once
// The VLAN definition dialog: edits one VLAN list in place (a Halvex port's, a VRRP interface's, a
// new device's) within its limits, and gives each new VLAN an SPI of the program's pool. On OK the
// list holds one VLAN per row, then any VLAN the list held that broke a limit when the dialog opened
// (it gets no row and is kept as it was); IsModified tells whether the rows differ from the list.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "model/vlan.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CDevicesVlanDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  // deviceName null: the caption stays "VLAN definition".
  CDevicesVlanDialog(int unused, const char* deviceName, std::uint32_t deviceAddress, CVlanList* list,
                     QWidget* parent = nullptr);
  ~CDevicesVlanDialog() override;

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int IsModified() const { return m_modified; }

  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  nbx::ui::ListCtrl* list() const;
  // The limits of one row; true when the row was added.
  bool AddVlanRow(std::int32_t number, std::uint32_t address, std::uint32_t mask, const CVlan* source);
  // The duplicate test over every row but `skip`; false after its message.
  bool PassesDuplicateTest(std::int32_t number, std::uint32_t address, std::uint32_t mask, int skip);
  bool ReadEntry(std::int32_t& number, std::uint32_t& address, std::uint32_t& mask);
  void ResetEntryFields();
  void OnAdd();
  void OnModify();
  void OnDelete();

  CVlanList* m_edited;
  std::string m_deviceName;
  bool m_hasDeviceName;
  std::uint32_t m_deviceAddress;
  std::deque<CVlan> m_added;           // the VLANs made by Add, the rows' sources
  std::vector<std::size_t> m_refused;  // VLANs of the list that got no row at start-up
  int m_selected = -1;
  int m_number = 0;
  int m_modified = 0;
};
