/*
 * Validates the values edited for a domain and writes them to the model. ApplyDomain checks the
 * right and the values before its first write, then sets the fields, marks the devices concerned,
 * and finally journals and refreshes the views. The steps depend on order: old flags, old server
 * names and the journal's first snapshot must be read before the setters replace them.
 */
#include "sheets/domainapply.h"

#include "app/accessors.h"
#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/objectparams.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "sheets/corestrings.h"

namespace {

constexpr int kDomainSheetRight = 75;
constexpr std::uint16_t kDomainForward = 1, kDomainTunnelAes = 7;
constexpr std::uint32_t kDomainTypeSystem = 1, kDomainTypeUpdate = 16, kDomainTypeAudit = 32, kDomainTypeOcsp = 64;

// Shows the error and returns 0, the refusal result, so a check can report and leave in one
// statement.
int refuseDomain(CDeviceApplyUi& ui, unsigned id, const std::vector<std::string>& args = {}) {
  ui.Message(kSheetsCoreStrings, id, nbx::ui::kMbIconError, args);
  return 0;
}

// A missing server and a server without a name both give an empty list.
std::vector<std::string> selectedServerNames(const CVpnSystem* s) {
  if (!s || !s->GetName()) return {};
  return {s->GetName()};
}

}  // namespace

// The first broken rule is the one reported, and the rest are not examined. In full DR mode,
// update domains are exempt from the IKE and AES tunnel demands because the first rule already
// ties them to forward.
int CheckDomainValues(const DomainApply& v, CDeviceApplyUi& ui) {
  if (v.type == kDomainTypeUpdate && v.code != kDomainForward) return refuseDomain(ui, IDS_SHEETS_UPDATE_NEEDS_FORWARD);
  if (v.type == kDomainTypeOcsp && v.code != kDomainForward) return refuseDomain(ui, IDS_SHEETS_OCSP_NEEDS_FORWARD);
  if (v.ike && v.code != kDomainTunnelAes) return refuseDomain(ui, IDS_SHEETS_IKE_NEEDS_TUNNEL_AES);
  if (v.ike && !v.allIp) return refuseDomain(ui, IDS_SHEETS_IKE_NEEDS_ALL_IP);
  if (v.type == kDomainTypeSystem && v.rootFlag && v.roots.size() > kMaxRootDevices)
    return refuseDomain(ui, IDS_SHEETS_TOO_MANY_ROOT_DEVICES, {std::to_string(kMaxRootDevices)});
  if (v.code == kDomainForward && v.allIp) return refuseDomain(ui, IDS_SHEETS_FORWARD_WITHOUT_ALL_IP);
  if (IsFullIPsecDRMode() && v.type != kDomainTypeUpdate) {
    if (!v.ike) return refuseDomain(ui, IDS_SHEETS_FULL_DR_NEEDS_IKE);
    if (v.code != kDomainTunnelAes) return refuseDomain(ui, IDS_SHEETS_FULL_DR_NEEDS_TUNNEL_AES);
  }
  return 1;
}

// Looks at what the domain already holds, not at the edited values, so cancelling is also refused
// while the stored domain breaks the full DR rules.
int CheckDomainOnCancel(const CVpnDomain& domain, CDeviceApplyUi& ui) {
  if (!IsFullIPsecDRMode() || domain.GetRole() == kDomainTypeUpdate) return 1;
  if (!domain.IsIkeSaGeneration()) return refuseDomain(ui, IDS_SHEETS_FULL_DR_NEEDS_IKE);
  if (domain.GetSecurityLevel() != kDomainTunnelAes) return refuseDomain(ui, IDS_SHEETS_FULL_DR_NEEDS_TUNNEL_AES);
  return 1;
}

DomainApplyResult ApplyDomain(CVpnDomain& domain, DomainApply& v, CDeviceApplyUi& ui) {
  DomainApplyResult r;
  if (domain.GetNewDomainMark() == 1 && !GetCurrentUserCommandRights(kDomainSheetRight))
    return refuseDomain(ui, IDS_SHEETS_DOMAIN_RIGHT, {GetCurrentUserLogin()}), r;
  if (!CheckDomainValues(v, ui)) return r;
  CParamsList before, after;
  // Taken before any setter runs; later, both snapshots would show the new values.
  if (v.modeless) GetDomainJournalParams(&domain, &before);

  auto mark = [&] { MarkDevicesConcernedByObject(&domain, 0); };
  // Must be computed before the setters below, after which the two sides would be equal.
  const bool flagsDiffer = domain.IsAllIpSecurization() != v.allIp || domain.IsIkeSaGeneration() != (v.ike != 0);
  domain.SetSecurityLevel(v.code);
  domain.SetAllIpSecurization(v.allIp);
  domain.SetSasGenerationByIke(static_cast<std::uint32_t>(v.ike));
  domain.SetKeysCombination(1);
  if (flagsDiffer) mark();

  if (v.typeModified) {
    // Sets and marks only on a real difference, so an unchanged field causes no device marking.
    auto write = [&](bool differs, auto&& set) {
      if (!differs) return;
      set();
      mark();
    };
    write(domain.GetRole() != v.type, [&] { domain.SetRole(v.type); });
    write(domain.GetMulticast() != static_cast<std::uint32_t>(v.multicast),
          [&] { domain.SetMulticast(static_cast<std::uint32_t>(v.multicast)); });
    write(domain.GetRedGroupAddress() != v.redGroup, [&] { domain.SetRedGroupAddress(v.redGroup); });
    write(domain.GetBlackGroupAddress() != v.blackGroup, [&] { domain.SetBlackGroupAddress(v.blackGroup); });
    write(domain.GetOcspPolicy() != v.ocspPolicy, [&] { domain.SetOcspPolicy(v.ocspPolicy); });
    write(domain.GetOcspPrimaryServer() != v.ocspServer, [&] { domain.SetOcspPrimaryServer(v.ocspServer); });
  }

  // Root devices are a set: another order of the same devices changes nothing.
  if (!v.rootFlag) v.roots.clear();
  if (v.roots != domain.GetRootDevices()) {
    if (v.type == kDomainTypeSystem) {
      domain.SetRootDevices(v.roots);
      mark();
    } else if (domain.IsCentralized()) {
      domain.SetRootDevices(CRootDevicesList());
      mark();
    }
  }

  // Kept as name copies because the next statement may replace the selected server.
  const std::vector<std::string> oldServer = selectedServerNames(domain.GetSelectedServer());
  domain.SetRoleServer(v.type == kDomainTypeUpdate || v.type == kDomainTypeAudit ? v.selectedServer : nullptr);
  MarkDevicesForServerListChange(&domain, oldServer, selectedServerNames(domain.GetSelectedServer()), v.type);

  // Has the last word on the OCSP fields: whatever the type block above wrote, a domain of another
  // type ends with no server and policy 0.
  if (v.type == kDomainTypeOcsp) {
    domain.SetOcspPrimaryServer(v.ocspServer);
    domain.SetOcspPolicy(v.ocspPolicy);
  } else {
    domain.SetOcspPrimaryServer(nullptr);
    domain.SetOcspPolicy(0);
  }
  if (v.securityModified)
    if (CQuendalDocument* doc = GetAppDocument()) doc->SetDomainSecurityType(&domain, v.code);
  domain.SetComments(v.comment);

  // Comes from the sheet's own flags, not from comparing values. Journal and document are touched
  // here only for a modeless sheet; otherwise the caller learns of the change through this result.
  r.modified = v.securityModified | v.featuresModified | v.commentsModified | v.typeModified;
  if (v.modeless && r.modified) {
    GetDomainJournalParams(&domain, &after);
    JournalModifyDomain(&domain, &before, &after);
    UpdateObjectItems(&domain, 1);
    SetDocumentModified();
  }
  UpdateAllViews(1);
  r.applied = 1;
  return r;
}
