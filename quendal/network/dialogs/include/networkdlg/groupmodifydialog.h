#pragma once
// The add and modify VRRP group dialog: the member devices of one group and its master, chosen
// among the ZEPH-family devices in router mode of a recent enough version. On OK its record holds
// the members, the master and the IPsec pair of the first member; the interfaces stay when the
// members do, else the group has none until it is edited. Nothing is written to the devices here.
#include <vector>

#include "model/vrrpgroup.h"
#include "platform/ui/dialog.h"

class QComboBox;
class QListWidget;

class CGroupModifyDialog : public nbx::ui::Dialog {
 public:
  // key: the management row of the group, -1 for a new group.
  CGroupModifyDialog(QWidget* parent, int key, const CGroupsMap& map);

  bool OnInitDialog() override;
  void OnOK() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  VrrpGroupStruct m_record;

 private:
  void Fill();
  void OnAddDevice();
  void OnRemoveDevice();
  void RefreshMasterCombo();
  void UpdateInterfaceLimits();
  static bool IsInCombo(QComboBox* combo, const CZephDevice* device);
  void CopyGroupSettings(const VrrpGroupStruct& old, std::uint32_t firstIpsecAddress, std::uint32_t firstIpsecMask);
  std::vector<CZephDevice*> GroupContents() const;

  QComboBox* m_others;
  QComboBox* m_grouped;
  QComboBox* m_masterCombo;
  QListWidget* m_contents;
  int m_source = 0;  // 0: "Devices not in group" had the focus last, 1: "Devices in group"
  int m_key;
  CZephDevice* m_master = nullptr;
  const CGroupsMap& m_map;
  std::vector<CZephDevice*> m_candidates;
  std::vector<CZephDevice*> m_groupedDevices;
};
