#pragma once
// Chooses, before a SNAT-by-DSCP update, the Halvex devices that run the feature and the
// configuration of each. "Update" writes the choices into the devices (the others lose the feature)
// and hands the chosen devices, in row order, to the caller, which pushes the file.
#include <vector>

#include "model/osmaldevice.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class QListWidget;

class SNATByDSCPUpdaterDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  explicit SNATByDSCPUpdaterDialog(QWidget* parent = nullptr);
  ~SNATByDSCPUpdaterDialog() override;

  // IDCANCEL at once, after "No VPN Devices", when no Halvex device is installed and registered.
  int DoModal() override;
  const std::vector<COsmalDevice*>& GetSelectedDevices() const { return m_result; }

  bool OnInitDialog() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int item) override { OnRemove(); }

 private:
  nbx::ui::ListCtrl* selected() const;
  QListWidget* available() const;
  void AddAvailable(COsmalDevice* device);
  void AddSelectedRow(COsmalDevice* device);
  void RefreshButtons();
  void OnAdd();
  void OnAddAll();
  void OnRemove();
  void OnRemoveAll();
  void OnSelectConfiguration();
  void OnUpdate();

  std::vector<COsmalDevice*> m_candidates;
  std::vector<COsmalDevice*> m_result;
};
