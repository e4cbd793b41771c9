#pragma once
// The selective-display management dialog and the property sheet of one family (pages General and
// Members). The management dialog is modeless and deletes itself once closed.
#include <string>
#include <vector>

#include "app/sheetbases.h"
#include "platform/tools/mru.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CSelectiveDisplayFamily;
class CZephDevice;
class CSelectiveDisplayFamilyPropertySheet;

class CSelectiveDisplayFamilyManagementDialog : public nbx::ui::Dialog {
 public:
  explicit CSelectiveDisplayFamilyManagementDialog(QWidget* parent = nullptr);

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void PostNcDestroy() override;

  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnActivate();
  // The family of the selected entry, when it still exists.
  CSelectiveDisplayFamily* GetSelectedFamily() const;

 private:
  void FillList();
  void EnableButtons();
};

// Makes and shows a new management dialog (one per call).
CSelectiveDisplayFamilyManagementDialog* OpenSelectiveDisplayManagementDialog(QWidget* parent);

class CSelectiveDisplayFamilyPropertyPageGeneral : public _CPropertyPageEx {
 public:
  CSelectiveDisplayFamilyPropertyPageGeneral();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  std::string m_name;
  std::string m_comments;
};

class CSelectiveDisplayFamilyPropertyPageMembers : public _CPropertyPageEx, public nbx::ui::ListOwner {
 public:
  CSelectiveDisplayFamilyPropertyPageMembers();
  bool OnInitDialog() override;

  // Runs the name filter over the ZEPH devices; false after message 62597 when the expression is
  // not valid (the list then stays as it was).
  bool ApplyFilter();
  void OnApply_();
  void OnClearHistory();
  void OnAddMembers();
  void OnRemoveMembers();
  // The devices of the Members list, in list order.
  std::vector<CZephDevice*> GetMemberDevices() const;
  static std::string HistoryKey();

  void OnItemChanged(nbx::ui::ListCtrl&, int item, unsigned oldState, unsigned newState) override;

 private:
  void FillHistory();
  void AppendMember(CZephDevice* device);
  void OnAllDevicesSelChange();
  CMru m_history;
  bool m_syncing = false;
};

class CSelectiveDisplayFamilyPropertySheet : public _CPropertySheetEx {
 public:
  // family null: a new family.
  explicit CSelectiveDisplayFamilyPropertySheet(CSelectiveDisplayFamily* family, QWidget* parent = nullptr);

  int ApplyChanges() override;
  int HasPendingChanges() override;
  // The family edited, or the one an apply created (null before).
  CSelectiveDisplayFamily* GetFamily() const { return m_family; }
  bool CreatedFamily() const { return m_created; }

  CSelectiveDisplayFamilyPropertyPageGeneral m_general;
  CSelectiveDisplayFamilyPropertyPageMembers m_members;

 private:
  CSelectiveDisplayFamily* m_family;
  bool m_created = false;
};
