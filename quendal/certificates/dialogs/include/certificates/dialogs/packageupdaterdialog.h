#pragma once
// The first step of "Update external device configurations...": the operator moves installed Halvex
// devices with their keys from Available to Selected and chooses for each the configuration to send
// (or its deletion). The choice is kept in the device; Update ends with IDOK only when every selected
// device has a usable one.
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class COsmalDevice;
class QListWidget;

class PackageUpdaterDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  explicit PackageUpdaterDialog(QWidget* parent = nullptr);
  ~PackageUpdaterDialog() override;

  // After IDOK: the devices of the Selected list, in row order.
  const std::vector<COsmalDevice*>& GetDevices() const { return m_chosen; }

  bool OnInitDialog() override;

  void OnAdd();
  void OnRemove();
  void OnAddAll();
  void OnRemoveAll();
  void OnSelectConfiguration();
  void OnUpdate();
  void UpdateButtons();

  void OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int item) override;

  QListWidget* Available() const;
  nbx::ui::ListCtrl* Selected() const;

 protected:
  // The Halvex devices of the device list that are installed and have their keys and registration
  // (asked quietly), in list order.
  virtual std::vector<COsmalDevice*> CandidateDevices() const;

 private:
  void FillAvailableList();
  void AddDeviceRow(COsmalDevice* device);
  void UpdateDeviceRow(int row);
  COsmalDevice* RowDevice(int row) const;

  std::vector<COsmalDevice*> m_candidates;
  std::vector<COsmalDevice*> m_chosen;
};
