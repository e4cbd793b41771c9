/*
 * Lists the passwords of a group's clients in a two-column table. OnInitDialog fetches the
 * clients, decrypts one password at a time, adds a row for those that qualify and overwrites its
 * working copies before going on. The dialog changes nothing in the group.
 */
#include "sheets/clientspasswordsdialog.h"

#include <cstring>
#include <string>

#include "kelvet/buffer.h"
#include "model/clients.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/resource.h"
#include "sheetsstrings.h"

CDisplayClientsPasswordsDialog::CDisplayClientsPasswordsDialog(QWidget* parent)
    : CDisplayClientsPasswordsDialog(nullptr, parent) {}

CDisplayClientsPasswordsDialog::CDisplayClientsPasswordsDialog(CVpnClientGroup* group, QWidget* parent)
    : Dialog(IDD_DISPLAY_CLIENTS_PASSWORDS, parent), m_group(group) {
  using namespace nbx::ui::layout;
  build(*this, "Clients passwords",
        column({
            report(IDC_CLIENTS_PASSWORDS_LIST, kNoSortHeader).grow(1),
            row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault)}),
        }));
  resize(300, 260);
  // The control exists only once build has run, so the lookup has to follow it.
  m_list = item<nbx::ui::ListCtrl>(IDC_CLIENTS_PASSWORDS_LIST);
}

bool CDisplayClientsPasswordsDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  m_list->SetSingleSelection(true);
  m_list->InsertColumn(0, SheetsText::text(IDS_SHEETS_COLUMN_CLIENT), nbx::ui::kLvcfmtLeft, 194);
  m_list->InsertColumn(1, SheetsText::text(IDS_SHEETS_COLUMN_PASSWORD), nbx::ui::kLvcfmtLeft, 60);
  // Without a group the table keeps its headings and stays empty.
  if (!m_group) return true;
  CVpnClientGroup::ClientMap clients;
  m_group->GetClients(clients);
  for (const auto& entry : clients) {
    CVpnClient* c = entry.first;
    CBuffer password;
    if (!c->GetDecryptedPassword(password)) break;  // message 184 shown; the rows so far stay
    // Only clients with a file configuration and neither certificate are listed; the others are
    // decrypted but get no row.
    if (c->IsFileConfigurationGenerated() && c->GetCertificateData1().empty() && c->GetCertificateData2().empty()) {
      std::string text(reinterpret_cast<const char*>(password.Data()), password.Size());
      // Cuts the text at the first zero byte: an 16-byte buffer holding 8 characters and then
      // zeros gives 8 characters.
      text.resize(std::strlen(text.c_str()));
      const int row = m_list->InsertItem(m_list->GetItemCount(), c->GetName());
      m_list->SetItemText(row, 1, text);
      volatile char* p = text.data();
      for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
    }
    password.Wipe();
  }
  return true;
}
