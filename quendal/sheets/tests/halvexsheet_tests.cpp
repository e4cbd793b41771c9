// The Halvex device's sheet opened from the topology tree and driven offscreen: its pages and frame,
// the apply (base keys relabelled on the token, the registered serial, the journal, VRRP members,
// key numbers), the refusals that write nothing, "Vlan Report", and the information page against
// nbxsim.
#include <QComboBox>
#include <QPointer>
#include <QPushButton>

#include "app/commandids.h"
#include "app/quendalapp.h"
#include "devicereads_fixture.h"
#include "loggedinuser.h"
#include "sheets/corestrings.h"
#include "model/keys.h"
#include "network/resource.h"
#include "model/resource.h"
#include "networkdlg/osmalconfdialog.h"
#include "sheets/corestrings.h"
#include "sheets/osmalapply.h"
#include "sheetsdlg/osmalsheet.h"

namespace {

namespace t = nbx::test;
using nbx::network::IDC_OSMAL_SERIAL;
using nbx::network::IDC_PORT_ADDRESS;

// Packs four octets with the first in the top byte, so Ip(127, 58, 0, 121) is 0x7F3A0079, the form
// GetAdminAddress() is compared with. The casts come before the shifts because shifting an int of
// 128 or more by 24 would run into the sign bit. Octets are not masked: one above 255 would spill
// into its neighbour.
std::uint32_t Ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 |
         static_cast<std::uint32_t>(c) << 8 | static_cast<std::uint32_t>(d);
}

std::string KeyId(std::uint32_t address) {
  const unsigned char id[8] = {'z', 'e', 'p', 'h', static_cast<unsigned char>(address),
                               static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address >> 16),
                               static_cast<unsigned char>(address >> 24)};
  // The length is given because the address bytes can hold a zero, as they do for each 127.58.0.x
  // address here; a string built up to the terminator would stop there.
  return std::string(reinterpret_cast<const char*>(id), 8);
}

// Copies by size, not up to a terminator, so identifiers with zero bytes inside compare in full
// with KeyId().
std::string Bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// The apply's messages, kept.
struct RecordingUi : CDeviceApplyUi {
  // Keeps the message number and answers OK at once, which lets an apply run without a dialog to
  // close.
  int Message(const char*, unsigned id, unsigned, const std::vector<std::string>&) override {
    ids.push_back(id);
    return nbx::ui::kIdOk;
  }
  // Answers OK but keeps nothing, so an empty ids list proves only that no numbered message was
  // shown.
  int MessageText(const std::string&, unsigned) override { return nbx::ui::kIdOk; }
  // Numbers pile up in the order shown and are not cleared between applies, so one check at the
  // end can cover several applies made with the same object.
  std::vector<unsigned> ids;
};

// Fixture for tests that start from a keyed, registered Halvex. Halvex() prepares the device,
// OpenSheet() goes through the properties command, and Port() reaches into the configuration page
// of the sheet that came up.
class HalvexSheetTest : public DeviceReadsTest {
 protected:
  // A Halvex at 127.58.0.<host> keyed on the token and registered under "S<name>".
  COsmalDevice* Halvex(const std::string& name, std::uint32_t host, const std::string& extra = "",
                       bool aes = false) {
    COsmalDevice* d = Key(InstalledHalvex(name, host), host, extra, aes);
    // The registration is filed under the administration address. Whatever changes that address
    // has to move this entry too, or the serial stays behind under the old one.
    GetQuendalApp()->m_RegisterDatabase[d->GetAdminAddress()] = "S" + name;
    return d;
  }
  // Sends the command and then asks the device for its sheet instead of building one. The result
  // is null if no sheet opened or it is of another type, so callers assert it before use.
  COsmalPropertySheet* OpenSheet(COsmalDevice* d) {
    Command(d, ID_VIEW_PROPERTIES);
    return dynamic_cast<COsmalPropertySheet*>(d->GetPropertySheet());
  }
  // Makes the configuration page active and pumps events before asking for the port's dialog. The
  // slot counts from zero, like GetPort(): slot 0 edits the port later read as GetPort(0).
  static COsmalPortDialog* Port(COsmalPropertySheet& s, int slot) {
    s.SetActivePage(&s.m_confPage);
    Pump();
    return s.m_confPage.GetConfDialog()->GetPortDialog(slot);
  }
  // Hands out the application's live map by reference, so a call made after an apply sees what the
  // apply did to it.
  static const std::map<std::uint32_t, std::string>& Registered() { return GetQuendalApp()->m_RegisterDatabase; }
};

TEST_F(HalvexSheetTest, PropertiesOpensSixPagesOnNetworkWithAdvancedAtTheBottomLeft) {
  COsmalDevice* d = Halvex("hx", 21);
  // A QPointer turns null when the sheet is destroyed, which is how the tests observe that a
  // button closed it. A plain pointer would dangle.
  QPointer<COsmalPropertySheet> s = OpenSheet(d);
  ASSERT_TRUE(s);
  EXPECT_EQ((std::vector<std::string>{"Network", "Basic parameters", "Authentication alarms", "Network alarms",
                                      "Comments", "Other parameters"}),
            Tabs(*s));
  EXPECT_EQ("Halvex \"hx\" Properties", s->GetWindowText());
  // At least as wide as asked: the network page's editor may need more.
  EXPECT_GE(s->width(), 600);
  EXPECT_EQ(687, s->height());
  EXPECT_EQ(&s->m_confPage, s->GetActivePage());
  // The serial shown is the "Shx" that Halvex() put in the registration map for this address.
  EXPECT_EQ("Shx", t::control<QLineEdit>(s->m_confPage.GetConfDialog(), IDC_OSMAL_SERIAL)->text().toStdString());
  auto* advanced = t::findControl<QPushButton>(s, IDC_SHEET_ADVANCED);
  auto* ok = s->button(nbx::ui::kIdOk);
  // Fatal, because both buttons are dereferenced in the lines that follow.
  ASSERT_TRUE(advanced && ok);
  EXPECT_EQ("Advanced...", advanced->text().toStdString());
  EXPECT_LT(advanced->mapTo(s, QPoint(0, 0)).x(), s->width() / 4);
  // Both positions are mapped to the sheet's own coordinates, since the buttons may have different
  // parents. An equal y puts Advanced on the OK row, and the x check above puts it in the left
  // quarter.
  EXPECT_EQ(ok->mapTo(s, QPoint(0, 0)).y(), advanced->mapTo(s, QPoint(0, 0)).y());
  Render(s, "halvex-sheet");

  // The basic page shows the CRL policy where the cryptography choices were.
  s->SetActivePage(&s->m_basicPage);
  Pump();
  EXPECT_FALSE(s->m_basicPage.IsDlgItemVisible(IDC_BASIC_CRYPTO_GROUP));
  EXPECT_FALSE(s->m_basicPage.IsDlgItemVisible(IDC_BASIC_DES3));
  EXPECT_TRUE(s->m_basicPage.IsDlgItemVisible(IDC_BASIC_CRL));
  EXPECT_EQ("strict", s->m_basicPage.item<QComboBox>(IDC_BASIC_CRL)->currentText().toStdString());
  Render(s, "halvex-basic");

  // One sheet per device; one advanced sheet, which goes with it.
  EXPECT_EQ(s.data(), OpenSheet(d));
  t::click(s, IDC_SHEET_ADVANCED);
  // Tracks the advanced sheet separately, so that the checks after Cancel can tell that it was
  // destroyed along with its owner.
  QPointer<nbx::ui::Dialog> open = s->m_advanced;
  ASSERT_TRUE(open);
  t::click(s, IDC_SHEET_ADVANCED);
  // Comparing addresses shows that the second click reused the open dialog rather than replacing
  // it.
  EXPECT_EQ(open.data(), s->m_advanced);
  // The sheet is destroyed by this press, so from here on only the QPointers and the device may be
  // used.
  Press(*s, nbx::ui::kIdCancel);
  EXPECT_TRUE(s.isNull());
  EXPECT_TRUE(open.isNull());
  EXPECT_EQ(nullptr, d->GetPropertySheet());
}

// Only the first port's address is typed. The administration and supervision addresses, the key
// number, the identifier on the token and the registration entry must all follow from that one
// edit.
TEST_F(HalvexSheetTest, ANewAdministrationAddressMovesTheKeysAndTheSerialAndIsJournalled) {
  COsmalDevice* d = Halvex("hx", 21);
  // The old address is copied now because the device reports the new one after OK, and both the
  // registration map and the journal are later searched for the old one.
  const std::uint32_t old = d->GetAdminAddress(), now = Ip(127, 58, 0, 121);
  const std::string journal = Journal();
  QPointer<COsmalPropertySheet> s = OpenSheet(d);
  ASSERT_TRUE(s);
  t::keyIn(Port(*s, 0), IDC_PORT_ADDRESS, FormatIpAddress(now));
  Press(*s, nbx::ui::kIdOk);
  EXPECT_TRUE(s.isNull()) << "closed by OK";
  EXPECT_EQ(now, d->GetAdminAddress());
  EXPECT_EQ(now, d->GetSupervisionAddress());
  EXPECT_EQ(now, d->GetConf().GetPort(0)->GetAddress());
  // The port's key number and the SPI of the device's Ka must agree after the move.
  EXPECT_EQ(d->GetKa().GetSpi(), d->GetConf().GetPort(0)->GetKeyNumber());
  // The base keys on the token carry the new address, and are found under it.
  EXPECT_EQ(KeyId(now), Bytes(d->GetBaseKeyId()));
  EXPECT_EQ(1, d->LookUpBaseKeys(0));
  EXPECT_EQ(0u, Registered().count(old));
  // Fatal because at() on the next line throws when the entry is absent.
  ASSERT_EQ(1u, Registered().count(now));
  EXPECT_EQ("Shx", Registered().at(now));
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  EXPECT_EQ(1, doc_.IsModified());
  // The journal is treated as growing at its end: cutting off the length recorded before the
  // change leaves just the new text, so earlier records cannot satisfy the searches.
  const std::string added = Journal().substr(journal.size());
  EXPECT_NE(std::string::npos, added.find("Change Device IP@")) << added;
  EXPECT_NE(std::string::npos, added.find(FormatIpAddress(old))) << added;
  EXPECT_NE(std::string::npos, added.find("Set HALVEX Properties")) << added;
}

TEST_F(HalvexSheetTest, ACommentAloneIsWrittenWithoutUpdateOrJournalRecord) {
  COsmalDevice* d = Halvex("hx", 21);
  const std::string journal = Journal();
  // Cleared after the device is set up, so that the zero expected at the end speaks for this apply
  // alone.
  doc_.SetModifiedFlag(0);
  QPointer<COsmalPropertySheet> s = OpenSheet(d);
  ASSERT_TRUE(s);
  TypeOn(*s, s->m_commentsPage, IDC_COMMENTS_TEXT, "rack 4");
  Press(*s, nbx::ui::kIdOk);
  EXPECT_TRUE(s.isNull());
  std::string comment;
  d->GetComments(comment);
  EXPECT_EQ("rack 4", comment);
  EXPECT_EQ(0, d->IsUpdateNeededFirst());
  EXPECT_EQ(0, doc_.IsModified());
  EXPECT_EQ(journal, Journal()) << "the journal's lists are equal";
}

// Runs two refusals against one device and compares everything an apply could touch with copies
// taken beforehand: comment, address, configuration, key identifier, serial, update mark, document
// flag and journal.
TEST_F(HalvexSheetTest, ARefusedApplyWritesNothing) {
  COsmalDevice* d = Halvex("hx", 21);
  COsmalDevice* other = Halvex("other", 22);
  const std::string journal = Journal();
  const std::string keyId = Bytes(d->GetBaseKeyId());
  // A copy, not a reference: a reference would follow any change made by the apply and Differs()
  // could never report it.
  const COsmalConf conf(d->GetConf());
  doc_.SetModifiedFlag(0);
  const struct {
    const char* name;
    std::uint32_t address;
    bool rights;
  } cases[] = {
      {"address of another device", other->GetAdminAddress(), true},  // the document's check refuses
      {"right refused", Ip(127, 58, 0, 121), false},
  };
  // The order of the cases matters. The rights are taken away for the second one and not given
  // back inside the loop, so a case that needs them has to come before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.rights) nbx::test::LogInUserWithRights(app_, {});
    QPointer<COsmalPropertySheet> s = OpenSheet(d);
    ASSERT_TRUE(s);
    // The comment is a valid edit on another page. If the apply wrote page by page before checking
    // the address, "moved" would be left on the device.
    TypeOn(*s, s->m_commentsPage, IDC_COMMENTS_TEXT, "moved");
    t::keyIn(Port(*s, 0), IDC_PORT_ADDRESS, FormatIpAddress(c.address));
    // Reading the messages also empties the list, so this drops earlier ones and the count below
    // covers only the press of OK.
    Messages();
    Press(*s, nbx::ui::kIdOk);
    ASSERT_FALSE(s.isNull()) << "stays open";
    const std::vector<unsigned> shown = Messages();
    ASSERT_EQ(1u, shown.size());
    // The address case is held only to showing exactly one message; the number is compared just
    // for the missing right.
    if (!c.rights) {
      EXPECT_EQ(unsigned{IDS_SHEETS_DEVICE_RIGHT}, shown[0]);
    }
    std::string comment;
    d->GetComments(comment);
    EXPECT_EQ("", comment);
    EXPECT_EQ(Ip(127, 58, 0, 21), d->GetAdminAddress());
    EXPECT_FALSE(d->GetConf().Differs(conf));
    EXPECT_EQ(keyId, Bytes(d->GetBaseKeyId()));
    EXPECT_EQ("Shx", Registered().at(Ip(127, 58, 0, 21)));
    EXPECT_EQ(0, d->IsUpdateNeededFirst());
    EXPECT_EQ(0, doc_.IsModified());
    EXPECT_EQ(journal, Journal());
    // Closes the sheet with its refused input, so the next case opens a new one that starts from
    // the device's values.
    Press(*s, nbx::ui::kIdCancel);
  }
}

// Calls the apply directly with an edited copy of the configuration, without a sheet. It separates
// what the device keeps for itself (the group's IPsec pair, VRRP VLANs, DHCP names) from what it
// takes from the copy.
TEST_F(HalvexSheetTest, AVrrpMemberKeepsItsIpsecPairAndPortsKeepTheirNumbersAndVrrpVlans) {
  COsmalDevice* d = Halvex("hx", 21);
  COsmalDevice* peer = Halvex("peer", 22);
  d->GetVrrpGroupMembers().push_back(peer);
  CVlan vrrpVlan;
  vrrpVlan.m_number = 7;
  d->GetConf().GetPort(1)->GetVrrpVlanList().push_back(vrrpVlan);
  CVlan served;
  served.m_number = 3;
  // The repeated "dhcp1" is deliberate: after the apply the list is expected to hold each name
  // once, in first-seen order.
  served.m_dhcpServers = {"dhcp1", "dhcp1", "dhcp2"};
  d->GetConf().GetPort(1)->GetVlanList().push_back(served);
  // Read before the apply as the value that must survive the new pair written into the copy
  // further down.
  const std::uint32_t ipsec = d->GetIpsecAddress();

  // A third port on an address of its own, and a new IPsec pair on the B port; the editor's copy of
  // the VLAN carries no DHCP names.
  COsmalConf working(d->GetConf());
  // The count has to grow before GetPort(2) is dereferenced; the assertion stops the test if the
  // third slot was not made.
  ASSERT_EQ(1, working.SetPortCount(3));
  COsmalPort& extra = *working.GetPort(2);
  // Port numbers start at one while slots start at zero, so the port in slot 2 carries number 3.
  extra.m_id = 3;
  extra.m_interfaceA = 1;
  extra.m_address = Ip(10, 9, 0, 1);
  extra.m_mask = 0xFFFFFF00u;
  working.GetPort(1)->m_ipsec = {1, Ip(172, 20, 21, 9), 0xFFFFFF00u};
  // Empties the copy's names, so the names found after the apply can only have come from the
  // device's own VLAN.
  working.GetPort(1)->GetVlanList()[0].RemoveAllNames();
  RecordingUi ui;
  OsmalDeviceApply v;
  ASSERT_EQ(1, ApplyOsmalDevice(*d, working, v, ui).applied);
  EXPECT_EQ(ipsec, d->GetIpsecAddress()) << "the group's pair kept";
  EXPECT_EQ(1u, d->GetConf().GetPort(1)->GetVrrpVlanList().size());
  EXPECT_EQ((std::vector<std::string>{"dhcp1", "dhcp2"}), d->GetConf().GetPort(1)->GetVlanList()[0].m_dhcpServers);
  // The test never sets a key number for the new port, so a value other than zero that is also
  // marked used shows that the apply assigned one.
  const std::uint16_t first = d->GetConf().GetPort(2)->GetKeyNumber();
  EXPECT_NE(0, first);
  EXPECT_TRUE(IsSpiUsed(first));

  // The port moves: the device's port holds its new number, the old one is free.
  working.GetPort(2)->m_address = Ip(10, 9, 0, 2);
  ASSERT_EQ(1, ApplyOsmalDevice(*d, working, v, ui).applied);
  const std::uint16_t second = d->GetConf().GetPort(2)->GetKeyNumber();
  EXPECT_NE(first, second);
  EXPECT_TRUE(IsSpiUsed(second));
  // Without this release each move of a port would leave one more key number taken.
  EXPECT_FALSE(IsSpiUsed(first));
  // The same ui served both applies, so the empty list covers the first as well as the second.
  EXPECT_EQ(std::vector<unsigned>{}, ui.ids);
  // Takes peer out of the group again, so that d no longer refers to the other device when the
  // fixture ends.
  d->GetVrrpGroupMembers().clear();
}

TEST_F(HalvexSheetTest, VlanReportWritesThePortAtOnceAndMarksTheDevice) {
  COsmalDevice* d = Halvex("hx", 21);
  const std::string journal = Journal();
  doc_.SetModifiedFlag(0);
  QPointer<COsmalPropertySheet> s = OpenSheet(d);
  ASSERT_TRUE(s);
  // An edited copy of the device's port. The device itself must stay unchanged until
  // vlansChanged() writes the copy back, which makes the refused call below observable.
  COsmalPort edited(*d->GetConf().GetPort(0));
  CVlan vlan;
  vlan.m_number = 12;
  vlan.m_address = Ip(10, 12, 0, 1);
  vlan.m_mask = 0xFFFFFF00u;
  edited.GetVlanList().push_back(vlan);
  // Without the device modify right: refused with its message, the device's port as it was.
  nbx::test::LogInUserWithRights(app_, {});
  Messages();
  // The first argument is the port number counted from one, so 1 stands for the port read as
  // GetPort(0).
  s->m_confPage.GetConfDialog()->GetOwner().vlansChanged(1, edited);
  EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_DEVICE_RIGHT}, Messages());
  EXPECT_TRUE(d->GetConf().GetPort(0)->GetVlanList().empty());
  EXPECT_EQ(0, doc_.IsModified());
  EXPECT_EQ(journal, Journal());
  nbx::test::LogInUserWithRights(app_, {56});
  // The same call with the same port as before; only the user's rights differ, so the write is due
  // to them.
  s->m_confPage.GetConfDialog()->GetOwner().vlansChanged(1, edited);
  ASSERT_EQ(1u, d->GetConf().GetPort(0)->GetVlanList().size());
  EXPECT_EQ(12, d->GetConf().GetPort(0)->GetVlanList()[0].m_number);
  // All of this is checked while the sheet is still open and OK has not been pressed, so the VLAN
  // list does not wait for the sheet's own apply.
  EXPECT_EQ(1, d->IsUpdateNeededFirst());
  EXPECT_EQ(1, doc_.IsModified());
  EXPECT_NE(std::string::npos, Journal().substr(journal.size()).find("Set HALVEX Properties"));
  // A number the device has no port for writes nothing.
  RecordingUi ui;
  EXPECT_FALSE(WriteOsmalPortVlans(*d, 9, edited, ui));
  Press(*s, nbx::ui::kIdCancel);
}

// ---- the information page

TEST(HalvexInformation, FieldsEndAtAZeroByteOrTheValuesEnd) {
  // Lays out the fields at fixed offsets: version at 0, date at 19, boot loader at 25, type at 29
  // and BIOS at 53, with filler between. 8 + 11 + 6 + 4 + 10 + 14 + 8 gives 61 bytes.
  const std::string full = std::string("V1.02.03") + "xxxxxxxxxxx" + "240131" + "BL12" + "HALVEX-24P" +
                           std::string(14, '-') + "BIOS-7.1";
  // The shortened cases below cut at counted positions, so a change of length here would shift
  // what they test.
  ASSERT_EQ(61u, full.size());
  // Cut at 58 bytes, the BIOS field keeps 53 to 57, "BIOS-". Cut at 22 the date has "240" and
  // reads "24/0"; at 21 it has "24" and reads "24/", so the slash follows two digits even with
  // nothing after it. In the zero-byte case the byte at 32 ends the type after "HAL", while the
  // later fields still decode from their own offsets.
  const struct {
    std::string value;
    const char *version, *date, *bootloader, *type, *bios;
  } cases[] = {
      {full, "V1.02.03", "24/01/31", "BL12", "HALVEX-24P", "BIOS-7.1"},
      {full.substr(0, 58), "V1.02.03", "24/01/31", "BL12", "HALVEX-24P", "BIOS-"},
      {full.substr(0, 22), "V1.02.03", "24/0", "", "", ""},
      {full.substr(0, 21), "V1.02.03", "24/", "", "", ""},
      {std::string("V1\0.02.03", 9) + full.substr(9, 23) + std::string(1, '\0') + full.substr(33), "V1",
       "24/01/31", "BL12", "HAL", "BIOS-7.1"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The size is passed along because a value may contain zero bytes and so cannot be measured by
    // its terminator.
    const HalvexInformation i =
        DecodeHalvexInformation(reinterpret_cast<const unsigned char*>(c.value.data()), c.value.size());
    EXPECT_EQ(c.version, i.softwareVersion) << c.value.size();
    EXPECT_EQ(c.date, i.softwareDate) << c.value.size();
    EXPECT_EQ(c.bootloader, i.bootloaderVersion) << c.value.size();
    EXPECT_EQ(c.type, i.deviceType) << c.value.size();
    EXPECT_EQ(c.bios, i.biosVersion) << c.value.size();
  }
}

TEST_F(HalvexSheetTest, TheInformationPageReadsTheDeviceInEitherMode) {
  const std::string answer = std::string("V1.02.03") + std::string(11, '.') + "240131" + "BL12" + "HALVEX-24P" +
                             std::string(14, '.') + "BIOS-7.1";
  const struct {
    bool aes;
    std::uint32_t host;
  } modes[] = {{false, 31}, {true, 32}};
  // Both devices are created before the simulator starts, one for each mode, and each carries the
  // same answer under its object number.
  std::vector<COsmalDevice*> devices;
  for (const auto& m : modes)
    devices.push_back(
        Halvex("info" + std::to_string(m.host), m.host, Object("128.1.0", answer) + "delay = 300\n", m.aes));
  // A fatal failure inside a helper only leaves the helper. This wrapper ends the test too,
  // instead of letting it wait for a simulator that did not start.
  ASSERT_NO_FATAL_FAILURE(StartSim());
  for (COsmalDevice* d : devices) {
    SCOPED_TRACE(d->GetName());
    COsmalPropertySheet* s = OpenSheet(d);
    ASSERT_TRUE(s);
    // Activating the page is enough to start the read; Refresh is not clicked until later.
    s->SetActivePage(&s->m_otherPage);
    Pump();
    ASSERT_TRUE(WaitFor([&] { return !s->IsBusy(); }));
    EXPECT_EQ(std::vector<unsigned>{}, Messages());
    EXPECT_EQ("V1.02.03", Text(s->m_otherPage, IDC_INFO_HALVEX_SOFTWARE_VERSION));
    EXPECT_EQ("24/01/31", Text(s->m_otherPage, IDC_INFO_HALVEX_SOFTWARE_DATE));
    EXPECT_EQ("BL12", Text(s->m_otherPage, IDC_INFO_HALVEX_BOOTLOADER_VERSION));
    EXPECT_EQ("HALVEX-24P", Text(s->m_otherPage, IDC_INFO_HALVEX_DEVICE_TYPE));
    EXPECT_EQ("BIOS-7.1", Text(s->m_otherPage, IDC_INFO_HALVEX_BIOS_VERSION));
    // One request for the five fields checked above: they are all cut out of a single value.
    const auto got = ReceivedBy(d);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("128.1.0", got[0].oid);
    if (d == devices.back()) Render(s, "halvex-other-parameters");
    // Refresh reads again; while the read is out the sheet and Refresh stay usable.
    s->m_otherPage.m_info = {};
    // Pushes the emptied record into the controls, so the BIOS version found after Refresh must
    // come from the second read and not from the first.
    s->m_otherPage.UpdateData(false);
    t::click(&s->m_otherPage, IDC_INFO_REFRESH);
    // Checked right after the click, while the answer is still out; the devices are set up with
    // delay = 300 for this.
    EXPECT_TRUE(s->IsBusy());
    EXPECT_TRUE(s->isEnabled());
    EXPECT_TRUE(s->m_otherPage.IsDlgItemEnabled(IDC_INFO_REFRESH));
    ASSERT_TRUE(WaitFor([&] { return !s->IsBusy(); }));
    EXPECT_EQ(std::vector<unsigned>{}, Messages());
    EXPECT_EQ("BIOS-7.1", Text(s->m_otherPage, IDC_INFO_HALVEX_BIOS_VERSION));
  }
}

TEST_F(HalvexSheetTest, TheInformationPageSendsNothingUntilItsConditionsHoldInOrder) {
  COsmalDevice* d = Halvex("unreg", 33, Object("128.1.0", "V9"));
  ASSERT_NO_FATAL_FAILURE(StartSim());
  // With the serial emptied and the local manager removed below, two conditions fail at once. The
  // single message then shows which is tested first.
  d->SetSerialNumber("");
  COsmalPropertySheet* s = OpenSheet(d);
  ASSERT_TRUE(s);
  // No local manager: told so, and the registration is not looked at.
  CVpnBaseManager* local = GetLocalManager(1);
  SetLocalManager(nullptr);
  Messages();
  s->SetActivePage(&s->m_otherPage);
  Pump();
  EXPECT_EQ(std::vector<unsigned>{IDS_NO_MANAGER_FOR_WORKSTATION}, Messages());
  // Put back before the next step, so that the missing registration is the only condition left to
  // fail.
  SetLocalManager(local);
  // A device not registered.
  t::click(&s->m_otherPage, IDC_INFO_REFRESH);
  EXPECT_EQ(std::vector<unsigned>{IDS_DEVICE_NOT_REGISTERED}, Messages());
  EXPECT_FALSE(s->IsBusy());
  // A request sent by mistake would need time to arrive. Looking at once could find the list empty
  // for the wrong reason.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ReceivedBy(d).empty());
  // Registered: read.
  d->SetSerialNumber("Sunreg");
  t::click(&s->m_otherPage, IDC_INFO_REFRESH);
  ASSERT_TRUE(WaitFor([&] { return !s->IsBusy(); }));
  EXPECT_EQ("V9", Text(s->m_otherPage, IDC_INFO_HALVEX_SOFTWARE_VERSION));
  // The list was empty before the serial was set, so this one request belongs to the last click.
  EXPECT_EQ(1u, ReceivedBy(d).size());
}

}  // namespace
