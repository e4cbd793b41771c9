#pragma once
// The profile property sheet with its General and rights pages, the details list of a category's
// commands, and the profiles management dialog (Qt).
#include <list>
#include <string>
#include <vector>

#include "platform/ui/property_sheet.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"

class QListWidget;
class QListWidgetItem;
class ProfilePropertyPage;

// One line of a details list: a command's text and the page's state of it.
struct CCommandNameAndRights {
  std::string name;
  int* right;
};
using CCommandNameAndRightsList = std::list<CCommandNameAndRights*>;

class CProfileDetailsDlg : public nbx::ui::Dialog {
 public:
  CProfileDetailsDlg(CCommandNameAndRightsList* lines, int displayOnly, const std::string& title, int* category,
                     ProfilePropertyPage* page);
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  CCommandNameAndRightsList* m_lines;
  int m_displayOnly;
  std::string m_title;
  int* m_category;
  ProfilePropertyPage* m_page;
  QListWidget* m_list = nullptr;
  std::vector<int> m_shown;  // the boxes as shown (display-only boxes never change)
};

class CProfilePropertySheet;

// A rights page: the categories of one topic of one domain in a check list; Details shows the
// commands of the selected category. The entry states live in the page from the sheet's filling on.
class ProfilePropertyPage : public nbx::ui::PropertyPage {
 public:
  ProfilePropertyPage(int domain, int pageIndex);
  bool OnInitDialog() override;
  bool OnApply() override;
  bool OnKillActive() override;
  virtual void OnCheckChange();
  virtual void OnDetails();
  virtual void OnSelChange();

  const RightsPage& Table() const { return *m_table; }
  int m_displayOnly = 0;
  int m_modified = 0;
  std::vector<int> m_states;  // one per entry in page order, hidden entries included
  CProfilePropertySheet* m_sheet = nullptr;

 private:
  int CategoryOfLine(int line) const;  // entry index of the line's category, -1 for none
  std::vector<int> CommandsOf(int entry) const;
  void SetBox(int line, int state);
  const RightsPage* m_table;
  QListWidget* m_list = nullptr;
  std::vector<int> m_lineEntries;  // entry index of each line
  bool m_filling = false;
};

class ProfilePropertyPage_General : public nbx::ui::PropertyPage {
 public:
  ProfilePropertyPage_General();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  bool OnApply() override;
  bool OnKillActive() override;
  int m_displayOnly = 0;
  std::string m_name, m_description, m_comments;
  int m_modified = 0;
  CProfilePropertySheet* m_sheet = nullptr;
};

#define RQ_RIGHTS_PAGE(cls, domain, index) \
  class cls : public ProfilePropertyPage { \
   public: \
    cls() : ProfilePropertyPage(domain, index) {} \
  };
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_NbxManagement, 0, 0)
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_Scripting, 0, 1)
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_Ciphering, 0, 2)
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_Definition, 0, 3)
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_Monitoring, 0, 4)
RQ_RIGHTS_PAGE(ProfilePropertyPageNbx_Supervision, 0, 5)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_YrtManagement, 1, 0)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_Scripting, 1, 1)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_Ciphering, 1, 2)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_Definition, 1, 3)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_Monitoring, 1, 4)
RQ_RIGHTS_PAGE(ProfilePropertyPageYrt_Supervision, 1, 5)
RQ_RIGHTS_PAGE(ProfilePropertyPageZrt_ZrtManagement, 2, 0)
RQ_RIGHTS_PAGE(ProfilePropertyPageZrt_Personalization, 2, 1)
RQ_RIGHTS_PAGE(ProfilePropertyPageZod_ZodManagement, 3, 0)
RQ_RIGHTS_PAGE(ProfilePropertyPageZod_KeyManagement, 3, 1)
RQ_RIGHTS_PAGE(ProfilePropertyPageQzm_NbxManagement, 4, 0)
#undef RQ_RIGHTS_PAGE

class CProfilePropertySheet : public nbx::ui::PropertySheet {
 public:
  CProfilePropertySheet(CCryptoSession* session, CProfile* profile, CProfileList* profiles, CUserList* users,
                        deviceRightsType domain, QWidget* parent, int displayOnly, unsigned firstPage);
  ~CProfilePropertySheet() override;
  bool OnInitDialog() override;
  virtual bool ApplyProfile();
  bool SwapApplyGuard(bool value);
  CProfile* GetProfile() const { return m_profile; }
  ProfilePropertyPage_General& General() { return *m_general; }
  // The rights pages of the sheet's domain, in order.
  std::vector<ProfilePropertyPage*> RightsPages() const;

 private:
  bool SkipsSlot(int slot) const;  // the LKC4 card keeps slot 20 of NBX and YRT as it is
  int Store();
  bool m_applyGuard = false;
  ProfilePropertyPage_General* m_general;
  std::vector<ProfilePropertyPage*> m_pages;  // all seventeen rights pages
  CProfile* m_profile;
  std::string m_rememberedName;
  deviceRightsType m_domain;
  CProfileList* m_profiles;
  CUserList* m_users;
  CCryptoSession* m_session;
  int m_displayOnly;
};

// "Profiles management": lists the profiles; Add and Edit open the sheet, Delete refuses a profile
// that a user holds.
class CProfileMngtDialog : public CMngtDialog {
 public:
  CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users, const std::string& folder,
                     deviceRightsType domain, QWidget* parent);
  CProfileMngtDialog(CCryptoSession* session, CProfileList* profiles, CUserList* users, const std::string& folder,
                     int option, deviceRightsType domain, QWidget* parent);
  void DisplayProfiles();
  void OnProfileItemChanged() { EnableRecordButtons(); }
  void OnAddProfile();
  void OnEditProfile();
  void OnDeleteProfile();

 protected:
  void Display() override { DisplayProfiles(); }
  void OnAdd() override { OnAddProfile(); }
  void OnEdit() override { OnEditProfile(); }
  void OnDelete() override { OnDeleteProfile(); }

 private:
  CProfile* SelectedProfile() const;
};
