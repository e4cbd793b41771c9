/*
 * Lets the user tick up to seven server roles and returns them as one number. The roles passed in
 * become flags before the check boxes are filled, a click brings the flags up to date, and
 * GetRoles packs the flags back into a number after OK.
 */
#include "sheetsdlg/advancedfeaturesdialog.h"

#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "roleboxes.h"
#include "sheets/hostroles.h"
#include "sheets/resource.h"
#include "sheetsdlg/sheetmessage.h"

CAdvancedFeaturesDialog::CAdvancedFeaturesDialog(std::uint32_t roles, QWidget* parent)
    : Dialog(IDD_ADVANCED_FEATURES, parent), m_initialRoles(roles) {
  using namespace nbx::ui::layout;
  std::vector<Item> items = RoleBoxItems(7, 7);
  items.push_back(button(nbx::ui::kIdOk, "OK", kDefault).at(146, 7, 50, 14));
  items.push_back(button(nbx::ui::kIdCancel, "Cancel").at(146, 25, 50, 14));
  build(*this, "Advanced features", fixed(203, 130, std::move(items)));
  for (std::uint32_t role : kServerRoles) onCommand(RoleBoxId(role), [this, role] { OnRoleClicked(role); });
}

bool CAdvancedFeaturesDialog::OnInitDialog() {
  // Ahead of the base call, so that the flags are set before the dialog shows them in its boxes.
  LoadRoleFlags();
  return Dialog::OnInitDialog();
}

void CAdvancedFeaturesDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  for (int i = 0; i < 7; ++i) nbx::ui::DDX_Check(dx, kRoleBoxIds[i], m_flags[i]);
}

void CAdvancedFeaturesDialog::LoadRoleFlags() { RolesToFlags(m_initialRoles, m_flags); }

void CAdvancedFeaturesDialog::StoreRoleFlags() { m_roles = FlagsToRoles(m_flags); }

std::uint32_t CAdvancedFeaturesDialog::GetRoles() {
  StoreRoleFlags();
  return m_roles;
}

void CAdvancedFeaturesDialog::OnRoleClicked(std::uint32_t role) {
  // Checking a box clears the roles it excludes; unchecking one restores nothing. The read after
  // it then picks up the boxes changed by code too.
  if (IsDlgButtonChecked(RoleBoxId(role))) UncheckExcludedRoles(*this, role);
  UpdateData(true);
}

void CAdvancedFeaturesDialog::OnOK() {
  UpdateData(true);
  if (!GetRoles()) {
    ShowPageMessage(*this, IDS_SHEETS_NO_ROLE, {}, nbx::ui::kMbIconInformation);
    return;
  }
  EndDialog(nbx::ui::kIdOk);
}

void CAdvancedFeaturesDialog::OnCancel() { EndDialog(nbx::ui::kIdCancel); }
