#include "app/checks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

namespace {

// How many system names hold each key name. The names present when the pass starts are kept sorted
// in one array; names that a renewal makes are added beside them. A slot stands for one key name.
class KeyHolders {
 public:
  struct Ref {
    std::string_view key;
    int holder;
    std::size_t at;  // where the key's slot goes in the caller's array
  };
  // Counts each key's distinct holders and writes each reference's slot into `slots`.
  void Build(std::vector<Ref>& refs, std::vector<int>& slots) {
    std::sort(refs.begin(), refs.end(),
              [](const Ref& x, const Ref& y) {
                const int c = x.key.compare(y.key);
                return c != 0 ? c < 0 : x.holder < y.holder;
              });
    for (std::size_t i = 0; i < refs.size();) {
      const int slot = static_cast<int>(counts_.size());
      sorted_.push_back(refs[i].key);
      int holders = 0;
      std::size_t j = i;
      for (; j < refs.size() && refs[j].key == refs[i].key; ++j) {
        if (j == i || refs[j].holder != refs[j - 1].holder) ++holders;
        slots[refs[j].at] = slot;
      }
      counts_.push_back(holders);
      i = j;
    }
  }
  // The key's slot, made with no holder for a name not met yet; -1 for a key not yet named.
  int Slot(const std::string& key) {
    if (key.empty()) return -1;
    auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::string_view(key));
    if (it != sorted_.end() && *it == key) return static_cast<int>(it - sorted_.begin());
    auto [added, fresh] = added_.try_emplace(key, static_cast<int>(counts_.size()));
    if (fresh) counts_.push_back(0);
    return added->second;
  }
  void Add(int slot, int delta) { counts_[static_cast<std::size_t>(slot)] += delta; }
  bool HeldByAnother(int slot) const { return slot >= 0 && counts_[static_cast<std::size_t>(slot)] > 1; }

 private:
  std::vector<std::string_view> sorted_;  // views of the caller's copy of the names
  std::unordered_map<std::string, int> added_;
  std::vector<int> counts_;
};

}  // namespace

int RenewCollidingSystemKeys() {
  CVpnSystem::List* systems = CVpnSystem::GetList();
  if (!systems || systems->empty()) return 0;
  const std::vector<CVpnSystem*> list(systems->begin(), systems->end());
  const std::size_t n = list.size();
  // One sweep over the systems copies each one's name and key names into one buffer; the passes
  // below work on that copy, not on the objects spread over the heap. Field 0 is the name, 1 and 2
  // the data keys' names (AES and the other), 3 the authentication key's.
  constexpr std::size_t kFields = 4;
  std::string text;
  text.reserve(n * 40);
  std::vector<std::uint32_t> start(kFields * n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const CVpnSystem& s = *list[i];
    const std::string_view fields[kFields] = {s.GetName(), s.GetKd().GetAesKdName(), s.GetKd().GetKdName(),
                                              s.GetKa().GetKaName()};
    for (std::size_t f = 0; f < kFields; ++f) {
      start[kFields * i + f] = static_cast<std::uint32_t>(text.size());
      text += fields[f];
    }
  }
  start[kFields * n] = static_cast<std::uint32_t>(text.size());
  auto field = [&](std::size_t i, std::size_t f) {
    const std::size_t k = kFields * i + f;
    return std::string_view(text).substr(start[k], start[k + 1] - start[k]);
  };
  // Systems by name: instances of one system share its name, hold its keys together and never
  // collide with each other. Each name gets an id; its instances, in list order, are
  // members[first[id]] .. members[first[id + 1] - 1].
  std::vector<std::size_t> members(n);
  for (std::size_t i = 0; i < n; ++i) members[i] = i;
  std::stable_sort(members.begin(), members.end(),
                   [&](std::size_t x, std::size_t y) { return field(x, 0) < field(y, 0); });
  std::vector<int> idOf(n);
  std::vector<std::size_t> first;
  for (std::size_t k = 0; k < n; ++k) {
    if (k == 0 || field(members[k], 0) != field(members[k - 1], 0)) first.push_back(k);
    idOf[members[k]] = static_cast<int>(first.size()) - 1;
  }
  first.push_back(n);
  // How many names hold each key name: the data keys' names (both kinds compared with both) and
  // the authentication keys' names apart. A key not yet named collides with nothing.
  KeyHolders data, auth;
  std::vector<int> dataSlot(2 * n, -1), authSlot(n, -1);
  {
    std::vector<KeyHolders::Ref> refs;
    refs.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t f = 1; f <= 2; ++f)
        if (!field(i, f).empty()) refs.push_back({field(i, f), idOf[i], 2 * i + f - 1});
    data.Build(refs, dataSlot);
    refs.clear();
    for (std::size_t i = 0; i < n; ++i)
      if (!field(i, 3).empty()) refs.push_back({field(i, 3), idOf[i], i});
    auth.Build(refs, authSlot);
  }
  auto collides = [&](std::size_t i) {
    return data.HeldByAnother(dataSlot[2 * i]) || data.HeldByAnother(dataSlot[2 * i + 1]) ||
           auth.HeldByAnother(authSlot[i]);
  };
  // Counts a name out (or in) once for each distinct key name its instances hold.
  std::vector<int> seen;
  auto count = [&](KeyHolders& holders, std::vector<int>& slots, std::size_t perSystem, int id, int delta) {
    seen.clear();
    for (std::size_t k = first[static_cast<std::size_t>(id)]; k < first[static_cast<std::size_t>(id) + 1]; ++k)
      for (std::size_t f = 0; f < perSystem; ++f)
        if (int slot = slots[perSystem * members[k] + f]; slot >= 0) seen.push_back(slot);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int slot : seen) holders.Add(slot, delta);
  };
  // In list order, a system whose keys another system's name also holds gets new keys, copied to
  // its other instances; renewed again, at most once per other system, while the new names collide.
  int renewed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    CVpnSystem* a = list[i];
    const int id = idOf[i];
    for (std::size_t round = 0; round < n && collides(i); ++round) {
      count(data, dataSlot, 2, id, -1);
      count(auth, authSlot, 1, id, -1);
      a->GetKd().Generate(1);
      a->GetKa().Generate(1, 1);
      ++renewed;
      for (std::size_t k = first[static_cast<std::size_t>(id)]; k < first[static_cast<std::size_t>(id) + 1]; ++k) {
        const std::size_t j = members[k];
        CVpnSystem* other = list[j];
        if (other != a) {
          other->GetKd().CopyFrom(a->GetKd());
          other->GetKa().CopyFrom(a->GetKa());
          ++renewed;
        }
        dataSlot[2 * j] = data.Slot(other->GetKd().GetAesKdName());
        dataSlot[2 * j + 1] = data.Slot(other->GetKd().GetKdName());
        authSlot[j] = auth.Slot(other->GetKa().GetKaName());
      }
      count(data, dataSlot, 2, id, 1);
      count(auth, authSlot, 1, id, 1);
    }
  }
  return renewed;
}
