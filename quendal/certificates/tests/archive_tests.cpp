// The IPsec files of a package byte for byte, the archive read back by the system's tar, and the
// archives secured on a software token, opened again with OpenSSL from the base key's known value.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/paths.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "package_test_files.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/osmaldevice.h"
#include "platform/base/paths.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

namespace package_archive_test {

using package_test::A;
using package_test::Exists;
using package_test::LogIn;
using package_test::ReadFile;
using package_test::WriteFile;

// Gives back what the command wrote to standard output. The exit status is dropped and a failed
// popen yields an empty string, so callers notice trouble by comparing the text. Error output is
// included only if the command itself redirects it with 2>&1.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

VPNInformation PskTunnel() {
  VPNInformation r;
  r.SetRemoteDeviceAddress(0x0A000002);
  r.SetRemoteIkeId("peer.example");
  r.SetIkeLifetime(3600);
  r.SetIkeEncryption(A(kIpsecAes256Cbc));
  r.SetIkeIntegrity(A(kIpsecHmacSha256));
  r.SetIkeDhGroup(A(kIpsecModp1536));
  r.SetIkePrf(A(kIpsecPrfSha256));
  r.SetPreSharedKeyAuthentication(1);
  r.SetPreSharedKey("0x0123abcd");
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
// Turns the base record into a certificate tunnel. Both integrity choices are emptied because
// AES-GCM authenticates by itself, so the expected proposals name no integrity algorithm. The
// masks 0 and 0xFFFFFFFF cover the two ends of the prefix range, /0 and /32. The PRF is kept from
// the base record.
VPNInformation CertificateTunnel() {
  VPNInformation r = PskTunnel();
  r.SetPreSharedKeyAuthentication(0);
  r.SetPreSharedKey("");
  r.SetCertificateAuthentication(1);
  r.SetUdpEncapsulation(1);
  r.SetDeadPeerDetection(0);
  r.SetIkeEncryption(A(kIpsecAes256Gcm));
  r.SetIkeIntegrity(std::nullopt);
  r.SetIkeDhGroup(A(kIpsecBrainpoolP256r1));
  r.SetEspEncryption(A(kIpsecAes256Gcm));
  r.SetEspIntegrity(std::nullopt);
  r.SetEspDhGroup(A(kIpsecEcp256));
  r.SetEspEsn(A(kIpsecEsn));
  r.SetLocalSubnetMask(0);
  r.SetRemoteSubnetMask(0xFFFFFFFF);
  return r;
}

const char kPskVersion1[] =
    "# version=1\n\nconn notnbxec_1\n    childless=never\n    left=10.0.0.1\n    right=10.0.0.2\n"
    "    authby=psk\n    leftid=\"local.id\"\n    rightid=\"peer.example\"\n    forceencaps=no\n"
    "    ikelifetime=3600s\n    dpdaction=clear\n    dpddelay=30s\n    ike=aes256-sha256-prfsha256-modp1536!\n"
    "    leftsubnet=192.168.1.0/24\n    rightsubnet=192.168.2.0/16\n    lifetime=28800s\n"
    "    esp=aes256-sha1-modp1536-esn-noesn!\n    auto=route\n";
// Expected file for CertificateTunnel, generated with fullIpsecDrMode set to 1. With dead peer
// detection off, the action is "none" and the dpddelay line is left out, although the record still
// holds a delay of 30. No leftid line appears either: the certificate line takes its place.
const char kCertificateVersion2[] =
    "# version=2\n\nconn notnbxec_1\n    childless=force\n    left=10.0.0.1\n    right=10.0.0.2\n"
    "    leftauth=sign:ecdsa\n    rightauth=pubkey\n    leftcert=/etc/ipsec.d/certs/IKE_CERT.pem\n"
    "    rightid=\"peer.example\"\n    forceencaps=yes\n    ikelifetime=3600s\n    dpdaction=none\n"
    "    ike=aes256gcm128-prfsha256-ecp256bp!\n    leftsubnet=192.168.1.0/0\n    rightsubnet=192.168.2.0/32\n"
    "    lifetime=28800s\n    esp=aes256gcm128-ecp256-esn!\n    auto=route\n";

class PackageArchive : public ::testing::Test {
 protected:
  // Archives are created directly in this folder, so it must exist before a test generates one.
  // The assertion ends the test here if the folder cannot be made.
  void SetUp() override { ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory())); }
  Package Make(const VPNInformationList& list, const std::string& name = "pkg") {
    return Package(nullptr, GetUserPackagesDirectory() + "/" + name + ".tar", "", name, "", 0x0A000001, "local.id",
                   &list);
  }
  // A failed build is recorded but does not stop the test, so callers check the size of the result
  // before they index into it.
  std::vector<PackageFile> Files(const Package& p) {
    std::vector<PackageFile> files;
    EXPECT_TRUE(BuildPackageFiles(p, files));
    return files;
  }
  // Ids in the order they were raised. Comparing the whole vector proves both that the expected
  // message came and that no other came with it.
  std::vector<unsigned> shown() const {
    std::vector<unsigned> ids;
    for (const auto& m : ui.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // The generations' work folders left in the user's temporary folder.
  static std::vector<std::string> WorkFolders() {
    std::vector<std::string> names;
    // With an error code, a temporary folder that does not exist gives an empty listing instead of
    // an exception, and so counts as having no work folders left.
    std::error_code ec;
    // The rfind call with position 0 is a prefix test: "package.12.AbCdEf" matches, while a folder
    // called "pkg" does not.
    for (const auto& e : std::filesystem::directory_iterator(GetUserTempDirectory(), ec))
      if (e.path().filename().string().rfind("package.", 0) == 0) names.push_back(e.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order, so each scope ends before the presenter or host it was
  // built from, and the temporary home goes last. Keep that order when adding members.
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  DefaultModelHost host;
  ScopedModelHost scoped{host};
};

// Compares two complete files first, then checks only telling fragments for the variants, and last
// the file names and numbering for a mixed list.
TEST_F(PackageArchive, FilesByteForByte) {
  auto files = Files(Make({PskTunnel()}));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "ipsec.tunnel[1].conf");
  EXPECT_EQ(files[0].bytes, kPskVersion1);
  EXPECT_EQ(files[1].name, "ipsec.secrets[1].conf");
  EXPECT_EQ(files[1].bytes, "\"peer.example\" : PSK \"0x0123abcd\"\n") << "the key as the operator gave it";

  host.app.fullIpsecDrMode = 1;
  files = Files(Make({CertificateTunnel()}));
  ASSERT_EQ(files.size(), 1u) << "no secrets file for a certificate tunnel";
  EXPECT_EQ(files[0].bytes, kCertificateVersion2);
  // The host keeps this setting for the rest of the test, and the cases below expect files made
  // outside the mode, such as "childless=never". Leaving it at 1 would change them.
  host.app.fullIpsecDrMode = 0;

  struct Case {
    const char* what;
    VPNInformation record;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"version 2 with a pre-shared key",
       [] {
         VPNInformation r = PskTunnel();
         // This one change moves the file from version 1 to version 2, since the base record with
         // the automatic ESN choice gives version 1. Version 2 replaces the single authby line
         // with leftauth and rightauth.
         r.SetEspEsn(A(kIpsecNoEsn));
         return r;
       }(),
       {"# version=2\n", "    leftauth=psk\n    rightauth=psk\n    leftid=\"local.id\"\n", "-modp1536-noesn!\n"},
       {"authby", "leftcert"}},
      {"ecsdsa certificates",
       [] {
         VPNInformation r = CertificateTunnel();
         r.SetCertificateAlgorithm(A(kIpsecEcsdsa));
         return r;
       }(),
       {"    leftauth=sign:ecsdsa\n", "    childless=never\n"},
       {"leftid", "dpddelay"}},
      {"version 1 certificates",
       [] {
         VPNInformation r = PskTunnel();
         // The key text stays in the record; the two authentication flags alone decide that the
         // file says "pubkey" and names a certificate.
         r.SetPreSharedKeyAuthentication(0);
         r.SetCertificateAuthentication(1);
         return r;
       }(),
       {"    authby=pubkey\n    leftcert=/etc/ipsec.d/certs/IKE_CERT.pem\n"},
       {"leftauth", "rightauth", "leftid"}},
  };
  for (const Case& c : cases) {
    files = Files(Make({c.record}));
    ASSERT_FALSE(files.empty()) << c.what;
    for (const std::string& s : c.present) EXPECT_NE(files[0].bytes.find(s), std::string::npos) << c.what << ": " << s;
    for (const std::string& s : c.absent) EXPECT_EQ(files[0].bytes.find(s), std::string::npos) << c.what << ": " << s;
  }

  // Three records: numbered in list order, a secrets file for each pre-shared-key tunnel.
  files = Files(Make({PskTunnel(), CertificateTunnel(), PskTunnel()}));
  // Numbers follow the position in the list, not a count of each kind. The second tunnel has no
  // secrets file, yet the third tunnel's is still "ipsec.secrets[3].conf".
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ipsec.tunnel[1].conf", "ipsec.secrets[1].conf", "ipsec.tunnel[2].conf",
                                             "ipsec.tunnel[3].conf", "ipsec.secrets[3].conf"}));
  EXPECT_NE(files[3].bytes.find("conn notnbxec_3\n"), std::string::npos);
  EXPECT_NE(files[2].bytes.find("# version=2\n"), std::string::npos) << "the package's version on every file";
  EXPECT_TRUE(ui.messages().empty());
}

// Each case spoils one value and expects one message, no archive and a return of 0. The identities
// and the key are written between quotes in line-based files, so a quote or line break inside them
// could end the value early and add settings of its own.
TEST_F(PackageArchive, RefusedRecordsWriteNothing) {
  struct Case {
    const char* what;
    // Gets both objects because the local identity belongs to the package, while the remote
    // identity, key and algorithms belong to the record. The NUL case passes an explicit length of
    // 3, as the string would otherwise stop after "a".
    std::function<void(VPNInformation&, Package&)> change;
    unsigned message;
  } cases[] = {
      {"no IKE PRF", [](VPNInformation& r, Package&) { r.SetIkePrf(std::nullopt); }, IDS_PACKAGE_CHOICE_MISSING},
      {"no ESP ESN", [](VPNInformation& r, Package&) { r.SetEspEsn(std::nullopt); }, IDS_PACKAGE_CHOICE_MISSING},
      {"a quote in the remote identity", [](VPNInformation& r, Package&) { r.SetRemoteIkeId("a\"b"); },
       IDS_PACKAGE_UNSAFE_VALUE},
      {"a line feed in the key", [](VPNInformation& r, Package&) { r.SetPreSharedKey("k\n include /etc/x"); },
       IDS_PACKAGE_UNSAFE_VALUE},
      {"a carriage return in the local identity", [](VPNInformation&, Package& p) { p.SetLocalIkeId("id\r"); },
       IDS_PACKAGE_UNSAFE_VALUE},
      {"a NUL in the remote identity",
       [](VPNInformation& r, Package&) { r.SetRemoteIkeId(std::string("a\0b", 3)); }, IDS_PACKAGE_UNSAFE_VALUE},
  };
  for (const Case& c : cases) {
    ui.clear();
    VPNInformation r = PskTunnel();
    Package p = Make({PskTunnel()});
    c.change(r, p);
    // Built after the change so that it takes the altered record. A sound tunnel stands first,
    // which shows that one bad record refuses the whole package, not just its own files.
    VPNInformationList list{PskTunnel(), r};
    p.SetVpnInformationList(&list);
    EXPECT_EQ(GeneratePackageArchive(p), 0) << c.what;
    EXPECT_EQ(shown(), (std::vector<unsigned>{c.message})) << c.what;
    // Checks that the id led to a real text and not an empty one. The test for an empty list is
    // needed because the expectation above does not stop the loop when no message came.
    EXPECT_NE(ui.messages().empty() ? std::string() : ui.messages()[0].text.substr(0, 8), "") << c.what;
    EXPECT_FALSE(Exists(p.GetArchivePath())) << c.what;
    EXPECT_FALSE(Exists(GetUserTempDirectory() + "/pkg")) << c.what;
  }
  // A package name that is no plain file name never makes a work folder outside the temporary one.
  ui.clear();
  // Only the name is altered after construction. The archive path still ends in "x.tar" inside the
  // packages folder, so the refusal can come only from the name.
  Package escape = Make({PskTunnel()}, "x");
  escape.SetName("../../escape");
  EXPECT_EQ(GeneratePackageArchive(escape), 0);
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_PACKAGE_NAME_NOT_PLAIN}));
}

TEST_F(PackageArchive, ArchiveListedAndExtractedBySystemTar) {
  Package p = Make({PskTunnel(), CertificateTunnel(), PskTunnel()});
  ASSERT_EQ(GeneratePackageArchive(p), 1);
  EXPECT_TRUE(ui.messages().empty());
  const std::string archive = p.GetArchivePath();
  // The archive lists its members sorted by name, so both secrets files come before the tunnels,
  // whereas BuildPackageFiles puts each tunnel ahead of its secrets.
  EXPECT_EQ(Shell("tar -tf '" + archive + "'"),
            "ipsec.secrets[1].conf\nipsec.secrets[3].conf\nipsec.tunnel[1].conf\nipsec.tunnel[2].conf\n"
            "ipsec.tunnel[3].conf\n");
  const std::string out = home.path("extracted");
  ASSERT_TRUE(nbx::paths::makeDirs(out));
  ASSERT_EQ(std::system(("tar -xf '" + archive + "' -C '" + out + "'").c_str()), 0);
  std::vector<PackageFile> files;
  ASSERT_TRUE(BuildPackageFiles(p, files));
  for (const PackageFile& f : files) EXPECT_EQ(ReadFile(out + "/" + f.name), f.bytes) << f.name;
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  // Owner access only, since the archive carries the pre-shared keys in clear text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(WorkFolders().empty()) << "the work folder is removed";
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_NE(std::string(cwd), GetUserTempDirectory() + "/pkg") << "the current folder never changes";

  // A second generation replaces the archive; a folder named after the package is not its work
  // folder.
  ASSERT_TRUE(nbx::paths::makeDirs(GetUserTempDirectory() + "/pkg"));
  // A marker to show that this folder is neither packed nor cleared: it must be absent from the
  // next listing and still hold "old" at the end of the test.
  WriteFile(GetUserTempDirectory() + "/pkg/stale.conf", "old");
  // Has the default name and therefore the same archive path as before. The listing must shrink
  // from five members to two, which proves that the old archive was replaced and not extended.
  Package one = Make({PskTunnel()});
  ASSERT_EQ(GeneratePackageArchive(one), 1);
  EXPECT_EQ(Shell("tar -tf '" + archive + "'"), "ipsec.secrets[1].conf\nipsec.tunnel[1].conf\n");

  // A connection file cut by the file-size limit: 117 with its path, no archive, no work folder.
  ui.clear();
  Package cut = Make({PskTunnel()}, "cut");
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Only the soft limit is lowered, so the process can raise it again afterwards. The connection
  // file is several hundred bytes long, so its write cannot complete under 100.
  small.rlim_cur = 100;
  // By default this signal ends the process when the limit is passed. Ignored, it lets the write
  // fail with an error that the generator can report.
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const int generated = GeneratePackageArchive(cut);
  // Restored before any check, because an assertion may leave the test early and the limit would
  // then hit every later file written by this process.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(generated, 0);
  ASSERT_EQ(shown(), (std::vector<unsigned>{IDS_CONF_WRITE_FAILED}));
  EXPECT_NE(ui.messages()[0].text.find("ipsec.tunnel[1].conf"), std::string::npos);
  EXPECT_FALSE(Exists(cut.GetArchivePath()));
  EXPECT_TRUE(WorkFolders().empty());
  ui.clear();

  // An archive that cannot be made: 525 with its path, the work folder still removed.
  Package lost = Make({PskTunnel()});
  lost.SetArchivePath(home.path("no/such/folder/pkg.tar"));
  EXPECT_EQ(GeneratePackageArchive(lost), 0);
  ASSERT_EQ(shown(), (std::vector<unsigned>{IDS_PACKAGE_ARCHIVE_FAILED}));
  EXPECT_NE(ui.messages()[0].text.find(home.path("no/such/folder/pkg.tar")), std::string::npos);
  EXPECT_TRUE(WorkFolders().empty());
  EXPECT_EQ(ReadFile(GetUserTempDirectory() + "/pkg/stale.conf"), "old");
}

// Two processes generate one package's archive at once: each archive holds its own generation's
// files only. A work folder whose process is gone is removed; a live one's is left.
TEST_F(PackageArchive, EachGenerationHasItsOwnWorkFolder) {
  // Both children keep the package name "pkg" and differ only in peer identity and archive path. A
  // work folder derived from the name alone would be shared, and one child's files could end up in
  // the other's archive.
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      VPNInformation t = PskTunnel();
      t.SetRemoteIkeId(c ? "peer-b.example" : "peer-a.example");
      VPNInformationList list{t};
      Package p = Make(list);
      p.SetArchivePath(GetUserPackagesDirectory() + (c ? "/b.tar" : "/a.tar"));
      // Failures are counted by hand because gtest results recorded in a child never reach the
      // parent. The exit status carries the verdict instead.
      int wrong = 0;
      // Repeated so that the two processes overlap many times; a single round could pass by luck
      // of timing.
      for (int i = 0; i < 40; ++i) {
        if (GeneratePackageArchive(p) != 1) ++wrong;
        const std::string bytes = ReadFile(p.GetArchivePath());
        if (bytes.find(c ? "peer-a.example" : "peer-b.example") != std::string::npos ||
            bytes.find(c ? "peer-b.example" : "peer-a.example") == std::string::npos)
          ++wrong;
      }
      // Leaves without running destructors, so the child does not tear down the fixture or its
      // temporary home, which the parent still uses.
      std::_Exit(wrong ? 1 : 0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an archive held the other generation's files";
  }
  EXPECT_TRUE(WorkFolders().empty());

  // A child that exits at once and is then waited for yields a process id that has been in use but
  // is free again. Without the wait it would remain as a zombie, and its id would still count as
  // existing.
  const pid_t gone = ::fork();
  if (gone == 0) std::_Exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string temp = GetUserTempDirectory();
  const std::string dead = temp + "/package." + std::to_string(gone) + ".AbCdEf";
  // The parent of the test process serves as a running owner other than the test itself. The id
  // between the dots is what separates this folder from the dead one; both have the same content.
  const std::string live = temp + "/package." + std::to_string(::getppid()) + ".GhIjKl";
  for (const std::string& f : {dead, live}) {
    ASSERT_TRUE(nbx::paths::makeDirs(f));
    WriteFile(f + "/ipsec.secrets[1].conf", "key");
  }
  RemoveDeadPackageWorkFolders();
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(live + "/ipsec.secrets[1].conf"));
  std::filesystem::remove_all(live);
}

// The connection files read by strongSwan's own configuration reader (Debian's strongswan-starter),
// on a private configuration file; the daemon it then starts is /bin/true, so nothing is loaded,
// listened to or sent.
TEST_F(PackageArchive, ConnectionFilesReadByTheStarter) {
  const char* starter = "/usr/lib/ipsec/starter";
  if (::access(starter, X_OK) != 0) GTEST_SKIP() << "strongswan-starter is not installed";
  struct Kind {
    const char* what;
    VPNInformationList records;
    int drMode;
  };
  // Together with the plain records, these variants cover pre-shared keys and certificates in both
  // file versions. The altered ESN choice is what makes v2psk a version 2 record.
  VPNInformation v2psk = PskTunnel(), ecsdsa = CertificateTunnel(), v1cert = PskTunnel();
  v2psk.SetEspEsn(A(kIpsecNoEsn));
  ecsdsa.SetCertificateAlgorithm(A(kIpsecEcsdsa));
  v1cert.SetPreSharedKeyAuthentication(0);
  v1cert.SetCertificateAuthentication(1);
  v1cert.SetDeadPeerDetection(0);
  const Kind kinds[] = {
      {"version 1, pre-shared key and certificate", {PskTunnel(), v1cert}, 0},
      {"version 2, certificates without integrity, Full IPsec DR mode", {CertificateTunnel(), ecsdsa}, 1},
      {"version 2, pre-shared key", {v2psk}, 0},
  };
  for (const Kind& k : kinds) {
    host.app.fullIpsecDrMode = k.drMode;
    // Joins all connection files of a package under one "config setup" section, as the reader
    // takes a single file. Secrets files are left out because they follow a different syntax.
    std::string conf = "config setup\n\n";
    for (const PackageFile& f : Files(Make(k.records)))
      if (f.name.rfind("ipsec.tunnel", 0) == 0) conf += f.bytes + "\n";
    const std::string path = home.path("ipsec.conf");
    WriteFile(path, conf);
    // The starter stays in the foreground with --nofork, so timeout ends it after two seconds. The
    // daemon path is relative to /usr/lib/ipsec, three levels below the root, and so resolves to
    // /bin/true.
    const std::string out =
        Shell(std::string("timeout 2 ") + starter + " --nofork --debug-all --conf '" + path + "' --daemon ../../../bin/true 2>&1");
    for (std::size_t n = 1; n <= k.records.size(); ++n)
      EXPECT_NE(out.find("Loading conn 'notnbxec_" + std::to_string(n) + "'"), std::string::npos) << k.what << out;
    EXPECT_NE(out.find("(0 fatal)"), std::string::npos) << k.what << out;
    // The file has the identity in quotes and the reader prints it without them, which shows that
    // it took the quotes as delimiters and not as part of the value.
    EXPECT_NE(out.find("  rightid=peer.example\n"), std::string::npos) << k.what << out;
    // This reader's release predates "childless": the one keyword it does not know.
    std::size_t at = 0;
    // Visits each complaint about a keyword and requires it to be the one expected. Stepping one
    // character on keeps the search from finding the same place again.
    while ((at = out.find("# unknown keyword '", at)) != std::string::npos) {
      const std::string known = "# unknown keyword 'childless'\n";
      EXPECT_EQ(out.compare(at, known.size(), known), 0) << k.what << out;
      ++at;
    }
  }
  host.app.fullIpsecDrMode = 0;
}

TEST_F(PackageArchive, TarFolderTakesEveryFileByItsBareName) {
  const std::string folder = home.path("pack");
  ASSERT_TRUE(nbx::paths::makeDirs(folder + "/sub"));
  // Written in reverse order, so the expected listing also shows sorting by name. The file in
  // "sub" must not appear: the folder's own files are packed, its subfolders are not entered.
  WriteFile(folder + "/b", "2");
  WriteFile(folder + "/a", "1");
  WriteFile(folder + "/sub/c", "3");
  const std::string archive = home.path("pack.tar");
  ASSERT_EQ(TarFolder(folder, archive), 1);
  EXPECT_EQ(Shell("tar -tf '" + archive + "'"), "a\nb\n");
  EXPECT_EQ(TarFolder(home.path("absent"), archive), 0);
  // Exactly one message in total: the missing folder raised it, and the successful call before
  // raised none.
  EXPECT_EQ(shown(), (std::vector<unsigned>{IDS_PACKAGE_ARCHIVE_FAILED}));
}

// ---- secured archives ---------------------------------------------------------------------------

class SecuredArchives : public ::testing::Test {
 protected:
  // The session must be open and logged in before Device can create a key on the token, so a
  // failure in either step ends the test here.
  void SetUp() override {
    ASSERT_TRUE(card.open(kLkc4ModuleName));
    ASSERT_TRUE(LogIn(card));
    ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory()));
  }
  // A Halvex device whose first base key has a value the test knows, with a package of that archive.
  COsmalDevice* Device(const std::string& archivePath, unsigned char seed) {
    // The key is 32 consecutive byte values from the seed on, so seed 40 gives 40 to 71. Seeds at
    // least 32 apart share no bytes, which makes a mix-up between devices show.
    std::string value(32, '\0');
    for (int i = 0; i < 32; ++i) value[i] = static_cast<char>(seed + i);
    CKeyProfile profile(KeyFileWrap, NoEnv, CBuffer("BASEKEY", 7));
    const CCryptoKey key = card.session->Key(profile.Generate(), CBuffer(value.data(), value.size()));
    EXPECT_NE(key.GetHandle(), 0u);
    auto device = std::make_unique<COsmalDevice>(2);
    device->SetCryptoSession(card.session.get());
    device->SetBaseKeys(key, CCryptoKey());
    auto package = std::make_shared<Package>();
    package->SetArchivePath(archivePath);
    device->SetAttachedPackage(package);
    // Stored in order of creation, so values[d] belongs to the device made as number d, wherever a
    // test later places it in its list.
    values.push_back(value);
    devices.push_back(std::move(device));
    // The pointer stays valid when more devices are added: the vector may move its unique_ptrs,
    // but not the objects they own.
    return devices.back().get();
  }
  // The archive back from a ".ss" file: unwrapped and deciphered with OpenSSL.
  static std::string Open(const std::string& secured, const std::string& baseKey, std::size_t archiveSize) {
    // CBC padding always adds between 1 and 16 bytes. An archive of 32 bytes becomes 48, one of 33
    // also 48, and an empty one 16.
    const std::size_t cipherSize = archiveSize + 16 - archiveSize % 16;
    EXPECT_EQ(secured.size(), cipherSize + 40 + 16) << "ciphertext, a wrapped 32-byte key, the vector";
    if (secured.size() != cipherSize + 56) return {};
    auto* u = reinterpret_cast<const unsigned char*>(secured.data());
    auto* k = reinterpret_cast<const unsigned char*>(baseKey.data());
    unsigned char sessionKey[64];
    int n = 0, total = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL refuses its key wrap ciphers through this interface unless the flag is set. It must
    // come before the first init call.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_wrap_pad(), nullptr, k, nullptr), 1);
    // The wrapped key follows the ciphertext and takes 40 bytes, the 32 of the key plus 8 that the
    // wrapping adds. A wrong base key fails the integrity check built into the unwrapping.
    EXPECT_EQ(EVP_DecryptUpdate(ctx, sessionKey, &n, u + cipherSize, 40), 1);
    EXPECT_EQ(n, 32);
    EVP_CIPHER_CTX_reset(ctx);
    std::string clear(cipherSize, '\0');
    auto* c = reinterpret_cast<unsigned char*>(clear.data());
    EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, sessionKey, u + cipherSize + 40), 1);
    EXPECT_EQ(EVP_DecryptUpdate(ctx, c, &n, u, static_cast<int>(cipherSize)), 1);
    total = n;
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, c + total, &n), 1);
    total += n;
    EVP_CIPHER_CTX_free(ctx);
    // The buffer was as long as the ciphertext. Cutting it to the deciphered count drops the
    // padding, so the result can be compared directly with the archive.
    clear.resize(total);
    return clear;
  }
  // Fills the file with a repeating pattern, not a real tar: securing treats the archive as plain
  // bytes, so only the size matters to these tests.
  std::string archive(const std::string& name, std::size_t size) {
    const std::string path = GetUserPackagesDirectory() + "/" + name + ".tar";
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + name.size());
    WriteFile(path, bytes);
    return path;
  }

  // Declared before the devices so that it is destroyed after them, since they hold a pointer to
  // its session.
  nbx::test::CardSession card;
  std::vector<std::unique_ptr<COsmalDevice>> devices;
  std::vector<std::string> values;
};

TEST_F(SecuredArchives, EachFileOpensWithTheDevicesBaseKey) {
  // An exact multiple of the cipher block, one byte more, an empty archive, and a size that spans
  // many blocks.
  const std::size_t sizes[] = {32, 33, 0, 10240};
  std::vector<COsmalDevice*> list;
  for (std::size_t i = 0; i < 4; ++i)
    list.push_back(Device(archive("p" + std::to_string(i), sizes[i]), static_cast<unsigned char>(i * 40)));
  list.insert(list.begin() + 2, Device("", 200));  // the deletion choice: no archive
  std::vector<std::string> paths;
  ASSERT_EQ(SecurePackageArchives(list, paths), 1);
  EXPECT_TRUE(card.ui.messages().empty());
  ASSERT_EQ(paths.size(), 5u);
  EXPECT_EQ(paths[2], "") << "an empty entry at its position";
  // Here i walks the list with the empty entry, while d counts only devices that have an archive.
  // From i = 3 on they differ by one, so paths[3] belongs to p2 and values[2].
  for (std::size_t i = 0, d = 0; i < 5; ++i) {
    if (i == 2) continue;
    const std::string path = GetUserPackagesDirectory() + "/p" + std::to_string(d) + ".tar";
    EXPECT_EQ(paths[i], path + ".ss");
    const std::string secured = ReadFile(paths[i]);
    EXPECT_EQ(secured.size() - 56, std::vector<std::size_t>({48, 48, 16, 10256})[d]);
    EXPECT_EQ(Open(secured, values[d], sizes[d]), ReadFile(path)) << path;
    struct stat st {};
    ASSERT_EQ(::stat(paths[i].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ++d;
  }
  // A second run overwrites with fresh keys and vectors.
  const std::string first = ReadFile(paths[0]);
  std::vector<std::string> again;
  ASSERT_EQ(SecurePackageArchives(list, again), 1);
  EXPECT_NE(ReadFile(again[0]), first);
  EXPECT_EQ(Open(ReadFile(again[0]), values[0], 32), ReadFile(GetUserPackagesDirectory() + "/p0.tar"));
}

// Each step reuses the device "later" with one thing broken, so the state left by one step matters
// to the next.
TEST_F(SecuredArchives, TheFirstFailureEndsTheRun) {
  COsmalDevice* good = Device(archive("good", 64), 1);
  COsmalDevice* missing = Device(GetUserPackagesDirectory() + "/absent.tar", 2);
  COsmalDevice* later = Device(archive("later", 64), 3);
  std::vector<std::string> paths;
  EXPECT_EQ(SecurePackageArchives({good, missing, later}, paths), 0);
  // The path of the device finished before the failure is still reported, and its file remains. A
  // return of 0 therefore does not mean that nothing was written.
  EXPECT_EQ(paths, (std::vector<std::string>{GetUserPackagesDirectory() + "/good.tar.ss"}));
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_CREATEFILE_FAILED);
  EXPECT_NE(card.messageTexts()[0].find("absent.tar"), std::string::npos);
  EXPECT_FALSE(Exists(GetUserPackagesDirectory() + "/later.tar.ss")) << "later devices are not handled";

  // A device without a card session ends the run with the crypto error, nothing written for it.
  card.ui.clear();
  later->SetCryptoSession(nullptr);
  paths.clear();
  EXPECT_EQ(SecurePackageArchives({later}, paths), 0);
  EXPECT_TRUE(paths.empty());
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_CRYPTO_ERROR);

  // A base key that cannot wrap: the card's refusal is the crypto error.
  card.ui.clear();
  later->SetCryptoSession(card.session.get());
  later->SetBaseKeys(CCryptoKey(), CCryptoKey());
  EXPECT_EQ(SecurePackageArchives({later}, paths), 0);
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_CRYPTO_ERROR);
  EXPECT_FALSE(Exists(GetUserPackagesDirectory() + "/later.tar.ss"));

  // The ".ss" cut by the file-size limit: 62328 with a blank and the cause.
  card.ui.clear();
  // Borrows a working base key, so that wrapping succeeds and the run gets as far as writing the
  // file.
  later->SetBaseKeys(good->GetPrimaryBaseKey(), CCryptoKey());
  // Must be written before the limit is lowered. Its ciphertext has 8192 + 16 = 8208 bytes, well
  // over the 4096 allowed below.
  const std::string big = archive("big", 8192);
  const auto laterPackage = later->GetAttachedPackage();
  later->SetAttachedPackage([&] {
    auto p = std::make_shared<Package>();
    p->SetArchivePath(big);
    return p;
  }());
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const int secured = SecurePackageArchives({later}, paths);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(secured, 0);
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_FILE_WRITE_FAILED);
  EXPECT_NE(card.messageTexts()[0].find("big.tar.ss) failed - error:  "), std::string::npos) << card.messageTexts()[0];
  // The last step needs the original package back, because the folder it creates blocks
  // "later.tar.ss" and not the output of "big".
  later->SetAttachedPackage(laterPackage);

  // The ".ss" cannot be written (a folder stands there): 62228.
  card.ui.clear();
  ASSERT_TRUE(nbx::paths::makeDirs(GetUserPackagesDirectory() + "/later.tar.ss"));
  EXPECT_EQ(SecurePackageArchives({later}, paths), 0);
  ASSERT_EQ(card.ui.messages().size(), 1u);
  EXPECT_EQ(card.ui.messages()[0].stringId, IDS_STDIO_OPEN_FAILED);
}

}  // namespace package_archive_test
