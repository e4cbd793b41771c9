#pragma once
// The VRRP groups management window: every VRRP group of the open topology in a private working
// set, edited with the add/modify and edit dialogs and written into the devices on Close. At most
// one window per plane (0: configuration, 1: real), top level; its destructor empties its slot.
#include "network/vrrpgroups.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CObjectWindowKind;
class CVpnDevice;
class QComboBox;

class CDevicesVrrpGroups : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  static constexpr int kPlanes = 2;
  explicit CDevicesVrrpGroups(int plane);
  ~CDevicesVrrpGroups() override;

  // The open window of the plane; null when none.
  static CDevicesVrrpGroups* Instance(int plane);
  // Brings the plane's window to the front, else creates, shows and keeps a new one.
  static CDevicesVrrpGroups* Show(int plane);

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void PostNcDestroy() override;
  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int item) override;

  // Rebuilds the working set from the devices; unapplied changes are lost.
  void Refresh();
  // The row of the device's group shows the device's current name.
  void RefreshDeviceRow(CVpnDevice* device);
  void BringToForeground();
  int SelectGroupOfDevice(CZephDevice* device);

  const CVrrpWorkingSet& WorkingSet() const { return m_set; }

 private:
  nbx::ui::ListCtrl* list() const { return m_list; }
  void FillRows();
  void RefreshRow(int row);
  void SelectRow(int row);
  void FillSearchCombo();
  void UpdateButtons();
  void SetBusy(bool busy);
  void OnAdd();
  // Runs the dialog on the focused row: true after OK, with the row and its record before and after.
  template <class Dialog>
  bool RunRowDialog(int& row, VrrpGroupStruct& before, VrrpGroupStruct& after);
  void OnModify();
  void OnEdit();
  void OnDelete();
  void OnSearchTyped();
  void OnSearchChosen();

  int m_plane;
  bool m_canModify = false;
  bool m_busy = false;
  nbx::ui::ListCtrl* m_list;
  QComboBox* m_search;
  CVrrpWorkingSet m_set;
};

// The shell's closing and refreshing of all object windows reaches the VRRP groups windows: both
// are counted and closed without applying; only the configuration plane's is refreshed.
CObjectWindowKind& VrrpGroupsWindows();
