#pragma once
// The edit VRRP group dialog: the virtual interfaces of one group (type, VRRP id, address, mask, the
// port of each Halvex member, the VLANs of a type-A interface) and the group's IPsec pair. The rows
// of its list hold the interfaces as text and are read back from their cells; each row keeps its own
// VLAN list. On OK its record holds the interfaces and its needs-edit flag is cleared.
#include <array>
#include <vector>

#include "model/vrrpgroup.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class QComboBox;

class CGroupEditDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  CGroupEditDialog(QWidget* parent, int key, const CGroupsMap& map);
  ~CGroupEditDialog() override;

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

  VrrpGroupStruct m_record;

 private:
  nbx::ui::ListCtrl* list() const { return m_list; }
  void FillFromRecord(const VrrpGroupStruct& record);
  VrrpVirtualInterface ReadRow(int row) const;
  bool ReadEditFields(VrrpVirtualInterface& out);
  void WriteRowCells(int row);
  void UpdateVlanControls(const VrrpVirtualInterface& v);
  void FitColumns();
  bool ValidateFields(const VrrpVirtualInterface& v, bool isAdd);
  bool ValidateAll();
  void CollectRows();
  void ShowSelectedRow();
  void OnAdd();
  void OnModify();
  void OnDelete();
  void OnConfigureVlans();
  void EnableButtons(bool enable);
  int MarkedRow() const;
  void MarkRow(int row);

  int m_key;
  const CGroupsMap& m_map;
  nbx::ui::ListCtrl* m_list;
  QComboBox* m_type;
  std::vector<CVlanList> m_rowVlans;
  int m_memberCount = 0;
  std::array<bool, 4> m_halvex{};
  int m_entryA = 0, m_entryB = 1;
};
