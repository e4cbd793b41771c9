#pragma once
// The generated topologies of the class benchmarks: 20 standard and 5 role domains, devices of 10
// systems each below the Internet object, meshed or centralized, and one hub device in many
// domains. Objects are made without card keys: a class only points at its key records.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "classes_world.h"
#include "document/classes.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"

namespace classbench {

constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

struct World {
  nbx::test::TempHome home{true};
  doctest::TestApp app;
  DocumentModelHostOf<TestModelHost> host;
  ModelState state{host};
  CXelTreeItem* topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CXelTreeItem* domains = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CVpnClassList list;
  ClassUpdateParams params{&list};
  CZephDevice* hub = nullptr;

  World() {
    app.EnableThreadsMutex();
    DocumentRoot(RootSlotTopology) = topology;
    DocumentRoot(RootSlotDomain) = domains;
  }
  ~World() { doctest::DestroyClassWorld(list, topology, domains); }
  void Empty() { doctest::EmptyClasses(list); }

  static CZephDevice* MakeDevice(unsigned i) {
    const std::uint32_t base = ip(10, (i >> 8) & 255, i & 255, 0);
    return new CZephDevice("zeph" + std::to_string(i), ModelZeph3, base + 1, 0xFFFFFF00, base + 2, 0xFFFFFF00, base + 3,
                           0xFFFFFFFF, base + 4, 0xFFFFFFFF, base + 5, 0xFFFFFFFF, base + 6, 0xFFFFFFFF,
                           ip(10, 255, 255, 1), 0, 1);
  }

  void Build(unsigned devices, bool centralized) {
    CXelTreeItem* internet = topology->AddChild(GetInternet());
    std::vector<CXelTreeItem*> standard, role;
    for (unsigned k = 0; k < 20; ++k)
      standard.push_back(domains->AddChild(CVpnDomain::Create("std" + std::to_string(k), 5)));
    const std::uint32_t roles[5] = {0x2, 0x4, 0x8, 0x10, 0x20};
    for (unsigned k = 0; k < 5; ++k) {
      auto* d = CVpnDomain::Create("role" + std::to_string(k), 5);
      d->SetRole(roles[k]);
      role.push_back(domains->AddChild(d));
    }
    std::vector<std::vector<CVpnSystem*>> systemsOf(devices);
    for (unsigned i = 0; i < devices; ++i) {
      CZephDevice* d = MakeDevice(i);
      CXelTreeItem* top = internet->AddChild(d);
      CXelTreeItem* inDomain = standard[i % 20]->AddChild(d);
      for (unsigned s = 0; s < 10; ++s) {
        auto* sys = new CVpnSystem(("h" + std::to_string(i) + "_" + std::to_string(s)).c_str(),
                                   ip(172, 16 + (i >> 8), i & 255, s + 1), 0xFFFFFFFF, 1, 1);
        top->AddChild(sys);
        inDomain->AddChild(sys);
        systemsOf[i].push_back(sys);
      }
      if (centralized && i < 20) dynamic_cast<CVpnDomain*>(standard[i]->GetObject())->GetRootDevices().push_back(d);
      // Role domains: the first device of each holds the server; the others name it.
      CXelTreeItem* r = role[i % 5]->AddChild(d);
      if (i < 5) {
        r->AddChild(systemsOf[i][0]);
      } else {
        const std::string server = systemsOf[i % 5][0]->GetName();
        d->GetSyslogServers().push_back(server);
        d->GetDhcpServers().push_back(server);
        d->GetSupervisorServers().push_back(server);
      }
    }
    // The hub: one system of its own, in enough domains to near its limit.
    hub = MakeDevice(60000);
    auto* hubSystem = new CVpnSystem("hub", ip(192, 168, 0, 1), 0xFFFFFFFF, 1, 1);
    internet->AddChild(hub)->AddChild(hubSystem);
    const unsigned perDomain = (devices / 20) * 10;
    const unsigned wanted = perDomain ? std::min(20u, 19000u / perDomain) : 20u;
    // Centralized, it is one more root of those domains and sees every leaf's systems.
    for (unsigned k = 0; k < wanted; ++k) {
      standard[k]->AddChild(hub)->AddChild(hubSystem);
      if (centralized) dynamic_cast<CVpnDomain*>(standard[k]->GetObject())->GetRootDevices().push_back(hub);
    }
  }

  // The sample home's shapes (nbx-sample): n devices of one system each below the Internet object,
  // in tunnel AES domains. `mesh`: in turn in three domains and every one also in the first (a class
  // for every other device's system); else in domains of 50 devices in a row, one device in ten also
  // in a shared domain of those of 500 devices in a row.
  void BuildSample(unsigned devices, bool mesh) {
    constexpr std::uint16_t kTunnelAes = 7;
    CXelTreeItem* internet = topology->AddChild(GetInternet());
    const unsigned regions = mesh ? 3 : (devices + 49) / 50, shared = mesh ? 0 : (devices + 499) / 500;
    std::vector<CXelTreeItem*> region, common;
    for (unsigned k = 0; k < regions; ++k)
      region.push_back(domains->AddChild(CVpnDomain::Create("domain" + std::to_string(k + 1), kTunnelAes)));
    for (unsigned k = 0; k < shared; ++k)
      common.push_back(domains->AddChild(CVpnDomain::Create("shared" + std::to_string(k + 1), kTunnelAes)));
    for (unsigned i = 0; i < devices; ++i) {
      CZephDevice* d = MakeDevice(i);
      auto* sys = new CVpnSystem(("host" + std::to_string(i)).c_str(), ip(172, 16 + (i >> 8), i & 255, 1), 0xFFFFFFFF,
                                 1, 1);
      internet->AddChild(d)->AddChild(sys);
      CXelTreeItem* own = region[mesh ? i % 3 : i / 50];
      own->AddChild(d)->AddChild(sys);
      if (mesh && own != region.front()) region.front()->AddChild(d)->AddChild(sys);
      if (!mesh && i % 10 == 0) common[i / 500]->AddChild(d)->AddChild(sys);
    }
  }

  // The domain threads, the tunnel, manager and trap rules, and the ordering; 0 on a failure.
  int Compute() {
    int ok = GenerateClassesByDomain(&params);
    ok = ok && GenerateTunnelClasses(&params, domains) && GenerateManagerClasses(&params, topology) &&
         GenerateTrapSupervisorClasses(&params, topology);
    list.SortAllKeys();
    return ok;
  }

  std::size_t CountOf(CVpnDevice* d) {
    std::size_t n = 0;
    list.ForEachEntryOfKey(d, [&](auto, auto) { return static_cast<int>(++n); });
    return n;
  }
};

}  // namespace classbench
