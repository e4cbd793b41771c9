/*
 * Supplies the CA certificate version of the shared import dialog: a table of control, label and
 * message ids, and a reader that fills the detail fields from a file. Both go to
 * CStoreImportDialog.
 */
#include "certificates/dialogs/cacertificateimportdialog.h"

#include "certificates/readers.h"
#include "certificates/resource.h"

using namespace nbx::certificates;

namespace {
const ImportDialogDesign kCaImportDesign{
    IDD_CA_CERTIFICATE_IMPORT,
    "Import CA certificate",
    231,
    IDC_CA_FILE,
    IDC_CA_NAME,
    IDC_CA_COMMENTS,
    IDC_CA_BROWSE,
    {{3, IDC_CA_ISSUER, "Issuer:", FieldShow::Lines, true}, {4, IDC_CA_SERIAL, "Serial number:", FieldShow::Pairs}},
    {{5, IDC_CA_SUBJECT, "Subject:", FieldShow::Lines, true},
     {6, IDC_CA_START, "Start date:"},
     {7, IDC_CA_EXPIRATION, "Expiration date:"},
     {8, IDC_CA_SHA1, "SHA-1:", FieldShow::Pairs},
     {9, IDC_CA_SHA256, "SHA-256:", FieldShow::Pairs}},
    IDS_CA_FILTER,
    IDS_CA_EMPTY_PATH,
    IDS_CA_EMPTY_NAME,
    IDS_CA_DUPLICATE,
    IDS_CA_BAD_NAME,
    IDS_CA_INVALID,
};
}  // namespace

CACertificateImportAndEditDialog::CACertificateImportAndEditDialog(QWidget* parent, const std::string& title)
    : CStoreImportDialog(kCaImportDesign, parent, title) {}

// Slots 3 to 9 match the field numbers in the table above, issuer first and SHA-256 last, so f
// must already hold ten strings. A reader result other than 1 counts as failure.
bool CACertificateImportAndEditDialog::ReadFile(const std::string& path, std::vector<std::string>& f) {
  return ReadCertificateFile(path, f[3], f[4], f[5], f[6], f[7], f[8], f[9]) == 1;
}
