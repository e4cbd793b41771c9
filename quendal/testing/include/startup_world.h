#pragma once
// The start-up's world beside a home: the installation's settings it reads (no card module of its
// own, the local address, the "inetd" service with the TFTP server on a free loopback port), and
// its login dialogs driven as the operator does.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/resource.h"

namespace nbx::test {

inline void SetStartupInstallation() {
  using nbx::registry::Root;
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "Pkcs11dllName", "");
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "LocalAddress", "10.1.2.3");
  nbx::tools::SetServiceState(nbx::tools::kInetdService, true, nbx::tools::kServiceStopped);
  nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Address", "127.0.0.1");
  nbx::registry::setInt(Root::LocalMachine, nbx::tools::kTftpKey, "Port", freeUdpPort());
}

// The login dialog: the administrator picked, Login clicked.
inline ModalScript PickAdministrator() {
  return [](QWidget* w) {
    auto* combo = control<QComboBox>(w, IDC_LOGIN_USER);
    if (combo) combo->setCurrentIndex(combo->findText("Administrator"));
    clickLater(w, IDC_LOGIN);
  };
}

// The first login on LKC4: the administrator, the token's PIN, then the new password twice.
inline std::vector<ModalScript> FirstLogin(const std::string& pin, const std::string& password) {
  return {PickAdministrator(), [pin, password](QWidget* w) {
            type(w, IDC_OLD_PASSWORD, pin);
            type(w, IDC_NEW_PASSWORD, password);
            type(w, IDC_CONFIRMATION, password);
            click(w, nbx::ui::kIdOk);
          }};
}

// A later login: the administrator, then the password.
inline std::vector<ModalScript> Login(const std::string& password) {
  return {PickAdministrator(), [password](QWidget* w) {
            control<QLineEdit>(w, IDC_PASSWORD)->setText(QString::fromStdString(password));
            control<QPushButton>(w, nbx::ui::kIdOk)->click();
          }};
}

}  // namespace nbx::test
