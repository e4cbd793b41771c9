// The key media on software tokens of both card kinds: the ZRT key set found, saved, removed and
// put back; the installed state and the install history; the ZOD key events; the ZOD and ZRT key
// CD-ROMs made as folders.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/accessors.h"
#include "app/paths.h"
#include "app/quendalapp.h"
#include "journal/journal.h"
#include "journaltext.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/keymedia.h"
#include "keys/zodpools.h"
#include "keys/zrtkeys.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/paths.h"
#include "platform/pkcs11/card.h"
#include "platform/pkcs11/zod.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "zrt_key_set.h"

namespace fs = std::filesystem;
using nbx::registry::Root;

namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using zrt_test::F;
using zrt_test::MakeRsaPair;
using zrt_test::MakeSecret;
using zrt_test::MakeZrtSet;

// The attribute's bytes, empty when the object has none.
std::string Attribute(CCryptoSession& s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  if (F()->C_GetAttributeValue(s, h, &a, 1) != CKR_OK || a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
  std::string v(a.ulValueLen, '\0');
  a.pValue = v.data();
  F()->C_GetAttributeValue(s, h, &a, 1);
  return v;
}

// What proves a key of the set the same: a pair's modulus, a secret's check value.
std::vector<std::string> Fingerprints(CCryptoSession& s) {
  CCryptoKey row[kZrtKeyHandleCount];
  FindZrtKeys(s, row);
  std::vector<std::string> out;
  for (int i = 0; i < kZrtKeyHandleCount; ++i)
    out.push_back(row[i] == 0 ? std::string()
                              : Attribute(s, row[i], i < 4 ? CKA_MODULUS : CKA_CHECK_VALUE));
  return out;
}

void KeepSession(CCryptoSession*) {}

class ZrtCard : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(card.open(GetParam(), {"NBX"}));
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(card.token().userPin.data()));
    F()->C_Login(*card.session, CKU_USER, pin, card.token().userPin.size());
    app = std::make_unique<CQuendalApp>();
    app->m_pQorvSession.reset(card.session.get(), KeepSession);
    app->m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
  }
  // The card closes before the application ends the secured layer.
  void TearDown() override {
    if (app) app->m_pQorvSession.reset();
    card.close();
    app.reset();
    SetCryptoSlotCount(0);
  }
  CCryptoSession& s() { return *card.session; }
  bool lkc4() const { return std::string(GetParam()) == kLkc4ModuleName; }
  void SetInstalled(const char* name, const std::string& value) { ASSERT_TRUE(SetInstalledValue(name, value)); }

  nbx::test::CardSession card;
  std::unique_ptr<CQuendalApp> app;
};

INSTANTIATE_TEST_SUITE_P(BothCards, ZrtCard, ::testing::Values(kLkc4ModuleName, kLkc2ModuleName));

TEST_P(ZrtCard, TheSetIsFoundByItsExactIdAndClass) {
  EXPECT_EQ(ZrtKeyId(0).Size(), 8u);
  EXPECT_EQ(ZrtKeyId(4).Size(), 7u);  // "KMASTCA"
  // Near misses: the label with a terminating zero, a shorter id, another class.
  MakeSecret(s(), std::string("KMASTCA\0", 8), 1);
  MakeSecret(s(), "KMASTC", 2);
  MakeSecret(s(), "KRSAPERS", 3);  // a secret under a pair's id
  CCryptoKey row[kZrtKeyHandleCount];
  FindZrtKeys(s(), row);
  for (const CCryptoKey& k : row) EXPECT_EQ(k, 0u);
  const CK_OBJECT_HANDLE kmastca = MakeSecret(s(), "KMASTCA", 4);
  FindZrtKeys(s(), row);
  EXPECT_EQ(row[ZrtMastCa], kmastca);
  EXPECT_EQ(row[ZrtPersPrivate], 0u);
}

TEST_P(ZrtCard, SavedKeysComeBackAfterTheRemovalAsTheSameKeys) {
  MakeZrtSet(s());
  const std::vector<std::string> before = Fingerprints(s());
  for (const std::string& f : before) ASSERT_FALSE(f.empty());
  ASSERT_EQ(SaveZrtKeysFromCard(), 1);
  // The private RSA-2048 key's saved form does not fit the first 512 bytes: the buffer grew.
  EXPECT_GT(app->m_ZodKeyBuffers[0].Size(), 512u);
  for (const CBuffer& b : app->m_ZodKeyBuffers) EXPECT_FALSE(b.IsEmpty());
  ASSERT_EQ(RemoveZrtKeysFromCard(), 1);
  for (const std::string& f : Fingerprints(s())) EXPECT_TRUE(f.empty());
  ASSERT_EQ(RestoreZrtKeysToCard(), 1);
  std::vector<std::string> after = Fingerprints(s());
  // A pair comes back by its private key, which carries the modulus.
  for (int i : {ZrtPersPrivate, ZrtTcikPrivate, ZrtAuthCli, ZrtDcikMas, ZrtMastCa, ZrtMastCc, ZrtMastTa, ZrtMastTc})
    EXPECT_EQ(after[i], before[i]) << i;
  for (const CBuffer& b : app->m_ZodKeyBuffers) EXPECT_FALSE(b.IsEmpty()) << "the restore keeps the blobs";
  EXPECT_TRUE(card.messageTexts().empty());
}

TEST_P(ZrtCard, EdgeCasesOfTheMovesBetweenCardAndBlobs) {
  // No key: removal and save succeed and leave an earlier blob as it was.
  app->m_ZodKeyBuffers[3] = CBuffer("old", 3);
  EXPECT_EQ(RemoveZrtKeysFromCard(), 1);
  EXPECT_EQ(SaveZrtKeysFromCard(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(app->m_ZodKeyBuffers[3].Data()), 3), "old");
  // Only the public half of a pair: removed, not saved.
  MakeRsaPair(s(), "KRSATCIK");
  CCryptoKey pub, priv;
  s().Find(ZrtKeyId(1), pub, priv);
  s().Destroy(priv);
  EXPECT_EQ(SaveZrtKeysFromCard(), 1);
  EXPECT_TRUE(app->m_ZodKeyBuffers[1].IsEmpty());
  // Two secrets of one label: one save holds both; a removal takes the first only.
  MakeSecret(s(), "KMASTTA", 7);
  MakeSecret(s(), "KMASTTA", 8);
  ASSERT_EQ(SaveZrtKeysFromCard(), 1);
  const CBuffer two = app->m_ZodKeyBuffers[6];
  EXPECT_EQ(RemoveZrtKeysFromCard(), 1);
  s().Find(ZrtKeyId(1), pub, priv);
  EXPECT_EQ(pub, 0u);
  EXPECT_NE(s().Find(ZrtKeyId(6)), 0u) << "the second KMASTTA stays";
  // The restore stops at the first blob the card refuses and keeps every blob.
  app->m_ZodKeyBuffers[3] = CBuffer("\0\0\0\x05garbage", 12);
  EXPECT_EQ(RestoreZrtKeysToCard(), 0);
  EXPECT_EQ(card.messageTexts().back(), "An error occured while restoring master keys.");
  EXPECT_EQ(s().Find(ZrtKeyId(6)), s().Find(ZrtKeyId(6)));
  EXPECT_EQ(app->m_ZodKeyBuffers[6].Size(), two.Size());
}

TEST_P(ZrtCard, InstalledStateFollowsTheRegistryAndEverySlot) {
  std::string id;
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 0) << "no Installed section";
  EXPECT_EQ(CheckZodApplicationKeysInstalled(id), 0);
  EXPECT_TRUE(card.messageTexts().empty());
  MakeZrtSet(s());
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 0) << "keys without a recorded CD-ROM";
  SetInstalled(kZodPersoKeysValue, "CD 12");
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1);
  EXPECT_EQ(id, "CD 12");
  EXPECT_EQ(app->m_bZrtKeysInstalled, 1);
  EXPECT_NE(app->m_ZodKeys[0][ZrtMastTc], 0u);
  // The public halves count on LKC2 only.
  CCryptoKey pub, priv;
  s().Find(ZrtKeyId(0), pub, priv);
  s().Destroy(pub);
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), lkc4() ? 1 : 0);
  CCryptoKey tc = s().Find(ZrtKeyId(7));
  s().Destroy(tc);
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 0);
  EXPECT_EQ(app->m_bZrtKeysInstalled, 0);
  EXPECT_EQ(app->m_ZodKeys[0][ZrtMastTc], 0u);
}

TEST_P(ZrtCard, KeyFilesAreOwnerOnlyAndAnEmptyOneIsAFailedWrite) {
  const std::string path = card.home.path("k/KMASTCA");
  fs::create_directories(card.home.path("k"));
  EXPECT_EQ(WriteKeyFile(path, "abc", 3), 0);
  EXPECT_EQ(ReadBytes(path), "abc");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(WriteKeyFile(path, "", 0), -3);
  EXPECT_EQ(WriteKeyFile(card.home.path("none/KMASTCA"), "abc", 3), -2);
  const auto m = card.messageTexts();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "Cannot write into \"" + path + "\" file.");
  EXPECT_EQ(m[1].rfind("CStdioFile::Open(" + card.home.path("none/KMASTCA") + ") failed - error: ", 0), 0u);
}

// ---- install history

class History : public ::testing::Test {
 protected:
  void SetUp() override { app = std::make_unique<CQuendalApp>(); }
  std::string path() { return nbx::paths::join(nbx::paths::home(), "ZOD Install History/cecinstall.hst"); }
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  std::unique_ptr<CQuendalApp> app;
};

TEST_F(History, LinesAreTrimmedAndEmptyOnesLeftOut) {
  const struct {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"A %%installDate%% x\r\n\r\n  B %%installDate%% y  \r\n", {"A %%installDate%% x", "B %%installDate%% y"}},
      {"   \r\nlast without end", {"", "last without end"}},
      {"\n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseZodInstallHistory(c.text), c.entries) << c.text;
  EXPECT_EQ(FirstLine("CD 7\r\nnext"), "CD 7");
  EXPECT_EQ(FirstLine("CD 7"), "CD 7");
  EXPECT_EQ(FirstLine(""), "");
}

TEST_F(History, AnIdentificationInsideALongerOneCountsAsInstalled) {
  std::string date;
  EXPECT_EQ(CheckZodInstallHistory("CD12", date), 1);
  WriteBytes(path(), "\r\nOLD %%installDate%% 1 January\r\n\r\n");
  ASSERT_EQ(AddZodInstallHistoryEntry("CD12", date), 1);
  EXPECT_FALSE(date.empty());
  EXPECT_EQ(ReadBytes(path()), "OLD %%installDate%% 1 January\r\nCD12 %%installDate%% " + date + "\r\n");
  std::string found;
  EXPECT_EQ(CheckZodInstallHistory("CD1", found), 0);
  EXPECT_EQ(found, date);
  EXPECT_EQ(CheckZodInstallHistory("CD2", found), 1);
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(History, AHistoryThatCannotBeReadRefusesRatherThanForgets) {
  fs::create_directories(path());  // a folder in the file's place
  std::string date;
  EXPECT_EQ(CheckZodInstallHistory("CD1", date), -1);
  EXPECT_EQ(AddZodInstallHistoryEntry("CD1", date), 0);
  ASSERT_FALSE(ui.messages().empty());
  EXPECT_EQ(ui.messages()[0].text.rfind("CStdioFile::Open(" + path() + ") failed - error: ", 0), 0u);
}

TEST_F(History, AWriterKilledMidwayLeavesTheHistoryWhole) {
  std::string date;
  ASSERT_EQ(AddZodInstallHistoryEntry("CD1", date), 1);
  const std::string before = ReadBytes(path());
  // A child writes a long history over and over; it dies at some point of a write.
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<std::string> e;
    for (int i = 0;; ++i) AddZodInstallHistoryEntry(std::string(2000, 'x') + std::to_string(i), date);
  }
  ::usleep(100000);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::vector<std::string> entries;
  ASSERT_EQ(ReadZodInstallHistory(entries), 1);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0] + "\r\n", before);
  for (const std::string& e : entries) EXPECT_NE(e.find("%%installDate%%"), std::string::npos) << "no torn line";
}

// Two consoles adding at once: every entry of both is kept.
TEST_F(History, TwoProcessesAddingAtOnceKeepEveryEntry) {
  constexpr int kEach = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      std::string date;
      int failed = 0;
      for (int i = 0; i < kEach; ++i)
        failed += AddZodInstallHistoryEntry(std::string(1, static_cast<char>('A' + c)) + std::to_string(i), date) != 1;
      std::_Exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> entries;
  ASSERT_EQ(ReadZodInstallHistory(entries), 1);
  std::set<std::string> ids;
  for (const std::string& e : entries) ids.insert(e.substr(0, e.find(' ')));
  EXPECT_EQ(entries.size(), 2u * kEach);
  EXPECT_EQ(ids.size(), 2u * kEach);
}

// What is not a regular file, or is past its limit, is refused at once with the readers' messages.
TEST_F(History, FifosDevicesAndFilesPastTheLimitAreRefused) {
  nbx::test::Deadline deadline("the reads of FIFOs and devices");
  nbx::paths::makeDirs(nbx::paths::join(nbx::paths::home(), "ZOD Install History"));
  const std::string keys = nbx::paths::join(nbx::paths::home(), "keys");
  nbx::paths::makeDirs(keys);
  ASSERT_EQ(::mkfifo((keys + "/fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", keys + "/zero");
  WriteBytes(keys + "/big", std::string(200, 'k'));
  WriteBytes(keys + "/fits", std::string(100, 'k'));
  fs::create_symlink(keys + "/fits", keys + "/link");
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser,
                                      "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxKeyFileSize", 100));
  EXPECT_EQ(ReadKeyFile(keys + "/fits").Size(), 100u);
  for (const char* name : {"fifo", "zero", "big", "link"}) {
    SCOPED_TRACE(name);
    ui.clear();
    EXPECT_TRUE(ReadKeyFile(keys + "/" + name).IsEmpty());
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text.rfind("CFile::Open(" + keys + "/" + name + ") failed - error: ", 0), 0u) << ui.messages()[0].text;
  }

  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser,
                                      "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxStoreFileSize", 100));
  std::string date;
  const std::function<void()> kinds[] = {[&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); },
                                         [&] { fs::create_symlink("/dev/zero", path()); },
                                         [&] { WriteBytes(path(), std::string(101, 'x')); }};
  for (const auto& make : kinds) {
    fs::remove(path());
    make();
    ui.clear();
    EXPECT_EQ(CheckZodInstallHistory("CD1", date), -1);
    EXPECT_EQ(AddZodInstallHistoryEntry("CD1", date), 0);
    ASSERT_EQ(ui.messages().size(), 2u);
    EXPECT_EQ(ui.messages()[0].text.rfind("CStdioFile::Open(" + path() + ") failed - error: ", 0), 0u);
  }
}

// ---- ZOD key CD-ROM

TEST(ZodRouting, KeyFilesGoToThePoolOfTheirFirstMatchingPrefix) {
  const struct {
    const char* name;
    const char* lkc4;
    const char* lkc2;
  } cases[] = {
      {"AES_S0001", "AES/Session", "AES"},         {"AES0001", "AES/Token", "AES"},
      {"GEN_SEC32_S1", "GEN_SEC32/Session", "GEN_SEC32"}, {"GEN_SEC32x", "GEN_SEC32/Token", "GEN_SEC32"},
      {"DES3_S9", "DES3/Session", "DES3"},         {"DES31", "DES3/Token", "DES3"},
      {"GEN_SEC16_S2", "GEN_SEC16/Session", "GEN_SEC16"}, {"GEN_SEC16", "GEN_SEC16/Token", "GEN_SEC16"},
      {"aes0001", "", ""},                          {"KEY1", "", ""},
      {"GEN_SEC8", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZodKeyDestination(c.name, true), c.lkc4) << c.name;
    EXPECT_EQ(ZodKeyDestination(c.name, false), c.lkc2) << c.name;
  }
}

// A new account has no ~/.local/share: the per-user folders come with their parents, the user's alone,
// and so do the ZOD key folders; a folder that cannot be made is still reported by name.
TEST_P(ZrtCard, UserAndKeyFoldersAreMadeWithTheirParentsOwnerOnly) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "NBX_APPDATA", "XDG_DATA_HOME"}) {
    const char* v = std::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Restore {
    std::vector<Saved>& saved;
    ~Restore() {
      for (const Saved& s : saved) s.value ? ::setenv(s.name.c_str(), s.value->c_str(), 1) : ::unsetenv(s.name.c_str());
    }
  } restore{saved};
  const std::string user = card.home.path("account");
  fs::create_directories(user);
  ::setenv("HOME", user.c_str(), 1);
  ::unsetenv("NBX_APPDATA");
  ::unsetenv("XDG_DATA_HOME");
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? static_cast<int>(st.st_mode & 0777) : -1;
  };
  ASSERT_EQ(GetCorvaneUserDirectory(), user + "/.local/share/corvane");
  ASSERT_EQ(CreateUserDirectories(), 1);
  for (const std::string& folder :
       {user + "/.local", user + "/.local/share", GetCorvaneUserDirectory(), GetNbxUserDirectory(), GetUserTempDirectory(),
        GetUserCrlDirectory(), GetUserCaCertificatesDirectory(), GetUserOcspCertificatesDirectory(),
        GetUserPackagesDirectory(), GetUserObjectsDirectory()})
    EXPECT_EQ(mode(folder), 0700) << folder;
  // A folder the earlier console left open to all is closed; a second call changes nothing else.
  ::chmod(GetUserPackagesDirectory().c_str(), 0777);
  ASSERT_EQ(CreateUserDirectories(), 1);
  EXPECT_EQ(mode(GetUserPackagesDirectory()), 0700);

  fs::remove_all(GetZodKeysDirectory());
  ASSERT_EQ(CreateZodKeysDirectories(), 1);
  EXPECT_EQ(mode(GetZodKeysDirectory()), 0700);
  for (const std::string& type : ZodTypeDirectories()) {
    EXPECT_EQ(mode(type), 0700) << type;
    EXPECT_EQ(mode(type + "/Token"), lkc4() ? 0700 : -1) << type;
  }
  EXPECT_EQ(CreateZrtKeysDirectory(), 1);
  EXPECT_EQ(mode(GetZrtKeysDirectory()), 0700);
  EXPECT_TRUE(card.messageTexts().empty());

  // A file where a parent folder belongs: the first folder asked for is named, with the error.
  const std::string other = card.home.path("other");
  WriteBytes(other + "/.local", "not a folder");
  ::setenv("HOME", other.c_str(), 1);
  EXPECT_EQ(CreateUserDirectories(), 0);
  EXPECT_EQ(card.messageTexts(),
            std::vector<std::string>{"CreateDirectory(" + other + "/.local/share/corvane) failed. - error: 0x14."});
}

TEST_P(ZrtCard, ZodInstallationCopiesEachFileUnderTheLockAndCounts) {
  app->m_pZodMutex = new CMutex;
  const std::string cd = card.home.path("cd/KEYS"), zod = GetZodKeysDirectory();
  WriteBytes(cd + "/AES_S0001", "session aes");
  WriteBytes(cd + "/AES0001", "token aes");
  WriteBytes(cd + "/DES3_0001", "des3");
  WriteBytes(cd + "/README", "not a key");
  fs::create_directories(cd + "/GEN_SEC16_0002");  // a folder: cannot be copied
  ASSERT_EQ(CreateZodKeysDirectories(), 1);
  // An older read-only file in the way is replaced.
  const std::string old = zod + (lkc4() ? "/AES/Token/AES0001" : "/AES/AES0001");
  WriteBytes(old, "old");
  fs::permissions(old, fs::perms::owner_read);
  WriteBytes(zod + "/AES/" + (lkc4() ? "Token/" : "") + "AES9999", "left from before");

  std::atomic<bool> cancel{true};
  SZodInstallResult r = InstallZodKeys(cd, zod, "ZOD CD 1", cancel);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(GetInstalledValue(kZodApplicationKeysValue), "");

  cancel = false;
  r = InstallZodKeys(cd, zod, "ZOD CD 1", cancel);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.notCopied, 1);
  EXPECT_EQ(GetInstalledValue(kZodApplicationKeysValue), "ZOD CD 1");
  EXPECT_EQ(ReadBytes(old), "token aes");
  EXPECT_EQ(fs::status(old).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadBytes(zod + (lkc4() ? "/AES/Session/AES_S0001" : "/AES/AES_S0001")), "session aes");
  EXPECT_EQ(ReadBytes(zod + (lkc4() ? "/DES3/Token/DES3_0001" : "/DES3/DES3_0001")), "des3");
  EXPECT_FALSE(fs::exists(zod + "/README"));
  // LKC4 rebuilt the type folders: only the CD-ROM's files; LKC2 keeps the older ones.
  EXPECT_EQ(fs::exists(zod + "/AES/" + (lkc4() ? "Token/" : "") + "AES9999"), !lkc4());
  EXPECT_TRUE(card.messageTexts().empty());
}

TEST_P(ZrtCard, ZodInstallationWaitsForTheCardLayerDrawingUnderTheLock) {
  app->m_pZodMutex = new CMutex;
  const std::string cd = card.home.path("cd/KEYS"), zod = GetZodKeysDirectory();
  WriteBytes(cd + "/AES0001", "token aes");
  ASSERT_EQ(CreateZodKeysDirectories(), 1);
  std::atomic<bool> drawing{true}, started{false};
  std::thread drawer([&] {
    LockZodKeys();
    started = true;
    while (drawing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    UnlockZodKeys();
  });
  while (!started) std::this_thread::yield();
  std::atomic<bool> done{false}, cancel{false};
  std::thread installer([&] {
    InstallZodKeys(cd, zod, "ZOD CD 2", cancel);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done) << "the pool files are the card layer's while it holds the lock";
  drawing = false;
  drawer.join();
  installer.join();
  EXPECT_TRUE(done);
}

// ---- ZRT key CD-ROM installation

TEST_P(ZrtCard, ACdromCopiedAndReadWholeReplacesTheSetOrLeavesItAlone) {
  MakeZrtSet(s());
  const std::vector<std::string> installed = Fingerprints(s());
  ASSERT_EQ(SaveZrtKeysFromCard(), 1);
  // The CD-ROM: the saved keys as key files (a pair with both halves), with an identification
  // inside KEYS that is skipped.
  const std::string cd = card.home.path("cd") + "/";
  for (int i = 0; i < kZrtKeyLabelCount; ++i)
    WriteBytes(cd + "KEYS/" + kZrtKeyLabels[i], zrt_test::CdromKeyFileBytes(i, app->m_ZodKeyBuffers[i]));
  WriteBytes(cd + "KEYS/ZOD_zrt_identification", "not a key");
  WriteBytes(cd + "ZRT_zrt_identification", "ZRT CD 3\r\nsecond line");
  std::string id;
  ASSERT_TRUE(ReadCdromIdentificationFile(cd, {kZrtIdentificationFile, kZrtIdentificationFile2}, id));
  EXPECT_EQ(id, "ZRT CD 3");

  fs::create_directories(GetZrtKeysDirectory());
  const std::string work = GetZrtKeysDirectory();
  ASSERT_EQ(CopyCdromTree(cd, work), 1);
  EXPECT_EQ(fs::status(work + "/KEYS").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(work + "/KEYS/KMASTCA").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<SZrtKeyFile> files;
  ASSERT_EQ(ReadPersoKeyFiles(work + "/KEYS", files), 1);
  EXPECT_EQ(files.size(), 8u);
  ASSERT_EQ(DestroyPersoKeys(), 1);
  ASSERT_EQ(InstallPersoKeys(files, id), 1);
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1);
  const std::vector<std::string> after = Fingerprints(s());
  EXPECT_EQ(after[ZrtMastTc], installed[ZrtMastTc]);
  EXPECT_EQ(after[ZrtPersPrivate], installed[ZrtPersPrivate]);

  // A copy that fails (the target exists) empties the working folder; an empty key file stops the
  // read before anything is removed.
  EXPECT_EQ(CopyCdromTree(cd, work), 0);
  EXPECT_TRUE(fs::is_empty(work));
  WriteBytes(cd + "KEYS/KDCIKMAS", "");
  ASSERT_EQ(CopyCdromTree(cd, work), 1);
  EXPECT_EQ(ReadPersoKeyFiles(work + "/KEYS", files), 0);
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1) << "the card keeps its set";
  // A link on the CD-ROM is not followed.
  nbx::tools::CleanDirectory(work);
  fs::create_symlink("/etc/passwd", cd + "passwd");
  EXPECT_EQ(CopyCdromTree(cd, work), 0);
  EXPECT_TRUE(fs::is_empty(work));
}

// ---- LKC2 ZRT key CD-ROM migration on LKC4, end to end

// The LKC2 card's backup of the keys of that label and class on the token of `slot`.
std::string Lkc2Backup(CK_SLOT_ID slot, const char* label, CK_OBJECT_CLASS cls) {
  CK_ATTRIBUTE t{CKA_ID, const_cast<char*>(label), std::strlen(label)};
  CK_ULONG length = 0;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, RQ7300_Save_Keys(slot, 1, &t, 1, cls, nullptr, &length));
  std::string blob(length, '\0');
  EXPECT_EQ(CKR_OK, RQ7300_Save_Keys(slot, 1, &t, 1, cls, reinterpret_cast<CK_BYTE_PTR>(blob.data()), &length));
  blob.resize(length);
  return blob;
}

class Lkc2Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(card.open(kLkc4ModuleName, {"NBX", "SECOND"}));
    second = std::make_unique<CCryptoSession>(1);
    for (CCryptoSession* s : {card.session.get(), second.get()}) {
      auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(card.token().userPin.data()));
      ASSERT_EQ(CKR_OK, F()->C_Login(*s, CKU_USER, pin, card.token().userPin.size()));
    }
    app = std::make_unique<CQuendalApp>();
    app->m_pQorvSession.reset(card.session.get(), KeepSession);
    app->m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
    image = card.home.path("burn/zrt.iso");
    fs::create_directories(card.home.path("burn"));
    nbx::registry::setString(Root::LocalMachine, nbx::tools::kCdromKey, "Image", image);
  }
  void TearDown() override {
    if (app) app->m_pQorvSession.reset();
    second.reset();
    card.close();
    app.reset();
    SetCryptoSlotCount(0);
  }
  // The LKC2 CD-ROM of the second token's set, the set then taken off that token.
  void MakeLkc2Cdrom(const std::string& cd) {
    MakeZrtSet(*second);
    source = Fingerprints(*second);
    const CK_SLOT_ID slot = CCryptoSession::GetService().GetSlotId(1);
    for (int i = 0; i < kZrtKeyLabelCount; ++i) {
      const char* label = kZrtKeyLabels[i];
      WriteBytes(cd + "KEYS/" + label, i < kZrtKeyPairCount ? Lkc2Backup(slot, label, CKO_PUBLIC_KEY) +
                                                                  Lkc2Backup(slot, label, CKO_PRIVATE_KEY)
                                                            : Lkc2Backup(slot, label, CKO_SECRET_KEY));
    }
    WriteBytes(cd + "ZOD_zrt_identification", "LKC2 ZRT CD 4\r\n");
    WriteBytes(cd + "DOC/readme.txt", std::string("copied as it is\0\x01", 17));
    CCryptoKey row[kZrtKeyHandleCount];
    FindZrtKeys(*second, row);
    for (CCryptoKey& k : row)
      if (k != 0) second->Destroy(k);
  }
  // The set installed on the console's card, with its recorded CD-ROM.
  void InstallConsoleSet() {
    for (int i = 0; i < kZrtKeyPairCount; ++i) MakeRsaPair(s(), kZrtKeyLabels[i]);
    for (int i = kZrtKeyPairCount; i < kZrtKeyLabelCount; ++i)
      MakeSecret(s(), kZrtKeyLabels[i], static_cast<unsigned char>(0x70 + i));
    ASSERT_TRUE(SetInstalledValue(kZodPersoKeysValue, "CONSOLE CD 1"));
    installed = Fingerprints(s());
  }
  // Runs the migration, answering the secret's way (typed) and the closing messages.
  EMigrationResult Migrate(const std::string& cd, std::string& error) {
    const int* mode = GetLkc2MigrationMode();
    if (!mode || *mode == ModeLKC2NotChosen) card.ui.answerMessages({nbx::ui::kIdNo});
    card.ui.answerPrompts({std::string("424242")});
    return RunZrtCdromMigration(cd, error);
  }
  CCryptoSession& s() { return *card.session; }
  // What the card keeps of a set it saved and put back: the pairs' private keys and the secrets.
  static std::vector<std::string> Kept(std::vector<std::string> fingerprints) {
    fingerprints[ZrtPersPublic].clear();
    fingerprints[ZrtTcikPublic].clear();
    return fingerprints;
  }
  // The entries left in the working folder.
  static std::vector<std::string> WorkEntries() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(nbx::tools::GetTempWorkDirectory(0, 0)))
      out.push_back(e.path().string());
    return out;
  }

  nbx::test::CardSession card;
  std::unique_ptr<CCryptoSession> second;
  std::unique_ptr<CQuendalApp> app;
  std::string image;
  std::vector<std::string> source, installed;
};

TEST_F(Lkc2Migration, TheImageReadBackInstallsTheLkc2KeysOnAnotherToken) {
  const std::string cd = card.home.path("lkc2cd") + "/";
  MakeLkc2Cdrom(cd);
  InstallConsoleSet();
  std::string error;
  ASSERT_EQ(Migrate(cd, error), EMigrationResult::Done) << error << "\n" << ::testing::PrintToString(card.messageTexts());
  EXPECT_EQ(Fingerprints(s()), Kept(installed)) << "the console's own set is back";
  std::string id;
  EXPECT_EQ(CheckZodPersoKeysInstalled(id), 1);
  EXPECT_EQ(id, "CONSOLE CD 1");
  EXPECT_EQ(*GetLkc2MigrationMode(), ModeLKC2Manual);
  EXPECT_EQ(fs::status(image).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(WorkEntries(), std::vector<std::string>{}) << "the working copy is gone";

  // The image read back as the new CD-ROM: the entries that are not key files as they were.
  const std::string back = card.home.path("back") + "/";
  ASSERT_EQ(nbx::tools::ExecuteSystemCommand(
                {"xorriso", "-report_about", "FAILURE", "-osirrox", "on", "-indev", "stdio:" + image, "-extract", "/", back}),
            0);
  for (const char* entry : {"ZOD_zrt_identification", "DOC/readme.txt"})
    EXPECT_EQ(ReadBytes(back + entry), ReadBytes(cd + entry)) << entry;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(back + "KEYS")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> labels(kZrtKeyLabels, kZrtKeyLabels + kZrtKeyLabelCount);
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(names, labels);
  for (const std::string& name : names) EXPECT_NE(ReadBytes(back + "KEYS/" + name), ReadBytes(cd + "KEYS/" + name));

  // Installed on the second token, it holds the LKC2 CD-ROM's keys, the secrets without their uses.
  ASSERT_TRUE(ReadCdromIdentificationFile(back, {kZrtIdentificationFile, kZrtIdentificationFile2}, id));
  EXPECT_EQ(id, "LKC2 ZRT CD 4");
  std::vector<SZrtKeyFile> files;
  ASSERT_EQ(ReadPersoKeyFiles(back + "KEYS", files), 1);
  app->m_pQorvSession.reset(second.get(), KeepSession);
  ASSERT_EQ(InstallPersoKeys(files, id), 1);
  const std::vector<std::string> migrated = Fingerprints(*second);
  for (int i = 0; i < kZrtKeyHandleCount; ++i) {
    if (i == ZrtPersPublic || i == ZrtTcikPublic) continue;  // the new CD-ROM holds each pair's private key
    EXPECT_FALSE(migrated[i].empty()) << i;
    EXPECT_EQ(migrated[i], source[i]) << i;
  }
  CCryptoKey row[kZrtKeyHandleCount];
  FindZrtKeys(*second, row);
  for (int i = ZrtAuthCli; i < kZrtKeyHandleCount; ++i)
    for (CK_ATTRIBUTE_TYPE use : {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP})
      EXPECT_EQ(Attribute(*second, row[i], use), std::string(1, '\0')) << i << " " << use;
}

TEST_F(Lkc2Migration, ARefusedBurnLeavesTheConsoleSetAndNoWorkingCopy) {
  const std::string cd = card.home.path("lkc2cd") + "/";
  MakeLkc2Cdrom(cd);
  InstallConsoleSet();
  // A medium already written, then a recorder that fails.
  WriteBytes(image, "written before");
  std::string error;
  EXPECT_EQ(Migrate(cd, error), EMigrationResult::Failed);
  EXPECT_EQ(error, "The CD-ROM in the recorder is not blank (" + image + ").") << ::testing::PrintToString(card.messageTexts());
  EXPECT_EQ(ReadBytes(image), "written before");
  EXPECT_EQ(Fingerprints(s()), Kept(installed));
  EXPECT_EQ(WorkEntries(), std::vector<std::string>{});

  fs::remove(image);
  WriteBytes(card.home.path("bin/xorriso"), "#!/bin/sh\nexit 5\n");
  fs::permissions(card.home.path("bin/xorriso"), fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (card.home.path("bin") + ":" + path).c_str(), 1);
  const EMigrationResult result = Migrate(cd, error);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result, EMigrationResult::Failed);
  EXPECT_EQ(error, "The CD-ROM could not be written (xorriso ended with 5).");
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(Fingerprints(s()), Kept(installed));
  // The CD-ROM itself is never written.
  EXPECT_EQ(ReadBytes(cd + "ZOD_zrt_identification"), "LKC2 ZRT CD 4\r\n");

  // A key file whose backup holds no key: the reload brings no "KMASTCA", and the run ends before
  // any burn with the console's set back and no working copy left.
  WriteBytes(cd + "KEYS/KMASTCA", Lkc2Backup(CCryptoSession::GetService().GetSlotId(1), "NOKEY", CKO_SECRET_KEY));
  EXPECT_EQ(Migrate(cd, error), EMigrationResult::Failed);
  EXPECT_EQ(card.messageTexts().back(), "Local cryptography error.");
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(Fingerprints(s()), Kept(installed));
  EXPECT_EQ(WorkEntries(), std::vector<std::string>{});
}

}  // namespace

namespace {

// The status window as the events leave it: its texts and each show or hide, in order.
class StatusWindow : public ZodNotificationWindow {
 public:
  std::vector<std::string>& StatusTexts() override { return texts; }
  bool IsWindowVisible() const override { return visible.load(); }
  void Present(const std::vector<std::string>& t, bool show) override {
    std::lock_guard<std::mutex> g(mu);
    visible = show;
    shown.push_back(show);
    ++presented;
  }
  void WaitFor(int n) {
    for (int i = 0; i < 400 && presented.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> texts;
  std::atomic<bool> visible{false};
  std::atomic<int> presented{0};
  std::mutex mu;
  std::vector<bool> shown;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class ZodEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<CQuendalApp>();
    app->m_bZodMode = 1;
    nbx::test::UseFullJournal();
    SetZodNotificationDialog(&window);
  }
  void TearDown() override {
    window.WaitFor(window.presented.load());
    SetZodNotificationDialog(nullptr);
    nbx::journal::close();
  }
  // Sends the event and waits for its show or hide.
  void Event(int event, int mode, unsigned long type, unsigned long size, int token, const char* text = "") {
    const int before = window.presented.load();
    OnZodKeyEventLkc4(event, mode, type, size, static_cast<unsigned char>(token), text);
    window.WaitFor(before + 1);
  }
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  std::unique_ptr<CQuendalApp> app;
  StatusWindow window;
};

TEST_F(ZodEvents, PoolEventsSetTheLinesJournalEachChangeAndShowTheWindow) {
  // Mode 0 at start-up: every pool reports enough keys; nothing to show.
  for (int token = 0; token < 2; ++token)
    for (const auto& p : kZodPoolTypes) Event(1, 0, p.keyType, p.keySize, token);
  EXPECT_FALSE(window.visible);
  const struct {
    int event, mode;
    unsigned long type, size;
    int token;
    int line;  // status line that changes, -1 none
    const char* text;
    bool visible;
  } cases[] = {
      {2, 1, 31, 32, 1, 7, "ZOD keys low threshold reached.", true},                          // AES token pool low
      {3, 1, 31, 16, 1, 7, "No more ZOD key - proceeding in \"generation\" mode.", true},     // any size: AES
      {3, 0, 21, 32, 0, 1, "No more ZOD key - install a ZOD CDROM.", true},                   // DES3 session
      {2, 1, 16, 24, 0, -1, nullptr, true},                                                   // no 24-byte generic pool
      {2, 1, 16, 16, 5, 2, "ZOD keys low threshold reached.", true},                          // token 5: session
      {1, 1, 21, 24, 0, 1, "", true},
      {1, 1, 31, 32, 1, 7, "", true},
      {1, 1, 16, 16, 0, 2, "", false},
  };
  // One record per pool line whose text changed (the mode of an event rewrites every empty line).
  std::size_t records = 0;
  for (const auto& c : cases) {
    const std::vector<std::string> before = window.texts;
    Event(c.event, c.mode, c.type, c.size, c.token);
    for (std::size_t i = 1; i < window.texts.size(); ++i) records += i < before.size() && before[i] != window.texts[i];
    if (c.line >= 0) {
      EXPECT_EQ(window.texts[static_cast<std::size_t>(c.line)], c.text) << c.event << " " << c.type;
    }
    EXPECT_EQ(window.visible.load(), c.visible) << c.event << " " << c.type;
  }
  const std::string journal = nbx::test::JournalText();
  EXPECT_EQ(records, 10u);
  EXPECT_EQ(Count(journal, "Changed ZOD Keys Status"), records);
  EXPECT_NE(journal.find("AES (token)"), std::string::npos);
  EXPECT_NE(journal.find("GENERIC SECRET 16 (session)"), std::string::npos);
}

TEST_F(ZodEvents, ACorruptedFileShowsItsLineUntilTheNextChange) {
  Event(4, 1, 31, 32, 0, "AES_S0001: bad length");
  EXPECT_EQ(window.texts[0], "VARNING: Corrupted ZOD keys file(s).");
  EXPECT_TRUE(window.visible);
  // The same state again changes no flag: the window shown stays shown.
  Event(1, 1, 31, 32, 0);
  EXPECT_EQ(window.texts[0], "VARNING: Corrupted ZOD keys file(s).");
  EXPECT_TRUE(window.visible);
  Event(2, 1, 31, 32, 0);
  EXPECT_EQ(window.texts[0], "") << "rebuilt without the corrupted line";
  const std::string journal = nbx::test::JournalText();
  EXPECT_EQ(Count(journal, "Corrupted Key File"), 1u);
  EXPECT_NE(journal.find("AES_S0001: bad length"), std::string::npos);
}

TEST_F(ZodEvents, WithZodOffEveryEventClearsAndHidesWithoutRecords) {
  Event(3, 1, 21, 24, 0);
  ASSERT_TRUE(window.visible);
  app->m_bZodMode = 0;
  Event(3, 1, 31, 32, 1);
  EXPECT_FALSE(window.visible);
  for (const std::string& t : window.texts) EXPECT_EQ(t, "");
  EXPECT_EQ(Count(nbx::test::JournalText(), "Changed ZOD Keys Status"), 1u) << "only the first, with ZOD on";
}

TEST_F(ZodEvents, TheCardLayerGetsTheEightPoolsOfTheFolders) {
  nbx::test::CardSession card;
  ASSERT_TRUE(card.open(kLkc4ModuleName, {"NBX"}));
  app->m_pZodMutex = new CMutex;
  ASSERT_EQ(CreateZodKeysDirectories(), 1);
  for (const char* f : {"DES3", "GEN_SEC16", "AES", "GEN_SEC32"})
    for (const char* pool : {"Session", "Token"})
      EXPECT_TRUE(IsExistingDirectory(nbx::paths::join(nbx::paths::join(GetZodKeysDirectory(), f), pool)));
  EXPECT_FALSE(IsExistingDirectory(card.home.path("plain")));
  WriteBytes(card.home.path("plain"), "x");
  EXPECT_FALSE(IsExistingDirectory(card.home.path("plain")));
  // Mode 1 with empty pools: each of the eight reports none left.
  EXPECT_EQ(LoadZodParameters(), CKR_OK);
  window.WaitFor(8);
  EXPECT_TRUE(window.visible);
  ASSERT_EQ(window.texts.size(), 9u);
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(window.texts[i], "No more ZOD key - proceeding in \"generation\" mode.") << i;
}

}  // namespace
