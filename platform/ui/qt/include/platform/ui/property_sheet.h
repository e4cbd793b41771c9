#pragma once
// Stands in for the framework property sheet and page (CPropertySheet, CPropertyPage): a Dialog with
// a tab bar (id 12320) over the pages and the buttons OK (1), Cancel (2), Apply (12321) and Help (9,
// shown after EnableHelp). The protocol is the framework's:
//  - a page is created (OnInitDialog, whose default fills its controls) on its first activation; a
//    page never shown keeps its members as constructed and gets no apply;
//  - activation asks the page being left OnKillActive (default: UpdateData(true)); a refusal keeps it;
//    then the new page OnSetActive (default: reloads its controls from the second activation on); a
//    refusal returns to the page that was active;
//  - OK and Apply: OnKillActive of the active page, then OnApply (default: OnOK(), true) of every
//    created page in order; a page answering false keeps the sheet open on the current page. After a
//    full apply the Apply button is disabled and OK closes the sheet (EndDialog(kIdOk));
//  - Cancel, Escape and the close request: OnQueryCancel of the active page, OnReset of every created
//    page, then EndDialog(kIdCancel);
//  - PropertyPage::SetModified(true) on any page enables Apply; QuerySiblings sends OnQuerySiblings
//    to the other created pages until one answers non-zero.
// DoModal() shows it modally, Create() makes a modeless sheet with buttons, CreateChild(parent) a
// sheet placed inside another window without buttons (Enter and Escape then go to that window).
//
// Use:
//   class CMyPage : public nbx::ui::PropertyPage {
//     CMyPage() : PropertyPage(513, 0) { addControl(1007, new QLineEdit(this)); SetCaption("General"); }
//     void DoDataExchange(nbx::ui::DataExchange& dx) override { nbx::ui::DDX_Text(dx, 1007, m_name); }
//     std::string m_name;
//   };
//   class CMySheet : public nbx::ui::PropertySheet {
//     CMySheet() : PropertySheet("Properties") { AddPage(&m_general); }
//     CMyPage m_general;
//   };
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QTabBar;
class QStackedWidget;
class QPushButton;

namespace nbx::ui {

enum : int { kIdHelp = 9, kIdApplyNow = 12321, kIdTabControl = 12320, kIdWizBack = 12323, kIdWizNext = 12324, kIdWizFinish = 12325 };

class PropertySheet;

class PropertyPage : public Dialog {
 public:
  // captionId 0: the caption is the one given by SetCaption (the template's).
  explicit PropertyPage(int templateId, unsigned captionId = 0);
  ~PropertyPage() override;

  virtual bool OnSetActive();
  virtual bool OnKillActive();
  virtual bool OnApply();
  virtual void OnReset();
  virtual bool OnQueryCancel();
  virtual long long OnQuerySiblings(long long wParam, long long lParam);
  void OnOK() override;      // the page's part of an apply: nothing by default
  void OnCancel() override;  // the page's part of a cancel: nothing by default

  // Enables (or, when no page is modified any more, disables) the sheet's Apply button.
  void SetModified(bool changed = true);
  long long QuerySiblings(long long wParam, long long lParam);
  // The sheet the page was added to (nullptr before AddPage).
  PropertySheet* GetSheet() const { return sheet_; }

  void SetCaption(const std::string& caption);
  std::string GetCaption() const { return caption_; }

 private:
  friend class PropertySheet;
  PropertySheet* sheet_ = nullptr;
  std::string caption_;
  bool firstSetActive_ = true;
};

class PropertySheet : public Dialog {
 public:
  PropertySheet(unsigned captionId, QWidget* parent = nullptr, int selectPage = 0);
  PropertySheet(const std::string& caption, QWidget* parent = nullptr, int selectPage = 0);
  ~PropertySheet() override;

  void AddPage(PropertyPage* page);
  void RemovePage(PropertyPage* page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  PropertyPage* GetPage(int index) const;
  int GetPageIndex(const PropertyPage* page) const;
  // Before creation: the page the sheet will start with.
  PropertyPage* GetActivePage() const { return IsWindowCreated() ? active_ : GetPage(startPage_); }
  int GetActiveIndex() const;
  // Activates a page as the operator's tab click does; false when refused.
  bool SetActivePage(int index);
  bool SetActivePage(PropertyPage* page);

  int DoModal() override;
  bool Create(QWidget* parent = nullptr) override;
  // A sheet without buttons inside `parent` (visible).
  bool CreateChild(QWidget* parent);
  bool IsChild() const { return child_; }

  bool OnInitDialog() override;
  bool OnCommand(int id, int code = kBnClicked) override;

  void SetTitle(const std::string& title) { SetWindowText(title); }
  void EnableHelp(bool show);
  void SetApplyButton(bool show);  // the Apply button is shown unless turned off before creation
  // Runs a button as if pressed: kIdOk, kIdCancel, kIdApplyNow.
  void PressButton(int id);
  long long QuerySiblings(long long wParam, long long lParam, const PropertyPage* from = nullptr);
  QTabBar* GetTabControl() const { return tabs_; }
  QPushButton* button(int id) const;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // OnKillActive of the active page, then OnApply of each created page. True when all agreed.
  bool applyAll();

 private:
  friend class PropertyPage;
  void build();
  void pageChanged(PropertyPage* page, bool changed);
  void tabClicked(int index);
  bool activate(int index, bool killCurrent);
  void showPage(int index);
  void resetPages();
  void forgetPage(PropertyPage* page);

  std::vector<PropertyPage*> pages_;
  std::vector<PropertyPage*> changed_;
  PropertyPage* active_ = nullptr;
  int startPage_ = 0;
  bool child_ = false;
  bool switching_ = false;
  QTabBar* tabs_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QWidget* buttonRow_ = nullptr;
};

}  // namespace nbx::ui
