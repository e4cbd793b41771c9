#pragma once
// What the tree-view tests share: both main views made over a document as the frame makes them, and
// the console world with the manager at the root of both trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/quendalapp.h"
#include "console_world.h"
#include "document/document.h"
#include "journal/journal.h"
#include "loggedinuser.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "platform/ui/frame.h"
#include "rq7300tools/rq7300tools.h"
#include "document/selectivedisplay.h"
#include "views/treeview.h"
#include "journaltext.h"

// Both main views over `doc`, created, sized and shown offscreen, and filled.
inline void MakeMainViews(CQuendalDocument& doc, std::unique_ptr<CQuendalDomainView>& domain,
                          std::unique_ptr<CQuendalTopologyView>& topology, bool expand = false) {
  domain = std::make_unique<CQuendalDomainView>(&doc);
  topology = std::make_unique<CQuendalTopologyView>(&doc);
  SetMainViews(domain.get(), topology.get());
  for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(domain.get()), static_cast<CQuendalTreeView*>(topology.get())}) {
    ASSERT_EQ(0, v->OnCreate());
    v->resize(360, 520);
    v->show();
    v->OnInitialUpdate();
    if (expand) v->expandAll();
  }
}

// The console world with the manager "manager" under the Internet object and at the root of the
// domains, the administrator logged in. `Base` is the test's gtest base (a TestWithParam, say).
template <class Host, class Base = ::testing::Test>
class ViewWorldTest : public Base, protected nbx::test::ConsoleWorld<Host, CQuendalApp> {
 protected:
  using World = nbx::test::ConsoleWorld<Host, CQuendalApp>;
  using World::app_;
  using World::doc_;
  using World::home_;
  using World::host_;
  using World::second_;
  using World::session_;
  using World::state_;
  using World::token_;

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(OpenViewWorld()); }
  // The world on the card `card`; call under ASSERT_NO_FATAL_FAILURE.
  void OpenViewWorld(const model_test::CardChoice& card = {}) {
    app_.m_strLogin = GetAdministratorLogin();
    ASSERT_NO_FATAL_FAILURE(World::OpenWorld({}, card));
    ASSERT_TRUE(CVpnManager::CreateRoot("manager", 0x7F000001, 30, 3, 600));
    DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
    DocumentRoot(RootSlotTopology) = new CXelTreeItem(GetInternet(), nullptr);
    DocumentRoot(RootSlotTopology)->AddChild(GetRootManager());
  }
  void TearDown() override {
    domain_.reset();
    topology_.reset();
    SetMainViews(nullptr, nullptr);
    World::CloseWorld();
    ClearUsers(app_.m_UserList);
    ClearProfiles(app_.m_ProfileList);
  }

  void MakeViews(bool expand = false) { MakeMainViews(doc_, domain_, topology_, expand); }

  // The ZEPH device `name`, its addresses taken from the n-th block of eight under 11.0.0.0.
  CZephDevice* Device(const std::string& name, std::uint32_t n, int model = ModelZeph3) {
    const std::uint32_t base = 0x0B000000u + n * 8;
    CZephDevice* z = CZephDevice::Create(name, model, base + 1, 0xFFFFFFF8, base + 2, 0xFFFFFFF8, base + 3, 0xFFFFFFFF,
                                         base + 4, 0xFFFFFFFF, base + 5, 0xFFFFFFFF, base + 6, 0xFFFFFFFF, 0x7F000001,
                                         base + 7, 1);
    EXPECT_TRUE(z);
    return z;
  }
  CVpnSystem* System(const std::string& name, std::uint32_t n, std::uint32_t mask = 0xFFFFFFFF, int level = 6) {
    CVpnSystem* s = CVpnSystem::Create(name, 0x0C000000u + n, mask, level);
    EXPECT_TRUE(s);
    return s;
  }
  CVpnDomain* Domain(const std::string& name, std::uint16_t level = 6) {
    CVpnDomain* d = CVpnDomain::Create(name, level);
    EXPECT_TRUE(d);
    return d;
  }
  nbx::ui::CmdUI Update(CQuendalTreeView& v, unsigned id) {
    nbx::ui::CmdUI ui(static_cast<int>(id));
    v.OnCmdMsg(static_cast<int>(id), &ui);
    return ui;
  }
  // The journal file as written so far.
  static std::string Journal() { return nbx::test::JournalText(); }

  std::unique_ptr<CQuendalDomainView> domain_;
  std::unique_ptr<CQuendalTopologyView> topology_;
};
