/*
 * Asks how a migrated client group is to be treated and applies the answer to the group's model
 * object. The check box starts from the group's present type, DoDataExchange moves it into
 * m_option, and OnOK then either marks the clients that have a medium or turns the whole group
 * into a software one.
 */
#include "sheets/clientgroupmigrationdialog.h"

#include "model/clients.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "sheets/resource.h"

CClientGroupMigrationFrom302xxDialog::CClientGroupMigrationFrom302xxDialog(CVpnClientGroup* group, QWidget* parent)
    : Dialog(IDD_CLIENT_GROUP_MIGRATION_302, parent), m_group(group) {
  using namespace nbx::ui::layout;
  build(*this, "Migration from 3.02.xx",
        column({
            label(" If the migrated group does not contain WDX clients,\n uncheck the option below.\n\n Caution:\n If WDX "
                  "option is choosen, all clients with a medium\n are considered as WDX clients.",
                  kPlainText),
            check(IDC_MIGRATION_WDX_PROVIDER, "WDX Crypto Service provider"),
            row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault), button(nbx::ui::kIdCancel, "Cancel")}),
        }));
}

bool CClientGroupMigrationFrom302xxDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // Without a group the box is not ticked here, and OnOK then closes without changing anything.
  if (m_group && m_group->IsClientType1()) CheckDlgButton(IDC_MIGRATION_WDX_PROVIDER, 1);
  return true;
}

void CClientGroupMigrationFrom302xxDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Check(dx, IDC_MIGRATION_WDX_PROVIDER, m_option);
}

void CClientGroupMigrationFrom302xxDialog::OnOK() {
  if (!UpdateData(true)) return;
  if (m_group) {
    // For example, a client with a smart card configuration is marked here, while one with neither
    // a file nor a card is left as it is.
    if (m_option) {
      // Every client with a medium is a WDX client, as the dialog's text says.
      CVpnClientGroup::ClientMap clients;
      m_group->GetClients(clients);
      for (const auto& entry : clients)
        if (entry.first->IsFileConfigurationGenerated() || entry.first->IsSmartCardConfigurationGenerated())
          entry.first->SetInstallerConfigurationGenerated();
    } else {
      m_group->SetSoftwareClientType();
    }
    // Cleared on both branches, but not when the dialog is cancelled or the exchange fails.
    m_group->SetMigrationMark(0);
  }
  EndDialog(nbx::ui::kIdOk);
}
