// The dialogs that create managers, sub-managers, audit servers, hosts, subnets and supervisors,
// driven offscreen: the minimal security levels offered under each kind of device, the refusals of
// each exchange with their messages, the objects created, placed and journalled, and a refused
// placement that leaves nothing behind.
#include <QComboBox>

#include <functional>
#include <memory>

#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/testing/fixture.h"
#include "sheets/hostroles.h"
#include "sheets_fixture.h"
#include "sheetsdlg/newobjectdialogs.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;

// Expected message numbers. An acknowledgement timeout outside its range is recorded as message 0,
// so kRange compares with 0 rather than with a number of its own.
constexpr unsigned kName = 356, kAddress = 354, kEmptyAddress = 497, kEmptyMask = 491, kMask = 355, kRange = 0;

// Chooses the dialog that Make() builds. SubManager and Yrt share one dialog class and differ only
// in a flag.
enum class Kind { Manager, SubManager, Yrt, System, Subnet, Supervisor };

// Fixture that runs each kind of creation dialog through one entry point, with a placement
// callback that records the object or refuses it.
class NewObjectsTest : public SheetsTest {
 protected:
  std::unique_ptr<ui::Dialog> Make(Kind kind, CXelObject* parentObject = nullptr) {
    // Counts first and refuses second, so refused attempts are counted while placed_ and the tree
    // stay as they were.
    NewObjectPlacement place = [this](CXelObject* o) {
      ++placements_;
      if (refuse_) return 0;
      placed_ = o;
      items_[o] = DocumentRoot(RootSlotTopology)->AddChild(o);
      return 1;
    };
    switch (kind) {
      case Kind::Manager: return std::make_unique<CNewManagerDialog>(place, parentObject);
      case Kind::SubManager: return std::make_unique<CNewSubManagerDialog>(place, 0, parentObject);
      case Kind::Yrt: return std::make_unique<CNewSubManagerDialog>(place, 1, parentObject);
      case Kind::System: return std::make_unique<CNewSystemDialog>(place, parentObject);
      case Kind::Subnet: return std::make_unique<CNewSubnetDialog>(place, parentObject);
      case Kind::Supervisor: return std::make_unique<CNewSupervisorDialog>(place, parentObject);
    }
    // Reached only for a value that is none of the enumerators, as each of those returns inside
    // the switch.
    return nullptr;
  }
  // The dialog lives only for this call. Whatever has to be checked on it must be checked inside
  // the script.
  int Run(Kind kind, const std::function<void(ui::Dialog&)>& script, CXelObject* parentObject = nullptr) {
    std::unique_ptr<ui::Dialog> d = Make(kind, parentObject);
    return t::runModal(*d, [&] { script(*d); });
  }
  // Reads the offered levels from top to bottom, so comparing the result checks their order as
  // well as their presence.
  static std::vector<std::string> Levels(ui::Dialog& d) {
    std::vector<std::string> out;
    auto* c = t::control<QComboBox>(&d, IDC_NEWS_MIN_SECURITY);
    for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
    return out;
  }
  // Serves systems, subnets and supervisors, whose dialogs share these control identifiers. The
  // subnet's mask is left for the caller to type, and OK is not pressed.
  static void Host(ui::Dialog& d, const std::string& name, const std::string& address) {
    t::keyIn(&d, IDC_NEWS_NAME, name);
    t::keyIn(&d, IDC_NEWS_ADDRESS, address);
  }
  static void Manager(ui::Dialog& d, const std::string& name, const std::string& address) {
    t::keyIn(&d, IDC_NEWM_NAME, name);
    t::keyIn(&d, IDC_NEWM_ADDRESS, address);
  }

  // Holds the last accepted object. It is not reset between dialogs, so after a failed creation it
  // still points at the previous one.
  CXelObject* placed_ = nullptr;
  int placements_ = 0;
  bool refuse_ = false;
};

TEST_F(NewObjectsTest, MinimalSecurityLevelsFollowTheParentDevicesCipher) {
  // The full list, expected with no parent device and under an AES one. A DES3 parent drops both
  // AES entries and keeps the other three in the same order.
  const std::vector<std::string> all = {"Tunnel-AES", "Tunnel-DES3", "Transport-AES", "Transport-DES3", "Forward"};
  CZephDevice* des3 = Installed("des3", 1);
  des3->SetDes3Cryptography();
  CZephDevice* aes = Installed("aes", 2);
  aes->SetAesCryptography();
  struct Case {
    const char* name;
    Kind kind;
    CXelObject* parent;
    std::vector<std::string> levels;
  };
  const Case cases[] = {{"system under the Internet", Kind::System, nullptr, all},
                        {"subnet under an AES device", Kind::Subnet, aes, all},
                        {"supervisor under a DES3 device", Kind::Supervisor, des3, {"Tunnel-DES3", "Transport-DES3", "Forward"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script never presses OK, so nothing is created and the result of Run() has no meaning
    // here.
    Run(c.kind, [&](ui::Dialog& d) {
      EXPECT_EQ(c.levels, Levels(d));
      EXPECT_EQ(0, t::control<QComboBox>(&d, IDC_NEWS_MIN_SECURITY)->currentIndex());
      // Demands that the Advanced button be hidden for subnets and supervisors; for a system the
      // condition holds either way.
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_NEWS_ADVANCED) && c.kind != Kind::System);
    }, c.parent);
  }
}

TEST_F(NewObjectsTest, RefusalsShowTheirMessageAndCreateNothing) {
  struct Case {
    const char* name;
    Kind kind;
    std::function<void(ui::Dialog&)> fill;
    unsigned message;
  };
  // Each row breaks one rule and keeps the rest of the form usable, so the message names that
  // rule. A missing address gives a different message for a supervisor than for a system.
  const Case cases[] = {
      {"system, blank name", Kind::System, [](ui::Dialog& d) { Host(d, "  ", "12.200.0.1"); }, kName},
      {"system, no address", Kind::System, [](ui::Dialog& d) { Host(d, "h", ""); }, kEmptyAddress},
      {"system, bad address", Kind::System, [](ui::Dialog& d) { Host(d, "h", "12.0.0"); }, kAddress},
      {"subnet, no mask", Kind::Subnet, [](ui::Dialog& d) { Host(d, "n", "12.201.0.0"); }, kEmptyMask},
      {"subnet, all-ones mask", Kind::Subnet,
       [](ui::Dialog& d) { Host(d, "n", "12.201.0.0"); t::keyIn(&d, IDC_NEWS_MASK, "255.255.255.255"); }, kMask},
      {"subnet, mask 0", Kind::Subnet,
       [](ui::Dialog& d) { Host(d, "n", "12.201.0.0"); t::keyIn(&d, IDC_NEWS_MASK, "0.0.0.0"); }, kMask},
      {"supervisor, no address", Kind::Supervisor, [](ui::Dialog& d) { Host(d, "s", ""); }, kAddress},
      {"sub-manager, blank name", Kind::SubManager, [](ui::Dialog& d) { Manager(d, " ", "12.202.0.1"); }, kName},
      {"manager, timeout 4", Kind::Manager,
       [](ui::Dialog& d) { Manager(d, "m", "12.3.0.1"); t::keyIn(&d, IDC_NEWM_ACK_TIMEOUT, "4"); }, kRange},
      {"manager, timeout 1001", Kind::Manager,
       [](ui::Dialog& d) { Manager(d, "m", "12.3.0.1"); t::keyIn(&d, IDC_NEWM_ACK_TIMEOUT, "1001"); }, kRange},
  };
  const std::size_t systems = CVpnSystem::GetList() ? CVpnSystem::GetList()->size() : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages();
    EXPECT_EQ(-1, Run(c.kind, [&](ui::Dialog& d) {
      c.fill(d);
      t::click(&d, ui::kIdOk);
      EXPECT_TRUE(d.isVisible());
    }));
    // Compares the whole list, so a dialog that went on to report a second problem would fail as
    // well.
    EXPECT_EQ(std::vector<unsigned>{c.message}, Messages());
  }
  // Covers all rows together: each refusal happened before the placement callback was called.
  EXPECT_EQ(0, placements_);
  EXPECT_EQ(systems, CVpnSystem::GetList() ? CVpnSystem::GetList()->size() : 0);
}

TEST_F(NewObjectsTest, CreatedObjectsArePlacedWithTheirRolesAndJournalled) {
  // A host whose roles come from the Advanced features dialog.
  Run(Kind::System, [](ui::Dialog& d) {
    Host(d, "host", "12.200.0.1");
    // The Advanced button opens a second modal dialog and the click does not return until that one
    // closes. driveModals() therefore takes both the click and the function that handles the inner
    // dialog.
    t::driveModals(
        [&] {
          t::click(&d, IDC_NEWS_ADVANCED);
          return 0;
        },
        {[](QWidget* w) {
          t::click(w, IDC_ROLE_SYSLOG);
          t::click(w, ui::kIdOk);
        }});
    // Pressed after the inner dialog has closed, so the roles chosen there are already held by the
    // outer one when the host is created.
    t::click(&d, ui::kIdOk);
  });
  auto* host = dynamic_cast<CVpnSystem*>(placed_);
  ASSERT_TRUE(host);
  // The chosen role is added to the system role and does not replace it.
  EXPECT_EQ(kRoleSystem | kRoleSyslog, host->GetRoles());
  // No mask was typed: a single host gets all ones, while the subnet below keeps the mask entered
  // for it.
  EXPECT_EQ(0xFFFFFFFFu, host->GetRawMask());
  // The value stored for the first level in the list, which the dialog preselects.
  EXPECT_EQ(7, host->GetMinimalSecurity());

  Run(Kind::Subnet, [](ui::Dialog& d) {
    Host(d, "lan", "12.201.0.0");
    t::keyIn(&d, IDC_NEWS_MASK, "255.255.0.0");
    t::click(&d, ui::kIdOk);
  });
  auto* subnet = dynamic_cast<CVpnSystem*>(placed_);
  // The comparison with host matters because placed_ keeps its old value when a dialog creates
  // nothing; the cast alone would then succeed on the earlier object.
  ASSERT_TRUE(subnet && subnet != host);
  EXPECT_EQ(0xFFFF0000u, subnet->GetRawMask());
  EXPECT_EQ(kRoleSystem, subnet->GetRoles());

  Run(Kind::Supervisor, [](ui::Dialog& d) {
    Host(d, "watcher", "12.202.0.1");
    // With no parent device all five levels are offered, so index 4 is "Forward", stored as 1 in
    // the check below.
    t::control<QComboBox>(&d, IDC_NEWS_MIN_SECURITY)->setCurrentIndex(4);
    t::click(&d, ui::kIdOk);
  });
  auto* supervisor = dynamic_cast<CVpnSystem*>(placed_);
  ASSERT_TRUE(supervisor && supervisor != subnet);
  // A supervisor has this role alone, without the system role that hosts and subnets carry.
  EXPECT_EQ(kRoleSupervisor, supervisor->GetRoles());
  EXPECT_EQ(1, supervisor->GetMinimalSecurity());

  Run(Kind::Yrt, [](ui::Dialog& d) {
    // The same dialog class as for a sub-manager; the flag passed by Make() changes the title and
    // hides this control.
    EXPECT_EQ("New YRT", d.GetWindowText());
    EXPECT_FALSE(d.IsDlgItemVisible(IDC_NEWM_SECURIZED));
    Manager(d, "audit", "12.4.0.1");
    Render(&d, "new_yrt");
    t::click(&d, ui::kIdOk);
  });
  auto* yrt = dynamic_cast<CVpnBaseManager*>(placed_);
  ASSERT_TRUE(yrt);
  EXPECT_TRUE(yrt->IsYrt());

  const std::string journal = Journal();
  for (const char* record : {"Create System", "Create Subnet", "Create Supervisor", "Create YRT"})
    EXPECT_NE(std::string::npos, journal.find(record)) << record;
  // The object's name has to be in the journal too, not just the kind of record.
  EXPECT_NE(std::string::npos, journal.find("watcher"));
}

TEST_F(NewObjectsTest, RefusedPlacementLeavesNothingInTheModel) {
  refuse_ = true;
  // Takes either list type and treats a null list as empty.
  const auto count = [](auto* list) { return list ? list->size() : std::size_t{0}; };
  const std::size_t subs = count(CVpnSubManager::GetList()), systems = count(CVpnSystem::GetList());
  // Remembered because the last row creates a manager, and its refusal must not disturb the one
  // that is already root.
  CVpnManager* root = GetRootManager();
  struct Case {
    Kind kind;
    std::function<void(ui::Dialog&)> fill;
  };
  const Case cases[] = {
      {Kind::SubManager, [](ui::Dialog& d) { Manager(d, "sub", "12.5.0.1"); }},
      {Kind::System, [](ui::Dialog& d) { Host(d, "h2", "12.6.0.1"); }},
      {Kind::Supervisor, [](ui::Dialog& d) { Host(d, "s2", "12.7.0.1"); }},
      {Kind::Manager, [](ui::Dialog& d) { Manager(d, "root2", "12.8.0.1"); }},
  };
  for (const Case& c : cases)
    EXPECT_EQ(-1, Run(c.kind, [&](ui::Dialog& d) {
      c.fill(d);
      t::click(&d, ui::kIdOk);
      EXPECT_TRUE(d.isVisible());
    }));
  // All four forms passed their checks and reached placement, so each object existed at that
  // point. The counts below then show that the sub-manager, system and supervisor were removed
  // again.
  EXPECT_EQ(4, placements_);
  EXPECT_EQ(subs, count(CVpnSubManager::GetList()));
  EXPECT_EQ(systems, count(CVpnSystem::GetList()));
  EXPECT_EQ(nullptr, CVpnSubManager::FindByName("sub"));
  // The root manager already in the topology stays.
  EXPECT_EQ(root, GetRootManager());
  // A refused manager leaves no record of its creation.
  EXPECT_EQ(std::string::npos, Journal().find("Create Manager"));
}

}  // namespace
