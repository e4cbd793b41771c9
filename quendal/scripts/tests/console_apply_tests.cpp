// Scripts applied in the console: the document's checks, the real domain and topology views
// (offscreen) and the journal, over a document on a software token.
#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../src/resource.h"
#include "apply_fixture.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "loggedinuser.h"
#include "journal/params.h"
#include "model/domain.h"
#include "model/osmaldevice.h"
#include "platform/base/paths.h"
#include "platform/ui/presenter.h"
#include "scripts/consolehost.h"
#include "qjournal/writers.h"
#include "views/treeview.h"
#include "views/viewids.h"
#include "view_world.h"
#include "journaltext.h"

namespace {

struct ConsoleModelHost : DocumentModelHostOf<TestModelHost> {};

// The rights of the moves and of the domain items.
const std::vector<int> kRights = {46, 47, 48, 68, 69, 70, 74, 76};

std::string hostElement(const std::string& name, const std::string& address, const std::string& behind = "",
                        const std::string& role = "") {
  return element("create_system", "<name>" + name + "</name>" + (behind.empty() ? "" : "<behind>" + behind + "</behind>") +
                                      "<ip_addr>" + address + "</ip_addr>" +
                                      (role.empty() ? "" : "<object_role>" + role + "</object_role>"));
}

const std::string kZeph3B = "<ip_addr_b>10.6.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                            "<ip_addr_admin>10.6.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0</ip_mask_admin>";

// Fixture that runs scripts through the console's host against real views. A test hands XML to
// apply() or security(), then compares three things: the item tree (childNames), what the control
// displays (shownNames) and the journal text (records). Messages gather in the presenter and are
// read through ids() and lastText().
class ConsoleApply : public ::testing::Test, protected nbx::test::ConsoleWorld<ConsoleModelHost, CQuendalApp> {
 protected:
  // The order matters: the world comes first, then the root manager that both trees refer to, then
  // the two document roots, then the logged-in user, and the views last, when the roots they
  // display are in place.
  void SetUp() override {
    ClearRegistry(1, true);
    app_.m_bShowDomainDevices = 1;
    ASSERT_NO_FATAL_FAILURE(OpenWorld());
    // 0x0A0000FE is 10.0.0.254. The root manager has to exist before the lines below that hang
    // GetRootManager() under a root item.
    ASSERT_TRUE(CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600));
    DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
    // A root of our own is made only when the domain view has none to offer; an existing one may
    // already carry children, which is why they are inspected next.
    if (!DocumentRoot(RootSlotDomain)) DocumentRoot(RootSlotDomain) = new CXelTreeItem(GetRootManager(), nullptr);
    // The tunnel and forward items are recognised by type code, not by name, and added only when
    // absent. Tests count on one of each: after d1 and d2 are created, the domain root must have
    // exactly four children.
    bool tunnel = false, forward = false;
    for (CXelTreeItem* c : doms()->GetChildren()) {
      tunnel = tunnel || c->GetObjectTypeCode() == kTypeTunnel;
      forward = forward || c->GetObjectTypeCode() == kTypeForward;
    }
    if (!tunnel) doms()->AddChild(CXelTunnel::GetInstance());
    if (!forward) doms()->AddChild(CXelForward::GetInstance());
    // Unlike the domain root, the topology root is made anew for each test, with the root manager
    // as its first child.
    DocumentRoot(RootSlotTopology) = new CXelTreeItem(GetInternet(), nullptr);
    top()->AddChild(GetRootManager());
    nbx::test::LogInUserWithRights(app_, kRights, "bob", "importers");
    MakeMainViews(doc_, domain_, topology_);
  }
  // Takes SetUp apart in reverse: the registered view pointers are reset before the views they
  // point to are destroyed, and the views go before the world they were built over. The registry,
  // users and profiles are emptied afterwards so that the next test starts without these objects.
  void TearDown() override {
    SetMainViews(nullptr, nullptr);
    domain_.reset();
    topology_.reset();
    CloseWorld();
    ClearRegistry(1, true);
    ClearUsers(app_.m_UserList);
    ClearProfiles(app_.m_ProfileList);
  }

  CXelTreeItem* top() { return DocumentRoot(RootSlotTopology); }
  CXelTreeItem* doms() { return DocumentRoot(RootSlotDomain); }

  // Wraps the commands in a complete script of the given type, parses it, then applies what was
  // parsed. The type is given three times: as the expected type before reading, in the script's
  // own processing instruction, and as the applied type before ApplyDescriptors. False can mean
  // either a failed read or a failed apply; the messages tell which.
  bool apply(const std::string& body, const std::string& type = "network") {
    SetExpectedConfigurationType(type);
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type " + type +
                             "?>\n<?processing start?>\n<root>\n" + body + "\n</root>\n";
    // A script that cannot be read ends here, before the apply step, so nothing of it reaches the
    // document.
    if (ReadConfigurationScriptText(text) != SCRIPT_S_OK) return false;
    SetApplyConfigurationType(type);
    const bool ok = ApplyDescriptors(1, true);
    // Runs the pending Qt events, so that the views have handled them before a test looks at their
    // controls.
    QApplication::processEvents();
    return ok;
  }
  bool security(const std::string& body) { return apply(body, "security_policy"); }
  // Message ids in the order they were raised. They accumulate over several apply() calls until
  // the presenter is cleared, so a test that expects an exact list clears it first.
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.stringId);
    return out;
  }
  // Meant for failure output: gives an empty string when nothing was reported, so it can be
  // streamed after any assertion.
  std::string lastText() const {
    auto m = state_.presenter.messages();
    return m.empty() ? std::string() : m.back().text;
  }
  // A missing item, object or name becomes "?", so a wrong tree shows up as a failed comparison
  // instead of a crash.
  static std::string nameOf(CXelTreeItem* item) {
    CXelObject* o = item ? item->GetObject() : nullptr;
    return o && o->GetName() ? o->GetName() : "?";
  }
  // The item must not be null; tests check what child() returned with an ASSERT where it may be
  // missing.
  static std::vector<std::string> childNames(CXelTreeItem* item) {
    std::vector<std::string> out;
    for (CXelTreeItem* c : item->GetChildren()) out.push_back(nameOf(c));
    return out;
  }
  // Looks at direct children only and returns the first match, or null. An object that stands
  // behind a device is therefore not found from the root, which is how a test tells that it has
  // moved.
  static CXelTreeItem* child(CXelTreeItem* parent, const std::string& name) {
    for (CXelTreeItem* c : parent->GetChildren())
      if (nameOf(c) == name) return c;
    return nullptr;
  }
  // The names the view's control shows under an item, in the control's order.
  static std::vector<std::string> shownNames(CQuendalTreeView& view, CXelTreeItem* item) {
    // Walks the control's own items and maps each back to its tree item, so comparing the result
    // with childNames() proves that control and model agree in content and order.
    std::vector<std::string> out;
    auto h = static_cast<HTreeItem>(item->GetTreeItemHandle());
    // An item without a handle is not in the control. The marker keeps that case apart from an
    // item that is displayed but has no children, which gives an empty list.
    if (!h) return {"<hidden>"};
    for (HTreeItem c = view.GetChildItem(h); c; c = view.GetNextSiblingItem(c)) out.push_back(nameOf(view.GetXelTreeItem(c)));
    return out;
  }
  // The titles and ids of the journal's records, in order.
  static std::vector<std::string> records(const std::string& text) {
    // Keeps only record header lines, those with " : " before " ## ", and cuts out the part from
    // the title to the id. In "P : Create YRT ## 170 : rest", title is 1, at is 14 and end is 21,
    // so 17 characters from position 4 are taken: "Create YRT ## 170".
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t at = line.find(" ## ");
      const std::size_t title = line.find(" : ");
      // Value lines such as "ZEPH Name : z3" have no " ## " and are skipped here.
      if (at == std::string::npos || title == std::string::npos || title > at) continue;
      const std::size_t end = line.find(" : ", at);
      // Without a further " : " end is npos; the count is then huge and substr stops at the end of
      // the line.
      out.push_back(line.substr(title + 3, end - title - 3));
    }
    return out;
  }
  // Both views, expanded, side by side in one picture under the build's artifacts.
  void saveViews(const std::string& name) {
    // Collapsed branches would be missing from the picture, and the events are run before grabbing
    // so that the expansion has taken effect.
    domain_->expandAll();
    topology_->expandAll();
    QApplication::processEvents();
    const QPixmap left = domain_->grab(), right = topology_->grab();
    QPixmap both(left.width() + right.width(), std::max(left.height(), right.height()));
    // A new pixmap has undefined content, and the shorter view leaves a strip below it uncovered,
    // so the whole picture is filled first.
    both.fill(Qt::white);
    {
      // The inner block ends the painter before the pixmap is saved; a pixmap should not be used
      // elsewhere while a painter is still active on it.
      QPainter painter(&both);
      painter.drawPixmap(0, 0, left);
      painter.drawPixmap(left.width(), 0, right);
    }
    // Without NBX_BUILD_DIR the picture goes under the current directory. Folders that already
    // exist are no error.
    const char* build = std::getenv("NBX_BUILD_DIR");
    const std::string folder = std::string(build ? build : ".") + "/artifacts/scripts_console";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(both.save(QString::fromStdString(folder + "/" + name)));
  }
  static std::string journal() { return nbx::test::JournalText(); }

  std::unique_ptr<CQuendalDomainView> domain_;
  std::unique_ptr<CQuendalTopologyView> topology_;
  // Members are destroyed in reverse order, so the scope that installs this host ends before the
  // host itself does. The document it points to belongs to the base class and outlives both.
  CConsoleScriptApplyHost console_{&doc_};
  ScopedScriptApplyHost consoleScope_{console_};
};

TEST_F(ConsoleApply, NetworkScriptShowsItsObjectsInTheTopologyView) {
  // The sub-manager names z3 before the command that creates z3, so it cannot be placed there when
  // its own command is read. The checks below expect it behind z3 all the same, and ahead of lan1
  // and audit.
  ASSERT_TRUE(apply(element("create_submanager", "<name>sub</name><behind>z3</behind><ip_addr>10.9.0.5</ip_addr>") +
                    element("create_zeph3", zephBody("z3", "10.5.0.1", kZeph3B)) +
                    hostElement("h", "10.7.0.1") + hostElement("lan1", "10.5.0.9", "z3") +
                    element("create_yrt", "<name>audit</name><behind>z3</behind><ip_addr>10.9.0.6</ip_addr>") +
                    element("create_client_group", "<name>g</name><csp>software</csp>") +
                    element("create_client", "<name>c</name><behind>g</behind><medium>floppy</medium>")))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  EXPECT_EQ(doc_.IsModified(), 1);
  EXPECT_EQ(GetActiveViewKind(), 1);
  CXelTreeItem* z3 = child(top(), "z3");
  ASSERT_NE(z3, nullptr);
  // The sub-manager was dropped behind its device in pass 2 and its first item deleted, control
  // items included; the others stand where their command placed them.
  EXPECT_EQ(child(top(), "sub"), nullptr);
  EXPECT_EQ(childNames(z3), (std::vector<std::string>{"sub", "lan1", "audit"}));
  EXPECT_EQ(shownNames(*topology_, z3), childNames(z3));
  std::vector<std::string> shownTop = shownNames(*topology_, top());
  EXPECT_EQ(shownTop, childNames(top()));
  EXPECT_NE(std::find(shownTop.begin(), shownTop.end(), "h"), shownTop.end());
  EXPECT_EQ(shownNames(*topology_, child(top(), "g")), std::vector<std::string>{"c"});
  // The group joined the client groups of the plane the active view shows.
  ASSERT_NE(GetActiveClientGroupList(), nullptr);
  EXPECT_TRUE(GetActiveClientGroupList()->contains(CVpnClientGroup::FindByName("g")));
  // The creation records; nothing changed after them, so no modification record.
  const std::string text = journal();
  // Seven commands give six records, in script order; the client is the one without a record. The
  // whole list is compared, so an additional record would fail the test too.
  EXPECT_EQ(records(text), (std::vector<std::string>{"Create Manager ## 19", "Create ZEPH3 ## 199", "Create System ## 14",
                                                      "Create System ## 14", "Create YRT ## 170",
                                                      "Create Client Group ## 87"}));
  // Each line is looked up anywhere in the journal, so this proves that the value was written but
  // not under which record.
  for (const char* line : {"ZEPH Name : z3\r\n", "ZEPH A IP@ : 10.5.0.1\r\n", "Router Mode : yes\r\n",
                           "Optimized for : Full AES\r\n", "Vlan details : none\r\n", "System  IP@ : 10.5.0.9\r\n",
                           "Manager IP@ : 10.9.0.5\r\n", "Administration Securization : no\r\n", "YRT IP@ : 10.9.0.6\r\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(ConsoleApply, TheDocumentsChecksRefuse) {
  // Puts a client named c in place, the name that the first three cases then try to reuse for a
  // system, a device and a sub-manager.
  ASSERT_TRUE(apply(element("create_client_group", "<name>g</name><csp>software</csp>") +
                    element("create_client", "<name>c</name><behind>g</behind><medium>floppy</medium>")))
      << lastText();
  // One command per case, with the id of the message that has to come first. The long domain name
  // has 33 characters.
  struct Case {
    std::string command;
    unsigned id;
  } cases[] = {
      // A client's name: the document's checks know the clients.
      {hostElement("c", "10.7.0.1"), 454},
      {element("create_zeph", zephBody("c", "10.1.0.1")), 454},
      {element("create_submanager", "<name>c</name><ip_addr>10.9.0.5</ip_addr>"), 454},
      // A group name with a character that cannot stand in a file name.
      {element("create_client_group", "<name>a/b</name><csp>software</csp>"), 455},
      // A domain name with a control character, one too long.
      {element("create_domain", "<name>a\tb</name><security_level>Forward</security_level>"
                                "<all_ip_securization>no</all_ip_securization>"), 62940},
      {element("create_domain", "<name>" + std::string(33, 'd') + "</name><security_level>Forward</security_level>"
                                "<all_ip_securization>no</all_ip_securization>"), 246},
  };
  for (const Case& c : cases) {
    state_.presenter.clear();
    // Domain commands belong to a security policy script and the others to a network script, so
    // the command's own text selects the type.
    const bool domain = c.command.find("create_domain") != std::string::npos;
    EXPECT_FALSE(domain ? security(c.command) : apply(c.command)) << c.command;
    ASSERT_FALSE(ids().empty()) << c.command;
    // Only the first message is compared; the failing script may report more after it.
    EXPECT_EQ(ids().front(), c.id) << c.command << ": " << lastText();
  }
}

// Adds a small network for the security scripts: z3 with behind1 behind it, and z1, plain, sys and
// sub given no device to stand behind. Commands reach behind1 by naming z3 in their behind tag.
class ConsoleSecurity : public ConsoleApply {
 protected:
  void SetUp() override {
    // The base must run first, because apply() needs the world, the roots and the views.
    ConsoleApply::SetUp();
    ASSERT_TRUE(apply(element("create_zeph3", zephBody("z3", "10.5.0.1", kZeph3B)) +
                      element("create_zeph", zephBody("z1", "10.1.0.1")) + hostElement("behind1", "10.5.0.9", "z3") +
                      hostElement("plain", "10.7.0.3") + hostElement("sys", "10.7.0.1", "", "server_syslog") +
                      element("create_submanager", "<name>sub</name><ip_addr>10.9.0.5</ip_addr>")))
        << lastText();
    // From here on ids() holds only what the test itself provokes.
    state_.presenter.clear();
  }
};

TEST_F(ConsoleSecurity, DomainsAndMembershipsThroughTheDomainView) {
  // The two domains reach the same tree by different ways: d1 names z3 as root device and receives
  // z3 and then behind1, while d2 is given only behind1. Adding z3 to d1 a second time must not
  // make the script fail or create a second item.
  ASSERT_TRUE(security(
      element("create_domain", "<name>d1</name><security_level>Tunnel_AES</security_level><all_ip_securization>no"
                               "</all_ip_securization><add_root_device>z3</add_root_device>") +
      element("create_domain", "<name>d2</name><security_level>Tunnel_AES</security_level><all_ip_securization>no"
                               "</all_ip_securization>") +
      element("add_to_domain", "<name>d1</name><object>z3</object>") +
      element("add_to_domain", "<name>d1</name><object>behind1</object><behind>z3</behind>") +
      element("add_to_domain", "<name>d2</name><object>behind1</object><behind>z3</behind>") +
      // Already there: placed.
      element("add_to_domain", "<name>d1</name><object>z3</object>") +
      element("add_to_special_domain", "<name>ipsec_forwarding</name><object_a>plain</object_a><object_b>z1</object_b>"
                                       "<behind>z3</behind>")))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  EXPECT_EQ(GetActiveViewKind(), 1);
  // The domains stand before the two special domains, in the model and in the control.
  const std::vector<std::string> domains = childNames(doms());
  // Two new domains plus the two special ones from SetUp. The size is asserted because the first
  // two entries are indexed next.
  ASSERT_EQ(domains.size(), 4u);
  EXPECT_EQ(domains[0], "d1");
  EXPECT_EQ(domains[1], "d2");
  EXPECT_EQ(shownNames(*domain_, doms()), domains);
  // The drops made the views' chains: the device, the host behind it under the device (in d2 the
  // device comes with its host).
  for (const char* name : {"d1", "d2"}) {
    CXelTreeItem* d = child(doms(), name);
    EXPECT_EQ(childNames(d), std::vector<std::string>{"z3"}) << name;
    EXPECT_EQ(childNames(child(d, "z3")), std::vector<std::string>{"behind1"}) << name;
    EXPECT_EQ(shownNames(*domain_, d), std::vector<std::string>{"z3"}) << name;
  }
  // Membership is also kept on the device's side, so the model is checked there as well as in the
  // tree.
  const auto& list = CZephDevice::FindByName("z3")->GetDomainList();
  for (const char* name : {"d1", "d2"})
    EXPECT_NE(std::find(list.begin(), list.end(), CVpnDomain::FindByName(name)), list.end()) << name;
  // The device on the special domain got its two channels, the objects dropped on them.
  CXelTreeItem* special = child(doms(), "Special IPSEC Forwarding");
  ASSERT_NE(special, nullptr);
  CXelTreeItem* z3 = child(special, "z3");
  ASSERT_NE(z3, nullptr);
  EXPECT_EQ(childNames(z3), (std::vector<std::string>{"Channel A", "Channel B"}));
  // Channel A is child 0 and receives object_a; channel B is child 1 and receives object_b.
  EXPECT_EQ(childNames(z3->GetChildren()[0]), std::vector<std::string>{"plain"});
  EXPECT_EQ(childNames(z3->GetChildren()[1]), std::vector<std::string>{"z1"});
  EXPECT_EQ(shownNames(*domain_, z3->GetChildren()[0]), std::vector<std::string>{"plain"});
  // The domain that changed after its creation has its record; the hosts' drops write the views'
  // own records, the device's and the special domain's none.
  const std::string text = journal();
  std::vector<std::string> written = records(text);
  ASSERT_GE(written.size(), 3u);
  // Drops everything before the last three records, including those of the network made in SetUp.
  // The size check above keeps the iterator arithmetic in range.
  written.erase(written.begin(), written.end() - 3);
  EXPECT_EQ(written, (std::vector<std::string>{"Set Domain Properties ## 100", "Put System into Domain ## 102",
                                               "Put System into Domain ## 102"}));
  EXPECT_NE(text.find("Domain Name : d1\r\n"), std::string::npos);
  // The search starts at the last domain record, so an earlier line cannot satisfy it. Were that
  // record absent, rfind would give npos and the expectation would fail as well.
  EXPECT_NE(text.find("Root Device(s) (After)   : z3\r\n", text.rfind("Set Domain Properties")), std::string::npos);
  // The picture is for people to look at; only the success of saving it is checked.
  saveViews("security-script-applied.png");
}

TEST_F(ConsoleSecurity, DropsTheDomainViewRefuses) {
  struct Case {
    std::string level;
    std::string object;
    std::vector<unsigned> ids;
  } cases[] = {
      // A host on the Internet goes only into a Forward domain,
      {"Tunnel_AES", "plain", {62221}},
      // and there only when its own minimal level allows it: the rule's message first.
      {"Forward", "plain", {339, 62221}},
      // A sub-manager never.
      {"Tunnel_AES", "sub", {61377}},
  };
  // Domains of earlier cases stay in the document, so each case gets a fresh name: d1, d2, d3.
  int n = 0;
  for (const Case& c : cases) {
    state_.presenter.clear();
    const std::string name = "d" + std::to_string(++n);
    // The script fails as a whole, yet its first command keeps its effect: the domain must exist
    // afterwards, with no children.
    EXPECT_FALSE(security(element("create_domain", "<name>" + name + "</name><security_level>" + c.level +
                                                       "</security_level><all_ip_securization>no</all_ip_securization>") +
                          element("add_to_domain", "<name>" + name + "</name><object>" + c.object + "</object>")));
    // The full list is compared, so order and number count: the Forward case needs 339 and then
    // 62221, and nothing else.
    EXPECT_EQ(ids(), c.ids) << lastText();
    ASSERT_NE(child(doms(), name), nullptr);
    EXPECT_TRUE(child(doms(), name)->GetChildren().empty()) << name;
  }
}

TEST_F(ConsoleApply, CopiesBehindADeviceThroughTheTopologyView) {
  // Both objects are created at the top level and then copied behind z3; the originals stay, which
  // the comparisons with top() below rely on.
  ASSERT_TRUE(apply(element("create_zeph3", zephBody("z3", "10.5.0.1", kZeph3B)) + hostElement("plain", "10.7.0.3") +
                    element("create_submanager", "<name>sub</name><ip_addr>10.9.0.5</ip_addr>") +
                    element("copy", "<name>plain</name><behind>z3</behind>") +
                    element("copy", "<name>sub</name><behind>z3</behind>")))
      << lastText();
  CXelTreeItem* z3 = child(top(), "z3");
  EXPECT_EQ(childNames(z3), (std::vector<std::string>{"plain", "sub"}));
  EXPECT_EQ(shownNames(*topology_, z3), childNames(z3));
  // The host got a clone of its own behind the device; the manager a second item.
  EXPECT_NE(child(z3, "plain")->GetObject(), child(top(), "plain")->GetObject());
  EXPECT_EQ(child(z3, "sub")->GetObject(), child(top(), "sub")->GetObject());

  // A copy behind a device that already shows a namesake: the view reports it and the script goes on.
  state_.presenter.clear();
  // The host twice is created behind z4 and then copied to the same place. The script returns true
  // although a message is raised, so the result alone does not show that the copy was left out;
  // the id and the single child do.
  EXPECT_TRUE(apply(element("create_zeph3", zephBody("z4", "10.15.0.1",
                                                     "<ip_addr_b>10.16.0.1</ip_addr_b><ip_mask_b>255.255.255.0</ip_mask_b>"
                                                     "<ip_addr_admin>10.16.0.2</ip_addr_admin><ip_mask_admin>255.255.255.0"
                                                     "</ip_mask_admin>")) +
                    hostElement("twice", "10.7.0.4", "z4") + element("copy", "<name>twice</name><behind>z4</behind>")))
      << lastText();
  EXPECT_EQ(ids(), std::vector<unsigned>{IDS_MOVE_COPY_EXISTS}) << lastText();
  EXPECT_EQ(childNames(child(top(), "z4")), std::vector<std::string>{"twice"});
}

TEST_F(ConsoleSecurity, DomainLevelsTheDocumentAllows) {
  // Two commands in one string: a domain at Tunnel_AES, and z3 placed in it.
  const std::string d1 = element("create_domain", "<name>d1</name><security_level>Tunnel_AES</security_level>"
                                                  "<all_ip_securization>no</all_ip_securization>") +
                         element("add_to_domain", "<name>d1</name><object>z3</object>");
  // A full AES device in the domain leaves the DES3 levels out; the level is set, then refused.
  EXPECT_FALSE(security(d1 + element("set_security_policy_domain", "<name>d1</name><security_level>Tunnel_DES3"
                                                                   "</security_level>")));
  EXPECT_EQ(ids(), std::vector<unsigned>{nbx::scripts::IDS_SCRIPT_LEVEL_NOT_ALLOWED}) << lastText();
  // A refused level is not rolled back: the domain stands at 6 after the failed Tunnel_DES3
  // command, and at 7 once Tunnel_AES is set again below.
  EXPECT_EQ(CVpnDomain::FindByName("d1")->GetSecurityLevel(), 6);
  state_.presenter.clear();
  CXelTreeItem* item = child(doms(), "d1");
  // 0x28 covers bits 3 and 5; both must be clear while z3 is in the domain.
  EXPECT_EQ(doc_.GetAllowedSecurityTypes(item, 1) & 0x28, 0);
  EXPECT_TRUE(security(element("set_security_policy_domain", "<name>d1</name><security_level>Tunnel_AES"
                                                             "</security_level>")))
      << lastText();
  EXPECT_EQ(CVpnDomain::FindByName("d1")->GetSecurityLevel(), 7);
  // The document refuses a name another domain bears without a word; the command names it.
  state_.presenter.clear();
  EXPECT_FALSE(security(element("create_domain", "<name>d1</name><security_level>Forward</security_level>"
                                                 "<all_ip_securization>no</all_ip_securization>")));
  EXPECT_EQ(ids(), std::vector<unsigned>{nbx::scripts::IDS_SCRIPT_NOT_PLACED}) << lastText();
}

TEST_F(ConsoleApply, StationLimitsComeBeforeTheDocumentsChecks) {
  ASSERT_TRUE(apply(element("create_client_group", "<name>g</name><csp>software</csp>") +
                    element("create_client", "<name>c</name><behind>g</behind><medium>floppy</medium>")))
      << lastText();
  // count is how many stations of the kind are accepted, and id is the message for the next one:
  // the ninth sub-manager gives 438, the eleventh YRT 704.
  struct Case {
    const char* tag;
    const char* prefix;
    int count;
    unsigned id;
  } cases[] = {{"create_submanager", "s", 8, 438}, {"create_yrt", "y", 10, 704}};
  int net = 20;
  for (const Case& c : cases) {
    std::string stations;
    for (int i = 0; i < c.count; ++i)
      stations += element(c.tag, "<name>" + std::string(c.prefix) + std::to_string(i) + "</name><ip_addr>10." +
                                     std::to_string(net) + ".0." + std::to_string(i + 1) + "</ip_addr>");
    ++net;
    state_.presenter.clear();
    ASSERT_TRUE(apply(stations)) << lastText();
    // One more, named like the client: the limit answers before the name is looked at.
    EXPECT_FALSE(apply(element(c.tag, "<name>c</name><ip_addr>10.30.0.1</ip_addr>")));
    // Had the name been checked first, the message would be 454, as in the test of the document's
    // checks. The exact list shows that only the limit answered.
    EXPECT_EQ(ids(), std::vector<unsigned>{c.id}) << lastText();
  }
}

TEST_F(ConsoleSecurity, DevicePolicyModificationRecords) {
  CZephDevice* z3 = CZephDevice::FindByName("z3");
  // The script asks for the opposite of the current value, so there is a real change to record
  // whatever the default is.
  const int mib2 = z3->GetRestrictMib2Access();
  ASSERT_TRUE(security(element("set_security_policy_zeph", std::string("<name>z3</name><restrict_mib2_access>") +
                                                               (mib2 ? "no" : "yes") + "</restrict_mib2_access>")))
      << lastText();
  const std::string all = journal();
  const std::size_t at = all.find("Set ZEPH3 Properties ## 200");
  ASSERT_NE(at, std::string::npos) << all;
  // From the device's first modification record on: only those records, each with the device's
  // identity and only the values that changed.
  const std::string text = all.substr(all.rfind('\n', at) + 1);
  for (const std::string& r : records(text)) EXPECT_EQ(r, "Set ZEPH3 Properties ## 200");
  EXPECT_NE(text.find("ZEPH Name : z3\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Restrict MIB2 Access (After)   : ") + (mib2 ? "no" : "yes") + "\r\n"),
            std::string::npos)
      << text;
  // The IPSEC address did not change, so its line must be missing from the modification records.
  EXPECT_EQ(text.find("ZEPH IPSEC@"), std::string::npos) << text;
}

TEST_F(ConsoleApply, HalvexPolicyModificationRecord) {
  // Port 1 on interface A, port 2 on B with the IPsec role; one VLAN with a DHCP address on port 2.
  ASSERT_TRUE(apply(element("create_halvex",
                            "<name>h</name><Interface><Id>1</Id><ip_addr_a>10.11.0.1</ip_addr_a><ip_mask_a>255.255.255.0"
                            "</ip_mask_a></Interface><Interface><Id>2</Id><ip_addr_b>10.12.0.1</ip_addr_b><ip_mask_b>"
                            "255.255.255.0</ip_mask_b><ip_addr_ipsec>10.12.0.2</ip_addr_ipsec></Interface>")))
      << lastText();
  // Created through the generic device writer: no record.
  EXPECT_EQ(journal().find("HALVEX"), std::string::npos) << journal();
  auto* h = dynamic_cast<COsmalDevice*>(CZephDevice::FindByName("h"));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->GetConf().FindPortById(2), nullptr);
  CVlan vlan;
  vlan.m_number = 7;
  vlan.m_address = 0x0A0D0001u;
  vlan.m_mask = 0xFFFFFF00u;
  vlan.m_dhcpServers = {"10.13.0.9"};

  const int mib2 = h->GetRestrictMib2Access();
  ASSERT_TRUE(security(element("set_security_policy_halvex", std::string("<name>h</name><restrict_mib2_access>") +
                                                              (mib2 ? "no" : "yes") + "</restrict_mib2_access>")))
      << lastText();
  const std::string all = journal();
  const std::size_t at = all.find("Set HALVEX Properties ## 287");
  ASSERT_NE(at, std::string::npos) << all;
  const std::string text = all.substr(all.rfind('\n', at) + 1);
  EXPECT_NE(text.find("HALVEX Name : h\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Restrict MIB2 Access (After)   : ") + (mib2 ? "no" : "yes") + "\r\n"),
            std::string::npos)
      << text;
  // The ports and VLAN rows are compared like any value: unchanged, they are not written.
  EXPECT_EQ(text.find("HALVEX ports details"), std::string::npos) << text;
  EXPECT_EQ(text.find("VLAN/DHCP"), std::string::npos) << text;

  // Rows that change are written: a VLAN with its DHCP address added on port 2.
  CParamsList before, after;
  GetDeviceJournalParams(h, &before);
  h->GetConf().FindPortById(2)->GetVlanList().push_back(vlan);
  GetDeviceJournalParams(h, &after);
  JournalModifyZeph(h, &before, &after);
  // New records are appended, so cutting at the earlier length leaves just what this call wrote.
  const std::string changed = journal().substr(all.size());
  EXPECT_EQ(records(changed), std::vector<std::string>{"Set HALVEX Properties ## 287"}) << changed;
  // A row joins its values with '#': port 2, VLAN 7, address, mask. The DHCP row below repeats
  // port and VLAN and ends with the server's address.
  EXPECT_NE(changed.find("Vlan details (After)   : 2#7#10.13.0.1#255.255.255.0\r\n"), std::string::npos) << changed;
  EXPECT_NE(changed.find("VLAN/DHCP (After)   : 2#7#10.13.0.9\r\n"), std::string::npos) << changed;
  EXPECT_EQ(changed.find("HALVEX ports details"), std::string::npos) << changed;

  // A port's rows: its id, interface, address, mask and roles run together.
  CMultiRowsParam ports;
  AddDeviceInterfaceJournalRows(h, &ports);
  // The device is not changed this time; two hand-made lists, one with empty rows and one with the
  // ports' rows, make the writer treat all port rows as new.
  CParamsList noPorts, withPorts;
  CMultiRowsParam none;
  noPorts.Copy("%m", &none);
  withPorts.Copy("%m", &ports);
  const std::size_t mark = journal().size();
  JournalModifyZeph(h, &noPorts, &withPorts);
  const std::string portText = journal().substr(mark);
  // The expected text stops at the '#' after the mask, so the roles of port 1 are left open.
  EXPECT_NE(portText.find("HALVEX ports details (After)   : 1#A#10.11.0.1#255.255.255.0#"), std::string::npos)
      << portText;
  // Port 2 is searched without the title, since its row follows that of port 1 under the same
  // heading. Its role text has to begin with IPSec, from the ip_addr_ipsec given in the script.
  EXPECT_NE(portText.find("2#B#10.12.0.1#255.255.255.0# IPSec"), std::string::npos) << portText;
}

}  // namespace
