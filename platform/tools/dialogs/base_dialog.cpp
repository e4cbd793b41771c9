/*
 * Keeps a map from operation kind to dialog, shared by the whole program. It holds plain pointers
 * and does not own the dialogs; the destructor removes them.
 */
#include "platform/tools/base_dialog.h"

#include <map>

namespace {

std::map<int, CBaseDialog*>& registry() {
  static std::map<int, CBaseDialog*> dialogs;
  return dialogs;
}

}  // namespace

CBaseDialog::~CBaseDialog() {
  auto& dialogs = registry();
  // One dialog may stand under several kinds, so the whole map is scanned; erase returns the next
  // valid iterator.
  for (auto it = dialogs.begin(); it != dialogs.end();) {
    it = it->second == this ? dialogs.erase(it) : std::next(it);
  }
}

CBaseDialog* CBaseDialog::ActiveOperationDialog(int kind) {
  auto it = registry().find(kind);
  return it == registry().end() ? nullptr : it->second;
}

void CBaseDialog::SetActiveOperationDialog(int kind, CBaseDialog* dialog) {
  if (dialog) {
    registry()[kind] = dialog;
  } else {
    registry().erase(kind);
  }
}

int CBaseDialog::ShowActiveInstanceIfAllowed(int kind) {
  CBaseDialog* dialog = ActiveOperationDialog(kind);
  if (!dialog || !dialog->IsWindowCreated()) return 0;
  if (dialog->IsIconic()) dialog->showNormal();
  dialog->ShowWindow(true);
  dialog->raise();
  dialog->activateWindow();
  return 1;
}
