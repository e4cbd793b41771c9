#include "app/checks.h"

#include <algorithm>
#include <string>
#include <string_view>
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
  if (!systems || systems->empty()) return 0;
  const std::vector<CVpnSystem*> list(systems->begin(), systems->end());
  const std::size_t n = list.size();
  // Systems by name: instances of one system share its name, hold its keys together and never
  // collide with each other. Each name gets an id; its instances, in list order, are
  // members[first[id]] .. members[first[id + 1] - 1].
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(n);
  std::vector<int> idOf(n);
  for (std::size_t i = 0; i < n; ++i)
    idOf[i] = ids.try_emplace(list[i]->GetName(), static_cast<int>(ids.size())).first->second;
  std::vector<std::size_t> first(ids.size() + 1, 0);
  for (int id : idOf) ++first[static_cast<std::size_t>(id) + 1];
  for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
  std::vector<CVpnSystem*> members(n);
  {
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < n; ++i) members[next[static_cast<std::size_t>(idOf[i])]++] = list[i];
  }
  auto instances = [&](int id) {
    return std::pair{members.begin() + static_cast<std::ptrdiff_t>(first[static_cast<std::size_t>(id)]),
                     members.begin() + static_cast<std::ptrdiff_t>(first[static_cast<std::size_t>(id) + 1])};
  };
  // How many names hold each key name: the data keys' names (both kinds compared with both) and
  // the authentication keys' names apart. A key not yet named collides with nothing.
  std::unordered_map<std::string, int> dataHolders, authHolders;
  dataHolders.reserve(2 * ids.size());
  authHolders.reserve(ids.size());
  // Counts a name in (or out) once for each distinct key name its instances hold.
  std::vector<const std::string*> data, auth;
  auto enter = [&](int id, int delta) {
    data.clear();
    auth.clear();
    auto [b, e] = instances(id);
    for (auto it = b; it != e; ++it) {
      data.push_back(&(*it)->GetKd().GetAesKdName());
      data.push_back(&(*it)->GetKd().GetKdName());
      auth.push_back(&(*it)->GetKa().GetKaName());
    }
    auto count = [delta](std::unordered_map<std::string, int>& holders, std::vector<const std::string*>& keys) {
      auto less = [](const std::string* x, const std::string* y) { return *x < *y; };
      auto same = [](const std::string* x, const std::string* y) { return *x == *y; };
      std::sort(keys.begin(), keys.end(), less);
      keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());
      for (const std::string* key : keys) {
        if (key->empty()) continue;
        auto it = holders.try_emplace(*key, 0).first;
        if ((it->second += delta) == 0) holders.erase(it);
      }
    };
    count(dataHolders, data);
    count(authHolders, auth);
  };
  // A system's own key name collides when another name holds it too.
  auto heldByAnother = [](const std::unordered_map<std::string, int>& holders, const std::string& key) {
    if (key.empty()) return false;
    auto it = holders.find(key);
    return it != holders.end() && it->second > 1;
  };
  auto collides = [&](CVpnSystem* a) {
    return heldByAnother(dataHolders, a->GetKd().GetAesKdName()) || heldByAnother(dataHolders, a->GetKd().GetKdName()) ||
           heldByAnother(authHolders, a->GetKa().GetKaName());
  };
  for (int id = 0; id < static_cast<int>(ids.size()); ++id) enter(id, 1);
  // In list order, a system whose keys another system's name also holds gets new keys, copied to
  // its other instances; renewed again, at most once per other system, while the new names collide.
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    CVpnSystem* a = list[i];
    const int id = idOf[i];
    auto [b, e] = instances(id);
    for (std::size_t round = 0; round < n && collides(a); ++round) {
      enter(id, -1);
      a->GetKd().Generate(1);
      a->GetKa().Generate(1, 1);
      ++count;
      for (auto it = b; it != e; ++it)
        if (*it != a) {
          (*it)->GetKd().CopyFrom(a->GetKd());
          (*it)->GetKa().CopyFrom(a->GetKa());
          ++count;
        }
      enter(id, 1);
    }
  }
  return count;
}
