// The client media commands against the real software tokens of both card kinds and the WDX token
// module: each file compared byte for byte with one written from its layout, the card's derivations
// recomputed with OpenSSL, the WDX token's keys checked through their check values, the password
// commands behind their re-authentication and the 3.02 migration, all driven offscreen.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "journal/journal.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/services.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/base/appkeys.h"
#include "platform/base/paths.h"
#include "platform/pkcs11/card.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/testing/tokens.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/resource.h"
#include "rq7300tools/rights_tables.h"
#include "rq7300tools/rq7300tools.h"
#include "sheets/clientpassworddialog.h"
#include "sheets/resource.h"
#include "views/clientmedia.h"
#include "views/treeview.h"
#include "view_world.h"

#ifndef NBX_WDX_TOKEN_MODULE
// Fallback that keeps the file compiling when the build does not define the module's path. SetUp
// writes the macro to the registry as TokenLibrary.
#define NBX_WDX_TOKEN_MODULE ""
#endif

namespace {

using nbx::registry::Root;

// Both numbers look different in decimal and in hex, so a mix-up of the two notations fails a
// test: the installation file must hold 1A and FF, while the proposed file name holds [26] and
// [255] and the WDX label holds 0026.
constexpr std::uint32_t kGroupNumber = 26;
constexpr std::int32_t kIdentity = 255;
const char kPin[] = "1234";

// The loop variable is unsigned char on purpose: a plain char may be negative from 0x80 up, and c
// >> 4 would then index before the table. The byte 0x1A gives d[1] and d[10], thus "1A".
std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Strings serve as byte containers here and may hold zero bytes, so the result is built with its
// length. It has 32 bytes, and callers cut off what they need.
std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The casts keep the low byte of each shifted value: 255 becomes FF 00 00 00 here and 00 00 00 FF
// in Be32. Working by shifts makes both independent of the machine's own byte order.
std::string Le32(std::uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string Be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The card's derivation of a 24-byte key: HMAC-SHA256 of the base key over counter 1, the mechanism
// and the parameter.
std::string CardDerive(const std::string& base, std::uint32_t mech, std::uint32_t parameter) {
  // The message is 12 bytes long and mixes byte orders: counter and mechanism are big-endian, the
  // parameter little-endian. For mechanism 0x80000007 and parameter 255 it reads 00 00 00 01 80 00
  // 00 07 FF 00 00 00. Of the 32 bytes of HMAC output the first 24 make the key.
  return HmacSha256(base, Be32(1) + Be32(mech) + Le32(parameter)).substr(0, 24);
}

// Computes the check value PKCS#11 defines for block cipher keys: a block of zeros encrypted in
// ECB mode, of which the first three bytes are kept. The caller passes the cipher's block size, 16
// for AES and 8 for triple DES, and a key as long as the cipher demands, since no length is handed
// to OpenSSL.
std::string EcbZeroBlock(const EVP_CIPHER* cipher, const std::string& key, std::size_t block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string zeros(block, '\0'), out(block + 32, '\0');
  int n = 0;
  // One whole block goes in and comes out in this single call, so no Final call is needed. The
  // output buffer has 32 spare bytes beyond the block.
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(zeros.data()), static_cast<int>(block));
  EVP_CIPHER_CTX_free(ctx);
  return out.substr(0, 3);
}

// Binary mode keeps the CR LF pairs as they are on disk. A file that cannot be opened yields an
// empty string, so the comparison in the test fails instead of an exception ending it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Bytes(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }

// The mask drops the file type bits and leaves the permissions. When stat fails, the zeroed
// structure gives 0, which equals neither 0400 nor 0444, so a file that was not written fails the
// check too.
unsigned Mode(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

struct MediaHost : DocumentModelHostOf<TestModelHost> {};

// A window rendered for a reviewer, under the build folder.
void Render(QWidget* w, const std::string& name) {
  // Without the variable the pictures go under the current directory. They are for the eye only:
  // no test compares them or depends on their being saved.
  const char* build = std::getenv("NBX_BUILD_DIR");
  const std::string folder = std::string(build ? build : ".") + "/artifacts/client_media";
  std::filesystem::create_directories(folder);
  w->grab().save(QString::fromStdString(folder + "/" + name));
}

// The console world on the card module of the parameter, the WDX token made beside the card's,
// and the client password key on the card.
class ClientMediaTest : public ViewWorldTest<MediaHost, ::testing::TestWithParam<const char*>> {
 protected:
  // The registry values are written before the world is opened, so that code reading its settings
  // while opening finds them. The group and its client come next and the view last, because the
  // view fills its tree from what exists at that point.
  void SetUp() override {
    nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "TokenLibrary", NBX_WDX_TOKEN_MODULE);
    nbx::registry::setString(Root::LocalMachine, nbx::pkcs11::kSettingsKey, nbx::pkcs11::kCardVersionValue, "V2");
    // A failed ASSERT inside a called function leaves only that function. This wrapper makes SetUp
    // stop as well, so the lines below never run on a world that is half open.
    ASSERT_NO_FATAL_FAILURE(OpenViewWorld({.module = GetParam(), .pin = kPin, .secondLabel = "WDX"}));
    ASSERT_FALSE(token_.label.empty());
    ASSERT_FALSE(second_.label.empty());
    // The WDX token is no card slot.
    ASSERT_EQ(1, CCryptoSession::GetService().GetSlotCount());
    CKeyProfile passwords(KeyPassClient, NoEnv, CBuffer("KNBXCPSW", 8));
    host_.setClientPasswordKey(session_->Key(passwords.Generate()));

    groupKeyValue_ = std::string(24, '\0');
    // Gives 24 different bytes: 3, 14, 25 and so on up to 245 for i = 22, then 256 for i = 23,
    // which the cast cuts to 0. With no repeats, a swapped or shifted part of the key changes each
    // derived value. MakeGroup reads this value, so it has to be filled first.
    for (int i = 0; i < 24; ++i) groupKeyValue_[i] = static_cast<char>(i * 11 + 3);
    group_ = MakeGroup("Sales", kGroupNumber);
    client_ = new CVpnClient("laptop7", 0x0A010105, "Sales", kIdentity);
    group_->AddClient(client_, 0);
    topology_ = std::make_unique<CQuendalTopologyView>(&doc_);
    ASSERT_EQ(0, topology_->OnCreate());
    // Items are made here for the groups and clients already present. A client added later in a
    // test needs InsertNewClientItem before Run can select it, and a group added later has no item
    // at all, which the removal tests use.
    topology_->OnInitialUpdate();
  }
  // The token library is let go before the base class takes down the world it was used in.
  void TearDown() override {
    FreeTokenLibrary();
    ViewWorldTest::TearDown();
  }

  // These are the functions of the console's card module. The WDX token has a module of its own,
  // reached through GetTokenFunctionList in WdxObjects.
  static CK_FUNCTION_LIST_PTR List() { return CPkcsContext::GetInstancePkcsContext()->GetFunctionList(); }
  bool Lkc4() const { return std::string(GetParam()) == kLkc4ModuleName; }

  // A group whose slot-0 key has the fixture's known value.
  CVpnClientGroup* MakeGroup(const std::string& name, std::uint32_t number) {
    // The key is created from known bytes instead of being generated, so that CardDerive can
    // recompute what the card derives from it. The group goes into the global active list, where
    // FindByName and the removal dialog find it.
    auto* g = new CVpnClientGroup(name, static_cast<std::int32_t>(number));
    g->SetSoftwareClientType();
    GetActiveClientGroupList()->push_back(g);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_BBOOL yes = CK_TRUE;
    // CKA_DERIVE allows client keys to be derived from this one. CKA_TOKEN is left out, which by
    // the PKCS#11 default makes a session object that disappears with its session.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_DERIVE, &yes, 1},
                        {CKA_VALUE, groupKeyValue_.data(), 24}};
    CK_OBJECT_HANDLE h = 0;
    // EXPECT is used since ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_EQ(CKR_OK, List()->C_CreateObject(*session_, t, 4, &h));
    g->SetSlotKey(0, CCryptoKey(h));
    return g;
  }

  // Runs the command on the selected client (or group) when its update handler enables it.
  bool Run(unsigned id, CXelObject* selected) {
    // The command acts on the selected item, so the selection has to precede both passes. The
    // first pass, with a CmdUI, only asks the update handler; the second, with nullptr, runs the
    // command. A true result means the command was enabled and ran, even if it was cancelled or
    // failed, and the tests look at messages and flags for the rest.
    topology_->SelectItem(FindItem(selected));
    nbx::ui::CmdUI ui(static_cast<int>(id));
    topology_->OnCmdMsg(static_cast<int>(id), &ui);
    if (!ui.enabled) return false;
    topology_->OnCmdMsg(static_cast<int>(id), nullptr);
    return true;
  }
  // Searches depth first. A null `from` means the top of the tree, and each recursion passes the
  // item whose children come next. The result is null when no item stands for the object.
  HTreeItem FindItem(CXelObject* object, HTreeItem from = nullptr) {
    for (HTreeItem c = from ? topology_->GetChildItem(from) : topology_->GetRootItem(); c;
         c = topology_->GetNextSiblingItem(c)) {
      if (topology_->GetItemObject(c) == object) return c;
      if (HTreeItem f = FindItem(object, c)) return f;
      // At the top level only the first root item and its subtree are searched; below it the loop
      // goes through all siblings.
      if (!from) break;
    }
    return nullptr;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.text);
    return out;
  }
  // The number of key objects the console's card session sees.
  int CardObjects() {
    // Tests take this count before and after a command: an equal number shows that temporary keys
    // were destroyed. Only secret keys are counted.
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE q{CKA_CLASS, &cls, sizeof cls};
    int n = 0;
    EXPECT_EQ(CKR_OK, List()->C_FindObjectsInit(*session_, &q, 1));
    CK_OBJECT_HANDLE h;
    CK_ULONG found = 0;
    while (List()->C_FindObjects(*session_, &h, 1, &found) == CKR_OK && found) ++n;
    // A PKCS#11 session can hold one active search, so leaving this one open would make the next
    // C_FindObjectsInit on the session fail.
    List()->C_FindObjectsFinal(*session_);
    return n;
  }
  // Counts the places where the title occurs anywhere in the journal text, not parsed records.
  // Callers therefore compare two counts or subtract a baseline.
  static std::size_t Records(const std::string& journal, const std::string& title) {
    std::size_t n = 0;
    for (std::size_t at = journal.find(title); at != std::string::npos; at = journal.find(title, at + 1)) ++n;
    return n;
  }

  // The objects of the WDX token with this CKA_ID: label and check value each.
  std::vector<std::pair<std::string, std::string>> WdxObjects(const std::string& id) {
    // Looks at the token from outside the console: it initializes the module, opens a session,
    // reads and finalizes again. An empty result means that no object has this id, or that the
    // module's function list was not available.
    auto* l = static_cast<CK_FUNCTION_LIST_PTR>(GetTokenFunctionList());
    std::vector<std::pair<std::string, std::string>> out;
    if (!l) return out;
    EXPECT_EQ(CKR_OK, l->C_Initialize(nullptr));
    CK_SLOT_ID slot = 0;
    // The count goes in as the room for one slot. With two tokens present the call would report a
    // buffer that is too small, and the expectation would fail instead of a random slot being
    // read.
    CK_ULONG count = 1;
    EXPECT_EQ(CKR_OK, l->C_GetSlotList(CK_TRUE, &slot, &count));
    CK_SESSION_HANDLE s = 0;
    // The answer is queued ahead of the call, because a PIN prompt that comes up inside it could
    // not be answered afterwards.
    state_.presenter.answerPrompts({std::string(kPin)});
    EXPECT_EQ(CKR_OK, l->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s));
    CK_ATTRIBUTE q{CKA_ID, const_cast<char*>(id.data()), id.size()};
    l->C_FindObjectsInit(s, &q, 1);
    CK_OBJECT_HANDLE h;
    CK_ULONG found = 0;
    std::vector<CK_OBJECT_HANDLE> handles;
    while (l->C_FindObjects(s, &h, 1, &found) == CKR_OK && found) handles.push_back(h);
    // The handles were all collected first, so the search is closed before any attribute is read.
    l->C_FindObjectsFinal(s);
    for (CK_OBJECT_HANDLE o : handles) {
      char label[64] = {}, check[8] = {};
      CK_ATTRIBUTE a[] = {{CKA_LABEL, label, sizeof label}, {CKA_CHECK_VALUE, check, sizeof check}};
      EXPECT_EQ(CKR_OK, l->C_GetAttributeValue(s, o, a, 2));
      // C_GetAttributeValue replaces each buffer size by the true length. Building the strings
      // with that length matters because a check value is raw bytes and may contain a zero.
      out.emplace_back(std::string(label, a[0].ulValueLen), std::string(check, a[1].ulValueLen));
    }
    l->C_CloseSession(s);
    // Without this the next C_Initialize would answer that the module is already initialized, and
    // the LKC4 branch of the WDX test calls this helper twice in a row.
    l->C_Finalize(nullptr);
    return out;
  }

  std::string groupKeyValue_;
  CVpnClientGroup* group_ = nullptr;
  CVpnClient* client_ = nullptr;
};

// Each test runs once per card module. The name generator turns the module name into a plain
// suffix, as googletest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(BothCards, ClientMediaTest, ::testing::Values(kLkc4ModuleName, kLkc2ModuleName),
                         [](const auto& info) { return std::string(info.param) == kLkc4ModuleName ? "Lkc4" : "Lkc2"; });

TEST_P(ClientMediaTest, TheInstallationFileHoldsTheCardsExportAndReplacesItsReadOnlyPredecessor) {
  const std::string path = home_.path("Sales.txt");
  // Cancel: nothing shown, nothing stored.
  state_.presenter.answerFiles({std::nullopt});
  // The password is compared in its stored form, so even storing the same password anew in another
  // form would be noticed.
  const CBuffer before = client_->GetPassword();
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_FILE, client_));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(Bytes(before), Bytes(client_->GetPassword()));
  // ASSERT guards the index used on the next lines. The proposed name is built as
  // group[number]_client[identity].
  ASSERT_EQ(1u, state_.presenter.records().size());
  EXPECT_EQ("Sales[26]_laptop7[255].txt", state_.presenter.records()[0].fileRequest.initialPath);
  EXPECT_EQ("Text file (*.txt)|*.txt||", state_.presenter.records()[0].fileRequest.filter);

  client_->SetCertificateData("", "");
  const int keysBefore = CardObjects();
  // The second run meets the read-only file left by the first and has to replace it. Clearing the
  // presenter on each turn leaves exactly one message to compare.
  for (int run = 0; run < 2; ++run) {
    state_.presenter.clear();
    state_.presenter.answerFiles({path});
    ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_FILE, client_));
    ASSERT_EQ(std::vector<std::string>{"File " + path + " successfully written."}, Texts());
  }
  // The card's derivation and export recomputed: Kbc, the authentication bytes and the password.
  const std::string kbc = CardDerive(groupKeyValue_, 0x80000007, kIdentity);
  // Two bytes of the HMAC become four hex digits in the file. The key of this HMAC is the derived
  // client key, not the group's.
  const std::string auth = HmacSha256(kbc, "client authentication").substr(0, 2);
  const std::string expected = "# ZEPH/client installation file\r\n# idg\r\n1A\r\n# idc\r\nFF\r\n# Kbc\r\n" + Hex(kbc) +
                               "\r\n# authentication\r\n" + Hex(auth) + "\r\n";
  EXPECT_EQ(expected, ReadFile(path));
  EXPECT_EQ(0400u, Mode(path));
  EXPECT_EQ(keysBefore, CardObjects());  // the derived client key went
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  const std::string raw = HmacSha256(kbc, "client password");
  std::string password;
  // The alphabet has 57 characters, since sizeof also counts the terminator. A byte of 128 gives
  // 128 % 57 = 14 and thus 'Q'. The cast to unsigned char keeps bytes from 0x80 up from producing
  // a negative index.
  for (int i = 0; i < 6; ++i) password += kAlphabet[static_cast<unsigned char>(raw[i]) % (sizeof kAlphabet - 1)];
  CBuffer stored;
  ASSERT_TRUE(client_->GetDecryptedPassword(stored));
  EXPECT_EQ(password, Bytes(stored));
  EXPECT_TRUE(client_->IsFileConfigurationGenerated());
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_NE(std::string::npos, Journal().find("Generate Client Configuration File"));

  // A client with a certificate or excluded from its group never gets the command.
  client_->SetCertificateData("a", "b");
  EXPECT_FALSE(Run(ID_VIEW_GENERATE_CONFIGURATION_FILE, client_));
  // The certificate is removed before the exclusion is tested, so that the second refusal can only
  // come from the exclusion.
  client_->ClearCertificateData();
  group_->SetClients({{client_, 1}}, 1);
  EXPECT_FALSE(Run(ID_VIEW_GENERATE_CONFIGURATION_FILE, client_));
}

TEST_P(ClientMediaTest, AFileThatCannotBeOpenedIsReportedWithItsCauseAndChangesNothing) {
  const std::string path = home_.path("missing/Sales.txt");
  state_.presenter.answerFiles({path});
  // The command is enabled and runs, hence true; the failure shows only in the message. The flag
  // and the document's modified state must stay off, as no file was made.
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_FILE, client_));
  EXPECT_EQ(std::vector<std::string>{"CFile::Open(" + path + ") failed - error: " +
                                     " " + FormatFileExceptionCause(2) + "."},
            Texts());
  EXPECT_FALSE(client_->IsFileConfigurationGenerated());
  EXPECT_FALSE(doc_.IsModified());
}

TEST_P(ClientMediaTest, TheServerListTakesTheSystemsBehindDevicesOfTheClientsDomains) {
  auto device = [&](const std::string& name, std::uint32_t n, const std::string& version, int model = ModelZeph3) {
    const std::uint32_t b = 0x0B000000u + n * 8;
    CZephDevice* z = CZephDevice::Create(name, model, b + 1, 0xFFFFFFF8, b + 2, 0xFFFFFFF8, b + 3, 0xFFFFFFFF, b + 4,
                                         0xFFFFFFFF, b + 5, 0xFFFFFFFF, b + 6, 0xFFFFFFFF, 0x7F000001, b + 7, 1);
    EXPECT_TRUE(z);
    z->SetSoftwareVersion(version);
    return z;
  };
  auto system = [](const std::string& name, std::uint32_t address, std::uint32_t mask = 0xFFFFFFFF) {
    return CVpnSystem::Create(name, address, mask, 6);
  };
  CXelTreeItem* root = GetDomainViewRootItem();
  CXelTreeItem* d1 = root->AddChild(CVpnDomain::Create("d1", 6));
  d1->AddChild(group_);
  // The versions lie around the limit: 04.01.25 gives its system an IPsec address in the list,
  // while 04.01.24 itself does not. The fourth device has a higher version but another model, and
  // its system is absent from the expected file.
  CZephDevice* newer = device("newer", 1, "04.01.25");
  CZephDevice* exact = device("exact", 2, "04.01.24");
  CZephDevice* unknown = device("unknown", 3, "");
  CZephDevice* morl = device("morl", 4, "05.00.00", ModelMorl);
  // AddChild returns the new item, so the chained call hangs the system below the device and not
  // below the domain.
  d1->AddChild(newer)->AddChild(system("a", 0x0C000001));
  d1->AddChild(exact)->AddChild(system("b", 0x0C000002, 0xFFFFFF00));
  // The same address behind a device without IPsec address, then behind one with it: the later wins.
  d1->AddChild(unknown)->AddChild(system("b2", 0x0C000002, 0xFFFF0000));
  d1->AddChild(morl)->AddChild(system("c", 0x0C000003));
  d1->AddChild(system("under-no-device", 0x0C000004));
  // A namesake in another group pulls nothing in.
  auto* other = new CVpnClientGroup("Other", 27);
  GetActiveClientGroupList()->push_back(other);
  other->AddClient(new CVpnClient("laptop7", 0, "Other", 1), 0);
  CXelTreeItem* d2 = root->AddChild(CVpnDomain::Create("d2", 6));
  d2->AddChild(other);
  d2->AddChild(device("far", 5, "04.02.00"))->AddChild(system("far-host", 0x0C000009));

  const std::string path = home_.path("servers.txt");
  state_.presenter.answerFiles({path});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_SERVER_LIST_FILE, client_));
  EXPECT_EQ("Sales[26]_laptop7[255]_server.txt", state_.presenter.records()[0].fileRequest.initialPath);
  const std::string text = ReadFile(path);
  ASSERT_EQ(0u, text.find("# ZEPH/client server list file\r\n"));
  std::set<std::string> blocks;
  for (std::size_t at = text.find("#\r\n"); at != std::string::npos;) {
    // The search resumes three characters on, past the separator just found; from `at` itself it
    // would find the same one forever. The title line and the address lines do not match, as their
    // # is not directly followed by CR LF.
    const std::size_t next = text.find("#\r\n", at + 3);
    blocks.insert(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  const std::set<std::string> expected = {
      "#\r\n12.0.0.1\r\n255.255.255.255\r\n#VPN_IPSEC_ADDR#" + FormatIpAddress(newer->GetIpsecAddress()) + "\r\n",
      "#\r\n12.0.0.2\r\n255.255.0.0\r\n#VPN_IPSEC_ADDR#" + FormatIpAddress(unknown->GetIpsecAddress()) + "\r\n"};
  EXPECT_EQ(expected, blocks);
  EXPECT_EQ(0444u, Mode(path));
  EXPECT_EQ(0, client_->GetServerTable().at(0x0C000002).versionKnown);
  EXPECT_NE(std::string::npos, Journal().find("Generate Client Server List File"));

  // A centralized domain keeps only the systems behind its root devices.
  CRootDevicesList roots;
  roots.push_back(exact);
  static_cast<CVpnDomain*>(d1->GetObject())->SetRootDevices(roots);
  RebuildClientServerTable(client_);
  EXPECT_EQ(1u, client_->GetServerTable().size());
  EXPECT_EQ(0u, client_->GetServerTable().at(0x0C000002).ipsecAddress);  // "04.01.24" is not above itself

  // The address file: three lines, the last without a terminator.
  const std::string address = home_.path("address.txt");
  state_.presenter.answerFiles({address});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, client_));
  EXPECT_EQ("# ZEPH/client address file\r\n#\r\n10.1.1.5", ReadFile(address));
  EXPECT_EQ(0444u, Mode(address));
  CVpnClient* noAddress = new CVpnClient("bare", 0, "Sales", 3);
  group_->AddClient(noAddress, 0);
  // This client came after the view was filled, so it needs an item of its own. Otherwise Run
  // would select nothing, and the refusal would not prove that address 0 is the cause.
  topology_->InsertNewClientItem(FindItem(group_), noAddress);
  EXPECT_FALSE(Run(ID_VIEW_GENERATE_CLIENT_ADDRESS_FILE, noAddress));
  // No domain holds its group: an empty table.
  auto* lonely = new CVpnClientGroup("Lonely", 28);
  auto* solo = new CVpnClient("solo", 0, "Lonely", 1);
  lonely->AddClient(solo, 0);
  RebuildClientServerTable(solo);
  EXPECT_TRUE(solo->GetServerTable().empty());
}

TEST_P(ClientMediaTest, TheSmartCardIsLkc2OnlyAndFlagsTheClientOnlyAfterOk) {
  if (Lkc4()) {
    EXPECT_FALSE(Run(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, client_));
    // The LKC4 module has no card writer: the command reports the module's 84.
    topology_->SelectItem(FindItem(client_));
    // Calls the handler directly, past the update handler that has just refused the command, to
    // check that the handler reports the error by itself as well.
    topology_->OnGenerateConfigurationSmartCard();
    EXPECT_EQ(std::vector<std::string>{"An error occured while generating client smart card (error 84).\nCard not generated."},
              Texts());
    EXPECT_FALSE(client_->IsSmartCardConfigurationGenerated());
    return;
  }
  // The pad's own question, then the console's: Cancel at the console changes nothing.
  state_.presenter.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdCancel});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, client_));
  EXPECT_FALSE(client_->IsSmartCardConfigurationGenerated());
  // Refused at the pad: 397 with the card's result.
  state_.presenter.clear();
  state_.presenter.answerMessages({nbx::ui::kIdCancel});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, client_));
  // Only the last text is compared, since the pad's question may stand before it. The number
  // printed is the PKCS#11 result in decimal.
  EXPECT_EQ("An error occured while generating client smart card (error " + std::to_string(CKR_FUNCTION_CANCELED) +
                ").\nCard not generated.",
            Texts().back());
  const int keys = CardObjects();
  state_.presenter.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_SMART_CARD, client_));
  EXPECT_TRUE(client_->IsSmartCardConfigurationGenerated());
  EXPECT_EQ(keys, CardObjects());
  EXPECT_NE(std::string::npos, Journal().find("Generate Client Smart Card"));
}

TEST_P(ClientMediaTest, WdxKeysLandOnTheirTokenAndASecondClientReplacesTheFirst) {
  const bool lkc4 = Lkc4();
  // The group's type has to fit the card module, and each type leads to other keys and labels on
  // the token, as the two branches below show.
  if (lkc4) group_->SetFullAesClientType();
  else group_->SetClientType1();
  auto* second = new CVpnClient("laptop8", 0, "Sales", 12);
  group_->AddClient(second, 0);
  topology_->InsertNewClientItem(FindItem(group_), second);
  const int keys = CardObjects();
  // Both clients go to the same token. The expected lists further down hold one object each,
  // labelled for identity 12, so the keys of identity 255 must have been replaced and not joined.
  for (CVpnClient* c : {client_, second}) {
    state_.presenter.clear();
    state_.presenter.answerPrompts({std::string(kPin)});
    ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_WDX, c));
    ASSERT_EQ(std::vector<std::string>{"WDX successfully initialized."}, Texts());
    EXPECT_TRUE(c->IsInstallerConfigurationGenerated());
  }
  EXPECT_EQ(keys, CardObjects());  // nothing of the command stays on the console's card
  const std::uint32_t id = 12;
  if (lkc4) {
    // Each value: the 24 bytes derived with its parameter, then the padding the CBC unwrap keeps.
    const std::string pad(8, '\x08');
    // The two keys differ only in the parameter: 24 and 25 for identity 12. The 24 derived bytes
    // plus eight padding bytes of value 8 make 32, the key length of AES-256.
    const std::string kc = CardDerive(groupKeyValue_, 0x80000807, 2 * id) + pad;
    const std::string ka = CardDerive(groupKeyValue_, 0x80000807, 2 * id + 1) + pad;
    unsigned char sha[SHA_DIGEST_LENGTH];
    // This second key is checked through SHA-1, whose first three bytes are the PKCS#11 check
    // value for generic secrets, and not through an encrypted block.
    SHA1(reinterpret_cast<const unsigned char*>(ka.data()), ka.size(), sha);
    using Objects = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Objects{{"KIDG0026KIDC0012", EcbZeroBlock(EVP_aes_256_ecb(), kc, 16)}}), WdxObjects("KBC_WDX2"));
    EXPECT_EQ((Objects{{"KIDG0026KIDC0012", std::string(reinterpret_cast<char*>(sha), 3)}}), WdxObjects("KBA_WDX2"));
  } else {
    // Here a single key of 24 bytes is made without padding, and the parameter is the identity
    // itself, not its double.
    const std::string kbc = CardDerive(groupKeyValue_, 0x80000007, id);
    using Objects = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Objects{{"Kidg0026Kidc0012", EcbZeroBlock(EVP_des_ede3_ecb(), kbc, 8)}}), WdxObjects("KIDGKIDC"));
  }
  EXPECT_NE(std::string::npos, Journal().find("Generate Client WDX"));
}

TEST_P(ClientMediaTest, WdxFailuresAreReportedAndLeaveNoKeyOnTheCard) {
  if (Lkc4()) group_->SetFullAesClientType();
  else group_->SetClientType1();
  const int keys = CardObjects();
  // Nobody logged in on the token: private objects are refused.
  state_.presenter.answerPrompts({std::nullopt});
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_WDX, client_));
  EXPECT_EQ(std::vector<std::string>{"WDX user not logged in."}, Texts());
  EXPECT_FALSE(client_->IsInstallerConfigurationGenerated());
  EXPECT_EQ(keys, CardObjects());
  // No token plugged.
  state_.presenter.clear();
  // The registry now asks for a label that no token carries. It is changed after the first
  // failure, as that one needed the token to be found.
  nbx::registry::setString(Root::LocalMachine, nbx::pkcs11::kSettingsKey, nbx::pkcs11::kWdxTokenLabelValue, "absent");
  ASSERT_TRUE(Run(ID_VIEW_GENERATE_CONFIGURATION_WDX, client_));
  EXPECT_EQ(std::vector<std::string>{"WDX token is not plugged."}, Texts());
  EXPECT_EQ(keys, CardObjects());
  // A software group has no WDX command.
  group_->SetSoftwareClientType();
  EXPECT_FALSE(Run(ID_VIEW_GENERATE_CONFIGURATION_WDX, client_));
}

TEST_P(ClientMediaTest, PasswordsShowOnlyAfterTheOperatorProvedWhoHeIs) {
  client_->SetPassword("Ab3dEf");
  client_->SetFileConfigurationGenerated();
  auto* certified = new CVpnClient("certified", 0, "Sales", 2);
  certified->SetPassword("zzzzzz");
  certified->SetFileConfigurationGenerated();
  // This client has a password and a file just like the other one. The certificate is the only
  // difference, so it alone explains the refused command and the missing row later on.
  certified->SetCertificateData("c1", "c2");
  group_->AddClient(certified, 0);
  topology_->InsertNewClientItem(FindItem(group_), certified);
  // The operator "alice" with the two password rights; on LKC4 her password data for the proof.
  auto* profile = new CProfile(RightsNbx);
  profile->m_name = "operators";
  // GetCommandSlot translates the number of a right into its index in m_rights; the number itself
  // is not an index.
  for (int right : {83, 87}) profile->m_rights[static_cast<std::size_t>(GetCommandSlot(RightsNbx, right))] = 1;
  app_.m_ProfileList.push_back(profile);
  auto* alice = new CUser;
  alice->m_login = "alice";
  // User and profile are joined by name, so this text must equal the profile's m_name. The
  // application in turn finds the operator through m_strLogin.
  alice->m_profileName = "operators";
  if (Lkc4()) {
    ASSERT_EQ(0, MakePasswordData(*session_, "alice", "secret", kPin, alice->m_passwordData));
  }
  app_.m_UserList.push_back(alice);
  app_.m_strLogin = "alice";
  ASSERT_TRUE(client_->SetPassword("Ab3dEf"));
  ASSERT_TRUE(certified->SetPassword("zzzzzz"));
  // The proof: the PIN at the pad on LKC2, the password again on LKC4.
  auto prove = [&](bool right) {
    if (Lkc4())
      return std::vector<nbx::test::ModalScript>{[right](QWidget* w) {
        nbx::test::type(w, IDC_PASSWORD, right ? "secret" : "wrong");
        nbx::test::click(w, nbx::ui::kIdOk);  // a wrong password is refused and the dialog stays
        if (!right) nbx::test::click(w, nbx::ui::kIdCancel);
      }};
    state_.presenter.answerPrompts({right ? std::optional<std::string>(kPin) : std::nullopt});
    return std::vector<nbx::test::ModalScript>{};
  };
  // Retrieve Password on `o`: the proof's windows get `proof` in order; the password shown is read
  // off its dialog.
  std::string shown;
  // Tells the windows apart by type: the password dialog is read and closed, and any other window
  // takes the next proof script. The result says only that the command ran, so callers look at
  // `shown`, which is written nowhere else.
  auto retrieve = [&](CXelObject* o, std::vector<nbx::test::ModalScript> proof) {
    bool ran = false;
    std::size_t next = 0;
    nbx::test::forEachModal([&] { ran = Run(ID_VIEW_RETRIEVE_PASSWORD, o); }, [&](QWidget* w) {
      if (dynamic_cast<CDisplayClientPasswordDialog*>(w)) {
        shown = nbx::test::control<QLineEdit>(w, IDC_CLIENT_PASSWORD)->text().toStdString();
        nbx::test::click(w, nbx::ui::kIdOk);
      } else if (next < proof.size()) {
        proof[next++](w);
      }
    });
    // Catches a command that skipped the proof: on LKC4 one script would then be left over.
    EXPECT_EQ(proof.size(), next) << "not every proof window showed";
    return ran;
  };
  retrieve(client_, prove(false));
  EXPECT_EQ("", shown);
  const std::string failure = Journal();
  EXPECT_NE(std::string::npos, failure.find("User Authentication Failure"));
  EXPECT_NE(std::string::npos, failure.find("Retrieve Client Password"));
  if (!Lkc4()) {
    // The pad checks the PIN typed although the user is logged in already.
    state_.presenter.answerPrompts({std::string("9999")});
    // The command itself was enabled, so `retrieve` may return true. The expectation fails only if
    // a password was displayed as well.
    EXPECT_FALSE(retrieve(client_, {}) && !shown.empty());
    EXPECT_EQ("", shown);
    // Two records by now: the cancelled prompt above and the wrong PIN here.
    EXPECT_EQ(2u, Records(Journal(), "User Authentication Failure"));
  }
  // Counting first makes the next check work for both cards, as LKC2 has one failure more than
  // LKC4 at this point.
  const std::size_t failures = Records(Journal(), "User Authentication Failure");
  retrieve(client_, prove(true));
  EXPECT_EQ(failures, Records(Journal(), "User Authentication Failure"));
  EXPECT_FALSE(Run(ID_VIEW_RETRIEVE_PASSWORD, certified));
  // The passwords stored before the check still decipher after it (the LKC4 check logs in again).
  EXPECT_EQ("Ab3dEf", shown);

  // The group's list: the real dialog, one row for the client with a file and no certificate.
  std::vector<nbx::test::ModalScript> scripts = prove(true);
  scripts.push_back([](QWidget* w) {
    auto* list = nbx::test::control<nbx::ui::ListCtrl>(w, IDC_CLIENTS_PASSWORDS_LIST);
    ASSERT_TRUE(list);
    EXPECT_EQ(1, list->GetItemCount());
    EXPECT_EQ("laptop7", list->GetItemText(0, 0));
    EXPECT_EQ("Ab3dEf", list->GetItemText(0, 1));
    EXPECT_EQ("Client", list->GetColumnText(0));
    EXPECT_EQ(194, list->GetColumnWidth(0));
    Render(w, "clients_passwords.png");
    nbx::test::click(w, nbx::ui::kIdOk);
  });
  nbx::test::driveModals([&] { return Run(ID_VIEW_RETRIEVE_CLIENTS_PASSWORDS, group_) ? 1 : 0; }, scripts);
  EXPECT_NE(std::string::npos, Journal().find("Retrieve Client Passwords"));
  EXPECT_NE(std::string::npos, Journal().find("laptop7"));
}

TEST_P(ClientMediaTest, TheMigrationMarksTheClientsWithAMediumOrMakesTheGroupSoftware) {
  // Three clients cover the cases: one with a smart card, one with a file and one with neither.
  // Only the first two may be marked by the migration.
  auto* card = new CVpnClient("card", 0, "Sales", 2);
  card->SetSmartCardConfigurationGenerated();
  group_->AddClient(card, 0);
  client_->SetFileConfigurationGenerated();
  auto* bare = new CVpnClient("bare", 0, "Sales", 3);
  group_->AddClient(bare, 0);
  group_->SetClientType1();
  group_->SetMigrationMark(1);
  nbx::test::driveModals([&] { return Run(ID_VIEW_MIGRATE_FROM_302, group_) ? 1 : 0; },
                         {[](QWidget* w) {
                           // The box is checked when the dialog opens, so plain OK keeps the
                           // group's type and marks the clients.
                           EXPECT_EQ(1, static_cast<nbx::ui::Dialog*>(w)->IsDlgButtonChecked(IDC_MIGRATION_WDX_PROVIDER));
                           Render(w, "migration_302.png");
                           nbx::test::click(w, nbx::ui::kIdOk);
                         }});
  EXPECT_TRUE(card->IsInstallerConfigurationGenerated());
  EXPECT_TRUE(client_->IsInstallerConfigurationGenerated());
  EXPECT_FALSE(bare->IsInstallerConfigurationGenerated());
  EXPECT_EQ(0, group_->GetMigrationMark());
  EXPECT_TRUE(group_->IsClientType1());

  // The first run cleared the mark, so it is set again for the second pass, in which the unchecked
  // box turns the group into a software one.
  group_->SetMigrationMark(1);
  nbx::test::driveModals([&] { return Run(ID_VIEW_MIGRATE_FROM_302, group_) ? 1 : 0; },
                         {[](QWidget* w) {
                           static_cast<nbx::ui::Dialog*>(w)->CheckDlgButton(IDC_MIGRATION_WDX_PROVIDER, 0);
                           nbx::test::click(w, nbx::ui::kIdOk);
                         }});
  EXPECT_TRUE(group_->IsSoftwareClientType());
  EXPECT_EQ(0, group_->GetMigrationMark());
}

// ---- the client group removal (dialog 211) ----

class ClientGroupRemovalTest : public ClientMediaTest {
 protected:
  void SetUp() override {
    ClientMediaTest::SetUp();
    // The removal runs with the topology view active; a second card slot on the same token.
    host_.setMainFrameActiveView(1);
    SetMainViews(nullptr, topology_.get());
    // Both slots share one session, so the keys of both are seen by CardObjects. That is why
    // removing "Sales" later lowers the count by two.
    host_.setSlotCryptoSession(1, session_.get());
    SetCryptoSlotCount(2);
    app_.m_nCryptoSlotCount = 2;  // the application's count, which the console's parts also read
    group_->SetSlotKey(1, SessionKey());
    // A group with a key but no item in the views, and one without key.
    alpha_ = MakeGroup("Alpha", 7);
    nokey_ = new CVpnClientGroup("Nokey", 8);
    GetActiveClientGroupList()->push_back(nokey_);
    // Taken last, so that Removals counts only what a test itself adds to the journal.
    records_ = Records(Journal(), "Delete Client Group");
  }
  void TearDown() override {
    // Neither is in the views: they leave the groups' lists when destroyed.
    delete alpha_;
    delete nokey_;
    app_.m_nCryptoSlotCount = 0;
    SetCryptoSlotCount(0);
    // The second slot drops the shared session before the base class closes the world that owns
    // it.
    host_.setSlotCryptoSession(1, nullptr);
    ClientMediaTest::TearDown();
  }
  // Makes a second key object with the same bytes as the group's first key, giving slot 1 a handle
  // of its own. CKA_DERIVE is left out, as nothing is derived from it here.
  CCryptoKey SessionKey() {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_DES3;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_VALUE, groupKeyValue_.data(), 24}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, List()->C_CreateObject(*session_, t, 3, &h));
    return CCryptoKey(h);
  }
  static std::vector<std::string> ComboTexts(QWidget* w) {
    std::vector<std::string> out;
    auto* combo = nbx::test::control<QComboBox>(w, IDC_DELETE_CLIENT_GROUP_NAME);
    // The test for a null combo sits in the loop condition, so a dialog without the control gives
    // an empty list instead of a crash.
    for (int i = 0; combo && i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
    return out;
  }
  static void TypeName(QWidget* w, const std::string& name) {
    auto* combo = nbx::test::control<QComboBox>(w, IDC_DELETE_CLIENT_GROUP_NAME);
    ASSERT_TRUE(combo && combo->lineEdit());
    combo->lineEdit()->setFocus();
    // Selecting everything first makes the typed name replace the old text. Without it a second
    // name would be added to the first. Key events are used so that the dialog reacts as it does
    // to an operator.
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), QString::fromStdString(name));
  }
  std::vector<unsigned> Ids() {
    std::vector<unsigned> out;
    for (const auto& m : state_.presenter.messages()) out.push_back(m.stringId);
    return out;
  }
  std::size_t Removals() { return Records(Journal(), "Delete Client Group") - records_; }
  CVpnClientGroup* alpha_ = nullptr;
  CVpnClientGroup* nokey_ = nullptr;
  std::size_t records_ = 0;
};

INSTANTIATE_TEST_SUITE_P(BothCards, ClientGroupRemovalTest, ::testing::Values(kLkc4ModuleName, kLkc2ModuleName),
                         [](const auto& info) { return std::string(info.param) == kLkc4ModuleName ? "Lkc4" : "Lkc2"; });

TEST_P(ClientGroupRemovalTest, RemoveTakesTheGroupWithItsKeysOnEverySlotAndJournalsIt) {
  const int keys = CardObjects();
  // The groups with a key, sorted; a typed name that is none of them is refused before any question.
  nbx::test::driveModals([] { return RunDeleteClientGroupDialog(); },
                         {[&](QWidget* w) {
                           // "Nokey" is missing, as it has no key, although it is in the active
                           // list. Typing it by hand must be refused all the same.
                           EXPECT_EQ((std::vector<std::string>{"Alpha", "Sales"}), ComboTexts(w));
                           Render(w, "remove_client_group.png");
                           TypeName(w, "Nokey");
                           nbx::test::click(w, nbx::ui::kIdOk);
                           EXPECT_TRUE(w->isVisible());
                           EXPECT_EQ(std::vector<unsigned>{IDS_SHEETS_INVALID_CLIENT_GROUP}, Ids());
                           // Cancel at the question changes nothing.
                           TypeName(w, "Sales");
                           state_.presenter.answerMessages({nbx::ui::kIdCancel});
                           nbx::test::click(w, nbx::ui::kIdOk);
                           EXPECT_TRUE(w->isVisible());
                           // Two answers are needed, one for the question and one for the message
                           // that reports success.
                           state_.presenter.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk});
                           nbx::test::click(w, nbx::ui::kIdOk);
                         }});
  const auto messages = state_.presenter.messages();
  // The four are, in order: the refused name, the question that was cancelled, the question that
  // was confirmed, and the success message. Hence the indexes 1 and 3 below.
  ASSERT_EQ(4u, messages.size());
  EXPECT_EQ(IDS_SHEETS_CONFIRM_REMOVE_CLIENT_GROUP, messages[1].stringId);
  EXPECT_NE(std::string::npos, messages[1].text.find("\"Sales\""));
  EXPECT_EQ(IDS_SHEETS_CLIENT_GROUP_REMOVED, messages[3].stringId);
  EXPECT_EQ(nullptr, CVpnClientGroup::FindByName("Sales"));
  // FindItem compares addresses and reads nothing through client_, which went with its group.
  EXPECT_EQ(nullptr, FindItem(client_));
  // One key for slot 0 and one for slot 1; the key of "Alpha" has to stay.
  EXPECT_EQ(keys - 2, CardObjects());
  EXPECT_TRUE(doc_.IsModified());
  ASSERT_EQ(1u, Removals());
  const std::string journal = Journal();
  // Searching from the end takes the text from the last record on, so earlier journal entries
  // naming the same group or client cannot satisfy the loop.
  const std::string record = journal.substr(journal.rfind("Delete Client Group"));
  for (const char* value : {"Sales", "26", "laptop7", "255"}) EXPECT_NE(std::string::npos, record.find(value)) << value;
}

TEST_P(ClientGroupRemovalTest, AGroupWithoutItemInTheActiveViewIsNotFoundAndNothingIsDone) {
  const int keys = CardObjects();
  state_.presenter.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk});
  bool open = false;
  EXPECT_EQ(nbx::ui::kIdCancel, nbx::test::driveModals([] { return RunDeleteClientGroupDialog(); },
                                                       {[&](QWidget* w) {
                                                         TypeName(w, "Alpha");
                                                         nbx::test::click(w, nbx::ui::kIdOk);
                                                         // Visibility is noted between the two clicks,
                                                         // because after Cancel it would no longer tell
                                                         // whether OK had left the dialog open.
                                                         open = w->isVisible();
                                                         nbx::test::click(w, nbx::ui::kIdCancel);
                                                       }}));
  EXPECT_TRUE(open);
  // The question comes before the lookup in the view, so the operator confirms first and is then
  // told that the group was not found. The second queued answer closes that message.
  EXPECT_EQ((std::vector<unsigned>{IDS_SHEETS_CONFIRM_REMOVE_CLIENT_GROUP, IDS_SHEETS_CLIENT_GROUP_NOT_FOUND}), Ids());
  EXPECT_EQ(alpha_, CVpnClientGroup::FindByName("Alpha"));
  EXPECT_NE(0u, alpha_->GetSlotKey(0).GetHandle());
  EXPECT_EQ(keys, CardObjects());
  EXPECT_EQ(0u, Removals());
}

TEST_P(ClientGroupRemovalTest, RemoveAllTakesTheGroupsShownInTheTopologyView) {
  const int keys = CardObjects();
  state_.presenter.answerMessages({nbx::ui::kIdOk, nbx::ui::kIdOk});
  EXPECT_EQ(nbx::ui::kIdOk,
            nbx::test::driveModals([] { return RunDeleteClientGroupDialog(); },
                                   {[&](QWidget* w) { nbx::test::click(w, IDC_DELETE_CLIENT_GROUP_REMOVE_ALL); }}));
  EXPECT_EQ((std::vector<unsigned>{IDS_SHEETS_CONFIRM_REMOVE_ALL_CLIENT_GROUPS, IDS_SHEETS_ALL_CLIENT_GROUPS_REMOVED}),
            Ids());
  EXPECT_EQ(nullptr, CVpnClientGroup::FindByName("Sales"));
  // "Alpha" has a key but no item in the topology view, so removing all passes it over. That
  // leaves one journal record and two destroyed keys, both of "Sales".
  EXPECT_EQ(alpha_, CVpnClientGroup::FindByName("Alpha"));
  EXPECT_EQ(keys - 2, CardObjects());
  EXPECT_TRUE(doc_.IsModified());
  EXPECT_EQ(1u, Removals());
}

TEST_P(ClientGroupRemovalTest, WithNoGroupKeyOnTheCardEveryNameIsRefused) {
  for (CVpnClientGroup* g : {group_, alpha_}) {
    // The key object is destroyed while its handle is still known, and only then are the handles
    // of both slots cleared. Afterwards no group in the list has a key.
    List()->C_DestroyObject(*session_, g->GetSlotKey(0));
    g->SetSlotKey(0, CCryptoKey());
    g->SetSlotKey(1, CCryptoKey());
  }
  nbx::test::driveModals([] { return RunDeleteClientGroupDialog(); },
                         {[&](QWidget* w) {
                           EXPECT_TRUE(ComboTexts(w).empty());
                           TypeName(w, "Sales");
                           nbx::test::click(w, nbx::ui::kIdOk);
                           nbx::test::click(w, IDC_DELETE_CLIENT_GROUP_REMOVE_ALL);
                           EXPECT_TRUE(w->isVisible());
                           // Both refusals leave the dialog open, so it has to be cancelled for
                           // driveModals to return.
                           nbx::test::click(w, nbx::ui::kIdCancel);
                         }});
  // The same message comes twice, once for OK with a typed name and once for removing all.
  EXPECT_EQ((std::vector<unsigned>{IDS_SHEETS_INVALID_CLIENT_GROUP, IDS_SHEETS_INVALID_CLIENT_GROUP}), Ids());
  EXPECT_EQ(group_, CVpnClientGroup::FindByName("Sales"));
}

}  // namespace
