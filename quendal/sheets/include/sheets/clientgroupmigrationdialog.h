#pragma once
// Dialog 296: the migration of a client group of a 3.02.xx configuration. OK with the WDX box checked
// marks the group's clients that have a medium (configuration file or smart card) as WDX-configured;
// cleared, the group becomes a Software group; either way its migration mark is cleared. Cancel
// changes nothing.
#include "platform/ui/dialog.h"

class CVpnClientGroup;

class CClientGroupMigrationFrom302xxDialog : public nbx::ui::Dialog {
 public:
  CClientGroupMigrationFrom302xxDialog(CVpnClientGroup* group, QWidget* parent);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

 private:
  CVpnClientGroup* m_group;  // not owned
  int m_option = 0;
};
