#pragma once
// The CRL store's dialog: the list of the store with Import, Edit and Delete, each change saved at
// once and journalled.
#include "certificates/dialogs/storedialogs.h"

class CRLManagementDialog : public nbx::certificates::CStoreManagementDialog<CRL> {
 public:
  explicit CRLManagementDialog(QWidget* parent);

 protected:
  int LoadStore(List& list) override;
  int SaveStore() override;
  std::vector<std::string> RowTexts(const CRL& r) const override;
  std::unique_ptr<nbx::certificates::CStoreImportDialog<CRL>> MakeImportDialog(bool edit) override;
  void JournalImport(const CRL& r) override;
  void JournalModify(const CRL& r) override;
  void JournalDelete(const CRL& r) override;
};
