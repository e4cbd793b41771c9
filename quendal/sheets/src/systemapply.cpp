/*
 * Applies the edited address, mask, ports, roles and comment of a system or subnet to the objects
 * that share its name. Refusals come first, in order: the right to edit, an empty mask, address
 * conflicts, the right to change the address, and a missing role; none of them leaves a partial
 * write. The devices concerned are updated along with the objects. A modeless apply also journals
 * the change and refreshes the windows.
 */
#include "sheets/systemapply.h"

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sheets/corestrings.h"

namespace {
constexpr std::uint32_t kSystemHostMask = 0xFFFFFFFFu;
constexpr std::uint32_t kSystemDroppableRoles[6] = {2, 4, 8, 16, 32, 64};

bool isSupervisorSystem(CVpnSystem& s) { return dynamic_cast<CVpnSupervisor*>(&s) != nullptr; }

void systemJournalParams(CVpnSystem& s, CParamsList* list) {
  if (isSupervisorSystem(s))
    GetSupervisorJournalParams(&s, list);
  else
    GetSystemJournalParams(&s, list);
}

// Shows the message with the login of the current user filled in. The callers drop the 0 through a
// comma expression and return their own result.
int refuseSystemRight(CDeviceApplyUi& ui, unsigned id) {
  ui.Message(kSheetsCoreStrings, id, nbx::ui::kMbIconError, {GetCurrentUserLogin()});
  return 0;
}
}  // namespace

// Roles 16 and 32 do not count here: 48 gives false, while 50 gives true through its bit 2.
bool HasAdvancedRoles(std::uint32_t roles) { return (roles & (2 | 4 | 8 | 64)) != 0; }

SystemApplyResult ApplySystem(CVpnSystem& system, const SystemApply& v, CDeviceApplyUi& ui) {
  SystemApplyResult r;
  // Judged by the mask the object has now, not the one being applied, so turning a host into a
  // subnet still asks for the host rights 57 and 63.
  const bool host = system.GetRawMask() == kSystemHostMask;
  if (!GetCurrentUserCommandRights(host ? 57 : 59))
    return refuseSystemRight(ui, host ? IDS_SHEETS_SYSTEM_RIGHT : IDS_SHEETS_SUBNET_RIGHT), r;
  if (v.mask == 0) {
    ui.Message(kSheetsCoreStrings, IDS_SHEETS_INVALID_MASK, nbx::ui::kMbIconWarning);
    return r;
  }
  if (!CQuendalDocument::CheckSystemAddressUnique(&system, v.address, v.mask)) return r;
  if (!CQuendalDocument::CheckSubnetAddressUnique(&system, v.address, v.mask)) return r;
  if ((v.address != system.GetAddress() || v.mask != system.GetRawMask()) && !GetCurrentUserCommandRights(host ? 63 : 64))
    return refuseSystemRight(ui, host ? IDS_SHEETS_SYSTEM_ADDRESS_RIGHT : IDS_SHEETS_SUBNET_ADDRESS_RIGHT), r;
  // A Roles page left without a role refuses the apply before any namesake is written.
  if (v.rolesModified && v.roles == 0) {
    r.noRole = 1;
    return r;
  }
  // Read now because the loop below overwrites them, and the journal needs the earlier address and
  // mask.
  const std::uint32_t oldAddress = system.GetAddress(), oldMask = system.GetRawMask();
  CParamsList before, after;
  if (v.modeless) systemJournalParams(system, &before);

  const std::string name = system.GetName() ? system.GetName() : "";
  CPortList ports = v.ports;
  ports.allowed = v.portsMode;
  // Collected before anything is written, so the walk over the system list is over when the
  // setters and the device updates run.
  std::vector<CVpnSystem*> namesakes;
  if (CVpnSystem::List* systems = CVpnSystem::GetList())
    for (CVpnSystem* s : *systems)
      if (s && s->GetName() && name == s->GetName()) namesakes.push_back(s);
  for (CVpnSystem* s : namesakes) {
    s->SetAddress(v.address);
    s->SetMask(v.mask);
    s->SetMinimalSecurity(v.security);
    s->SetPortFilter(ports);
    if (v.rolesModified) {
      s->SetRoles(v.roles);
      // Each listed role missing from the new set takes the name off the devices' lists. With
      // roles 10 (2 and 8), the roles 4, 16, 32 and 64 are dropped.
      for (std::uint32_t role : kSystemDroppableRoles)
        if (!(v.roles & role)) RemoveServerFromZephDevices(name, role);
    }
    for (CZephDevice* d : v.passAdd) d->AddSnmpSupervisor(name);
    for (CZephDevice* d : v.passRemove) d->RemoveSnmpSupervisor(name);
    s->SetComments(v.comment);
    if (v.addressChanged) MarkDevicesConcernedByObject(s, 1);
    if (v.portsChanged) MarkDevicesConcernedByObject(s, 1);
  }
  r.modified = v.pagesModified;
  // `before` was filled only for a modeless apply, so the journal entries depend on the same flag.
  if (v.modeless && r.modified) {
    systemJournalParams(system, &after);
    JournalChangeObjectIpAddress(&system, oldAddress, oldMask);
    if (isSupervisorSystem(system))
      JournalModifySupervisor(&system, &before, &after);
    else
      JournalModifySystem(&system, &before, &after);
    UpdateObjectItems(&system, 1);
    SetDocumentModified();
    RefreshAllObjectWindows();
  }
  r.applied = 1;
  return r;
}
