#pragma once
// The import and edit dialog of a CA or OCSP certificate: the file read, its values shown, the
// record's name and comments typed.
#include "certificates/dialogs/storedialogs.h"

class CACertificateImportAndEditDialog : public nbx::certificates::CStoreImportDialog<CACertificate> {
 public:
  CACertificateImportAndEditDialog(QWidget* parent, const std::string& title);

 protected:
  bool ReadFile(const std::string& path, std::vector<std::string>& fields) override;
};
