#pragma once
// The LKC2 ZRT key CD-ROM migration on an LKC4 card (dialog 395, "ZRT CDROM Migration"): OK
// converts the CD-ROM in the drive and burns the new one (keys/keymedia.h RunZrtCdromMigration).
// IDOK after a completed run, IDCANCEL when the installed keys could not be saved first; after any
// other failure the dialog stays open.
#include "keys/dialogs/cdromdialog.h"

class CImportZodKeysDialog : public CKeyCdromDialog {
 public:
  explicit CImportZodKeysDialog(QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};
