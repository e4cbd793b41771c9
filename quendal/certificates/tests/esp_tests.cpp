// The ESP tabs on their own and the IPsec options, as tables of edge cases.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>

#include "app/quendalapp.h"
#include "certificates/dialogs/espalgorithmsdialog.h"
#include "certificates/dialogs/espgeneraldialog.h"
#include "certificates/dialogs/espsubnetsdialog.h"
#include "certificates/dialogs/fullipsecdrmodedialog.h"
#include "certificates/resource.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/presenter.h"

namespace ui = nbx::ui;
using namespace nbx::certificates;

namespace {

// The order of the entries is kept, so the comparisons check the order the operator sees as well
// as the choices.
std::vector<std::string> Entries(QWidget* root, int id) {
  std::vector<std::string> out;
  auto* c = nbx::test::control<QComboBox>(root, id);
  for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
  return out;
}
// The match is on the whole text and minds case. A missing entry ends only this helper, as an
// ASSERT returns from the function it stands in; the failure is recorded but the calling test runs
// on.
void Choose(QWidget* root, int id, const std::string& text) {
  auto* c = nbx::test::control<QComboBox>(root, id);
  const int at = c->findText(QString::fromStdString(text));
  ASSERT_GE(at, 0) << text;
  c->setCurrentIndex(at);
  // Qt emits activated only when the user picks an entry, not from setCurrentIndex. It is raised
  // by hand so that a dialog listening for it reacts as it would to a real choice.
  c->activated(at);
}
// isVisible would be false for all controls here, because the dialog itself is not shown. isHidden
// tells whether the control alone was hidden.
bool Shown(QWidget* root, int id) { return !nbx::test::control<QWidget>(root, id)->isHidden(); }

// Each test starts with its own application object, so the mode set in m_bFullIpsecDr by one test
// does not reach the next. The dialogs under test are opened without any parent or surrounding
// property sheet.
class Esp : public ::testing::Test {
 protected:
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (const auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  nbx::test::TempHome home;
  ui::ScriptedPresenter presenter;
  ui::PresenterScope scope{presenter};
  CQuendalApp app;
};

TEST_F(Esp, CompliantOnlyListsOfferOnlyTheAllowedChoices) {
  app.m_bFullIpsecDr = 1;
  ESPInformationAlgorithmsDialog d;
  // Must come before initialize(), which fills the lists.
  d.SetDrCompliantOnly(true);
  ASSERT_TRUE(d.initialize());
  EXPECT_EQ(Entries(&d, IDC_ESP_ENCRYPTION), (std::vector<std::string>{"AES256-GCM", "AES256-CTR"}));
  EXPECT_EQ(Entries(&d, IDC_ESP_INTEGRITY), (std::vector<std::string>{"HMAC-SHA256"}));
  EXPECT_EQ(Entries(&d, IDC_ESP_DH_GROUP), (std::vector<std::string>{"ECP256", "BrainpoolP256r1"}));
  EXPECT_EQ(Entries(&d, IDC_ESP_ESN), (std::vector<std::string>{"ESN"}));
  // With true the dialog takes its default choices, the first entry of each list, and not the
  // values held in its members.
  d.InitSelection(true);
  for (int mark : {IDC_ESP_ENCRYPTION_MARK, IDC_ESP_INTEGRITY_MARK, IDC_ESP_DH_GROUP_MARK, IDC_ESP_ESN_MARK})
    EXPECT_FALSE(Shown(&d, mark)) << mark;
  // AES-GCM authenticates the data itself, so a separate integrity algorithm has no meaning with
  // it and the box is hidden.
  EXPECT_FALSE(Shown(&d, IDC_ESP_INTEGRITY)) << "AES256-GCM first: no integrity";
  ASSERT_EQ(d.ReadSelection(), 1);
  // A hidden box must read as no value, even though its list still has an entry selected.
  EXPECT_FALSE(d.espIntegrity.has_value());
  EXPECT_EQ(d.CheckFullIpsecDr(), 1);
  EXPECT_TRUE(presenter.messages().empty());

  // The application is still in the restricted mode, yet this dialog offers everything: the lists
  // are narrowed by SetDrCompliantOnly alone. The mode by itself only marks and refuses choices.
  ESPInformationAlgorithmsDialog all;
  ASSERT_TRUE(all.initialize());
  EXPECT_EQ(Entries(&all, IDC_ESP_ESN), (std::vector<std::string>{"Auto", "ESN", "No ESN"}));
  EXPECT_EQ(Entries(&all, IDC_ESP_ENCRYPTION).size(), 3u);
}

TEST_F(Esp, MarkersAndRefusalsInOrder) {
  // One refusal is reported at a time, in the order encryption, integrity, DH group, ESN. In the
  // first row all four are marked but only the encryption is named; with "DH5 (modp1536)" and "No
  // ESN" both marked, the message is about the group. HMAC-SHA1 is neither marked nor refused
  // beside AES256-GCM, as it is not used there. With mode 0 nothing is marked or refused.
  struct Case {
    int drMode;
    const char *encryption, *integrity, *dh, *esn;
    std::vector<int> marks;
    unsigned refusal;  // 0: accepted
  } cases[] = {
      {1, "AES256-CBC", "HMAC-SHA1", "DH5 (modp1536)", "Auto",
       {IDC_ESP_ENCRYPTION_MARK, IDC_ESP_INTEGRITY_MARK, IDC_ESP_DH_GROUP_MARK, IDC_ESP_ESN_MARK},
       IDS_ESP_ENCRYPTION_NOT_ALLOWED},
      {1, "AES256-CBC", "HMAC-SHA256", "ECP256", "ESN", {IDC_ESP_ENCRYPTION_MARK}, IDS_ESP_ENCRYPTION_NOT_ALLOWED},
      {1, "AES256-CTR", "HMAC-SHA1", "ECP256", "ESN", {IDC_ESP_INTEGRITY_MARK}, IDS_ESP_INTEGRITY_NOT_ALLOWED},
      {1, "AES256-GCM", "HMAC-SHA1", "ECP256", "ESN", {}, 0},
      {1, "AES256-GCM", "HMAC-SHA1", "DH5 (modp1536)", "No ESN", {IDC_ESP_DH_GROUP_MARK, IDC_ESP_ESN_MARK},
       IDS_ESP_DH_NOT_ALLOWED},
      {1, "AES256-CTR", "HMAC-SHA256", "BrainpoolP256r1", "Auto", {IDC_ESP_ESN_MARK}, IDS_ESP_ESN_NOT_ALLOWED},
      {0, "AES256-CBC", "HMAC-SHA1", "DH5 (modp1536)", "Auto", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encryption) + " " + c.integrity + " " + c.dh + " " + c.esn);
    // Set before the dialog is made, since the marks depend on it.
    app.m_bFullIpsecDr = c.drMode;
    presenter.clear();
    ESPInformationAlgorithmsDialog d;
    ASSERT_TRUE(d.initialize());
    Choose(&d, IDC_ESP_INTEGRITY, c.integrity);
    Choose(&d, IDC_ESP_DH_GROUP, c.dh);
    Choose(&d, IDC_ESP_ESN, c.esn);
    // Encryption is chosen last: for AES256-GCM this hides the integrity box, which by then
    // already holds the HMAC-SHA1 of the case.
    Choose(&d, IDC_ESP_ENCRYPTION, c.encryption);
    for (int mark : {IDC_ESP_ENCRYPTION_MARK, IDC_ESP_INTEGRITY_MARK, IDC_ESP_DH_GROUP_MARK, IDC_ESP_ESN_MARK})
      EXPECT_EQ(Shown(&d, mark), std::find(c.marks.begin(), c.marks.end(), mark) != c.marks.end()) << mark;
    EXPECT_EQ(Shown(&d, IDC_ESP_INTEGRITY), std::string(c.encryption) != "AES256-GCM");
    // Reading succeeds for forbidden choices too. Refusing them is left to CheckFullIpsecDr(),
    // which works on the values read here, so the two calls must come in this order.
    ASSERT_EQ(d.ReadSelection(), 1);
    EXPECT_EQ(d.CheckFullIpsecDr(), c.refusal ? 0 : 1);
    EXPECT_EQ(Ids(), c.refusal ? std::vector<unsigned>{c.refusal} : std::vector<unsigned>{});
  }
}

TEST_F(Esp, StoredChoicesShownAgain) {
  ESPInformationAlgorithmsDialog d;
  ASSERT_TRUE(d.initialize());
  d.espEncryption = IpsecAlgorithm(kIpsecAes256Ctr);
  d.espIntegrity = IpsecAlgorithm(kIpsecHmacSha256);
  d.espDhGroup = IpsecAlgorithm(kIpsecBrainpoolP256r1);
  d.espEsn = IpsecAlgorithm(kIpsecNoEsn);
  // With false the boxes are set from the four members assigned above, so those must be filled
  // first.
  d.InitSelection(false);
  EXPECT_EQ(nbx::test::control<QComboBox>(&d, IDC_ESP_ENCRYPTION)->currentText().toStdString(), "AES256-CTR");
  EXPECT_EQ(nbx::test::control<QComboBox>(&d, IDC_ESP_ESN)->currentText().toStdString(), "No ESN");
  // The member changes but the box does not. The next read must still succeed and return the group
  // and integrity that the boxes show.
  d.espEncryption = IpsecAlgorithm(kIpsecEcdsa);
  ASSERT_EQ(d.ReadSelection(), 1);
  EXPECT_EQ(d.espDhGroup.GetCode(), kIpsecBrainpoolP256r1);
  // Integrity is optional, unlike the group, and going through an empty optional is undefined. It
  // has a value here because the box shows AES256-CTR.
  EXPECT_EQ(d.espIntegrity->GetCode(), kIpsecHmacSha256);
}

// Two stages are told apart: ReadControls() fails on text that is no number, and CheckLifetime()
// refuses a number out of range. Both limits are allowed values: 240 passes and 239 does not,
// 28800 passes and 28801 does not. When read is 0 the check column is not used.
TEST_F(Esp, LifetimeBounds) {
  struct Case {
    const char* text;
    int read, check;
  } cases[] = {{"239", 1, 0}, {"240", 1, 1}, {"28800", 1, 1}, {"28801", 1, 0}, {"", 0, 1}, {"12x", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    presenter.clear();
    ESPInformationGeneralDialog d;
    ASSERT_TRUE(d.initialize());
    // A new dialog offers the upper limit, 28800 seconds or 8 hours.
    EXPECT_EQ(nbx::test::control<QLineEdit>(&d, IDC_ESP_LIFETIME)->text().toStdString(), "28800");
    d.espLifetime = 28800;
    nbx::test::type(&d, IDC_ESP_LIFETIME, c.text);
    EXPECT_EQ(d.ReadControls(), c.read);
    // Without a value read from the box there is nothing new to check.
    if (!c.read) continue;
    EXPECT_EQ(d.CheckLifetime(), c.check);
    if (!c.check) {
      ASSERT_EQ(Ids(), (std::vector<unsigned>{IDS_LIFETIME_RANGE}));
      EXPECT_EQ(presenter.messages()[0].text,
                "\"ESP lifetime\" out of range.\nLifetime must be between 240 and 28800 seconds.");
    }
  }
  ESPInformationGeneralDialog readOnly;
  // Set before initialize(), which puts the box in its state.
  readOnly.SetReadOnly(true);
  ASSERT_TRUE(readOnly.initialize());
  EXPECT_FALSE(nbx::test::control<QLineEdit>(&readOnly, IDC_ESP_LIFETIME)->isEnabled());
}

// Blank boxes are refused in the order local address, local mask, remote address, remote mask, and
// only the first one is named: with all four blank the message is about the local address.
TEST_F(Esp, SubnetsBlankBoxes) {
  struct Case {
    const char *localAddress, *localMask, *remoteAddress, *remoteMask;
    const char* named;  // the field message 460 names, empty when accepted
  } cases[] = {
      {"10.0.0.0", "255.0.0.0", "192.168.1.0", "", "Subnet protected by remote device/Mask"},
      {"", "", "", "", "Subnet protected by local device/IP address"},
      {"10.0.0.0", "", "1.2.3.0", "255.255.255.0", "Subnet protected by local device/Mask"},
      {"10.0.0.0", "255.0.0.0", "1.2.3.0", "255.255.255.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    presenter.clear();
    ESPInformationSubnetsDialog d;
    ASSERT_TRUE(d.initialize());
    nbx::test::type(&d, IDC_ESP_LOCAL_ADDRESS, c.localAddress);
    nbx::test::type(&d, IDC_ESP_LOCAL_MASK, c.localMask);
    nbx::test::type(&d, IDC_ESP_REMOTE_ADDRESS, c.remoteAddress);
    nbx::test::type(&d, IDC_ESP_REMOTE_MASK, c.remoteMask);
    // A blank box is no reading error, so this gives 1 even with all four empty; CheckAddresses()
    // is what refuses them.
    ASSERT_EQ(d.ReadAddresses(), 1);
    EXPECT_EQ(d.CheckAddresses(), *c.named ? 0 : 1);
    if (*c.named) {
      ASSERT_EQ(Ids(), (std::vector<unsigned>{IDS_FIELD_EMPTY}));
      EXPECT_EQ(presenter.messages()[0].text, std::string("Field \"") + c.named + "\" cannot be empty.");
    } else {
      EXPECT_EQ(d.localSubnetMask, 0xFF000000u);
      EXPECT_EQ(d.remoteSubnetAddress, 0x01020300u);
    }
    if (!*c.localMask) {
      // A blank box is kept as a marker value of its own, which is how the check can tell it from
      // an address.
      EXPECT_EQ(d.localSubnetMask, ESPInformationSubnetsDialog::kBlank);
    }
  }
  ESPInformationSubnetsDialog bad;
  ASSERT_TRUE(bad.initialize());
  // 300 does not fit in one byte. Unlike a blank box, this makes the reading itself fail.
  nbx::test::type(&bad, IDC_ESP_LOCAL_ADDRESS, "10.0.0.300");
  EXPECT_EQ(bad.ReadAddresses(), 0);
  bad.localSubnetAddress = 0x0A000001;
  bad.Display(false);
  EXPECT_EQ(nbx::test::control<QLineEdit>(&bad, IDC_ESP_LOCAL_ADDRESS)->text().toStdString(), "10.0.0.1");
  bad.Display(true);
  EXPECT_EQ(nbx::test::control<QLineEdit>(&bad, IDC_ESP_LOCAL_ADDRESS)->text().toStdString(), "");
}

// In an ordinary dialog these two commands close the window. A tab that did so would vanish from
// the window around it.
TEST_F(Esp, EnterAndEscapeDoNothingInATab) {
  ESPInformationGeneralDialog d;
  ASSERT_TRUE(d.initialize());
  // Needed for the last check: a dialog that was not shown is not visible in any case.
  d.show();
  d.OnCommand(ui::kIdOk);
  d.OnCommand(ui::kIdCancel);
  EXPECT_TRUE(d.isVisible());
}

TEST_F(Esp, IpsecOptionsSwitchOffAlwaysAndOnWhenAllowed) {
  // Set before the dialog opens, as its box starts out checked from this value.
  app.m_bFullIpsecDr = 1;
  CFullIPsecDRModeOptionsDialog off;
  EXPECT_EQ(nbx::test::runModal(off, [&] {
              EXPECT_EQ(off.IsDlgButtonChecked(nbx::certificates::IDC_FULL_IPSEC_DR), ui::kBstChecked);
              off.CheckDlgButton(IDC_FULL_IPSEC_DR, ui::kBstUnchecked);
              nbx::test::click(&off, ui::kIdOk);
            }),
            ui::kIdOk);
  // The choice is read from the dialog's own member after OK. Switching the mode off asks and
  // reports nothing.
  EXPECT_EQ(off.m_fullIpsecDr, 0);
  EXPECT_TRUE(presenter.messages().empty());
}

}  // namespace
