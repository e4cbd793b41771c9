// The KIPA key stores: their files as written and read back, the lock against other writers, and
// the keys generated, wrapped, stored, saved, loaded and re-created on a software token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/quendalapp.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "keys/kipa.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace {

// Builds one 40-byte store record: the address and the length as four bytes each, lowest byte
// first, then the value zero-filled to 32 bytes. The default length 0xFFFFFFFF stands for the
// value's own size; an explicit one, such as 33 for "long", lets a test write a length that
// disagrees with the value.
std::string Record(std::uint32_t address, const std::string& value, std::uint32_t length = 0xFFFFFFFF) {
  std::string r;
  for (int i = 0; i < 4; ++i) r += static_cast<char>((address >> (8 * i)) & 0xFF);
  const std::uint32_t n = length == 0xFFFFFFFF ? static_cast<std::uint32_t>(value.size()) : length;
  for (int i = 0; i < 4; ++i) r += static_cast<char>((n >> (8 * i)) & 0xFF);
  std::string field(32, '\0');
  // The copy stops at 32 bytes so that a longer value cannot run past the field.
  std::memcpy(field.data(), value.data(), std::min<std::size_t>(value.size(), 32));
  return r + field;
}

// Built from pointer and size, so zero bytes in a key value survive the comparison.
std::string Value(const CBuffer& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Size()); }
CBuffer Buf(const std::string& s) { return CBuffer(s.data(), s.size()); }

// A file that cannot be opened gives the same empty string as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // test opens the stores.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// SetUp runs after the members are built, so the application object starts with the temporary home
// and the scripted presenter in place. Members go in reverse order: the application is destroyed
// while both still exist, so keep it declared after them.
class KipaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<CQuendalApp>();
    // The path is only worked out here. Tests that need files before the stores open make the
    // folder themselves.
    folder = nbx::paths::join(nbx::paths::home(), "KIPA keys");
  }
  std::string path(const char* file) const { return nbx::paths::join(folder, file); }

  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter ui;
  nbx::ui::PresenterScope scope{ui};
  std::unique_ptr<CQuendalApp> app;
  std::string folder;
};

TEST_F(KipaFiles, StartUpMakesTheFolderAndTwoEmptyOwnerOnlyStores) {
  OpenKipaKeyStores();
  ASSERT_NE(GetKipacKeyStore(), nullptr);
  EXPECT_EQ(GetKipacKeyStore()->GetPath(), path("kipac.kdb"));
  EXPECT_EQ(GetKipaiKeyStore()->GetPath(), path("kipai.kdb"));
  EXPECT_TRUE(GetKipacKeyStore()->Entries().empty());
  struct stat st{};
  ASSERT_EQ(::stat(path("kipai.kdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(SaveKipaKeyStores(), 1);
  EXPECT_EQ(ReadFile(path("kipac.kdb")), "");
}

TEST_F(KipaFiles, RecordsReadAsTheFormatSays) {
  ASSERT_TRUE(nbx::paths::makeDirs(folder));
  // 192.168.1.10 as C0A8010A; a later record of one address wins; a tail under 40 bytes is ignored;
  // a length field over 32 is left out.
  WriteFile(path("kipac.kdb"), Record(0xC0A8010A, "first") + Record(0x0A010203, std::string(32, 'k')) +
                                   Record(0xC0A8010A, "later") + Record(0x01020304, "long", 33) + "tail");
  WriteFile(path("kipai.kdb"), "");
  ASSERT_EQ(ReadFile(path("kipac.kdb")).substr(0, 4), std::string("\x0A\x01\xA8\xC0", 4));
  OpenKipaKeyStores();
  const auto& e = GetKipacKeyStore()->Entries();
  // Of the four whole records two entries remain: "later" replaced "first" under one address, and
  // the record with length 33 was dropped.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(Value(e.at(0xC0A8010A)), "later");
  EXPECT_EQ(Value(e.at(0x0A010203)), std::string(32, 'k'));
  EXPECT_TRUE(GetKipaiKeyStore()->Entries().empty());
  EXPECT_TRUE(ui.messages().empty());
}

TEST_F(KipaFiles, StoringTwiceKeepsOneRecordAndASaveLeavesNoStaleRecordBehind) {
  ASSERT_TRUE(nbx::paths::makeDirs(folder));
  // Two records of one address: the saved file must not keep the earlier one's bytes after the
  // entries, or a later load would read them again.
  WriteFile(path("kipac.kdb"), Record(7, "old") + Record(7, "older") + Record(8, "other"));
  OpenKipaKeyStores();
  EXPECT_EQ(StoreKipacEntry(Buf("v1"), 7), 1);
  EXPECT_EQ(StoreKipacEntry(Buf("short"), 7), 1);
  EXPECT_EQ(StoreKipacEntry(Buf(std::string(33, 'x')), 9), 0);  // a record cannot hold it
  ASSERT_EQ(SaveKipaKeyStores(), 1);
  // The file shrinks from three records (120 bytes) to two (80 bytes), in ascending order of
  // address.
  EXPECT_EQ(ReadFile(path("kipac.kdb")), Record(7, "short") + Record(8, "other"));
  ASSERT_EQ(LoadKipaKeyStores(), 1);
  EXPECT_EQ(Value(GetKipacKeyStore()->Find(7)), "short");
  // The refused 33-byte value left no entry, and looking up an absent address gives an empty
  // buffer.
  EXPECT_EQ(GetKipacKeyStore()->Find(9).Size(), 0u);
}

TEST_F(KipaFiles, AFileLockedByAnotherProgramLeavesBothStoresEmpty) {
  ASSERT_TRUE(nbx::paths::makeDirs(folder));
  WriteFile(path("kipac.kdb"), Record(1, "a"));
  WriteFile(path("kipai.kdb"), Record(1, "b"));
  // The child holds the exclusive lock while its sleep runs, so the checks below have to finish
  // within those 30 seconds.
  nbx::test::Child holder({"flock", "-x", path("kipac.kdb"), "sleep", "30"});
  // The child starts on its own time. With -n the probe gives up at once when the lock is taken,
  // so a non-zero exit shows that the holder has it; without this wait the stores could open
  // first.
  ASSERT_TRUE(nbx::test::waitFor([&] {
    return nbx::test::run({"flock", "-n", "-x", path("kipac.kdb"), "true"}).exitCode != 0;
  }));
  OpenKipaKeyStores();
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("CStdioFile::Open(" + path("kipac.kdb") + ") failed"), std::string::npos)
      << ui.messages()[0].text;
  EXPECT_TRUE(GetKipacKeyStore()->Entries().empty());
  EXPECT_TRUE(GetKipaiKeyStore()->Entries().empty());  // not loaded after the first failed
  // After the failed load the stores in memory are empty, so a save that went through would wipe
  // the record on disk. The file can still be read below because flock locks are advisory.
  EXPECT_EQ(SaveKipaKeyStores(), 0);
  EXPECT_EQ(ReadFile(path("kipac.kdb")), Record(1, "a"));
}

TEST_F(KipaFiles, AFolderThatCannotBeMadeIsReported) {
  WriteFile(folder, "a file where the folder goes");
  OpenKipaKeyStores();
  ASSERT_GE(ui.messages().size(), 1u);
  EXPECT_NE(ui.messages()[0].text.find("CreateDirectory(" + folder + ") failed. - error: 0x"), std::string::npos)
      << ui.messages()[0].text;
  EXPECT_EQ(GetKipacKeyStore()->GetPath(), "");
  EXPECT_EQ(LoadKipaKeyStores(), 0);
}

TEST_F(KipaFiles, AStoreThatIsNoRegularFileOrPastTheLimitIsRefused) {
  ASSERT_TRUE(nbx::paths::makeDirs(folder));
  WriteFile(path("kipai.kdb"), "");
  // 80 bytes is room for exactly two records of 40.
  ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser,
                                      "Software\\Corvane\\Veldmark Domain Manager\\Settings", "MaxStoreFileSize", 80));
  // Reading /dev/zero never reaches an end and a FIFO can block whoever opens it for reading, so
  // these two must be refused before their content is read. The third is a regular file of 120
  // bytes, past the limit.
  const std::function<void()> kinds[] = {
      [&] { ASSERT_EQ(::mkfifo(path("kipac.kdb").c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", path("kipac.kdb")); },
      [&] { WriteFile(path("kipac.kdb"), Record(1, "a") + Record(2, "b") + Record(3, "c")); }};
  for (const auto& make : kinds) {
    // Removes the link itself, not its target; without this the next WriteFile would follow the
    // link into /dev/zero. In the first round there is nothing to remove, which is no error.
    std::filesystem::remove(path("kipac.kdb"));
    make();
    ui.clear();
    OpenKipaKeyStores();
    ASSERT_GE(ui.messages().size(), 1u);
    EXPECT_NE(ui.messages()[0].text.find("CStdioFile::Open(" + path("kipac.kdb") + ") failed"), std::string::npos)
        << ui.messages()[0].text;
    EXPECT_TRUE(GetKipacKeyStore()->Entries().empty());
  }
  std::filesystem::remove(path("kipac.kdb"));
  // Exactly 80 bytes: a file that just reaches the limit is still loaded.
  WriteFile(path("kipac.kdb"), Record(1, "a") + Record(2, "b"));
  ui.clear();
  OpenKipaKeyStores();
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(GetKipacKeyStore()->Entries().size(), 2u);
}

// Deleter for the application's session pointer: the card session stays the owner, so letting go
// of the pointer must not delete the session.
void NoDelete(CCryptoSession*) {}

// One card for the suite: the token module stays loaded between its tests.
class KipaCard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    card = new nbx::test::CardSession;
    ASSERT_TRUE(card->open("kavrik.dll", {"NBX"}));
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(card->token().userPin.data()));
    // The login comes before the key is generated; in PKCS#11 it holds for all of the
    // application's sessions with the token.
    CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*card->session, CKU_USER, pin,
                                                                        card->token().userPin.size());
    CCryptoKey manager = card->session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer("KNBX", 4)).Generate());
    // The application object ends the secured layer when it goes: one for the suite too.
    app = new CQuendalApp;
    app->m_pQorvSession.reset(card->session.get(), NoDelete);
    // Slot 0 gets the wrapping key, which is why the tests pass 0 as the slot.
    app->SetSlotManagerKey(0, manager.GetHandle());
  }
  static void TearDownTestSuite() {
    // The application drops its borrowed session before the card closes, so it is not left
    // pointing at a closed one.
    app->m_pQorvSession.reset();
    card->close();
    delete app;
    app = nullptr;
    delete card;
    card = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(card, nullptr);
    // The card is shared by the suite, so messages of an earlier test would otherwise count in
    // this one.
    card->ui.clear();
    OpenKipaKeyStores();
  }
  void TearDown() override { CloseKipaKeyStores(); }
  static nbx::test::CardSession* card;
  static CQuendalApp* app;
};
nbx::test::CardSession* KipaCard::card = nullptr;
CQuendalApp* KipaCard::app = nullptr;

TEST_F(KipaCard, KeysComeBackFromTheSavedStoresAsTheSameKeys) {
  CCryptoKey c = GenerateKipacKey(0), i = GenerateKipaiKey(0, 1), i1 = GenerateKipaiKey(0, 0);
  ASSERT_NE(c, 0u);
  ASSERT_NE(i, 0u);
  ASSERT_NE(i1, 0u);
  const CBuffer wc = WrapKipacKey(0, c), wi = WrapKipaiKey(0, i);
  ASSERT_EQ(wc.Size(), 32u);  // an AES-256 key under triple-DES ECB
  ASSERT_FALSE(wi.IsEmpty());
  // 32 bytes is the most that the value field of a record holds.
  ASSERT_LE(wi.Size(), 32u);
  EXPECT_EQ(StoreKipacEntry(wc, 0x0A010203), 1);
  EXPECT_EQ(StoreKipaiEntry(wi, 0x0A010203), 1);
  ASSERT_EQ(SaveKipaKeyStores(), 1);
  // Closing and reopening makes the restore below depend on the saved files instead of the entries
  // in memory.
  CloseKipaKeyStores();
  OpenKipaKeyStores();
  CCryptoKey rc = RestoreKipacKey(0, 0x0A010203), ri = RestoreKipaiKey(0, 0x0A010203);
  ASSERT_NE(rc, 0u);
  ASSERT_NE(ri, 0u);
  // The restored key is a new object with its own handle. That its value is the same shows in the
  // wrapped bytes, since ECB gives equal output for equal input under one key.
  EXPECT_NE(rc, c);
  // The same key values: wrapped again under KNBX they give the stored bytes.
  EXPECT_EQ(WrapKipacKey(0, rc), wc);
  EXPECT_EQ(WrapKipaiKey(0, ri), wi);
  EXPECT_EQ(RestoreKipacKey(0, 0x0A010204), 0u);  // not stored: no key, no box
  EXPECT_EQ(UnwrapKipacKey(0, CBuffer()), 0u);
  EXPECT_TRUE(card->messageTexts().empty());
  // DestroyKipaKey also clears the handle variable passed to it, as the check on c shows.
  for (CCryptoKey* k : {&c, &i, &i1, &rc, &ri}) DestroyKipaKey(0, *k);
  EXPECT_EQ(c, 0u);
}

TEST_F(KipaCard, PackageEncryptionWithASessionKey) {
  CCryptoKey k = GenerateCipherSessionKey(*card->session);
  ASSERT_NE(k, 0u);
  const unsigned char iv[16] = {1, 2, 3};
  const unsigned char in[20] = {'p', 'a', 'c', 'k'};
  unsigned char out[64];
  // Carries the buffer size in and the encrypted length out: 20 bytes of input take 12 of padding
  // and give 32.
  unsigned long n = sizeof out;
  EXPECT_EQ(EncryptAesCbcPad(*card->session, k, iv, in, sizeof in, out, &n), 0u);
  EXPECT_EQ(n, 32u);  // padded to two blocks
  DestroyKipaKey(0, k);
}

TEST_F(KipaCard, ACardRefusalShowsTheLocalCryptographyError) {
  // The text is 23 bytes, not a whole number of 8-byte triple-DES blocks, so the unwrap fails with
  // a message. An empty buffer also gives 0, but without one.
  EXPECT_EQ(UnwrapKipacKey(0, Buf("not a multiple of eight")), 0u);
  EXPECT_EQ(card->messageTexts(), (std::vector<std::string>{"Local cryptography error."}));
}

}  // namespace
