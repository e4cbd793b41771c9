#pragma once
// The ZRT CD-ROM management (dialog 394): whether a ZRT key CD-ROM is installed and which, and the
// ways to bring the ZRT key set onto the card: "Import..." (the installation) and, on LKC4,
// "Migrate LKC2 CD..." (the migration). Either closes it once it succeeded.
#include "platform/ui/dialog.h"

class CZodKeysMngtDialog : public nbx::ui::Dialog {
 public:
  explicit CZodKeysMngtDialog(QWidget* parent = nullptr);
  void RefreshZrtCdromStatus();

 protected:
  bool OnInitDialog() override;
  void OnImport();
  void OnMigrate();
};
