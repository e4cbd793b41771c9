#include "keys/dialogs/importzodkeys.h"

#include "keys/keymedia.h"
#include "keys/resource.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"

namespace layout = nbx::ui::layout;

CImportZodKeysDialog::CImportZodKeysDialog(QWidget* parent)
    : CKeyCdromDialog(IDD_ZRT_CDROM_MIGRATION, parent, {kZrtIdentificationFile, kZrtIdentificationFile2}) {
  setObjectName("CImportZodKeysDialog");
  layout::build(*this, "ZRT CDROM Migration",
                layout::column({DriveItems(), layout::row({layout::stretch(),
                                                            layout::button(nbx::ui::kIdOk, "OK", layout::kDefault),
                                                            layout::button(nbx::ui::kIdCancel, "Close")})}));
  PrepareDriveControls();
  resize(360, 140);
}

bool CImportZodKeysDialog::OnInitDialog() {
  CKeyCdromDialog::OnInitDialog();
  SetWindowText(KeysText::text(IDS_ZRT_CDROM_MIGRATION));
  return true;
}

void CImportZodKeysDialog::OnOK() {
  if (!UpdateData(true) || m_strDrive.empty()) return;
  if (!nbx::tools::IsCdromInserted(m_strDrive)) {
    KeysText::message(IDS_INSERT_CDROM, nbx::ui::kMbIconWarning, {m_strDrive});
    return;
  }
  std::string burnError;
  EMigrationResult result;
  {
    nbx::ui::WaitCursor wait;
    result = RunZrtCdromMigration(m_strDrive, burnError);
  }
  if (result == EMigrationResult::Done) return EndDialog(nbx::ui::kIdOk);
  if (result == EMigrationResult::SaveFailed) return EndDialog(nbx::ui::kIdCancel);
  if (!burnError.empty()) KeysText::message(IDS_BURN_FAILED, nbx::ui::kMbIconError, {burnError});
}
