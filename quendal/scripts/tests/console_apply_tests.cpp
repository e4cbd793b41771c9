// Scripts applied in the console: the document's checks, the real domain and topology views
// (offscreen) and the journal, over a document on a software token.
#include <QApplication>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "apply_fixture.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "loggedinuser.h"
#include "model/domain.h"
#include "platform/base/paths.h"
#include "platform/ui/presenter.h"
#include "scripts/consolehost.h"
#include "views/treeview.h"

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

}  // namespace

class ConsoleApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearRegistry(1, true);
    app_.m_pDocument = &doc_;
    app_.m_bShowDomainDevices = 1;
    nbx::journal::close();
    nbx::journal::Options full;
    full.informationLevel = 3;
    nbx::journal::storeOptions(full);
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    master_ = model_test::MakeTestKnbx(*session_);
    modelHost_.setSlotManagerKey(0, master_.GetHandle());
    ASSERT_TRUE(CVpnManager::CreateRoot("manager", 0x0A0000FE, 30, 3, 600));
    DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
    if (!DocumentRoot(RootSlotDomain)) DocumentRoot(RootSlotDomain) = new CXelTreeItem(GetRootManager(), nullptr);
    bool tunnel = false, forward = false;
    for (CXelTreeItem* c : doms()->GetChildren()) {
      tunnel = tunnel || c->GetObjectTypeCode() == kTypeTunnel;
      forward = forward || c->GetObjectTypeCode() == kTypeForward;
    }
    if (!tunnel) doms()->AddChild(CXelTunnel::GetInstance());
    if (!forward) doms()->AddChild(CXelForward::GetInstance());
    DocumentRoot(RootSlotTopology) = new CXelTreeItem(GetInternet(), nullptr);
    top()->AddChild(GetRootManager());
    nbx::test::LogInUserWithRights(app_, kRights, "bob", "importers");
    domain_ = std::make_unique<CQuendalDomainView>(&doc_);
    topology_ = std::make_unique<CQuendalTopologyView>(&doc_);
    SetMainViews(domain_.get(), topology_.get());
    for (CQuendalTreeView* v : {static_cast<CQuendalTreeView*>(domain_.get()), static_cast<CQuendalTreeView*>(topology_.get())}) {
      ASSERT_EQ(0, v->OnCreate());
      v->resize(360, 520);
      v->show();
      v->OnInitialUpdate();
    }
  }
  void TearDown() override {
    SetMainViews(nullptr, nullptr);
    domain_.reset();
    topology_.reset();
    doc_.DeleteContents();
    ClearRegistry(1, true);
    modelHost_.setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
    app_.m_pDocument = nullptr;
    ClearUsers(app_.m_UserList);
    ClearProfiles(app_.m_ProfileList);
  }

  CXelTreeItem* top() { return DocumentRoot(RootSlotTopology); }
  CXelTreeItem* doms() { return DocumentRoot(RootSlotDomain); }

  bool apply(const std::string& body, const std::string& type = "network") {
    SetExpectedConfigurationType(type);
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<?configuration_type " + type +
                             "?>\n<?processing start?>\n<root>\n" + body + "\n</root>\n";
    if (ReadConfigurationScriptText(text) != SCRIPT_S_OK) return false;
    SetApplyConfigurationType(type);
    const bool ok = ApplyDescriptors(1, true);
    QApplication::processEvents();
    return ok;
  }
  bool security(const std::string& body) { return apply(body, "security_policy"); }
  std::vector<unsigned> ids() const {
    std::vector<unsigned> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.stringId);
    return out;
  }
  std::string lastText() const {
    auto m = state_.presenter.messages();
    return m.empty() ? std::string() : m.back().text;
  }
  static std::string nameOf(CXelTreeItem* item) {
    CXelObject* o = item ? item->GetObject() : nullptr;
    return o && o->GetName() ? o->GetName() : "?";
  }
  static std::vector<std::string> childNames(CXelTreeItem* item) {
    std::vector<std::string> out;
    for (CXelTreeItem* c : item->GetChildren()) out.push_back(nameOf(c));
    return out;
  }
  static CXelTreeItem* child(CXelTreeItem* parent, const std::string& name) {
    for (CXelTreeItem* c : parent->GetChildren())
      if (nameOf(c) == name) return c;
    return nullptr;
  }
  // The names the view's control shows under an item, in the control's order.
  static std::vector<std::string> shownNames(CQuendalTreeView& view, CXelTreeItem* item) {
    std::vector<std::string> out;
    auto h = static_cast<HTreeItem>(item->GetTreeItemHandle());
    if (!h) return {"<hidden>"};
    for (HTreeItem c = view.GetChildItem(h); c; c = view.GetNextSiblingItem(c)) out.push_back(nameOf(view.GetXelTreeItem(c)));
    return out;
  }
  static std::string journal() {
    nbx::journal::close();
    std::ifstream in(nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(0)), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  nbx::test::TempHome home_{true};
  CQuendalApp app_;
  ConsoleModelHost modelHost_;
  ModelState state_{modelHost_};
  CQuendalDocument doc_;
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CCryptoKey master_;
  std::unique_ptr<CQuendalDomainView> domain_;
  std::unique_ptr<CQuendalTopologyView> topology_;
  CConsoleScriptApplyHost console_{&doc_};
  ScopedScriptApplyHost consoleScope_{console_};
};

TEST_F(ConsoleApply, NetworkScriptShowsItsObjectsInTheTopologyView) {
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
}

TEST_F(ConsoleApply, TheDocumentsChecksRefuse) {
  ASSERT_TRUE(apply(element("create_client_group", "<name>g</name><csp>software</csp>") +
                    element("create_client", "<name>c</name><behind>g</behind><medium>floppy</medium>")))
      << lastText();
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
  };
  for (const Case& c : cases) {
    state_.presenter.clear();
    EXPECT_FALSE(apply(c.command)) << c.command;
    ASSERT_FALSE(ids().empty()) << c.command;
    EXPECT_EQ(ids().front(), c.id) << c.command << ": " << lastText();
  }
}

class ConsoleSecurity : public ConsoleApply {
 protected:
  void SetUp() override {
    ConsoleApply::SetUp();
    ASSERT_TRUE(apply(element("create_zeph3", zephBody("z3", "10.5.0.1", kZeph3B)) +
                      element("create_zeph", zephBody("z1", "10.1.0.1")) + hostElement("behind1", "10.5.0.9", "z3") +
                      hostElement("plain", "10.7.0.3") + hostElement("sys", "10.7.0.1", "", "server_syslog") +
                      element("create_submanager", "<name>sub</name><ip_addr>10.9.0.5</ip_addr>")))
        << lastText();
    state_.presenter.clear();
  }
};

TEST_F(ConsoleSecurity, DomainsAndMembershipsThroughTheDomainView) {
  ASSERT_TRUE(security(
      element("create_domain", "<name>d1</name><security_level>Tunnel_AES</security_level><all_ip_securization>no"
                               "</all_ip_securization>") +
      element("create_domain", "<name>d2</name><security_level>Tunnel_AES</security_level><all_ip_securization>no"
                               "</all_ip_securization>") +
      element("add_to_domain", "<name>d1</name><object>z3</object>") +
      element("add_to_domain", "<name>d1</name><object>behind1</object><behind>z3</behind>") +
      element("add_to_domain", "<name>d2</name><object>behind1</object><behind>z3</behind>") +
      element("add_to_special_domain", "<name>ipsec_forwarding</name><object_a>plain</object_a><object_b>z1</object_b>"
                                       "<behind>z3</behind>")))
      << lastText();
  EXPECT_TRUE(ids().empty()) << lastText();
  EXPECT_EQ(GetActiveViewKind(), 1);
  // The domains stand before the two special domains, in the model and in the control.
  const std::vector<std::string> domains = childNames(doms());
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
  const auto& list = CZephDevice::FindByName("z3")->GetDomainList();
  for (const char* name : {"d1", "d2"})
    EXPECT_NE(std::find(list.begin(), list.end(), CVpnDomain::FindByName(name)), list.end()) << name;
  // The device on the special domain got its two channels, the objects dropped on them.
  CXelTreeItem* special = child(doms(), "Special IPSEC Forwarding");
  ASSERT_NE(special, nullptr);
  CXelTreeItem* z3 = child(special, "z3");
  ASSERT_NE(z3, nullptr);
  EXPECT_EQ(childNames(z3), (std::vector<std::string>{"Channel A", "Channel B"}));
  EXPECT_EQ(childNames(z3->GetChildren()[0]), std::vector<std::string>{"plain"});
  EXPECT_EQ(childNames(z3->GetChildren()[1]), std::vector<std::string>{"z1"});
  EXPECT_EQ(shownNames(*domain_, z3->GetChildren()[0]), std::vector<std::string>{"plain"});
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
  int n = 0;
  for (const Case& c : cases) {
    state_.presenter.clear();
    const std::string name = "d" + std::to_string(++n);
    EXPECT_FALSE(security(element("create_domain", "<name>" + name + "</name><security_level>" + c.level +
                                                       "</security_level><all_ip_securization>no</all_ip_securization>") +
                          element("add_to_domain", "<name>" + name + "</name><object>" + c.object + "</object>")));
    EXPECT_EQ(ids(), c.ids) << lastText();
    ASSERT_NE(child(doms(), name), nullptr);
    EXPECT_TRUE(child(doms(), name)->GetChildren().empty()) << name;
  }
}

TEST_F(ConsoleApply, CopiesBehindADeviceThroughTheTopologyView) {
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
}
