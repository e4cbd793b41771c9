#pragma once
// The row moves the package dialogs' lists share.
#include "platform/ui/list_ctrl.h"

namespace nbx::certificates {

// The last selected row, -1 for none.
inline int LastSelectedRow(const nbx::ui::ListCtrl& list) {
  int row = -1;
  for (int i = list.GetNextItem(-1, nbx::ui::kLvniSelected); i >= 0; i = list.GetNextItem(i, nbx::ui::kLvniSelected))
    row = i;
  return row;
}
// That row alone selected and focused, scrolled into view, the list given the focus.
inline void SelectOnlyRow(nbx::ui::ListCtrl& list, int row) {
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, nbx::ui::kLvisSelected);
  list.SetItemState(row, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  list.EnsureVisible(row);
  list.setFocus();
}

}  // namespace nbx::certificates
