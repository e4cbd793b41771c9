// The availability of the document and application commands that the views' menus show.
#include "app/accessors.h"
#include "app/rights.h"
#include "document/selectivedisplay.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "viewsupport.h"

namespace {

// Either of these two rights is enough for ID_OPTIONS_GENERAL, which bypasses CheckCommandUIRight.
constexpr int kRightGeneralFirst = 153;
constexpr int kRightGeneralSecond = 154;
constexpr int kNoRight = 0;
constexpr int kAlwaysAllowed = -1;

// An edit in either main view counts, whichever is active; a view not yet made (null) counts as
// not editing.
bool LabelEditOpen() {
  for (CQuendalTreeView* v : {GetMainDomainView(), GetMainTopologyView()})
    if (v && v->IsLabelEditing()) return true;
  return false;
}

bool UpdatesAllowed() { return IsEditableDisplay() != 0; }

}  // namespace

const std::vector<DocumentCommandRow>& DocumentCommandRows() {
  // Built once, on the first call, so the returned reference stays valid for later callers.
  static const std::vector<DocumentCommandRow> rows = {
      {ID_DEVICES_UPDATE, 101, true},        {ID_DEVICES_UPDATE_ALL, 102, true},
      {ID_DEVICES_UPDATE_NEW_KEYS, 105, true}, {ID_FILE_SAVE, 92, true},
      {ID_FILE_SAVE_AS, 93, true},        {ID_FILE_OPEN, 90, true},
      {ID_APP_ABOUT, kAlwaysAllowed, true}, {ID_VIEW_SORT_TOPOLOGY, 69, true},
      {ID_OPTIONS_GENERAL, kNoRight, true}, {ID_LATEST_DIVERSIFICATION_RESULTS, kNoRight, false},
  };
  return rows;
}

void RegisterDocumentCommandUpdates(nbx::ui::CmdTarget& target) {
  for (const DocumentCommandRow& row : DocumentCommandRows()) {
    // The handler outlives this loop, so it captures its own copy of the row.
    const DocumentCommandRow r = row;
    target.onUpdate(static_cast<int>(r.id), [r](nbx::ui::CmdUI& ui) {
      // Returns before the other checks, so this command stays disabled even with a configuration
      // loaded.
      if (r.id == ID_LATEST_DIVERSIFICATION_RESULTS) {
        ui.Enable(false);
        return;
      }
      const bool update = r.id == ID_DEVICES_UPDATE || r.id == ID_DEVICES_UPDATE_ALL || r.id == ID_DEVICES_UPDATE_NEW_KEYS;
      // Later steps run only while `on` holds, so none can undo a refusal: ID_FILE_SAVE during a
      // label edit ends disabled without its right being asked.
      bool on = IsConfigurationLoaded() && !(r.labelGuard && LabelEditOpen());
      if (on && update) on = UpdatesAllowed();
      if (on && r.id == ID_OPTIONS_GENERAL)
        on = GetCurrentUserCommandRights(kRightGeneralFirst) || GetCurrentUserCommandRights(kRightGeneralSecond);
      else if (on)
        on = CheckCommandUIRight(r.id) != 0;
      // Full IPsec DR mode blocks only the new-keys update; the other two update commands keep
      // their result.
      if (on && r.id == ID_DEVICES_UPDATE_NEW_KEYS) on = !IsFullIPsecDRMode();
      ui.Enable(on);
    });
  }
}
