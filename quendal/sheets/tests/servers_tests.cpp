// The advanced sheets: a device's servers per role and a host's served devices, with a Halvex's
// VLAN DHCP servers, the list limits, the applies and their journal records.
#include <QListWidget>
#include <QStyle>
#include <QTest>

#include "model/domain.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "sheets_fixture.h"
#include "sheets/corestrings.h"
#include "sheetsdlg/advancedsheets.h"
#include "sheetsdlg/domainsheet.h"
#include "sheetsdlg/systemsheet.h"

namespace {

namespace t = nbx::test;
using nbx::ui::CheckListBox;

// Builds small device and host trees, opens the advanced sheets on them, works their controls as
// an operator would and then compares the model objects and the journal with what was set. The
// helpers go in a fixed order: hosts and devices are made first, a sheet is opened on one of them,
// a page is shown, and only then are its check boxes clicked. Each opened sheet is reached through
// a slot kept in the fixture, so several can be open at once. Edits reach the model when Apply or
// OK is pressed, which is why tests look at the objects before and after it.
class ServersTest : public SheetsTest {
 protected:
  // A Halvex with `ports` ports of two VLANs each (numbers 1 and 2), in the topology tree.
  COsmalDevice* Halvex(const std::string& name, std::uint32_t n, int ports = 2) {
    COsmalConf conf(ports);
    conf.SetName(name);
    conf.m_adminAddress = 0x0D000000u + n * 16 + 1;
    conf.m_adminMask = 0xFFFFFFF0u;
    conf.m_ipsecAddress = conf.m_adminAddress;
    conf.m_ipsecMask = 0xFFFFFFFFu;
    for (int p = 0; p < ports; ++p) {
      COsmalPort* port = conf.GetPort(p);
      port->m_id = static_cast<std::uint32_t>(p + 1);
      for (int v = 1; v <= 2; ++v) {
        CVlan vlan;
        vlan.m_number = v;
        vlan.m_address = 0x0E000000u + n * 256 + p * 16 + v * 4;
        vlan.m_mask = 0xFFFFFFFCu;
        port->GetVlanList().push_back(vlan);
      }
    }
    auto* d = new COsmalDevice(conf);
    d->SetName(name);
    // The object is kept under its tree item in items_, and the topology view is then filled again
    // so that it takes in the new device.
    items_[d] = DocumentRoot(RootSlotTopology)->AddChild(d);
    topology_->OnInitialUpdate();
    return d;
  }
  // The roles are a bit mask. The tests below use 2 for syslog, 4 for DHCP, 8 for supervisor and
  // 64 for OCSP; a host is offered as a server only on the pages whose bit it has.
  CVpnSystem* Host(const std::string& name, std::uint32_t n, std::uint32_t roles) {
    CVpnSystem* s = System(name, n);
    s->SetRoles(roles);
    items_[s] = DocumentRoot(RootSlotTopology)->AddChild(s);
    topology_->OnInitialUpdate();
    return s;
  }
  // Opens the advanced sheet for the object and returns it as the asked type, or null when the
  // slot stayed empty or holds another type, so callers can assert on the result. Any Sheet other
  // than the device one takes the host branch.
  template <class Sheet, class Object>
  Sheet* OpenAdvanced(Object* object) {
    // Each slot is a separate heap allocation, so the address handed to the open function stays
    // valid when slots_ grows for a later sheet.
    slots_.push_back(std::make_unique<nbx::ui::Dialog*>(nullptr));
    nbx::ui::Dialog** slot = slots_.back().get();
    // The branch not taken is not instantiated, so the object only has to suit the one function
    // that is called.
    if constexpr (std::is_same_v<Sheet, CDevicePropertySheetAdvanced>)
      OpenDeviceAdvancedSheet(object, slot);
    else
      OpenHostAdvancedSheet(object, slot);
    Pump();
    return dynamic_cast<Sheet*>(*slot);
  }
  // Clicks the check box of item i as the operator does.
  static void ClickCheck(CheckListBox* list, int i) {
    // Making the row current first matters on the pages with a VLAN list, which follows the
    // current row. The click then toggles the box of that same row.
    list->setCurrentRow(i);
    const QRect r = list->visualItemRect(list->item(i));
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1;
    const int w = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    // The click has to land on the indicator, not on the label, so its x is the row's left edge
    // plus the style's margin plus half the indicator's width. The rectangle is in viewport
    // coordinates, hence the viewport as the target.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + margin + w / 2, r.center().y()));
    Pump();
  }
  static std::vector<std::string> Texts(CheckListBox* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetText(i));
    return out;
  }
  static std::vector<int> Checks(CheckListBox* list) {
    std::vector<int> out;
    for (int i = 0; i < list->GetCount(); ++i) out.push_back(list->GetCheck(i));
    return out;
  }
  void ShowPage(nbx::ui::PropertySheet& sheet, nbx::ui::PropertyPage& page) {
    // A failed assertion here leaves only this helper, not the calling test, which then goes on
    // with the page that was active before.
    ASSERT_TRUE(sheet.SetActivePage(&page));
    Pump();
  }
  // Sheets still open are deleted before the base fixture takes down the rest. A slot must
  // therefore hold either a live dialog or null by now; deleting null does nothing.
  void TearDown() override {
    for (auto& slot : slots_) delete *slot;
    SheetsTest::TearDown();
  }
  std::vector<std::unique_ptr<nbx::ui::Dialog*>> slots_;
};

TEST_F(ServersTest, DeviceAdvancedSheetGetsThePagesOfItsModel) {
  const struct {
    int model;
    std::vector<std::string> tabs;
  } cases[] = {{ModelZeph, {"Supervisors"}},
               {ModelZeph2, {"Syslog servers", "DHCP servers", "Supervisors"}},
               {ModelMorl3, {"Syslog servers", "DHCP servers", "Supervisors"}}};
  // One counter gives both the name and the installation number, so the three devices never share
  // either.
  std::uint32_t n = 1;
  for (const auto& c : cases) {
    CZephDevice* d = Installed("dev" + std::to_string(n), n, c.model);
    ++n;
    auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(d);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(c.tabs, Tabs(*sheet));
    EXPECT_EQ(d->GetTypeName() + " \"" + d->GetName() + "\" Advanced Properties", sheet->GetWindowText());
    // Closes this sheet before the next model's one is opened.
    Press(*sheet, nbx::ui::kIdCancel);
  }
  // A Halvex gets the same three pages as the larger models, with the OCSP page after them.
  COsmalDevice* h = Halvex("hx", 1);
  auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(h);
  EXPECT_EQ((std::vector<std::string>{"Syslog servers", "DHCP servers", "Supervisors", "OCSP servers"}), Tabs(*sheet));
}

TEST_F(ServersTest, DeviceServersListOnlyHostsOfTheRoleAndTheApplyDropsTheOthers) {
  // Three hosts separate the cases: one with the syslog bit and another bit, one with the syslog
  // bit alone and a "(" in its name, and one without the syslog bit.
  Host("syslog", 201, 2 | 1);
  Host("Host (2)", 202, 2);
  Host("nosyslog", 203, 1);
  CZephDevice* d = Installed("zeph", 1, ModelZeph3);
  // The device starts with a name whose host lacks the role. It cannot appear in the list, so the
  // apply has to drop it.
  d->SetSyslogServers({"syslog", "nosyslog"});
  // Cleared so that the mark checked after the apply can only come from the apply.
  d->SetUpdateNeededFirst(0);
  auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(d);
  ShowPage(*sheet, sheet->m_syslogPage);
  auto* list = t::control<CheckListBox>(&sheet->m_syslogPage, IDC_DEVICE_SYSLOG_LIST);
  const std::vector<std::string> texts = Texts(list);
  // For a text that is not listed this gives the number of texts, which equals GetCount(). The
  // checks below use that: less than the count means listed, equal to it means absent.
  const auto at = [&](const std::string& text) {
    return static_cast<int>(std::find(texts.begin(), texts.end(), text) - texts.begin());
  };
  const int syslog = at("syslog (12.0.0.201)"), other = at("Host (2) (12.0.0.202)");
  ASSERT_LT(syslog, list->GetCount());
  ASSERT_LT(other, list->GetCount());
  EXPECT_EQ(list->GetCount(), at("nosyslog (12.0.0.203)")) << "a host without the role is not listed";
  EXPECT_EQ(1, list->GetCheck(syslog));
  EXPECT_EQ(0, list->GetCheck(other));

  // Unchecked and checked again: the page is modified with the same checks; only "plain" goes.
  ClickCheck(list, syslog);
  ClickCheck(list, syslog);
  ASSERT_EQ(1, list->GetCheck(syslog));
  Press(*sheet, nbx::ui::kIdApplyNow);
  // The list is rebuilt from the checked rows, so "nosyslog" goes although the operator never
  // touched it. That is a real change, hence the mark and the journal record that follow.
  EXPECT_EQ((std::vector<std::string>{"syslog"}), d->GetSyslogServers());
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  EXPECT_NE(std::string::npos, Journal().find("Set ZEPH3 Properties"));

  // The same checks once more: nothing written, nothing marked and, the record holding only
  // differences, no record either.
  d->SetUpdateNeededFirst(0);
  // The journal already holds the first apply's record, so the comparison is with its whole text
  // rather than with an empty journal.
  const std::string before = Journal();
  ClickCheck(list, other);
  ClickCheck(list, other);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ((std::vector<std::string>{"syslog"}), d->GetSyslogServers());
  EXPECT_EQ(0, d->IsUpdateNeededFirst());
  EXPECT_EQ(before, Journal());
  // The sheet reports 1 even though its latest apply changed nothing on the device.
  EXPECT_EQ(1, sheet->GetModifiedResult());
}

TEST_F(ServersTest, DhcpServersChangeOnlyInRouterModeAndAHalvexKeepsThemPerVlan) {
  Host("dhcp1", 101, 4);
  Host("dhcp2", 102, 4);
  CZephDevice* bridge = Installed("bridge", 1, ModelZeph3);
  bridge->SetInterfaceBAddress(bridge->GetIpAddress() + 1);  // A and B in one network: no router
  ASSERT_FALSE(bridge->IsRouterMode());
  auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(bridge);
  ShowPage(*sheet, sheet->m_dhcpPage);
  auto* list = t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_DEVICE_DHCP_LIST);
  // Outside router mode both DHCP hosts are still listed, but their rows cannot be changed. The
  // VLAN list is hidden, as this device is no Halvex.
  ASSERT_EQ(2, list->GetCount());
  EXPECT_FALSE(list->IsEnabled(0));
  EXPECT_FALSE(t::control<QWidget>(&sheet->m_dhcpPage, IDC_DEVICE_VLANS)->isVisible());
  Press(*sheet, nbx::ui::kIdCancel);

  COsmalDevice* h = Halvex("hx", 1);
  // "other" is a name without a host in this test. It shows later that removing one server from a
  // VLAN leaves unrelated names alone.
  h->GetConf().GetPort(0)->GetVlanList()[0].SetNames({"dhcp1", "other"});
  h->SetDhcpServers({"dhcp1"});
  sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(h);
  ShowPage(*sheet, sheet->m_dhcpPage);
  list = t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_DEVICE_DHCP_LIST);
  auto* vlans = t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_DEVICE_VLANS);
  // Two ports of two VLANs make four rows: port 1 with VLANs 1 and 2, then port 2 with VLANs 1 and
  // 2.
  ASSERT_EQ(4, vlans->GetCount());
  EXPECT_EQ("Interface 1/Number 1(14.0.1.4/255.255.255.252)", vlans->GetText(0));
  // No server row is current yet, so there is no server whose VLANs could be edited.
  EXPECT_FALSE(vlans->isEnabled());
  list->setCurrentRow(0);  // dhcp1, checked
  Pump();
  EXPECT_TRUE(vlans->isEnabled());
  // The checks are those of the current server: dhcp1 is named only in the first VLAN of the first
  // port.
  EXPECT_EQ((std::vector<int>{1, 0, 0, 0}), Checks(vlans));
  // dhcp2 checked and given VLAN 2 of port 2.
  ClickCheck(list, 1);
  EXPECT_TRUE(vlans->isEnabled());
  // Row 3 is 1 * 2 + 2 - 1, the second port's VLAN 2. The click on row 1 before it made dhcp2 the
  // current server, so the VLAN goes to dhcp2.
  ClickCheck(vlans, 3);
  // dhcp1 unchecked: it leaves every VLAN copy, the VLAN list is disabled.
  ClickCheck(list, 0);
  EXPECT_FALSE(vlans->isEnabled());
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), Checks(vlans));
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_EQ((std::vector<std::string>{"dhcp2"}), h->GetDhcpServers());
  // dhcp1 has left the VLAN's names while "other" has stayed, so the names are edited one at a
  // time and not overwritten as a whole.
  EXPECT_EQ((std::vector<std::string>{"other"}), h->GetConf().GetPort(0)->GetVlanList()[0].m_dhcpServers);
  EXPECT_EQ((std::vector<std::string>{"dhcp2"}), h->GetConf().GetPort(1)->GetVlanList()[1].m_dhcpServers);
  EXPECT_NE(std::string::npos, Journal().find("Set HALVEX Properties"));
}

TEST_F(ServersTest, AHalvexAsksAtMostTwoOcspServers) {
  for (std::uint32_t n = 1; n <= 3; ++n) Host("ocsp" + std::to_string(n), n + 100, 64);
  COsmalDevice* h = Halvex("hx", 1);
  // The device starts at the limit of two, so the third row is disabled as soon as the page is
  // shown.
  h->SetOcspServers({"ocsp1", "ocsp2"});
  auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(h);
  ShowPage(*sheet, sheet->m_ocspPage);
  auto* list = t::control<CheckListBox>(&sheet->m_ocspPage, IDC_DEVICE_OCSP_LIST);
  ASSERT_EQ(3, list->GetCount());
  EXPECT_FALSE(list->IsEnabled(2));
  // Unchecking ocsp2 leaves one server, which frees the third row. Checking ocsp3 brings the count
  // back to two, and now the unchecked ocsp2 is the row that gets disabled.
  ClickCheck(list, 1);
  EXPECT_TRUE(list->IsEnabled(2));
  ClickCheck(list, 2);
  EXPECT_FALSE(list->IsEnabled(1));
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_EQ((std::vector<std::string>{"ocsp1", "ocsp3"}), h->GetOcspServerList());
}

TEST_F(ServersTest, HostAdvancedSheetCountsEachCheckChangeAndHonoursTheLimits) {
  // The host is a syslog server and a supervisor but not a DHCP server, so its DHCP page has to
  // stay empty.
  CVpnSystem* host = Host("srv", 101, 2 | 8);
  CZephDevice* full = Installed("full", 1);
  CZephDevice* free = Installed("free (2)", 2);
  CZephDevice* twice = Installed("twice", 3);
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("s" + std::to_string(i));
  // Ten syslog names fill only the syslog list of this device. Its supervisor list is separate and
  // can still take the host, as checked further down.
  full->SetSyslogServers(ten);
  twice->SetSupervisorServers({"srv"});
  auto* sheet = OpenAdvanced<CHostPropertySheetAdvanced>(host);
  ASSERT_TRUE(sheet);
  EXPECT_EQ((std::vector<std::string>{"Syslog server", "DHCP server", "Supervisor", "OCSP"}), Tabs(*sheet));
  ShowPage(*sheet, sheet->m_dhcpPage);
  EXPECT_EQ(0, t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_HOST_DEVICES)->GetCount()) << "not a DHCP server";
  ShowPage(*sheet, sheet->m_syslogPage);
  auto* syslog = t::control<CheckListBox>(&sheet->m_syslogPage, IDC_HOST_DEVICES);
  EXPECT_EQ((std::vector<std::string>{"full (11.0.0.12)", "free (2) (11.0.0.20)", "twice (11.0.0.28)"}), Texts(syslog));
  EXPECT_FALSE(syslog->IsEnabled(0)) << "a list of 10 names";
  // A double-click looks up the item's own device, not its label cut at the first "(".
  syslog->setCurrentRow(1);
  emit syslog->itemDoubleClicked(syslog->item(1));
  Pump();
  ClickCheck(syslog, 1);
  ShowPage(*sheet, sheet->m_supervisorPage);
  auto* supervisor = t::control<CheckListBox>(&sheet->m_supervisorPage, IDC_HOST_DEVICES);
  // Two changes of one row cancel out: the host was already a supervisor of this device and must
  // be there exactly once after the apply.
  ClickCheck(supervisor, 2);  // twice: unchecked, then checked again
  ClickCheck(supervisor, 2);
  ClickCheck(supervisor, 0);
  // Port 0 refused before anything is written.
  ShowPage(*sheet, sheet->m_ocspPage);
  t::type(&sheet->m_ocspPage, IDC_HOST_OCSP_PORT, "0");
  // The blanks and the tab are there to be removed: the stored address is "responder/new".
  t::type(&sheet->m_ocspPage, IDC_HOST_OCSP_URL, " responder/\tnew ");
  // The result is dropped here so that the next call returns only the messages raised by OK.
  Messages();
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_INVALID_OCSP_PORT}, Messages());
  // The syslog page already holds a pending check for this device. Its list still being empty
  // shows that the refused port stopped the other pages' writes as well.
  EXPECT_TRUE(free->GetSyslogServers().empty());
  t::type(&sheet->m_ocspPage, IDC_HOST_OCSP_PORT, "8443");
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ((std::vector<std::string>{"srv"}), free->GetSyslogServers());
  EXPECT_EQ((std::vector<std::string>{"srv"}), twice->GetSupervisorServers()) << "changed twice: untouched";
  EXPECT_EQ((std::vector<std::string>{"srv"}), full->GetSupervisorServers());
  EXPECT_EQ(8443u, host->GetOcspPortNumber());
  EXPECT_EQ("responder/new", host->GetOcspUrl());
  const std::string journal = Journal();
  EXPECT_NE(std::string::npos, journal.find("Set System Properties"));
  EXPECT_NE(std::string::npos, journal.find("free (2)"));
  // After the apply a further change counts from what the devices now hold.
  ShowPage(*sheet, sheet->m_syslogPage);
  // The row was checked by the applied change, so this click unchecks it. Had the sheet gone on
  // counting from its opening state, the two clicks would cancel out and the host would stay in
  // the device's list.
  ClickCheck(syslog, 1);
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_TRUE(free->GetSyslogServers().empty());
}

TEST_F(ServersTest, HostOcspPageListsHalvexDevicesOnlyForAnOcspServerAndKeepsFullOnesOut) {
  CVpnSystem* ocsp = Host("ocsp", 101, 64);
  CVpnSystem* plain = Host("plain", 102, 2);
  COsmalDevice* asks = Halvex("asks", 1);
  COsmalDevice* full = Halvex("full", 2);
  COsmalDevice* free = Halvex("free", 3);
  // A device that is no Halvex, present only to be left out of the list.
  Installed("zeph", 4);
  // This device also has two servers, but the host is one of them, so its row stays enabled and
  // can be unchecked. "full" has two others and is disabled.
  asks->SetOcspServers({"ocsp", "other"});
  full->SetOcspServers({"o1", "o2"});
  auto* sheet = OpenAdvanced<CHostPropertySheetAdvanced>(ocsp);
  ShowPage(*sheet, sheet->m_ocspPage);
  auto* list = t::control<CheckListBox>(&sheet->m_ocspPage, IDC_HOST_DEVICES);
  ASSERT_EQ(3, list->GetCount()) << "the Halvex devices alone";
  EXPECT_EQ((std::vector<int>{1, 0, 0}), Checks(list));
  EXPECT_EQ((std::vector<bool>{true, false, true}),
            (std::vector<bool>{list->IsEnabled(0), list->IsEnabled(1), list->IsEnabled(2)}));
  // A URL of 300 characters: saved as its first 255.
  const std::string url = "http://responder/" + std::string(283, 'x');
  t::type(&sheet->m_ocspPage, IDC_HOST_OCSP_URL, url);
  // Moves the controls' contents into the page's members without an apply, so the pending lists
  // can be read while the devices stay as they were.
  nbx::ui::DataExchange save(&sheet->m_ocspPage, true);
  sheet->m_ocspPage.DoDataExchange(save);
  EXPECT_EQ(url.substr(0, 255), sheet->m_ocspPage.m_url);
  // Checked and unchecked again: in neither list.
  ClickCheck(list, 2);
  ClickCheck(list, 2);
  nbx::ui::DataExchange again(&sheet->m_ocspPage, true);
  sheet->m_ocspPage.DoDataExchange(again);
  EXPECT_TRUE(sheet->m_ocspPage.m_add.empty());
  EXPECT_TRUE(sheet->m_ocspPage.m_remove.empty());
  EXPECT_TRUE(free->GetOcspServerList().empty());

  // The first sheet is still open, so this one gets its own slot.
  auto* other = OpenAdvanced<CHostPropertySheetAdvanced>(plain);
  ShowPage(*other, other->m_ocspPage);
  EXPECT_EQ(0, t::control<CheckListBox>(&other->m_ocspPage, IDC_HOST_DEVICES)->GetCount()) << "not an OCSP server";
}

TEST_F(ServersTest, HostDhcpPageAssociatesItsHalvexVlansBothWays) {
  CVpnSystem* host = Host("dhcp", 101, 4);
  COsmalDevice* h = Halvex("hx", 1);
  // The host is named in a VLAN but not in the device's own DHCP list. The page must show that
  // check while keeping it locked.
  h->GetConf().GetPort(1)->GetVlanList()[0].SetNames({"other", "dhcp"});
  auto* sheet = OpenAdvanced<CHostPropertySheetAdvanced>(host);
  ShowPage(*sheet, sheet->m_dhcpPage);
  auto* devices = t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_HOST_DEVICES);
  auto* vlans = t::control<CheckListBox>(&sheet->m_dhcpPage, IDC_HOST_VLANS);
  ASSERT_EQ(1, devices->GetCount());
  devices->setCurrentRow(0);
  Pump();
  // Row 2 is 1 * 2 + 1 - 1, the first VLAN of the second port.
  EXPECT_EQ((std::vector<int>{0, 0, 1, 0}), Checks(vlans));
  EXPECT_FALSE(vlans->isEnabled()) << "the Halvex does not use this server";
  // Checking the device makes it use this server, which unlocks its VLAN rows. The check already
  // on row 2 stays and row 0 is added to it.
  ClickCheck(devices, 0);
  EXPECT_TRUE(vlans->isEnabled());
  ClickCheck(vlans, 0);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ((std::vector<std::string>{"dhcp"}), h->GetDhcpServers());
  EXPECT_EQ((std::vector<std::string>{"dhcp"}), h->GetConf().GetPort(0)->GetVlanList()[0].m_dhcpServers);
  Render(sheet, "host_advanced_dhcp");
  // Unchecked: the host leaves all the device's VLANs, the other names stay.
  ClickCheck(devices, 0);
  EXPECT_FALSE(vlans->isEnabled());
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_TRUE(h->GetDhcpServers().empty());
  EXPECT_TRUE(h->GetConf().GetPort(0)->GetVlanList()[0].m_dhcpServers.empty());
  EXPECT_EQ((std::vector<std::string>{"other"}), h->GetConf().GetPort(1)->GetVlanList()[0].m_dhcpServers);
}

TEST_F(ServersTest, ZephSheetAdvancedOpensTheDeviceAdvancedSheet) {
  Host("dhcp", 101, 4);
  COsmalDevice* h = Halvex("hx", 2);
  // The device uses the server, so selecting that row below enables the VLAN list for the rendered
  // picture.
  h->SetDhcpServers({"dhcp"});
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  t::click(sheet, IDC_SHEET_ADVANCED);
  QPointer<nbx::ui::Dialog> advanced = sheet->m_advanced;
  ASSERT_TRUE(dynamic_cast<CDevicePropertySheetAdvanced*>(advanced.data()));
  // Cancelling the device's own sheet also takes down the advanced sheet opened from it; the
  // QPointer turns null when that dialog is destroyed.
  Press(*sheet, nbx::ui::kIdCancel);
  EXPECT_TRUE(advanced.isNull());
  // Passed as a pointer to the base class: the sheet has to find out from the object itself that
  // it is a Halvex.
  auto* hx = OpenAdvanced<CDevicePropertySheetAdvanced>(static_cast<CZephDevice*>(h));
  ShowPage(*hx, hx->m_dhcpPage);
  t::control<CheckListBox>(&hx->m_dhcpPage, IDC_DEVICE_DHCP_LIST)->setCurrentRow(0);
  Render(hx, "halvex_advanced_dhcp");
}

// An object removed from the tree while a sheet lists it: the sheet lets it go at the object windows'
// refresh, and OK writes the operator's other changes only.
TEST_F(ServersTest, AnObjectRemovedWhileASheetListsItIsLetGo) {
  CVpnSystem* host = Host("srv", 101, 2 | 8);
  CVpnSystem* other = Host("other", 102, 2);
  CZephDevice* gone = Installed("gone", 1);
  CZephDevice* kept = Installed("kept", 2);
  // Clicks the first row whose label starts with the prefix, or records a failure when there is
  // none. The callers end the prefix with a blank, so a longer name that merely begins the same
  // does not match.
  auto checkNamed = [](CheckListBox* list, const std::string& prefix) {
    for (int i = 0; i < list->GetCount(); ++i)
      if (list->GetText(i).rfind(prefix, 0) == 0) return ClickCheck(list, i);
    ADD_FAILURE() << prefix << " not listed";
  };

  // The host's advanced sheet, opened from the host's sheet: both devices checked on the syslog page
  // (left, so its changes are saved) and the gone one on the supervisor page (shown).
  host->OpenPropertySheet(0x7F, 0, 0);
  Pump();
  QPointer<CVpnSystemPropertySheet> hostSheet = dynamic_cast<CVpnSystemPropertySheet*>(host->GetPropertySheet());
  ASSERT_TRUE(hostSheet);
  hostSheet->OnAdvanced();
  Pump();
  QPointer<CHostPropertySheetAdvanced> hostAdvanced = dynamic_cast<CHostPropertySheetAdvanced*>(hostSheet->m_advanced);
  ASSERT_TRUE(hostAdvanced);
  ShowPage(*hostAdvanced, hostAdvanced->m_syslogPage);
  auto* syslog = t::control<CheckListBox>(&hostAdvanced->m_syslogPage, IDC_HOST_DEVICES);
  checkNamed(syslog, "gone ");
  checkNamed(syslog, "kept ");
  // Moving to another page leaves two kinds of pending change in one sheet, those of a page
  // already left and those of the page on show. The removed device must vanish from both.
  ShowPage(*hostAdvanced, hostAdvanced->m_supervisorPage);
  checkNamed(t::control<CheckListBox>(&hostAdvanced->m_supervisorPage, IDC_HOST_DEVICES), "gone ");

  // The kept device's advanced sheet: "other" checked on the syslog page, the page then left.
  QPointer<CZephDevicePropertySheet> deviceSheet = Open(kept);
  ASSERT_TRUE(deviceSheet);
  t::click(deviceSheet, IDC_SHEET_ADVANCED);
  Pump();
  QPointer<CDevicePropertySheetAdvanced> deviceAdvanced =
      dynamic_cast<CDevicePropertySheetAdvanced*>(deviceSheet->m_advanced);
  ASSERT_TRUE(deviceAdvanced);
  ShowPage(*deviceAdvanced, deviceAdvanced->m_syslogPage);
  auto* servers = t::control<CheckListBox>(&deviceAdvanced->m_syslogPage, IDC_DEVICE_SYSLOG_LIST);
  checkNamed(servers, "other ");
  // Both sheets now hold a pending change that puts "srv" in the syslog list of "kept". The two
  // OKs at the end must still leave the name there once.
  checkNamed(servers, "srv ");
  ShowPage(*deviceAdvanced, deviceAdvanced->m_supervisorsPage);

  // The gone device and the other host leave the tree, as the views' Remove does.
  ASSERT_TRUE(topology_->RemoveDeviceFromView(gone, false));
  // Events are processed after each removal, so that the sheets can refresh before their lists are
  // read.
  Pump();
  doc_.UpdateObjectItems(other, 4, nullptr);
  Pump();
  // The syslog page is not the active one, yet its list has dropped the removed device as well.
  EXPECT_EQ((std::vector<std::string>{"kept (11.0.0.20)"}), Texts(syslog));
  ShowPage(*deviceAdvanced, deviceAdvanced->m_syslogPage);
  EXPECT_EQ((std::vector<std::string>{"srv (12.0.0.101)"}), Texts(servers));
  EXPECT_EQ((std::vector<int>{nbx::ui::kBstChecked}), Checks(servers)) << "the operator's check kept";

  Press(*hostAdvanced, nbx::ui::kIdOk);
  EXPECT_TRUE(hostAdvanced.isNull());
  // The host's OK writes its change to the remaining device only. The device's own OK then finds
  // the name already present and does not add a second one.
  EXPECT_EQ((std::vector<std::string>{"srv"}), kept->GetSyslogServers());
  Press(*deviceAdvanced, nbx::ui::kIdOk);
  EXPECT_TRUE(deviceAdvanced.isNull());
  EXPECT_EQ((std::vector<std::string>{"srv"}), kept->GetSyslogServers());
}

// The domain's sheet with a root device that leaves the tree: the roots keep the others.
TEST_F(ServersTest, ADomainSheetLetsGoOfARootDeviceRemovedWhileItIsOpen) {
  CZephDevice* r1 = Installed("r1", 1);
  CZephDevice* r2 = Installed("r2", 2);
  CVpnDomain* domain = Domain("dom", 7);
  CXelTreeItem* item = domainRoot()->AddChild(domain);
  // This item is kept because the device has two places in the tree, one here and one in the
  // topology, and each is removed by its own call.
  CXelTreeItem* r1InDomain = item->AddChild(r1);
  item->AddChild(r2);
  host_.selection = item;
  CRootDevicesList roots;
  roots.assign({r1, r2});
  domain->SetRootDevices(roots);
  domain->OpenPropertySheet(0x7F, 0, 0);
  Pump();
  QPointer<CVpnDomainPropertySheet> sheet = dynamic_cast<CVpnDomainPropertySheet*>(domain->GetPropertySheet());
  ASSERT_TRUE(sheet);
  ShowPage(*sheet, sheet->m_featuresPage);
  auto* list = t::control<CheckListBox>(&sheet->m_featuresPage, IDC_DOMAIN_ROOT_LIST);
  ASSERT_EQ((std::vector<std::string>{"r1", "r2"}), Texts(list));
  // No check box is clicked in this test, so the page is marked as modified by hand for OK to have
  // something to save.
  sheet->m_featuresPage.SetModified(true);
  // The device's item in the domain goes, then its topology item as the views' Remove does: the
  // device with it.
  r1InDomain->DeleteSubtree();
  ASSERT_TRUE(topology_->RemoveDeviceFromView(r1, false));
  Pump();
  EXPECT_EQ((std::vector<std::string>{"r2"}), Texts(list));
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_TRUE(sheet.isNull());
  // The saved roots must hold only the surviving device, without an entry for the deleted one.
  ASSERT_EQ(1u, domain->GetRootDevices().size());
  EXPECT_EQ(r2, domain->GetRootDevices().front());
}

// A device's new server marks the devices of the domains of that role that hold the server behind
// them, and the device itself; a domain of another role marks none of its devices.
TEST_F(ServersTest, AServerListChangeMarksThePeersInDomainsOfThatRoleOnly) {
  // The host has both role bits, so it can stand in a domain of either role. Only the domain's
  // role then separates "peer" from "other".
  CVpnSystem* syslog = Host("syslog", 211, 2 | 1);
  CZephDevice* d = Installed("zeph", 1);
  CZephDevice* peer = Installed("peer", 2);
  CZephDevice* other = Installed("other", 3);
  CVpnDomain* syslogs = Domain("syslogs");
  syslogs->SetRole(2);
  CVpnDomain* systems = Domain("systems");
  systems->SetRole(1);
  CXelTreeItem* s = domainRoot()->AddChild(syslogs);
  s->AddChild(d);
  s->AddChild(peer)->AddChild(syslog);
  domainRoot()->AddChild(systems)->AddChild(other)->AddChild(syslog);
  // Building the domains may already have marked the devices, so the marks are cleared just before
  // the sheet is used.
  for (CZephDevice* x : {d, peer, other}) x->SetUpdateNeededFirst(0);
  auto* sheet = OpenAdvanced<CDevicePropertySheetAdvanced>(d);
  ASSERT_TRUE(sheet);
  ShowPage(*sheet, sheet->m_syslogPage);
  auto* list = t::control<CheckListBox>(&sheet->m_syslogPage, IDC_DEVICE_SYSLOG_LIST);
  // The bracket in the searched text ends the name, so a host whose name merely begins with
  // "syslog" is not taken. A negative row would mean that the host is not listed.
  const int row = list->FindString(-1, "syslog (");
  ASSERT_GE(row, 0);
  ClickCheck(list, row);
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(std::vector<std::string>{"syslog"}, d->GetSyslogServers());
  // The device is marked for its own change, and "peer" because the syslog host stands behind it
  // in a domain of role 2. "other" has the same host behind it, but in a domain of role 1, and
  // stays unmarked.
  EXPECT_EQ((std::vector<int>{1, 1, 0}),
            (std::vector<int>{d->IsUpdateNeededFirst(), peer->IsUpdateNeededFirst(), other->IsUpdateNeededFirst()}));
}

}  // namespace
