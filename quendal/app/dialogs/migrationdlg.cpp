/*
 * Lets the operator switch between LKC2 migration modes 0 and 1, each radio click taking effect at
 * once through SetLkc2MigrationMode. The constructor remembers the mode found on entry,
 * OnInitDialog shows it, OnOK writes the setting, and OnCancel goes back to the remembered mode
 * without saving.
 */
#include "app/migrationdlg.h"

#include "app/accessors.h"
#include "app/migration.h"
#include "app/resource.h"
#include "app/settings.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

CMigrationModeLKC2OptionDlg::CMigrationModeLKC2OptionDlg(QWidget* parent) : Dialog(IDD_MIGRATION_MODE_LKC2, parent) {
  using namespace nbx::ui::layout;
  build(*this, "LKC2 migration",
        column({
            group("Migration mode from varivu RAD LKC2",
                  {label("Specify varivu RAD LKC2 migration mode"),
                   radio(IDC_LKC2_MODE_SMART_CARDS, "Secret number shared with 3 smartcards."),
                   radio(IDC_LKC2_MODE_MANUAL, "Secret number to enter manually."),
                   button(IDC_LKC2_SECRET_NUMBER, "LKC2 secret number", kAlignLeft)}),
            row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault), button(nbx::ui::kIdCancel, "Cancel")}),
        }));
  // Read before any radio handler can run, because OnCancel restores this value. A mode other than
  // 0 or 1 leaves both radios unchecked.
  m_nInitialMode = *GetLkc2MigrationMode();
  m_bSmartCards = m_nInitialMode == 0;
  m_bManual = m_nInitialMode == 1;
  onCommand(IDC_LKC2_MODE_SMART_CARDS, [] { SetLkc2MigrationMode(0); });
  onCommand(IDC_LKC2_MODE_MANUAL, [] { SetLkc2MigrationMode(1); });
  onCommand(IDC_LKC2_SECRET_NUMBER, [] { MigrateLkc2SecretKeys(1); });
}

bool CMigrationModeLKC2OptionDlg::OnInitDialog() {
  CheckDlgButton(IDC_LKC2_MODE_SMART_CARDS, m_bSmartCards);
  CheckDlgButton(IDC_LKC2_MODE_MANUAL, m_bManual);
  return true;
}

void CMigrationModeLKC2OptionDlg::OnOK() {
  m_bSmartCards = IsDlgButtonChecked(IDC_LKC2_MODE_SMART_CARDS) ? 1 : 0;
  m_bManual = IsDlgButtonChecked(IDC_LKC2_MODE_MANUAL) ? 1 : 0;
  // With neither radio checked the current mode is left alone, yet the setting is still saved
  // below.
  if (m_bSmartCards)
    SetLkc2MigrationMode(0);
  else if (m_bManual)
    SetLkc2MigrationMode(1);
  SaveLkc2MigrationModeSetting();
  EndDialog(nbx::ui::kIdOk);
}

void CMigrationModeLKC2OptionDlg::OnCancel() {
  SetLkc2MigrationMode(m_nInitialMode);
  EndDialog(nbx::ui::kIdCancel);
}
