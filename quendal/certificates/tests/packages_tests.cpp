// The package records, the parameter files and the package store: the rules as tables of cases,
// each failure provoked on real files, the pre-shared key enciphered on a software token.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/paths.h"
#include "certificates/packagejournal.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "package_test_files.h"
#include "certificates/stores.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

namespace package_files_test {

using package_test::A;
using package_test::Exists;
using package_test::LogIn;
using package_test::ReadFile;
using package_test::WriteFile;


// A tunnel of version 1 with every choice a proposal needs.
VPNInformation Tunnel() {
  VPNInformation r;
  r.SetRemoteDeviceAddress(0x0A000002);
  r.SetRemoteIkeId("peer.example");
  r.SetIkeLifetime(3600);
  r.SetIkeEncryption(A(kIpsecAes256Cbc));
  r.SetIkeIntegrity(A(kIpsecHmacSha256));
  r.SetIkeDhGroup(A(kIpsecModp1536));
  r.SetIkePrf(A(kIpsecPrfSha256));
  r.SetPreSharedKeyAuthentication(1);
  r.SetDeadPeerDetection(1);
  r.SetDpdDelay(30);
  r.SetLocalSubnetAddress(0xC0A80100);
  r.SetLocalSubnetMask(0xFFFFFF00);
  r.SetRemoteSubnetAddress(0xC0A80200);
  r.SetRemoteSubnetMask(0xFFFF0000);
  r.SetEspLifetime(28800);
  r.SetEspEncryption(A(kIpsecAes256Cbc));
  r.SetEspIntegrity(A(kIpsecHmacSha1));
  r.SetEspDhGroup(A(kIpsecModp1536));
  r.SetEspEsn(A(kIpsecEsnAuto));
  return r;
}

// ---- the records ----------------------------------------------------------------------------------

TEST(PackageRecords, RequiredVersionInItsOrder) {
  // The rows pair each IKE choice that raises the version to 2 with the same choice made for ESP,
  // which leaves it at 1. For ESN, a fixed esn or noesn needs version 2, while offering both, or
  // no choice at all, stays at 1.
  struct Case {
    const char* what;
    std::function<void(VPNInformation&)> change;
    int version;
  } cases[] = {
      {"version-1 choices", [](VPNInformation&) {}, 1},
      {"GCM for IKE", [](VPNInformation& r) { r.SetIkeEncryption(A(kIpsecAes256Gcm)); }, 2},
      {"CTR for IKE", [](VPNInformation& r) { r.SetIkeEncryption(A(kIpsecAes256Ctr)); }, 2},
      {"GCM for ESP only", [](VPNInformation& r) { r.SetEspEncryption(A(kIpsecAes256Gcm)); }, 1},
      {"ECP256 for IKE", [](VPNInformation& r) { r.SetIkeDhGroup(A(kIpsecEcp256)); }, 2},
      {"Brainpool for IKE", [](VPNInformation& r) { r.SetIkeDhGroup(A(kIpsecBrainpoolP256r1)); }, 2},
      {"ECP256 for ESP only", [](VPNInformation& r) { r.SetEspDhGroup(A(kIpsecEcp256)); }, 1},
      {"ecsdsa", [](VPNInformation& r) { r.SetCertificateAlgorithm(A(kIpsecEcsdsa)); }, 2},
      {"ecdsa", [](VPNInformation& r) { r.SetCertificateAlgorithm(A(kIpsecEcdsa)); }, 1},
      {"ESN esn", [](VPNInformation& r) { r.SetEspEsn(A(kIpsecEsn)); }, 2},
      {"ESN noesn", [](VPNInformation& r) { r.SetEspEsn(A(kIpsecNoEsn)); }, 2},
      {"ESN absent", [](VPNInformation& r) { r.SetEspEsn(std::nullopt); }, 1},
      {"IKE encryption absent", [](VPNInformation& r) { r.SetIkeEncryption(std::nullopt); }, 1},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh tunnel. With a shared record the GCM row would leave version 2
    // behind, and the later rows that expect 1 would fail.
    VPNInformation r = Tunnel();
    c.change(r);
    EXPECT_EQ(Package::GetRequiredVersion(r), c.version) << c.what;
  }
  Package empty;
  EXPECT_EQ(empty.GetVersion(), 1);
  EXPECT_EQ(empty.ComputeVersion(), 1);
  VPNInformationList list{Tunnel(), Tunnel()};
  // Only the second tunnel needs version 2, so the package must look at its whole list and take
  // the highest need, not that of the first tunnel.
  list[1].SetEspEsn(A(kIpsecNoEsn));
  Package p(nullptr, "a", "p", "n", "c", 1, "id", &list);
  EXPECT_EQ(p.GetVersion(), 2) << "the constructor computes the version";
  // A null list empties the package's tunnels and computes the version anew, so it falls back from
  // 2 to 1.
  p.SetVpnInformationList(nullptr);
  EXPECT_EQ(p.GetVersion(), 1);
  EXPECT_TRUE(p.GetVpnInformationList().empty());
}

// Two judgements are checked apart: one keyword for one kind of algorithm line, as the file reader
// meets them, and a whole record, where a missing choice can fail too.
TEST(PackageRecords, KeywordsAndFullIpsecDrRules) {
  EXPECT_EQ(ParseIpsecAlgorithmKeyword("esn"), A(kIpsecEsn));
  EXPECT_EQ(ParseIpsecAlgorithmKeyword("esn-noesn"), A(kIpsecEsnAuto));
  EXPECT_EQ(ParseIpsecAlgorithmKeyword("ecp256bp"), A(kIpsecBrainpoolP256r1));
  // Keywords match whole and in lower case: capitals, a trailing blank and a mere beginning such
  // as "sha" give no value instead of a near match.
  for (const char* none : {"AES256", "", "aes256 ", "sha"}) EXPECT_FALSE(ParseIpsecAlgorithmKeyword(none)) << none;

  struct Case {
    // The same keyword can pass under one kind and fail under another. Kind 4 accepts a word that
    // is no keyword and kind 9 an empty text, while 0 and 10 refuse keywords that kinds 1 and 8
    // accept.
    int kind;
    const char* keyword;
    bool allowed;
  } cases[] = {
      {1, "aes256gcm128", true}, {1, "aes256ctr", true}, {1, "aes256", false}, {5, "aes256ctr", true},
      {2, "sha256", true},       {6, "sha1", false},     {3, "ecp256", true},  {7, "ecp256bp", true},
      {7, "modp1536", false},    {4, "anything", true},  {9, "", true},        {8, "esn", true},
      {8, "noesn", false},       {0, "aes256gcm128", false}, {10, "esn", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsFullIpsecDrAlgorithmKeyword(c.kind, c.keyword), c.allowed) << c.kind << " " << c.keyword;

  VPNInformation r = Tunnel();
  r.SetIkeEncryption(A(kIpsecAes256Gcm));
  // With GCM the record passes although it names no separate integrity algorithm, for IKE here and
  // for ESP below. Naming SHA-256 for ESP later on does not spoil the result either.
  r.SetIkeIntegrity(std::nullopt);
  r.SetIkeDhGroup(A(kIpsecBrainpoolP256r1));
  r.SetEspEncryption(A(kIpsecAes256Gcm));
  r.SetEspIntegrity(std::nullopt);
  r.SetEspDhGroup(A(kIpsecBrainpoolP256r1));
  r.SetEspEsn(A(kIpsecEsn));
  EXPECT_TRUE(r.IsFullIpsecDrCompliant());
  r.SetEspIntegrity(A(kIpsecHmacSha256));
  EXPECT_TRUE(r.IsFullIpsecDrCompliant());
  // Offering both ESN forms fails the rule even though esn is among them; the choice has to be esn
  // alone.
  r.SetEspEsn(A(kIpsecEsnAuto));
  EXPECT_FALSE(r.IsFullIpsecDrCompliant());
  r.SetEspEsn(std::nullopt);
  EXPECT_FALSE(r.IsFullIpsecDrCompliant()) << "an absent choice the rule names fails it";
}

// The look-up by name wants an exact match and a device of the Halvex model. A look-up that finds
// nothing also drops the device set before, so a package never keeps a device under another name.
TEST(PackageRecords, DeviceByExactNameAmongHalvexDevicesOnly) {
  COsmalDevice halvex(2);
  halvex.SetName("gw");
  halvex.SetDeviceModel(ModelHalvex);
  CZephDevice zeph;
  zeph.SetName("zeph");
  // The list holds plain pointers to these local objects, so both must be taken out before the
  // test returns, or later look-ups would read dead objects. The checks in between are EXPECTs,
  // which let the test run on to the removal.
  GetZephDeviceList()->push_back(&zeph);
  GetZephDeviceList()->push_back(&halvex);
  Package p;
  p.SetDeviceByName("gw");
  EXPECT_EQ(p.GetDevice(), &halvex);
  EXPECT_EQ(p.GetDeviceName(), "gw");
  // "zeph" is in the list but is no Halvex device, "GW" differs in case only, and "g" is just the
  // beginning of the name; all of them must leave the package without a device.
  for (const char* other : {"zeph", "GW", "", "g"}) {
    p.SetDeviceByName(other);
    EXPECT_EQ(p.GetDevice(), nullptr) << other;
  }
  EXPECT_EQ(p.GetDeviceName(), "");
  GetZephDeviceList()->remove(&zeph);
  GetZephDeviceList()->remove(&halvex);
}

TEST(PackageRecords, PrefixLengthsAndLookUp) {
  // The expected lengths follow from counting the leading one bits of each octet, adding them up
  // and stopping at the first octet that has none. 0xFF80FF00 gives 8 + 1 + 8 = 17, 0xFFF0F000
  // gives 8 + 4 + 4 = 16, 0xFF00FF00 stops after 8, and 0x7FFFFFFF gives 0 because its first octet
  // starts with a zero bit.
  const std::pair<std::uint32_t, int> masks[] = {
      {0xFFFFFF00, 24}, {0xFFFFFFFF, 32}, {0, 0},         {0xFF00FF00, 8}, {0xFF80FF00, 17},
      {0xFFFFFFFE, 31}, {0x80000000, 1},  {0x7FFFFFFF, 0}, {0xFFF0F000, 16},
  };
  for (auto [mask, length] : masks) EXPECT_EQ(MaskToPrefixLength(mask), length) << std::hex << mask;

  PackageList list{std::make_shared<Package>(), std::make_shared<Package>(), std::make_shared<Package>()};
  list[0]->SetName("a");
  list[1]->SetName("b");
  list[2]->SetName("b");
  // Two packages are called "b"; the look-up returns the first in list order. It heeds case and
  // gives null when nothing matches or the list is empty.
  EXPECT_EQ(FindPackageByName(list, "b"), list[1]);
  EXPECT_EQ(FindPackageByName(list, "B"), nullptr);
  EXPECT_EQ(FindPackageByName({}, "a"), nullptr);
}

// The journal gets a flag that a key is present, not its text. That flag is separate from the one
// for the kind of authentication, which stays set in this tunnel even when the key is emptied.
TEST(PackageRecords, JournalValuesNeverCarryTheKey) {
  VPNInformation r = Tunnel();
  r.SetPreSharedKey("s3cret");
  r.SetIkeIntegrity(std::nullopt);
  const JournalVpnValues v = VpnJournalValues(r);
  EXPECT_TRUE(v.keySet);
  EXPECT_TRUE(v.preSharedKey);
  EXPECT_EQ(v.ikeEncryption, "aes256");
  EXPECT_EQ(v.ikeIntegrity, "") << "no choice, an empty value";
  EXPECT_EQ(v.espEsn, "esn-noesn");
  EXPECT_EQ(v.dpdDelay, 30);
  r.SetPreSharedKey("");
  EXPECT_FALSE(VpnJournalValues(r).keySet);
  Package p(nullptr, "", "", "pkg", "", 0x0A000001, "id", nullptr);
  const JournalPackageValues pv = PackageJournalValues(p);
  EXPECT_EQ(pv.name, "pkg");
  // A package without a device gives an empty device name, so callers need no null check of their
  // own.
  EXPECT_EQ(pv.deviceName, "");
  EXPECT_EQ(pv.localIpsecAddress, 0x0A000001u);
  EXPECT_EQ(pv.localIkeId, "id");
}

// ---- the files --------------------------------------------------------------------------------------

class PackageFiles : public ::testing::Test {
 protected:
  // Both folders must exist before a test writes straight into them, as several do without going
  // through the save functions.
  void SetUp() override {
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserObjectsDirectory()));
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory()));
  }
  // The ids come in the order the messages were shown, so a comparison checks number and order as
  // well as kind. They pile up until ui.clear(), which is why long tests clear between their
  // stages.
  std::vector<unsigned> shown() const {
    std::vector<unsigned> ids;
    for (const auto& m : ui.messages()) ids.push_back(m.stringId);
    return ids;
  }
  std::string params(const std::string& name) const { return GetUserPackagesDirectory() + "/" + name + ".params"; }
  std::string store() const { return GetUserObjectsDirectory() + "/Packages.dat"; }
  // A package read from parameter-file text (the version line added).
  Package Parse(const std::string& body, int drCheck = 0, const std::string& version = "VERSION=2") {
    // The preset name tells whether a Name= line was applied: if the reader skips it or stops
    // before it, "from-store" is still there.
    Package p;
    p.SetName("from-store");
    EXPECT_TRUE(ParsePackageParameters(version + "\r\n" + body, p, drCheck));
    return p;
  }

  // Members are built in this order and destroyed in reverse. The home comes first so that it
  // outlives the rest, and the presenter and the host each stand before the scope object that
  // refers to them.
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  DefaultModelHost host;
  ScopedModelHost scoped{host};
};

// The first tunnel is compared byte by byte as text, then both go through a read and are compared
// as records. A change to the layout fails the first half even when reader and writer still agree
// with each other.
TEST_F(PackageFiles, ParameterFileByteForByteAndBack) {
  VPNInformationList list{Tunnel(), Tunnel()};
  list[0].SetPreSharedKeyAuthentication(0);
  list[0].SetCertificateAuthentication(1);  // no certificate algorithm: written "ecdsa"
  list[1].SetIkeIntegrity(std::nullopt);
  // -1 is also what an empty delay line reads as, so the value survives the round trip and stays
  // distinct from a delay of 0.
  list[1].SetDpdDelay(-1);
  // The id holds an equals sign, a comma and letters outside ASCII. Each é is two bytes of UTF-8
  // in memory but the single byte E9 in the file, and must come back as UTF-8.
  list[1].SetRemoteIkeId("CN=peer, O=Société");
  Package p(nullptr, "", "", "tunnels", "two tunnels", 0x0A000001, "local.id", &list);
  // The first argument is the package's former name. An empty one means there is no earlier file
  // to rename.
  ASSERT_EQ(WritePackageParameterFile("", &p), 1);
  const std::string record0 =
      "\r\n[VPN Information]\r\nRemote device address=10.0.0.2\r\nRemote IKE ID=peer.example\r\n"
      "UDP encapsulation for ESP=FALSE\r\nIKE lifetime=3600\r\nIKE encryption algorithm=aes256\r\n"
      "IKE integrity algorithm=sha256\r\nIKE Diffie-Hellman algorithm=modp1536\r\nIKE PRF algorithm=prfsha256\r\n"
      "Authentication type=Certificate\r\nAuthentication certificate algorithm=ecdsa\r\nPRE-shared key=\r\n"
      "Dead peer detection activated=TRUE\r\nDead peer detection probe delay=30\r\n"
      "Local subnet address=192.168.1.0\r\nLocal subnet mask=255.255.255.0\r\n"
      "Remote subnet address=192.168.2.0\r\nRemote subnet mask=255.255.0.0\r\nESP lifetime=28800\r\n"
      "ESP encryption algorithm=aes256\r\nESP integrity algorithm=sha1\r\nESP Diffie-Hellman algorithm=modp1536\r\n"
      "ESP ESN algorithm=esn-noesn\r\n";
  const std::string bytes = ReadFile(params("tunnels"));
  // The comparison runs from the start of the file to the end of the first tunnel section: the
  // position of the section's leading line break plus the length of record0. The second section is
  // checked by single lines below.
  EXPECT_EQ(bytes.substr(0, bytes.find("\r\n[VPN Information]", 0) + record0.size()),
            "VERSION=2\r\n\r\n-------------------\r\nName=tunnels\r\nComments=two tunnels\r\nDevice name=\r\n"
            "Local IPSEC address=10.0.0.1\r\nLocal IKE ID=local.id\r\n" +
                record0);
  EXPECT_NE(bytes.find("Remote IKE ID=CN=peer, O=Soci\xe9t\xe9\r\n"), std::string::npos) << "Windows-1252 on disk";
  EXPECT_NE(bytes.find("IKE integrity algorithm=\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("Authentication type=Pre-shared key\r\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(params("tunnels").c_str(), &st), 0);
  // Only the owner may read or write the file, since it can carry pre-shared keys.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Package back;
  // Only the path is given beforehand; name, comments, address, id and tunnels must all come from
  // the file.
  back.SetParamsPath(params("tunnels"));
  ASSERT_EQ(ReadPackageParameterFile(back, 0), 1);
  EXPECT_EQ(back.GetName(), "tunnels");
  EXPECT_EQ(back.GetComments(), "two tunnels");
  EXPECT_EQ(back.GetLocalIpsecAddress(), 0x0A000001u);
  EXPECT_EQ(back.GetLocalIkeId(), "local.id");
  ASSERT_EQ(back.GetVpnInformationList().size(), 2u);
  VPNInformationList expected = list;
  for (VPNInformation& r : expected) r.SetCertificateAlgorithm(A(kIpsecEcdsa));  // absent: written "ecdsa"
  EXPECT_TRUE(back.GetVpnInformationList()[0] == expected[0]);
  EXPECT_TRUE(back.GetVpnInformationList()[1] == expected[1]);
  EXPECT_EQ(back.GetFullIpsecDrCompliant(), 0);
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(PackageFiles, ReadingRulesAndTheirMends) {
  // Keys match at the start of the stripped line only; the value is the rest of it.
  Package p = Parse("Comments=see Name=x\r\nLocal IKE ID=C=FR/O=o/commonName=gw\r\n  Name=  spaced  \r\n");
  EXPECT_EQ(p.GetComments(), "see Name=x");
  EXPECT_EQ(p.GetLocalIkeId(), "C=FR/O=o/commonName=gw");
  EXPECT_EQ(p.GetName(), "  spaced") << "blanks after the key are kept, the line's ends stripped";
  EXPECT_EQ(Parse("Comments=c\r\n").GetName(), "from-store") << "no Name= line keeps the store's";
  EXPECT_EQ(Parse("Name=v1\r\n", 0, "VERSION=1").GetName(), "v1");
  EXPECT_EQ(Parse("Name=lf\nComments=only\n").GetComments(), "only") << "LF endings read";
  // The header VERSION=VERSION=7 is still accepted, and a VERSION= inside a later line is ordinary
  // text that belongs to the name.
  EXPECT_EQ(Parse("Name=x VERSION= y\r\n", 0, "VERSION=VERSION=7").GetName(), "x VERSION= y");
  Package unversioned;
  // A misspelt header makes the parse fail before any line is applied, so the name stays empty. An
  // empty text is a different case: it succeeds and changes nothing.
  EXPECT_FALSE(ParsePackageParameters("VERSON=2\r\nName=x\r\n", unversioned, 0));
  EXPECT_EQ(unversioned.GetName(), "");
  EXPECT_TRUE(ParsePackageParameters("", unversioned, 0)) << "an empty file reads as nothing";

  // The first section gathers malformed values, the second shows that each section starts a new
  // record with its own defaults. None of these values makes the parse fail; each falls back to
  // something fixed.
  Package r = Parse(
      "Remote device address=1.2.3.4\r\n"  // before any section: ignored
      "[VPN Information]\r\n"
      "Remote device address=10.0.0.256\r\nUDP encapsulation for ESP=true\r\nIKE lifetime=\r\n"
      "Dead peer detection activated=TRUE\r\nDead peer detection probe delay=\r\n"
      "ESP lifetime=  42xyz\r\nLocal subnet address= 192.168.1.0\r\nIKE encryption algorithm=AES256\r\n"
      "Authentication type=certificate\r\n"
      " [VPN Information] \r\nRemote IKE ID= spaced id\r\nAuthentication type=Certificate\r\n"
      "Dead peer detection probe delay=-5\r\nESP lifetime=abc\r\n");
  ASSERT_EQ(r.GetVpnInformationList().size(), 2u);
  const VPNInformation& a = r.GetVpnInformationList()[0];
  // The octet 256 is out of range, and the whole address becomes 0xFFFFFFFF rather than 0 or a
  // wrapped value.
  EXPECT_EQ(a.GetRemoteDeviceAddress(), 0xFFFFFFFFu);
  EXPECT_EQ(a.GetUdpEncapsulation(), 0) << "only TRUE sets a flag";
  EXPECT_EQ(a.GetIkeLifetime(), 0);
  EXPECT_EQ(a.GetDeadPeerDetection(), 1);
  // An empty delay gives -1 while an empty lifetime gives 0, so the two number fields must not
  // share one default.
  EXPECT_EQ(a.GetDpdDelay(), -1);
  // Numbers are read after skipping blanks and up to the first character that is no digit: "
  // 42xyz" gives 42, and "abc" in the second section gives 0.
  EXPECT_EQ(a.GetEspLifetime(), 42);
  EXPECT_EQ(a.GetLocalSubnetAddress(), 0xC0A80100u);
  EXPECT_FALSE(a.GetIkeEncryption()) << "an unknown keyword is no choice";
  // The type is compared with case: "certificate" is not "Certificate", so this section ends up
  // with pre-shared key authentication.
  EXPECT_EQ(a.GetCertificateAuthentication(), 0);
  EXPECT_EQ(a.GetPreSharedKeyAuthentication(), 1);
  const VPNInformation& b = r.GetVpnInformationList()[1];
  // The blank after the equals sign belongs to an id, whereas the address in the first section is
  // read past such a blank.
  EXPECT_EQ(b.GetRemoteIkeId(), " spaced id");
  EXPECT_EQ(b.GetCertificateAuthentication(), 1);
  EXPECT_EQ(b.GetPreSharedKeyAuthentication(), 0);
  EXPECT_EQ(b.GetDpdDelay(), -5);
  EXPECT_EQ(b.GetEspLifetime(), 0);
  EXPECT_EQ(b.GetRemoteDeviceAddress(), 0u) << "a section without the line keeps the new record's value";
}

TEST_F(PackageFiles, FullIpsecDrFlagAndCheck) {
  const std::string compliantLine = "IKE encryption algorithm=aes256gcm128\r\n";
  const std::string failingLine = "IKE encryption algorithm=aes256\r\n";
  // Without the check the flag holds only when every algorithm line passes (not just the last).
  EXPECT_EQ(Parse("[VPN Information]\r\n" + failingLine + compliantLine).GetFullIpsecDrCompliant(), 0);
  // The empty ESN line does not count against the flag in the file. A record judged by
  // IsFullIpsecDrCompliant differs here: there an absent ESN choice fails.
  EXPECT_EQ(Parse("[VPN Information]\r\n" + compliantLine + "ESP ESN algorithm=\r\n").GetFullIpsecDrCompliant(), 1);
  EXPECT_EQ(Parse("Name=n\r\n").GetFullIpsecDrCompliant(), 0) << "no algorithm line: the flag is left";
  // An algorithm line before any section changes the flag only.
  Package early = Parse(compliantLine + "Name=n\r\n");
  EXPECT_EQ(early.GetFullIpsecDrCompliant(), 1);
  EXPECT_TRUE(early.GetVpnInformationList().empty());
  // With the check the first failing line ends the reading, its own choice unapplied.
  Package checked = Parse("[VPN Information]\r\nIKE lifetime=10\r\n" + failingLine +
                              "ESP lifetime=99\r\n[VPN Information]\r\nName=late\r\n",
                          1);
  EXPECT_EQ(checked.GetFullIpsecDrCompliant(), 0);
  // The lifetime of 10 stands before the failing line and is kept. The ESP lifetime of 99, the
  // second section and Name=late stand after it and leave no trace. The parse itself still returns
  // true, as Parse expects: stopping early is no read failure.
  ASSERT_EQ(checked.GetVpnInformationList().size(), 1u);
  EXPECT_EQ(checked.GetVpnInformationList()[0].GetIkeLifetime(), 10);
  EXPECT_FALSE(checked.GetVpnInformationList()[0].GetIkeEncryption());
  EXPECT_EQ(checked.GetVpnInformationList()[0].GetEspLifetime(), 0);
  EXPECT_EQ(checked.GetName(), "from-store");
  EXPECT_EQ(Parse(failingLine + "Name=n\r\n", 1).GetName(), "from-store") << "before any section too";
}

// The stages share one presenter and one folder, so their order matters: big.params, written for
// the cut write, is the file that the rename stage starts from.
TEST_F(PackageFiles, ParameterFileFailures) {
  Package p;
  p.SetParamsPath(params("absent"));
  EXPECT_EQ(ReadPackageParameterFile(p, 0), 0);
  WriteFile(params("noversion"), "Name=x\r\n");
  p.SetParamsPath(params("noversion"));
  EXPECT_EQ(ReadPackageParameterFile(p, 0), 0);
  EXPECT_EQ(p.GetName(), "");
  EXPECT_TRUE(ui.messages().empty()) << "both silent";

  // Held by a writer: the reader fails with 70, nothing applied.
  WriteFile(params("held"), "VERSION=2\r\nName=x\r\n");
  p.SetParamsPath(params("held"));
  {
    // The writer's lock lasts until the end of this block. It has to hold between two users within
    // one process, since the test itself plays both sides.
    StoreShareLock writer(params("held"), true);
    ASSERT_TRUE(writer.held());
    EXPECT_EQ(ReadPackageParameterFile(p, 0), 0);
    Package q;
    q.SetName("held");
    EXPECT_EQ(WritePackageParameterFile("", &q), 0) << "a save meeting another save";
  }
  EXPECT_EQ(p.GetName(), "");
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_OPEN_FAILED, IDS_PARAMS_WRITE_OPEN_FAILED}));
  ui.clear();

  // A null package is refused without a message: the list checked below holds just the four
  // refused names.
  EXPECT_EQ(WritePackageParameterFile("", nullptr), 0);
  // A name that makes no plain file name is refused, nothing written.
  for (const char* bad : {"../escape", "a/b", ".", ""}) {
    Package q;
    q.SetName(bad);
    EXPECT_EQ(WritePackageParameterFile("", &q), 0) << bad;
  }
  // Taken literally, "../escape" would land one level above the Packages folder, so that is where
  // the test looks for it.
  EXPECT_FALSE(Exists(GetUserPackagesDirectory() + "/../escape.params"));
  EXPECT_EQ(shown(), std::vector<unsigned>(4, IDS_PACKAGE_NAME_NOT_PLAIN));
  ui.clear();

  // A write cut by the file-size limit keeps the former file whole.
  VPNInformationList many(40, Tunnel());
  for (auto& r : many) r.SetPreSharedKeyAuthentication(0);
  Package big(nullptr, "", "", "big", "c", 1, "id", nullptr);
  ASSERT_EQ(WritePackageParameterFile("", &big), 1);
  const std::string former = ReadFile(params("big"));
  // Forty sections of several hundred bytes each go well past the 4096 bytes allowed below, while
  // the file saved before has no section at all.
  big.SetVpnInformationList(&many);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 4096;
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the code under test can report.
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and the limit restored before any check runs, because the limit holds for
  // the whole process, including what the test runner writes.
  const int cut = WritePackageParameterFile("", &big);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_WRITE_FAILED}));
  EXPECT_EQ(ReadFile(params("big")), former);
  ui.clear();

  // The rename never replaces a file: the file stays under its former name, silently.
  Package renamed(nullptr, "", "", "other", "", 0, "", nullptr);
  WriteFile(params("other"), "kept");
  // The new text goes into big.params first, and the rename to other.params then fails because
  // that file exists. Hence the result is 0 although big.params already says Name=other.
  EXPECT_EQ(WritePackageParameterFile("big", &renamed), 0);
  EXPECT_EQ(ReadFile(params("other")), "kept");
  EXPECT_NE(ReadFile(params("big")).find("Name=other\r\n"), std::string::npos);
  renamed.SetName("fresh");
  // No fresh.params exists yet, so the rename goes through, and the file under the former name is
  // gone.
  EXPECT_EQ(WritePackageParameterFile("big", &renamed), 1);
  EXPECT_FALSE(Exists(params("big")));
  EXPECT_NE(ReadFile(params("fresh")).find("Name=fresh\r\n"), std::string::npos);
  EXPECT_EQ(WritePackageParameterFile("fresh", &renamed), 1) << "the same name: no rename";
  EXPECT_TRUE(ui.messages().empty());

  // The Packages folder cannot be written (a file stands in its place): 514.
  ASSERT_EQ(std::system(("rm -rf '" + GetUserPackagesDirectory() + "' && touch '" + GetUserPackagesDirectory() + "'")
                            .c_str()),
            0);
  // A plain file in the folder's place makes the write fail for every user; permission bits would
  // not stop a test run as root.
  EXPECT_EQ(WritePackageParameterFile("", &renamed), 0);
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_PARAMS_WRITE_OPEN_FAILED}));
}

TEST_F(PackageFiles, NoPerUserFolder) {
  ::setenv("NBX_APPDATA", "", 1);
  // SetUp has already asked for the folders with success, so the four calls below must look at the
  // variable afresh. Each returns 0 and shows the message once.
  PackageList list;
  Package p;
  p.SetName("x");
  EXPECT_EQ(LoadPackageStore(list, 0), 0);
  EXPECT_EQ(SavePackageStore(list), 0);
  EXPECT_EQ(WritePackageParameterFile("", &p), 0);
  EXPECT_EQ(GeneratePackageArchive(p), 0);
  EXPECT_EQ(shown(), std::vector<unsigned>(4, IDS_NO_APPDATA));
}

// The store holds the list of packages with their paths, and the parameter files hold the tunnels.
// Loading goes through both, so the files must be written before the store can load with result 1.
TEST_F(PackageFiles, StoreLayoutAndLoading) {
  PackageList list;
  ASSERT_EQ(SavePackageStore(list), 1);
  EXPECT_EQ(ReadFile(store()), "VERSION=1\r\n");
  EXPECT_EQ(LoadPackageStore(list, 0), 1);
  EXPECT_TRUE(list.empty());

  COsmalDevice halvex(2);
  halvex.SetName("gw");
  halvex.SetDeviceModel(ModelHalvex);
  // A store entry names its device, and loading finds it again by that name, so the device must be
  // in the list before the load. The list keeps a plain pointer to this local object, which is
  // taken out at the end.
  GetZephDeviceList()->push_back(&halvex);
  VPNInformationList tunnels{Tunnel()};
  tunnels[0].SetPreSharedKeyAuthentication(0);
  tunnels[0].SetEspEsn(A(kIpsecEsn));  // needs version 2
  auto a = std::make_shared<Package>(&halvex, PackageArchivePath("a"), PackageParamsPath("a"), "a", "first", 1, "",
                                     &tunnels);
  auto b = std::make_shared<Package>(nullptr, PackageArchivePath("b"), PackageParamsPath("b"), "b", "", 2, "", nullptr);
  ASSERT_EQ(WritePackageParameterFile("", a.get()), 1);
  ASSERT_EQ(WritePackageParameterFile("", b.get()), 1);
  ASSERT_EQ(SavePackageStore({a, b}), 1);
  const std::string folder = GetUserPackagesDirectory();
  // Each entry is a blank line, a dashed line and five lines: device name, package name, comments,
  // parameter path, archive path. Empty values keep their line, as in the second entry, because
  // the reader goes by position. The store's own version stays 1 although a tunnel needs version
  // 2.
  EXPECT_EQ(ReadFile(store()), "VERSION=1\r\n\r\n-------------------\r\ngw\r\na\r\nfirst\r\n" + folder +
                                   "/a.params\r\n" + folder + "/a.tar\r\n\r\n-------------------\r\n\r\nb\r\n\r\n" +
                                   folder + "/b.params\r\n" + folder + "/b.tar\r\n");
  ASSERT_EQ(LoadPackageStore(list, 0), 1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->GetDevice(), &halvex);
  // The store has no version per package; the 2 is computed from the tunnel read from a.params,
  // whose ESN choice is esn.
  EXPECT_EQ(list[0]->GetVersion(), 2);
  EXPECT_EQ(list[0]->GetVpnInformationList().size(), 1u);
  EXPECT_EQ(list[1]->GetDevice(), nullptr);
  EXPECT_EQ(list[1]->GetLocalIpsecAddress(), 2u);

  // A second load appends the store again and reads every file afresh: no tunnel twice.
  ASSERT_EQ(LoadPackageStore(list, 0), 1);
  ASSERT_EQ(list.size(), 4u);
  // The first load's packages are still in the list and are read again too. Their tunnel lists are
  // replaced, not extended, so the count stays at 1.
  EXPECT_EQ(list[0]->GetVpnInformationList().size(), 1u);
  EXPECT_EQ(list[2]->GetName(), "a");
  // A file that can no longer be read leaves a package loaded before as it was, marked.
  ASSERT_EQ(::unlink(PackageParamsPath("a").c_str()), 0);
  EXPECT_EQ(LoadPackageStore(list, 0), 0);
  EXPECT_EQ(list[0]->GetVpnInformationList().size(), 1u);
  EXPECT_TRUE(list[0]->IsParameterFileUnread());
  // The file is put back because the load below expects every parameter file to be readable.
  ASSERT_EQ(WritePackageParameterFile("", a.get()), 1);

  // With the check a non-compliant package keeps version 1.
  PackageList checked;
  ASSERT_EQ(LoadPackageStore(checked, 1), 1);
  EXPECT_EQ(checked[0]->GetFullIpsecDrCompliant(), 0);
  // The reading of a.params stops at its IKE encryption line, aes256, which comes before the ESN
  // line. The esn choice that would need version 2 is therefore never applied.
  EXPECT_EQ(checked[0]->GetVersion(), 1);
  GetZephDeviceList()->remove(&halvex);
}

TEST_F(PackageFiles, StoreReadingRulesAndFailures) {
  PackageList list;
  EXPECT_EQ(LoadPackageStore(list, 0), 0) << "no store: silent";
  // An empty store counts as one without packages and loads with 1, unlike a missing store or one
  // with a bad header.
  WriteFile(store(), "");
  EXPECT_EQ(LoadPackageStore(list, 0), 1);
  WriteFile(store(), "VERSON=1\r\n");
  EXPECT_EQ(LoadPackageStore(list, 0), 0);
  EXPECT_TRUE(ui.messages().empty());

  // Paths are taken by their file name in the Packages folder (a store written on Windows loads);
  // a parameter file that cannot be read marks its package, the rest still loaded; an incomplete
  // last package is dropped.
  WriteFile(params("win"), "VERSION=2\r\nName=win\r\nComments=from file\r\n");
  WriteFile(store(),
            "VERSION=1\r\n\r\n-------------------\r\n\r\nwin\r\nstore comment\r\nC:\\Users\\op\\Packages\\win.params\r\n"
            "C:\\Users\\op\\Packages\\win.tar\r\n\r\n-------------------\r\n\r\nlost\r\n\r\n/etc/lost.params\r\n..\r\n"
            "\r\n-------------------\r\nx\r\ncut\r\n");
  // The 0 reports that lost.params could not be read; the list is filled all the same. A caller
  // must not take 0 to mean that nothing was loaded.
  ASSERT_EQ(LoadPackageStore(list, 0), 0);
  ASSERT_EQ(list.size(), 2u);
  const std::string folder = GetUserPackagesDirectory();
  EXPECT_EQ(list[0]->GetParamsPath(), folder + "/win.params");
  EXPECT_EQ(list[0]->GetArchivePath(), folder + "/win.tar");
  // Where store and parameter file disagree, the parameter file wins.
  EXPECT_EQ(list[0]->GetComments(), "from file");
  EXPECT_FALSE(list[0]->IsParameterFileUnread());
  // The folder /etc is dropped and just the file name used, so a store entry cannot lead the
  // program to a file outside the Packages folder.
  EXPECT_EQ(list[1]->GetParamsPath(), folder + "/lost.params");
  EXPECT_EQ(list[1]->GetArchivePath(), "") << "no file name at all";
  EXPECT_TRUE(list[1]->IsParameterFileUnread());
  EXPECT_EQ(list[1]->GetName(), "lost");

  // A load meeting a save fails with 70, a save meeting a load with 79.
  {
    StoreShareLock writer(store(), true);
    PackageList other;
    EXPECT_EQ(LoadPackageStore(other, 0), 0);
    EXPECT_TRUE(other.empty());
  }
  {
    // A load holds the store with a shared lock, a save needs it alone. The shared one is
    // therefore enough to turn the save away.
    StoreShareLock reader(store(), false);
    EXPECT_EQ(SavePackageStore(list), 0);
  }
  // The presenter was not cleared in this test, so these two messages also show that the
  // unreadable parameter file and the dropped entry were passed over silently.
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_OPEN_FAILED, IDS_WRITE_OPEN_FAILED}));
}

// A rename of a package saved as a set (store, parameter file, archive, the former name's files
// removed), the process killed after each of its steps: the next load finds the whole former set or
// the whole new one, and nothing of the save left beside them.
TEST_F(PackageFiles, ASetSaveKilledAtEachStepLeavesOneWholeSet) {
  const std::string folder = GetUserPackagesDirectory(), objects = GetUserObjectsDirectory();
  auto make = [&](const std::string& name, const std::string& comments) {
    auto p = std::make_shared<Package>(nullptr, PackageArchivePath(name), PackageParamsPath(name), name, comments,
                                       0x0A000001, "local.id", nullptr);
    return p;
  };
  // SavePackageSet expects the archive to lie ready under its temporary name and moves it into
  // place itself, so this has to run before each save.
  auto stageArchive = [&](const std::string& name) {
    WriteFile(PackageSetTemporary(PackageArchivePath(name)), "archive of " + name);
  };
  // Temporary files and the record of a save in progress are known by these parts of their names.
  // After a load neither may be left in either folder.
  auto leftovers = [&] {
    std::vector<std::string> left;
    for (const std::string& f : {folder, objects})
      for (const auto& e : std::filesystem::directory_iterator(f)) {
        const std::string n = e.path().filename().string();
        if (n.find(".set.") != std::string::npos || n.find(".pending") != std::string::npos) left.push_back(n);
      }
    return left;
  };
  int former = 0, changed = 0;
  // The loop has no fixed count: each round lets the save get one step further, and the first
  // round in which it finishes ends the loop. A step added to the save is thus covered without a
  // change here.
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE(killAt);
    // Emptying both folders gives each round the same former set, untouched by the round before.
    for (const std::string& f : {folder, objects}) {
      std::filesystem::remove_all(f);
      std::filesystem::create_directories(f);
    }
    auto one = make("one", "old");
    stageArchive("one");
    // The arguments are the packages for the store, those whose parameter files are written, the
    // staged archives and the files to remove at the end.
    ASSERT_EQ(SavePackageSet({one}, {one.get()}, {one->GetArchivePath()}, {}), 1);
    // The save runs in a child process so that it can be stopped for good at any step while the
    // parent goes on to check the files.
    const pid_t child = ::fork();
    if (child == 0) {
      int stage = 0;
      auto two = make("two", "new");
      stageArchive("two");
      std::_Exit(SavePackageSet({two}, {two.get()}, {two->GetArchivePath()},
                                {one->GetParamsPath(), one->GetArchivePath()},
                                [&] {
                                  // _Exit runs no destructors, so nothing gets a chance to clean
                                  // up, much as with a real kill. The code 9 sets this end apart
                                  // from 0 for a finished save and 1 for a failed one.
                                  if (++stage == killAt) std::_Exit(9);
                                }) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const bool finished = WEXITSTATUS(status) == 0;
    if (!finished) {
      ASSERT_EQ(WEXITSTATUS(status), 9);
    }

    PackageList list;
    // This load has to complete or undo the interrupted save, so the files are checked only after
    // it.
    ASSERT_EQ(LoadPackageStore(list, 0), 1);
    ASSERT_EQ(list.size(), 1u);
    const std::string name = list[0]->GetName();
    const std::string gone = name == "one" ? "two" : "one";
    (name == "one" ? former : changed)++;
    EXPECT_EQ(list[0]->GetComments(), name == "one" ? "old" : "new");
    EXPECT_FALSE(list[0]->IsParameterFileUnread());
    EXPECT_EQ(ReadFile(PackageArchivePath(name)), "archive of " + name);
    for (const char* ext : {".params", ".tar"}) EXPECT_FALSE(Exists(folder + "/" + gone + ext)) << gone << ext;
    // The lock file beside the parameter file of the set that is gone must go as well.
    EXPECT_FALSE(Exists(folder + "/." + gone + ".params.lock"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (finished) break;
  }
  // Both counts must be above zero: a save that always fell back to the former set, or always went
  // on to the new one, would mean the kills missed one side of its turning point.
  EXPECT_GT(former, 0);
  EXPECT_GT(changed, 0);
}

// Every store reader answers a folder, a FIFO or a link to a device in the store's place, and a
// file past the stores' limit, with its message; none is read.
TEST_F(PackageFiles, StoresThatAreNoRegularFileOrPastTheLimitAreRefused) {
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser,
                                      "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxStoreFileSize",
                                      200));
  // The text is 11 + 200 + 2 = 213 bytes, just over the limit of 200. Its header is valid, so the
  // refusal comes from the size alone.
  const std::string big = "VERSION=1\r\n" + std::string(200, 'x') + "\r\n";
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    unsigned message;
  } kinds[] = {
      {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); }, IDS_OPEN_FAILED},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, IDS_OPEN_FAILED},
      {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       IDS_OPEN_FAILED},
      {"past the limit", [&](const std::string& p) { WriteFile(p, big); }, IDS_READ_FAILED},
  };
  const struct {
    std::string path;
    std::function<int()> load;
  } readers[] = {
      {StoreFilePath(StoreKind::CaCertificates), [] { CACertificateList l; return LoadCaCertificateStore(l, 0); }},
      {StoreFilePath(StoreKind::OcspCertificates), [] { CACertificateList l; return LoadCaCertificateStore(l, 1); }},
      {StoreFilePath(StoreKind::Crls), [] { CRLList l; return LoadCrlStore(l); }},
      {store(), [] { PackageList l; return LoadPackageStore(l, 0); }},
      {params("p"), [this] {
         Package p;
         p.SetParamsPath(params("p"));
         return ReadPackageParameterFile(p, 0);
       }},
  };
  // Every reader meets every kind, and each time exactly one message is expected, so a reader that
  // reported both the opening and the reading would fail.
  for (const auto& r : readers)
    for (const auto& k : kinds) {
      SCOPED_TRACE(r.path + ": " + k.what);
      // The path must be free first, because making a FIFO or a link fails where something already
      // exists. For the link, remove_all removes the link itself and not the device behind it.
      std::filesystem::remove_all(r.path);
      k.make(r.path);
      ui.clear();
      EXPECT_EQ(r.load(), 0);
      EXPECT_EQ(shown(), std::vector<unsigned>{k.message});
      std::filesystem::remove_all(r.path);
    }
}

// ---- the pre-shared key on the card -------------------------------------------------------------------

class PackageKeys : public ::testing::Test {
 protected:
  // The order is fixed: the session must be open and logged in before a key can be generated in
  // it, and the host needs both session and key before anything is enciphered.
  void SetUp() override {
    ASSERT_TRUE(card.open(kLkc4ModuleName));
    ASSERT_TRUE(LogIn(card));
    host.setSlotCryptoSession(0, card.session.get());
    key = NewKey();
    host.setClientPasswordKey(key);
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory()));
  }
  // This runs before the members are destroyed, so the host lets go of the key while the card's
  // session still exists.
  void TearDown() override { host.setClientPasswordKey(0); }
  CCryptoKey NewKey() {
    // Each call makes a new key under the same label. The label is what the parameter file shows
    // in braces before an enciphered value, so two keys made here look alike in the file and
    // differ only in their secret.
    CKeyProfile profile(KeyPassClient, NoEnv, CBuffer("KNBXCPSW", 8));
    return card.session->Key(profile.Generate());
  }

  nbx::test::CardSession card;
  DefaultModelHost host;
  ScopedModelHost scoped{host};
  CCryptoKey key;
};

TEST_F(PackageKeys, EncipheredOnTheCardAndReadBack) {
  VPNInformationList tunnels{Tunnel(), Tunnel()};
  tunnels[0].SetPreSharedKey("0sSecretKeyText");
  // The second key holds an é as two bytes of UTF-8. It must come back as the same bytes, although
  // the plain text of the file is in Windows-1252.
  tunnels[1].SetPreSharedKey("second \xc3\xa9 key");
  Package p(nullptr, "", "", "psk", "", 1, "", &tunnels);
  ASSERT_EQ(WritePackageParameterFile("", &p), 1);
  const std::string path = GetUserPackagesDirectory() + "/psk.params";
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.find("SecretKeyText"), std::string::npos);
  EXPECT_EQ(bytes.find("second"), std::string::npos);
  // The label in braces marks the value as enciphered and tells it from a key in clear, which the
  // reader takes as it stands.
  EXPECT_NE(bytes.find("PRE-shared key={KNBXCPSW}"), std::string::npos);
  const std::size_t first = bytes.find("PRE-shared key=");
  EXPECT_NE(bytes.substr(first, 80), bytes.substr(bytes.find("PRE-shared key=", first + 1), 80))
      << "a fresh vector per key";

  Package back;
  back.SetParamsPath(path);
  ASSERT_EQ(ReadPackageParameterFile(back, 0), 1);
  ASSERT_EQ(back.GetVpnInformationList().size(), 2u);
  EXPECT_EQ(back.GetVpnInformationList()[0].GetPreSharedKey(), "0sSecretKeyText");
  EXPECT_EQ(back.GetVpnInformationList()[1].GetPreSharedKey(), "second \xc3\xa9 key");
  // The fixture has no presenter of its own; messages arrive at the one inside the card session.
  EXPECT_TRUE(card.ui.messages().empty());

  // A key in clear is taken as it stands and enciphered at the next save.
  WriteFile(path, "VERSION=2\r\nName=psk\r\n[VPN Information]\r\nPRE-shared key=clear-key\r\n");
  Package clear;
  clear.SetParamsPath(path);
  ASSERT_EQ(ReadPackageParameterFile(clear, 0), 1);
  EXPECT_EQ(clear.GetVpnInformationList()[0].GetPreSharedKey(), "clear-key");
  ASSERT_EQ(WritePackageParameterFile("", &clear), 1);
  EXPECT_EQ(ReadFile(path).find("clear-key"), std::string::npos);

  // Under another card's key the value does not decipher: our message, an empty key, the rest read.
  ASSERT_EQ(WritePackageParameterFile("", &p), 1);
  host.setClientPasswordKey(NewKey());
  Package foreign;
  foreign.SetParamsPath(path);
  // The result is still 1: a key that cannot be deciphered costs that key only, not the package.
  // Just the first tunnel is affected in this file's terms by name, and a single message covers
  // both keys.
  ASSERT_EQ(ReadPackageParameterFile(foreign, 0), 1);
  ASSERT_EQ(foreign.GetVpnInformationList().size(), 2u);
  EXPECT_EQ(foreign.GetVpnInformationList()[0].GetPreSharedKey(), "");
  EXPECT_EQ(foreign.GetVpnInformationList()[0].GetRemoteIkeId(), "peer.example");
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_PSK_NOT_DECIPHERED);
  // The message names the parameter file, so the user can tell which package lost its keys.
  EXPECT_NE(card.messageTexts()[0].find(path), std::string::npos);

  // Without the card's key nothing is written in clear: the save is refused.
  host.setClientPasswordKey(0);
  card.ui.clear();
  // At this point the file holds keys enciphered under the first card key. A refused save must
  // leave these bytes alone, as they are the only stored copy.
  const std::string before = ReadFile(path);
  EXPECT_EQ(WritePackageParameterFile("", &p), 0);
  EXPECT_EQ(ReadFile(path), before);
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_PSK_NOT_ENCIPHERED);
}

}  // namespace package_files_test
