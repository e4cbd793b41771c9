#include "keys/dialogs/installzrtcdrom.h"

#include "app/accessors.h"
#include "app/rights.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/resource.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "qjournal/writers.h"

namespace layout = nbx::ui::layout;
using nbx::ui::kMbIconError;

CInstallZodPersoCdromDialog::CInstallZodPersoCdromDialog(QWidget* parent)
    : CKeyCdromDialog(IDD_INSTALL_ZRT_CDROM, parent, {kZrtIdentificationFile, kZrtIdentificationFile2}) {
  setObjectName("CInstallZodPersoCdromDialog");
  layout::build(*this, "ZRT CDROM Import",
                layout::column({layout::edit(IDC_ZRT_STATUS, layout::kReadOnly),
                                layout::edit(IDC_ZRT_INSTALLED, layout::kReadOnly), DriveItems(),
                                layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "OK", layout::kDefault),
                                             layout::button(nbx::ui::kIdCancel, "Cancel")})}));
  PrepareDriveControls();
  resize(380, 200);
}

bool CInstallZodPersoCdromDialog::OnInitDialog() {
  ShowInstalledCdrom();
  return CKeyCdromDialog::OnInitDialog();
}

void CInstallZodPersoCdromDialog::ShowInstalledCdrom() {
  std::string installed;
  const int ok = CheckZodPersoKeysInstalled(installed);
  SetDlgItemText(IDC_ZRT_STATUS, KeysText::text(ok ? IDS_ZRT_CDROM_INSTALLED : IDS_NO_ZRT_CDROM_INSTALLED));
  SetDlgItemText(IDC_ZRT_INSTALLED, installed);
}

void CInstallZodPersoCdromDialog::ClearZrtKeysDirectory() { nbx::tools::CleanDirectory(GetZrtKeysDirectory()); }

void CInstallZodPersoCdromDialog::OnOK() {
  if (!UpdateData(true) || m_strDrive.empty()) return;
  if (!GetCurrentUserCommandRights(kRightInstallZrtCdrom)) {
    KeysText::message(IDS_ZRT_NOT_ALLOWED, kMbIconError, {GetCurrentUserLogin()});
    return;
  }
  const std::string work = GetZrtKeysDirectory();
  if (!ZrtKeysDirectoryExists() && !CreateZrtKeysDirectory()) return;
  if (!nbx::tools::IsCdromInserted(m_strDrive)) {
    KeysText::message(IDS_INSERT_CDROM, nbx::ui::kMbIconWarning, {m_strDrive});
    return;
  }
  std::string installed;
  if (CheckZodPersoKeysInstalled(installed) &&
      KeysText::message(IDS_REPLACE_ZRT_KEYS, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion, {installed}) !=
          nbx::ui::kIdYes) {
    EndDialog(nbx::ui::kIdOk);
    return;
  }
  ClearZrtKeysDirectory();
  nbx::ui::WaitCursor wait;
  if (!CdromHasEntries(m_strDrive)) {
    KeysText::message(IDS_CDROM_EMPTY, nbx::ui::kMbIconWarning, {m_strDrive});
    ShowInstalledCdrom();
    return;
  }
  // The CD-ROM is copied and every key file read before the card's keys go.
  std::vector<SZrtKeyFile> files;
  if (!CopyCdromTree(m_strDrive, work) || !ReadPersoKeyFiles(nbx::paths::join(work, kKeysFolder), files)) {
    ClearZrtKeysDirectory();
    ShowInstalledCdrom();
    return;
  }
  if (!DestroyPersoKeys()) {
    ClearZrtKeysDirectory();
    ShowInstalledCdrom();
    return;
  }
  ShowInstalledCdrom();
  const int reloaded = InstallPersoKeys(files, m_strIdentification);
  ClearZrtKeysDirectory();
  if (!reloaded) {
    ShowInstalledCdrom();
    return;
  }
  if (CheckZodPersoKeysInstalled(installed)) {
    KeysText::message(IDS_ZRT_KEYS_INSTALLED, nbx::ui::kMbIconInformation, {installed});
    JournalInstallZrtKeys(installed);
  }
  ShowInstalledCdrom();
  EndDialog(nbx::ui::kIdOk);
}
