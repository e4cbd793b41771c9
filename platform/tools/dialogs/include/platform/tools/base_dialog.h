#pragma once
// Stands in for the utility library's dialog base: a dialog that can be registered as the one
// modeless dialog of an operation kind (10: the trap-table viewer), found again by that kind and
// brought forward. A registered dialog leaves the registry when it is destroyed. The registry is
// used from the user-interface thread.
#include "platform/ui/dialog.h"

class CBaseDialog : public nbx::ui::Dialog {
 public:
  using Dialog::Dialog;
  ~CBaseDialog() override;

  // The dialog registered for the operation kind, null when none.
  static CBaseDialog* ActiveOperationDialog(int kind);
  // Registers `dialog` for the kind (null removes the kind's entry); a dialog registered under
  // another kind stays there too.
  static void SetActiveOperationDialog(int kind, CBaseDialog* dialog);
  // Shows, raises and activates the dialog registered for the kind once its window exists:
  // TRUE when there was one to bring forward.
  static int ShowActiveInstanceIfAllowed(int kind);
};
