// The server roles: the Advanced features dialog and the Roles page, clicked as an operator does, with
// hosts in role domains of the domain view.
#include <QCheckBox>

#include "app/sheetbases.h"
#include "model/domain.h"
#include "model/system.h"
#include "sheets/hostroles.h"
#include "sheets_fixture.h"
#include "sheetsdlg/advancedfeaturesdialog.h"
#include "sheetsdlg/rolespage.h"

namespace {

namespace t = nbx::test;

// The order is that of kServerRoles, since box() and checkedMask() walk both arrays with one
// index; moving an entry here alone would tie a role bit to another role's check box.
const int kBoxes[7] = {IDC_ROLE_SYSTEM, IDC_ROLE_SYSLOG, IDC_ROLE_DHCP, IDC_ROLE_SUPERVISOR,
                       IDC_ROLE_UPDATE, IDC_ROLE_AUDIT,  IDC_ROLE_OCSP};

// Turns a role bit into the id of its check box, for example 16 into IDC_ROLE_UPDATE. A value that
// is not exactly one of the role bits, such as the mask 3, gives 0.
int box(std::uint32_t role) {
  for (int i = 0; i < 7; ++i)
    if (kServerRoles[i] == role) return kBoxes[i];
  return 0;
}

// Rebuilds a role mask from what the boxes show, not from the dialog's or page's stored value, so
// the tests can compare the two. System and Syslog checked give 1 | 2 = 3.
std::uint32_t checkedMask(QWidget* w) {
  std::uint32_t mask = 0;
  for (int i = 0; i < 7; ++i)
    if (t::control<QCheckBox>(w, kBoxes[i])->isChecked()) mask |= kServerRoles[i];
  return mask;
}

TEST(HostRoleRules, DomainsAllowTheRolesOfTheirGroupOrTheirSingleRole) {
  // A domain with role 1 takes the group roles 2, 8 and 64 but not 4. The other domains take their
  // own role, with one exception: 64 also admits 1. Domain role 0 forbids nothing here.
  const struct {
    std::uint32_t domain, role;
    bool allowed;
  } cases[] = {{1, 2, true},  {1, 8, true},  {1, 64, true}, {1, 4, false},  {2, 16, false},
               {4, 4, true},  {4, 1, false}, {16, 16, true}, {16, 1, false}, {32, 2, false},
               {32, 32, true}, {64, 1, true}, {64, 32, false}, {0, 4, true}};
  for (const auto& c : cases) EXPECT_EQ(c.allowed, DomainAllowsRole(c.domain, c.role)) << c.domain << " " << c.role;
}

TEST_F(SheetsTest, AdvancedFeaturesKeepsTheExclusionsAndRefusesAnEmptyMask) {
  const struct {
    const char* name;
    std::uint32_t initial;
    std::vector<std::uint32_t> clicks;
    // The mask after the clicks. In "DHCP then System" the first click must clear System, 1 to 4,
    // for the second to check it again and give 1; had System stayed checked, that click would
    // have unchecked it.
    std::uint32_t result;
  } cases[] = {{"Software Update alone", 1, {kRoleUpdate}, 16},
               {"OCSP keeps System", 3, {kRoleOcsp}, 65},
               {"Supervisor joins System", 1, {kRoleSupervisor}, 9},
               {"DHCP then System", 1, {kRoleDhcp, kRoleSystem}, 1},
               {"Syslog drops YRT audit", 32, {kRoleSyslog}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CAdvancedFeaturesDialog d(c.initial);
    // The lambda runs while the dialog is open inside runModal, so the initial boxes are read
    // before the first click, and the click on OK is what ends the modal run.
    EXPECT_EQ(nbx::ui::kIdOk, t::runModal(d, [&] {
                EXPECT_EQ("Advanced features", d.GetWindowText());
                EXPECT_EQ(c.initial, checkedMask(&d));
                for (std::uint32_t r : c.clicks) t::click(&d, box(r));
                t::click(&d, nbx::ui::kIdOk);
              }));
    EXPECT_EQ(c.result, d.GetRoles());
    EXPECT_EQ(c.result & 1 ? 1 : 0, d.IsSystem());
  }
  // The exclusions change the boxes silently; a message in one of the cases above would show up
  // here.
  EXPECT_TRUE(Messages().empty());

  CAdvancedFeaturesDialog d(1);
  EXPECT_EQ(nbx::ui::kIdOk, t::runModal(d, [&] {
              // System is the only role checked, so this click leaves the mask at 0 and the OK
              // that follows must be refused.
              t::click(&d, IDC_ROLE_SYSTEM);
              t::click(&d, nbx::ui::kIdOk);
              EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_NO_ROLE}, Messages());
              EXPECT_TRUE(d.isVisible()) << "an empty mask keeps the dialog open";
              t::click(&d, IDC_ROLE_SYSLOG);
              Render(&d, "advanced_features");
              t::click(&d, nbx::ui::kIdOk);
            }));
  EXPECT_EQ(2u, d.GetRoles());
  // Read from the presenter's own list, because Messages() above has already handed out this
  // message and returns only those shown since its last call.
  EXPECT_EQ(nbx::ui::kMbIconInformation, state_.presenter.messages().back().style & nbx::ui::kMbIconMask);

  CAdvancedFeaturesDialog cancelled(1);
  EXPECT_EQ(nbx::ui::kIdCancel, t::runModal(cancelled, [&] { t::click(&cancelled, nbx::ui::kIdCancel); }));
}

// The smallest sheet that can hold the Roles page. Each host needs a new one, because the page's
// SetRoles adds bits and cannot clear those of an earlier host.
struct RolesSheet : _CPropertySheetEx {
  explicit RolesSheet(CVpnSystem* host) : _CPropertySheetEx(std::string("Roles")) {
    page.SetRoles(host->GetRoles());
    page.SetHost(host);
    AddPage(&page);
  }
  int HasPendingChanges() override { return 0; }
  CHostPropertyPageRoles page;
};

TEST_F(SheetsTest, RolesPageUndoesWhatTheHostsDomainsForbidAndKeepsAGroupRole) {
  const struct {
    const char* name;
    std::uint32_t roles;
    std::vector<std::uint32_t> domains;  // role words of the domains holding the host
    std::uint32_t shown;
    std::vector<std::uint32_t> clicks;
    std::uint32_t after;
    // Tells whether the clicks left a change. Refused clicks leave it false, as in the first case,
    // where the domain holds Syslog in place and bars DHCP, so 3 stays 3.
    bool modified;
  } cases[] = {
      {"Syslog domain: Syslog stays, DHCP refused", 3, {2}, 3, {kRoleSyslog, kRoleDhcp}, 3, false},
      {"Software Update domain: every other role refused",
       16,
       {16},
       16,
       {kRoleSystem, kRoleSyslog, kRoleDhcp, kRoleSupervisor, kRoleAudit, kRoleOcsp},
       16,
       false},
      {"System and DHCP stored show DHCP alone", 5, {}, 4, {kRoleDhcp}, 4, false},
      {"System dropped, then the last group role kept", 3, {}, 3, {kRoleSystem, kRoleSyslog}, 2, true},
      {"OCSP alone cannot be dropped", 64, {}, 64, {kRoleOcsp}, 64, false},
      {"OCSP checked drops Syslog and Supervisor", 11, {}, 11, {kRoleOcsp}, 65, true},
      {"two domains: both group roles required, Supervisor allowed",
       3,
       {1, 2},
       3,
       {kRoleSystem, kRoleSyslog, kRoleDhcp, kRoleSupervisor},
       11,
       true},
      {"a role a domain forbids shows unchecked", 4, {1}, 0, {}, 0, false},
  };
  // Shared by hosts and domains to keep names and numbers unique: the first case takes host1 with
  // number 101, then dom2, so the second case starts at host3 with 103.
  std::uint32_t n = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Addresses apart from the other tests' systems: these hosts outlive the test in the domain tree.
    CVpnSystem* host = System("host" + std::to_string(n), 100 + n);
    DocumentRoot(RootSlotTopology)->AddChild(host);
    ++n;
    host->SetRoles(c.roles);
    for (std::uint32_t role : c.domains) {
      CVpnDomain* d = Domain("dom" + std::to_string(n++));
      d->SetRole(role);
      // The host is put under the domain's tree item as well as in the topology, and before the
      // sheet is created, because the domains already decide what the page first shows: a stored 4
      // in a domain of role 1 appears as 0.
      domainRoot()->AddChild(d)->AddChild(host);
    }
    RolesSheet sheet(host);
    ASSERT_TRUE(sheet.Create(nullptr));
    sheet.show();
    Pump();
    EXPECT_EQ(c.shown, checkedMask(&sheet));
    for (std::uint32_t r : c.clicks) t::click(&sheet, box(r));
    EXPECT_EQ(c.after, checkedMask(&sheet));
    EXPECT_EQ(c.modified, sheet.page.IsModified() != 0);
    // Moves the state of the boxes into the page, so that GetRoles() below reports what is checked
    // and not the mask given at construction.
    sheet.page.UpdateData(true);
    EXPECT_EQ(c.after, sheet.page.GetRoles());
    // A role that a domain forbids is refused on the click; its box is not greyed, unlike those of
    // a subnet.
    for (int id : kBoxes) EXPECT_TRUE(t::control<QWidget>(&sheet, id)->isEnabled());
    const std::vector<unsigned> shown = Messages();
    EXPECT_EQ(c.after ? 0u : 1u, shown.size()) << "only an empty mask warns";
    sheet.DestroyWindow();
    host->SetRoles(0);  // no server role left for the later tests' server lists
  }
}

// The mask 0xFFFFFF00 makes the system a subnet. Its stored role 1 still appears as a checked box,
// but no box can be changed.
TEST_F(SheetsTest, RolesPageOfASubnetShowsItsRolesDisabled) {
  CVpnSystem* subnet = System("net", 1, 0xFFFFFF00);
  DocumentRoot(RootSlotTopology)->AddChild(subnet);
  subnet->SetRoles(1);
  RolesSheet sheet(subnet);
  ASSERT_TRUE(sheet.Create(nullptr));
  EXPECT_EQ(1u, checkedMask(&sheet));
  for (int id : kBoxes) EXPECT_FALSE(t::control<QWidget>(&sheet, id)->isEnabled()) << id;
  sheet.DestroyWindow();
}

// SetRoles combines its argument with the bits already there: 3 | 0 stays 3, and 3 | 8 gives 11.
TEST_F(SheetsTest, SetRolesOnlySetsFlags) {
  CHostPropertyPageRoles page;
  page.SetRoles(3);
  page.SetRoles(0);
  EXPECT_EQ(3u, page.GetRoles());
  page.SetRoles(8);
  EXPECT_EQ(11u, page.GetRoles());
}

}  // namespace
