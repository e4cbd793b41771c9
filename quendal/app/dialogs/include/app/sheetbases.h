#pragma once
// The bases of the object property sheets and their pages: one sheet-level apply step per press
// of OK or Apply, the sheet's hooks into each page's initialisation, activation and deactivation,
// the pages' modified flags, and error boxes owned by the sheet.
#include <string>

#include "platform/ui/property_sheet.h"

class _CPropertyPageEx;

class _CPropertySheetEx : public nbx::ui::PropertySheet {
 public:
  explicit _CPropertySheetEx(unsigned captionId, QWidget* parent = nullptr, int selectPage = 0);
  explicit _CPropertySheetEx(const std::string& caption, QWidget* parent = nullptr, int selectPage = 0);

  // Stores the applying flag; answers the previous one.
  int SetApplying(int flag);

  virtual int OnPageInitDialog(_CPropertyPageEx* page) { return 1; }
  virtual int OnPageSetActive(_CPropertyPageEx* page) { return 1; }
  virtual int OnPageKillActive(_CPropertyPageEx* page) { return 1; }
  // Once per OK or Apply press, after every page exchanged its data; 0 keeps the sheet open.
  virtual int ApplyChanges() { return 1; }
  // Non-zero while page changes are not applied.
  virtual int HasPendingChanges() = 0;

  // An error box: the application's, or one owned by the sheet with the application title.
  int ShowSheetMessage(const std::string& text, bool useApplicationBox);
  int ShowSheetMessageId(unsigned id, bool useApplicationBox);
  int ShowSheetMessageId1(unsigned id, const std::string& text, bool useApplicationBox);
  int ShowSheetMessageIdNumber(unsigned id, int number, bool useApplicationBox);

 private:
  int applying_ = 0;
};

class _CPropertyPageEx : public nbx::ui::PropertyPage {
 public:
  explicit _CPropertyPageEx(int templateId, unsigned captionId = 0);

  void SetModified(bool changed = true);
  int IsModified() const { return modified_; }
  _CPropertySheetEx* GetParentSheet() const { return parentSheet_; }

  bool OnInitDialog() override;
  bool OnApply() override;
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  _CPropertySheetEx* parentSheet_ = nullptr;
  int modified_ = 0;
};
