#pragma once
// The profile management dialog, the template-only dialogs of the profiles, and the File menu's
// "Object Profiles" commands.
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"

class CVpnProfile;
class CXelObject;

namespace nbx::ui {
class CmdTarget;
}

class CProfileManagementDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  explicit CProfileManagementDialog(QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  bool OnInitDialog() override;

  // Rows of the profiles of one list, all of one kind; nothing changes for an empty list.
  template <class Profile>
  void FillProfileList(const std::vector<Profile*>& list, int kind);
  void SelectProfileRow(int row);
  void RefreshUsedBy(CVpnProfile* profile);
  void ListUsedByDevices(int filter);
  void ListUsedBySystems(int filter);
  void OnProfileListNotify();
  void OnItemChanged(nbx::ui::ListCtrl& list, int item, unsigned oldState, unsigned newState) override;

  int m_profilesView = 0;  // 0 all, 1 network, 2 ZEPH security, 3 host security
  int m_usedByFilter = 0;  // 0 all, 1..4 device models, 5 hosts, 6 subnets, 7 supervisors
  nbx::ui::ListCtrl* m_profileList = nullptr;
  nbx::ui::ListCtrl* m_usedByList = nullptr;
  CVpnProfile* m_currentProfile = nullptr;

 private:
  void SetupProfileColumns();
  void OnProfilesView(int view);
  void OnFilter(int filter);
  void addProfileRow(CVpnProfile* profile, const std::string& kindText);
  // Rows of the objects of the walk, group after group from `first`.
  void listUsedBy(int filter, std::uint32_t walkFlags, std::uint32_t typeCode, int firstGroup, int lastGroup);
};

// Dialogs that have their template and nothing else.
class CProfileNewDialog : public nbx::ui::Dialog {
 public:
  explicit CProfileNewDialog(QWidget* parent = nullptr);
};
class CProfileAssociationsDialog : public nbx::ui::Dialog {
 public:
  explicit CProfileAssociationsDialog(QWidget* parent = nullptr);
};
class CProfileSelAssociation : public nbx::ui::Dialog {
 public:
  explicit CProfileSelAssociation(QWidget* parent = nullptr);
};
class CProfileGroupAssociation : public nbx::ui::Dialog {
 public:
  explicit CProfileGroupAssociation(QWidget* parent = nullptr);
};
class CObjectsProfilesView : public nbx::ui::Dialog {
 public:
  explicit CObjectsProfilesView(QWidget* parent = nullptr);
};

// Opens the management dialog modally.
void OnProfilesManagement();
// 33109 opens the management dialog; 33110 and 33111 do nothing; all three stay enabled.
void RegisterProfileCommands(nbx::ui::CmdTarget& target);
