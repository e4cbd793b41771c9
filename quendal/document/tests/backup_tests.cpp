// The manager backup on real software tokens: keys archives between tokens, the refusals of the
// archive reader, archives in the Windows console's form and the commands' outcome.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/quendalapp.h"
#include "app/resource.h"
#include "document/backup.h"
#include "journal/journal.h"
#include "platform/base/paths.h"
#include "document/backupcommands.h"
#include "document/backuptar.h"
#include "document/document.h"
#include "document/resource.h"
#include "app/accessors.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/services.h"
#include "platform/testing/card_session.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"

namespace {

namespace fs = std::filesystem;

CBuffer Id(const std::string& s) { return CBuffer(s.data(), s.size()); }

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An archive written entry by entry, for archives no console makes.
struct Entry {
  // The defaults make a name and contents enough for a regular file. A hard link keeps the type
  // AE_IFREG and is told apart by the last argument, so it needs all five; its data is not
  // written.
  Entry(std::string n, std::string d = {}, unsigned t = AE_IFREG, std::string l = {}, bool h = false)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), hardLink(h) {}
  std::string name;
  std::string data;
  unsigned type;
  std::string link;  // symbolic or hard link target
  bool hardLink;
};
// Names, link targets and types go into the archive as given, with no check on the way, which is
// what lets a test build members such as "../outside/evil". The function has to return void
// because ASSERT_EQ leaves it with a plain return.
void WriteRawTar(const std::string& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_gnutar(a);
  ASSERT_EQ(ARCHIVE_OK, archive_write_open_filename(a, path.c_str()));
  for (const Entry& e : entries) {
    archive_entry* x = archive_entry_new();
    archive_entry_copy_pathname(x, e.name.c_str());
    archive_entry_set_filetype(x, e.type);
    archive_entry_set_perm(x, 0644);
    if (e.hardLink) archive_entry_copy_hardlink(x, e.link.c_str());
    if (e.type == AE_IFLNK) archive_entry_copy_symlink(x, e.link.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(x, makedev(1, 3));
    // A tar header carries its member's size, so the size is set before the header is written.
    // Contents follow for regular files alone: {"good", "x"} gets size 1, while a hard link, a
    // symbolic link, a folder or a device gets 0.
    archive_entry_set_size(x, e.type == AE_IFREG && !e.hardLink ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, x);
    if (e.type == AE_IFREG && !e.hardLink) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(x);
  }
  // Closing writes the end of the archive to the disk, so the file is complete for a reader once
  // this function returns.
  archive_write_close(a);
  archive_write_free(a);
}
// Member names and contents of an archive, read apart from the code under test.
std::map<std::string, std::string> ReadRawTar(const std::string& path) {
  // The map stays empty when the file cannot be opened as an archive, and a name that occurs twice
  // keeps its last contents. Indexing a missing member also yields an empty string, so a test
  // checks size() or count() where absence matters.
  std::map<std::string, std::string> out;
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      std::string data;
      char buf[8192];
      la_ssize_t n;
      while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
      out[archive_entry_pathname(e)] = data;
    }
  }
  archive_read_free(a);
  return out;
}

// Deleter passed along with each session the fixture creates, so that resetting the application's
// pointer destroys the session.
void DeleteSession(CCryptoSession* s) { delete s; }

// Tests call Open themselves, because module and token labels differ between them. After that the
// helpers address keys by slot: on LKC4 slot 0 is whichever token UseLkc4Token chose last, on LKC2
// the slots follow the order of the labels. TearDown undoes both forms.
class BackupTest : public ::testing::Test {
 protected:
  // The card layer on tokens of the labels; LKC4: the session of the first label; LKC2: one session
  // per slot, all tokens logged in through the PIN pad.
  void Open(const char* module, const std::vector<std::string>& labels) {
    ASSERT_TRUE(card_.open(module, labels, "1234", false));
    app_ = std::make_unique<CQuendalApp>();
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1234"));
    if (CPkcsContext::IsLKC4()) {
      for (const std::string& label : labels) {
        int index = -1;
        ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber(label, index));
        // The slot number of each label is looked up once here, so that a test can later move
        // between tokens by label alone. UseLkc4Token reads the map with at(), so a label not
        // given to Open throws there.
        lkc4Index_[label] = index;
      }
      UseLkc4Token(labels.front());
      (void)pin;
    } else {
      // The PIN is queued before the login, which asks for it. One answer and one login on the
      // first token's slot serve all the tokens.
      card_.ui.answerPrompts({std::string("1234")});
      ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->RQ7300_UserLogin(card_.tokens[0].slot, "admin"));
      // The slot count is held by the application object and also set through SetCryptoSlotCount.
      // The two have to agree, so a test that changes one changes the other as well.
      app_->m_nCryptoSlotCount = static_cast<int>(labels.size());
      SetCryptoSlotCount(static_cast<int>(labels.size()));
      for (int i = 0; i < app_->m_nCryptoSlotCount; ++i) app_->m_pSlotSessions[i].reset(new CCryptoSession(i), DeleteSession);
    }
  }
  // The one LKC4 session moves to the token of that label.
  void UseLkc4Token(const std::string& label) {
    // The session on the previous token is dropped before the next one is opened, so the
    // application never holds a session of the wrong token.
    app_->m_pQorvSession.reset();
    auto* s = new CCryptoSession(lkc4Index_.at(label));
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1234"));
    CK_RV rv = CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*s, CKU_USER, pin, 4);
    // In PKCS #11 a login holds for all sessions an application has on a token, so a token that is
    // already logged in answers with CKR_USER_ALREADY_LOGGED_IN. For the tests that is as good as
    // a fresh login.
    ASSERT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN);
    app_->m_pQorvSession.reset(s, DeleteSession);
    app_->m_nQorvSlot = lkc4Index_.at(label);
    // One slot is in use however many tokens were opened, so the tests write Slot(0) for the
    // current token. Its real slot number is kept in m_nQorvSlot and in the main session index.
    app_->m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
    SetMainCryptoSessionIndex(app_->m_nQorvSlot);
  }
  void TearDown() override {
    // The sessions go before the card layer, the application object after it.
    if (app_) {
      // Open creates the application object after the card layer has opened, so it is still null
      // when that step failed and there is no session to drop.
      app_->m_pQorvSession.reset();
      for (auto& s : app_->m_pSlotSessions) s.reset();
    }
    card_.close();
    app_.reset();
    // The session index and the slot count outlive the fixture, so they go back to 0 and 1 for the
    // next test.
    SetMainCryptoSessionIndex(0);
    SetCryptoSlotCount(1);
  }
  // The slot must have an open session, since the pointer is dereferenced at once.
  CCryptoSession& Slot(int slot) { return *GetSlotCryptoSession(slot); }
  // Generates a key on the slot's token and returns its handle. Tests keep the handle because an
  // import can replace a key by another with the same identifier, and the handle then tells the
  // two apart.
  CK_OBJECT_HANDLE Make(int slot, EKeyProfileType type, EKeyProfileEnvironment env, const std::string& id) {
    CKeyProfile p(type, env, Id(id));
    CCryptoKey k = Slot(slot).Key(p.Generate());
    EXPECT_NE(0u, k.GetHandle()) << id;
    return k;
  }
  // Identifier -> count of the slot's token keys.
  std::map<std::string, int> Ids(int slot) {
    CkObjectIdList all;
    EXPECT_TRUE(FindAllKeys(static_cast<unsigned long>(Slot(slot)), true, all));
    std::map<std::string, int> out;
    // Counting, rather than collecting names, shows an import that adds a second key beside the
    // old one: the identifier would stand at 2 instead of 1. A missing identifier reads as 0
    // through the map's operator[].
    for (const CkObjectId& k : all) ++out[std::string(k.id, k.idLength)];
    return out;
  }
  // The handles of the slot's token keys. Equal sets before and after a call mean that no key was
  // added, removed or replaced, which identifiers alone could not show.
  std::set<CK_OBJECT_HANDLE> Handles(int slot) {
    CkObjectIdList all;
    FindAllKeys(static_cast<unsigned long>(Slot(slot)), true, all);
    std::set<CK_OBJECT_HANDLE> out;
    for (const CkObjectId& k : all) out.insert(k.handle);
    return out;
  }
  // Message numbers in the order shown, so that comparing with a one-element list also proves that
  // nothing else was reported.
  std::vector<unsigned> MessageIds() {
    std::vector<unsigned> out;
    for (const auto& m : card_.ui.messages()) out.push_back(m.stringId);
    return out;
  }
  std::string Home(const std::string& rest) { return card_.home.path(rest); }

  nbx::test::CardSession card_;
  std::unique_ptr<CQuendalApp> app_;
  // Label -> slot number, filled by Open for LKC4 modules and left empty for LKC2.
  std::map<std::string, int> lkc4Index_;
};

TEST(BackupNames, SlotNamesFoldingAndMemberNames) {
  EXPECT_EQ("/s/Keys_slot_1.mktb", GetSlotKeyFileName("/s/Keys.mktb", 1));
  EXPECT_EQ("a_slot_0.sckt", GetSlotKeyFileName("a.sckt", 0, "sckt"));
  // A name without a readable number counts as slot 0, so "Keys.mktb" and "K_slot_x.mktb" both
  // give 0. A number far beyond the range of an int gives 1000000, which is no slot of a real
  // workstation, instead of wrapping round to a small one.
  const struct {
    const char* name;
    int slot;
  } slots[] = {{"Keys_slot_3.mktb", 3}, {"Keys.mktb", 0}, {"Keys_slot_.mktb", 0}, {"K_slot_x.mktb", 0},
               {"K_slot_99999999999999.mktb", 1000000}, {"K_slot_2.sckt", 2}};
  for (const auto& c : slots)
    EXPECT_EQ(c.slot, GetSlotFromKeyFileName(c.name, std::string(c.name).find("sckt") != std::string::npos ? "sckt" : "mktb"))
        << c.name;
  // Accented letters are recognised both as UTF-8 pairs and as single Windows-1252 bytes. The
  // literals are split before "cembre" because a hex escape takes in every hex digit after it, and
  // "c" and "e" are hex digits.
  const struct {
    std::string in, out;
  } folds[] = {{"ao\xc3\xbbt f\xc3\xa9vrier d\xc3\xa9""cembre \xc3\xa8\xc3\xaa", "aout fevrier decembre ee"},
               {"ao\xfbt f\xe9vrier \xe8\xea", "aout fevrier ee"},      // Windows-1252 bytes
               {"\xe8\xaa\x9e \xc3\x89t\xc3\xa9", "\xe8\xaa\x9e \xc3\x89te"}};  // a CJK letter and É stay
  for (const auto& c : folds) EXPECT_EQ(c.out, FoldAccentedLetters(c.in)) << c.in;
  EXPECT_EQ("Backup aout 2025", nbx::backup::NormaliseMemberName("Backup ao\xfbt 2025"));
  // Member names go further than the folding above: the capital of the month is lowered too,
  // "F\xc3\xa9vrier" becoming "fevrier", while "Backup" in the line before keeps its capital.
  EXPECT_EQ("x fevrier", nbx::backup::NormaliseMemberName("x F\xc3\xa9vrier"));
  EXPECT_EQ("y decembre", nbx::backup::NormaliseMemberName("y D\xe9""cembre"));
  // The accent stays in a file name that is made here. Characters that do not fit a file name are
  // replaced: the colon of "10:30" becomes a space, and below the slashes of "1/2/2025" become
  // hyphens.
  EXPECT_EQ("ManagerkeysBackup[jeudi 14 ao\xc3\xbbt 2025 10 30].mkb",
            MakeBackupFileName("ManagerkeysBackup", "jeudi 14 ao\xc3\xbbt 2025", "10:30", "mkb"));
  EXPECT_EQ("B[1-2-2025 10 30].mkb", MakeBackupFileName("B", "1/2/2025", "10:30", "mkb"));
}

TEST(BackupArchives, UnsafeMembersRefuseTheWholeArchiveBeforeAnythingIsWritten) {
  nbx::test::TempHome home;
  const std::string parent = home.path("work");
  const std::string outside = home.path("outside");
  fs::create_directories(outside);
  // The callback maps a member's name to the name it is extracted under. This one accepts whatever
  // comes, so the refusals below are the extractor's own and not the callback's.
  auto any = [](const std::string& n, bool) { return n; };
  // In order: a path that climbs out of the folder, an absolute path, a member written through a
  // symbolic link, a hard link to a target outside, and a device. The first and fourth begin with
  // a harmless member, so they also show that the whole list is checked before the first file is
  // written.
  const std::vector<std::vector<Entry>> cases = {
      {{"good_slot_0.mktb", "x"}, {"../outside/evil", "x"}},
      {{"/tmp/absolute-evil", "x"}},
      {{"link", "", AE_IFLNK, outside}, {"link/evil", "x"}},
      {{"good", "x"}, {"hard", "", AE_IFREG, "../outside/target", true}},
      {{"device", "", AE_IFCHR}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = home.path("crafted" + std::to_string(i) + ".tar");
    WriteRawTar(path, cases[i]);
    auto r = nbx::backup::ExtractTarArchive(path, parent, any);
    EXPECT_EQ(nbx::backup::TarStatus::Failed, r.status) << i;
    EXPECT_TRUE(r.unsafe) << i << r.error;
    EXPECT_TRUE(r.folder.empty()) << i;
    // The folder outside is shared by all the cases and is checked after each, so a file that
    // escaped would be reported with the number of the case that let it out.
    EXPECT_TRUE(fs::is_empty(outside)) << i;
    EXPECT_FALSE(fs::exists("/tmp/absolute-evil"));
  }
  // A good archive goes into a fresh private folder, owner-only.
  const std::string good = home.path("good.tar");
  WriteRawTar(good, {{"a/b.txt", "hello"}, {"c.txt", "!"}});
  // An empty name from the callback means that the member is left out. It is then listed in
  // ignored instead of extracted, and the extraction still succeeds.
  auto r = nbx::backup::ExtractTarArchive(good, parent, [](const std::string& n, bool) {
    return n == "c.txt" ? std::string() : n;
  });
  ASSERT_EQ(nbx::backup::TarStatus::Ok, r.status) << r.error;
  EXPECT_EQ(std::vector<std::string>{"a/b.txt"}, r.extracted);
  EXPECT_EQ(std::vector<std::string>{"c.txt"}, r.ignored);
  EXPECT_EQ("hello", ReadAll(r.folder + "/a/b.txt"));
  struct stat st;
  ASSERT_EQ(0, ::stat(r.folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat((r.folder + "/a/b.txt").c_str(), &st));
  // WriteRawTar gives its members the mode 0644, so 0600 here shows that the archive's own
  // permissions are not taken over.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // No archive at all, and a damaged one.
  WriteAll(home.path("plain.mkb"), std::string("\x00\x00\x00\x10 some key bytes", 20));
  // Bytes in no archive format have a status of their own, apart from Failed, so a caller can tell
  // a plain key file from a broken archive.
  EXPECT_EQ(nbx::backup::TarStatus::NotAnArchive, nbx::backup::ExtractTarArchive(home.path("plain.mkb"), parent, any).status);
  // A tar header takes 512 bytes and contents are padded to the next multiple of 512. "hello"
  // therefore fills the block from 512 to 1024, and a cut at 700 falls inside it: the first header
  // is whole, the member is not.
  std::string cut = ReadAll(good).substr(0, 700);
  WriteAll(home.path("cut.tar"), cut);
  auto damaged = nbx::backup::ExtractTarArchive(home.path("cut.tar"), parent, any);
  EXPECT_EQ(nbx::backup::TarStatus::Failed, damaged.status);
  EXPECT_FALSE(damaged.error.empty());
}

TEST(BackupArchives, WrittenArchiveReplacesTheTargetWholeOrNotAtAll) {
  nbx::test::TempHome home;
  const std::string tree = home.path("tree");
  fs::create_directories(tree + "/sub");
  WriteAll(tree + "/sub/f.txt", "data");
  // A backup may be saved inside a folder that is itself backed up, so files with the excluded
  // ending are left out. The symbolic link is left out as well, so what it points to does not
  // enter the archive.
  WriteAll(tree + "/old.mkfb", "stale");
  fs::create_symlink("/etc/passwd", tree + "/link");
  const std::string target = home.path("out.mkfb");
  WriteAll(target, "earlier");
  std::string error;
  // Each source pairs a name in the archive with a path on the disk, so tree/sub/f.txt appears as
  // Configuration/sub/f.txt. The next argument is the ending of the files to skip.
  ASSERT_TRUE(nbx::backup::WriteTarArchive(target, {{"Configuration", tree}}, ".mkfb", error)) << error;
  auto members = ReadRawTar(target);
  EXPECT_EQ("data", members["Configuration/sub/f.txt"]);
  EXPECT_FALSE(members.count("Configuration/old.mkfb"));
  EXPECT_FALSE(members.count("Configuration/link"));
  struct stat st;
  ASSERT_EQ(0, ::stat(target.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // A source that cannot be read leaves the earlier file as it was.
  WriteAll(target, "earlier");
  // The first source is readable and the second is missing, so the call fails although part of the
  // archive could be written. The target must keep its old bytes, and the loop below checks that
  // no partial copy stays beside it.
  EXPECT_FALSE(nbx::backup::WriteTarArchive(target, {{"f", tree + "/sub/f.txt"}, {"g", home.path("missing")}}, {},
                                            error));
  EXPECT_EQ("earlier", ReadAll(target));
  for (const auto& e : fs::directory_iterator(home.path(""))) EXPECT_EQ(std::string::npos, e.path().string().find(".part-"));
}

TEST(BackupArchives, AWriteRemovesOnlyItsOwnCopiesWhoseWriterIsGone) {
  nbx::test::TempHome home;
  const pid_t dead = fork();
  // The child leaves through _Exit so that it runs none of the exit handlers and test code
  // inherited from its parent.
  if (dead == 0) std::_Exit(0);
  // Until its parent has waited for it, a finished process still occupies its number and looks
  // alive. After this call the number belongs to no running process.
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  // The parent of the test process serves as the live writer: it is certain to be running and is
  // not the process doing the write.
  const std::string d = std::to_string(dead), live = std::to_string(getppid());
  const std::string target = home.path("out.mkfb");
  // A copy is named after its target, then ".part-", the number of the writing process, a dot and
  // a random ending. Each name in kept departs from the removable form in one respect.
  const std::string killed = target + ".part-" + d + ".Ab12Cd";
  const std::vector<std::string> kept = {
      target + ".part-" + live + ".Ef34Gh",        // a write running in another process
      home.path("other.mkfb.part-" + d + ".Ij56Kl"),  // another archive's
      target + ".part-x" + d,                       // not a copy's name
  };
  WriteAll(killed, "left");
  for (const std::string& k : kept) WriteAll(k, "kept");
  WriteAll(home.path("f.txt"), "data");
  std::string error;
  ASSERT_TRUE(nbx::backup::WriteTarArchive(target, {{"f.txt", home.path("f.txt")}}, {}, error)) << error;
  EXPECT_FALSE(fs::exists(killed));
  for (const std::string& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
}

TEST_F(BackupTest, Lkc4KeysArchiveMovesTheBackupKeysToAnotherToken) {
  Open(kLkc4ModuleName, {"NBX", "NBX2"});
  Make(0, KeyBase, DevZeph, "zeph0001");
  Make(0, KeyClientGroup, NoEnv, "KBG_0001");
  Make(0, KeyNbx, NoEnv, "KNBX");
  Make(0, KeyNbx, NoEnv, "KNBX000001");  // a Kd/Ka name: not part of a keys backup
  // The label holds the bytes of the group's number from the lowest up: 0x31323334 gives 0x34,
  // 0x33, 0x32, 0x31, which is "4321", so the key made with it is the "KBG_4321" expected below.
  auto group = std::make_unique<CVpnClientGroup>("sales", 0x31323334);
  const CBuffer label = group->GetKeyLabel();
  Make(0, KeyClientGroup, NoEnv, std::string(reinterpret_cast<const char*>(label.Data()), label.Size()));
  const std::string archive = Home("Keys.mkb");
  {
    // The token's objects without identifier (the card's own trusted key) are not part of it.
    CkObjectIdList keys;
    ASSERT_TRUE(CollectKeysToExport(0, keys));
    std::vector<std::string> ids;
    for (const CkObjectId& k : keys) ids.push_back(std::string(k.id, k.idLength));
    // The list goes by kind of key, not by age: KNBX was made before KBG_4321 and still comes
    // last.
    EXPECT_EQ((std::vector<std::string>{"zeph0001", "KBG_0001", "KBG_4321", "KNBX"}), ids);
  }
  ASSERT_TRUE(ExportKeysToArchive(archive)) << ::testing::PrintToString(MessageIds());
  auto members = ReadRawTar(archive);
  ASSERT_EQ(1u, members.size());
  // The key file takes its name from the archive: Keys.mkb holds Keys_slot_0.mktb.
  EXPECT_EQ("Keys_slot_0.mktb", members.begin()->first);

  UseLkc4Token("NBX2");
  // One key on the second token shares its identifier with a key in the archive and must give way;
  // the other is unknown to the archive and must survive.
  CK_OBJECT_HANDLE stale = Make(0, KeyBase, DevZeph, "zeph0001");
  CK_OBJECT_HANDLE other = Make(0, KeyBase, DevZeph, "zeph0002");
  ASSERT_TRUE(ImportKeysFromArchive(archive)) << ::testing::PrintToString(MessageIds());
  auto ids = Ids(0);
  EXPECT_EQ(1, ids["zeph0001"]);
  EXPECT_EQ(1, ids["zeph0002"]);
  EXPECT_EQ(1, ids["KBG_0001"]);
  EXPECT_EQ(1, ids["KNBX"]);
  EXPECT_EQ(0, ids["KNBX000001"]);
  auto handles = Handles(0);
  EXPECT_FALSE(handles.count(stale));  // replaced by the imported key
  EXPECT_TRUE(handles.count(other));
  // The import also makes the restored KNBX the manager key of the slot, so the application does
  // not go on with a handle from the first token.
  EXPECT_EQ(Slot(0).Find(Id("KNBX")).GetHandle(), app_->SlotManagerKey(0));
  EXPECT_NE(0u, group->GetSlotKey(0).GetHandle());  // the group is bound to its key on this token
  EXPECT_EQ(Slot(0).Find(label).GetHandle(), group->GetSlotKey(0).GetHandle());
  // The keys pass through the work folder during the transfer, so nothing may be left in it
  // afterwards.
  EXPECT_TRUE(fs::is_empty(nbx::tools::GetTempWorkDirectory(0, 1)));
}

TEST_F(BackupTest, Lkc2TwoSlotArchiveOnOneSlotCardIsRefusedBeforeAnyKeyChanges) {
  Open(kLkc2ModuleName, {"CARD A", "CARD B"});
  Make(0, KeyBase, DevZeph, "zeph0001");
  Make(1, KeyBase, DevZeph, "zeph0002");
  const std::string archive = Home("Two.mkb");
  ASSERT_TRUE(ExportKeysToArchive(archive));
  auto members = ReadRawTar(archive);
  EXPECT_TRUE(members.count("Two_slot_0.mktb") && members.count("Two_slot_1.mktb"));
  // The card is cut down to one slot after the export: both counts are lowered and the second
  // session is dropped. The archive still holds key files for slots 0 and 1, hence the 2 against 1
  // in the message.
  app_->m_nCryptoSlotCount = 1;
  SetCryptoSlotCount(1);
  app_->m_pSlotSessions[1].reset();
  auto before = Handles(0);
  card_.ui.clear();
  EXPECT_FALSE(ImportKeysFromArchive(archive));
  ASSERT_EQ(1u, card_.ui.messages().size());
  EXPECT_EQ("Restoring Keys requires 2 cryptographic cards. Only 1 are present.", card_.ui.messages()[0].text);
  EXPECT_EQ(before, Handles(0));
}

TEST_F(BackupTest, Lkc2SlotsWithoutKeysGiveEmptyKeyFilesThatImport) {
  Open(kLkc2ModuleName, {"CARD A", "CARD B"});
  const std::string archive = Home("None.mkb");
  ASSERT_TRUE(ExportKeysToArchive(archive));
  auto members = ReadRawTar(archive);
  // The count comes first because operator[] below would create a missing member as an empty
  // string and so hide its absence.
  ASSERT_EQ(2u, members.size());
  EXPECT_EQ("", members["None_slot_0.mktb"]);
  EXPECT_EQ("", members["None_slot_1.mktb"]);
  EXPECT_TRUE(ImportKeysFromArchive(archive)) << ::testing::PrintToString(MessageIds());
  // ImportKeysFromArchive reports failures alone. The message of success comes from the menu
  // command that calls it.
  EXPECT_TRUE(MessageIds().empty());
}

TEST_F(BackupTest, Lkc2DamagedKeyFileKeepsItsSlotsKeysAndFailsTheImport) {
  Open(kLkc2ModuleName, {"CARD A", "CARD B"});
  Make(0, KeyBase, DevZeph, "zeph0001");
  Make(1, KeyBase, DevZeph, "zeph0002");
  const std::string archive = Home("Keys.mkb");
  ASSERT_TRUE(ExportKeysToArchive(archive));
  auto members = ReadRawTar(archive);
  std::string damaged = members["Keys_slot_1.mktb"];
  damaged.resize(damaged.size() / 2);
  std::string good = members["Keys_slot_0.mktb"];
  // The archive itself is rebuilt as a sound one around half a key file, so the failure arises
  // while the keys are loaded and not while the archive is read.
  WriteRawTar(archive, {{"Keys_slot_0.mktb", good}, {"Keys_slot_1.mktb", damaged}});
  auto before0 = Handles(0), before1 = Handles(1);
  card_.ui.clear();
  EXPECT_FALSE(ImportKeysFromArchive(archive));
  ASSERT_EQ(1u, card_.ui.messages().size()) << ::testing::PrintToString(MessageIds()) << card_.ui.messages()[0].text;
  EXPECT_EQ(IDS_RELOAD_KEYS_FAILED, card_.ui.messages()[0].stringId);
  EXPECT_EQ(before1, Handles(1));  // the damaged file's slot keeps its keys
  auto after0 = Handles(0);
  EXPECT_EQ(1, Ids(0)["zeph0001"]);
  // The identifier still occurs once, but under another handle. Slot 0 was therefore restored
  // although slot 1 failed: slots are handled one by one and a finished one is not rolled back.
  EXPECT_NE(before0, after0);  // slot 0's key was replaced by the imported one
}

TEST_F(BackupTest, PlainKeyFileNamedMkbGoesToSlotZero) {
  Open(kLkc4ModuleName, {"NBX"});
  CK_OBJECT_HANDLE h = Make(0, KeyBase, DevZeph, "zeph0009");
  // The saved bytes are written to the file without an archive around them. The name carries no
  // slot number either, so the keys go to slot 0, where the imported copy replaces the key h they
  // came from.
  CBuffer saved = Slot(0).SaveSecretKeysWithHandles(&h, 1);
  const std::string file = Home("plain.mkb");
  WriteAll(file, std::string(reinterpret_cast<const char*>(saved.Data()), saved.Size()));
  ASSERT_TRUE(ImportKeysFromArchive(file)) << ::testing::PrintToString(MessageIds());
  EXPECT_EQ(1, Ids(0)["zeph0009"]);
  EXPECT_FALSE(Handles(0).count(h));
  // A damaged plain file is a failure, and the slot's keys stay.
  auto before = Handles(0);
  // The length is given because the literal starts with zero bytes, at which a plain C string
  // would end: 4 bytes and the 5 of "short" make 9.
  WriteAll(file, std::string("\x00\x00\x00\x40short", 9));
  EXPECT_FALSE(ImportKeysFromArchive(file));
  EXPECT_EQ(before, Handles(0));
}

// A tar archive's bytes, written entry by entry.
std::string RawTarBytes(const std::string& scratch, const std::vector<Entry>& entries) {
  WriteRawTar(scratch, entries);
  std::string bytes = ReadAll(scratch);
  fs::remove(scratch);
  return bytes;
}

// Names inside a full backup carry the date, so the tests find them by their ending. The first
// match in name order is returned, or an empty name when there is none. The size test keeps the
// subtraction from going below zero for names shorter than the ending.
std::string FindMember(const std::map<std::string, std::string>& members, const std::string& suffix) {
  for (const auto& [name, data] : members)
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return name;
  return {};
}

// SetUp builds a complete workstation: keys on the first token, a user with a profile, two folders
// and a serial list. A test then exports it, calls LoseEverything to start from an empty one, and
// lets ExpectRestored compare the result with what SetUp made.
class FullBackupTest : public BackupTest {
 protected:
  void SetUp() override {
    Open(kLkc4ModuleName, {"NBX", "NBX2"});
    Make(0, KeyBase, DevZeph, "zeph0001");
    Make(0, KeyClientGroup, NoEnv, "KBG_0001");
    Make(0, KeyNbx, NoEnv, "KNBX");
    ASSERT_NE(0u, GenerateRightsSignatureKey(Slot(0), RightsNbx).GetHandle());
    ASSERT_NE(0u, GenerateRightsEncryptionKey(Slot(0), RightsNbx).GetHandle());
    auto* p = new CProfile(RightsNbx);
    p->m_name = "Operators";
    app_->m_ProfileList.push_back(p);
    auto* u = new CUser;
    u->m_login = "alice";
    // The user refers to the profile by name, so this has to match the m_name given above.
    u->m_profileName = "Operators";
    app_->m_UserList.push_back(u);
    // The backup commands ask for rights, which the administrator's login holds.
    app_->m_strLogin = GetAdministratorLogin();
    // The folder names are appended to this directly, so it has to end with a separator.
    app_dir_ = nbx::tools::GetAppDrive() + nbx::tools::GetAppDirectory();
    fs::create_directories(app_dir_ + "Configuration");
    WriteAll(app_dir_ + "Configuration/nbx_data.nbx", "topology");
    // An older backup lies inside a folder that is backed up; it must not be packed into the new
    // one.
    WriteAll(app_dir_ + "Configuration/old.mkfb", "an earlier backup");
    fs::create_directories(app_dir_ + "Device Updates");
    WriteAll(app_dir_ + "Device Updates/pkg.bin", "package");
    WriteAll(GetBackupSerialListPath(1), "SN1\r\n");
  }
  // The restore's starting point: another token, no users, no folders, no serial list.
  void LoseEverything() {
    // The keys stay on the first token and only the session moves, so what ExpectRestored finds on
    // the second can have come from nowhere but the archive.
    UseLkc4Token("NBX2");
    ClearUsers(app_->m_UserList);
    ClearProfiles(app_->m_ProfileList);
    fs::remove_all(app_dir_ + "Configuration");
    fs::remove_all(app_dir_ + "Device Updates");
    fs::remove(GetBackupSerialListPath(1));
  }
  void ExpectRestored() {
    auto ids = Ids(0);
    EXPECT_EQ(1, ids["zeph0001"]);
    EXPECT_EQ(1, ids["KBG_0001"]);
    EXPECT_EQ(1, ids["KNBX"]);
    EXPECT_EQ(Slot(0).Find(Id("KNBX")).GetHandle(), app_->SlotManagerKey(0));
    // The count is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(1u, app_->m_UserList.size());
    EXPECT_EQ("alice", app_->m_UserList.front()->m_login);
    EXPECT_EQ("topology", ReadAll(app_dir_ + "Configuration/nbx_data.nbx"));
    EXPECT_EQ("package", ReadAll(app_dir_ + "Device Updates/pkg.bin"));
    EXPECT_EQ("SN1\r\n", ReadAll(GetBackupSerialListPath(1)));
    EXPECT_FALSE(fs::exists(app_dir_ + "LKC2 key"));
  }
  std::string app_dir_;
  CQuendalDocument doc_;
};

TEST_F(FullBackupTest, ExportAllThenImportAllOnAnotherToken) {
  // The chosen name has no ending; the command adds ".mkfb", as the path read back below shows.
  card_.ui.answerFiles({Home("All")});
  doc_.OnFileNbxWorkstationBackupManagementExportKeysAndFiles();
  EXPECT_EQ((std::vector<unsigned>{IDS_ALL_EXPORTED}), MessageIds());
  const std::string archive = Home("All.mkfb");
  auto members = ReadRawTar(archive);
  const std::string keys = FindMember(members, ".mkb");
  // rfind with position 0 looks for the text at the very start, so the result 0 means that the
  // name begins with it.
  EXPECT_EQ(0u, keys.rfind("ManagerkeysBackup[", 0)) << keys;
  EXPECT_NE("", FindMember(members, ".epr"));
  EXPECT_EQ("topology", members["Configuration/nbx_data.nbx"]);
  EXPECT_FALSE(members.count("Configuration/old.mkfb"));
  EXPECT_EQ("SN1\r\n", members["CikRegister/serial.bl"]);
  struct stat st;
  ASSERT_EQ(0, ::stat(archive.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  LoseEverything();
  card_.ui.clear();
  card_.ui.answerFiles({archive});
  doc_.OnFileNbxWorkstationBackupManagementImportKeysAndFiles();
  EXPECT_EQ((std::vector<unsigned>{IDS_ALL_IMPORTED}), MessageIds());
  ExpectRestored();
  // Both commands journalled, with the chosen path.
  nbx::journal::close();
  const std::string journal = ReadAll(nbx::paths::join(nbx::journal::folder(), nbx::journal::fileName(0)));
  EXPECT_NE(std::string::npos, journal.find("Export All")) << journal;
  EXPECT_NE(std::string::npos, journal.find("Import All")) << journal;
  EXPECT_NE(std::string::npos, journal.find("File Name : " + archive)) << journal;
}

TEST_F(FullBackupTest, ArchiveInTheWindowsConsolesFormImports) {
  ExportAllParams out;
  out.archivePath = Home("All.mkfb");
  out.archiveName = "All.mkfb";
  out.tempFolder = nbx::tools::GetTempWorkDirectory(0, 1);
  out.keysArchivePath = out.tempFolder + "/Keys.mkb";
  ASSERT_TRUE(ExportAll(out));
  auto members = ReadRawTar(out.archivePath);
  // The keys member of a full backup is an archive of its own. It is put into a file here because
  // ReadRawTar works on paths, and its single key file is then packed again under a Windows-1252
  // name.
  WriteAll(Home("inner.tar"), members[FindMember(members, ".mkb")]);
  auto inner = ReadRawTar(Home("inner.tar"));
  ASSERT_EQ(1u, inner.size());
  // Windows-1252 names with the month "ao\xfbt", the serial list under its full path, and a member
  // the console does not know.
  const std::string stamp = "jeudi 14 ao\xfbt 2025 10 30";
  const std::string innerBytes = RawTarBytes(
      Home("scratch.tar"), {{"ManagerkeysBackup[" + stamp + "]_slot_0.mktb", inner.begin()->second}});
  WriteRawTar(Home("Windows.mkfb"),
              {{"ManagerkeysBackup[" + stamp + "].mkb", innerBytes},
               {"Backup users and profiles (jeudi 14 ao\xfbt 2025).epr", members[FindMember(members, ".epr")]},
               {"Configuration/", "", AE_IFDIR},
               {"Configuration/nbx_data.nbx", "topology"},
               {"Device Updates/pkg.bin", "package"},
               {"ProgramData/Corvane/Veldmark/CikRegister/serial.bl", "SN1\r\n"},
               {"Stray/readme.txt", "not ours"}});
  LoseEverything();
  ImportAllParams in{card_.home.path(""), "Windows.mkfb", nbx::tools::GetTempWorkDirectory(0, 1)};
  ASSERT_TRUE(ImportAll(in)) << ::testing::PrintToString(MessageIds());
  ExpectRestored();
  // The unknown member is dropped without failing the import, and it must not turn up under the
  // application's folder or at the root.
  EXPECT_FALSE(fs::exists(app_dir_ + "Stray"));
  EXPECT_FALSE(fs::exists("/Stray"));
}

TEST_F(FullBackupTest, ImportKeysCommandGoesThroughAFoldedCopyAndReportsFailures) {
  // The accent in the chosen name is what calls for the folded copy. The user's own file has to
  // survive the command, and no "Keys aout.mkb" may stay beside it.
  const std::string chosen = Home("Keys ao\xc3\xbbt.mkb");
  ASSERT_TRUE(ExportKeysToArchive(chosen));
  UseLkc4Token("NBX2");
  card_.ui.clear();
  card_.ui.answerFiles({chosen});
  doc_.OnFileNbxWorkstationBackupManagementImportKeys();
  EXPECT_EQ((std::vector<unsigned>{IDS_KEYS_IMPORTED}), MessageIds());
  EXPECT_EQ(1, Ids(0)["zeph0001"]);
  EXPECT_TRUE(fs::exists(chosen));
  EXPECT_FALSE(fs::exists(Home("Keys aout.mkb")));
  // A failed import: its own message, no success message.
  WriteAll(Home("cut.mkb"), ReadAll(chosen).substr(0, 600));
  card_.ui.clear();
  card_.ui.answerFiles({Home("cut.mkb")});
  doc_.OnFileNbxWorkstationBackupManagementImportKeys();
  ASSERT_EQ(1u, MessageIds().size());
  EXPECT_NE(IDS_KEYS_IMPORTED, MessageIds()[0]);
  // Without a configuration the commands are disabled; the administrator holds their rights.
  EXPECT_EQ(1, doc_.OnUpdateManagerBackupCommand(ID_BACKUP_IMPORT_KEYS));
  MarkConfigurationLoading();
  EXPECT_EQ(0, doc_.OnUpdateManagerBackupCommand(ID_BACKUP_IMPORT_KEYS));
  // The loading state is not part of the fixture, so it is put back for the tests that follow.
  MarkConfigurationReady();
}

TEST_F(FullBackupTest, MissingPartsOfABackupAreReportedNotSkippedSilently) {
  ExportAllParams out{Home("All.mkfb"), "All.mkfb", "", nbx::tools::GetTempWorkDirectory(0, 1)};
  // The path of the keys archive lies in the work folder, so it is filled in once tempFolder is
  // set.
  out.keysArchivePath = out.tempFolder + "/Keys.mkb";
  ASSERT_TRUE(ExportAll(out));
  auto members = ReadRawTar(out.archivePath);
  const std::string keys = FindMember(members, ".mkb"), users = FindMember(members, ".epr");
  // Each case leaves out one of the two required members and keeps the other, so the number of the
  // message tells which part was missed.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    unsigned message;
  } cases[] = {
      {"no keys archive", {{users, members[users]}}, 62970},
      {"no users file", {{keys, members[keys]}}, 62971},
  };
  for (const auto& c : cases) {
    WriteRawTar(Home("Part.mkfb"), c.entries);
    card_.ui.clear();
    ImportAllParams in{card_.home.path(""), "Part.mkfb", out.tempFolder};
    EXPECT_FALSE(ImportAll(in)) << c.what;
    ASSERT_EQ(1u, MessageIds().size()) << c.what;
    EXPECT_EQ(c.message, MessageIds()[0]) << c.what;
  }
}

TEST_F(BackupTest, SmartCardArchiveReplacesTheBaseKeysOfItsSlot) {
  Open(kLkc4ModuleName, {"NBX", "NBX2"});
  CK_OBJECT_HANDLE h = Make(0, KeyBase, DevZeph, "zeph0001");
  CBuffer saved = Slot(0).SaveSecretKeysWithHandles(&h, 1);
  UseLkc4Token("NBX2");
  // The old base key has the identifier of the imported one and is replaced. The group key is of
  // another kind, which this import must leave alone.
  CK_OBJECT_HANDLE old = Make(0, KeyBase, DevZeph, "zeph0001");
  CK_OBJECT_HANDLE group = Make(0, KeyClientGroup, NoEnv, "KBG_0001");
  WriteRawTar(Home("cards.sck"), {{"cards_slot_0.sckt", std::string(reinterpret_cast<const char*>(saved.Data()), saved.Size())},
                                  {"notes.txt", "ignored"}});
  card_.ui.answerFiles({Home("cards.sck")});
  CQuendalDocument doc;
  doc.OnFileYrtManagementImportSmartCardBaseKeys();
  EXPECT_EQ((std::vector<unsigned>{IDS_KEYS_IMPORTED}), MessageIds());
  auto handles = Handles(0);
  EXPECT_FALSE(handles.count(old));
  EXPECT_TRUE(handles.count(group));
  EXPECT_EQ(1, Ids(0)["zeph0001"]);
  // An archive without key file, and one for a slot the workstation lacks.
  const struct {
    std::vector<Entry> entries;
    unsigned message;
  } cases[] = {{{{"notes.txt", "x"}}, 62974}, {{{"cards_slot_1.sckt", "x"}}, 62811}};
  // Both archives can be read, so the refusals concern their contents: the first has no member
  // ending in ".sckt", and the second names slot 1 where there is only slot 0.
  for (const auto& c : cases) {
    WriteRawTar(Home("bad.sck"), c.entries);
    card_.ui.clear();
    EXPECT_FALSE(ImportSmartCardKeysFromArchive(Home("bad.sck")));
    EXPECT_EQ((std::vector<unsigned>{c.message}), MessageIds());
  }
}

TEST_F(FullBackupTest, FoldersThatCannotBeCopiedOrMovedStopWithTheirName) {
  // Export: a folder that exists but does not copy (a named pipe in it) fails the export.
  ExportAllParams out{Home("All.mkfb"), "All.mkfb", "", nbx::tools::GetTempWorkDirectory(0, 1)};
  out.keysArchivePath = out.tempFolder + "/Keys.mkb";
  WriteAll(out.archivePath, "earlier");
  // A named pipe stands for something that exists but cannot be copied as a file.
  ASSERT_EQ(0, ::mkfifo((app_dir_ + "Configuration/pipe").c_str(), 0600));
  EXPECT_FALSE(ExportAll(out));
  ASSERT_EQ(1u, MessageIds().size());
  EXPECT_EQ(IDS_BACKUP_COPY_FOLDER_FAILED, MessageIds()[0]);
  EXPECT_NE(std::string::npos, card_.ui.messages()[0].text.find(app_dir_ + "Configuration"));
  EXPECT_EQ("earlier", ReadAll(out.archivePath));
  fs::remove(app_dir_ + "Configuration/pipe");
  // The same export succeeds once the pipe is gone, which shows that the pipe alone made it fail,
  // and it supplies the archive for the import below.
  ASSERT_TRUE(ExportAll(out));
  // Import: a folder that cannot be put in place (a file of its name) stops with a message.
  LoseEverything();
  // LoseEverything has removed the folder, so a plain file can take its name and block the move.
  // It must keep its contents after the failed import.
  WriteAll(app_dir_ + "Configuration", "in the way");
  card_.ui.clear();
  ImportAllParams in{card_.home.path(""), "All.mkfb", out.tempFolder};
  EXPECT_FALSE(ImportAll(in));
  ASSERT_EQ(1u, MessageIds().size());
  EXPECT_EQ(IDS_BACKUP_MOVE_FAILED, MessageIds()[0]);
  EXPECT_EQ("in the way", ReadAll(app_dir_ + "Configuration"));
  // Keys are restored before the folders are moved, and a later failure does not undo them.
  EXPECT_EQ(1, Ids(0)["zeph0001"]);  // the earlier steps stay done
}

}  // namespace
