/*
 * Proves the operator's identity by the route the card type allows, a password dialog or a login
 * at the RQ7300. Both routes end in one flag, so a cancelled dialog, a missing slot and absent
 * password data are all journalled alike.
 */
#include "app/reauthenticate.h"

#include <string>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/services.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"
#include "rq7300tools/rq7300tools.h"

bool ReauthenticateCurrentUser(QWidget* parent, const std::string& title, const std::string& action) {
  const std::string login = GetCurrentUserLogin();
  bool ok = false;
  if (CPkcsContext::IsLKC4()) {
    // The LKC4 card has no PIN pad: the operator's password again, checked as the login checks it.
    CQuendalApp* app = GetQuendalApp();
    CUser* user = app ? FindUser(app->m_UserList, login) : nullptr;
    // A login that is neither in the user list nor the administrator's leaves `data` empty; no
    // dialog opens then and the result is failure.
    std::string data = user ? user->m_passwordData
                            : login == GetAdministratorLogin() ? GetAdministratorPasswordData() : std::string();
    if (!data.empty()) {
      CEnterPasswordDialog enter(GetSlotCryptoSession(0), login, data, 0, parent);
      ok = enter.DoModal() == nbx::ui::kIdOk;
    }
    FillRandomBuffer(data.data(), data.size());
  } else {
    const CCryptoService& service = CCryptoSession::GetService();
    // The slot count is tested first, so slot 0 is not asked for when there is none.
    ok = service.GetSlotCount() > 0 && WaitForRQ7300UserLogin(parent, title, login, service.GetSlotId(0), 0) != 0;
  }
  if (!ok) JournalUserAuthenticationFailure(login, action, GetLocalIpAddress());
  return ok;
}
