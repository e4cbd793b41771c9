/*
 * Shows one client password in a read-only box and overwrites the dialog's own copy when it is
 * destroyed. The password is copied in by the constructor and reaches the control through
 * DoDataExchange.
 */
#include "sheets/clientpassworddialog.h"

#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"
#include "sheets/resource.h"

namespace {
constexpr int kClientPasswordLimit = 16;
}

CDisplayClientPasswordDialog::CDisplayClientPasswordDialog(QWidget* parent)
    : CDisplayClientPasswordDialog(std::string(), parent) {}

CDisplayClientPasswordDialog::CDisplayClientPasswordDialog(const std::string& password, QWidget* parent)
    : Dialog(IDD_DISPLAY_CLIENT_PASSWORD, parent), m_password(password) {
  using namespace nbx::ui::layout;
  build(*this, "Client password",
        column({
            form({field("Password:", edit(IDC_CLIENT_PASSWORD, kReadOnly).limit(kClientPasswordLimit))}),
            row({stretch(), button(nbx::ui::kIdOk, "OK", kDefault)}),
        }));
}

CDisplayClientPasswordDialog::~CDisplayClientPasswordDialog() {
  // The volatile pointer keeps the compiler from dropping writes to a string that is about to be
  // freed.
  volatile char* p = m_password.data();
  for (std::size_t i = 0; i < m_password.size(); ++i) p[i] = 0;
}

void CDisplayClientPasswordDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, IDC_CLIENT_PASSWORD, m_password);
  // The member is held to the same 16 characters as the edit box, so a 20-character password loses
  // its last four.
  if (m_password.size() > kClientPasswordLimit) m_password.resize(kClientPasswordLimit);
}
