#pragma once
// The import and edit dialog of a CRL: the file read, its values shown, the record's name and
// comments typed.
#include "certificates/dialogs/storedialogs.h"

class CRLImportAndEditDialog : public nbx::certificates::CStoreImportDialog<CRL> {
 public:
  CRLImportAndEditDialog(QWidget* parent, const std::string& title);

 protected:
  bool ReadFile(const std::string& path, std::vector<std::string>& fields) override;
};
