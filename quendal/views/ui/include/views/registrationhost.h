#pragma once
// What a tree view asks of registration: the CIK and Register commands with their update handlers,
// the answers of the exchanges they and the trap runs start, and the trap relay's notifications.
// The view's message map calls the host in force; the composition root installs registration's.
// The default handles nothing, and a view made under it registers none of these.
#include <cstdint>

#include "app/commandids.h"
#include "platform/base/scoped.h"

class CQuendalTreeView;
namespace nbx::ui {
class CmdUI;
}

// A register family's commands: its code (13 MORL, 11 ZEPH, 3 Halvex), the run, its retry, the results.
struct CRegisterFamilyCommands {
  int code;
  unsigned run, retry, results;
};
inline constexpr CRegisterFamilyCommands kRegisterFamilyCommands[] = {
    {13, ID_REGISTER_MORLS, ID_RETRY_REGISTER_MORLS, ID_REGISTER_MORLS_RESULTS},
    {11, ID_REGISTER_ZEPHS, ID_RETRY_REGISTER_ZEPHS, ID_REGISTER_ZEPHS_RESULTS},
    {3, ID_REGISTER_HALVEXES, ID_RETRY_REGISTER_HALVEXES, ID_REGISTER_HALVEXES_RESULTS},
};

class CViewRegistrationHost {
 public:
  virtual ~CViewRegistrationHost() = default;
  // False for the default: the views then have none of the commands and messages below.
  virtual bool Handles() const { return false; }

  // The commands on the view's selection.
  virtual void OnUpdateSendCik(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnSendCik(CQuendalTreeView&) {}
  virtual void OnUpdateRegister(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnRegister(CQuendalTreeView&) {}
  virtual void OnUpdateSendCikAndRegister(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnSendCikAndRegister(CQuendalTreeView&) {}
  virtual void OnUpdateUpdateFrontEnd(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnUpdateFrontEnd(CQuendalTreeView&) {}
  // The register families and the serial lists.
  virtual void OnUpdateRegisterFamily(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void RunMultipleRegister(CQuendalTreeView&, int /*family*/, int /*retry*/) {}
  virtual void ShowRegisterResults(CQuendalTreeView&, int /*family*/) {}
  // The start or restart of the securized administration (retry 1: the last run's failed devices).
  virtual void OnUpdateStartRestartSecureAdmin(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnStartRestartSecureAdmin(CQuendalTreeView&, int /*retry*/) {}
  virtual void OnStartRestartSecureAdminResults(CQuendalTreeView&) {}
  virtual void OnUpdateDevicesBlacklist(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnDevicesBlacklist(CQuendalTreeView&) {}
  virtual void OnUpdateDevicesWhitelist(CQuendalTreeView&, nbx::ui::CmdUI&) {}
  virtual void OnDevicesWhitelist(CQuendalTreeView&) {}

  // The answers (the exchange's slot; the trap runs' also the entry) and the trap relay's
  // notifications (the entry); 1 when the work succeeded.
  virtual long OnCikAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/) { return 0; }
  virtual long OnCikBeforeRegisterAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/) { return 0; }
  virtual long OnRegisterAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/) { return 0; }
  virtual long OnFrontEndUpdateAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/) { return 0; }
  virtual long OnTrapCikBeforeRegisterAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/, std::intptr_t /*entry*/) {
    return 0;
  }
  virtual long OnTrapRegisterAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/, std::intptr_t /*entry*/) { return 0; }
  virtual long OnTrapCikAnswer(CQuendalTreeView&, std::uintptr_t /*slot*/, std::intptr_t /*entry*/) { return 0; }
  virtual long OnTrapCikRequest(CQuendalTreeView&, std::uintptr_t /*entry*/) { return 0; }
  virtual long OnTrapRegisterRequest(CQuendalTreeView&, std::uintptr_t /*entry*/) { return 0; }
};

CViewRegistrationHost& ViewRegistrationHost();
// The previous host; null puts the default back.
CViewRegistrationHost* SetViewRegistrationHost(CViewRegistrationHost* host);

using ScopedViewRegistrationHost = nbx::ScopedInstall<CViewRegistrationHost, SetViewRegistrationHost>;
