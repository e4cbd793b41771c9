// The ZEPH device sheet's apply driven through its pages: the address checks with their messages,
// the refusals that leave device, token and register database as they were, and an administration
// address change that relabels the base keys on the token, moves the registered serial and is
// journalled.
#include <QAbstractButton>
#include <QTest>

#include <functional>

#include "app/helpers.h"
#include "model/domain.h"
#include "model/zephdevice.h"
#include "platform/pkcs11/card.h"
#include "platform/testing/fixture.h"
#include "registration/database.h"
#include "sheets/corestrings.h"
#include "sheets_fixture.h"

namespace {

namespace t = nbx::test;

// kDetailed is the id 0 that the detailed address message is recorded with; that message is
// recognised by its text instead.
constexpr unsigned kAbSameSubnet = 61371, kDeviceAddressUsed = 138, kDetailed = 0;

// The token's key identifiers as pkcs11-tool lists them.
std::string TokenIds(const t::Token& token) {
  // The whole listing is returned, so a caller can compare two listings for equality or search one
  // for an IdText. A failing tool is reported as a non-fatal failure and the output still comes
  // back.
  auto r = t::run({"pkcs11-tool", "--module", nbx::pkcs11::kDefaultTokenModule, "--token-label", token.label, "--login",
                   "--pin", t::toolPin(token.userPin), "--list-objects"});
  EXPECT_EQ(0, r.exitCode) << r.out;
  return r.out;
}

// The identifier pkcs11-tool shows for base keys of an address: "zeph" and the address, low byte first.
std::string IdText(std::uint32_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "7a657068%02x%02x%02x%02x", address & 0xFF, (address >> 8) & 0xFF,
                (address >> 16) & 0xFF, address >> 24);
  return buf;
}

// The helpers are public because the case table's lambdas call them through a ZephApplyTest
// reference, which protected access from the generated test class would not allow.
class ZephApplyTest : public SheetsTest {
 public:
  // The device with base keys on the token and a registered serial.
  void WithKeysAndSerial(CZephDevice* d) {
    // The slot is chosen and its resources set up before the keys are labelled and generated. A
    // failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    d->SetSlotNumber(0);
    d->InitSlotResources();
    ASSERT_EQ(1, d->SetBaseKeyIdentifier(-1, d->GetAdminAddress()));
    ASSERT_EQ(1, d->GenerateBaseKeys(0, 0));
    SetRegisteredSerial("SER-1", d->GetAdminAddress());
  }
  void Type(CZephDevicePropertySheet& s, int id, const std::string& text) {
    // Unlike TypeOn, this does not activate the page first.
    t::type(&s.m_zephNetworkPage, id, text);
  }
};

// Refusals: the message ids, then the device's addresses as they were.
TEST_F(ZephApplyTest, RefusalsShowTheirMessagesAndChangeNothing) {
  struct Case {
    const char* name;
    int model;
    std::function<void(ZephApplyTest&, CZephDevice&, CZephDevicePropertySheet&)> edit;
    std::vector<unsigned> messages;
  };
  const Case cases[] = {
      {"A = B on a ZEPH3 without the special behaviour", ModelZeph3,
       [](ZephApplyTest& f, CZephDevice& d, CZephDevicePropertySheet& s) {
         f.Type(s, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.40");
         f.Type(s, IDC_ZNET_B_ADDRESS, s.m_zephNetworkPage.GetDlgItemText(IDC_ZNET_A_ADDRESS));
       },
       {kAbSameSubnet}},
      {"A and B in one subnet", ModelZeph3,
       [](ZephApplyTest& f, CZephDevice& d, CZephDevicePropertySheet& s) {
         f.Type(s, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.40");
         f.Type(s, IDC_ZNET_B_ADDRESS, FormatIpAddress(d.GetAdminAddress() - 2));  // A's own subnet
       },
       {kAbSameSubnet, kDetailed}},
      {"administration address of another device", ModelZeph3,
       [](ZephApplyTest& f, CZephDevice&, CZephDevicePropertySheet& s) {
         f.Type(s, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.36");  // block 4's
       },
       {kDeviceAddressUsed}},
      {"MORL Plus in a DES3 domain", ModelMorl3,
       [](ZephApplyTest& f, CZephDevice& d, CZephDevicePropertySheet& s) {
         // The device joins the domain with its sheet already open, so the conflict is met when OK
         // is pressed.
         CVpnDomain* des3 = f.Domain("des3", 6);
         f.domainRoot()->AddChild(des3)->AddChild(&d);
         f.Type(s, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.40");
         t::control<QAbstractButton>(&s, IDC_ZNET_MORL_PLUS)->click();
       },
       {IDS_SHEETS_MORL_PLUS_IN_DES3}},
      {"DES3 in an AES domain", ModelZeph2,
       [](ZephApplyTest& f, CZephDevice& d, CZephDevicePropertySheet& s) {
         CVpnDomain* aes = f.Domain("aes", 7);
         f.domainRoot()->AddChild(aes)->AddChild(&d);
         f.Type(s, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.40");
         s.SetActivePage(&s.m_basicPage);
         // 0 selects DES3 on the page, while the device itself still holds code 1 from
         // SetAesCryptography.
         s.m_basicPage.ShowCryptography(0);
       },
       {IDS_SHEETS_DES3_IN_AES}},
  };
  Installed("other", 4);
  std::uint32_t n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CZephDevice* d = Installed(std::string("dev") + std::to_string(n), n);
    d->SetDeviceModel(c.model);
    d->SetAesCryptography();
    ASSERT_NO_FATAL_FAILURE(WithKeysAndSerial(d));
    const std::uint32_t admin = d->GetAdminAddress(), b = d->GetInterfaceBAddress();
    // This listing is the reference for the comparison after the refusal.
    const std::string ids = TokenIds(token_);
    // QPointer turns null when the sheet is destroyed, which is how the test tells an open sheet
    // from a closed one.
    QPointer<CZephDevicePropertySheet> sheet = Open(d);
    ASSERT_TRUE(sheet);
    c.edit(*this, *d, *sheet);
    // Messages raised by opening and editing are dropped and the modified flag is cleared, so the
    // checks below see the effect of OK alone.
    Messages();
    doc_.SetModifiedFlag(0);
    Press(*sheet, nbx::ui::kIdOk);
    EXPECT_EQ(c.messages, Messages());
    EXPECT_TRUE(sheet) << "the sheet stays open";
    EXPECT_EQ(admin, d->GetAdminAddress());
    EXPECT_EQ(b, d->GetInterfaceBAddress());
    EXPECT_EQ(0, d->IsMorlPlusMode());
    EXPECT_EQ(1, d->GetCryptographyCode());
    EXPECT_EQ(0, d->IsUpdateNeededFirst());
    EXPECT_EQ("SER-1", GetRegisteredSerial(admin));
    EXPECT_EQ(ids, TokenIds(token_)) << "the base keys keep their identifier";
    EXPECT_FALSE(doc_.IsModified());
    // The refusal also resets the page: the box clicked by the edit is unchecked again.
    if (c.model == ModelMorl3) {
      EXPECT_EQ(0, sheet->m_zephNetworkPage.IsDlgButtonChecked(IDC_ZNET_MORL_PLUS));
    }
    // Likewise the page is back at 1 after the edit chose 0.
    if (c.model == ModelZeph2) {
      EXPECT_EQ(1, sheet->m_basicPage.m_cryptography);
    }
    // The refused sheet is still open and is closed before the next case.
    Press(*sheet, nbx::ui::kIdCancel);
    ++n;
  }
  EXPECT_EQ(std::string::npos, Journal().find("Change Device IP@"));
}

TEST_F(ZephApplyTest, TheDetailedMessageNamesEveryAddress) {
  CZephDevice* d = Installed("zeph", 1);
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  Type(*sheet, IDC_ZNET_B_ADDRESS, "11.0.0.10");
  Press(*sheet, nbx::ui::kIdOk);
  // The records are read directly because Messages() returns only ids; the detailed message is the
  // last one.
  const auto records = state_.presenter.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(
      "Device 'zeph': addresses/masks error.\n\nA address :       '11.0.0.9'\nA mask :          '255.255.255.248'\n"
      "B address :       '11.0.0.10'\nB mask :          '255.255.255.248'\nIpsec address :   '11.0.0.11'\n"
      "Ipsec mask :      '255.255.255.255'\nAdmin address :   '11.0.0.12'\nAdmin mask :      '255.255.255.255'\n"
      "Superv address :  '11.0.0.13'\nSuperv mask :     '255.255.255.255'\nAudit address :   '11.0.0.14'\n"
      "Audit mask :      '255.255.255.255'\nManager address : '127.0.0.1'\nGateway address to manager : '11.0.0.15'",
      records.back().message.text);
}

TEST_F(ZephApplyTest, AnAdministrationAddressChangeRelabelsTheKeysMovesTheSerialAndIsJournalled) {
  CZephDevice* d = Installed("zeph", 1);
  ASSERT_NO_FATAL_FAILURE(WithKeysAndSerial(d));
  const std::uint32_t before = d->GetAdminAddress(), after = 0x0B000028;  // 11.0.0.40
  // The old identifier must be present now, or its absence after the change would prove nothing.
  ASSERT_NE(std::string::npos, TokenIds(token_).find(IdText(before)));
  QPointer<CZephDevicePropertySheet> sheet = Open(d);
  ASSERT_TRUE(sheet);
  Type(*sheet, IDC_ZNET_ADMIN_ADDRESS, "11.0.0.40");
  doc_.SetModifiedFlag(0);
  Messages();
  Press(*sheet, nbx::ui::kIdOk);
  // An accepted OK destroys the sheet, which clears the pointer.
  EXPECT_TRUE(sheet.isNull());
  EXPECT_TRUE(Messages().empty()) << "register mode: no smart card message";
  EXPECT_EQ(after, d->GetAdminAddress());
  const std::string ids = TokenIds(token_);
  EXPECT_NE(std::string::npos, ids.find(IdText(after))) << ids;
  EXPECT_EQ(std::string::npos, ids.find(IdText(before))) << ids;
  EXPECT_EQ("SER-1", GetRegisteredSerial(after));
  EXPECT_EQ("", GetRegisteredSerial(before));
  ASSERT_EQ(1, SaveRegisterDatabase());
  StringList entries;
  ListRegisterDatabaseEntries(entries);
  // The full list is compared, so an entry left under the old address would fail too; octets are
  // padded to three digits.
  EXPECT_EQ(StringList{"011.000.000.040 SER-1"}, entries);
  EXPECT_TRUE(doc_.IsModified());
  const std::string journal = Journal();
  const auto at = journal.find("Change Device IP@");
  ASSERT_NE(std::string::npos, at) << journal;
  // The search is limited to 400 characters from the record's title, so addresses earlier in the
  // journal cannot satisfy it; substr stops at the end of a shorter journal.
  const std::string record = journal.substr(at, 400);
  EXPECT_NE(std::string::npos, record.find("11.0.0.12"));
  EXPECT_NE(std::string::npos, record.find("11.0.0.40"));
}

}  // namespace
