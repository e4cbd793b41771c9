#pragma once
// Stands in for the owner-drawn list box with check boxes (CCheckListBox): a list widget whose items
// carry an automatic check box, an item datum and their own enabled state. A check box the operator
// toggles (mouse or space bar) sends the dialog OnCommand(id, kClbnChkChange); SetCheck sends nothing.
// A disabled item is greyed and its check box cannot be toggled.
//
// Use:
//   auto* list = item<nbx::ui::CheckListBox>(IDC_SUPERVISORS);
//   int i = list->AddString("host (10.0.0.1)", reinterpret_cast<std::uintptr_t>(host));
//   list->SetCheck(i, nbx::ui::kBstChecked);
//   on(IDC_SUPERVISORS, nbx::ui::kClbnChkChange, [this] { SetModified(true); });
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <string>

namespace nbx::ui {

enum : int { kClbnChkChange = 40 };

class CheckListBox : public QListWidget {
 public:
  explicit CheckListBox(QWidget* parent = nullptr);

  // Appends an item (unchecked, enabled); its index.
  int AddString(const std::string& text, std::uintptr_t data = 0);
  int InsertString(int index, const std::string& text, std::uintptr_t data = 0);
  void DeleteString(int index);
  void ResetContent();
  int GetCount() const { return count(); }
  std::string GetText(int index) const;

  void SetItemData(int index, std::uintptr_t data);
  std::uintptr_t GetItemData(int index) const;
  // Index of the item with this datum, -1 when none.
  int FindItemData(std::uintptr_t data) const;

  // kBstUnchecked or kBstChecked.
  void SetCheck(int index, int state);
  int GetCheck(int index) const;

  void Enable(int index, bool enabled = true);
  bool IsEnabled(int index) const;

  // The first item after `startAfter` (-1: from the top, wrapping round) whose text starts with
  // `prefix`, case-insensitively; -1 when none.
  int FindString(int startAfter, const std::string& prefix) const;
  // Likewise for a whole text, case-insensitively.
  int FindStringExact(int startAfter, const std::string& text) const;

  int GetCurSel() const;
  void SetCurSel(int index);

  // Called when the operator toggled the check box of an item (the dialog wires it).
  std::function<void(int index)> checkChanged;

 private:
  int find(int startAfter, const QString& text, bool exact) const;
  void itemChangedByOperator(QListWidgetItem* item);

  int programmatic_ = 0;
};

}  // namespace nbx::ui
