// The new client and new QUILC dialogs, driven offscreen: a client named like one of another group
// only, a full group and a refused placement that keep the dialog open with the input and leave no
// client, and the QUILC checks in their order, the group deleted on a refused identity or placement,
// and the record of a group placed.
#include <QLineEdit>

#include <functional>

#include "model/clients.h"
#include "platform/testing/fixture.h"
#include "platform/ui/ip_address.h"
#include "sheets_fixture.h"
#include "sheetsdlg/newclientdialogs.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;

// Message numbers the dialogs are expected to show, compared with what Messages() returns.
constexpr unsigned kNoName = 356, kClientName = 454, kTooManyClients = 62247, kNoRangeEnd = 390, kRangeOrder = 224, kIkeLifetime = 234, kChildLifetime = 241,
                   kCnStar = 197, kSameRange = 230;

// Fixture that takes the part of the topology view: the dialogs create an object and hand it to
// Placement(), which accepts or refuses it as the test chooses.
class NewClientsTest : public SheetsTest {
 protected:
  CVpnClientGroup* Group(const std::string& name) {
    CVpnClientGroup* g = CVpnClientGroup::Create(name);
    EXPECT_TRUE(g);
    items_[g] = DocumentRoot(RootSlotTopology)->AddChild(g);
    return g;
  }
  // Returns the callback given to each dialog: 1 means placed, 0 refused. It captures the fixture,
  // so refuse_ is read at the moment of the call, and the fixture must outlive the dialog, as it
  // does in the Run helpers.
  NewObjectPlacement Placement() {
    return [this](CXelObject* o) {
      // Counted before the refusal, so placements_ tells how many dialogs got as far as placing,
      // not how many objects were accepted.
      ++placements_;
      // Returns before placed_ or the tree is touched, which leaves the refused object to the
      // dialog to dispose of.
      if (refuse_) return 0;
      placed_ = o;
      // A client also has to join its group, which is found by the name the dialog gave it. For a
      // QUILC the cast yields null and only the tree item is added.
      if (auto* c = dynamic_cast<CVpnClient*>(o))
        if (CVpnClientGroup* g = CVpnClientGroup::FindByName(c->GetGroupName())) g->AddClient(c, 0);
      items_[o] = DocumentRoot(RootSlotTopology)->AddChild(o);
      return 1;
    };
  }
  // Runs the dialog modally around the script and returns its result. The tests expect -1 when the
  // script ends with the dialog still open, and the button's identifier when a button closed it.
  int RunClient(CVpnClientGroup* g, const std::function<void(ui::Dialog&)>& script) {
    CNewClientDialog d(Placement(), g);
    return t::runModal(d, [&] { script(d); });
  }
  int RunQuil(const std::function<void(ui::Dialog&)>& script) {
    CNewQuilDialog d(Placement(), nullptr);
    return t::runModal(d, [&] { script(d); });
  }
  // Fills in the form and presses OK itself, so a script can only look at the outcome afterwards.
  // Quil() below leaves OK to the caller, who may still change the lifetimes.
  static void Client(ui::Dialog& d, const std::string& name, const std::string& address = "") {
    t::keyIn(&d, IDC_NEWC_NAME, name);
    t::keyIn(&d, IDC_NEWC_ADDRESS, address);
    t::click(&d, ui::kIdOk);
  }
  // A QUILC of that name, group ID and range ("" leaves a control blank).
  static void Quil(ui::Dialog& d, const std::string& name, const std::string& id, const std::string& first,
                   const std::string& last) {
    t::keyIn(&d, IDC_NEWQ_NAME, name);
    t::type(&d, IDC_NEWQ_GROUP_ID, id);
    t::control<ui::IpAddressCtrl>(&d, IDC_NEWQ_FIRST)->setText(first);
    t::control<ui::IpAddressCtrl>(&d, IDC_NEWQ_LAST)->setText(last);
  }
  // The list pointer may be null, which counts as no clients.
  static std::size_t Count() { return CVpnClient::GetList() ? CVpnClient::GetList()->size() : 0; }

  CXelObject* placed_ = nullptr;
  int placements_ = 0;
  bool refuse_ = false;
};

TEST_F(NewClientsTest, ClientNamesAreUniqueWithinTheirGroupOnly) {
  CVpnClientGroup* sales = Group("sales");
  CVpnClientGroup* staff = Group("staff");
  EXPECT_EQ(ui::kIdOk, RunClient(sales, [](ui::Dialog& d) {
    t::type(&d, IDC_NEWC_COMMENTS, "laptop");
    Client(d, "ann");
  }));
  auto* ann = dynamic_cast<CVpnClient*>(placed_);
  ASSERT_TRUE(ann);
  // The address was left blank, which is accepted and stored as 0.
  EXPECT_EQ(0u, ann->GetIpAddress());
  EXPECT_EQ("sales", ann->GetGroupName());
  std::string comments;
  ann->GetComments(comments);
  EXPECT_EQ("laptop", comments);
  EXPECT_EQ(ui::kIdOk, RunClient(staff, [](ui::Dialog& d) { Client(d, "ann", "12.0.0.5"); }));
  EXPECT_EQ(0x0C000005u, dynamic_cast<CVpnClient*>(placed_)->GetIpAddress());

  struct Case {
    const char* name;
    std::string client, address;
    std::vector<unsigned> messages;
  };
  // Each row is refused for one reason. Two spaces count as a blank name, and "12.0.0" lacks its
  // fourth octet. The name "ann" is refused in "sales" although "staff" could take it above.
  const Case cases[] = {{"same group", "ann", "", {kClientName}},
                        {"blank name", "  ", "", {kNoName}},
                        {"bad address", "bob", "12.0.0", {354}}};
  // Taken after the two accepted clients, so the comparison at the end concerns the refused ones
  // only.
  const std::size_t before = Count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages();
    EXPECT_EQ(-1, RunClient(sales, [&](ui::Dialog& d) {
      Client(d, c.client, c.address);
      EXPECT_TRUE(d.isVisible());
    }));
    EXPECT_EQ(c.messages, Messages());
  }
  EXPECT_EQ(before, Count());
  // No record for a client.
  EXPECT_EQ(std::string::npos, Journal().find("ann"));
}

TEST_F(NewClientsTest, FullGroupOrRefusedPlacementKeepsTheInputAndNoClient) {
  CVpnClientGroup* full = Group("full");
  full->SetClientType1();  // 9999 clients at most
  while (full->GetNextClientIdentityValue() < 9999) full->NextClientIdentity();
  // The loop above used up the group's identity numbers without creating any client, so the group
  // is full while this count is unaffected by it.
  const std::size_t before = Count();
  Messages();
  EXPECT_EQ(-1, RunClient(full, [](ui::Dialog& d) {
    Client(d, "late");
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ("late", d.GetDlgItemText(IDC_NEWC_NAME));
  }));
  EXPECT_EQ(std::vector<unsigned>{kTooManyClients}, Messages());
  EXPECT_EQ(before, Count());

  // A group with identities to spare, so that the dialog gets past the limit and fails only when
  // placing.
  CVpnClientGroup* open = Group("open");
  refuse_ = true;
  EXPECT_EQ(-1, RunClient(open, [](ui::Dialog& d) {
    Client(d, "kept");
    EXPECT_TRUE(d.isVisible());
  }));
  // One call in the whole test: the full group's dialog was stopped before it reached placement.
  EXPECT_EQ(1, placements_);
  // The callback was handed an existing client, so an unchanged count means that the dialog
  // removed it again after the refusal.
  EXPECT_EQ(before, Count());
  EXPECT_EQ(nullptr, CVpnClient::FindByName("kept"));
}

TEST_F(NewClientsTest, QuilChecksRunInOrderAndARefusedIdentityDeletesTheGroup) {
  auto quilCount = [] { return CVpnQuilGroup::GetList() ? CVpnQuilGroup::GetList()->size() : std::size_t{0}; };
  struct Case {
    const char* name;
    std::function<void(ui::Dialog&)> fill;
    unsigned message;
  };
  // The ranges and lifetimes sit right at their edges: 359 is refused here while 360 is accepted
  // in the creation test. In the last row first and last are equal, which passes the order check
  // and is then refused for the identity "CN=*".
  const Case cases[] = {
      {"blank name", [](ui::Dialog& d) { Quil(d, " ", "CN=*", "12.0.0.1", "12.0.0.9"); }, kNoName},
      {"blank last address", [](ui::Dialog& d) { Quil(d, "q", "CN=*", "12.0.0.1", ""); }, kNoRangeEnd},
      {"last below first", [](ui::Dialog& d) { Quil(d, "q", "CN=*", "12.0.0.9", "12.0.0.1"); }, kRangeOrder},
      {"IKE lifetime 359",
       [](ui::Dialog& d) {
         Quil(d, "q", "CN=*", "12.0.0.1", "12.0.0.9");
         t::keyIn(&d, IDC_NEWQ_IKE_LIFETIME, "359");
       },
       kIkeLifetime},
      {"IKE lifetime 86401",
       [](ui::Dialog& d) {
         Quil(d, "q", "CN=*", "12.0.0.1", "12.0.0.9");
         t::keyIn(&d, IDC_NEWQ_IKE_LIFETIME, "86401");
       },
       kIkeLifetime},
      {"child lifetime 239",
       [](ui::Dialog& d) {
         Quil(d, "q", "CN=*", "12.0.0.1", "12.0.0.9");
         t::keyIn(&d, IDC_NEWQ_CHILD_LIFETIME, "239");
       },
       kChildLifetime},
      {"CN=* on one address", [](ui::Dialog& d) { Quil(d, "q", "CN=*", "12.0.0.1", "12.0.0.1"); }, kCnStar},
  };
  const std::size_t before = quilCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages();
    EXPECT_EQ(-1, RunQuil([&](ui::Dialog& d) {
      c.fill(d);
      t::click(&d, ui::kIdOk);
      EXPECT_TRUE(d.isVisible());
    }));
    // Kept in a variable because reading the messages empties the list, and two checks need them.
    const std::vector<unsigned> shown = Messages();
    ASSERT_FALSE(shown.empty());
    // Only the first message is compared, which is what fixes the order of the checks.
    EXPECT_EQ(c.message, shown.front());
    // For the identity case this shows that no group remains behind the refusal.
    EXPECT_EQ(before, quilCount());
  }
  Messages();
  // The name typed has 33 characters and the rest of the form is valid, so the limit shows in the
  // edit itself. Leaving by Cancel creates nothing.
  EXPECT_EQ(ui::kIdCancel, RunQuil([](ui::Dialog& d) {
    Quil(d, "a-name-of-thirty-three-characters", "CN=*", "12.0.0.1", "12.0.0.9");
    // The edit holds 32 characters.
    EXPECT_EQ(32, d.GetDlgItemText(IDC_NEWQ_NAME).size());
    t::click(&d, ui::kIdCancel);
  }));
  // None of the refused rows, the identity one included, got as far as placing.
  EXPECT_EQ(0, placements_);
}

TEST_F(NewClientsTest, QuilIsCreatedWithItsIntervalsAndJournalled) {
  EXPECT_EQ(ui::kIdOk, RunQuil([](ui::Dialog& d) {
    Quil(d, "roam", "CN=*", "12.0.0.1", "12.0.0.9");
    t::click(&d, IDC_NEWQ_FAST);
    // The lowest lifetime next to the refused 359.
    t::keyIn(&d, IDC_NEWQ_IKE_LIFETIME, "360");
    t::keyIn(&d, IDC_NEWQ_CHILD_LIFETIME, "28800");
    Render(&d, "new_quilc");
    t::click(&d, ui::kIdOk);
  }));
  auto* roam = dynamic_cast<CVpnQuilGroup*>(placed_);
  ASSERT_TRUE(roam);
  // The result of choosing Fast, as the test sets no interval by hand.
  EXPECT_EQ(30, roam->GetDeadPeerDetection());
  EXPECT_EQ(360, roam->GetIkeSaLifetime());
  EXPECT_EQ(0x0C000001u, roam->GetMinimum());
  EXPECT_EQ("CN=*", roam->GetIdentityText());
  EXPECT_NE(std::string::npos, Journal().find("Create QUILC"));

  // Fast then Slow again: 600; the same range as "roam" is refused, then a placement refused.
  Messages();
  // The name "dup" is new and only the range repeats that of "roam", so the message must come from
  // the range check.
  EXPECT_EQ(-1, RunQuil([](ui::Dialog& d) {
    Quil(d, "dup", "CN=*", "12.0.0.1", "12.0.0.9");
    t::click(&d, IDC_NEWQ_FAST);
    t::click(&d, IDC_NEWQ_SLOW);
    t::click(&d, ui::kIdOk);
  }));
  EXPECT_EQ(std::vector<unsigned>{kSameRange}, Messages());
  refuse_ = true;
  // The list can be dereferenced here because "roam" is in it.
  const std::size_t before = CVpnQuilGroup::GetList()->size();
  EXPECT_EQ(-1, RunQuil([](ui::Dialog& d) {
    // A range apart from that of "roam", so the form passes the checks and the refused placement
    // is the only reason left to fail.
    Quil(d, "slow", "CN=*", "12.1.0.1", "12.1.0.9");
    t::click(&d, ui::kIdOk);
  }));
  EXPECT_EQ(before, CVpnQuilGroup::GetList()->size());
  EXPECT_EQ(nullptr, CVpnQuilGroup::FindByName("slow"));
}

}  // namespace
