// The client and client group sheets opened as Properties opens them and driven offscreen: the
// client's address and comment under right 84, the group's timeout and provider under right 89 (a
// new group's first sheet without it), the black list of the configured clients with its limit,
// right 88 and the card authentication decided before anything is written, and the devices that
// carry a changed group marked for update.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "model/clients.h"
#include "model/domain.h"
#include "kelvet/pkcscontext.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/check_list.h"
#include "rq7300tools/resource.h"
#include "rq7300tools/rq7300tools.h"
#include "app/commandids.h"
#include "loggedinuser.h"
#include "sheets_fixture.h"
#include "sheetsdlg/clientsheets.h"

namespace {

namespace t = nbx::test;
namespace ui = nbx::ui;
using ui::CheckListBox;

constexpr unsigned kBadAddress = 354, kClientRight = 492, kGroupRight = 493, kBlackListRight = 502,
                   kBlackListFull = 539, kDes3FullAes = 62805;
// Every right these sheets ask for.
const std::vector<int> kAllRights = {84, 88, 89};

class ClientSheetsTest : public SheetsTest {
 protected:
  void SetUp() override {
    SheetsTest::SetUp();
    t::LogInUserWithRights(app_, kAllRights);
  }
  CVpnClientGroup* Group(const std::string& name) {
    CVpnClientGroup* g = CVpnClientGroup::Create(name);
    EXPECT_TRUE(g);
    items_[g] = DocumentRoot(RootSlotTopology)->AddChild(g);
    return g;
  }
  // A client of the group, on its black list or not, with a configuration or not.
  CVpnClient* Client(CVpnClientGroup* g, const std::string& name, bool configured, std::uint32_t blacklisted = 0) {
    CVpnClient* c = CVpnClient::Create(name, 0, g);
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    g->AddClient(c, 0);
    g->SetClients({{c, blacklisted}}, 0);
    if (configured) c->SetFileConfigurationGenerated();
    items_[c] = items_[g]->AddChild(c);
    return c;
  }
  template <class Sheet>
  Sheet* OpenSheet(CVpnObject* o) {
    o->OpenPropertySheet(0, 0, 0);
    Pump();
    return dynamic_cast<Sheet*>(o->GetPropertySheet());
  }
  static CheckListBox* ClientList(CVpnClientGroupPropertySheet& s) {
    s.SetActivePage(&s.m_clientsPage);
    Pump();
    return t::control<CheckListBox>(&s.m_clientsPage, IDC_GROUP_CLIENTS);
  }
  // Toggles item i's check box with the space bar, as the operator does.
  static void Toggle(CheckListBox* list, int i) {
    list->setFocus();
    list->setCurrentRow(i);
    QTest::keyClick(list->viewport(), Qt::Key_Space);
    Pump();
  }
  static std::vector<std::string> Texts(CheckListBox* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetText(i));
    return out;
  }
  static std::string Comment(CVpnObject* o) {
    std::string c;
    o->GetComments(c);
    return c;
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ClientSheetsTest, TheClientSheetChangesTheAddressAndCommentUnderItsRight) {
  CVpnClientGroup* g = Group("staff");
  CVpnClient* c = Client(g, "laptop", false);
  c->SetIpAddress(0x0A000005);
  QPointer<CVpnClientPropertySheet> s = OpenSheet<CVpnClientPropertySheet>(c);
  ASSERT_TRUE(s);
  EXPECT_EQ("10.0.0.5", s->m_generalPage.GetDlgItemText(IDC_CLIENT_ADDRESS));
  EXPECT_EQ(std::to_string(g->GetTimeout()), s->m_generalPage.GetDlgItemText(IDC_CLIENT_TIMEOUT));
  EXPECT_TRUE(t::control<QLineEdit>(&s->m_generalPage, IDC_CLIENT_TIMEOUT)->isReadOnly());
  Render(s, "client_sheet");

  // Without right 84: refused, nothing written.
  t::LogInUserWithRights(app_, {88, 89});
  TypeOn(*s, s->m_commentsPage, IDC_COMMENTS_TEXT, "desk");
  Messages();
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{kClientRight}, Messages());
  EXPECT_EQ("", Comment(c));

  t::LogInUserWithRights(app_, kAllRights);
  TypeOn(*s, s->m_generalPage, IDC_CLIENT_ADDRESS, "10.0.0.300");
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{kBadAddress}, Messages());
  EXPECT_EQ(0x0A000005u, c->GetIpAddress());

  // A cleared address is none, and the change is the sheet's modified result.
  TypeOn(*s, s->m_generalPage, IDC_CLIENT_ADDRESS, "");
  Press(*s, ui::kIdApplyNow);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(0u, c->GetIpAddress());
  EXPECT_EQ("desk", Comment(c));
  EXPECT_EQ(1, s->GetModifiedResult());
  Press(*s, ui::kIdOk);
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(std::string::npos, Journal().find("Set Client Properties"));
}

TEST_F(ClientSheetsTest, TheGroupSheetListsConfiguredClientsAndGuardsTheProvider) {
  CVpnClientGroup* g = Group("staff");
  Client(g, "Zulu", true);
  Client(g, "alpha", true, 1);
  Client(g, "bare", false);
  CVpnDomain* domain = Domain("aes", 7);
  domainRoot()->AddChild(domain)->AddChild(g);

  QPointer<CVpnClientGroupPropertySheet> s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->m_generalPage.IsDlgItemEnabled(IDC_GROUP_FULL_AES_WDX));  // configured clients
  CheckListBox* list = ClientList(*s);
  EXPECT_EQ((std::vector<std::string>{"alpha", "Zulu"}), Texts(list));
  EXPECT_EQ(ui::kBstChecked, list->GetCheck(0));
  Render(s, "client_group_clients");
  s->OnCommand(ui::kIdCancel, ui::kBnClicked);
  Pump();

  // A group whose clients have no configuration: an empty list, the radios enabled but for the
  // card's rule (an LKC4 card: WDX only from WDX). Full AES WDX in a DES3 domain is refused and the
  // radios show the group's provider again.
  CVpnClientGroup* h = Group("guests");
  h->SetSoftwareClientType();
  Client(h, "visitor", false);
  domainRoot()->AddChild(Domain("des3", 6))->AddChild(h);
  s = OpenSheet<CVpnClientGroupPropertySheet>(h);
  ASSERT_TRUE(s);
  EXPECT_EQ(0, ClientList(*s)->GetCount());
  s->SetActivePage(&s->m_generalPage);
  Pump();
  EXPECT_TRUE(s->m_generalPage.IsDlgItemEnabled(IDC_GROUP_SOFTWARE));
  EXPECT_TRUE(s->m_generalPage.IsDlgItemEnabled(IDC_GROUP_FULL_AES_WDX));
  EXPECT_EQ(!CPkcsContext::IsLKC4(), s->m_generalPage.IsDlgItemEnabled(IDC_GROUP_WDX));
  t::click(&s->m_generalPage, IDC_GROUP_FULL_AES_WDX);
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "30");
  Messages();
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{kDes3FullAes}, Messages());
  EXPECT_EQ(0, h->GetCryptoServiceProvider());
  EXPECT_EQ(10, h->GetTimeout());
  EXPECT_TRUE(s->m_generalPage.IsDlgButtonChecked(IDC_GROUP_SOFTWARE));
  EXPECT_FALSE(s->m_generalPage.IsDlgButtonChecked(IDC_GROUP_FULL_AES_WDX));
  // The timeout out of 1..127 is the page's own refusal.
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "128");
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(1u, Messages().size());
  EXPECT_EQ(10, h->GetTimeout());
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "127");
  Press(*s, ui::kIdOk);
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(0, h->GetCryptoServiceProvider());
  EXPECT_EQ(127, h->GetTimeout());
  EXPECT_NE(std::string::npos, Journal().find("Set Client Group Properties"));
}

TEST_F(ClientSheetsTest, ANewGroupsFirstSheetAppliesWithoutTheGroupRight) {
  // The topology view's new client group command makes it; its label editor is left as it is.
  topology_->SelectItem(topology_->GetRootItem());
  topology_->OnCmdMsg(ID_VIEW_NEW_CLIENT_GROUP, nullptr);
  Pump();
  CVpnClientGroup* g = CVpnClientGroup::FindByName("New Client Group");
  ASSERT_TRUE(g);
  EXPECT_EQ(1, g->IsNewGroup());
  t::LogInUserWithRights(app_, {84, 88});
  QPointer<CVpnClientGroupPropertySheet> s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "20");
  Messages();
  Press(*s, ui::kIdOk);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(20, g->GetTimeout());
  EXPECT_EQ(0, g->IsNewGroup());
  // Once that sheet is closed, the right is asked.
  s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "40");
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{kGroupRight}, Messages());
  EXPECT_EQ(20, g->GetTimeout());
}

TEST_F(ClientSheetsTest, TheBlackListHoldsSixtyFourClients) {
  CVpnClientGroup* g = Group("crowd");
  for (int i = 0; i < 65; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "c%02d", i);
    Client(g, name, true, i < 64 ? 1 : 0);
  }
  QPointer<CVpnClientGroupPropertySheet> s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  CheckListBox* list = ClientList(*s);
  ASSERT_EQ(65, list->GetCount());
  Messages();
  Toggle(list, 64);
  EXPECT_EQ(std::vector<unsigned>{kBlackListFull}, Messages());
  EXPECT_EQ(ui::kBstUnchecked, list->GetCheck(64));
  EXPECT_FALSE(s->m_clientsPage.IsModified());
  // Below the limit a toggle marks the page.
  Toggle(list, 0);
  EXPECT_TRUE(s->m_clientsPage.IsModified());
}

// A client removed from the tree while the group's sheet lists it: the sheet lets it go, and OK
// writes the other clients' flags only.
TEST_F(ClientSheetsTest, AClientRemovedWhileTheGroupSheetListsItIsLetGo) {
  CVpnClientGroup* g = Group("staff");
  CVpnClient* gone = Client(g, "gone", true, 0);
  CVpnClient* kept = Client(g, "kept", true, 0);
  QPointer<CVpnClientGroupPropertySheet> s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  CheckListBox* list = ClientList(*s);
  ASSERT_EQ((std::vector<std::string>{"gone", "kept"}), Texts(list));
  Toggle(list, 0);
  Toggle(list, 1);
  // The page left: its flags are saved.
  s->SetActivePage(&s->m_generalPage);
  Pump();
  // Its last item goes, as a view's removal lets it go: the client with it.
  items_[gone]->DeleteSubtree();
  Pump();
  EXPECT_EQ((std::vector<std::string>{"kept"}), Texts(list));
  EXPECT_EQ(1u, s->m_clientsPage.m_clients.size());
  Press(*s, ui::kIdOk);
  EXPECT_TRUE(s.isNull());
  ASSERT_EQ(1u, g->Clients().size());
  EXPECT_EQ(1, g->IsBlackListed(kept));
}

TEST_F(ClientSheetsTest, TheBlackListRightAndTheCardAreDecidedBeforeAnythingIsWritten) {
  CZephDevice* d = Installed("zeph", 1);
  CVpnClientGroup* g = Group("staff");
  CVpnClient* listed = Client(g, "listed", true, 1);
  CVpnClient* free = Client(g, "free", true, 0);
  CVpnDomain* domain = Domain("dom");
  CXelTreeItem* domainItem = domainRoot()->AddChild(domain);
  domainItem->AddChild(d);
  domainItem->AddChild(g);
  d->SetUpdateNeededFirst(0);

  QPointer<CVpnClientGroupPropertySheet> s = OpenSheet<CVpnClientGroupPropertySheet>(g);
  ASSERT_TRUE(s);
  // Without right 88: the black list and the timeout stay as they were.
  t::LogInUserWithRights(app_, {84, 89});
  TypeOn(*s, s->m_generalPage, IDC_GROUP_TIMEOUT, "33");
  CheckListBox* list = ClientList(*s);
  ASSERT_EQ((std::vector<std::string>{"free", "listed"}), Texts(list));
  Toggle(list, 0);
  Messages();
  Press(*s, ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{kBlackListRight}, Messages());
  EXPECT_EQ(0, g->IsBlackListed(free));
  EXPECT_EQ(10, g->GetTimeout());
  EXPECT_EQ(ui::kBstUnchecked, list->GetCheck(0));
  EXPECT_FALSE(s->m_clientsPage.IsModified());

  // Taking a configured client off the list: the operator proves who they are again, the PIN at the
  // pad or, on an LKC4 card, the password; refused first.
  CUser* alice = t::LogInUserWithRights(app_, kAllRights);
  if (CPkcsContext::IsLKC4()) {
    ASSERT_EQ(0, MakePasswordData(*session_, "alice", "secret", token_.userPin, alice->m_passwordData));
  }
  auto prove = [&](bool right) {
    if (CPkcsContext::IsLKC4())
      return std::vector<t::ModalScript>{[right](QWidget* w) {
        t::type(w, IDC_PASSWORD, right ? "secret" : "wrong");
        t::click(w, ui::kIdOk);  // a wrong password is refused and the dialog stays
        if (!right) t::click(w, ui::kIdCancel);
      }};
    state_.presenter.answerPrompts({right ? std::optional<std::string>(token_.userPin) : std::nullopt});
    return std::vector<t::ModalScript>{};
  };
  Toggle(list, 1);
  t::driveModals([&] { Press(*s, ui::kIdApplyNow); return 0; }, prove(false));
  EXPECT_EQ(1, g->IsBlackListed(listed));
  EXPECT_EQ(10, g->GetTimeout());
  EXPECT_EQ(ui::kBstChecked, list->GetCheck(1));
  const std::string journal = Journal();
  EXPECT_EQ(1u, Count(journal, "User Authentication Failure"));
  EXPECT_NE(std::string::npos, journal.find("Remove Client from blacklist"));
  EXPECT_NE(std::string::npos, journal.find("alice"));
  EXPECT_EQ(0, d->IsUpdateNeededFirst());

  // Proven: written, the domain's device marked, journalled.
  Toggle(list, 1);
  t::driveModals([&] { Press(*s, ui::kIdOk); return 0; }, prove(true));
  EXPECT_TRUE(s.isNull());
  EXPECT_EQ(0, g->IsBlackListed(listed));
  EXPECT_EQ(33, g->GetTimeout());
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  EXPECT_EQ(1u, Count(Journal(), "User Authentication Failure"));
  EXPECT_NE(std::string::npos, Journal().find("Set Client Group Properties"));
}

}  // namespace
