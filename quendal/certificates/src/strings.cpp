/*
 * Supplies the English texts behind the certificate, CRL, OCSP and package screens, and hands them
 * to the UI layer in one block keyed by message id. Code elsewhere refers to a text by its id, so
 * wording can change here without touching the callers, as long as the numbered placeholders keep
 * their meaning. The block is passed over once per process, however many callers ask for it. The
 * table holds labels and column heads as well as whole error messages, several of which the
 * package tests look up by id and partly by wording.
 */
#include <mutex>

#include "certificates/resource.h"
#include "platform/ui/strings.h"

namespace nbx::certificates {

// Safe to call from several places and threads: the first call does the work and later ones return
// at once. A caller that arrives while the first is still registering waits for it, so each normal
// return means that the whole table has been handed over. It takes no arguments and reports
// nothing, so a caller learns of a failure only through an exception.
void RegisterCertificateStrings() {
  // The flag has to be static to outlive the call. As a plain local it would be new on each entry,
  // and the table would then be registered again every time the function ran.
  static std::once_flag once;
  // If the lambda throws, the flag stays unset, the exception reaches the caller and the next call
  // tries again. The lambda must not lead back into this function, since a nested call on the same
  // flag would wait for itself.
  std::call_once(once, [] {
    // Placeholders are numbered by argument, so a new wording may move them but must keep their
    // meaning: IDS_LIFETIME_RANGE takes the field, then the lower and upper bound. Some ids share
    // a text, such as IDS_CA_EMPTY_NAME and IDS_CA_BAD_NAME, and need the same edit. The two
    // filters are label and pattern pairs split by "|" and closed by "||", the form MFC file
    // dialogs read. Blanks count too: a test expects "failed - error:  " with two, one from
    // IDS_FILE_WRITE_FAILED and one from the start of its cause.
    ui::registerStrings(kCertificateStrings, {
        {IDS_READ_ERROR_FROM_FILE, "Read Error from file : \"%1\""},
        {IDS_NO_CERTIFICATE, "No certificate installed on NBX."},
        {IDS_NO_VPN_DEVICES, "No VPN Devices"},
        {IDS_CA_LIST_GROUP, "CA Certificate list "},
        {IDS_CRL_LIST_GROUP, "CRL list "},
        {IDS_UPDATE_CA_TITLE, "Update CA Certificates"},
        {IDS_UPDATE_CRL_TITLE, "Update CRL"},
        {IDS_NO_CRL, "No CRL installed on NBX."},
        {IDS_OCSP_LIST_GROUP, "OCSP Certificate list"},
        {IDS_NO_OCSP_CERTIFICATE, "No OCSP certificate installed on NBX."},
        {IDS_UPDATE_OCSP_TITLE, "Update OCSP Certificates"},
        {IDS_NO_APPDATA, "Unable to retrieve the value of \"APPDATA\" environment variable."},
        {IDS_READ_FAILED, "An error occured while reading file \"%1\".\nError: %2"},
        {IDS_OPEN_FAILED, "An error occured while opening file \"%1\".\nError: %2"},
        {IDS_CA_COLUMN_NAME, "Name"},
        {IDS_CA_COLUMN_EXPIRATION, "Expiration date"},
        {IDS_CA_COLUMN_COMMENTS, "Comments"},
        {IDS_CA_IMPORT_TITLE, "Import CA certificate"},
        {IDS_COPY_FAILED, "An error occured while copying file \"%1\".\nError: %2"},
        {IDS_CA_CONFIRM_DELETE, "Do you really want to delete the selected CA certificate(s)?"},
        {IDS_CA_EDIT_TITLE, "Edit CA certificate"},
        {IDS_WRITE_OPEN_FAILED, "Opening configuration file \"%1\" in write access failed.\n%2"},
        {IDS_WRITE_FAILED, "Error while writing in configuration file \"%1\".\n%2"},
        {IDS_CA_EMPTY_PATH, "CA certificate file path cannot be empty."},
        {IDS_CA_EMPTY_NAME, "Invalid name.\nThe CA certificate name is a string of at most %1 characters, consisting "
                            "of letters, digits, spaces, \"-\" and \"_\"."},
        {IDS_CA_DUPLICATE, "CA certificate \"%1\" already exists."},
        {IDS_CA_BAD_NAME, "Invalid name.\nThe CA certificate name is a string of at most %1 characters, consisting "
                          "of letters, digits, spaces, \"-\" and \"_\"."},
        {IDS_CA_FILTER, "PEM files (*.pem)|*.pem|CRT files (*.crt)|*.crt|All Files (*.*)|*.*||"},
        {IDS_CA_INVALID, "Invalid CA certificate."},
        {IDS_CRL_COLUMN_NAME, "Name"},
        {IDS_CRL_COLUMN_COMMENTS, "Comments"},
        {IDS_CRL_COLUMN_LAST_UPDATE, "Last update"},
        {IDS_CRL_COLUMN_NEXT_UPDATE, "Next update"},
        {IDS_CRL_CONFIRM_DELETE, "Do you really want to delete the selected CRL(s)?"},
        {IDS_CRL_EDIT_TITLE, "Edit CRL"},
        {IDS_CRL_IMPORT_TITLE, "Import CRL"},
        {IDS_CRL_EMPTY_PATH, "CRL file path cannot be empty."},
        {IDS_CRL_EMPTY_NAME, "Invalid name.\nThe CRL name is a string of at most %1 characters, consisting of "
                             "letters, digits, spaces, \"-\" and \"_\"."},
        {IDS_CRL_DUPLICATE, "CRL \"%1\" already exists."},
        {IDS_CRL_BAD_NAME, "Invalid name.\nThe CRL name is a string of at most %1 characters, consisting of letters, "
                           "digits, spaces, \"-\" and \"_\"."},
        {IDS_CRL_FILTER, "PEM files (*.pem)|*.pem|CRL files (*.crl)|*.crl|All Files (*.*)|*.*||"},
        {IDS_CRL_INVALID, "Invalid CRL."},
        {IDS_CA_COLUMN_START, "Start date"},
        {IDS_LIFETIME_RANGE, "\"%1\" out of range.\nLifetime must be between %2 and %3 seconds."},
        {IDS_FIELD_EMPTY, "Field \"%1\" cannot be empty."},
        {IDS_TAB_GENERAL, "General"},
        {IDS_TAB_ALGORITHMS, "Algorithms"},
        {IDS_TAB_SUBNETS, "Subnets"},
        {IDS_OCSP_MANAGEMENT_TITLE, "OCSP certificates management"},
        {IDS_OCSP_IMPORT_TITLE, "Import OCSP certificate"},
        {IDS_OCSP_EDIT_TITLE, "Edit OCSP certificate"},
        {IDS_ESP_ENCRYPTION_NOT_ALLOWED, "ESP encryption algorithm not allowed in Full IPSEC DR mode."},
        {IDS_ESP_INTEGRITY_NOT_ALLOWED, "ESP integrity algorithm not allowed in Full IPSEC DR mode."},
        {IDS_ESP_DH_NOT_ALLOWED, "ESP Diffie-Hellman algorithm not allowed in Full IPSEC DR mode."},
        {IDS_ESP_ESN_NOT_ALLOWED, "ESP ESN algorithm not allowed in Full IPSEC DR mode."},
        {IDS_CRYPTO_ERROR, "Crypto error."},
        {IDS_PATH_OUTSIDE_STORE, "The stored file \"%1\" is not inside its store's folder: it is left alone."},
        {IDS_STORE_IN_USE, "The process cannot access the file because it is being used by another process."},
        {IDS_ALG_AUTO, "Auto"},
        {IDS_ALG_AES256_CBC, "AES256-CBC"},
        {IDS_ALG_HMAC_SHA1, "HMAC-SHA1"},
        {IDS_ALG_HMAC_SHA256, "HMAC-SHA256"},
        {IDS_ALG_MODP1536, "DH5 (modp1536)"},
        {IDS_ALG_PRF_SHA256, "HMAC-SHA256"},
        {IDS_ALG_AES256_GCM, "AES256-GCM"},
        {IDS_ALG_AES256_CTR, "AES256-CTR"},
        {IDS_ALG_ECP256, "ECP256"},
        {IDS_ALG_BRAINPOOL, "BrainpoolP256r1"},
        {IDS_ALG_ESN, "ESN"},
        {IDS_ALG_NO_ESN, "No ESN"},
        {IDS_ALG_ECDSA, "ECDSA"},
        {IDS_ALG_ECSDSA, "ECSDSA"},
        // the package files
        {IDS_CONF_WRITE_FAILED, "Error while writing to configuration file \"%1\".\n%2"},
        {IDS_CONF_WRITE_OPEN_FAILED, "Opening configuration file \"%1\" in write access failed.\n%2"},
        {IDS_PARAMS_WRITE_OPEN_FAILED, "Opening configuration parameters file \"%1\" in write access failed.\n%2"},
        {IDS_PACKAGE_ARCHIVE_FAILED,
         "An error occured while creating external device configuration \"%1\".\nConfiguration not created."},
        {IDS_STDIO_OPEN_FAILED, "CStdioFile::Open(%1) failed - error: %2."},
        {IDS_FILE_WRITE_FAILED, "CFile::Write(%1) failed - error: %2."},
        {IDS_FILE_CLOSE_FAILED, "CFile::Close(%1) failed - error: %2."},
        {IDS_CREATEFILE_FAILED, "CreateFile(%1) failed - error: %2."},
        {IDS_READFILE_FAILED, "ReadFile(%1) failed - error: %2."},
        {IDS_PACKAGE_NAME_NOT_PLAIN,
         "The external device configuration name \"%1\" does not make a file name inside its folder: nothing "
         "is written."},
        {IDS_PSK_NOT_DECIPHERED,
         "A pre-shared key of \"%1\" cannot be deciphered with this console's card: it is left empty."},
        {IDS_PSK_NOT_ENCIPHERED,
         "The pre-shared keys cannot be enciphered on the card: \"%1\" is not written."},
        {IDS_PACKAGE_CHOICE_MISSING,
         "Tunnel %1 of external device configuration \"%2\" lacks an algorithm that its proposals need: no "
         "configuration is generated."},
        {IDS_PACKAGE_UNSAFE_VALUE,
         "An identity or key of tunnel %1 of external device configuration \"%2\" holds a quote, a line break "
         "or a NUL character: no configuration is generated."},
    });
  });
}

}  // namespace nbx::certificates
