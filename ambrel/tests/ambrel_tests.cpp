// The directory search against a real slapd: each test starts its own server on a free loopback
// port with a fresh database holding certificates, CA certificates, CRLs and ARLs made with openssl.
#include "ambrel/ambrel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/fixture.h"

namespace fs = std::filesystem;
using nbx::test::TempHome;

namespace {

constexpr const char* kRoot = "dc=example,dc=test";
constexpr const char* kPeople = "ou=people,dc=example,dc=test";
constexpr const char* kAlice = "cn=alice,ou=people,dc=example,dc=test";
constexpr const char* kCa = "cn=Test Root CA,ou=ca,dc=example,dc=test";
// The rootdn of the server's configuration. No entry of this name is loaded; slapd checks its
// password against rootpw.
constexpr const char* kAdmin = "cn=admin,dc=example,dc=test";
constexpr const char* kPassword = "test-only-password";

// Looks in the sbin directories too, as they are often absent from an ordinary user's PATH. If
// nothing matches, the bare name is returned for the launcher to resolve.
std::string program(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/"})
    if (fs::exists(dir + name)) return dir + name;
  return name;
}

// A file that cannot be opened gives an empty string, not an error; SetUp relies on this to notice
// that the certificates were not made.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Encodes without line breaks, as each value is written on one LDIF line. Three bytes become four
// digits and a short tail is padded: the single byte 0x01 gives n = 0x010000, digits 0 and 16,
// hence "AQ==".
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts keep bytes from 0x80 up from being sign-extended and spilling into the
    // neighbouring bits.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(n >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += rest == 2 ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A failed ASSERT returns from this function only, so the caller goes on with its next step; the
// failure is still recorded with the program's output. argv needs at least two elements because
// the message prints argv[1].
void mustRun(const std::vector<std::string>& argv) {
  auto r = nbx::test::run(argv, std::chrono::seconds(30));
  ASSERT_EQ(r.exitCode, 0) << argv[0] << " " << argv[1] << ":\n" << r.out;
}

// DER certificates and revocation lists of one test CA.
struct Pki {
  std::string ca, alice, bob, carol, crl, arl;
};

// Makes a self-signed CA, one certificate per user signed by it, and two revocation lists, each
// step reading files left by the one before. The same configuration file serves both openssl req
// and openssl ca; its CN is a placeholder, as each request passes -subj.
void makePki(const std::string& dir, Pki& pki) {
  const std::string cnf = dir + "/openssl.cnf";
  writeFile(cnf,
            "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"
            "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
            "[ca]\ndefault_ca = testca\n"
            "[testca]\ndatabase = " + dir + "/index.txt\ncrlnumber = " + dir + "/crlnumber\n"
            "default_md = sha256\ndefault_crl_days = 30\n");
  // openssl ca needs its database to exist; an empty one yields lists without revoked
  // certificates.
  writeFile(dir + "/index.txt", "");
  // openssl ca advances this number with each list, so the CRL and the ARL differ in their bytes
  // and a test can tell if one is returned for the other.
  writeFile(dir + "/crlnumber", "01\n");
  const std::string openssl = program("openssl");
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Takes the first list by value, so ecKey and the literal argument lists stay unchanged and can
  // be combined again.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  mustRun(with(with({openssl, "req", "-config", cnf, "-x509", "-extensions", "ca_ext"}, ecKey),
               {"-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-subj", "/CN=Test Root CA", "-days", "30"}));
  mustRun({openssl, "x509", "-in", dir + "/ca.pem", "-outform", "DER", "-out", dir + "/ca.der"});
  // Gives alice 2, bob 3 and carol 4; passing serials explicitly avoids a serial file.
  int serial = 2;
  for (const char* user : {"alice", "bob", "carol"}) {
    const std::string base = dir + "/" + user;
    mustRun(with(with({openssl, "req", "-config", cnf, "-new"}, ecKey),
                 {"-keyout", base + ".key", "-out", base + ".csr", "-subj", std::string("/CN=") + user}));
    mustRun({openssl, "x509", "-req", "-in", base + ".csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
             "-set_serial", std::to_string(serial++), "-days", "30", "-outform", "DER", "-out", base + ".der"});
  }
  for (const char* list : {"crl", "arl"}) {  // two lists with their own numbers
    const std::string base = dir + "/" + list;
    mustRun({openssl, "ca", "-config", cnf, "-gencrl", "-keyfile", dir + "/ca.key", "-cert", dir + "/ca.pem",
             "-out", base + ".pem"});
    mustRun({openssl, "crl", "-in", base + ".pem", "-outform", "DER", "-out", base + ".der"});
  }
  // The order must follow the members of Pki: ca, alice, bob, carol, crl, arl. All are strings, so
  // the compiler would not notice a swap.
  pki = {readFile(dir + "/ca.der"),    readFile(dir + "/alice.der"), readFile(dir + "/bob.der"),
         readFile(dir + "/carol.der"), readFile(dir + "/crl.der"),   readFile(dir + "/arl.der")};
}

// Parents precede their children, a blank line ends each entry, and "::" marks a base64 value. The
// entries are shaped for the tests: bob has three cn values, nocert has no certificate, empty has
// a mail of length zero, and carol sits one level below the other people. Changing them changes
// the counts the tests expect.
std::string directoryLdif(const Pki& pki) {
  std::ostringstream l;
  l << "dn: " << kRoot << "\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n\n"
    << "dn: " << kPeople << "\nobjectClass: organizationalUnit\nou: people\n\n"
    << "dn: " << kAlice << "\nobjectClass: inetOrgPerson\ncn: alice\nsn: alice\nmail: alice@example.test\n"
    << "userCertificate;binary:: " << base64(pki.alice) << "\n\n"
    << "dn: cn=bob," << kPeople << "\nobjectClass: inetOrgPerson\ncn: bob\ncn: Robert\ncn: Bobby\nsn: bob\n"
    << "userCertificate;binary:: " << base64(pki.bob) << "\n\n"
    << "dn: cn=nocert," << kPeople << "\nobjectClass: inetOrgPerson\ncn: nocert\nsn: nocert\n\n"
    << "dn: cn=empty," << kPeople << "\nobjectClass: inetOrgPerson\ncn: empty\nsn: empty\nmail:\n\n"
    << "dn: ou=staff," << kPeople << "\nobjectClass: organizationalUnit\nou: staff\n\n"
    << "dn: cn=carol,ou=staff," << kPeople << "\nobjectClass: inetOrgPerson\ncn: carol\nsn: carol\n"
    << "userCertificate;binary:: " << base64(pki.carol) << "\n\n"
    << "dn: ou=ca," << kRoot << "\nobjectClass: organizationalUnit\nou: ca\n\n"
    << "dn: " << kCa << "\nobjectClass: organizationalRole\nobjectClass: certificationAuthority\n"
    << "cn: Test Root CA\ncACertificate;binary:: " << base64(pki.ca) << "\n"
    << "certificateRevocationList;binary:: " << base64(pki.crl) << "\n"
    << "authorityRevocationList;binary:: " << base64(pki.arl) << "\n\n";
  return l.str();
}

// Probes the loopback port with a real connection and drops it at once; a refused connection
// simply means not yet.
bool acceptsConnections(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// What one call handed back, read and released again.
struct Outcome {
  // Not a result of the library, whose values are 0 to 2, so an Outcome that was never filled in
  // cannot pass for one.
  int result = -1;
  std::string error;
  std::vector<std::string> values;
};

// Marks slots the library has not written. It differs from null and from any pointer malloc
// returns, and is only compared, never dereferenced.
t_LdapValue* const kUntouched = reinterpret_cast<t_LdapValue*>(uintptr_t{1});

// The certificates are made once and shared by the whole suite, while each test gets its own
// directory, database, port and slapd. Tests describe a call with Query and run it through
// search(), which checks the array's rules and releases the values, so the test bodies only
// compare copies.
class DirectoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pkiDir_ = new TempHome();
    makePki(pkiDir_->root(), pki_);
  }
  static void TearDownTestSuite() {
    delete pkiDir_;
    pkiDir_ = nullptr;
  }

  void SetUp() override {
    // Stops here if making the certificates failed, rather than loading empty values into the
    // directory.
    ASSERT_FALSE(pki_.ca.empty());
    const std::string dir = home_.path("slapd");
    fs::create_directories(dir + "/db");
    const std::string conf = dir + "/slapd.conf";
    // maxsize is in bytes: 10485760 is 10 × 1024 × 1024, which caps the database at 10 MiB. The
    // schema files supply the object classes used in the LDIF.
    writeFile(conf, "include /etc/ldap/schema/core.schema\ninclude /etc/ldap/schema/cosine.schema\n"
                    "include /etc/ldap/schema/inetorgperson.schema\n"
                    "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
                    "pidfile " + dir + "/slapd.pid\nargsfile " + dir + "/slapd.args\n"
                    "database mdb\nmaxsize 10485760\nsuffix \"" + kRoot + "\"\nrootdn \"" + kAdmin + "\"\n"
                    "rootpw " + kPassword + "\ndirectory " + dir + "/db\n");
    writeFile(dir + "/data.ldif", directoryLdif(pki_));
    // slapadd writes the database files directly, so it has to finish before slapd opens them.
    mustRun({program("slapadd"), "-f", conf, "-l", dir + "/data.ldif"});
    // Chosen before the server starts, because the port goes into the URL it is told to listen on.
    port_ = nbx::test::freeTcpPort();
    // Bounded by timeout(1) too, should this process die without stopping it.
    slapd_ = nbx::test::Child({program("timeout"), "-k", "5", "300", program("slapd"), "-f", conf, "-h",
                               "ldap://127.0.0.1:" + std::to_string(port_) + "/", "-d", "0"},
                              dir + "/slapd.log");
    // The wait also ends when the process dies, so a bad configuration fails promptly; the next
    // check tells the two cases apart and shows the log. The option -d 0 keeps slapd in the
    // foreground, where timeout can watch it.
    ASSERT_TRUE(nbx::test::waitFor([&] { return !slapd_.running() || acceptsConnections(port_); }));
    ASSERT_TRUE(slapd_.running()) << readFile(dir + "/slapd.log");
  }

  // The defaults ask for userCertificate values in the whole tree as the administrator. Three
  // entries match but maxValues 3 has room for two, so a test that wants all of them must raise
  // it.
  struct Query {
    int what = 1;
    int scope = 3;
    const char* base = kRoot;
    const char* filter = nullptr;
    int maxValues = 3;
    const char* bindName = kAdmin;
    const char* password = kPassword;
    const char* host = "127.0.0.1";
    int port = 0;  // 0: the fixture's server
  };

  // Runs the search, checks the array's shape (values, then a null, nothing written past it) and
  // releases the values.
  Outcome search(const Query& q) {
    // One slot more than the library is told about: with maxValues 3 there are four, and slots[3]
    // must still hold the marker afterwards.
    std::vector<t_LdapValue*> slots(static_cast<std::size_t>(q.maxValues) + 1, kUntouched);
    char error[AMBREL_ERROR_TEXT_SIZE];
    // Filled with text so that a call which leaves the buffer alone shows up as a wrong message;
    // the terminator keeps it readable even then.
    std::memset(error, 'x', sizeof error - 1);
    error[sizeof error - 1] = '\0';
    Outcome o;
    o.result = Ambrel(q.host, static_cast<unsigned long>(q.port ? q.port : port_), q.bindName, q.password, q.base,
                      q.scope, q.what, q.filter, q.maxValues, slots.data(), error);
    o.error = error;
    std::size_t n = 0;
    // Stops at the marker as well as at null, so a missing closing null is reported by the checks
    // below instead of being followed as a pointer.
    while (n < slots.size() && slots[n] != nullptr && slots[n] != kUntouched) {
      const t_LdapValue* v = slots[n++];
      EXPECT_EQ(v->data == nullptr, v->length == 0);
      o.values.emplace_back(reinterpret_cast<const char*>(v->data), v->length);
    }
    // Strictly less, because the closing null needs one of the maxValues slots.
    EXPECT_LT(n, static_cast<std::size_t>(q.maxValues)) << "at most maxValues - 1 values";
    if (n < slots.size()) {
      EXPECT_EQ(slots[n], nullptr) << "the values end with a null pointer";
    }
    EXPECT_EQ(slots.back(), kUntouched) << "nothing written past the array";
    if (o.result != AMBREL_FOUND) {
      EXPECT_TRUE(o.values.empty());
    }
    // Passes the full array size, not the number of values; the release ends at the closing null.
    // The copies in o.values stay valid.
    LDAP_freeValues(q.maxValues, slots.data());
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(slots[i], nullptr);
    return o;
  }

  // For comparisons without order, since a directory server promises none for entries or values.
  static std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

  static TempHome* pkiDir_;
  static Pki pki_;
  TempHome home_;
  // Declared after home_ and so destroyed before it, while the directory with the database and log
  // still exists.
  nbx::test::Child slapd_;
  int port_ = 0;
};

TempHome* DirectoryTest::pkiDir_ = nullptr;
Pki DirectoryTest::pki_;

TEST_F(DirectoryTest, EachKindFetchesOnlyItsAttribute) {
  struct Case {
    int what;
    const char* base;
    std::string expected;
  };
  // The CA entry holds a CA certificate, a CRL and an ARL: each kind must bring back only its own.
  const Case cases[] = {
      {1, kAlice, pki_.alice},     {2, kCa, pki_.ca},           {3, kCa, pki_.crl},      {4, kCa, pki_.arl},
      {5, kAlice, "alice"},        {6, kAlice, "alice@example.test"}, {7, kRoot, "Example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Query q;
    q.what = c.what;
    q.base = c.base;
    // Base object only, so one entry is searched and a second value could only come from another
    // attribute of that same entry.
    q.scope = 1;
    Outcome o = search(q);
    EXPECT_EQ(o.result, AMBREL_FOUND);
    EXPECT_EQ(o.error, "");
    ASSERT_EQ(o.values.size(), 1u);
    EXPECT_EQ(o.values[0], c.expected);
  }
}

TEST_F(DirectoryTest, ScopesReachBaseOneLevelAndSubtree) {
  struct Case {
    const char* base;
    int scope;
    std::set<std::string> expected;
  };
  // The first case finds nothing because the people entry itself has no certificate: the default
  // filter rejects it, giving "No entries found" rather than the text about a missing attribute.
  const Case cases[] = {
      {kPeople, 1, {}},
      {kAlice, 1, {pki_.alice}},
      {kPeople, 2, {pki_.alice, pki_.bob}},  // carol lies one level deeper
      {kPeople, 3, {pki_.alice, pki_.bob, pki_.carol}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " scope " << c.scope);
    Query q;
    q.base = c.base;
    q.scope = c.scope;
    // Room for nine values, so an entry wrongly within reach would show up instead of being cut
    // off.
    q.maxValues = 10;
    Outcome o = search(q);
    if (c.expected.empty()) {
      EXPECT_EQ(o.result, AMBREL_NOT_FOUND);
      EXPECT_EQ(o.error, "No entries found");
    } else {
      EXPECT_EQ(o.result, AMBREL_FOUND);
      EXPECT_EQ(o.error, "");
      // Compared apart from the set, which would hide a value returned twice.
      EXPECT_EQ(o.values.size(), c.expected.size());
      EXPECT_EQ(asSet(o.values), c.expected);
    }
  }
}

TEST_F(DirectoryTest, StoresAtMostMaxValuesMinusOne) {
  const std::set<std::string> all = {pki_.alice, pki_.bob, pki_.carol};
  // With three certificates in the tree, these give 1, 2, 3 and 3 values: too little room twice,
  // an exact fit, and a slot to spare.
  for (int maxValues : {2, 3, 4, 5}) {
    SCOPED_TRACE(maxValues);
    Query q;
    q.maxValues = maxValues;
    Outcome o = search(q);
    EXPECT_EQ(o.result, AMBREL_FOUND);
    EXPECT_EQ(o.values.size(), std::min<std::size_t>(3, maxValues - 1));
    for (const auto& v : o.values) EXPECT_TRUE(all.count(v));
    // No duplicates: together with the check above, each stored value is a different one of the
    // three, whichever the server sent first.
    EXPECT_EQ(asSet(o.values).size(), o.values.size());
  }
  // Several values of one entry count one by one.
  Query cn;
  // One entry with three cn values meets the default room for two, so collecting has to stop in
  // the middle of a value list.
  cn.what = 5;
  cn.filter = "(cn=bob)";
  Outcome o = search(cn);
  EXPECT_EQ(o.result, AMBREL_FOUND);
  ASSERT_EQ(o.values.size(), 2u);
  EXPECT_TRUE(std::set<std::string>({"bob", "Robert", "Bobby"}).count(o.values[1]));
}

// With room for no value the array looks the same in both cases, so only the result and the text
// can tell whether the attribute exists.
TEST_F(DirectoryTest, MaxValuesOneLeavesRoomOnlyForTheNull) {
  Query q;
  q.maxValues = 1;
  q.filter = "(cn=alice)";
  Outcome withValue = search(q);
  EXPECT_EQ(withValue.result, AMBREL_FOUND);
  EXPECT_EQ(withValue.error, "");
  q.filter = "(cn=nocert)";
  Outcome without = search(q);
  EXPECT_EQ(without.result, AMBREL_NOT_FOUND);
  EXPECT_EQ(without.error, "Entity found but not with the requested attribute");
}

// The filter decides which entries match, while what still decides which attribute comes back:
// matching on cn or sn does not return cn or sn.
TEST_F(DirectoryTest, CallersFilterKeepsTheKindsAttribute) {
  Query q;
  q.filter = "(cn=bob)";
  Outcome bob = search(q);
  EXPECT_EQ(bob.result, AMBREL_FOUND);
  ASSERT_EQ(bob.values.size(), 1u);
  EXPECT_EQ(bob.values[0], pki_.bob);

  q.what = 6;
  q.filter = "(sn=alice)";
  Outcome mail = search(q);
  ASSERT_EQ(mail.values.size(), 1u);
  EXPECT_EQ(mail.values[0], "alice@example.test");

  // The filter matches an entry that lacks the attribute.
  q.what = 1;
  // The kind's default filter would have skipped this entry. With the caller's filter the search
  // counts one entry and then meets no value, which leads to the second not-found text.
  q.filter = "(cn=nocert)";
  Outcome none = search(q);
  EXPECT_EQ(none.result, AMBREL_NOT_FOUND);
  EXPECT_EQ(none.error, "Entity found but not with the requested attribute");
}

// An empty value still counts as found and takes a slot; it must not be mistaken for a missing
// attribute.
TEST_F(DirectoryTest, ZeroLengthValueHasNoDataBlock) {
  Query q;
  q.what = 6;
  q.filter = "(cn=empty)";
  Outcome o = search(q);  // search() checks data is null exactly when the length is 0
  EXPECT_EQ(o.result, AMBREL_FOUND);
  ASSERT_EQ(o.values.size(), 1u);
  EXPECT_EQ(o.values[0], "");
}

// The configuration has no access rules, and slapd then lets everyone read, so the entry is
// visible without credentials.
TEST_F(DirectoryTest, AnonymousBind) {
  Query q;
  q.bindName = nullptr;
  q.password = nullptr;
  q.base = kAlice;
  q.scope = 1;
  Outcome o = search(q);
  EXPECT_EQ(o.result, AMBREL_FOUND);
  ASSERT_EQ(o.values.size(), 1u);
  EXPECT_EQ(o.values[0], pki_.alice);
}

// Each query departs from the defaults in one point, so the text names the step that stopped the
// call. search() also checks that none of them hands back a value.
TEST_F(DirectoryTest, FailuresReportTheirText) {
  struct Case {
    const char* name;
    Query query;
    int result;
    const char* error;
  };
  Query wrongPassword;
  wrongPassword.password = "wrong";
  Query unreachable;
  // A port picked as free, with no server started on it, so the connection is refused.
  unreachable.port = nbx::test::freeTcpPort();
  Query badPort;
  // Above 65535, so the call ends before ldap_init is reached, though it reports that text.
  badPort.port = 70000;
  Query noEntry;
  noEntry.filter = "(cn=nobody)";
  Query missingBase;
  // A base that does not exist is an error from the server, hence a failure; a filter without
  // matches under an existing base is only not found.
  missingBase.base = "ou=missing,dc=example,dc=test";
  Query badFilter;
  // The client library rejects this filter while encoding the request, so it is not sent to the
  // server.
  badFilter.filter = "(cn=";
  const Case cases[] = {
      {"wrong password", wrongPassword, AMBREL_FAILED, "ldap_simple_bind_s failed (Invalid credentials)"},
      {"unreachable server", unreachable, AMBREL_FAILED, "ldap_connect failed (Can't contact LDAP server)"},
      {"port out of range", badPort, AMBREL_FAILED, "ldap_init failed"},
      {"no entry", noEntry, AMBREL_NOT_FOUND, "No entries found"},
      {"missing base", missingBase, AMBREL_FAILED, "ldap_search_s failed (No such object)"},
      {"bad filter", badFilter, AMBREL_FAILED, "ldap_search_s failed (Bad search filter)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = search(c.query);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.error, c.error);
  }
}

// Covers a failing and a succeeding call, since both touch the error text: one to write the
// reason, the other to clear it. The same array serves both, as the first call leaves only a null
// in slot 0.
TEST_F(DirectoryTest, NoErrorBufferIsAccepted) {
  t_LdapValue* values[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(Ambrel("127.0.0.1", static_cast<unsigned long>(port_), kAdmin, "wrong", kRoot, 3, 1, nullptr, 3, values,
                   nullptr),
            AMBREL_FAILED);
  EXPECT_EQ(Ambrel("127.0.0.1", static_cast<unsigned long>(port_), kAdmin, kPassword, kAlice, 1, 1, nullptr, 3,
                   values, nullptr),
            AMBREL_FOUND);
  ASSERT_NE(values[0], nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[0]->data), values[0]->length), pki_.alice);
  EXPECT_EQ(values[1], nullptr);
  LDAP_freeValues(3, values);
}

TEST_F(DirectoryTest, FreeValuesStopsAtCountOrFirstNull) {
  t_LdapValue* values[4] = {};
  // maxValues 4 is an exact fit: three certificates in slots 0 to 2 and the null in slot 3.
  ASSERT_EQ(Ambrel("127.0.0.1", static_cast<unsigned long>(port_), kAdmin, kPassword, kRoot, 3, 1, nullptr, 4,
                   values, nullptr),
            AMBREL_FOUND);
  ASSERT_NE(values[2], nullptr);
  LDAP_freeValues(0, values);
  LDAP_freeValues(5, nullptr);
  EXPECT_NE(values[0], nullptr);
  // Releases slot 0 alone and clears it, which sets up the next call: a null at the front hides
  // the values behind it.
  LDAP_freeValues(1, values);
  EXPECT_EQ(values[0], nullptr);
  EXPECT_NE(values[1], nullptr);
  LDAP_freeValues(4, values);  // stops at the empty slot 0
  EXPECT_NE(values[1], nullptr);
  // Starting one slot later reaches the two remaining values. The count of 100 exceeds the array,
  // but slot 3 holds the null that ends the loop before it runs past the end.
  LDAP_freeValues(100, values + 1);  // stops at the null after the last value
  EXPECT_EQ(values[1], nullptr);
  EXPECT_EQ(values[2], nullptr);
}

// Argument checks come first, in their order, and no connection is made for them.
TEST(AmbrelArguments, CheckedInOrderBeforeAnyConnection) {
  // A listening socket stands in for the server. Nothing accepts on it, but the kernel completes
  // the handshake, so any connection attempt would make it readable.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  // The bind used port 0, which lets the system choose; this reads back the port it chose.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const unsigned long port = ntohs(a.sin_port);

  struct Case {
    const char* host;
    const char* base;
    bool values;
    int maxValues, scope, what;
    const char* error;
  };
  const char* h = "127.0.0.1";
  const char* b = kRoot;
  // Rows with several bad arguments pin the order: a null host with zeros elsewhere reports the
  // null, the same zeros with valid pointers report maxValues, and with maxValues 3 the scope
  // comes before what. The last row uses 8, one past the seven kinds.
  const Case cases[] = {
      {nullptr, b, true, 3, 3, 1, "A parameter is NULL"},
      {h, nullptr, true, 3, 3, 1, "A parameter is NULL"},
      {h, b, false, 3, 3, 1, "A parameter is NULL"},
      {nullptr, b, true, 0, 0, 0, "A parameter is NULL"},
      {h, b, true, 0, 0, 0, "Invalid maxValues parameter value"},
      {h, b, true, -1, 3, 1, "Invalid maxValues parameter value"},
      {h, b, true, 3, 0, 0, "Invalid 'limit' parameter"},
      {h, b, true, 3, 4, 1, "Invalid 'limit' parameter"},
      {h, b, true, 3, 3, 0, "Invalid 'what' parameter"},
      {h, b, true, 3, 1, 8, "Invalid 'what' parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    t_LdapValue* values[3] = {kUntouched, kUntouched, kUntouched};
    // Starts with old text, so the comparison proves that it was replaced.
    char error[AMBREL_ERROR_TEXT_SIZE] = "stale";
    EXPECT_EQ(Ambrel(c.host, port, kAdmin, kPassword, c.base, c.scope, c.what, nullptr, c.maxValues,
                     c.values ? values : nullptr, error),
              AMBREL_FAILED);
    EXPECT_STREQ(error, c.error);
    // The same call without an error buffer must fail alike, and still before connecting.
    EXPECT_EQ(Ambrel(c.host, port, kAdmin, kPassword, c.base, c.scope, c.what, nullptr, c.maxValues,
                     c.values ? values : nullptr, nullptr),
              AMBREL_FAILED);
    pollfd p{listener, POLLIN, 0};
    // The timeout of 0 only asks whether a connection is already waiting; both calls above have
    // returned by then.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was attempted";
  }
  ::close(listener);
}

}  // namespace
