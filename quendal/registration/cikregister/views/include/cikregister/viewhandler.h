#pragma once
// Registration's handler of the tree views' CIK and Register commands, the answers of the
// exchanges they and the trap runs start, and the trap relay's notifications. One handler serves
// every view; each call is given the view it is for.
#include <cstdint>
#include <string>

#include "cikregister/hooks.h"
#include "views/registrationhost.h"

namespace nbx::cikregister {

// The exchanges' host over the views: the frame's cursor, the front ends, the administration-flow
// keys.
class CViewExchangeHost : public CExchangeHost {
 public:
  void SetCursor(int wait) override;
  int UpdateFrontEnds(CZephDevice* device, int derive, const std::string& serial, int operation, int show,
                      int localOnly) override;
  int MakeAdminFlowKeys(CZephDevice* device, CCryptoKey& cipher, CCryptoKey& integrity) override;
};

class CCikRegisterHandler : public CViewRegistrationHost {
 public:
  bool Handles() const override { return true; }

  void OnUpdateSendCik(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnSendCik(CQuendalTreeView& view) override;
  void OnUpdateRegister(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnRegister(CQuendalTreeView& view) override;
  void OnUpdateSendCikAndRegister(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnSendCikAndRegister(CQuendalTreeView& view) override;
  void OnUpdateUpdateFrontEnd(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnUpdateFrontEnd(CQuendalTreeView& view) override;
  void OnUpdateRegisterFamily(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void RunMultipleRegister(CQuendalTreeView& view, int family, int retry) override;
  void ShowRegisterResults(CQuendalTreeView& view, int family) override;
  void OnUpdateStartRestartSecureAdmin(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnStartRestartSecureAdmin(CQuendalTreeView& view, int retry) override;
  void OnStartRestartSecureAdminResults(CQuendalTreeView& view) override;
  void OnUpdateDevicesBlacklist(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnDevicesBlacklist(CQuendalTreeView& view) override;
  void OnUpdateDevicesWhitelist(CQuendalTreeView& view, nbx::ui::CmdUI& ui) override;
  void OnDevicesWhitelist(CQuendalTreeView& view) override;

  long OnCikAnswer(CQuendalTreeView& view, std::uintptr_t slot) override;
  long OnCikBeforeRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot) override;
  long OnRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot) override;
  long OnFrontEndUpdateAnswer(CQuendalTreeView& view, std::uintptr_t slot) override;
  long OnTrapCikBeforeRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot, std::intptr_t entry) override;
  long OnTrapRegisterAnswer(CQuendalTreeView& view, std::uintptr_t slot, std::intptr_t entry) override;
  long OnTrapCikAnswer(CQuendalTreeView& view, std::uintptr_t slot, std::intptr_t entry) override;
  long OnTrapCikRequest(CQuendalTreeView& view, std::uintptr_t entry) override;
  long OnTrapRegisterRequest(CQuendalTreeView& view, std::uintptr_t entry) override;

 private:
  // A notification of either kind: the entry checked, then started, left pending or frozen.
  long OnTrapRequest(CQuendalTreeView& view, unsigned message, std::uintptr_t entry);
};

}  // namespace nbx::cikregister
