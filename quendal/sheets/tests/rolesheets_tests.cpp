// The system and domain sheets: the domain's Type page and its apply checks, rights, root devices and
// Cancel in Full IPsec DR mode; the system sheet's namesakes, rights, roles and "Advanced...".
#include <QComboBox>
#include <QPushButton>

#include "app/accessors.h"
#include "loggedinuser.h"
#include "model/domain.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/ip_address.h"
#include "sheets/corestrings.h"
#include "sheets_fixture.h"
#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/systemsheet.h"

namespace {

namespace t = nbx::test;

// Builds domains in the domain view and systems in the topology, then opens their sheets through
// the model objects. DomainWith moves the selection to the domain it made, so a test with several
// domains opens each one before it creates the next.
class RoleSheetsTest : public SheetsTest {
 protected:
  // A domain of the domain view holding `members`, selected as the Properties command needs.
  CVpnDomain* DomainWith(const std::string& name, std::uint16_t level, std::vector<CVpnObject*> members,
                         std::uint32_t type = 1) {
    CVpnDomain* d = Domain(name, level);
    d->SetRole(type);
    CXelTreeItem* item = domainRoot()->AddChild(d);
    for (CVpnObject* m : members) item->AddChild(m);
    host_.selection = item;
    return d;
  }
  CVpnSystem* Host(const std::string& name, std::uint32_t n, std::uint32_t roles) {
    CVpnSystem* s = System(name, n + 300);  // clear of the addresses other tests leave behind
    s->SetRoles(roles);
    Own(s);
    return s;
  }
  // In the topology tree, so the world's end takes it.
  void Own(CVpnSystem* s) {
    items_[s] = DocumentRoot(RootSlotTopology)->AddChild(s);
  }
  CVpnDomainPropertySheet* OpenDomain(CVpnDomain* d, std::uint16_t allowed = 0x7F) {
    d->OpenPropertySheet(allowed, 0, 0);
    Pump();
    // Gives null when the domain has no sheet or one of another class, so callers that go on to
    // use the pointer can assert on it first.
    return dynamic_cast<CVpnDomainPropertySheet*>(d->GetPropertySheet());
  }
  CVpnSystemPropertySheet* OpenSystem(CVpnSystem* s, std::uint16_t allowed = 0x7F) {
    s->OpenPropertySheet(allowed, 0, 0);
    Pump();
    return dynamic_cast<CVpnSystemPropertySheet*>(s->GetPropertySheet());
  }
  void Show(nbx::ui::PropertySheet& sheet, nbx::ui::PropertyPage& page) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // statement.
    ASSERT_TRUE(sheet.SetActivePage(&page));
    Pump();
  }
  // Qt reports a control as disabled when one of its parents is, so this also covers a page
  // disabled as a whole.
  static bool Enabled(QWidget* page, int id) { return t::control<QWidget>(page, id)->isEnabled(); }
};

TEST_F(RoleSheetsTest, TypeRadiosFollowTheMembersLevelAndRootDevices) {
  CVpnSystem* syslog = Host("syslog", 1, 2);
  CVpnSystem* plain = Host("plain", 2, 1);
  CVpnSystem* update = Host("update", 3, 16);
  CZephDevice* root = Installed("root", 1);
  // The Syslog radio needs Syslog in the members' roles, so `plain` with role 1 turns it off, and
  // a root device turns it off too. The Update radio is offered at level 1 but not at level 7.
  // System stays available in each case.
  const struct {
    const char* name;
    std::uint16_t level;
    std::vector<CVpnObject*> members;
    bool centralised;
    std::vector<int> enabled;  // System, Syslog, DHCP, Supervisor, Update, YRT, OCSP
  } cases[] = {
      {"a member without Syslog", 1, {syslog, plain}, false, {1, 0, 0, 0, 0, 0, 0}},
      {"Syslog members", 7, {syslog}, false, {1, 1, 0, 0, 0, 0, 0}},
      {"centralised", 7, {syslog}, true, {1, 0, 0, 0, 0, 0, 0}},
      {"Update member, Forward", 1, {update}, false, {1, 0, 0, 0, 1, 0, 0}},
      {"Update member, Tunnel AES", 7, {update}, false, {1, 0, 0, 0, 0, 0, 0}},
  };
  // In the order of the `enabled` columns, since the two are compared position by position.
  const int radios[7] = {IDC_DOMAIN_TYPE_SYSTEM, IDC_DOMAIN_TYPE_SYSLOG, IDC_DOMAIN_TYPE_DHCP, IDC_DOMAIN_TYPE_SUPERVISOR,
                         IDC_DOMAIN_TYPE_UPDATE, IDC_DOMAIN_TYPE_AUDIT, IDC_DOMAIN_TYPE_OCSP};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVpnDomain* d = DomainWith("d" + std::to_string(n++), c.level, c.members);
    if (c.centralised) {
      // A single root device is enough to make the domain centralised for the Type page. It is set
      // before the sheet opens, so the working copy starts out with it.
      CRootDevicesList roots;
      roots.push_back(root);
      d->SetRootDevices(roots);
    }
    auto* sheet = OpenDomain(d);
    ASSERT_TRUE(sheet);
    Show(*sheet, sheet->m_typePage);
    std::vector<int> enabled;
    for (int id : radios) enabled.push_back(Enabled(&sheet->m_typePage, id));
    EXPECT_EQ(c.enabled, enabled);
    EXPECT_FALSE(t::control<QWidget>(&sheet->m_typePage, IDC_DOMAIN_MULTICAST)->isVisible());
    Press(*sheet, nbx::ui::kIdCancel);
  }
  // Full IPsec DR mode leaves the Software Update radio as it is.
  DefaultAppValues().fullIpsecDrMode = 1;
  CVpnDomain* d = DomainWith("dr", 7, {update});
  auto* sheet = OpenDomain(d);
  Show(*sheet, sheet->m_typePage);
  EXPECT_TRUE(Enabled(&sheet->m_typePage, IDC_DOMAIN_TYPE_UPDATE));
  // Cancel would be refused here: the mode is on and the domain does not have its keys generated
  // by IKE. Closing the window goes round that check.
  sheet->close();
  Pump();
  // The value is shared by the whole program, so leaving it at 1 would change how Cancel behaves
  // in later tests.
  DefaultAppValues().fullIpsecDrMode = 0;
}

TEST_F(RoleSheetsTest, TypeClicksPickTheFirstServerAndTheApplyKeepsMulticast) {
  // beta is created and added before alpha, so the order expected in the server list below can
  // only come from sorting.
  CVpnSystem* b = Host("beta", 1, 32);
  CVpnSystem* a = Host("alpha", 2, 32);
  CVpnSystem* gone = Host("gone", 3, 1);
  CVpnDomain* d = DomainWith("audit", 1, {b, a}, 16);
  d->SetRoleServer(gone);  // not an Update server of the domain
  d->SetMulticast(1);
  d->SetRedGroupAddress(0xE0000001);
  auto* sheet = OpenDomain(d);
  // Page and combo box belong to the sheet and go with it. Once Cancel has closed it, the OCSP
  // part reaches its page through the new sheet pointer.
  auto& page = sheet->m_typePage;
  Show(*sheet, page);
  auto* servers = t::control<QComboBox>(&page, IDC_DOMAIN_SERVER);
  EXPECT_EQ("No selected server for this domain.", servers->currentText().toStdString());
  // The domain still stores `gone`, but that system has role 1 and the domain type is 16, so the
  // page falls back to no server instead of showing it.
  EXPECT_EQ(nullptr, page.m_selectedServer);
  t::click(&page, IDC_DOMAIN_TYPE_AUDIT);
  EXPECT_EQ(32u, sheet->m_copy->GetRole()) << "written into the working copy at once";
  // The domain keeps 16 until Apply, while the copy already holds 32; this is what lets Cancel
  // drop the choice.
  EXPECT_EQ(16u, d->GetRole());
  EXPECT_EQ((QStringList{"alpha", "beta", "No selected server for this domain."}),
            (QStringList{servers->itemText(0), servers->itemText(1), servers->itemText(2)}));
  // The click also selects the first server of the new list, so the operator need not pick one
  // before applying.
  EXPECT_EQ(a, page.m_selectedServer);
  Render(sheet, "domain_sheet_type");
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(32u, d->GetRole());
  EXPECT_EQ(a, d->GetSelectedServer());
  EXPECT_EQ(1u, d->GetMulticast()) << "the hidden multicast option is kept";
  EXPECT_EQ(0xE0000001u, d->GetRedGroupAddress());
  EXPECT_NE(std::string::npos, Journal().find("Set Domain Properties"));
  // OCSP: Strict, and the primary server shown is the one handed back.
  Press(*sheet, nbx::ui::kIdCancel);
  CVpnSystem* ocsp = Host("lima", 4, 64);  // sorts before the no-server item
  CVpnDomain* o = DomainWith("ocsp", 1, {ocsp});
  sheet = OpenDomain(o);
  Show(*sheet, sheet->m_typePage);
  // One click sets three things: the type in the copy, the policy Strict and the first OCSP
  // server. OK then writes all of them to the domain, with Strict stored as policy 1.
  t::click(&sheet->m_typePage, IDC_DOMAIN_TYPE_OCSP);
  EXPECT_EQ("Strict", t::control<QComboBox>(&sheet->m_typePage, IDC_DOMAIN_OCSP_POLICY)->currentText().toStdString());
  EXPECT_EQ(CDomainPropertyPageRoles::kPolicyStrict, sheet->m_typePage.m_ocspPolicy);
  EXPECT_EQ("lima", t::control<QComboBox>(&sheet->m_typePage, IDC_DOMAIN_OCSP_SERVER)->currentText().toStdString());
  EXPECT_EQ(ocsp, sheet->m_typePage.m_ocspServer);
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_EQ(64u, o->GetRole());
  EXPECT_EQ(ocsp, o->GetOcspPrimaryServer());
  EXPECT_EQ(1, o->GetOcspPolicy());
}

TEST_F(RoleSheetsTest, DomainChecksRefuseWithTheirStringsBeforeAnyWrite) {
  CZephDevice* dev = Installed("dev", 1);
  // The checks run on plain values, without a sheet. In the case names, level 1 is Forward and
  // level 7 Tunnel AES. IKE needs level 7 and all IP together, while Forward refuses all IP.
  const struct {
    const char* name;
    std::uint16_t level;
    std::uint32_t type;
    int ike, allIp, roots;
    unsigned message;
  } cases[] = {
      {"Update needs Forward", 7, 16, 0, 0, 0, IDS_SHEETS_UPDATE_NEEDS_FORWARD},
      {"OCSP needs Forward", 7, 64, 0, 0, 0, IDS_SHEETS_OCSP_NEEDS_FORWARD},
      {"IKE needs Tunnel AES", 5, 1, 1, 1, 0, IDS_SHEETS_IKE_NEEDS_TUNNEL_AES},
      {"IKE needs all IP", 7, 1, 1, 0, 0, IDS_SHEETS_IKE_NEEDS_ALL_IP},
      {"17 root devices", 7, 1, 0, 0, 17, IDS_SHEETS_TOO_MANY_ROOT_DEVICES},
      {"Forward without all IP", 1, 1, 0, 1, 0, IDS_SHEETS_FORWARD_WITHOUT_ALL_IP},
      {"16 root devices pass", 7, 1, 0, 0, 16, 0},
      {"IKE with Tunnel AES and all IP", 7, 1, 1, 1, 0, 0},
  };
  // Records what the check would show instead of opening a message box. `ids` gathers each
  // message, so a second one would fail the comparison; `args` keeps those of the last.
  struct Ui : CDeviceApplyUi {
    std::vector<unsigned> ids;
    std::vector<std::string> args;
    int Message(const char*, unsigned id, unsigned, const std::vector<std::string>& a) override {
      ids.push_back(id);
      args = a;
      return 1;
    }
    int MessageText(const std::string&, unsigned) override { return 1; }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DomainApply v;
    v.code = c.level;
    v.type = c.type;
    v.ike = c.ike;
    v.allIp = c.allIp;
    v.rootFlag = c.roots > 0;
    // The same device is added repeatedly, as the limit counts list entries and not distinct
    // devices: 16 entries pass and 17 are refused.
    for (int i = 0; i < c.roots; ++i) v.roots.push_back(dev);
    Ui ui;
    // A refusal returns 0 after exactly one message; a pass returns 1 and shows nothing.
    EXPECT_EQ(c.message ? 0 : 1, CheckDomainValues(v, ui));
    EXPECT_EQ(c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{}, ui.ids);
    if (c.message == IDS_SHEETS_TOO_MANY_ROOT_DEVICES) {
      // The message quotes the limit, 16, not the 17 devices given.
      EXPECT_EQ(std::vector<std::string>{"16"}, ui.args);
    }
  }
}

TEST_F(RoleSheetsTest, DomainRightOnlyAfterTheFirstSheetAndReorderedRootsAreNoChange) {
  CZephDevice* r1 = Installed("r1", 1);
  CZephDevice* r2 = Installed("r2", 2);
  CVpnDomain* d = DomainWith("fresh", 7, {r1, r2});
  // The domain must still count as new, or the first Apply below would ask for the right and the
  // test would show nothing about first sheets.
  ASSERT_EQ(0, d->GetNewDomainMark());
  // Counted after the domain itself was added, so a working copy entering the model would raise
  // the number by one.
  const std::size_t domains = GetDomainViewDomainList()->size();
  // A profile without right 75.
  app_.m_strLogin = "nobody";
  auto* sheet = OpenDomain(d);
  EXPECT_EQ(domains, GetDomainViewDomainList()->size()) << "the working copy stays out of the model";
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_TRUE(Messages().empty()) << "a new domain's first sheet needs no right";
  Press(*sheet, nbx::ui::kIdCancel);
  // The mark is set once the first sheet is gone, so the same user with the same domain is refused
  // on the second one.
  EXPECT_EQ(1, d->GetNewDomainMark());
  sheet = OpenDomain(d);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_DOMAIN_RIGHT}, Messages());
  Press(*sheet, nbx::ui::kIdCancel);
  // The rest of the test needs the right again: with the refusal still in force, the unchanged
  // root devices would prove nothing about their order.
  app_.m_strLogin = GetAdministratorLogin();

  CRootDevicesList roots;
  roots.assign({r1, r2});
  d->SetRootDevices(roots);
  // Cleared after SetRootDevices, so that a flag found set at the end can only come from the
  // sheet's OK.
  r1->SetUpdateNeededFirst(0);
  r2->SetUpdateNeededFirst(0);
  sheet = OpenDomain(d);
  // The page's list is replaced directly, without its controls, and the page must then be marked
  // as modified by hand for OK to take it into account.
  sheet->m_featuresPage.m_roots.assign({r2, r1});
  sheet->m_featuresPage.SetModified(true);
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_EQ(r1, d->GetRootDevices().front()) << "the same devices in another order write nothing";
  EXPECT_EQ(0, r1->IsUpdateNeededFirst());
  EXPECT_EQ(1u, d->GetSystemsDataKeysCombination());
}

TEST_F(RoleSheetsTest, FullIpsecDrCancelKeepsTheSheetOpenButTheCloseBoxCloses) {
  CVpnDomain* d = DomainWith("plain", 7, {});
  DefaultAppValues().fullIpsecDrMode = 1;
  // The QPointer turns null when the sheet is deleted, which is how the test tells a refused
  // Cancel from a closed sheet.
  QPointer<CVpnDomainPropertySheet> sheet = OpenDomain(d);
  Press(*sheet, nbx::ui::kIdCancel);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_FULL_DR_NEEDS_IKE}, Messages());
  // Set on the domain itself while the sheet is open: the Cancel check follows these values. With
  // IKE now on, it moves on to the level, where 6 is not Tunnel AES.
  d->SetSasGenerationByIke(1);
  d->SetSecurityLevel(6);
  Press(*sheet, nbx::ui::kIdCancel);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_FULL_DR_NEEDS_TUNNEL_AES}, Messages());
  sheet->close();
  // Lets the pending events run, so the sheet is really deleted before the pointer is tested.
  Pump();
  EXPECT_TRUE(sheet.isNull());
  DefaultAppValues().fullIpsecDrMode = 0;
}

TEST_F(RoleSheetsTest, SystemSheetWritesEveryNamesakeAndDropsARemovedRole) {
  CVpnSupervisor* sup = CVpnSupervisor::Create("sup", 0x0C000301, 6);
  ASSERT_TRUE(sup);
  Own(sup);
  sup->SetRoles(8);
  // The copy has the same name, which is what makes it a namesake. It is in the tree before the
  // sheet opens, so Apply can find it.
  CVpnSystem* twin = CVpnSystem::CreateCopy(sup);
  ASSERT_TRUE(twin);
  Own(twin);
  CZephDevice* d = Installed("dev", 1);
  // `dev` names "sup" as a supervisor server and `passed` does not. Apply must clear the first
  // link, as the role goes, and add the SNMP supervisor to the second.
  d->SetSupervisorServers({"sup"});
  CZephDevice* passed = Installed("passed", 2);
  auto* sheet = OpenSystem(sup);
  ASSERT_TRUE(sheet);
  EXPECT_EQ((std::vector<std::string>{"Network", "Security", "Roles", "Ports", "Passed thru", "Comments"}), Tabs(*sheet));
  EXPECT_GE(sheet->width(), 370);
  EXPECT_GE(sheet->height(), 360);
  auto* advanced = t::control<QPushButton>(sheet, IDC_SHEET_ADVANCED);
  EXPECT_TRUE(advanced->isVisible());
  EXPECT_FALSE(Enabled(&sheet->m_networkPage, IDC_SYSTEM_MASK)) << "a host's mask";
  Show(*sheet, sheet->m_passThruPage);
  auto* list = t::control<nbx::ui::CheckListBox>(&sheet->m_passThruPage, IDC_HOST_DEVICES);
  // FindString matches the start of an item from the top of the list and gives a negative value
  // when nothing matches, hence the check before the row is used.
  const int row = list->FindString(-1, "passed (");
  ASSERT_GE(row, 0);
  EXPECT_LT(list->FindString(-1, "dev ("), list->GetCount());
  list->SetCurSel(row);
  list->item(row)->setCheckState(Qt::Checked);
  Show(*sheet, sheet->m_rolesPage);
  Render(sheet, "supervisor_system_sheet_roles");
  advanced->click();
  // Held as a QPointer to see the advanced sheet being destroyed by Apply further down.
  QPointer<nbx::ui::Dialog> open = sheet->m_advanced;
  ASSERT_TRUE(dynamic_cast<CHostPropertySheetAdvanced*>(open.data()));
  ASSERT_TRUE(open);
  // Supervisor exchanged for System, a device passed thru, then applied.
  t::click(&sheet->m_rolesPage, IDC_ROLE_SYSTEM);
  // System has to be added first, 8 to 9, and Supervisor dropped after, 9 to 1. The other way
  // round, Supervisor would be the last role and the page would keep it.
  t::click(&sheet->m_rolesPage, IDC_ROLE_SUPERVISOR);
  ASSERT_EQ(1u, sheet->m_rolesPage.GetRoles());
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(1u, sup->GetRoles());
  EXPECT_EQ(1u, twin->GetRoles()) << "the namesake takes the roles";
  EXPECT_TRUE(d->GetSupervisorServers().empty());
  EXPECT_EQ(1, passed->HasSnmpSupervisor("sup"));
  // The button was there for the Supervisor role; with System alone it goes, along with the sheet
  // it opened.
  EXPECT_FALSE(advanced->isVisible());
  EXPECT_TRUE(open.isNull()) << "the advanced sheet goes with the roles";
  EXPECT_NE(std::string::npos, Journal().find("Set Supervisor Properties"));
}

TEST_F(RoleSheetsTest, SystemSheetAsksTheRightsOfItsKindAndRefusesAnEmptyRoleSilently) {
  CVpnSystem* host = Host("h", 1, 1);
  CVpnSystem* net = System("net", 0x100, 0xFFFFFF00);
  Own(net);
  net->SetRoles(1);
  app_.m_strLogin = "nobody";
  for (auto [system, id] : {std::pair{host, IDS_SHEETS_SYSTEM_RIGHT}, std::pair{net, IDS_SHEETS_SUBNET_RIGHT}}) {
    auto* sheet = OpenSystem(system);
    // Nothing was edited, yet Apply asks for the right, and the message names the kind: a system
    // for the host, a subnet for the one with a mask.
    Press(*sheet, nbx::ui::kIdApplyNow);
    EXPECT_EQ(std::vector<unsigned>{id}, Messages());
    Press(*sheet, nbx::ui::kIdCancel);
  }
  // Needed for the part below: without the right, Apply would stop at that refusal instead of
  // reaching the empty role mask.
  app_.m_strLogin = GetAdministratorLogin();
  // With a namesake and a new address: neither system takes anything.
  CVpnSystem* twin = CVpnSystem::CreateCopy(host);
  ASSERT_TRUE(twin);
  Own(twin);
  const std::uint32_t address = host->GetAddress();
  auto* sheet = OpenSystem(host);
  Show(*sheet, sheet->m_networkPage);
  t::control<nbx::ui::IpAddressCtrl>(&sheet->m_networkPage, IDC_SYSTEM_ADDRESS)->SetAddress(0x0C006001);
  sheet->m_networkPage.SetModified(true);
  Show(*sheet, sheet->m_rolesPage);
  // Changes the box without a click, so the rules applied on clicks do not step in and the mask
  // can become empty.
  sheet->m_rolesPage.CheckDlgButton(IDC_ROLE_SYSTEM, 0);
  sheet->m_rolesPage.SetModified(true);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(1u, host->GetRoles());
  // The new address was valid by itself, but the refused Roles page stops the whole Apply, so
  // neither the system nor its namesake gets it.
  for (CVpnSystem* s : {host, twin}) EXPECT_EQ(address, s->GetAddress());
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_NO_ROLE}, Messages()) << "only the page's warning";
}

// A new address or mask asks the address right of the kind (63 a host, 64 a subnet) beside the
// modification right; a sheet that keeps both asks only the modification right.
TEST_F(RoleSheetsTest, SystemSheetAsksTheAddressRightOnlyForANewAddressOrMask) {
  CVpnSystem* host = Host("h", 2, 1);
  CVpnSystem* net = System("net", 0x1100000, 0xFFFFFF00);  // 13.16.0.0/24
  Own(net);
  net->SetRoles(1);
  struct Case {
    CVpnSystem* system;
    std::vector<int> rights;
    int control;  // the Network page's field given `value`; 0: the Syslog role checked instead
    std::uint32_t value;
    std::vector<unsigned> messages;
    bool applied;
  };
  // Rights 57 and 59 are the modification rights of a host and a subnet. Each kind is refused
  // without its address right and accepted with it; for the subnet a wider mask alone, /24 to /23,
  // asks for it as well.
  const Case cases[] = {
      {host, {57}, IDC_SYSTEM_ADDRESS, 0x0C005001, {IDS_SHEETS_SYSTEM_ADDRESS_RIGHT}, false},
      {host, {57}, 0, 0, {}, true},
      {host, {57, 63}, IDC_SYSTEM_ADDRESS, 0x0C005001, {}, true},
      {net, {59}, IDC_SYSTEM_ADDRESS, 0x0D110000, {IDS_SHEETS_SUBNET_ADDRESS_RIGHT}, false},
      {net, {59}, IDC_SYSTEM_MASK, 0xFFFFFE00, {IDS_SHEETS_SUBNET_ADDRESS_RIGHT}, false},
      {net, {59, 64}, IDC_SYSTEM_MASK, 0xFFFFFE00, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.system->GetName()) + " " + ::testing::PrintToString(c.rights) + " " +
                 std::to_string(c.control));
    t::LogInUserWithRights(app_, c.rights);
    // Read before the sheet opens, both as the values expected after a refusal and to undo an
    // accepted change, since the cases share the two systems.
    const std::uint32_t address = c.system->GetAddress(), mask = c.system->GetRawMask(), roles = c.system->GetRoles();
    auto* sheet = OpenSystem(c.system);
    ASSERT_TRUE(sheet);
    if (c.control) {
      Show(*sheet, sheet->m_networkPage);
      t::control<nbx::ui::IpAddressCtrl>(&sheet->m_networkPage, c.control)->SetAddress(c.value);
      sheet->m_networkPage.SetModified(true);
    } else {
      Show(*sheet, sheet->m_rolesPage);
      t::click(&sheet->m_rolesPage, IDC_ROLE_SYSLOG);
    }
    Press(*sheet, nbx::ui::kIdApplyNow);
    EXPECT_EQ(c.messages, Messages());
    // Reads the one field the case edited, between Apply and Cancel, so it shows what Apply wrote.
    const std::uint32_t now = c.control == IDC_SYSTEM_MASK ? c.system->GetRawMask() : c.system->GetAddress();
    if (c.control) {
      EXPECT_EQ(c.applied ? c.value : c.control == IDC_SYSTEM_MASK ? mask : address, now);
    }
    if (!c.control) {
      // Role 1 becomes 1 | 2 = 3 with right 57 alone, because neither address nor mask has
      // changed.
      EXPECT_EQ(roles | 2, c.system->GetRoles());
    }
    Press(*sheet, nbx::ui::kIdCancel);
    // Back as it was for the next case.
    c.system->SetAddress(address);
    c.system->SetMask(mask);
    c.system->SetRoles(roles);
  }
  // Each case logged in a user with limited rights through app_, so the administrator is put back
  // at the end.
  app_.m_strLogin = GetAdministratorLogin();
}

}  // namespace
