/*
 * Supplies the CRL version of the shared import dialog: its table of controls, labels and message
 * ids, and a reader that fills the detail fields from a file.
 */
#include "certificates/dialogs/crlimportdialog.h"

#include "certificates/readers.h"
#include "certificates/resource.h"

using namespace nbx::certificates;

namespace {
const ImportDialogDesign kCrlImportDesign{
    IDD_CRL_IMPORT,
    "Import CRL",
    183,
    IDC_CRL_FILE,
    IDC_CRL_NAME,
    IDC_CRL_COMMENTS,
    IDC_CRL_BROWSE,
    {{3, IDC_CRL_ISSUER, "Issuer:", FieldShow::Lines, true}},
    {{4, IDC_CRL_SERIAL, "Serial number:", FieldShow::Pairs},
     {5, IDC_CRL_LAST_UPDATE, "Last update:"},
     {6, IDC_CRL_NEXT_UPDATE, "Next update:"},
     {7, IDC_CRL_SHA1, "SHA-1:", FieldShow::Pairs},
     {8, IDC_CRL_SHA256, "SHA-256:", FieldShow::Pairs}},
    IDS_CRL_FILTER,
    IDS_CRL_EMPTY_PATH,
    IDS_CRL_EMPTY_NAME,
    IDS_CRL_DUPLICATE,
    IDS_CRL_BAD_NAME,
    IDS_CRL_INVALID,
};
}  // namespace

CRLImportAndEditDialog::CRLImportAndEditDialog(QWidget* parent, const std::string& title)
    : CStoreImportDialog(kCrlImportDesign, parent, title) {}

// Slots 3 to 8 match the field numbers in kCrlImportDesign, issuer to SHA-256, so f must already
// hold nine strings. A reader result other than 1 counts as failure.
bool CRLImportAndEditDialog::ReadFile(const std::string& path, std::vector<std::string>& f) {
  return ReadCrlFile(path, f[3], f[4], f[5], f[6], f[7], f[8]) == 1;
}
