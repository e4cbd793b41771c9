// The package dialogs offscreen, driven as the operator does: the IKE tabs' bounds, key formats and
// Full IPsec DR rules as tables; the add-and-edit dialog's list, checks and journal records; the
// management dialog's Add, Edit, Delete and roll-backs over the real files; selection mode and the
// updater's choices; PNGs of each window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/paths.h"
#include "app/quendalapp.h"
#include "certificates/dialogs/espalgorithmsdialog.h"
#include "certificates/dialogs/espgeneraldialog.h"
#include "certificates/dialogs/espsubnetsdialog.h"
#include "certificates/dialogs/ikepages.h"
#include "certificates/dialogs/packageeditdialog.h"
#include "certificates/dialogs/packagemanagementdialog.h"
#include "certificates/dialogs/packageupdaterdialog.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "journal/journal.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/osmaldevice.h"
#include "model/zephdevice.h"
#include "package_test_files.h"
#include "tunnels.h"
#include "platform/base/paths.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/presenter.h"

namespace ui = nbx::ui;
using namespace nbx::certificates;

// Named: the sources of this program are built as one.
namespace package_dialogs_test {

// A file that can't be opened gives an empty string, not an error, so tests that need the file to
// be there also ask Exists. Binary mode keeps CR and LF bytes as they are on disk for the
// byte-by-byte comparisons.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}
bool Exists(const std::string& path) { return std::filesystem::exists(path); }
// Falls back to the working directory when NBX_BUILD_DIR is unset. The folder is made here because
// the tests ignore the result of saving a picture, so a missing folder would lose the PNGs without
// a word.
std::string Artifact(const std::string& name) {
  const char* build = std::getenv("NBX_BUILD_DIR");
  const std::string folder = std::string(build ? build : ".") + "/artifacts/certificates";
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}
// Asks isHidden and not isVisible: many dialogs here are initialized but never shown, and
// isVisible is false for each child of a window that is not on screen. isHidden reports just
// whether the control itself was hidden.
bool Shown(QWidget* root, int id) { return !nbx::test::control<QWidget>(root, id)->isHidden(); }
bool Enabled(QWidget* root, int id) { return nbx::test::control<QWidget>(root, id)->isEnabled(); }
// Keeps the order of the box, so a comparison with a list checks the order of the entries as well
// as their texts.
std::vector<std::string> Entries(QWidget* root, int id) {
  std::vector<std::string> out;
  auto* c = nbx::test::control<QComboBox>(root, id);
  for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
  return out;
}
// Returns void because ASSERT_GE needs that; a text not found ends this helper only, and the
// calling test goes on.
void Choose(QWidget* root, int id, const std::string& text) {
  auto* c = nbx::test::control<QComboBox>(root, id);
  const int at = c->findText(QString::fromStdString(text));
  ASSERT_GE(at, 0) << text;
  c->setCurrentIndex(at);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so it is
  // emitted by hand for handlers connected to that signal.
  c->activated(at);
}
// Replaces the selection instead of adding to it: the first loop deselects every row, the second
// selects the given ones. An empty list of rows therefore just clears the selection.
void Select(ui::ListCtrl& list, std::initializer_list<int> rows) {
  for (int i = 0; i < list.GetItemCount(); ++i) list.SetItemState(i, 0, ui::kLvisSelected);
  for (int r : rows) list.SetItemState(r, ui::kLvisSelected, ui::kLvisSelected);
}
// The search resumes one character after each hit, so overlapping hits count too. The journal
// tests use it to tell one record from two, which a plain find could not.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}


// The tabs of an add-and-edit dialog filled with one tunnel to `remote`.
using nbx::test::Tunnel;

void FillTunnel(PackageAddAndEditDialog& d, const std::string& remote, const std::string& key = "") {
  nbx::test::control<ui::IpAddressCtrl>(d.IkeGeneral(), IDC_IKE_REMOTE_ADDRESS)->setText(remote);
  nbx::test::type(d.IkeGeneral(), IDC_IKE_REMOTE_ID, "CN=" + remote);
  if (!key.empty()) nbx::test::type(d.IkeAuthentication(), IDC_IKE_KEY, key);
  nbx::test::type(d.EspSubnets(), IDC_ESP_LOCAL_ADDRESS, "10.1.0.0");
  nbx::test::type(d.EspSubnets(), IDC_ESP_LOCAL_MASK, "255.255.0.0");
  nbx::test::type(d.EspSubnets(), IDC_ESP_REMOTE_ADDRESS, "10.2.0.0");
  nbx::test::type(d.EspSubnets(), IDC_ESP_REMOTE_MASK, "255.255.0.0");
}

// Gives each test a temporary home, a scripted presenter in place of message boxes, an app object
// and two registered devices. googletest builds a new fixture per test, so a test may set
// app.m_bFullIpsecDr without resetting it for the next one.
class PackageDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    nbx::journal::close();
    // Both folders must exist before a test body runs: Stored and several tests write files
    // straight into them.
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserObjectsDirectory()));
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory()));
    // gw-b is registered before gw-a on purpose for the checks: the add-and-edit dialog must list
    // them in this order, the filter of the management dialog sorted by name. So devices[0] is
    // gw-b and devices[1] is gw-a throughout.
    for (const char* name : {"gw-b", "gw-a"}) {
      auto d = std::make_unique<COsmalDevice>(2);
      d->SetName(name);
      d->SetDeviceModel(ModelHalvex);
      // The global list gets a bare pointer while the vector keeps ownership. Moving the
      // unique_ptr on the next line does not move the device, so the registered address stays
      // valid.
      GetZephDeviceList()->push_back(d.get());
      devices.push_back(std::move(d));
    }
  }
  // The devices must leave the global list before the fixture destroys them, or the list would
  // keep pointers to freed objects for the next test.
  void TearDown() override {
    for (auto& d : devices) GetZephDeviceList()->remove(d.get());
    nbx::journal::close();
  }
  // The string ids of the messages since the last presenter.clear(), in the order shown. Comparing
  // the whole vector therefore also proves that no second message followed.
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // Closes the journal before reading its files, then joins them all. The text covers the test so
  // far, not just the last step, so counts add up: after a failed edit the number of modification
  // records must simply be the same as before.
  std::string Journal() {
    nbx::journal::close();
    std::string text;
    for (const auto& f : nbx::journal::files()) text += ReadAll(nbx::paths::join(nbx::journal::folder(), f.name));
    return text;
  }
  std::string Path(const std::string& name) const { return GetUserPackagesDirectory() + "/" + name; }
  std::string Store() const { return ReadAll(GetUserObjectsDirectory() + "/Packages.dat"); }
  // A package written to the files as the management dialog writes it.
  std::shared_ptr<Package> Stored(PackageList& list, const std::string& name, COsmalDevice* device, bool compliant) {
    // The second argument decides whether the tunnel meets the Full IPsec DR rules; the tests of
    // that mode rest on it.
    VPNInformationList tunnels{Tunnel(0xC0A80001, compliant)};
    auto p = std::make_shared<Package>(device, PackageArchivePath(name), PackageParamsPath(name), name, "c " + name,
                                       0x0A000001, "CN=" + name, &tunnels);
    // The package goes into the list before the store is saved, since SavePackageStore writes the
    // list it is given. EXPECT is used and not ASSERT because this helper returns a value.
    EXPECT_EQ(GeneratePackageArchive(*p), 1);
    EXPECT_EQ(WritePackageParameterFile("", p.get()), 1);
    list.push_back(p);
    EXPECT_EQ(SavePackageStore(list), 1);
    return p;
  }
  // The add-and-edit dialog opened by a button of the management dialog, filled and confirmed.
  void AddThrough(PackageManagementDialog& d, const std::string& name, const std::string& remote) {
    nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_ADD); return 0; },
                           {[&](QWidget* w) {
                             // The cast to a reference throws if another dialog than the expected
                             // one has opened, so a wrong window can't be filled by mistake.
                             auto& e = dynamic_cast<PackageAddAndEditDialog&>(*w);
                             nbx::test::type(w, IDC_PACKAGE_NAME, name);
                             Choose(w, IDC_PACKAGE_DEVICE, "gw-a");
                             nbx::test::control<ui::IpAddressCtrl>(w, IDC_PACKAGE_ADDRESS)->setText("10.0.0.1");
                             nbx::test::type(w, IDC_PACKAGE_IKE_ID, "CN=local");
                             FillTunnel(e, remote);
                             // Has to come before OK: on a new package OK stays disabled until the
                             // list holds a tunnel.
                             nbx::test::click(w, IDC_PACKAGE_VPN_ADD);
                             nbx::test::click(w, ui::kIdOk);
                           }});
  }

  // Declaration order matters: home is built first and destroyed last, so the other members live
  // wholly inside the temporary folder. The presenter precedes the scope that refers to it.
  nbx::test::TempHome home;
  ui::ScriptedPresenter presenter;
  ui::PresenterScope scope{presenter};
  CQuendalApp app;
  std::vector<std::unique_ptr<COsmalDevice>> devices;
};

// ---- the IKE tabs -----------------------------------------------------------------------------------

TEST_F(PackageDialogs, IkeBoundsOnBothSides) {
  // Each limit is tried on its edge and one step beyond: 360 and 86400 pass for the lifetime, 359
  // and 86401 do not; 30 and 600 pass for the delay, 29 and 601 do not. The last row shows that a
  // delay of 601 is accepted when dead peer detection is off.
  struct Case {
    int lifetime, delay, activated;
    unsigned refusal;  // 0: accepted
  } cases[] = {{359, 30, 1, IDS_LIFETIME_RANGE}, {360, 30, 1, 0},   {86400, 600, 1, 0},
               {86401, 30, 1, IDS_LIFETIME_RANGE}, {3600, 29, 1, IDS_DELAY_RANGE}, {3600, 601, 1, IDS_DELAY_RANGE},
               {3600, 601, 0, 0}};
  for (const Case& c : cases) {
    presenter.clear();
    IKEInformationGeneralDialog general;
    IKEInformationDeadPeerDetectionDialog dpd;
    ASSERT_TRUE(general.initialize() && dpd.initialize());
    // A valid address and ID leave the lifetime as the only value this tab can refuse.
    nbx::test::control<ui::IpAddressCtrl>(&general, IDC_IKE_REMOTE_ADDRESS)->setText("192.168.0.1");
    nbx::test::type(&general, IDC_IKE_REMOTE_ID, "CN=peer");
    nbx::test::type(&general, IDC_IKE_LIFETIME, std::to_string(c.lifetime));
    // The delay and the switch are set as fields, and Display carries them to the controls.
    // ReadControls then brings them back, so the check runs on values that made the whole round
    // trip.
    dpd.dpdDelay = c.delay;
    dpd.deadPeerDetection = c.activated;
    dpd.Display(false);
    ASSERT_TRUE(general.ReadControls() && dpd.ReadControls());
    // The && stops at the first refusal, so the second tab is not asked once the first has
    // refused, and one refusal means exactly one message.
    const bool ok = general.CheckValues() && dpd.CheckValues();
    EXPECT_EQ(ok, c.refusal == 0) << c.lifetime << " " << c.delay;
    EXPECT_EQ(Ids(), c.refusal ? std::vector<unsigned>{c.refusal} : std::vector<unsigned>{}) << c.lifetime;
    if (c.refusal == IDS_LIFETIME_RANGE) {
      EXPECT_EQ(presenter.messages().front().text,
                "\"IKE lifetime\" out of range.\nLifetime must be between 360 and 86400 seconds.");
    }
  }
  // A blank address and a lifetime that is no number.
  presenter.clear();
  IKEInformationGeneralDialog general;
  ASSERT_TRUE(general.initialize());
  // Two stages refuse different things. A blank address is read without complaint and refused by
  // CheckValues; "12a" can't be turned into a number, so ReadControls itself fails further down.
  EXPECT_TRUE(general.ReadControls());
  EXPECT_FALSE(general.CheckValues());
  EXPECT_EQ(presenter.messages().front().text, "Field \"Remote device IP address\" cannot be empty.");
  nbx::test::type(&general, IDC_IKE_LIFETIME, "12a");
  EXPECT_FALSE(general.ReadControls());
}

TEST_F(PackageDialogs, PreSharedKeyPrefixesAndMasking) {
  // The prefix is case-sensitive. "0xA1B2" is shown as "A1B2" with the hexadecimal format, while
  // "0XA1B2" is an ordinary string and keeps all its characters. The same holds for "0s" against
  // "0S".
  struct Case {
    const char* stored;
    const char* shown;
    int format;
  } cases[] = {{"0xA1B2", "A1B2", IKEInformationAuthenticationTypeDialog::kHexadecimal},
               {"0sQUJD", "QUJD", IKEInformationAuthenticationTypeDialog::kBase64},
               {"0XA1B2", "0XA1B2", IKEInformationAuthenticationTypeDialog::kString},
               {"0Sabc", "0Sabc", IKEInformationAuthenticationTypeDialog::kString},
               {"plain key", "plain key", IKEInformationAuthenticationTypeDialog::kString}};
  // The loop below compares an index into this array with c.format, so the order here must follow
  // the values of kString, kHexadecimal and kBase64.
  const int formatIds[] = {IDC_IKE_FORMAT_STRING, IDC_IKE_FORMAT_HEX, IDC_IKE_FORMAT_BASE64};
  for (const Case& c : cases) {
    IKEInformationAuthenticationTypeDialog d;
    ASSERT_TRUE(d.initialize());
    d.SetPreSharedKey(c.stored);
    d.Display(false);
    auto* key = nbx::test::control<QLineEdit>(&d, IDC_IKE_KEY);
    EXPECT_EQ(key->text().toStdString(), c.shown);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password) << "masked";
    // Checks all three buttons, not only the expected one, so that two formats can't be marked at
    // once.
    for (int f = 0; f < 3; ++f) EXPECT_EQ(d.IsDlgButtonChecked(formatIds[f]) != 0, f == c.format) << c.stored;
    ASSERT_TRUE(d.ReadControls());
    // The prefix left out of the field must come back from the chosen format; otherwise opening
    // and confirming a tunnel would turn a hexadecimal key into a string.
    EXPECT_EQ(d.GetPreSharedKey(), c.stored);
  }
  // Certificate clears the shown key and the formats; the key read back is then empty.
  IKEInformationAuthenticationTypeDialog d;
  ASSERT_TRUE(d.initialize());
  d.SetPreSharedKey("0xFF");
  d.Display(false);
  nbx::test::click(&d, IDC_IKE_CERTIFICATE);
  EXPECT_TRUE(Enabled(&d, IDC_IKE_CERTIFICATE_ALGORITHM));
  EXPECT_EQ(nbx::test::control<QLineEdit>(&d, IDC_IKE_KEY)->text().toStdString(), "");
  for (int id : formatIds) EXPECT_FALSE(d.IsDlgButtonChecked(id));
  ASSERT_TRUE(d.ReadControls());
  EXPECT_EQ(d.GetPreSharedKey(), "");
  // No algorithm was picked after the click, so this is the one the tab offers by default.
  EXPECT_EQ(d.certificateAlgorithm->GetCode(), kIpsecEcdsa);
}

TEST_F(PackageDialogs, IkeAlgorithmsAndFullIpsecDrMode) {
  {
    IKEInformationAlgorithmsDialog d;
    ASSERT_TRUE(d.initialize());
    // GCM authenticates the data by itself, so a separate integrity algorithm has no use: its box
    // and label go away, and reading the controls leaves ikeIntegrity without a value rather than
    // with the last choice.
    Choose(&d, IDC_IKE_ENCRYPTION, "AES256-GCM");
    EXPECT_FALSE(Shown(&d, IDC_IKE_INTEGRITY));
    EXPECT_FALSE(Shown(&d, IDC_IKE_INTEGRITY_LABEL));
    ASSERT_TRUE(d.ReadControls());
    EXPECT_FALSE(d.ikeIntegrity.has_value());
    for (int mark : {IDC_IKE_ENCRYPTION_MARK, IDC_IKE_INTEGRITY_MARK, IDC_IKE_DH_GROUP_MARK, IDC_IKE_PRF_MARK})
      EXPECT_FALSE(Shown(&d, mark)) << "no markers outside Full IPsec DR mode";
  }
  // Set before the tabs below are built, as they take their markers and checks from the mode.
  app.m_bFullIpsecDr = 1;
  // The first three rows each break one rule, so marker and refusal can be tied to a single box.
  // The last pairs GCM with HMAC-SHA1, which was refused with CTR; here it passes without a
  // marker, because the integrity choice no longer counts.
  struct Case {
    const char *encryption, *integrity, *dh;
    bool encMark, intMark, dhMark;
    unsigned refusal;
  } cases[] = {{"AES256-CBC", "HMAC-SHA256", "ECP256", true, false, false, IDS_IKE_ENCRYPTION_NOT_ALLOWED},
               {"AES256-CTR", "HMAC-SHA1", "ECP256", false, true, false, IDS_IKE_INTEGRITY_NOT_ALLOWED},
               {"AES256-CTR", "HMAC-SHA256", "DH5 (modp1536)", false, false, true, IDS_IKE_DH_NOT_ALLOWED},
               {"AES256-GCM", "HMAC-SHA1", "BrainpoolP256r1", false, false, false, 0}};
  for (const Case& c : cases) {
    presenter.clear();
    IKEInformationAlgorithmsDialog d;
    ASSERT_TRUE(d.initialize());
    // Encryption is chosen last so that in the GCM row HMAC-SHA1 is already selected when the
    // integrity box disappears. That leftover choice must be neither marked nor refused.
    Choose(&d, IDC_IKE_INTEGRITY, c.integrity);
    Choose(&d, IDC_IKE_DH_GROUP, c.dh);
    Choose(&d, IDC_IKE_ENCRYPTION, c.encryption);
    EXPECT_EQ(Shown(&d, IDC_IKE_ENCRYPTION_MARK), c.encMark) << c.encryption;
    EXPECT_EQ(Shown(&d, IDC_IKE_INTEGRITY_MARK), c.intMark) << c.integrity;
    EXPECT_EQ(Shown(&d, IDC_IKE_DH_GROUP_MARK), c.dhMark) << c.dh;
    EXPECT_FALSE(Shown(&d, IDC_IKE_PRF_MARK));
    ASSERT_TRUE(d.ReadControls());
    EXPECT_EQ(d.CheckValues(), c.refusal == 0);
    EXPECT_EQ(Ids(), c.refusal ? std::vector<unsigned>{c.refusal} : std::vector<unsigned>{});
    if (c.refusal) {
      // The mask keeps the icon bits of the message style and drops the button bits below them, so
      // the check does not depend on which buttons the message has.
      EXPECT_EQ(presenter.messages().front().style & 0xF0, unsigned(ui::kMbIconWarning));
    }
  }
  IKEInformationAlgorithmsDialog only;
  // Called before initialize, so the lists come up already shortened. AES256-CBC, HMAC-SHA1 and
  // DH5, refused above, are missing from them, and with only permitted entries there is nothing
  // left to mark.
  only.SetDrCompliantOnly(true);
  ASSERT_TRUE(only.initialize());
  EXPECT_EQ(Entries(&only, IDC_IKE_ENCRYPTION), (std::vector<std::string>{"AES256-GCM", "AES256-CTR"}));
  EXPECT_EQ(Entries(&only, IDC_IKE_INTEGRITY), (std::vector<std::string>{"HMAC-SHA256"}));
  EXPECT_EQ(Entries(&only, IDC_IKE_DH_GROUP), (std::vector<std::string>{"ECP256", "BrainpoolP256r1"}));
  for (int mark : {IDC_IKE_ENCRYPTION_MARK, IDC_IKE_INTEGRITY_MARK, IDC_IKE_DH_GROUP_MARK}) EXPECT_FALSE(Shown(&only, mark));
  // UDP encapsulation on and fixed in the mode.
  IKEInformationGeneralDialog general;
  ASSERT_TRUE(general.initialize());
  // Asks for encapsulation off; the mode overrides it, so the field reads 1 and the operator can't
  // change the box.
  general.SetUdpEncapsulation(0);
  EXPECT_EQ(general.udpEncapsulation, 1);
  EXPECT_FALSE(Enabled(&general, IDC_IKE_UDP));
  // Enter and Escape in a tab close nothing.
  general.show();
  general.OnCommand(ui::kIdOk);
  general.OnCommand(ui::kIdCancel);
  EXPECT_TRUE(general.isVisible());
}

// ---- the add-and-edit dialog ------------------------------------------------------------------------

TEST_F(PackageDialogs, AddModifyDeleteTunnelsJournalledWithoutTheKey) {
  // An empty list means no name can clash. The dialog keeps only what SetPackageList gives it, so
  // the list is declared first and outlives the dialog.
  PackageList none;
  PackageAddAndEditDialog d(nullptr, "New external device configuration", PackageAddAndEditDialog::kNew);
  d.SetPackageList(&none);
  ASSERT_TRUE(d.initialize());
  EXPECT_EQ(d.GetWindowText(), "New external device configuration");
  // The order in which the devices were registered, not the alphabetical one that the filter of
  // the management dialog uses.
  EXPECT_EQ(Entries(&d, IDC_PACKAGE_DEVICE), (std::vector<std::string>{"gw-b", "gw-a"}));
  ui::ListCtrl& list = *nbx::test::control<ui::ListCtrl>(&d, IDC_PACKAGE_VPN_LIST);
  ASSERT_EQ(list.GetColumnCount(), 5);
  EXPECT_EQ(list.GetColumnText(3), "Subnet protected by local device");
  EXPECT_EQ(list.GetColumnWidth(4), 190);
  QTabWidget* ike = d.IkeTabs();
  ASSERT_EQ(ike->count(), 4);
  EXPECT_EQ(ike->tabText(3).toStdString(), "Dead peer detection");
  ASSERT_EQ(d.EspTabs()->count(), 3);
  EXPECT_EQ(d.EspTabs()->tabText(1).toStdString(), "Subnets");
  EXPECT_FALSE(Enabled(&d, ui::kIdOk)) << "a new package needs a tunnel first";

  // This key text is searched for in the journal at the end of the test, so it has to be one that
  // no other record could contain.
  FillTunnel(d, "192.168.1.1", "TopSecretKey");
  nbx::test::click(&d, IDC_PACKAGE_VPN_ADD);
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(list.GetItemText(0, 0), "192.168.1.1");
  EXPECT_EQ(list.GetItemText(0, 2), "Pre-shared key");
  EXPECT_EQ(list.GetItemText(0, 3), "10.1.0.0/255.255.0.0");
  EXPECT_TRUE(Enabled(&d, ui::kIdOk));
  EXPECT_EQ(d.GetListOfVpnInformation()[0].GetPreSharedKey(), "TopSecretKey");

  // A refusal of a tab keeps everything; a second tunnel, then two rows selected reset the tabs.
  nbx::test::type(d.IkeGeneral(), IDC_IKE_LIFETIME, "100");
  nbx::test::click(&d, IDC_PACKAGE_VPN_ADD);
  EXPECT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(Ids().back(), unsigned(IDS_LIFETIME_RANGE));
  FillTunnel(d, "192.168.1.2");
  // FillTunnel does not touch the lifetime, so the refused 100 is still in the field and has to be
  // replaced before the second Add.
  nbx::test::type(d.IkeGeneral(), IDC_IKE_LIFETIME, "3600");
  nbx::test::click(&d, IDC_PACKAGE_VPN_ADD);
  ASSERT_EQ(list.GetItemCount(), 2);
  // Modify works on one tunnel and so needs exactly one row, while Delete takes several. The
  // lifetime falls back to the default of 86400 instead of keeping the 3600 typed last, so the
  // tabs don't show values belonging to neither or only one of the rows.
  Select(list, {0, 1});
  EXPECT_FALSE(Enabled(&d, IDC_PACKAGE_VPN_MODIFY));
  EXPECT_TRUE(Enabled(&d, IDC_PACKAGE_VPN_DELETE));
  EXPECT_EQ(nbx::test::control<QLineEdit>(d.IkeGeneral(), IDC_IKE_LIFETIME)->text().toStdString(), "86400");

  // Modify asks first; No changes nothing.
  Select(list, {1});
  // A single selected row loads its tunnel into the tabs, which is what Modify then writes back.
  EXPECT_EQ(nbx::test::control<QLineEdit>(d.IkeGeneral(), IDC_IKE_LIFETIME)->text().toStdString(), "3600");
  nbx::test::type(d.IkeGeneral(), IDC_IKE_LIFETIME, "7200");
  // The answer is queued before the click, since the question is asked and answered inside it.
  presenter.answerMessages({ui::kIdNo});
  nbx::test::click(&d, IDC_PACKAGE_VPN_MODIFY);
  EXPECT_EQ(d.GetListOfVpnInformation()[1].GetIkeLifetime(), 3600);
  presenter.answerMessages({ui::kIdYes});
  nbx::test::click(&d, IDC_PACKAGE_VPN_MODIFY);
  EXPECT_EQ(d.GetListOfVpnInformation()[1].GetIkeLifetime(), 7200);

  // Delete both: OK disabled again.
  Select(list, {0, 1});
  presenter.answerMessages({ui::kIdYes});
  nbx::test::click(&d, IDC_PACKAGE_VPN_DELETE);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_FALSE(Enabled(&d, ui::kIdOk));

  d.grab().save(QString::fromStdString(Artifact("package_edit.png")));
  const std::string journal = Journal();
  // Two creations although Add was clicked three times, since the refused one leaves no record.
  // One modification, since the answer No leaves none either. Two deletions, since each tunnel
  // gets its own record even when both go in one step.
  EXPECT_EQ(Count(journal, "VPN creation"), 2u);
  EXPECT_EQ(Count(journal, "VPN modification"), 1u);
  EXPECT_EQ(Count(journal, "VPN deletion"), 2u);
  EXPECT_EQ(journal.find("TopSecretKey"), std::string::npos) << "the key is never journalled";
}

TEST_F(PackageDialogs, PackageChecksInOrderKeepTheInput) {
  // The dialog edits the second package, "mine". Keeping that name must not count as a duplicate
  // of itself, whereas "taken" belongs to the other package and must be refused.
  PackageList list;
  VPNInformationList tunnels{Tunnel(0xC0A80001, true)};
  list.push_back(std::make_shared<Package>(devices[0].get(), "", "", "taken", "", 1, "CN=a", &tunnels));
  list.push_back(std::make_shared<Package>(devices[1].get(), "", "", "mine", "", 1, "CN=a", &tunnels));
  list[0]->SetFullIpsecDrCompliant(1);
  list[1]->SetFullIpsecDrCompliant(1);
  // Each row but the last has a single fault, so the message can be tied to it: no device, a space
  // in the name, a name in use, no address, a name of blanks only. A missing device and a missing
  // address share IDS_FIELD_EMPTY, while the blank name has a message of its own.
  struct Case {
    const char* name;
    int device;  // -1: none
    const char* address;
    const char* ikeId;
    unsigned refusal;
  } cases[] = {
      {"mine", -1, "10.0.0.1", "CN=x", IDS_FIELD_EMPTY},      {"bad name", 0, "10.0.0.1", "CN=x", IDS_PACKAGE_BAD_NAME},
      {"taken", 0, "10.0.0.1", "CN=x", IDS_PACKAGE_DUPLICATE}, {"mine", 0, "", "CN=x", IDS_FIELD_EMPTY},
      {"  ", 0, "10.0.0.1", "CN=x", IDS_ENTER_NAME},          {"mine", 0, "10.0.0.1", "CN=x", 0},
  };
  for (const Case& c : cases) {
    presenter.clear();
    PackageAddAndEditDialog d(nullptr, "", PackageAddAndEditDialog::kEdit);
    d.SetPackageList(&list);
    d.SetEditedPackage(list[1].get());
    // The edited package belongs to gw-a; clearing the device afterwards leaves the box without a
    // choice, which the row with -1 needs.
    d.SetDevice(nullptr);
    const int result = nbx::test::runModal(d, [&] {
      EXPECT_EQ(nbx::test::control<ui::ListCtrl>(&d, IDC_PACKAGE_VPN_LIST)->GetItemCount(), 1);
      nbx::test::type(&d, IDC_PACKAGE_NAME, c.name);
      if (c.device >= 0) Choose(&d, IDC_PACKAGE_DEVICE, devices[c.device]->GetName());
      nbx::test::control<ui::IpAddressCtrl>(&d, IDC_PACKAGE_ADDRESS)->setText(c.address);
      nbx::test::type(&d, IDC_PACKAGE_IKE_ID, c.ikeId);
      nbx::test::click(&d, ui::kIdOk);
      // A refused OK leaves the dialog open with the typed name, so Cancel is needed to end the
      // modal loop. In the accepted row OK has already ended it.
      if (c.refusal) {
        EXPECT_EQ(nbx::test::control<QLineEdit>(&d, IDC_PACKAGE_NAME)->text().toStdString(), c.name) << "input kept";
        nbx::test::click(&d, ui::kIdCancel);
      }
    });
    EXPECT_EQ(result, c.refusal ? ui::kIdCancel : ui::kIdOk) << c.name;
    EXPECT_EQ(Ids(), c.refusal ? std::vector<unsigned>{c.refusal} : std::vector<unsigned>{}) << c.name;
    if (!c.refusal) {
      // The row chose gw-b for a package that belonged to gw-a, so this shows the new choice being
      // taken over. The archive path is derived from the name: "mine" becomes mine.tar in the
      // packages folder.
      EXPECT_EQ(d.GetLocalDevice(), devices[0].get());
      EXPECT_EQ(d.GetArchivePath(), GetUserPackagesDirectory() + "/mine.tar");
    }
  }
  // Full IPsec DR mode with a package that is not compliant: every algorithm offered, OK refused.
  app.m_bFullIpsecDr = 1;
  presenter.clear();
  VPNInformationList old{Tunnel(0xC0A80001, false)};
  auto legacy = std::make_shared<Package>(devices[0].get(), "", "", "legacy", "", 1, "CN=a", &old);
  PackageAddAndEditDialog d(nullptr, "", PackageAddAndEditDialog::kEdit);
  d.SetEditedPackage(legacy.get());
  d.SetDevice(devices[0].get());
  nbx::test::runModal(d, [&] {
    // Three entries against the two of a tab limited to compliant algorithms: AES256-CBC stays on
    // offer, so a tunnel that already uses it can be displayed and corrected. The mode makes
    // itself felt only at OK.
    EXPECT_EQ(Entries(d.IkeAlgorithms(), IDC_IKE_ENCRYPTION).size(), 3u);
    nbx::test::click(&d, ui::kIdOk);
    nbx::test::click(&d, ui::kIdCancel);
  });
  EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_VPN_LIST_NOT_COMPLIANT});
}

TEST_F(PackageDialogs, ViewModeChangesNothing) {
  VPNInformationList tunnels{Tunnel(0xC0A80001, true), Tunnel(0xC0A80002, true)};
  auto p = std::make_shared<Package>(devices[1].get(), "", "", "viewed", "note", 0x0A000001, "CN=a", &tunnels);
  PackageAddAndEditDialog d(nullptr, "View external device configuration", PackageAddAndEditDialog::kView);
  d.SetEditedPackage(p.get());
  d.SetDevice(devices[1].get());
  const int result = nbx::test::runModal(d, [&] {
    // Only the package's own device is listed, though two are registered.
    EXPECT_EQ(Entries(&d, IDC_PACKAGE_DEVICE), (std::vector<std::string>{"gw-a"}));
    EXPECT_FALSE(Enabled(&d, IDC_PACKAGE_DEVICE));
    EXPECT_TRUE(nbx::test::control<QLineEdit>(&d, IDC_PACKAGE_NAME)->isReadOnly());
    // The casts give the braced list one element type, which a range-based for needs to deduce it.
    for (int id : {int(IDC_PACKAGE_VPN_ADD), int(IDC_PACKAGE_VPN_MODIFY), int(IDC_PACKAGE_VPN_DELETE), int(ui::kIdOk)})
      EXPECT_FALSE(Shown(&d, id)) << id;
    EXPECT_EQ(d.GetDlgItemText(ui::kIdCancel), "Close");
    EXPECT_FALSE(Enabled(d.IkeGeneral(), IDC_IKE_REMOTE_ADDRESS));
    EXPECT_FALSE(Enabled(d.IkeAlgorithms(), IDC_IKE_ENCRYPTION));
    EXPECT_EQ(d.IkeGeneral()->GetDlgItemText(IDC_IKE_REMOTE_ID), "CN=peer") << "row 0 shown";
    // There are four IKE tabs but three ESP tabs, so the remainder maps 0, 1, 2, 3 to 0, 1, 2, 0
    // and every tab appears in some picture.
    for (int tab = 0; tab < 4; ++tab) {
      d.IkeTabs()->setCurrentIndex(tab);
      d.EspTabs()->setCurrentIndex(tab % 3);
      d.grab().save(QString::fromStdString(Artifact("package_view_tab" + std::to_string(tab) + ".png")));
    }
    // The button is hidden, but the command can still arrive, for instance from the Enter key. Had
    // it closed the dialog, the result checked below would not be Cancel.
    d.OnCommand(ui::kIdOk);
    nbx::test::click(&d, ui::kIdCancel);
  });
  EXPECT_EQ(result, ui::kIdCancel);
}

// ---- the management dialog --------------------------------------------------------------------------

TEST_F(PackageDialogs, AddEditDeleteOverTheFiles) {
  // Built without a device, which puts the dialog in management mode: Add, Edit and Delete are
  // there and the Select button is hidden.
  PackageManagementDialog d(nullptr);
  ASSERT_TRUE(d.initialize());
  EXPECT_EQ(Entries(&d, IDC_PACKAGES_FILTER), (std::vector<std::string>{"All Halvex devices", "gw-a", "gw-b"}));
  EXPECT_FALSE(Shown(&d, IDC_PACKAGES_SELECT));
  ui::ListCtrl& list = *d.ListControl();

  AddThrough(d, "tunnels", "192.168.5.5");
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(list.GetItemText(0, 1), "gw-a");
  ASSERT_TRUE(Exists(Path("tunnels.tar")));
  ASSERT_TRUE(Exists(Path("tunnels.params")));
  // The tar program reads the archive, so its format is judged by something other than the code
  // that wrote it.
  const auto tar = nbx::test::run({"tar", "-tf", Path("tunnels.tar")});
  EXPECT_EQ(tar.exitCode, 0);
  EXPECT_NE(tar.out.find("1"), std::string::npos) << tar.out;
  EXPECT_NE(Store().find("tunnels"), std::string::npos);
  EXPECT_EQ(Count(Journal(), "VPN package creation"), 1u);

  // Edit with a rename: one parameter file under the new name, no archive of the former.
  Select(list, {0});
  // A rename touches four places: the parameter file, the archive, the store and the row. The
  // checks after it cover both names and also the ".tar.new" file, which must not be left behind.
  nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                         {[&](QWidget* w) {
                           nbx::test::type(w, IDC_PACKAGE_NAME, "renamed");
                           nbx::test::type(w, IDC_PACKAGE_IKE_ID, "CN=local2");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_EQ(list.GetItemText(0, 0), "renamed");
  EXPECT_TRUE(Exists(Path("renamed.params")));
  EXPECT_TRUE(Exists(Path("renamed.tar")));
  EXPECT_FALSE(Exists(Path("tunnels.params")));
  EXPECT_FALSE(Exists(Path("tunnels.tar")));
  EXPECT_FALSE(Exists(Path("renamed.tar.new")));
  EXPECT_NE(ReadAll(Path("renamed.params")).find("Name=renamed"), std::string::npos);
  EXPECT_EQ(Count(Journal(), "VPN package modification"), 1u);

  // A store that cannot be saved: record, row, store, parameter file and archive stay the former ones.
  const std::string formerParams = ReadAll(Path("renamed.params"));
  const std::string formerStore = Store();
  const std::string store = GetUserObjectsDirectory() + "/Packages.dat";
  std::filesystem::remove(store);
  std::filesystem::create_directory(store);  // a folder in the file's place: the replace fails
  // Cleared so that a message found below can only come from this failed save.
  presenter.clear();
  nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                         {[&](QWidget* w) {
                           nbx::test::type(w, IDC_PACKAGE_NAME, "third");
                           nbx::test::type(w, IDC_PACKAGE_COMMENTS, "changed");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_FALSE(Ids().empty()) << "the store writer's message";
  EXPECT_EQ(list.GetItemText(0, 0), "renamed");
  // The record in memory is checked apart from the row: a row left as it was could hide a package
  // that already carries the new name or path.
  EXPECT_EQ(d.Packages()[0]->GetName(), "renamed");
  EXPECT_EQ(d.Packages()[0]->GetArchivePath(), Path("renamed.tar"));
  EXPECT_EQ(ReadAll(Path("renamed.params")), formerParams);
  EXPECT_TRUE(Exists(Path("renamed.tar")));
  for (const char* left : {"third.params", "third.tar", "third.tar.new"}) EXPECT_FALSE(Exists(Path(left))) << left;
  // Still the one record of the first edit: an edit that was rolled back is not journalled as a
  // modification.
  EXPECT_EQ(Count(Journal(), "VPN package modification"), 1u);
  // The folder goes and the former bytes return, because the steps below save the store again and
  // would fail on the folder too.
  std::filesystem::remove(store);
  std::ofstream(store, std::ios::binary) << formerStore;

  // A second package, then Delete of both rows asks once.
  AddThrough(d, "second", "192.168.6.6");
  ASSERT_EQ(list.GetItemCount(), 2);
  d.grab().save(QString::fromStdString(Artifact("package_management.png")));
  Select(list, {0, 1});
  EXPECT_FALSE(Enabled(&d, IDC_PACKAGES_EDIT));
  EXPECT_TRUE(Enabled(&d, IDC_PACKAGES_DELETE));
  presenter.clear();
  // A single answer is queued for two rows, and the one id expected below shows that the question
  // was asked once. The journal still gets one deletion record per package.
  presenter.answerMessages({ui::kIdYes});
  nbx::test::click(&d, IDC_PACKAGES_DELETE);
  EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_PACKAGE_CONFIRM_DELETE});
  EXPECT_EQ(list.GetItemCount(), 0);
  for (const char* gone : {"renamed.params", "renamed.tar", "second.params", "second.tar"})
    EXPECT_FALSE(Exists(Path(gone))) << gone;
  EXPECT_EQ(Count(Journal(), "VPN package deletion"), 2u);
  // Read into a new list from the disk, so an empty result shows that the deletion reached the
  // store and not just the dialog's own list.
  PackageList reloaded;
  LoadPackageStore(reloaded, 0);
  EXPECT_TRUE(reloaded.empty());
}

TEST_F(PackageDialogs, ARenameOntoAStrayParameterFileChangesNothing) {
  PackageList list;
  // Written before the dialog is built, because the dialog takes its packages from the files when
  // it is initialized.
  Stored(list, "one", devices[1].get(), true);
  const std::string params = ReadAll(Path("one.params")), archive = ReadAll(Path("one.tar")), store = Store();
  // No package in the store is called "two", so a look at the known names would let the rename
  // pass. Only noticing the file itself can stop it, and without that its contents would be
  // overwritten.
  std::ofstream(Path("two.params")) << "left by hand\r\n";
  PackageManagementDialog d(nullptr);
  ASSERT_TRUE(d.initialize());
  Select(*d.ListControl(), {0});
  nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                         {[&](QWidget* w) {
                           nbx::test::type(w, IDC_PACKAGE_NAME, "two");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_PACKAGE_DUPLICATE});
  EXPECT_EQ(d.ListControl()->GetItemText(0, 0), "one");
  EXPECT_EQ(ReadAll(Path("one.params")), params);
  EXPECT_EQ(ReadAll(Path("one.tar")), archive);
  EXPECT_EQ(Store(), store);
  EXPECT_EQ(ReadAll(Path("two.params")), "left by hand\r\n");
  for (const char* left : {"two.tar", "two.tar.new"}) EXPECT_FALSE(Exists(Path(left))) << left;
}

TEST_F(PackageDialogs, AnUnreadableParameterFileHidesNoOtherPackage) {
  PackageList list;
  Stored(list, "good", devices[1].get(), true);
  Stored(list, "broken", devices[1].get(), true);
  // Replaces the whole file with text that can't be parsed, while the store still names the
  // package.
  std::ofstream(Path("broken.params"), std::ios::trunc) << "no version line\r\n";
  {
    PackageManagementDialog d(nullptr);
    ASSERT_TRUE(d.initialize());
    ui::ListCtrl& rows = *d.ListControl();
    ASSERT_EQ(rows.GetItemCount(), 2);
    // The rows keep the order in which the packages were stored, so "good" is row 0 and "broken"
    // row 1. The damaged package stays visible with a note in its row instead of vanishing.
    EXPECT_NE(rows.GetItemText(1, 2).find("(parameter file unreadable)"), std::string::npos);
    Select(rows, {1});
    // There are no readable values to edit, but Delete stays available so that the operator can
    // get rid of the entry.
    EXPECT_FALSE(Enabled(&d, IDC_PACKAGES_EDIT));
    EXPECT_TRUE(Enabled(&d, IDC_PACKAGES_DELETE));
    // The filter by device.
    Choose(&d, IDC_PACKAGES_FILTER, "gw-b");
    EXPECT_EQ(rows.GetItemCount(), 0);
  }
  // Passing a device switches the dialog to selection mode. The two rows are "good" and the added
  // delete entry, which comes last; "broken" is not offered, since it can't be used on a device.
  PackageManagementDialog select(nullptr, devices[1].get());
  ASSERT_TRUE(select.initialize());
  ASSERT_EQ(select.ListControl()->GetItemCount(), 2);
  EXPECT_EQ(select.ListControl()->GetItemText(0, 0), "good");
  EXPECT_EQ(select.ListControl()->GetItemText(1, 0), "<Delete current configuration>");
}

TEST_F(PackageDialogs, SelectionModeInFullIpsecDrMode) {
  PackageList list;
  // Of these three only "strong" may be offered for gw-a in the mode: "weak" fails the compliance
  // rules and "other" belongs to gw-b. With the delete entry that makes the two rows expected
  // below.
  Stored(list, "strong", devices[1].get(), true);
  Stored(list, "weak", devices[1].get(), false);
  Stored(list, "other", devices[0].get(), true);
  app.m_bFullIpsecDr = 1;
  // Declared outside the block so that it still holds the package after the dialog has been
  // destroyed.
  std::shared_ptr<Package> chosen;
  {
    PackageManagementDialog d(nullptr, devices[1].get());
    const int result = nbx::test::runModal(d, [&] {
      EXPECT_EQ(d.GetWindowText(), "Select external device configuration");
      EXPECT_EQ(d.GetDlgItemText(IDC_PACKAGES_CLOSE), "Cancel");
      EXPECT_EQ(d.GetDlgItemText(IDC_PACKAGES_EDIT), "Details...");
      EXPECT_FALSE(Shown(&d, IDC_PACKAGES_ADD));
      EXPECT_FALSE(Shown(&d, IDC_PACKAGES_DELETE));
      EXPECT_FALSE(Enabled(&d, IDC_PACKAGES_FILTER));
      ui::ListCtrl& rows = *d.ListControl();
      ASSERT_EQ(rows.GetItemCount(), 2);
      EXPECT_EQ(rows.GetItemText(0, 0), "strong");
      Select(rows, {1});
      EXPECT_FALSE(Enabled(&d, IDC_PACKAGES_EDIT)) << "the delete entry opens nothing";
      EXPECT_TRUE(Enabled(&d, IDC_PACKAGES_SELECT));
      presenter.clear();
      // Called without driveModals, so a details dialog opened by mistake would have nothing to
      // close it and the test would not go on.
      d.OnDblClk(rows, 1);
      // Details of a package opens it read-only.
      Select(rows, {0});
      nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                             {[&](QWidget* w) {
                               EXPECT_EQ(dynamic_cast<ui::Dialog*>(w)->GetWindowText(),
                                         "View external device configuration");
                               EXPECT_FALSE(Shown(w, ui::kIdOk));
                               nbx::test::click(w, ui::kIdCancel);
                             }});
      d.grab().save(QString::fromStdString(Artifact("package_selection.png")));
      Select(rows, {1});
      nbx::test::click(&d, IDC_PACKAGES_SELECT);
    });
    EXPECT_EQ(result, ui::kIdOk);
    chosen = d.GetSelectedPackage();
  }
  ASSERT_TRUE(chosen) << "the delete entry outlives its dialog";
  EXPECT_EQ(chosen->GetName(), "<Delete current configuration>");
  EXPECT_EQ(chosen->GetArchivePath(), "");
  PackageList after;
  LoadPackageStore(after, 0);
  // The three stored packages and no fourth: choosing the delete entry must not turn it into a
  // package of the store.
  EXPECT_EQ(after.size(), 3u) << "the delete entry is never saved";
}

// ---- the updater ------------------------------------------------------------------------------------

class TestPackageUpdater : public PackageUpdaterDialog {
 public:
  // Only the source of the devices is replaced, so a test decides which ones are offered while the
  // rest of the real dialog runs unchanged.
  explicit TestPackageUpdater(std::vector<COsmalDevice*> devices) : m_devices(std::move(devices)) {}

 protected:
  std::vector<COsmalDevice*> CandidateDevices() const override { return m_devices; }

 private:
  std::vector<COsmalDevice*> m_devices;
};

TEST_F(PackageDialogs, UpdaterChoicesKeptAndChecked) {
  {
    // With no device to offer, DoModal shows the message and returns by itself, which is why it is
    // called here without anything to drive a window.
    TestPackageUpdater none({});
    EXPECT_EQ(none.DoModal(), ui::kIdCancel);
    EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_NO_VPN_DEVICES});
  }
  PackageList list;
  auto weak = Stored(list, "weak", devices[0].get(), false);
  // The letters follow the device names, not the indexes: b is gw-b at index 0 and a is gw-a at
  // index 1.
  COsmalDevice* b = devices[0].get();
  COsmalDevice* a = devices[1].get();
  presenter.clear();
  TestPackageUpdater d({b, a});
  const int result = nbx::test::runModal(d, [&] {
    QListWidget* available = d.Available();
    ui::ListCtrl& rows = *d.Selected();
    ASSERT_EQ(available->count(), 2);
    EXPECT_EQ(available->item(0)->text().toStdString(), "gw-b");
    EXPECT_EQ(rows.GetColumnText(1), "Configuration");
    EXPECT_FALSE(Enabled(&d, IDC_PACKAGE_UPDATER_UPDATE));
    nbx::test::click(&d, IDC_PACKAGE_UPDATER_ADD_ALL);
    EXPECT_EQ(available->count(), 0);
    ASSERT_EQ(rows.GetItemCount(), 2);
    Select(rows, {0, 1});
    // A configuration is chosen for one device at a time, so two selected rows disable the button.
    EXPECT_FALSE(Enabled(&d, IDC_PACKAGE_UPDATER_SELECT));
    // Update without choices.
    nbx::test::click(&d, IDC_PACKAGE_UPDATER_UPDATE);
    // Both rows lack a choice, yet there is one message, and the dialog stays open for the steps
    // that follow.
    EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_UPDATER_CHOICE_MISSING});
    // gw-b chooses "weak" through the selection dialog.
    Select(rows, {0});
    // The selection dialog opens on top of the updater, so this is a modal loop within another.
    // The mode is still off here, which is why the non-compliant "weak" is offered in row 0.
    nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGE_UPDATER_SELECT); return 0; },
                           {[&](QWidget* w) {
                             auto& m = dynamic_cast<PackageManagementDialog&>(*w);
                             Select(*m.ListControl(), {0});
                             nbx::test::click(w, IDC_PACKAGES_SELECT);
                           }});
    EXPECT_EQ(rows.GetItemText(0, 1), "weak");
    // gw-a chooses the deletion.
    Select(rows, {1});
    nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGE_UPDATER_SELECT); return 0; },
                           {[&](QWidget* w) {
                             auto& m = dynamic_cast<PackageManagementDialog&>(*w);
                             // The delete entry is the last row however many packages the device
                             // has. For gw-a there are none, so the index works out as 1 - 1 = 0.
                             Select(*m.ListControl(), {m.ListControl()->GetItemCount() - 1});
                             nbx::test::click(w, IDC_PACKAGES_SELECT);
                           }});
    EXPECT_EQ(rows.GetItemText(1, 1), "<Delete current configuration>");
    // A device moved back and added again keeps its choice; a double click removes a row.
    Select(rows, {0});
    // Moves gw-b back to the available devices, leaving gw-a as the only row.
    d.OnDblClk(rows, 0);
    Select(rows, {});
    EXPECT_EQ(rows.GetItemCount(), 1);
    ASSERT_EQ(available->count(), 1);
    available->item(0)->setSelected(true);
    nbx::test::click(&d, IDC_PACKAGE_UPDATER_ADD);
    ASSERT_EQ(rows.GetItemCount(), 2);
    // The device comes back at the end of the list, so gw-b is now row 1 behind gw-a, still with
    // the choice made before it was removed.
    EXPECT_EQ(rows.GetItemText(1, 0), "gw-b");
    EXPECT_EQ(rows.GetItemText(1, 1), "weak");
    d.grab().save(QString::fromStdString(Artifact("package_updater.png")));
    // In Full IPsec DR mode neither the weak package nor the deletion passes.
    app.m_bFullIpsecDr = 1;
    presenter.clear();
    nbx::test::click(&d, IDC_PACKAGE_UPDATER_UPDATE);
    EXPECT_EQ(Ids(), std::vector<unsigned>{IDS_UPDATER_CHOICE_MISSING});
    app.m_bFullIpsecDr = 0;
    nbx::test::click(&d, IDC_PACKAGE_UPDATER_UPDATE);
  });
  EXPECT_EQ(result, ui::kIdOk);
  // The order of the rows at Update, with gw-b last after its return, not the order in which the
  // devices were offered.
  EXPECT_EQ(d.GetDevices(), (std::vector<COsmalDevice*>{a, b}));
  ASSERT_TRUE(b->GetAttachedPackage());
  // Update attaches each choice to its device. A deletion is attached as a package too, and its
  // empty archive path is what tells it from a real one.
  EXPECT_EQ(b->GetAttachedPackage()->GetArchivePath(), Path("weak.tar"));
  EXPECT_EQ(a->GetAttachedPackage()->GetArchivePath(), "");
}

// ---- a pre-shared key over the card -----------------------------------------------------------------

class PackageKeyDialogs : public ::testing::Test {
 protected:
  // The steps depend on each other: the card session is opened and logged in, then the host is
  // pointed at it, then a key is generated on it and handed to the host. Any failed ASSERT stops
  // the set-up there.
  void SetUp() override {
    ASSERT_TRUE(card.open(kLkc4ModuleName));
    ASSERT_TRUE(package_test::LogIn(card));
    host.setSlotCryptoSession(0, card.session.get());
    CKeyProfile profile(KeyPassClient, NoEnv, CBuffer("KNBXCPSW", 8));
    key = card.session->Key(profile.Generate());
    // The key under which pre-shared keys are enciphered in the parameter files; the last part of
    // the test takes it away to make that writing fail.
    host.setClientPasswordKey(key);
    nbx::journal::close();
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserObjectsDirectory()));
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory()));
    device.SetName("gw-a");
    device.SetDeviceModel(ModelHalvex);
    GetZephDeviceList()->push_back(&device);
  }
  void TearDown() override {
    // The device is a member of the fixture, so it must leave the global list before the fixture
    // is destroyed.
    GetZephDeviceList()->remove(&device);
    host.setClientPasswordKey(0);
    nbx::journal::close();
  }

  // Declared first and so destroyed last, after the host and the key that refer to its session.
  nbx::test::CardSession card;
  CQuendalApp app;  // before the host, which the scope then puts in force
  DefaultModelHost host;
  ScopedModelHost scoped{host};
  CCryptoKey key;
  COsmalDevice device{2};
};

TEST_F(PackageKeyDialogs, TheKeyIsEncipheredInTheFileAndShownAgainMasked) {
  PackageManagementDialog d(nullptr);
  ASSERT_TRUE(d.initialize());
  nbx::test::driveModals([&] { d.OnCommand(IDC_PACKAGES_ADD); return 0; },
                         {[&](QWidget* w) {
                           auto& e = dynamic_cast<PackageAddAndEditDialog&>(*w);
                           nbx::test::type(w, IDC_PACKAGE_NAME, "keyed");
                           Choose(w, IDC_PACKAGE_DEVICE, "gw-a");
                           nbx::test::control<ui::IpAddressCtrl>(w, IDC_PACKAGE_ADDRESS)->setText("10.0.0.1");
                           nbx::test::type(w, IDC_PACKAGE_IKE_ID, "CN=local");
                           FillTunnel(e, "192.168.9.9", "C0FFEE0123");
                           // The key is typed without a prefix, so this button decides how it is
                           // understood. The tunnel then stores "0xC0FFEE0123"; without the click
                           // the same characters would be kept as a plain string.
                           nbx::test::click(e.IkeAuthentication(), IDC_IKE_FORMAT_HEX);
                           nbx::test::click(w, IDC_PACKAGE_VPN_ADD);
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_TRUE(card.messageTexts().empty());
  ASSERT_EQ(d.ListControl()->GetItemCount(), 1);
  const std::string params = ReadAll(GetUserPackagesDirectory() + "/keyed.params");
  // Both checks are needed: a file without any key would pass the next one alone.
  EXPECT_NE(params.find("PRE-shared key="), std::string::npos);
  EXPECT_EQ(params.find("C0FFEE0123"), std::string::npos) << "enciphered on the card";
  // In memory the key remains readable with its prefix; only the file holds it enciphered.
  EXPECT_EQ(d.Packages()[0]->GetVpnInformationList()[0].GetPreSharedKey(), "0xC0FFEE0123");
  nbx::journal::close();
  std::string journal;
  for (const auto& f : nbx::journal::files()) journal += ReadAll(nbx::paths::join(nbx::journal::folder(), f.name));
  EXPECT_EQ(Count(journal, "VPN creation"), 1u);
  EXPECT_EQ(journal.find("C0FFEE0123"), std::string::npos);

  // A fresh dialog reads the file back: the key is shown masked, in its format.
  PackageManagementDialog again(nullptr);
  ASSERT_TRUE(again.initialize());
  Select(*again.ListControl(), {0});
  // Copied out of the callback, because the edit dialog and its controls are gone by the time the
  // checks run.
  std::string shown;
  bool hex = false, masked = false;
  nbx::test::driveModals([&] { again.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                         {[&](QWidget* w) {
                           auto& e = dynamic_cast<PackageAddAndEditDialog&>(*w);
                           auto* key = nbx::test::control<QLineEdit>(e.IkeAuthentication(), IDC_IKE_KEY);
                           shown = key->text().toStdString();
                           masked = key->echoMode() == QLineEdit::Password;
                           hex = e.IkeAuthentication()->IsDlgButtonChecked(IDC_IKE_FORMAT_HEX) != 0;
                           nbx::test::click(w, ui::kIdCancel);
                         }});
  EXPECT_EQ(shown, "C0FFEE0123");
  EXPECT_TRUE(masked);
  EXPECT_TRUE(hex);

  // A parameter file that cannot be written (the card's key gone) during a rename: record, row,
  // store, parameter file and archive stay the former ones, nothing under the new name.
  const std::string formerStore = ReadAll(GetUserObjectsDirectory() + "/Packages.dat");
  const std::string formerArchive = ReadAll(GetUserPackagesDirectory() + "/keyed.tar");
  // Without this key the pre-shared key can't be enciphered, so writing the parameter file fails
  // part-way through the rename. The other roll-back test fails later, at the store, so the two
  // cover different points of the same sequence.
  host.setClientPasswordKey(0);
  nbx::test::driveModals([&] { again.OnCommand(IDC_PACKAGES_EDIT); return 0; },
                         {[&](QWidget* w) {
                           nbx::test::type(w, IDC_PACKAGE_NAME, "rekeyed");
                           nbx::test::click(w, ui::kIdOk);
                         }});
  EXPECT_EQ(again.ListControl()->GetItemText(0, 0), "keyed");
  EXPECT_EQ(again.Packages()[0]->GetName(), "keyed");
  EXPECT_EQ(ReadAll(GetUserPackagesDirectory() + "/keyed.params"), params);
  EXPECT_EQ(ReadAll(GetUserPackagesDirectory() + "/keyed.tar"), formerArchive);
  EXPECT_EQ(ReadAll(GetUserObjectsDirectory() + "/Packages.dat"), formerStore);
  for (const char* left : {"rekeyed.params", "rekeyed.tar", "rekeyed.tar.new"})
    EXPECT_FALSE(std::filesystem::exists(GetUserPackagesDirectory() + "/" + left)) << left;
}

}  // namespace package_dialogs_test
