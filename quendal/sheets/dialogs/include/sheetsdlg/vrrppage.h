#pragma once
// The "Vrrp" page of the ZEPH sheet: the device's share of its VRRP group, shown only; its button
// opens the VRRP groups management and a double-click on a member selects it in the topology view.
#include <cstdint>
#include <functional>

#include "app/resizable.h"
#include "platform/ui/list_ctrl.h"

class CZephDevice;

class CZephDevicePropertyPage_Vrrp : public _CScrollDialog, public nbx::ui::ListOwner {
 public:
  CZephDevicePropertyPage_Vrrp();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnManagement();
  void OnMemberDoubleClick();
  void OnDblClk(nbx::ui::ListCtrl& list, int item) override;

  CZephDevice* m_device = nullptr;
  std::int32_t m_idA = 0, m_idB = 0;
  // Opens the VRRP groups management window (the sheet's opener gives it).
  std::function<void()> m_showManagement;
};
