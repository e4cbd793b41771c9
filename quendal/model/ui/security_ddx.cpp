/*
 * Carries security settings between a dialog's controls and plain values; only the level travels
 * both ways, the feature bits and the word are just shown.
 */
#include "model/ui/security_ddx.h"

#include <climits>

#include "model/classlist.h"
#include "platform/ui/dialog.h"

using nbx::ui::DataExchange;

void DDX_SecurityLevelCombo(DataExchange& dx, int id, std::uint16_t& level) {
  // Left as it is when the dialog has no such combo.
  constexpr int kUntouched = INT_MIN;
  int index = dx.m_bSaveAndValidate ? kUntouched : SecurityLevelComboIndex(level);
  nbx::ui::DDX_CBIndex(dx, id, index);
  // The sentinel can't be a combo index, so finding it unchanged means nothing was read.
  if (dx.m_bSaveAndValidate && index != kUntouched)
    level = static_cast<std::uint16_t>(SecurityLevelOfComboIndex(index));
}

void DDX_SecurityFeatureChecks(DataExchange& dx, int firstId, std::uint32_t features) {
  if (dx.m_bSaveAndValidate) return;
  bool checks[5];
  SecurityFeatureChecks(features, checks);
  // The boxes need consecutive ids: features 0x41 checks firstId and firstId + 4 and clears the
  // three between.
  for (int i = 0; i < 5; ++i) {
    int state = checks[i] ? nbx::ui::kBstChecked : nbx::ui::kBstUnchecked;
    nbx::ui::DDX_Check(dx, firstId + i, state);
  }
}

void DDX_CheckFromWord(DataExchange& dx, int id, std::uint16_t value) {
  if (dx.m_bSaveAndValidate) return;
  int state = value;
  nbx::ui::DDX_Check(dx, id, state);
}
