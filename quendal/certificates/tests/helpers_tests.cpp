// The shared helpers as tables of cases, the look-ups, the algorithm table, and a file's digest on a
// software token.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <openssl/sha.h>

#include "certificates/helpers.h"
#include "certificates/ipsec.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/slotnumber.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace {

// A std::tm counts months from 0 and years from 1900, so month 2 and year 124 print as 03 and
// 2024. A year below 1000 is not padded.
TEST(Helpers, Dates) {
  std::tm march{};
  march.tm_mday = 5;
  march.tm_mon = 2;
  march.tm_year = 124;
  EXPECT_EQ(FormatDate(march), "05/03/2024");
  march.tm_year = 999 - 1900;
  EXPECT_EQ(FormatDate(march), "05/03/999");
  // The record is 28 bytes of 4-byte words, highest byte first. The day ends at byte 19, the month
  // at 23 and the year at 27, so setting only those bytes gives small values: 31, 11 + 1 and 130 +
  // 1900.
  unsigned char record[28] = {};
  record[19] = 31;
  record[23] = 11;
  record[27] = 130;
  EXPECT_EQ(FormatNetworkDate(record, sizeof record), "31/12/2030");
  EXPECT_EQ(FormatNetworkDate(record, 27), "") << "a short record";
  // Month and year words at the top of their range print without overflow.
  for (int at : {20, 24}) record[at] = 0x7F, record[at + 1] = record[at + 2] = record[at + 3] = 0xFF;
  // Both words are now 0x7FFFFFFF, or 2147483647. Adding 1 and 1900 goes past a signed 32-bit
  // integer, so the sums need a wider type.
  EXPECT_EQ(FormatNetworkDate(record, sizeof record), "31/2147483648/2147485547");
}

// A separator splits only where a new name= part follows: in /C=FR/CN=a/b the last slash belongs
// to the value. The space after a comma is kept, and text made of separators alone gives nothing.
TEST(Helpers, DistinguishedNames) {
  struct Case {
    const char* text;
    char separator;
    bool lastFirst;
    const char* lines;
  } cases[] = {
      {"/C=FR/O=Org/CN=Root", '/', true, "CN=Root\r\nO=Org\r\nC=FR"},
      {"CN=Root,O=Org,C=FR", ',', false, "CN=Root\r\nO=Org\r\nC=FR"},
      {"CN=Root, O=Org", ',', false, "CN=Root\r\n O=Org"},
      {"/CN=Root CA", '/', true, "CN=Root CA"},
      {"/C=FR/CN=a/b", '/', true, "CN=a/b\r\nC=FR"},
      {"/C=F/R/CN=x", '/', true, "CN=x\r\nC=F/R"},
      {"CN=plain", ',', false, "CN=plain"},
      {"///", '/', true, ""},
      {"", '/', true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitDistinguishedName(c.text, c.separator, c.lastFirst), c.lines) << c.text;
}

TEST(Helpers, FingerprintsAndNames) {
  EXPECT_EQ(FormatFingerprint("a1b2c3"), "A1:B2:C3");
  // An odd digit at the end stands alone; it is neither dropped nor padded.
  EXPECT_EQ(FormatFingerprint("12345"), "12:34:5");
  EXPECT_EQ(FormatFingerprint(""), "");
  // The empty name passes here, so a caller that needs a name must test for that itself, as the
  // import dialog does. Dots, slashes and non-ASCII letters are refused; the name also becomes a
  // file name in the store's folder.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"Root CA 2", true}, {"Root.CA", false}, {"", true}, {std::string(32, 'a'), true},
               {std::string(33, 'a'), false}, {"a-b_c", true}, {"caf\xc3\xa9", false}, {"../x", false}};
  for (const Case& c : cases) EXPECT_EQ(IsValidStoreName(c.name), c.valid) << c.name;
}

TEST(Helpers, LookUps) {
  CACertificateList certs;
  // Both certificates have the same issuer, so only the serial number tells them apart. The issuer
  // is stored in the slash form but searched for in the display form.
  certs.push_back(std::make_unique<CACertificate>("", "one", "c1", "/C=FR/CN=I", "0A", "", "", "", "", ""));
  certs.push_back(std::make_unique<CACertificate>("", "two", "c2", "/C=FR/CN=I", "0B", "", "", "", "", ""));
  std::string name = "none", comments;
  EXPECT_EQ(FindCaCertificateByIssuerAndSerial(certs, "CN=I\r\nC=FR", "0B", name, comments), 1);
  EXPECT_EQ(name + comments, "twoc2");
  name = "none";
  // The serial is compared as text, case included. A miss returns 0 and leaves the caller's name
  // and comments as they were.
  EXPECT_EQ(FindCaCertificateByIssuerAndSerial(certs, "CN=I\r\nC=FR", "0b", name, comments), 0);
  EXPECT_EQ(name, "none");
  EXPECT_EQ(FindCaCertificateByName(certs, "two"), certs[1].get());
  EXPECT_EQ(FindCaCertificateByName(certs, "Two"), nullptr);
  CRLList crls;
  crls.push_back(std::make_unique<CRL>("", "r", "rc", "/CN=I", "18", "", "", "", ""));
  crls.push_back(std::make_unique<CRL>("", "seven", "sc", "/CN=I", "7", "", "", "", ""));
  // The store's CRL number is decimal, the device's hexadecimal.
  EXPECT_EQ(FindCrlByIssuerAndNumber(crls, "CN=I", "12", name, comments), 1);
  EXPECT_EQ(name, "r");
  // Leading zeros do not count, as the numbers are compared by value.
  EXPECT_EQ(FindCrlByIssuerAndNumber(crls, "CN=I", "07", name, comments), 1);
  EXPECT_EQ(name + comments, "sevensc");
  // Decimal on the left, hexadecimal on the right: "10" equals "0A" but not "10", which is 16.
  // Empty text or a stray character never matches. The last pair is 2 to the power 128, too large
  // for any built-in integer type, so it needs big number arithmetic.
  const struct {
    const char *stored, *reported;
    bool same;
  } numbers[] = {{"7", "07", true},    {"7", "7", true},        {"10", "0A", true},  {"10", "0a", true},
                 {"1234", "04D2", true}, {"0", "00", true},     {"10", "10", false}, {"7", "", false},
                 {"", "", false},        {"7", "07x", false},   {"x7", "07", false}, {"-7", "-07", true},
                 {"340282366920938463463374607431768211456", "0100000000000000000000000000000000", true}};
  for (const auto& c : numbers) EXPECT_EQ(SameCrlNumber(c.stored, c.reported), c.same) << c.stored << " " << c.reported;
  EXPECT_EQ(FindCrlByName(crls, "r"), crls[0].get());
  EXPECT_EQ(FindCrlByName(CRLList{}, "r"), nullptr);
}

TEST(Helpers, AlgorithmTable) {
  EXPECT_EQ(GetIpsecAlgorithmDisplayName(kIpsecEsnAuto), "Auto");
  EXPECT_EQ(GetIpsecAlgorithmDisplayName(kIpsecHmacSha256), "HMAC-SHA256");
  // Two codes share one display name, so a code cannot be recovered from the text shown.
  EXPECT_EQ(GetIpsecAlgorithmDisplayName(kIpsecPrfSha256), "HMAC-SHA256");
  EXPECT_EQ(GetIpsecAlgorithmKeyword(kIpsecAes256Gcm), "aes256gcm128");
  EXPECT_EQ(GetIpsecAlgorithmKeyword(kIpsecEsnAuto), "esn-noesn");
  // Having no text for a code is answered with an empty string.
  EXPECT_EQ(GetIpsecAlgorithmKeyword(3), "");
  EXPECT_EQ(GetIpsecAlgorithmDisplayName(43), "");
}

TEST(FileDigest, OnTheCardAgainstSha256) {
  nbx::test::CardSession card;
  ASSERT_TRUE(card.open(kLkc4ModuleName));
  DefaultModelHost host;
  ScopedModelHost scoped(host);
  // The digest is computed in the session of the main slot, so slot 0 gets the card's session and
  // is then made the main one. Both are needed before ComputeFileDigest().
  host.setSlotCryptoSession(0, card.session.get());
  SetMainCryptoSessionIndex(0);
  auto& ui = card.ui;
  const std::string path = card.home.path("file.bin");
  std::string bytes(100000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The temporary stream closes at the end of the statement, so all 100000 bytes are on disk
  // before the digest reads them.
  std::ofstream(path, std::ios::binary) << bytes;
  const CBuffer digest = ComputeFileDigest(path, CKM_SHA256);
  unsigned char expected[32];
  // OpenSSL hashes the same bytes from memory, which gives a result independent of the token.
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), expected);
  ASSERT_EQ(digest.Size(), 32u);
  EXPECT_EQ(std::memcmp(const_cast<CBuffer&>(digest).Data(), expected, 32), 0);
  EXPECT_TRUE(ui.messages().empty());

  // A file that cannot be read gives an empty buffer and exactly one message. The check above
  // found none before it, so the count of 1 belongs to this call.
  EXPECT_TRUE(ComputeFileDigest(card.home.path("absent"), CKM_SHA256).IsEmpty());
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].stringId, 12u);
}

}  // namespace
