// The checks of a securized administration: while a manager carries the securization flag, the
// devices must be of models and settings the secured management traffic can reach, and the
// manager front ends obey further rules. The first breach is reported once (exclamation box).
#include <map>
#include <string>

#include "app/helpers.h"
#include "document/document.h"
#include "document/resource.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/rules.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"

namespace {

constexpr unsigned kSaWarning = nbx::ui::kMbIconWarning;

int saRefuse(unsigned id, CVpnDevice* d) {
  MessageBoxId2(id, d->GetTypeName(), d->GetName() ? d->GetName() : "", kSaWarning);
  return 0;
}
int saRefuse3(unsigned id, CVpnDevice* d, const std::string& third) {
  MessageBoxId3(id, d->GetTypeName(), d->GetName() ? d->GetName() : "", third, kSaWarning);
  return 0;
}

// A manager placed directly under the Internet that is securized (YRT servers not counted).
bool saSecurizedManagerOnInternet() {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return false;
  for (CXelTreeItem* item : root->GetChildren()) {
    if (item->GetObjectTypeCode() != kTypeManager || !item->GetObject()) continue;
    auto* m = dynamic_cast<CVpnBaseManager*>(item->GetObject());
    if (m && !m->IsYrt() && IsManagerNotBehindDevice(item) && m->IsSecurized()) return true;
  }
  return false;
}

}  // namespace

int CheckSecureAdministration() {
  if (!HasSecurizedManager()) return 1;
  if (CZephDevice::List* list = GetZephDeviceList())
    for (CZephDevice* d : *list) {
      if (d->IsBehindDevice()) return saRefuse(IDS_CHK_SECURE_CASCADED, d);
      if (d->IsZeph()) return saRefuse3(IDS_CHK_SECURE_MODEL, d, d->GetTypeName());
      if (d->IsSmartCardMode()) return saRefuse3(IDS_CHK_SECURE_SMART_CARD, d, ConsoleText::text(IDS_CHK_SMART_CARD));
      // Looked at once for every device that passed the rules above.
      if (saSecurizedManagerOnInternet()) {
        MessageBoxId(IDS_CHK_SECURE_MANAGER_ON_INTERNET, kSaWarning);
        return 0;
      }
    }
  return 1;
}

int CheckFrontEndDevice(CVpnDevice* d) {
  if (!d->IsZeph2() && !d->IsZeph3()) return saRefuse(IDS_CHK_FRONT_END_MODEL, d);
  if (d->IsSmartCardMode()) return saRefuse(IDS_CHK_FRONT_END_SMART_CARD, d);
  if (!d->IsRouterMode()) return saRefuse(IDS_CHK_FRONT_END_ROUTER, d);
  if (d->IsDes3Cryptography()) return saRefuse(IDS_CHK_FRONT_END_DES3, d);
  if (d->m_xPolicy != ConsoleText::text(IDS_CHK_FRONT_END_DROP)) return saRefuse(IDS_CHK_FRONT_END_X_DROP, d);
  return 1;
}

int CheckFrontEndDomains(CVpnDevice* d, CVpnDomain* domain) {
  if (!HasSecurizedManager() || !domain) return 1;
  const std::uint32_t bit = HostHasSystemRole(domain) ? 0x1u : HostIsDhcpServer(domain) ? 0x4u : 0u;
  return bit ? saRefuse3(IDS_CHK_FRONT_END_DOMAIN, d, GetSecurityFeatureName(bit)) : 1;
}

int CheckFrontEndProtections(CVpnDevice* d) {
  if (!HasSecurizedManager()) return 1;
  if (d->ProtectsSystem()) return saRefuse(IDS_CHK_FRONT_END_PROTECTS_SYSTEM, d);
  if (d->CountProtectedSecurizedManagers() >= 2) return saRefuse(IDS_CHK_FRONT_END_MULTIPLE_MANAGERS, d);
  return 1;
}

int CheckManagerFrontEnds() {
  if (!CheckSecureAdministration()) return 0;
  std::map<CVpnDevice*, CVpnBaseManager*> frontEnds;
  BuildSecurizedManagerDeviceMap(frontEnds);
  for (const auto& [device, manager] : frontEnds) {
    if (!CheckFrontEndDevice(device)) return 0;
    for (CVpnDomain* domain : device->GetDomainList())
      if (!CheckFrontEndDomains(device, domain)) return 0;
    if (!CheckFrontEndProtections(device)) return 0;
  }
  return 1;
}
