// The readers on certificates and CRLs made with the openssl tool (and, for what the tool cannot make,
// through libcrypto), compared with what the tool itself prints of them.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "certificates/helpers.h"
#include "certificates/readers.h"
#include "platform/testing/fixture.h"

namespace {

namespace fs = std::filesystem;
using nbx::test::run;

// The key made here signs all that the tests of this fixture and of the two derived ones read: it
// is the self-signed certificates' key, the tool CA's key, the leaves' key and the signer of the
// CRLs built in memory.
class Readers : public ::testing::Test {
 protected:
  void SetUp() override {
    key = home.path("key.pem");
    ASSERT_EQ(run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key}).exitCode, 0);
  }
  // Makes a self-signed certificate and returns its path. The serial goes to the tool as text, so
  // "1" is decimal and "0x11" is hex. A name used twice replaces the earlier file.
  std::string Certificate(const std::string& name, const std::string& serial,
                          const std::string& subject = "/C=FR/O=Org/CN=Root") {
    const std::string out = home.path(name);
    const auto r = run({"openssl", "req", "-x509", "-key", key, "-out", out, "-subj", subject, "-days", "30",
                        "-set_serial", serial});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return out;
  }
  // The tool's own view: "serial=0A0B" and the like, one value per call.
  std::string Tool(const std::vector<std::string>& args) {
    auto r = run(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Cuts after the first '=' alone, so "issuer=/C=FR/O=Org" gives "/C=FR/O=Org" with its own
    // equals signs kept. Without any '=', npos + 1 wraps to 0 and the whole output stays.
    std::string v = r.out.substr(r.out.find('=') + 1);
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }
  // Taken in UTC, as X.509 times are; local time would give another date near midnight.
  static std::string Today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    return FormatDate(tm);
  }

  nbx::test::TempHome home;
  std::string key;
};

// The serial comes back as hex in whole bytes: 0x0A0B keeps its leading zero, while zero itself is
// the single digit "0". The ten-byte serial does not fit 64 bits, so a reader going through a
// machine integer would fail on it.
TEST_F(Readers, CertificatesAgainstTheTool) {
  struct Case {
    const char* serial;
    const char* expected;
  } cases[] = {{"0", "0"}, {"0xAB12", "AB12"}, {"0x0A0B", "0A0B"}, {"0x0102030405060708090A", "0102030405060708090A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    const std::string file = Certificate("cert.pem", c.serial);
    std::string issuer, serial, subject, start, end, sha1, sha256;
    ASSERT_EQ(ReadCertificateFile(file, issuer, serial, subject, start, end, sha1, sha256), 1);
    EXPECT_EQ(serial, c.expected);
    EXPECT_EQ(issuer, "/C=FR/O=Org/CN=Root");
    // The compat option makes the tool print names in the slash form that the reader returns; its
    // default form is laid out differently.
    EXPECT_EQ(issuer, Tool({"openssl", "x509", "-in", file, "-noout", "-issuer", "-nameopt", "compat"}));
    EXPECT_EQ(subject, Tool({"openssl", "x509", "-in", file, "-noout", "-subject", "-nameopt", "compat"}));
    // The tool prints upper-case pairs with colons, the reader gives bare lower-case hex, so
    // FormatFingerprint has to change both the case and the grouping for these to be equal.
    EXPECT_EQ(FormatFingerprint(sha1), Tool({"openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha1"}));
    EXPECT_EQ(FormatFingerprint(sha256), Tool({"openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha256"}));
    // SHA-256 has 32 bytes, two digits for each, hence 64 characters without separators.
    EXPECT_EQ(sha256.size(), 64u);
    EXPECT_EQ(sha256.find_first_of("ABCDEF:"), std::string::npos);
    EXPECT_EQ(start, Today());
  }
}

TEST_F(Readers, OnlyTheFirstPemBlockAndNoDer) {
  const std::string first = Certificate("a.pem", "0x11", "/CN=first");
  const std::string second = Certificate("b.pem", "0x22", "/CN=second");
  const std::string both = home.path("both.pem");
  {
    std::ofstream out(both);
    // The temporary input streams live until the end of the statement, long enough for both files
    // to be copied, the first one in front.
    out << std::ifstream(first).rdbuf() << std::ifstream(second).rdbuf();
  }
  std::string issuer, serial, subject, start, end, sha1, sha256;
  ASSERT_EQ(ReadCertificateFile(both, issuer, serial, subject, start, end, sha1, sha256), 1);
  EXPECT_EQ(subject, "/CN=first");
  EXPECT_EQ(serial, "11");

  const std::string der = home.path("cert.der");
  // The same certificate in another encoding, so a refusal can come from the missing PEM armour
  // and not from the content.
  ASSERT_EQ(run({"openssl", "x509", "-in", first, "-outform", "DER", "-out", der}).exitCode, 0);
  // A marker in the issuer's place: if a failing read assigned its output, the text would change.
  std::string untouched = "kept";
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadCertificateFile(der, untouched, serial, subject, start, end, sha1, sha256), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no line for a file without a PEM block";
  EXPECT_EQ(untouched, "kept");
  // An absent file is told apart from one without a PEM block by this printed line; the return
  // value is 0 for both.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadCertificateFile(home.path("none.pem"), untouched, serial, subject, start, end, sha1, sha256), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error reading file\n");
  EXPECT_EQ(ReadCrlFile(first, untouched, serial, start, end, sha1, sha256), 0) << "a certificate is no CRL";
}

// A CA directory of the tool's own: its database, its CRL number file, certificates it revoked.
class ToolCa : public Readers {
 protected:
  // The base goes first because Certificate signs with the key it makes. The CA certificate lies
  // beside the CA directory, not in it, and so survives the clearing in GenCrl.
  void SetUp() override {
    Readers::SetUp();
    ca = Certificate("ca.pem", "1", "/C=FR/O=Org/CN=Root CA");
    fs::create_directories(dir);
  }
  // A fresh database holding `revoked`, the number file holding `number` (none when empty); the CRL.
  std::string GenCrl(const std::string& number, const std::vector<std::string>& revoked) {
    // Starting over keeps the cases apart: entries left in the database would turn up as revoked
    // in the next CRL.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Opening the stream is enough to create an empty file, which the tool needs as its database.
    std::ofstream(dir + "/index.txt").flush();
    std::ofstream config(dir + "/ca.cnf");
    config << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << dir << "/index.txt\ndefault_md = sha256\n"
           << "default_crl_days = 7\n";
    // With no crlnumber entry in the configuration the tool leaves the CRL number extension out,
    // which the last part of the test relies on.
    if (!number.empty()) {
      config << "crlnumber = " << dir << "/crlnumber\n";
      std::ofstream(dir + "/crlnumber") << number << "\n";
    }
    // The tool is another process, so the text must have left the stream's buffer before it runs.
    config.close();
    for (const std::string& serial : revoked) {
      const std::string leaf = dir + "/leaf" + serial + ".pem", request = dir + "/leaf.csr";
      EXPECT_EQ(run({"openssl", "req", "-new", "-key", key, "-subj", "/CN=leaf" + serial, "-out", request}).exitCode, 0);
      EXPECT_EQ(run({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", key, "-set_serial", serial,
                     "-days", "5", "-out", leaf}).exitCode, 0);
      // The leaf was signed outside this database; revoking it makes the tool add the entry as
      // well as mark it.
      const auto r = run({"openssl", "ca", "-config", dir + "/ca.cnf", "-keyfile", key, "-cert", ca, "-revoke", leaf});
      EXPECT_EQ(r.exitCode, 0) << r.out;
    }
    const std::string crl = dir + "/crl.pem";
    const auto r = run({"openssl", "ca", "-config", dir + "/ca.cnf", "-gencrl", "-keyfile", key, "-cert", ca, "-out", crl});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return crl;
  }
  std::string ca;
  // The initializer may use home because base class members are constructed before those of the
  // derived class.
  std::string dir = home.path("ca");
};

// The number file is hex while the reader gives decimal: 04D2 is 1234 and 0A0B is 10 * 256 + 11 =
// 2571. The last number exceeds 64 bits, so it needs big-number conversion.
TEST_F(ToolCa, CrlsOfTheToolsCaAgainstTheTool) {
  struct Case {
    const char* number;  // the CA's number file
    std::vector<std::string> revoked;
    const char* expected;
  } cases[] = {{"04D2", {}, "1234"},
               {"AB12", {"0", "0xAB12", "0x0A0B"}, "43794"},
               {"00", {"0x0A0B"}, "0"},
               {"0A0B", {"0"}, "2571"},
               {"0102030405060708090A", {"0xAB12"}, "4759477275222530853130"}};
  // Seven days match default_crl_days in the configuration GenCrl writes, so this is the expected
  // nextUpdate date.
  std::time_t week = std::time(nullptr) + 7 * 86400;
  std::tm tm{};
  gmtime_r(&week, &tm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string crl = GenCrl(c.number, c.revoked);
    // The fixture holds what it should: every revoked serial, as the tool lists them.
    const std::string text = run({"openssl", "crl", "-in", crl, "-noout", "-text"}).out;
    for (const std::string& serial : c.revoked) {
      char hex[16];
      // Base 0 lets stoul take both "0" and the 0x forms.
      std::snprintf(hex, sizeof hex, "%lX", std::stoul(serial, nullptr, 0));
      // The tool lists serials in whole bytes, so an odd digit count gets a zero in front: "A0B"
      // becomes "0A0B" and "0" becomes "00".
      const std::string pairs = (std::strlen(hex) % 2 ? "0" : "") + std::string(hex);
      // The line end in the searched text stops a longer serial with the same beginning from
      // passing.
      EXPECT_NE(text.find("Serial Number: " + pairs + "\n"), std::string::npos) << text;
    }
    std::string issuer, number, last, next, sha1, sha256;
    ASSERT_EQ(ReadCrlFile(crl, issuer, number, last, next, sha1, sha256), 1);
    EXPECT_EQ(number, c.expected);
    EXPECT_EQ(issuer, "/C=FR/O=Org/CN=Root CA");
    EXPECT_EQ(issuer, Tool({"openssl", "crl", "-in", crl, "-noout", "-issuer", "-nameopt", "compat"}));
    EXPECT_EQ(FormatFingerprint(sha1), Tool({"openssl", "crl", "-in", crl, "-noout", "-fingerprint", "-sha1"}));
    EXPECT_EQ(FormatFingerprint(sha256), Tool({"openssl", "crl", "-in", crl, "-noout", "-fingerprint", "-sha256"}));
    EXPECT_EQ(sha256.size(), 64u);
    EXPECT_EQ(last, Today());
    EXPECT_EQ(next, FormatDate(tm));
  }
  EXPECT_EQ(FormatFingerprint("1234"), "12:34");

  // A CA without a number file issues CRLs without a CRL number: refused, the issuer already read.
  const std::string unnumbered = GenCrl("", {"0", "0xAB12"});
  // Position 0 means the output starts with this text. It proves the fixture lacks the number
  // before the reader's refusal is judged.
  EXPECT_EQ(run({"openssl", "crl", "-in", unnumbered, "-noout", "-crlnumber"}).out.find("crlNumber=<NONE>"), 0u);
  std::string issuer, number = "n", last = "l", next = "x", sha1, sha256;
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadCrlFile(unnumbered, issuer, number, last, next, sha1, sha256), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error serial number\n");
  EXPECT_EQ(issuer, "/C=FR/O=Org/CN=Root CA");
  EXPECT_EQ(number + last + next, "nlx");
}

// CRLs the tool cannot make: without nextUpdate (its CA always sets one), without CRL number, with a time
// two hours behind UTC.
class MadeCrls : public Readers {
 protected:
  // Builds the CRL field by field, signs it with the fixture's key and writes it as PEM. The two
  // flags leave out nextUpdate or the CRL number.
  std::string Crl(const std::string& name, bool nextUpdate, bool number, const char* lastUpdate) {
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(X509_CRL_new(), X509_CRL_free);
    // The encoded value 1 stands for version 2, the version that allows CRL extensions such as the
    // number.
    X509_CRL_set_version(crl.get(), 1);
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(X509_NAME_new(), X509_NAME_free);
    X509_NAME_add_entry_by_txt(issuer.get(), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Made"), -1, -1, 0);
    X509_CRL_set_issuer_name(crl.get(), issuer.get());
    // GeneralizedTime takes a four-digit year and an offset from UTC; the check below confirms
    // that the string was accepted.
    std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> last(ASN1_GENERALIZEDTIME_new(), ASN1_TIME_free);
    EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(last.get(), lastUpdate), 1);
    // The set1 calls copy their argument, so the unique_ptr still owns and frees the time.
    X509_CRL_set1_lastUpdate(crl.get(), last.get());
    if (nextUpdate) {
      std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(ASN1_TIME_new(), ASN1_TIME_free);
      ASN1_TIME_set_string(next.get(), "20400101000000Z");
      X509_CRL_set1_nextUpdate(crl.get(), next.get());
    }
    if (number) {
      std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> n(ASN1_INTEGER_new(), ASN1_INTEGER_free);
      ASN1_INTEGER_set(n.get(), 123);
      X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, n.get(), 0, 0);
    }
    FILE* f = std::fopen(key.c_str(), "r");
    EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // Signing comes after the fields and extensions are set because the signature covers them.
    // Success returns the signature's size, hence the test for more than 0.
    EXPECT_GT(X509_CRL_sign(crl.get(), pkey, EVP_sha256()), 0);
    EVP_PKEY_free(pkey);
    const std::string path = home.path(name);
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_X509_CRL(out, crl.get());
    std::fclose(out);
    return path;
  }
};

TEST_F(MadeCrls, NoNextUpdateNoNumberAndAnOffset) {
  std::string issuer, number, last, next = "old", sha1, sha256;
  // 23:00 on 31 December at two hours behind UTC is 01:00 on 1 January, so ignoring the offset
  // would give 31/12/2030.
  ASSERT_EQ(ReadCrlFile(Crl("a.pem", false, true, "20301231230000-0200"), issuer, number, last, next, sha1, sha256), 1);
  EXPECT_EQ(last, "01/01/2031") << "the offset is applied before the date is taken";
  EXPECT_EQ(next, Today()) << "no nextUpdate: today's date";
  EXPECT_EQ(number, "123");
  // An odd digit count leaves a single digit in the last group; nothing is padded.
  EXPECT_EQ(FormatFingerprint(number), "12:3");

  std::string i2 = "i", n2 = "n", l2 = "l", x2 = "x", s1 = "s1", s2 = "s2";
  testing::internal::CaptureStdout();
  // This CRL does have a nextUpdate, so the missing number alone accounts for the refusal.
  EXPECT_EQ(ReadCrlFile(Crl("b.pem", true, false, "20260101000000Z"), i2, n2, l2, x2, s1, s2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error serial number\n");
  EXPECT_EQ(i2, "/CN=Made") << "the issuer was obtained first";
  EXPECT_EQ(n2 + l2 + x2 + s1 + s2, "nlxs1s2") << "what comes after stays";
}

}  // namespace
