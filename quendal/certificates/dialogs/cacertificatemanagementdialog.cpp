/*
 * Adapts the shared store management dialog to CA certificates, and to OCSP certificates when the
 * constructor's flag is nonzero. That flag picks the store loaded and saved, the titles and the
 * journal calls, while controls and column headings come from one design.
 */
#include "certificates/dialogs/cacertificatemanagementdialog.h"

#include "certificates/dialogs/cacertificateimportdialog.h"
#include "certificates/resource.h"
#include "qjournal/writers.h"

using namespace nbx::certificates;

namespace {
const ManagementDialogDesign kCaManagementDesign{
    IDD_CA_CERTIFICATE_MANAGEMENT,
    "CA Certificate Management",
    IDC_CA_LIST,
    IDC_CA_IMPORT,
    IDC_CA_EDIT,
    IDC_CA_DELETE,
    IDC_CA_CLOSE,
    {IDS_CA_COLUMN_NAME, IDS_CA_COLUMN_START, IDS_CA_COLUMN_EXPIRATION, IDS_CA_COLUMN_COMMENTS},
    IDS_CA_CONFIRM_DELETE,
};
JournalCertificateValues CaValues(const CACertificate& r) { return {r.GetName(), r.GetIssuer(), r.GetSubject()}; }
}  // namespace

// The base takes its kind from the same ocsp value that m_ocsp keeps for the choices below, so the
// two cannot disagree.
CACertificateManagementDialog::CACertificateManagementDialog(QWidget* parent, int ocsp)
    : CStoreManagementDialog(kCaManagementDesign, CertificateKind(ocsp), parent), m_ocsp(ocsp) {}

bool CACertificateManagementDialog::OnInitDialog() {
  // The design carries the CA caption, so only the OCSP case has to replace it.
  if (m_ocsp) SetWindowText(CertificateText::text(IDS_OCSP_MANAGEMENT_TITLE));
  return CStoreManagementDialog::OnInitDialog();
}

int CACertificateManagementDialog::LoadStore(List& list) { return LoadCaCertificateStore(list, m_ocsp); }
int CACertificateManagementDialog::SaveStore() { return SaveCaCertificateStore(m_records, m_ocsp); }

// The order must follow the column ids in kCaManagementDesign: name, start, expiration, comments.
std::vector<std::string> CACertificateManagementDialog::RowTexts(const CACertificate& r) const {
  return {r.GetName(), r.GetStartDate(), r.GetExpirationDate(), r.GetComments()};
}

std::unique_ptr<CStoreImportDialog<CACertificate>> CACertificateManagementDialog::MakeImportDialog(bool edit) {
  // For example, m_ocsp nonzero with edit false gives IDS_OCSP_IMPORT_TITLE.
  const unsigned title = m_ocsp ? (edit ? IDS_OCSP_EDIT_TITLE : IDS_OCSP_IMPORT_TITLE)
                                : (edit ? IDS_CA_EDIT_TITLE : IDS_CA_IMPORT_TITLE);
  return std::make_unique<CACertificateImportAndEditDialog>(this, CertificateText::text(title));
}

void CACertificateManagementDialog::JournalImport(const CACertificate& r) {
  m_ocsp ? JournalImportOCSPCertificate(CaValues(r)) : JournalImportCACertificate(CaValues(r));
}
void CACertificateManagementDialog::JournalModify(const CACertificate& r) {
  m_ocsp ? JournalModifyOCSPCertificate(CaValues(r)) : JournalModifyCACertificate(CaValues(r));
}
void CACertificateManagementDialog::JournalDelete(const CACertificate& r) {
  m_ocsp ? JournalDeleteOCSPCertificate(CaValues(r)) : JournalDeleteCACertificate(CaValues(r));
}
