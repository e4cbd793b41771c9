// The manager and QUILC group sheets opened as Properties opens them and driven offscreen: the rights
// of each manager kind decided before anything is written, the address checks, the local
// communication parameters' ranges, the journal records, and the QUILC checks with the devices that
// carry a changed group marked for update.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <functional>

#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "loggedinuser.h"
#include "sheets_fixture.h"
#include "sheets/resource.h"
#include "sheetsdlg/objectsheets.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;

// Ids of the message boxes the sheets raise, compared with what Messages() returns after each
// Apply.
constexpr unsigned kSubRight = 471, kYrtRight = 685, kRootRight = 472, kSubAddressRight = 479,
                   kIkeRange = 234, kChildRange = 241, kStarRange = 197, kEmptyEnd = 390;

// Helpers shared by the manager and QUILC tests: objects are placed in the topology tree, their
// sheets opened through the object itself, and addresses typed key by key.
class ObjectSheetsTest : public SheetsTest {
 protected:
  // The sheet is fetched back from the object after the events are pumped. A sheet of another
  // class comes out null from the cast, so callers assert the result before using it.
  template <class Sheet>
  Sheet* OpenSheet(CVpnObject* o) {
    o->OpenPropertySheet(0, 0, 0);
    Pump();
    return dynamic_cast<Sheet*>(o->GetPropertySheet());
  }
  template <class Object>
  Object* Place(Object* o) {
    EXPECT_TRUE(o);
    items_[o] = DocumentRoot(RootSlotTopology)->AddChild(o);
    return o;
  }
  // Types an address into an IP address control field by field ("" leaves it blank).
  static void TypeAddress(ui::IpAddressCtrl* c, const std::string& text) {
    std::vector<std::string> parts(4);
    std::size_t i = 0;
    // The cast to void gives both branches of the conditional the same type, as push_back returns
    // void.
    for (char ch : text) ch == '.' ? void(++i) : parts[i].push_back(ch);
    for (int f = 0; f < 4; ++f) {
      QLineEdit* e = c->field(f);
      e->setFocus();
      e->selectAll();
      // Backspace on the selected text clears the field even when the new part is empty, since
      // keyClicks then sends no key at all.
      QTest::keyClick(e, Qt::Key_Backspace);
      QTest::keyClicks(e, QString::fromStdString(parts[static_cast<std::size_t>(f)]));
    }
  }
  static std::string Comment(CVpnObject* o) {
    std::string c;
    o->GetComments(c);
    return c;
  }
};

// A comment is typed in each case as a probe: if any page were written before the rights were
// decided, the note would show up on the manager after the refusal.
TEST_F(ObjectSheetsTest, EachManagerKindAsksItsOwnRightBeforeWritingAnything) {
  CVpnSubManager* sub = Place(CVpnSubManager::Create("sub", 0x0C000010, 0));
  CVpnYrt* yrt = Place(CVpnYrt::Create("yrt", 0x0C000020));
  struct Case {
    const char* name;
    CVpnBaseManager* manager;
    std::vector<int> rights;
    // Types a new address as well, which needs a right beyond the one for the other properties.
    bool changeAddress;
    unsigned refusal;
    const char* banner;
  };
  // The first three cases log in with no right and get the refusal of their own manager kind. The
  // last holds right 61, so the sub-manager refusal 471 no longer comes and the address change is
  // refused with 479 instead.
  const Case cases[] = {
      {"root manager", GetRootManager(), {}, false, kRootRight, "VPN/Manager network parameters"},
      {"sub-manager", sub, {}, false, kSubRight, "VPN/Manager network parameters"},
      {"audit server", yrt, {}, false, kYrtRight, "YRT network parameters"},
      {"sub-manager address", sub, {61}, true, kSubAddressRight, "VPN/Manager network parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t::LogInUserWithRights(app_, c.rights);
    const std::uint32_t address = c.manager->GetAddress();
    QPointer<CVpnManagerPropertySheet> s = OpenSheet<CVpnManagerPropertySheet>(c.manager);
    ASSERT_TRUE(s);
    EXPECT_EQ(c.banner, s->m_networkPage.GetDlgItemText(IDC_MGRNET_TITLE));
    s->SetActivePage(&s->m_parametersPage);
    Pump();
    EXPECT_FALSE(s->m_parametersPage.IsDlgItemVisible(IDC_MGRPAR_SECURIZED));
    if (c.changeAddress) TypeOn(*s, s->m_networkPage, IDC_MGRNET_ADDRESS, "12.9.0.1");
    TypeOn(*s, s->m_commentsPage, IDC_COMMENTS_TEXT, "note");
    // Empties the recorded messages, so that the comparison after Apply sees this case's refusal
    // alone.
    Messages();
    Press(*s, ui::kIdApplyNow);
    EXPECT_EQ(std::vector<unsigned>{c.refusal}, Messages());
    EXPECT_EQ("", Comment(c.manager));
    EXPECT_EQ(address, c.manager->GetAddress());
    // The refused Apply leaves the sheet open, so it is cancelled and the events pumped before the
    // next case opens its own.
    s->OnCommand(ui::kIdCancel, ui::kBnClicked);
    Pump();
  }
  EXPECT_EQ(std::string::npos, Journal().find("Set Manager Properties"));
}

TEST_F(ObjectSheetsTest, ManagerAddressAndParametersAreCheckedThenAppliedAndJournalled) {
  CVpnSubManager* sub = Place(CVpnSubManager::Create("sub", 0x0C000010, 0));
  QPointer<CVpnManagerPropertySheet> s = OpenSheet<CVpnManagerPropertySheet>(sub);
  ASSERT_TRUE(s);
  // The root manager's address: the document's own message, before any right.
  TypeOn(*s, s->m_networkPage, IDC_MGRNET_ADDRESS, FormatIpAddress(GetRootManager()->GetAddress()));
  Messages();
  Press(*s, ui::kIdApplyNow);
  std::vector<unsigned> shown = Messages();
  ASSERT_EQ(1u, shown.size());
  EXPECT_NE(kSubRight, shown[0]);
  EXPECT_EQ(0x0C000010u, sub->GetAddress());

  struct Range {
    const char *timeout, *attempts;
    bool accepted;
  };
  // Each refused row is one step outside a bound: 4 and 1001 around a timeout of 5 to 1000, 0 and
  // 101 around 1 to 100 attempts. The accepted rows are the two corners and must stay last,
  // because the loop expects a refused row to leave the timeout at its initial 30.
  const Range ranges[] = {{"4", "3", false},   {"1001", "3", false}, {"30", "0", false},
                          {"30", "101", false}, {"1000", "100", true}, {"5", "1", true}};
  // Typed once, replacing the root manager's address. It stays in the edit through the refusals
  // and is written by the first accepted Apply.
  TypeOn(*s, s->m_networkPage, IDC_MGRNET_ADDRESS, "12.9.0.1");
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::string(r.timeout) + " " + r.attempts);
    TypeOn(*s, s->m_parametersPage, IDC_MGRPAR_ACK_TIMEOUT, r.timeout);
    TypeOn(*s, s->m_parametersPage, IDC_MGRPAR_ATTEMPTS, r.attempts);
    Messages();
    Press(*s, ui::kIdApplyNow);
    EXPECT_EQ(r.accepted, Messages().empty());
    EXPECT_EQ(r.accepted ? std::stoul(r.timeout) : 30u, sub->GetAcknowledgementTimeout());
    if (r.accepted) {
      EXPECT_EQ(std::stoul(r.attempts), sub->GetNumberOfAttempts());
    }
  }
  EXPECT_EQ(0x0C090001u, sub->GetAddress());
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Set Manager Properties"));
  EXPECT_NE(std::string::npos, journal.find("12.9.0.1"));

}

class QuilSheetTest : public ObjectSheetsTest {
 protected:
  // The lifetimes 86400 and 28800 are the highest values the sheet accepts, so one more is already
  // refused. The default identity "CN=*" needs a range of more than one address.
  CVpnQuilGroup* Quil(const std::string& name, std::uint32_t first, std::uint32_t last, const std::string& id = "CN=*") {
    return Place(CVpnQuilGroup::Create(name, id, first, last, 600, 86400, 28800));
  }
  // The general page is made active first, so that the address fields are on show when TypeAddress
  // gives them the focus.
  static void SetRange(CVpnQuilPropertySheet& s, const std::string& first, const std::string& last) {
    s.SetActivePage(&s.m_generalPage);
    Pump();
    TypeAddress(t::control<ui::IpAddressCtrl>(&s.m_generalPage, IDC_QUIL_FIRST), first);
    TypeAddress(t::control<ui::IpAddressCtrl>(&s.m_generalPage, IDC_QUIL_LAST), last);
  }
};

TEST_F(QuilSheetTest, ValuesAreCheckedInOrderAndNothingIsWrittenOnARefusal) {
  CVpnQuilGroup* q = Quil("roam", 0x0C000001, 0x0C000009);
  struct Case {
    const char* name;
    std::function<void(CVpnQuilPropertySheet&)> edit;
    unsigned message;
  };
  const Case cases[] = {
      {"blank last address", [](CVpnQuilPropertySheet& s) { SetRange(s, "12.0.0.1", ""); }, kEmptyEnd},
      {"IKE 359", [](CVpnQuilPropertySheet& s) { TypeOn(s, s.m_generalPage, IDC_QUIL_IKE_LIFETIME, "359"); }, kIkeRange},
      {"IKE 86401", [](CVpnQuilPropertySheet& s) { TypeOn(s, s.m_generalPage, IDC_QUIL_IKE_LIFETIME, "86401"); },
       kIkeRange},
      {"child 239", [](CVpnQuilPropertySheet& s) { TypeOn(s, s.m_generalPage, IDC_QUIL_CHILD_LIFETIME, "239"); },
       kChildRange},
      {"child 28801", [](CVpnQuilPropertySheet& s) { TypeOn(s, s.m_generalPage, IDC_QUIL_CHILD_LIFETIME, "28801"); },
       kChildRange},
      {"CN=* on one address", [](CVpnQuilPropertySheet& s) { SetRange(s, "12.0.0.1", "12.0.0.1"); }, kStarRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sheet for each case reloads the group's values, so an invalid edit of one case cannot
    // cause the refusal of the next.
    QPointer<CVpnQuilPropertySheet> s = OpenSheet<CVpnQuilPropertySheet>(q);
    ASSERT_TRUE(s);
    c.edit(*s);
    Messages();
    Press(*s, ui::kIdApplyNow);
    const std::vector<unsigned> shown = Messages();
    ASSERT_FALSE(shown.empty());
    // Only the first message is compared, which is what shows the order of the checks.
    EXPECT_EQ(c.message, shown.front());
    EXPECT_EQ(0x0C000009u, q->GetMaximum());
    EXPECT_EQ(86400, q->GetIkeSaLifetime());
    EXPECT_EQ(28800, q->GetSessionTimeout());
    s->OnCommand(ui::kIdCancel, ui::kBnClicked);
    Pump();
  }
  // Without right 58.
  t::LogInUserWithRights(app_, {});
  QPointer<CVpnQuilPropertySheet> s = OpenSheet<CVpnQuilPropertySheet>(q);
  // 360 is the lowest accepted lifetime, so nothing but the missing right can refuse this Apply.
  TypeOn(*s, s->m_generalPage, IDC_QUIL_IKE_LIFETIME, "360");
  Messages();
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{IDS_QUIL_RIGHT}, Messages());
  EXPECT_EQ(86400, q->GetIkeSaLifetime());
}

TEST_F(QuilSheetTest, AChangedGroupMarksTheDevicesCarryingItAndIsJournalled) {
  CVpnQuilGroup* q = Quil("roam", 0x0C000001, 0x0C000009);
  CZephDevice* d = Installed("zeph", 1);
  CVpnDomain* domain = Domain("dom");
  CXelTreeItem* domainItem = domainRoot()->AddChild(domain);
  // The group hangs under the device, and the device under the domain. The sheet finds the devices
  // to mark through this placement, not through the group's own item at the topology root.
  domainItem->AddChild(d)->AddChild(q);
  // Cleared so that a mark seen later can only come from the sheet.
  d->SetUpdateNeededFirst(0);

  // The comment alone: written and journalled, no device marked.
  QPointer<CVpnQuilPropertySheet> s = OpenSheet<CVpnQuilPropertySheet>(q);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->m_generalPage.IsDlgButtonChecked(IDC_QUIL_SLOW));
  TypeOn(*s, s->m_commentsPage, IDC_COMMENTS_TEXT, "night shift");
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ("night shift", Comment(q));
  EXPECT_EQ(0, d->IsUpdateNeededFirst());

  // The IKE lifetime and the fast interval: the device under the domain is marked.
  TypeOn(*s, s->m_generalPage, IDC_QUIL_IKE_LIFETIME, "360");
  t::click(&s->m_generalPage, IDC_QUIL_FAST);
  Render(s, "quilc_sheet");
  Press(*s, ui::kIdOk);
  // OK closes and deletes the sheet, which the QPointer shows by turning null; the group itself
  // lives on.
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(360, q->GetIkeSaLifetime());
  // The fast choice stands for an interval of 30.
  EXPECT_EQ(30, q->GetDeadPeerDetection());
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  EXPECT_NE(std::string::npos, Journal().find("Set QUILC Properties"));
}

}  // namespace
