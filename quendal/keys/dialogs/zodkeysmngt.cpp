/*
 * Shows whether the ZRT key set is installed and the identification of its CD-ROM, and starts an
 * import or a migration. Opening the dialog fills both fields, and an import that ends without OK
 * fills them again. A successful import or migration closes the dialog instead.
 */
#include "keys/dialogs/zodkeysmngt.h"

#include "keys/dialogs/importzodkeys.h"
#include "keys/dialogs/installzrtcdrom.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/resource.h"
#include "platform/tools/tools.h"
#include "platform/ui/layout.h"

namespace layout = nbx::ui::layout;

CZodKeysMngtDialog::CZodKeysMngtDialog(QWidget* parent) : Dialog(IDD_ZRT_CDROM_MANAGEMENT, parent) {
  setObjectName("CZodKeysMngtDialog");
  layout::build(*this, "ZRT CDROM management",
                layout::column({layout::edit(IDC_ZRT_STATUS, layout::kReadOnly),
                                layout::edit(IDC_ZRT_INSTALLED, layout::kReadOnly),
                                layout::row({layout::button(IDC_ZRT_IMPORT, "Import..."),
                                             layout::button(IDC_ZRT_MIGRATE, "Migrate LKC2 CD..."), layout::stretch(),
                                             layout::button(nbx::ui::kIdCancel, "Close", layout::kDefault)})}));
  onCommand(IDC_ZRT_IMPORT, [this] { OnImport(); });
  onCommand(IDC_ZRT_MIGRATE, [this] { OnMigrate(); });
  resize(380, 130);
}

bool CZodKeysMngtDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  EnableDlgItem(IDC_ZRT_IMPORT, true);
  RefreshZrtCdromStatus();
  if (!CPkcsContext::IsLKC4()) ShowDlgItem(IDC_ZRT_MIGRATE, false);
  return true;
}

void CZodKeysMngtDialog::RefreshZrtCdromStatus() {
  std::string installed;
  // The check also refills the application's ZRT key handle table. It sets the identification even
  // when it answers FALSE, so the second field can name a CD-ROM while the status says none is
  // installed.
  const int ok = CheckZodPersoKeysInstalled(installed);
  SetDlgItemText(IDC_ZRT_STATUS, KeysText::text(ok ? IDS_ZRT_CDROM_INSTALLED : IDS_NO_ZRT_CDROM_INSTALLED));
  SetDlgItemText(IDC_ZRT_INSTALLED, installed);
}

void CZodKeysMngtDialog::OnImport() {
  CInstallZodPersoCdromDialog install(nullptr);
  if (install.DoModal() == nbx::ui::kIdOk) {
    SetProgramFolderCurrent();
    OnCancel();
    return;
  }
  // InstallPersoKeys empties the recorded identification before its first reload, so a failed
  // import can leave a state other than the one on display.
  RefreshZrtCdromStatus();
}

void CZodKeysMngtDialog::OnMigrate() {
  CImportZodKeysDialog migrate(nullptr);
  if (migrate.DoModal() == nbx::ui::kIdOk) {
    SetProgramFolderCurrent();
    OnCancel();
  }
}
