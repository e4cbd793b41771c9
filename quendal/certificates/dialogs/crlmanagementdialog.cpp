/*
 * Adapts the shared store management dialog to CRLs: it loads and saves the CRL store, turns
 * records into list rows, makes the import or edit dialog and journals each change.
 */
#include "certificates/dialogs/crlmanagementdialog.h"

#include "certificates/resource.h"
#include "certificates/dialogs/crlimportdialog.h"
#include "qjournal/writers.h"

using namespace nbx::certificates;

namespace {
const ManagementDialogDesign kCrlManagementDesign{
    IDD_CRL_MANAGEMENT,
    "CRL Management",
    IDC_CRL_LIST,
    IDC_CRL_IMPORT,
    IDC_CRL_EDIT,
    IDC_CRL_DELETE,
    IDC_CRL_CLOSE,
    {IDS_CRL_COLUMN_NAME, IDS_CRL_COLUMN_LAST_UPDATE, IDS_CRL_COLUMN_NEXT_UPDATE, IDS_CRL_COLUMN_COMMENTS},
    IDS_CRL_CONFIRM_DELETE,
};
// Flattens a record for the journal; unlike certificates, a CRL is logged with its number and both
// update dates.
JournalCrlValues CrlValues(const CRL& r) {
  return {r.GetName(), r.GetIssuer(), r.GetNumber(), r.GetLastUpdate(), r.GetNextUpdate()};
}
}  // namespace

CRLManagementDialog::CRLManagementDialog(QWidget* parent) : CStoreManagementDialog(kCrlManagementDesign, StoreKind::Crls, parent) {}

int CRLManagementDialog::LoadStore(List& list) { return LoadCrlStore(list); }
int CRLManagementDialog::SaveStore() { return SaveCrlStore(m_records); }

// The order must follow the column ids in kCrlManagementDesign: name, last update, next update,
// comments.
std::vector<std::string> CRLManagementDialog::RowTexts(const CRL& r) const {
  return {r.GetName(), r.GetLastUpdate(), r.GetNextUpdate(), r.GetComments()};
}

// Import and edit share one dialog class and differ here only in the title.
std::unique_ptr<CStoreImportDialog<CRL>> CRLManagementDialog::MakeImportDialog(bool edit) {
  return std::make_unique<CRLImportAndEditDialog>(this, CertificateText::text(edit ? IDS_CRL_EDIT_TITLE : IDS_CRL_IMPORT_TITLE));
}

void CRLManagementDialog::JournalImport(const CRL& r) { JournalImportCRL(CrlValues(r)); }
void CRLManagementDialog::JournalModify(const CRL& r) { JournalModifyCRL(CrlValues(r)); }
void CRLManagementDialog::JournalDelete(const CRL& r) { JournalDeleteCRL(CrlValues(r)); }
