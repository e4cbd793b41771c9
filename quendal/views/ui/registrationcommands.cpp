// The tree views' message map of the CIK and Register commands, their exchanges' answers and the
// trap relay's notifications: each entry calls the registration host in force.
#include <functional>
#include <utility>

#include "cikregister/hooks.h"
#include "registration/traps.h"
#include "views/registrationhost.h"
#include "views/treeview.h"
#include "views/viewids.h"

namespace {
// Wires the tree views' CIK and Register commands, and the messages that answer them, to a
// replaceable host object. Each entry asks ViewRegistrationHost() for the host when it runs, so a
// host set later also serves views already wired. Handles() is different: it is asked once, while
// a view registers, and a view refused then gets no entries from that call. A host that handles
// these commands therefore has to be set before the views register.
CViewRegistrationHost g_defaultRegistrationHost;
// Never null: it points to the default host or to the one set, so ViewRegistrationHost can
// dereference it unchecked.
CViewRegistrationHost* g_registrationHost = &g_defaultRegistrationHost;
}  // namespace

CViewRegistrationHost& ViewRegistrationHost() { return *g_registrationHost; }

// Returns null when the default host was in force, so the result can be passed back to restore the
// former state: setting A returns null, and setting null then returns A. The host is not owned and
// must outlive its use here.
CViewRegistrationHost* SetViewRegistrationHost(CViewRegistrationHost* host) {
  CViewRegistrationHost* prev = g_registrationHost == &g_defaultRegistrationHost ? nullptr : g_registrationHost;
  g_registrationHost = host ? host : &g_defaultRegistrationHost;
  return prev;
}

void CQuendalTreeView::RegisterRegistrationCommands() {
  if (!ViewRegistrationHost().Handles()) return;
  using H = CViewRegistrationHost;
  using Update = void (H::*)(CQuendalTreeView&, nbx::ui::CmdUI&);
  // Binds a command and its update handler under one id. Both closures keep the view's pointer or
  // look up the host, never a host pointer.
  auto add = [this](unsigned id, std::function<void(H&)> command, Update update) {
    OnCommandWithGate(
        id, [command = std::move(command)] { command(ViewRegistrationHost()); },
        [this, update](nbx::ui::CmdUI& ui) { (ViewRegistrationHost().*update)(*this, ui); });
  };
  auto on = [this, &add](unsigned id, void (H::*command)(CQuendalTreeView&), Update update) {
    add(id, [this, command](H& h) { (h.*command)(*this); }, update);
  };
  on(ID_SEND_CIK, &H::OnSendCik, &H::OnUpdateSendCik);
  on(ID_REGISTER, &H::OnRegister, &H::OnUpdateRegister);
  on(ID_SEND_CIK_AND_REGISTER, &H::OnSendCikAndRegister, &H::OnUpdateSendCikAndRegister);
  on(ID_UPDATE_FRONT_END, &H::OnUpdateFrontEnd, &H::OnUpdateUpdateFrontEnd);
  // Each row of the table gives three commands with one common update handler. The last argument
  // separates a first run (0) from a retry (1).
  for (const CRegisterFamilyCommands& f : kRegisterFamilyCommands) {
    const int family = f.code;
    add(f.run, [this, family](H& h) { h.RunMultipleRegister(*this, family, 0); }, &H::OnUpdateRegisterFamily);
    add(f.retry, [this, family](H& h) { h.RunMultipleRegister(*this, family, 1); }, &H::OnUpdateRegisterFamily);
    add(f.results, [this, family](H& h) { h.ShowRegisterResults(*this, family); }, &H::OnUpdateRegisterFamily);
  }
  // Start and retry differ only in the 0 or 1 passed on; they share their update handler with the
  // results command.
  add(ID_START_RESTART_SECURE_ADMIN, [this](H& h) { h.OnStartRestartSecureAdmin(*this, 0); },
      &H::OnUpdateStartRestartSecureAdmin);
  add(ID_RETRY_SECURE_ADMIN, [this](H& h) { h.OnStartRestartSecureAdmin(*this, 1); },
      &H::OnUpdateStartRestartSecureAdmin);
  on(ID_SECURE_ADMIN_RESULTS, &H::OnStartRestartSecureAdminResults, &H::OnUpdateStartRestartSecureAdmin);
  on(ID_DEVICES_BLACKLIST, &H::OnDevicesBlacklist, &H::OnUpdateDevicesBlacklist);
  on(ID_DEVICES_WHITE_LIST, &H::OnDevicesWhitelist, &H::OnUpdateDevicesWhitelist);
}

void CQuendalTreeView::RegisterRegistrationMessages() {
  if (!ViewRegistrationHost().Handles()) return;
  namespace win = nbx::win;
  using Answer = long (CViewRegistrationHost::*)(CQuendalTreeView&, std::uintptr_t);
  using TrapAnswer = long (CViewRegistrationHost::*)(CQuendalTreeView&, std::uintptr_t, std::intptr_t);
  // Passes on only the WPARAM; a handler that also needs the LPARAM goes through onTrap.
  auto on = [this](unsigned m, Answer h) {
    m_wnd.On(m, [this, h](win::WPARAM w, win::LPARAM) -> win::LRESULT {
      return (ViewRegistrationHost().*h)(*this, w);
    });
  };
  auto onTrap = [this](unsigned m, TrapAnswer h) {
    m_wnd.On(m, [this, h](win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      return (ViewRegistrationHost().*h)(*this, w, l);
    });
  };
  using H = CViewRegistrationHost;
  on(WM_CIK_ANSWER, &H::OnCikAnswer);
  on(WM_CIK_BEFORE_REGISTER_ANSWER, &H::OnCikBeforeRegisterAnswer);
  on(WM_REGISTER_ANSWER, &H::OnRegisterAnswer);
  // Shares the handler of the plain register answer, which is not told which of the two messages
  // came.
  on(WM_REGISTER_AFTER_CIK_ANSWER, &H::OnRegisterAnswer);
  on(WM_FRONT_END_UPDATE_ANSWER, &H::OnFrontEndUpdateAnswer);
  onTrap(WM_TRAP_CIK_BEFORE_REGISTER_ANSWER, &H::OnTrapCikBeforeRegisterAnswer);
  onTrap(WM_TRAP_REGISTER_ANSWER, &H::OnTrapRegisterAnswer);
  onTrap(WM_TRAP_CIK_ANSWER, &H::OnTrapCikAnswer);
  on(WM_USER_CIK_REQUEST, &H::OnTrapCikRequest);
  on(WM_USER_REGISTER_REQUEST, &H::OnTrapRegisterRequest);
}
