#pragma once
// The ZRT key CD-ROM installation (dialog 280, "ZRT CDROM Import"): OK copies the CD-ROM into the
// ZRT Keys working folder, reads every key file, then replaces the card's ZRT key set with them and
// records the installed CD-ROM. Only a user with right 42 installs; replacing an installed set
// needs the operator's consent ("No" ends the dialog with IDOK, nothing changed).
#include "keys/dialogs/cdromdialog.h"

class CInstallZodPersoCdromDialog : public CKeyCdromDialog {
 public:
  explicit CInstallZodPersoCdromDialog(QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void ShowInstalledCdrom();
  void ClearZrtKeysDirectory();
};
