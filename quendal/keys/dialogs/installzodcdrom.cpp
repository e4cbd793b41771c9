#include "keys/dialogs/installzodcdrom.h"

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "app/rights.h"
#include "app/startup.h"
#include "keys/installed.h"
#include "keys/resource.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "platform/ui/cursor.h"
#include "platform/win/win.h"
#include "qjournal/writers.h"

namespace layout = nbx::ui::layout;
using nbx::ui::kMbIconError;

CInstallZodKeyCdromDialog::CInstallZodKeyCdromDialog(QWidget* parent)
    : CKeyCdromDialog(IDD_INSTALL_ZOD_CDROM, parent, {kZodIdentificationFile}) {
  setObjectName("CInstallZodKeyCdromDialog");
  layout::build(*this, "ZOD CDROM management",
                layout::column({layout::edit(IDC_ZOD_STATUS, layout::kReadOnly),
                                layout::edit(IDC_ZOD_INSTALLED, layout::kReadOnly), DriveItems(),
                                layout::row({layout::stretch(), layout::button(nbx::ui::kIdOk, "OK", layout::kDefault),
                                             layout::button(nbx::ui::kIdCancel, "Cancel")})}));
  PrepareDriveControls();
  resize(380, 200);
}

bool CInstallZodKeyCdromDialog::OnInitDialog() {
  ShowInstalledCdrom();
  return CKeyCdromDialog::OnInitDialog();
}

void CInstallZodKeyCdromDialog::ShowInstalledCdrom() {
  std::string installed;
  const int ok = CheckZodApplicationKeysInstalled(installed);
  SetDlgItemText(IDC_ZOD_STATUS, KeysText::text(ok ? IDS_ZOD_CDROM_INSTALLED : IDS_NO_ZOD_CDROM_INSTALLED));
  SetDlgItemText(IDC_ZOD_INSTALLED, installed);
}

std::uint32_t CInstallZodKeyCdromDialog::InstallZodKeysThread(void* param) {
  nbx::win::CurrentThread()->m_bAutoDelete = false;
  const ZodInstallThreadParams p = *static_cast<ZodInstallThreadParams*>(param);
  p.dialog->m_result = InstallZodKeys(p.source, p.destination, p.dialog->m_strIdentification, p.dialog->m_bCancel);
  return p.dialog->m_result.completed ? 1 : 0;
}

void CInstallZodKeyCdromDialog::OnOK() {
  if (m_pThread) return;
  if (!UpdateData(true) || m_strDrive.empty()) return;
  if (!GetCurrentUserCommandRights(kRightInstallZodCdrom)) {
    KeysText::message(IDS_ZOD_NOT_ALLOWED, kMbIconError, {GetCurrentUserLogin()});
    return;
  }
  if (!CreateZodKeysDirectories()) return;
  if (!nbx::tools::IsCdromInserted(m_strDrive)) {
    KeysText::message(IDS_INSERT_CDROM, nbx::ui::kMbIconWarning, {m_strDrive});
    return;
  }
  if (!CdromHasEntries(m_strDrive)) {
    KeysText::message(IDS_CDROM_EMPTY, nbx::ui::kMbIconWarning, {m_strDrive});
    ShowInstalledCdrom();
    return;
  }
  std::string date;
  const int fresh = CheckZodInstallHistory(m_strIdentification, date);
  if (fresh != 1) {
    // An unreadable history (already reported) refuses as well: it cannot tell.
    if (fresh == 0)
      KeysText::message(IDS_ZOD_ALREADY_INSTALLED, nbx::ui::kMbIconWarning, {m_strIdentification, date});
    ShowInstalledCdrom();
    return;
  }
  ShowInstalledCdrom();
  StopDriveTimer();
  WriteProbeLog("BEGIN : ZOD CDrom install");
  ZodInstallThreadParams params{nbx::paths::join(m_strDrive, kKeysFolder), GetZodKeysDirectory(), this};
  m_bCancel = false;
  m_result = SZodInstallResult();
  bool succeeded = false;
  {
    nbx::ui::WaitCursor wait;
    m_pThread = BeginThreadOrExit(&InstallZodKeysThread, &params);
    int count = 1;
    // The wait answers 0 when the thread's exit code is not 0: the installation succeeded.
    if (CQuendalApp* app = GetQuendalApp()) succeeded = !app->WaitForMultiThreads(count, &m_pThread);
    m_pThread = nullptr;
  }
  WriteProbeLog("END   : ZOD CDrom install");
  if (succeeded) {
    AddZodInstallHistoryEntry(m_strIdentification, date);
    if (m_result.notCopied)
      KeysText::message(IDS_ZOD_FILES_NOT_COPIED, nbx::ui::kMbIconWarning,
                        {m_strIdentification, std::to_string(m_result.notCopied)});
    else
      KeysText::message(IDS_ZOD_KEYS_INSTALLED, nbx::ui::kMbIconInformation, {m_strIdentification});
    JournalInstallZodKeys(m_strIdentification);
    ShowInstalledCdrom();
    EndDialog(nbx::ui::kIdOk);
    return;
  }
  ShowInstalledCdrom();
  if (m_bCancel) {
    EndDialog(nbx::ui::kIdCancel);
    return;
  }
  m_strIdentification = ReadCdromIdentification();
  UpdateData(false);
}

void CInstallZodKeyCdromDialog::OnCancel() {
  m_bCancel = true;
  if (!m_pThread) EndDialog(nbx::ui::kIdCancel);
}
