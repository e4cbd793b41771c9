#include "app/checks.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/helpers.h"
#include "app/resource.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"

namespace {

constexpr std::uint32_t kRoleSoftwareUpdate = 16;
constexpr std::uint32_t kRoleOcsp = 64;
constexpr std::uint16_t kTunnelAes = 7;
constexpr std::uint16_t kOcspStrict = 1;

nbx::win::BOOL refuse(int wording, unsigned compatibility, unsigned activation, const std::string& name = {}) {
  MessageBoxId1(wording ? compatibility : activation, name, nbx::ui::kMbIconError);
  return 0;
}

bool removeFirst(std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return false;
  names.erase(it);
  return true;
}

}  // namespace

nbx::win::BOOL CheckFullIpsecDrMode(int on, int wording) {
  if (!on) return 1;
  if (CVpnDevice::List* older = GetConfigDeviceList(); older && !older->empty())
    return refuse(wording, IDS_FULLDR_NOT_HALVEX, IDS_FULLDR_ACTIVATE_NOT_HALVEX, older->front()->GetName());
  const std::string forward = ConsoleText::text(IDS_FORWARD_POLICY), strict = ConsoleText::text(IDS_STRICT_POLICY);
  if (CZephDevice::List* devices = GetZephDeviceList())
    for (CZephDevice* d : *devices) {
      if (!d->IsHalvex()) return refuse(wording, IDS_FULLDR_NOT_HALVEX, IDS_FULLDR_ACTIVATE_NOT_HALVEX, d->GetName());
      if (d->m_xPolicy == forward || d->m_uPolicy == forward)
        return refuse(wording, IDS_FULLDR_FORWARD, IDS_FULLDR_ACTIVATE_FORWARD, d->GetName());
      if (d->m_crlPolicy != strict) return refuse(wording, IDS_FULLDR_CRL, IDS_FULLDR_ACTIVATE_CRL, d->GetName());
    }
  CVpnClient::List* clients = CVpnClient::GetListOfKind(1);
  CVpnClientGroup::List* groups = CVpnClientGroup::GetListOfKind(1);
  if ((clients && !clients->empty()) || (groups && !groups->empty()))
    return refuse(wording, IDS_FULLDR_CLIENTS, IDS_FULLDR_ACTIVATE_CLIENTS);
  if (CVpnDomain::List* domains = GetDomainViewDomainList())
    for (CVpnDomain* domain : *domains) {
      const std::uint32_t role = domain->GetRole();
      if (role != kRoleSoftwareUpdate && role != kRoleOcsp) {
        if (!domain->IsIkeSaGeneration())
          return refuse(wording, IDS_FULLDR_NO_IKE, IDS_FULLDR_ACTIVATE_NO_IKE, domain->GetName());
        if (domain->GetSecurityLevel() != kTunnelAes)
          return refuse(wording, IDS_FULLDR_NOT_TUNNEL_AES, IDS_FULLDR_ACTIVATE_NOT_TUNNEL_AES, domain->GetName());
      }
      if (role == kRoleOcsp && domain->GetOcspPolicy() != kOcspStrict)
        return refuse(wording, IDS_FULLDR_OCSP, IDS_FULLDR_ACTIVATE_OCSP, domain->GetName());
    }
  return 1;
}

int ReserveUsedKeyNames() {
  CVpnSystem::List* systems = CVpnSystem::GetList();
  if (!systems) return 0;
  KeyNameState& names = GetKeyNameState();
  int count = 0;
  for (CVpnSystem* s : *systems) {
    const CVpnKd& kd = s->GetKd();
    count += removeFirst(names.freeAesKdNames, kd.GetAesKdName());
    count += removeFirst(names.freeKdNames, kd.GetKdName());
    count += removeFirst(names.freeKaNames, s->GetKa().GetKaName());
  }
  return count;
}

int RenewCollidingSystemKeys() {
  CVpnSystem::List* systems = CVpnSystem::GetList();
  if (!systems) return 0;
  // Which systems, by name, hold each key name (with the number of places they hold it in): the data
  // keys' names (both kinds compared with both) and the authentication keys' names apart. A key not
  // yet named collides with nothing; instances of one system share its name and never collide.
  using Holders = std::unordered_map<std::string, int>;
  std::unordered_map<std::string, Holders> dataNames, authNames;
  std::unordered_map<std::string, std::vector<CVpnSystem*>> instances;
  auto enter = [&](CVpnSystem* s, int delta) {
    auto add = [&](std::unordered_map<std::string, Holders>& map, const std::string& key) {
      if (key.empty()) return;
      Holders& h = map[key];
      if ((h[s->GetName()] += delta) == 0) h.erase(s->GetName());
      if (h.empty()) map.erase(key);
    };
    add(dataNames, s->GetKd().GetAesKdName());
    add(dataNames, s->GetKd().GetKdName());
    add(authNames, s->GetKa().GetKaName());
  };
  auto heldByAnother = [](const std::unordered_map<std::string, Holders>& map, const std::string& key,
                          const std::string& self) {
    if (key.empty()) return false;
    auto it = map.find(key);
    return it != map.end() && (it->second.size() > 1 || it->second.begin()->first != self);
  };
  auto collides = [&](CVpnSystem* a) {
    const std::string name = a->GetName();
    return heldByAnother(dataNames, a->GetKd().GetAesKdName(), name) ||
           heldByAnother(dataNames, a->GetKd().GetKdName(), name) ||
           heldByAnother(authNames, a->GetKa().GetKaName(), name);
  };
  for (CVpnSystem* s : *systems) {
    enter(s, 1);
    instances[s->GetName()].push_back(s);
  }
  // In list order, a system whose keys another system's name also holds gets new keys, copied to
  // its other instances; renewed again, at most once per other system, while the new names collide.
  int count = 0;
  for (CVpnSystem* a : *systems) {
    const std::vector<CVpnSystem*>& same = instances[a->GetName()];
    for (std::size_t round = 0; round < systems->size() && collides(a); ++round) {
      for (CVpnSystem* s : same) enter(s, -1);
      a->GetKd().Generate(1);
      a->GetKa().Generate(1, 1);
      ++count;
      for (CVpnSystem* c : same)
        if (c != a) {
          c->GetKd().CopyFrom(a->GetKd());
          c->GetKa().CopyFrom(a->GetKa());
          ++count;
        }
      for (CVpnSystem* s : same) enter(s, 1);
    }
  }
  return count;
}
