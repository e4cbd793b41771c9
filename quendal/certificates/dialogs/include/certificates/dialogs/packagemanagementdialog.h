#pragma once
// The list of external device configurations. With no device it manages them: Add, Edit and Delete
// write the archive, the parameter file and "Packages.dat" at once and journal the change. With a
// Halvex device it chooses the one to send to that device, or "<Delete current configuration>", and
// shows packages read-only. Every instance loads the store afresh; the records it loads are shared
// with the devices that choose them.
#include <memory>
#include <string>

#include "certificates/packages.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class COsmalDevice;

class PackageManagementDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  PackageManagementDialog(QWidget* parent, COsmalDevice* device = nullptr);
  ~PackageManagementDialog() override;

  // After IDOK in selection mode: the chosen package, the delete entry included.
  std::shared_ptr<Package> GetSelectedPackage() const { return m_selected; }
  const PackageList& Packages() const { return m_packages; }
  nbx::ui::ListCtrl* ListControl() const;

  bool OnInitDialog() override;

  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnSelect();
  void OnDeviceFilterChange();

  void OnItemChanged(nbx::ui::ListCtrl&, int, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl&, int) override { OnEdit(); }

 private:
  void FillPackageList(COsmalDevice* filter);
  void AddPackageRow(Package* package);
  void UpdatePackageRow(int row, const Package& package);
  void UpdateButtons();
  void SelectOnly(int row);
  int LastSelectedRow() const;
  Package* RowPackage(int row) const;
  bool IsDeleteEntry(const Package* package) const { return package && package == m_deleteEntry.get(); }

  bool m_selectionMode;
  COsmalDevice* m_device;
  PackageList m_packages;
  std::shared_ptr<Package> m_selected;
  std::shared_ptr<Package> m_deleteEntry;
  bool m_loaded = false;
};
