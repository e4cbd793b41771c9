// The device sheets' pages: their order per model, the JXB sheet's disabled tabs and journal, the
// busy state, "Advanced...", the VLAN rows, the supervisors' check list, the alarm counts and the
// VRRP page; every page of both sheets rendered to a PNG.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "sheets/vlanrows.h"
#include "sheetsdlg/alarmpages.h"
#include "sheets_fixture.h"

namespace {

namespace t = nbx::test;

// The tabs that the device sheets of all models share, in order. Vlan and Network are left out
// because Vlan, where a model has it, comes between these and Network, which is last.
const std::vector<std::string> kZephTabs = {"Passing thru Supervisors", "Comments", "Authentication alarms",
                                            "Network alarms", "Basic parameters", "Other parameters", "Vrrp"};

TEST_F(SheetsTest, EachModelGetsItsPagesInOrderAndOpensOnNetwork) {
  const struct {
    int model;
    bool vlan;
  } models[] = {{ModelZeph, false}, {ModelZeph2, false}, {ModelZeph3, true},
                {ModelMorl, true},  {ModelMorl2, true},  {ModelMorl3, true}};
  // Gives each device its own name and number, since all six exist side by side in the same
  // document.
  std::uint32_t n = 1;
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    CZephDevice* d = Installed("dev" + std::to_string(n), n, m.model);
    ++n;
    QPointer<CZephDevicePropertySheet> sheet = Open(d);
    ASSERT_TRUE(sheet);
    // Seven shared tabs, then Vlan for some models, then Network: eight tabs for ModelZeph, nine
    // for ModelZeph3.
    std::vector<std::string> expected = kZephTabs;
    if (m.vlan) expected.push_back("Vlan");
    expected.push_back("Network");
    EXPECT_EQ(expected, Tabs(*sheet));
    // Network is the last tab and still the one shown at opening.
    EXPECT_EQ(&sheet->m_zephNetworkPage, sheet->GetActivePage());
    EXPECT_GE(sheet->width(), 511);
    EXPECT_GE(sheet->height(), 528);
    EXPECT_TRUE(t::findControl<QWidget>(sheet, IDC_SHEET_ADVANCED));
    Press(*sheet, nbx::ui::kIdCancel);
  }
}

TEST_F(SheetsTest, AnUninstalledJxbReachesOnlyItsNetworkTabAndIsJournalledWhateverClosedIt) {
  auto* jxb = new CVpnDevice();
  jxb->SetName("jxb");
  jxb->SetIpAddress(0x0A000001);
  jxb->SetIpMask(0xFFFFFF00);
  // Owns the device for the whole test, so it outlives both modal sheets opened on it below.
  std::unique_ptr<CVpnDevice> owner(jxb);
  int result = -1;
  // This sheet is modal: OpenPropertySheet returns only once it is closed, so the script has to
  // run from inside the call, and the checks on the result come after it.
  t::driveModals([&] { return result = jxb->OpenPropertySheet(0, 0, 0); },
                 {[&](QWidget* w) {
                   auto* sheet = dynamic_cast<CVpnDevicePropertySheet*>(w);
                   ASSERT_TRUE(sheet);
                   EXPECT_EQ("JXB \"jxb\" Properties", sheet->GetWindowText());
                   EXPECT_EQ((std::vector<std::string>{"Network", "Passing thru Supervisors", "Comments",
                                                       "Authentication alarms", "Network alarms", "Basic parameters",
                                                       "Other parameters"}),
                             Tabs(*sheet));
                   EXPECT_GE(sheet->width(), 450);
                   EXPECT_GE(sheet->height(), 291);
                   QTabBar* bar = sheet->GetTabControl();
                   // Index 2 is the Comments tab, disabled because the device is not installed.
                   QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
                   EXPECT_EQ(0, sheet->GetActiveIndex()) << "a click on a disabled tab is refused";
                   QTest::keyClick(sheet, Qt::Key_Tab, Qt::ControlModifier);
                   EXPECT_EQ(0, sheet->GetActiveIndex()) << "Ctrl+Tab skips the disabled tabs";
                   QTest::keyClick(bar, Qt::Key_Right);
                   EXPECT_EQ(0, sheet->GetActiveIndex());
                   // A change applied, then Cancel.
                   sheet->m_authAlarmsPage.SetPair(1, 5, 60);
                   // The page cannot be reached on an uninstalled device, so both the pair and the
                   // flag that tells Apply to write it are set directly.
                   sheet->m_authAlarmsPage.m_alarmsChanged = 1;
                   sheet->PressButton(nbx::ui::kIdApplyNow);
                   sheet->PressButton(nbx::ui::kIdCancel);
                 }});
  // Apply had already written the count of 5, and the Cancel after it takes nothing back.
  EXPECT_EQ(5, static_cast<CAuthAlarms&>(*jxb).GetCount(1));
  EXPECT_NE(std::string::npos, Journal().find("Set JXB Properties")) << "journalled after Cancel";
  EXPECT_EQ(1, jxb->IsUpdateNeededFirst());
  // Nothing changed: no record.
  const std::string before = Journal();
  // Comparing the whole journal with its earlier text shows that closing with OK adds no record of
  // any kind when nothing was edited.
  t::driveModals([&] { return jxb->OpenPropertySheet(0, 0, 0); },
                 {[&](QWidget* w) { static_cast<nbx::ui::PropertySheet*>(w)->PressButton(nbx::ui::kIdOk); }});
  EXPECT_EQ(before, Journal());
}

TEST_F(SheetsTest, WhileBusyEscapeAndTheCloseBoxDoNothing) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  sheet->SetBusyCursor(true);
  QTest::keyClick(sheet, Qt::Key_Escape);
  sheet->close();
  // Events are pumped before the check, because a close that went through would delete the sheet
  // only then.
  Pump();
  EXPECT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(Qt::WaitCursor, sheet->cursor().shape());
  sheet->SetBusyCursor(false);
  // The same close() now ends the sheet, so it was the busy state alone that held it open.
  sheet->close();
  Pump();
  EXPECT_TRUE(sheet.isNull());
}

TEST_F(SheetsTest, AdvancedOpensOneSheetThatGoesWithTheDeviceSheet) {
  int made = 0;
  QPointer<nbx::ui::Dialog> advanced;
  // A copy of the current services with one entry replaced, so the device sheets keep their other
  // services. It is installed before the sheet opens.
  CDeviceSheetServices services = DeviceSheetServices();
  services.openAdvancedSheet = [&](CZephDevice*, nbx::ui::Dialog**) {
    ++made;
    advanced = new nbx::ui::Dialog(0, nullptr);
    advanced->show();
    return advanced.data();
  };
  InstallDeviceSheets(services);
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  t::click(sheet, IDC_SHEET_ADVANCED);
  // The second click must find the sheet already open, so the factory has run once when the count
  // is checked.
  t::click(sheet, IDC_SHEET_ADVANCED);
  EXPECT_EQ(1, made);
  EXPECT_TRUE(advanced);
  Press(*sheet, nbx::ui::kIdCancel);
  EXPECT_TRUE(sheet.isNull());
  EXPECT_TRUE(advanced.isNull()) << "closed with the device sheet";
  // The lambda refers to local variables of this test, so it is taken out of the installed
  // services before they go out of scope.
  services.openAdvancedSheet = nullptr;
  InstallDeviceSheets(services);
}

// ---- VLAN rows

TEST(VlanRows, AddAndModifyRefuseAsTheRulesSay) {
  std::vector<VlanRow> rows = {{1, 0x0A000000, 0xFFFFFF00}, {2, 0x0A000100, 0xFFFFFF00}};
  struct Case {
    const char* name;
    bool modify;
    VlanRow row;
    EVlanRowCheck check;
    // Index of the row that already holds the number or the pair, -1 when no row is to blame. A
    // clash with VLAN number 2 thus gives 1.
    int found;
  } cases[] = {
      {"new number and pair", false, {3, 0x0A000200, 0xFFFFFF00}, EVlanRowCheck::Accepted, -1},
      {"4095 accepted", false, {4095, 0x0A000300, 0xFFFFFF00}, EVlanRowCheck::Accepted, -1},
      {"4096 refused", false, {4096, 0x0A000300, 0xFFFFFF00}, EVlanRowCheck::NumberTooHigh, -1},
      {"negative refused", false, {-1, 0x0A000300, 0xFFFFFF00}, EVlanRowCheck::NumberTooHigh, -1},
      {"blank pair", false, {5, 0, 0}, EVlanRowCheck::Blank, -1},
      {"number used", false, {2, 0x0A000300, 0xFFFFFF00}, EVlanRowCheck::DuplicateNumber, 1},
      {"pair used", false, {7, 0x0A000100, 0xFFFFFF00}, EVlanRowCheck::DuplicateAddress, 1},
      {"same address, other mask", false, {7, 0x0A000100, 0xFFFF0000}, EVlanRowCheck::Accepted, -1},
      {"modify keeps its own number", true, {1, 0x0A000900, 0xFFFFFF00}, EVlanRowCheck::Accepted, -1},
      {"modify to another row's number", true, {2, 0x0A000900, 0xFFFFFF00}, EVlanRowCheck::DuplicateNumber, 1},
      {"modify above 4095", true, {5000, 0x0A000900, 0xFFFFFF00}, EVlanRowCheck::NumberTooHigh, -1},
      {"modify to a blank pair", true, {1, 0, 0}, EVlanRowCheck::Blank, -1},
  };
  for (const Case& c : cases) {
    // A modification always targets row 0, which is left out of the duplicate search: its own
    // number 1 is accepted, while number 2 clashes with row 1.
    const VlanRowVerdict v = c.modify ? CheckVlanModify(rows, 0, c.row) : CheckVlanAdd(rows, c.row);
    EXPECT_EQ(c.check, v.check) << c.name;
    EXPECT_EQ(c.found, v.row) << c.name;
  }
  std::vector<VlanRow> full;
  // Row i gets number i and the address 10.0.i.0, so the rows are all different.
  for (int i = 0; i < kMaxVlanRows; ++i) full.push_back({i, 0x0A000000u + (i << 8), 0xFFFFFF00});
  EXPECT_EQ(EVlanRowCheck::Full, CheckVlanAdd(full, {99, 0x0B000000, 0xFFFFFF00}).check);
}

TEST(VlanRows, RecordsKeepTheDeviceVlansDhcpNamesAndCompareInAnyOrder) {
  CVlan a;
  // The DHCP names and the key number have no place in a VlanRow, so BuildVlanRecords has to fetch
  // them from the device's own list.
  a.m_number = 1, a.m_address = 0x0A000000, a.m_mask = 0xFFFFFF00, a.m_dhcpServers = {"dhcp1"}, a.m_keyNumber = 7;
  CVlan b;
  b.m_number = 2, b.m_address = 0x0A000100, b.m_mask = 0xFFFFFF00;
  const CVlanList device = {a, b};
  // The rows come in the reverse order of the device's, so the record of a is now at index 1.
  // Taking the extra fields by position would give them to the wrong VLAN.
  const CVlanList same = BuildVlanRecords({{2, 0x0A000100, 0xFFFFFF00}, {1, 0x0A000000, 0xFFFFFF00}}, device);
  EXPECT_EQ((std::vector<std::string>{"dhcp1"}), same[1].m_dhcpServers);
  EXPECT_EQ(7, same[1].m_keyNumber);
  EXPECT_FALSE(VlanRecordsDiffer(same, device)) << "another order is no change";
  const CVlanList moved = BuildVlanRecords({{1, 0x0A000200, 0xFFFFFF00}, {2, 0x0A000100, 0xFFFFFF00}}, device);
  EXPECT_EQ((std::vector<std::string>{"dhcp1"}), moved[0].m_dhcpServers) << "a modified row keeps its names";
  EXPECT_TRUE(VlanRecordsDiffer(moved, device));
  // A missing row is a difference too, even when the remaining one is unchanged.
  EXPECT_TRUE(VlanRecordsDiffer(BuildVlanRecords({{1, 0x0A000000, 0xFFFFFF00}}, device), device));
}

TEST_F(SheetsTest, TheVlanPageAddsModifiesAndDeletesWithItsMessages) {
  CZephDevice* d = Installed("zeph", 1);
  CVlan v;
  v.m_number = 1, v.m_address = 0x0A000000, v.m_mask = 0xFFFFFF00, v.m_dhcpServers = {"dhcp1"};
  d->GetVlans() = {v};
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  CZephDevicePropertyPage_Vlan& page = sheet->m_vlanPage;
  ASSERT_TRUE(sheet->SetActivePage(&page));
  Pump();
  // Filling the list when the page is shown must not count as an edit, or a plain OK would rewrite
  // the VLANs.
  EXPECT_FALSE(page.IsVlanListChanged()) << "shown, unchanged";
  auto* list = t::control<nbx::ui::ListCtrl>(&page, IDC_VLAN_LIST);
  auto add = [&](const std::string& number, const std::string& address, const std::string& mask) {
    t::type(&page, IDC_VLAN_NUMBER, number);
    t::control<nbx::ui::IpAddressCtrl>(&page, IDC_VLAN_ADDRESS)->setText(address);
    t::control<nbx::ui::IpAddressCtrl>(&page, IDC_VLAN_MASK)->setText(mask);
    t::click(&page, IDC_VLAN_ADD);
  };
  Messages();
  // In turn: a number above 4095, a number already used, an address and mask already used, and a
  // blank pair.
  add("4096", "10.0.9.0", "255.255.255.0");
  add("1", "10.0.9.0", "255.255.255.0");
  add("5", "10.0.0.0", "255.255.255.0");
  add("6", "0.0.0.0", "0.0.0.0");
  // Four adds but three messages: the blank pair is refused silently. The count of two rows after
  // the next add shows that it was not added either.
  EXPECT_EQ((std::vector<unsigned>{IDS_SHEETS_VLAN_NUMBER_TOO_HIGH, IDS_SHEETS_VLAN_NUMBER_USED,
                                   IDS_SHEETS_VLAN_ADDRESS_USED}),
            Messages());
  EXPECT_TRUE(sheet->isEnabled()) << "enabled again after each box";
  add("4095", "10.0.9.0", "255.255.255.0");
  ASSERT_EQ(2, list->GetItemCount());
  // Modify the first row: a number above the bound is refused as on Add.
  list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  // Selecting the row by program is no mouse click, so the handler that loads the row into the
  // edits and enables Modify is called by hand.
  page.OnListClick();
  EXPECT_TRUE(page.IsDlgItemEnabled(IDC_VLAN_MODIFY));
  t::type(&page, IDC_VLAN_NUMBER, "5000");
  t::click(&page, IDC_VLAN_MODIFY);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_VLAN_NUMBER_TOO_HIGH}, Messages());
  EXPECT_EQ("1", list->GetItemText(0, 0));
  // The refused 5000 is still in the edit, so the old number is put back before the address alone
  // is changed.
  t::type(&page, IDC_VLAN_NUMBER, "1");
  t::control<nbx::ui::IpAddressCtrl>(&page, IDC_VLAN_ADDRESS)->setText("10.0.4.0");
  t::click(&page, IDC_VLAN_MODIFY);
  EXPECT_EQ("10.0.4.0", list->GetItemText(0, 1));
  EXPECT_TRUE(page.IsVlanListChanged());
  Press(*sheet, nbx::ui::kIdOk);
  EXPECT_TRUE(sheet.isNull());
  ASSERT_EQ(2u, d->GetVlans().size());
  EXPECT_EQ(0x0A000400u, d->GetVlans()[0].m_address);
  EXPECT_EQ((std::vector<std::string>{"dhcp1"}), d->GetVlans()[0].m_dhcpServers) << "the row kept its DHCP names";
  EXPECT_EQ(4095, d->GetVlans()[1].m_number);
}

TEST_F(SheetsTest, TheVlanPageKeepsTheVlansItCannotShow) {
  CZephDevice* d = Installed("zeph", 1);
  auto vlan = [](std::int32_t number, std::uint32_t address, std::uint32_t mask) {
    CVlan v;
    v.m_number = number, v.m_address = address, v.m_mask = mask, v.m_dhcpServers = {"dhcp" + std::to_string(number)};
    return v;
  };
  CVlanList held;
  for (int i = 0; i < kMaxVlanRows; ++i) held.push_back(vlan(i + 1, 0x0A000000u + (i << 8), 0xFFFFFF00u));
  const CVlanList unshown = {vlan(5000, 0x0B000000u, 0xFFFFFF00u),  // above 4095
                             vlan(40, 0, 0),                          // blank
                             vlan(3, 0x0C000000u, 0xFFFFFF00u),       // a number used
                             vlan(41, 0x0D000000u, 0xFFFFFF00u)};     // past 16
  // The unshown ones between the others: the list is full only at the last.
  CVlanList all(held.begin(), held.begin() + 8);
  // The order matters. The second number 3 comes after the held one, which therefore gets the row.
  // Number 41 breaks no rule by itself and comes last, when the sixteen rows are taken. The device
  // ends up with 1 to 8, then 5000, 40 and 3, then 9 to 16, then 41.
  all.insert(all.end(), unshown.begin(), unshown.begin() + 3);
  all.insert(all.end(), held.begin() + 8, held.end());
  all.push_back(unshown[3]);
  d->GetVlans() = all;
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  CZephDevicePropertyPage_Vlan& page = sheet->m_vlanPage;
  ASSERT_TRUE(sheet->SetActivePage(&page));
  Pump();
  auto* list = t::control<nbx::ui::ListCtrl>(&page, IDC_VLAN_LIST);
  // Twenty VLANs on the device, sixteen rows on the page.
  ASSERT_EQ(kMaxVlanRows, list->GetItemCount());
  EXPECT_FALSE(page.IsVlanListChanged()) << "shown, unchanged";
  // A row modified, then OK: the device holds the rows and, after them, the VLANs not shown.
  list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  page.OnListClick();
  t::control<nbx::ui::IpAddressCtrl>(&page, IDC_VLAN_ADDRESS)->setText("10.9.0.0");
  t::click(&page, IDC_VLAN_MODIFY);
  ASSERT_TRUE(page.IsVlanListChanged());
  Press(*sheet, nbx::ui::kIdOk);
  ASSERT_TRUE(sheet.isNull());
  // The save does not restore the mixed order: the sixteen rows come first, with the new address
  // in the first one, then the four unshown VLANs in the order they had.
  CVlanList expected = held;
  expected[0].m_address = 0x0A090000u;
  expected.insert(expected.end(), unshown.begin(), unshown.end());
  const CVlanList& now = d->GetVlans();
  // Stops the test on a wrong size, because the loop indexes expected by the size of the device's
  // list.
  ASSERT_EQ(expected.size(), now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].m_number, now[i].m_number);
    EXPECT_EQ(expected[i].m_address, now[i].m_address);
    EXPECT_EQ(expected[i].m_mask, now[i].m_mask);
    EXPECT_EQ(expected[i].m_dhcpServers, now[i].m_dhcpServers);
  }
}

// ---- passing-thru supervisors

TEST_F(SheetsTest, TheSupervisorsListShowsSupervisorsOnceAndAnUnshownPageChangesNothing) {
  CZephDevice* d = Installed("zeph", 1);
  CVpnSystem* sup = System("sup", 1);
  // Both systems named like this get the role value that puts a system on the page; the third,
  // plain, is left without it and must not be listed.
  sup->SetRoles(0x8);
  CVpnSystem* supToo = System("SUP", 1);  // its text begins like the first one's, ignoring case
  supToo->SetRoles(0x8);
  CVpnSystem* plain = System("plain", 2);
  // One name of each kind: a system without the role, a listed supervisor, and a name no system in
  // this test has.
  d->SetSnmpSupervisors({"plain", "sup", "gone"});
  // Applied without the page shown: the list stays.
  std::vector<std::string> names;
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  // The supervisors page was never shown, so its empty list must not be taken for a choice of no
  // supervisor.
  Press(*sheet, nbx::ui::kIdOk);
  d->GetSnmpSupervisors(names);
  EXPECT_EQ((std::vector<std::string>{"plain", "sup", "gone"}), names);
  // Shown: one item, checked; a save keeps only the listed, checked names.
  sheet = Open(d);
  ASSERT_TRUE(sheet->SetActivePage(&sheet->m_supervisorsPage));
  Pump();
  auto* list = t::control<nbx::ui::CheckListBox>(&sheet->m_supervisorsPage, IDC_SUPERVISORS_LIST);
  // Two systems have the role, but their texts differ only in case, so the second is not added.
  ASSERT_EQ(1, list->GetCount());
  EXPECT_EQ("sup (12.0.0.1)", list->GetText(0));
  EXPECT_EQ(nbx::ui::kBstChecked, list->GetCheck(0));
  // The ports list may be disabled or empty; the check fails only when it is both enabled and
  // filled.
  EXPECT_FALSE(t::control<QWidget>(&sheet->m_supervisorsPage, IDC_SUPERVISORS_PORTS)->isEnabled() &&
               t::control<QListWidget>(&sheet->m_supervisorsPage, IDC_SUPERVISORS_PORTS)->count() > 0);
  Press(*sheet, nbx::ui::kIdOk);
  d->GetSnmpSupervisors(names);
  // Once the page has been shown, OK replaces the stored names with the checked ones. "plain" and
  // "gone" have no item in the list and are dropped.
  EXPECT_EQ((std::vector<std::string>{"sup"}), names);
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  (void)plain;
}

// ---- alarms

TEST_F(SheetsTest, AlarmCountsAreBoundedAndTheRebootRowIsFixed) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  auto& page = sheet->m_authAlarmsPage;
  ASSERT_TRUE(sheet->SetActivePage(&page));
  Pump();
  // The reboot row shows a count of 1 over an infinite period, and neither control can be edited.
  constexpr int count = CVpnDevicePropertyPage_Auth_Alarms::kIdRebootCount;
  constexpr int period = CVpnDevicePropertyPage_Auth_Alarms::kIdRebootPeriod;
  EXPECT_TRUE(t::control<QLineEdit>(&page, count)->isReadOnly());
  EXPECT_FALSE(t::control<QComboBox>(&page, period)->isEnabled());
  EXPECT_EQ("1", page.GetDlgItemText(count));
  EXPECT_EQ("Infinite", t::control<QComboBox>(&page, period)->currentText().toStdString());
  EXPECT_EQ(1, page.m_alarmsChanged) << "shown once counts as changed";
  // 9999999 is the highest count accepted and 10000000 the first refused; text and negative
  // numbers are refused as well. The accepted value comes last, since it is the one the device
  // must hold after the loop.
  for (const auto& [text, accepted] : std::vector<std::pair<std::string, bool>>{
           {"10000000", false}, {"abc", false}, {"-1", false}, {"9999999", true}}) {
    // Control 1086 is the count edit of alarm 1, the one read back from the device below.
    t::type(&page, 1086, text);
    Messages();
    Press(*sheet, nbx::ui::kIdApplyNow);
    EXPECT_EQ(accepted, Messages().empty()) << text;
  }
  EXPECT_EQ(9999999, static_cast<CAuthAlarms&>(*d).GetCount(1));
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
}

// ---- VRRP

TEST_F(SheetsTest, TheVrrpPageListsTheGroupBottomUpAndADoubleClickSelectsTheMember) {
  CZephDevice* a = Installed("morl-a", 1, ModelMorl3);
  CZephDevice* b = Installed("morl-b", 2, ModelMorl3);
  CZephDevice* c = Installed("morl-c", 3, ModelMorl3);
  CZephDevice* alone = Installed("alone", 4, ModelMorl3);
  // Every member holds the whole group, itself included, so the list is set on each of the three
  // and not just on the one whose sheet is opened.
  for (CZephDevice* m : {a, b, c}) m->SetVrrpGroupDevices({a, b, c});
  b->SetVrrpMaster(1);
  a->SetVrrpVirtualIdA(7);
  a->SetVrrpVirtualAddressA(0x0B0000F0);
  QPointer<CZephDevicePropertySheet> sheet = Open(a);
  CZephDevicePropertyPage_Vrrp& page = sheet->m_vrrpPage;
  ASSERT_TRUE(sheet->SetActivePage(&page));
  Pump();
  auto* members = t::control<nbx::ui::ListCtrl>(&page, IDC_VRRP_MEMBERS);
  ASSERT_EQ(3, members->GetItemCount());
  // The reverse of the order a, b, c in which the group was set.
  EXPECT_EQ((std::vector<std::string>{"morl-c", "morl-b", "morl-a"}),
            (std::vector<std::string>{members->GetItemText(0, 0), members->GetItemText(1, 0),
                                      members->GetItemText(2, 0)}));
  // The master, morl-b, is marked by an image on its row; morl-c has none.
  EXPECT_EQ(1, members->GetItemImage(1));
  EXPECT_EQ(-1, members->GetItemImage(0));
  EXPECT_EQ("7", page.GetDlgItemText(IDC_VRRP_A_ID));
  // 0x0B0000F0 in dotted form.
  EXPECT_EQ("11.0.0.240", t::control<nbx::ui::IpAddressCtrl>(&page, IDC_VRRP_A_ADDRESS)->text());
  EXPECT_FALSE(page.IsDlgItemEnabled(IDC_VRRP_A_ADDRESS));
  Render(sheet, "zeph_sheet_vrrp_morl3_in_group");
  // A double-click on morl-b selects it in the topology view.
  members->SetItemState(1, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  // Called directly for the selected row. Row 1 is morl-b in the bottom-up list, so the topology
  // must select b and not the device whose sheet is open.
  page.OnMemberDoubleClick();
  EXPECT_EQ(b, topology_->GetSelectedItemObject());
  // The network page refuses A = B for a member of a group.
  sheet->SetActivePage(&sheet->m_zephNetworkPage);
  // Copying A's text into B makes the two addresses equal, which is promiscuous mode.
  t::type(&sheet->m_zephNetworkPage, IDC_ZNET_B_ADDRESS, sheet->m_zephNetworkPage.GetDlgItemText(IDC_ZNET_A_ADDRESS));
  Messages();
  Press(*sheet, nbx::ui::kIdApplyNow);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_VRRP_PROMISCUOUS}, Messages());
  Press(*sheet, nbx::ui::kIdCancel);
  // Outside any group every control is disabled.
  sheet = Open(alone);
  ASSERT_TRUE(sheet->SetActivePage(&sheet->m_vrrpPage));
  Pump();
  for (int id : {IDC_VRRP_MEMBERS, IDC_VRRP_MANAGEMENT, IDC_VRRP_VLANS, IDC_VRRP_A_ID})
    EXPECT_FALSE(sheet->m_vrrpPage.IsDlgItemEnabled(id)) << id;
}

// ---- every page, rendered

TEST_F(SheetsTest, EveryPageOfBothSheetsRendersToAPicture) {
  // A ZEPH3 has the Vlan page too, so the loop covers each page a device sheet can have.
  CZephDevice* d = Installed("zeph3", 1, ModelZeph3);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  for (int i = 0; i < sheet->GetPageCount(); ++i) {
    ASSERT_TRUE(sheet->SetActivePage(i)) << i;
    Render(sheet, "zeph_sheet_" + std::to_string(i));
    // The sheet is as wide as its widest page: no page scrolls sideways.
    int low = 0, high = 0;
    // The upper end of the horizontal range is 0 when the page fits its width.
    sheet->GetPage(i)->GetScrollRange(nbx::ui::kSbHorz, &low, &high);
    EXPECT_EQ(0, high) << "page " << i << " scrolls sideways";
  }
  Press(*sheet, nbx::ui::kIdCancel);
  auto* jxb = new CVpnDevice();
  std::unique_ptr<CVpnDevice> owner(jxb);
  jxb->SetName("jxb");
  jxb->SetIpAddress(0x0A000001);
  jxb->SetIpMask(0xFFFFFF00);
  // Without this only the Network tab could be activated, and the loop over the pages would fail
  // at the second one.
  jxb->SetInstalled(1);
  // Modal like any JXB sheet, so the pages are walked and rendered from the script, which must
  // also close the sheet for the call to return.
  t::driveModals([&] { return jxb->OpenPropertySheet(0, 0, 0); }, {[&](QWidget* w) {
                   auto* s = static_cast<nbx::ui::PropertySheet*>(w);
                   for (int i = 0; i < s->GetPageCount(); ++i) {
                     EXPECT_TRUE(s->SetActivePage(i));
                     Render(s, "jxb_sheet_" + std::to_string(i));
                   }
                   s->PressButton(nbx::ui::kIdCancel);
                 }});
}

}  // namespace
