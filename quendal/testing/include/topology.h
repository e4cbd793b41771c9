#pragma once
// A topology of n devices made through the model on the open card: a root manager, one domain per
// ten devices, one sub-manager per hundred, each device with a protected system, installed as the
// document's roots. Shared by the document's tests and benchmarks.
#include <string>

#include "document/document.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"

namespace doctest {

// False when an object cannot be made (its keys, say). Each device gets `systems` systems behind it
// in the topology; in the domain view they sit beside it, or behind it when `behindInDomains`.
inline bool BuildTopology(int devices, int systems = 1, bool behindInDomains = false) {
  if (!CVpnManager::CreateRoot("manager", 0x0A000001, 30, 3, 600)) return false;
  CXelTreeItem* domains = GetDomainViewRootItem();
  auto* topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotDomain) = domains;
  DocumentRoot(RootSlotTopology) = topology;
  CXelTreeItem* domainItem = nullptr;
  for (int i = 0; i < devices; ++i) {
    const std::uint32_t base = 0x0B000000u + static_cast<std::uint32_t>(i) * 8;
    if (i % 100 == 0) {
      CVpnSubManager* sm = CVpnSubManager::Create("sub" + std::to_string(i / 100), 0x0D000000u + i, 0);
      if (!sm) return false;
      topology->AddChild(sm);
    }
    if (i % 10 == 0) {
      CVpnDomain* d = CVpnDomain::Create("domain" + std::to_string(i / 10), 6);
      if (!d) return false;
      domainItem = domains->AddChild(d);
    }
    CZephDevice* z = CZephDevice::Create("zeph" + std::to_string(i), 4, base + 1, 0xFFFFFFF8, base + 2, 0xFFFFFFF8,
                                         base + 3, 0xFFFFFFFF, base + 4, 0xFFFFFFFF, base + 5, 0xFFFFFFFF, base + 6,
                                         0xFFFFFFFF, 0x0A000001, base + 7, 1);
    if (!z) return false;
    CXelTreeItem* item = topology->AddChild(z);
    CXelTreeItem* inDomain = domainItem->AddChild(z);
    for (int k = 0; k < systems; ++k) {
      const std::uint32_t n = static_cast<std::uint32_t>(i * systems + k);
      CVpnSystem* s = CVpnSystem::Create("host" + std::to_string(n), 0x0C000000u + n, 0xFFFFFFFF, 6);
      if (!s) return false;
      item->AddChild(s);
      (behindInDomains ? inDomain : domainItem)->AddChild(s);
    }
  }
  return true;
}

}  // namespace doctest
