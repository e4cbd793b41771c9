#pragma once
// The SNAT-by-DSCP configurations of every Halvex device (or of one): created, edited and deleted,
// each change journalled and the document marked. Given a device, the dialog only picks one of that
// device's configurations (selection mode), for the updater.
#include "model/osmaldevice.h"
#include "network/snatbydscp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class SNATByDSCPManagementDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  SNATByDSCPManagementDialog(QWidget* parent, int unused, COsmalDevice* device);
  ~SNATByDSCPManagementDialog() override;

  // The configuration "Select" chose (null for none); meaningful after IDOK in selection mode.
  CSNATByDSCPDeviceConfiguration* GetSelectedConfiguration() const { return m_selected; }

  bool OnInitDialog() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int item) override { OnEdit(); }

 private:
  nbx::ui::ListCtrl* list() const;
  void ApplyFilter();
  int AppendRow(CSNATByDSCPDeviceConfiguration* configuration);
  void ShowRow(int row, const CSNATByDSCPDeviceConfiguration& configuration);
  void FocusRow(int row);
  int LastSelectedRow() const;
  void RefreshButtons();
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnSelect();

  bool m_selectionMode;
  COsmalDevice* m_device;
  CSNATByDSCPDeviceConfiguration* m_selected;
  nbx::network::SnatConfigurationList m_all;
};
