#pragma once
// The fixture of the class tests: the console world without a document or journal (a software
// token for the objects' keys, the application with its threads mutex), the two view roots with an
// Internet object, the registry and its parameter block, and small builders of devices, systems and
// domains.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "classes_world.h"
#include "console_world.h"
#include "document/classes.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"

inline constexpr std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// The host of the class tests; onThreadLimit runs each time the phase asks for the thread limit.
struct ClassesHost : DocumentModelHostOf<TestModelHost> {
  std::function<void()> onThreadLimit;
  int maxParallelThreads() override {
    if (onThreadLimit) onThreadLimit();
    return DocumentModelHostOf<TestModelHost>::maxParallelThreads();
  }
};

class ClassesFixture
    : public ::testing::Test,
      protected nbx::test::ConsoleWorld<ClassesHost, doctest::TestApp,
                                        nbx::test::WorldParts{.document = false, .journal = false}> {
 protected:
  void SetUp() override {
    app_.EnableThreadsMutex();
    ASSERT_NO_FATAL_FAILURE(OpenWorld());
    DocumentRoot(RootSlotTopology) = topology_;
    DocumentRoot(RootSlotDomain) = domains_;
    internet_ = topology_->AddChild(GetInternet());
  }
  void TearDown() override {
    doctest::DestroyClassWorld(list_, topology_, domains_);
    CloseWorld();
  }

  // Device n: own address 10.n.0.1, B .2, IPsec .3, administration .4, supervision .5, audit .6.
  CZephDevice* Device(const std::string& name, unsigned n, int model = ModelZeph3) {
    CZephDevice* d = CZephDevice::Create(name, model, ip(10, n, 0, 1), 0xFFFFFF00, ip(10, n, 0, 2), 0xFFFFFF00,
                                         ip(10, n, 0, 3), 0xFFFFFFFF, ip(10, n, 0, 4), 0xFFFFFFFF, ip(10, n, 0, 5),
                                         0xFFFFFFFF, ip(10, n, 0, 6), 0xFFFFFFFF, ip(10, 0, 0, 1), 0, 1);
    EXPECT_NE(nullptr, d);
    return d;
  }
  CVpnSystem* System(const std::string& name, std::uint32_t address, std::uint32_t mask = 0xFFFFFFFF) {
    CVpnSystem* s = CVpnSystem::Create(name, address, mask, 1);
    EXPECT_NE(nullptr, s);
    return s;
  }
  CXelTreeItem* Domain(const std::string& name, std::uint16_t level, std::uint32_t role = 1) {
    CVpnDomain* d = CVpnDomain::Create(name, level);
    d->SetRole(role);
    return domains_->AddChild(d);
  }

  int Run() { return GenerateClassesByDomain(&params_); }
  void Empty() { doctest::EmptyClasses(list_); }

  // One line per class of the owner, in list order: object, address/inverse mask, security, side,
  // peer, SPI, the domain numbers below 40 and whether every domain bit is set.
  std::vector<std::string> Classes(CVpnDevice* owner) {
    std::vector<std::string> out;
    list_.ForEachEntryOfKey(owner, [&](CVpnClassList::Key, CVpnClass* c) {
      std::ostringstream s;
      const char* name = c->object ? c->object->GetName() : nullptr;
      s << (name && *name ? name : "-") << ' ' << FormatIp(c->address) << '/'
        << FormatIp(c->inverseMask) << ' ' << c->security << ' ' << c->side;
      if (c->peerAddress) s << " peer " << FormatIp(c->peerAddress);
      s << " spi " << c->spi << " [";
      bool all = true;
      for (std::uint32_t w : c->domains) all = all && w == 0xFFFFFFFFu;
      if (all) {
        s << "all";
      } else {
        for (std::uint32_t n = 1; n <= 40; ++n)
          if (c->HasDomain(n)) s << n << ',';
      }
      s << ']';
      out.push_back(s.str());
      return 1;
    });
    return out;
  }
  static std::string FormatIp(std::uint32_t a) {
    return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 255) + '.' + std::to_string((a >> 8) & 255) +
           '.' + std::to_string(a & 255);
  }
  std::string Bits(CXelTreeItem* domainItem) {
    return std::to_string(dynamic_cast<CVpnDomain*>(domainItem->GetObject())->GetDomainAttribute());
  }

  CXelTreeItem* topology_ = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  CXelTreeItem* domains_ = new CXelTreeItem(CXelForward::GetInstance(), nullptr);
  CXelTreeItem* internet_ = nullptr;
  CVpnClassList list_;
  ClassUpdateParams params_{&list_};
};

