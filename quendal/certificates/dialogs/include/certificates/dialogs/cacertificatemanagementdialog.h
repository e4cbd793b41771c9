#pragma once
// The CA certificate store's dialog (with the OCSP flag, the OCSP certificate store's): the list of
// the store with Import, Edit and Delete, each change saved at once and journalled.
#include "certificates/dialogs/storedialogs.h"

class CACertificateManagementDialog : public nbx::certificates::CStoreManagementDialog<CACertificate> {
 public:
  CACertificateManagementDialog(QWidget* parent, int ocsp);
  bool OnInitDialog() override;

 protected:
  int LoadStore(List& list) override;
  int SaveStore() override;
  std::vector<std::string> RowTexts(const CACertificate& r) const override;
  std::unique_ptr<nbx::certificates::CStoreImportDialog<CACertificate>> MakeImportDialog(bool edit) override;
  void JournalImport(const CACertificate& r) override;
  void JournalModify(const CACertificate& r) override;
  void JournalDelete(const CACertificate& r) override;

 private:
  int m_ocsp;
};
