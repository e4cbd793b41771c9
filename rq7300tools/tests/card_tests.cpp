// The rights keys, the sealed users-and-profiles file, password data and export files on a
// software token through the card stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include <unistd.h>

#include "journal/journal.h"
#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/time.h"
#include "platform/testing/card_session.h"
#include "platform/ui/presenter.h"
#include "rq7300tools/rq7300tools.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so a comparison of two
// files read this way needs at least one of them known to exist.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keeps one software token, its session and the two lists a test works on. card_ must stay the
// first member, because home_, ui_ and session_ are references into it and are bound in
// declaration order. session_ refers to the card's own pointer, so a test that assigns a new
// session replaces it for the card too.
class CardTest : public ::testing::Test {
 protected:
  // A failed assertion here returns from Open only, not from the test that called it. The tests
  // call it first because MakeKeys and the other helpers dereference session_.
  void Open(const char* module = kLkc4ModuleName) {
    ASSERT_TRUE(card_.open(module, {"NBX CARD"}, "246810"));
  }
  // Runs after a failed assertion as well. The password data is set through a free function and
  // lives outside the fixture, so it is emptied here, or the next test in the process would start
  // with it.
  void TearDown() override {
    ClearProfiles(profiles_);
    ClearUsers(users_);
    SetAdministratorPasswordData("");
    card_.close();
  }
  // A handle of 0 stands for "no key", both here and in the Find functions. Both kinds are made
  // because a save seals the lists with one and signs them with the other.
  void MakeKeys() {
    ASSERT_NE(0u, GenerateRightsSignatureKey(*session_, RightsNbx).GetHandle());
    ASSERT_NE(0u, GenerateRightsEncryptionKey(*session_, RightsNbx).GetHandle());
  }
  // The user points to its profile by name, not by address, so both strings have to be equal. Both
  // objects come from new and stay in the raw-pointer lists until TearDown clears them. Right 22
  // is set so that a round trip has a value to lose.
  void AddUser(const std::string& login) {
    auto* p = new CProfile(RightsNbx);
    p->m_name = "P-" + login;
    p->m_rights[22] = 1;
    profiles_.push_back(p);
    auto* u = new CUser;
    u->m_login = login;
    u->m_profileName = p->m_name;
    users_.push_back(u);
  }
  // Counts exact matches, so a result of 1 says that a key was neither lost nor left behind twice
  // after a renewal. The identifier is built from its length, which avoids relying on a
  // terminating zero. The second argument, true, asks for the keys kept on the token; the rights
  // keys do not appear in the list that false gives.
  std::size_t KeyCount(const char* label) {
    CkObjectIdList all;
    EXPECT_TRUE(FindAllKeys(static_cast<unsigned long>(*session_), true, all));
    std::size_t n = 0;
    for (const CkObjectId& e : all) n += std::string(e.id, e.idLength) == label;
    return n;
  }

  nbx::test::CardSession card_;
  nbx::test::TempHome& home_ = card_.home;
  nbx::ui::ScriptedPresenter& ui_ = card_.ui;
  std::unique_ptr<CCryptoSession>& session_ = card_.session;
  CProfileList profiles_;
  CUserList users_;
};

TEST_F(CardTest, RightsKeysAreFoundByLabelOnlyInTheirDomain) {
  Open();
  // Starts at a value other than 0, so that the check after the call proves err was written.
  int err = 5;
  EXPECT_EQ(0u, FindRightsSignatureKey(*session_, RightsNbx, err).GetHandle());
  EXPECT_EQ(0, err);
  MakeKeys();
  EXPECT_NE(0u, FindRightsSignatureKey(*session_, RightsNbx, err).GetHandle());
  EXPECT_NE(0u, FindRightsEncryptionKey(*session_, RightsNbx, err).GetHandle());
  EXPECT_EQ(0u, FindRightsEncryptionKey(*session_, RightsYrt, err).GetHandle());
  // 9 is a domain without rights keys. Looking there is not an error: the handle is 0 and err
  // stays 0, just as for a known domain whose keys have not been made.
  EXPECT_EQ(0u, FindRightsEncryptionKey(*session_, 9, err).GetHandle());
  EXPECT_EQ(0, err);
  EXPECT_EQ(0u, GenerateRightsEncryptionKey(*session_, 9).GetHandle());
  // The private-key clean-up leaves the public rights keys alone.
  EXPECT_EQ(1, DestroyPrivateRightsSignatureKey(*session_, RightsNbx));
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  // The first call answers 1 for the key it removed, and the repeat answers 0 because nothing is
  // left.
  EXPECT_EQ(1, DestroyRightsSignatureKey(*session_, RightsNbx));
  EXPECT_EQ(0, DestroyRightsSignatureKey(*session_, RightsNbx));
}

TEST_F(CardTest, SealedFormRoundTripsAndAnyChangedByteIsRefused) {
  Open();
  MakeKeys();
  AddUser("alice");
  CBuffer sealed;
  ASSERT_EQ(0, EncodeProfilesAndUsers(*session_, profiles_, users_, RightsNbx, sealed));
  // 16 is itself a multiple of 8, so this holds exactly when the whole sealed size is one.
  EXPECT_EQ(0u, (sealed.Size() - 16) % 8);
  CProfileList p;
  CUserList u;
  ASSERT_EQ(0, DecodeProfilesAndUsers(*session_, sealed, RightsNbx, p, u));
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ("alice", u.front()->m_login);
  EXPECT_EQ(1, p.front()->m_rights[22]);
  // Takes the first, the middle and the last byte. Flipping the lowest bit guarantees a different
  // byte whatever it held, and each round works on a fresh copy, so only one byte is wrong at a
  // time.
  for (std::size_t at : {std::size_t{0}, sealed.Size() / 2, sealed.Size() - 1}) {
    CBuffer bad = sealed;
    bad.Data()[at] ^= 1;
    EXPECT_EQ(-1, DecodeProfilesAndUsers(*session_, bad, RightsNbx, p, u)) << at;
  }
  EXPECT_EQ(-1, DecodeProfilesAndUsers(*session_, CBuffer("short", 5), RightsNbx, p, u));
  EXPECT_EQ(-1, DecodeProfilesAndUsers(*session_, sealed, RightsYrt, p, u));
  // The refused calls were given lists that already held alice. One user is still there, so a
  // refusal neither empties the caller's lists nor adds to them.
  EXPECT_EQ(1u, u.size());
  ClearProfiles(p);
  ClearUsers(u);
}

TEST_F(CardTest, SaveRenewsTheKeysAndTheFileStaysReadable) {
  Open();
  CProfileList p;
  CUserList u;
  EXPECT_EQ(-1, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));  // no keys yet
  EXPECT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));     // no file
  MakeKeys();
  AddUser("alice");
  // Set before the save and emptied before the restore further down, so its return can only come
  // from the file. The 24 bytes match the size that MakeFirstPasswordData produces.
  SetAdministratorPasswordData(std::string(24, '\x11'));
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  std::string path = GetUsersAndProfilesFilePath();
  std::string first = ReadAll(path);
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  std::string second = ReadAll(path);
  // The lists are the same in both saves, but the keys are renewed each time, so the bytes on disk
  // differ.
  EXPECT_NE(first, second);
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  EXPECT_EQ(1u, KeyCount("TEGZgc"));
  SetAdministratorPasswordData("");
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_EQ("alice", u.front()->m_login);
  EXPECT_EQ(std::string(24, '\x11'), GetAdministratorPasswordData());

  // A save that cannot write its file keeps the old file and the old keys, and drops the new ones.
  const std::string beside = path + ".tmp." + std::to_string(::getpid());
  fs::create_directory(beside);  // the new file cannot be written beside the old one
  // Gives the failing save different content, so that a later read of "alice" shows the old file
  // was kept and not rewritten with the same data.
  users_.front()->m_login = "changed";
  EXPECT_EQ(-1, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  fs::remove(beside);
  EXPECT_EQ(second, ReadAll(path));
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  EXPECT_EQ(1u, KeyCount("TEGZgc"));
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_EQ("alice", u.front()->m_login);

  // An altered file is refused.
  std::string bytes = second;
  // One flipped bit near the start is enough; the file was readable with these same keys just
  // before.
  bytes[3] ^= 0x40;
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(-1, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  ClearProfiles(p);
  ClearUsers(u);
}

// The card dies after a number of the calls that change keys or use them, as when the process is
// killed there: every such call after that fails.
struct DyingCard {
  // The entries of a PKCS#11 function list are plain C function pointers with no room for an
  // object, so the state the replacements need is static. That allows one DyingCard at a time.
  static inline CK_FUNCTION_LIST real{};
  static inline int budget = 0;
  // The decrement comes after the comparison: a budget of 2 answers true, true, then false, and
  // goes on below zero, so a dead card stays dead. The callers test this before the real function,
  // so a failing call never reaches the token.
  static bool Alive() { return budget-- > 0; }
  static CK_RV Generate(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_ATTRIBUTE_PTR t, CK_ULONG n, CK_OBJECT_HANDLE_PTR k) {
    return Alive() ? real.C_GenerateKey(s, m, t, n, k) : CKR_DEVICE_REMOVED;
  }
  static CK_RV Destroy(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o) {
    return Alive() ? real.C_DestroyObject(s, o) : CKR_DEVICE_REMOVED;
  }
  static CK_RV EncryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return Alive() ? real.C_EncryptInit(s, m, k) : CKR_DEVICE_REMOVED;
  }
  static CK_RV SignInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return Alive() ? real.C_SignInit(s, m, k) : CKR_DEVICE_REMOVED;
  }
  // Copies the whole list before changing it; the other way round the replacements would end up
  // calling themselves. The shared list is patched in place, so code that calls through it sees
  // the change. Only these four entries count against the budget: searches, deciphering and the
  // later steps of a signature pass freely.
  explicit DyingCard(int calls) : list_(CPkcsContext::GetInstancePkcsContext()->GetFunctionList()) {
    real = *list_;
    budget = calls;
    list_->C_GenerateKey = Generate;
    list_->C_DestroyObject = Destroy;
    list_->C_EncryptInit = EncryptInit;
    list_->C_SignInit = SignInit;
  }
  // Puts every entry back at once, so the card works again as soon as the object leaves its scope.
  ~DyingCard() { *list_ = real; }
  CK_FUNCTION_LIST_PTR list_;
};

TEST_F(CardTest, SaveKilledAtAnyStepLeavesAFileThatReadsAndLeftoversGoAtTheNextStart) {
  Open();
  MakeKeys();
  AddUser("alice");
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  // A save makes two keys, enciphers, signs, writes the file and destroys two keys: it dies after
  // each of these calls in turn.
  for (int calls = 0; calls <= 6; ++calls) {
    SCOPED_TRACE(calls);
    users_.front()->m_login = "saved " + std::to_string(calls);
    int saved;
    {
      // The inner block ends the failure before the restore below, which has to destroy leftover
      // keys and could not do so with C_DestroyObject still replaced.
      DyingCard dying(calls);
      saved = SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx);
    }
    // With 4 or 5 calls the save answers -1 although its file is already in place, because only
    // the removal of the old keys failed. The return value alone therefore does not tell which
    // content is on disk.
    EXPECT_EQ(calls == 6 ? 0 : -1, saved);
    // The next start: a new session reads the file with the keys on the card, and the keys of the
    // other save go.
    session_ = std::make_unique<CCryptoSession>(0);
    CProfileList p;
    CUserList u;
    // Leftovers differ by round. With 1 call a single new key lies beside the old pair; with 3
    // both new keys do; with 5 one old key remains beside the new pair. Reading the file decides
    // which pair is kept, and the counts below must come back to one of each.
    ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
    ASSERT_EQ(1u, u.size());
    // The file is written after the fourth call: before it the first save's file stays.
    EXPECT_EQ(calls >= 4 ? users_.front()->m_login : "alice", u.front()->m_login);
    EXPECT_EQ(1u, KeyCount("AYEUad"));
    EXPECT_EQ(1u, KeyCount("TEGZgc"));
    ClearProfiles(p);
    ClearUsers(u);
  }
  // And a save after all of it renews the keys as ever.
  users_.front()->m_login = "last";
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  CProfileList p;
  CUserList u;
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  EXPECT_EQ("last", u.front()->m_login);
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  ClearProfiles(p);
  ClearUsers(u);
}

TEST_F(CardTest, PasswordDataUnlocksTheCardUsersPin) {
  Open();
  std::string data;
  ASSERT_EQ(0, MakeFirstPasswordData(*session_, card_.token().userPin, "secret", data));
  // 16 bytes of enciphered PIN block followed by 8 bytes of salt.
  ASSERT_EQ(24u, data.size());
  std::string pin;
  EXPECT_EQ(0, CheckPasswordData(*session_, "alice", data, "secret", pin));
  EXPECT_EQ(card_.token().userPin, pin);
  std::string other;
  // A wrong password, here by one capital letter, answers 1 and leaves the PIN string empty. Data
  // cut to 20 bytes, which has lost half of its salt, gets the same answer.
  EXPECT_EQ(1, CheckPasswordData(*session_, "alice", data, "Secret", other));
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(1, CheckPasswordData(*session_, "alice", data.substr(0, 20), "secret", other));
  // The PIN is checked against the card before data is made for it, so a wrong one is refused.
  EXPECT_EQ(1, MakeFirstPasswordData(*session_, "000000", "secret", data));
  // New data for the same PIN under another password; 32 bytes is the longest password.
  std::string data2;
  ASSERT_EQ(0, MakePasswordData(*session_, "alice", std::string(32, 'x'), pin, data2));
  EXPECT_NE(data.substr(16), data2.substr(16));  // a new salt
  EXPECT_EQ(0, CheckPasswordData(*session_, "alice", data2, std::string(32, 'x'), other));
  // One byte over the longest password is refused, not cut to 32.
  EXPECT_EQ(1, MakePasswordData(*session_, "alice", std::string(33, 'x'), pin, data2));
}

// Password data whose block was enciphered here, so that its padding can be anything.
TEST_F(CardTest, PasswordDataNeedsItsWholePadding) {
  Open();
  std::string data;
  ASSERT_EQ(0, MakeFirstPasswordData(*session_, card_.token().userPin, "secret", data));
  // The salt is the tail of the real data. Deriving from it and the same password gives the key
  // value that CheckPasswordData will derive, so blocks enciphered here decipher there.
  CBuffer salt(data.data() + 16, 8);
  unsigned char value[32];
  ASSERT_EQ(0, DerivePasswordKeyValue(*session_, "secret", value, salt));
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  // With CKA_TOKEN false the key is a session object and is not stored on the token, and
  // CKA_ENCRYPT permits the use made of it below. The count passed to GenerateKey has to match the
  // four attributes.
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL no = CK_FALSE, yes = CK_TRUE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                         {CKA_TOKEN, &no, sizeof no},   {CKA_ENCRYPT, &yes, sizeof yes}};
  CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
  CBuffer v(value, 32);
  CCryptoKey key = session_->GenerateKey(gen, tmpl, 4, v);
  // Must equal the vector CheckPasswordData deciphers with. In CBC mode it is combined with the
  // first block, and this is the only block, so another value would garble the PIN and even the
  // whole padding would fail.
  unsigned char iv[16] = {0x4e, 0x42, 0x58, 0x2d, 0x50, 0x49, 0x4e, 0x2d,
                          0x49, 0x56, 0x2d, 0x30, 0x31, 0x9a, 0x5c, 0xe3};
  // The user's PIN followed by its padding, whole or with one wrong byte.
  const std::string pin = card_.token().userPin;
  // Byte 14 has to belong to the padding for the wrong-byte case below. A PIN of 15 would put its
  // last digit there, while one of 14 still leaves two padding bytes, 14 and 15.
  ASSERT_LE(pin.size(), 14u);
  // Each padding byte holds the number of padding bytes: a six-digit PIN leaves 10, so ten bytes
  // of value 10 follow it. In std::string(n, n) the first n is the count and the second the
  // character.
  const char n = static_cast<char>(16 - pin.size());
  std::string whole = pin + std::string(n, n), inner = whole, first = whole;
  // Byte 15 still holds the right count, so a check that looked at the last byte alone would
  // accept this block. As n is at least 2, the value 1 is wrong for every PIN length allowed
  // above.
  inner[14] = '\x01';
  first[pin.size()] = 0;
  const struct {
    std::string block;
    int result;
  } cases[] = {{whole, 0}, {inner, 1}, {first, 1}};
  for (const auto& c : cases) {
    // CKM_AES_CBC adds no padding of its own, so 16 bytes in give 16 bytes out and the hand-made
    // padding is all there is.
    CK_MECHANISM m{CKM_AES_CBC, iv, sizeof iv};
    CBuffer in(c.block.data(), 16), out;
    session_->Encrypt(m, key, in, out);
    ASSERT_EQ(16u, out.Size());
    std::string forged(reinterpret_cast<const char*>(out.Data()), 16);
    // The original salt goes back behind the forged block, since the key was derived from it.
    forged += data.substr(16);
    std::string recovered;
    EXPECT_EQ(c.result, CheckPasswordData(*session_, "alice", forged, "secret", recovered));
    EXPECT_EQ(c.result == 0 ? pin : std::string(), recovered);
  }
  session_->Destroy(key);
}

TEST_F(CardTest, ExportFileCarriesKeysAndListsAndImportsBack) {
  Open();
  MakeKeys();
  AddUser("alice");
  std::string file = home_.path("out.epr");
  ASSERT_EQ(0, SaveExportedProfilesAndUsersToFile(*session_, file, profiles_, users_, RightsNbx, 0));
  CBuffer data, keys;
  ASSERT_EQ(0, ReadExportFile(file, data, keys));
  EXPECT_FALSE(keys.IsEmpty());
  // The card loses its keys; the import brings them back and renews them.
  DestroyRightsSignatureKey(*session_, RightsNbx);
  DestroyRightsEncryptionKey(*session_, RightsNbx);
  CProfileList p;
  CUserList u;
  EModeLKC2 mode = ModeLKC2NotChosen;
  ASSERT_EQ(0, RestoreExportedProfilesAndUsersFromFile(*session_, file, p, u, RightsNbx, 0, mode));
  EXPECT_EQ("alice", u.front()->m_login);
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  CProfileList p2;
  CUserList u2;
  // No save was called in this test, so the file read here was written by the import itself.
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p2, u2));
  EXPECT_EQ(1u, u2.size());
  // A length field past the end, or 0, is refused before the card is touched.
  for (std::string head : {std::string("\xff\x00\x00\x00", 4), std::string("\x00\x00\x00\x00", 4)}) {
    // The first four bytes are a length, lowest byte first: 255 in the first case, with only six
    // bytes behind it, and 0 in the second. The heads are built with an explicit size because a
    // literal would end at its first zero byte.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << head << "abcdef";
    EXPECT_EQ(-1, RestoreExportedProfilesAndUsersFromFile(*session_, file, p, u, RightsNbx, 0, mode));
  }
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  // Goes through pointers because a braced list of the objects would hold copies; clearing those
  // would leave p and p2 with pointers to deleted entries.
  for (auto* l : {&p, &p2}) ClearProfiles(*l);
  for (auto* l : {&u, &u2}) ClearUsers(*l);
}

TEST_F(CardTest, DamagedExportLeavesTheCardAndTheUsersFileAsTheyWere) {
  Open();
  MakeKeys();
  AddUser("alice");
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  std::string file = home_.path("out.epr");
  ASSERT_EQ(0, SaveExportedProfilesAndUsersToFile(*session_, file, profiles_, users_, RightsNbx, 0));
  const std::string good = ReadAll(file);
  // Offset just past the sealed data, where the keys begin. The length is read from its two low
  // bytes: 0x30 and 0x01 give 48 + 256 = 304, so the data would end at 308. The casts keep a byte
  // above 0x7f from turning negative.
  const std::size_t dataEnd = 4 + (static_cast<unsigned char>(good[0]) | static_cast<unsigned char>(good[1]) << 8);
  ASSERT_LT(dataEnd + 8, good.size());
  auto flip = [&](std::size_t at) {
    std::string b = good;
    b[at] ^= 0x10;
    return b;
  };
  // A 16-byte header and an LKC2 blob whose records end in a cut length field: 46 bytes.
  std::string cut("\x10\0\0\0", 4);
  cut += std::string(16, 'h');
  // The count of 9 is needed because the literal holds zero bytes. The block adds 9 + 15 + 2 = 26
  // bytes to the 4 + 16 before it, and the final two letters stand where a complete length field
  // would need more.
  cut += std::string("\x56\0\0\0\x15\0\0\0\x0f", 9) + std::string(15, 'k') + "tl";
  ASSERT_EQ(46u, cut.size());
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"sealed data", flip(4 + 3)},
      {"seal", flip(dataEnd - 1)},
      {"first key", flip(dataEnd + 12)},
      {"last key", flip(good.size() - 1)},
      {"keys cut short", good.substr(0, good.size() - 2)},
      {"cut record length", cut},
  };
  EModeLKC2 mode = ModeLKC2NotChosen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    CProfileList p;
    CUserList u;
    // The damage ranges from the sealed data to the very last key byte, so all of the file has to
    // be verified before the card or the users file is changed. The counts and the restore below
    // would show a key that was replaced or added too early.
    EXPECT_EQ(-1, RestoreExportedProfilesAndUsersFromFile(*session_, file, p, u, RightsNbx, 0, mode));
    EXPECT_TRUE(u.empty());
    EXPECT_EQ(1u, KeyCount("AYEUad"));
    EXPECT_EQ(1u, KeyCount("TEGZgc"));
    ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
    ASSERT_EQ(1u, u.size());
    EXPECT_EQ("alice", u.front()->m_login);
    ClearProfiles(p);
    ClearUsers(u);
  }
  // The undamaged bytes import under the same conditions, which shows that the refusals above came
  // from the damage and not from the set-up.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
  CProfileList p;
  CUserList u;
  EXPECT_EQ(0, RestoreExportedProfilesAndUsersFromFile(*session_, file, p, u, RightsNbx, 0, mode));
  EXPECT_EQ(1u, KeyCount("AYEUad"));
  ClearProfiles(p);
  ClearUsers(u);
}

TEST(BackupFile, NamedWithTheLocaleLongDate) {
  nbx::test::TempHome home;
  struct Pinned {
    const char* name;
    // Empty when the variable was not set, which is different from set to an empty string; the
    // destructor needs this to choose between setenv and unsetenv.
    std::optional<std::string> was;
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // tzset makes the C library read TZ again.
    Pinned(const char* n, const char* v) : name(n) {
      if (const char* old = getenv(n)) was = old;
      setenv(n, v, 1);
      tzset();
    }
    ~Pinned() {
      was ? setenv(name, was->c_str(), 1) : unsetenv(name);
      tzset();
    }
  } tz("TZ", "Europe/Paris"), lc("LC_ALL", "C.UTF-8");
  std::string path = GetRightsBackupFilePath("/data/rights");
  std::string date = nbx::time::formatLocaleLongDate(nbx::time::now());
  EXPECT_EQ(nbx::time::formatFixed(nbx::time::now(), "%A %d %B %Y"), date);  // the C names, weekday first
  EXPECT_EQ("/data/rights/Backup users and profiles (" + date + ").epr", path);
}

// The same call as in the next test; only the module opened differs. Here it succeeds without any
// message or dialog.
TEST_F(CardTest, PadLoginIsTheLkc2CardsOwn) {
  Open(kLkc2ModuleName);
  EXPECT_TRUE(WaitForRQ7300Login(nullptr, "Console", 3, 7));
  EXPECT_TRUE(ui_.records().empty());
}

TEST_F(CardTest, PadLoginIsRefusedOnLkc4) {
  Open(kLkc4ModuleName);
  EXPECT_FALSE(WaitForRQ7300Login(nullptr, "Console", 3, 7));
  ASSERT_EQ(1u, ui_.records().size());
  EXPECT_EQ("Cannot login to cryptographic card (error 0x54).\nAction cancelled.", ui_.records()[0].message.text);
}

TEST_F(CardTest, KeyListingFiltersByPrefix) {
  Open();
  MakeKeys();
  CkObjectIdList all, some;
  ASSERT_TRUE(FindAllKeys(static_cast<unsigned long>(*session_), true, all));
  // With false the text is a prefix to look for, and the match keeps what follows it: "AYEUad"
  // without "AYE" leaves "Uad". The encryption key's "TEGZgc" does not match.
  ASSERT_TRUE(FindKeysWithSpecifiedId(all, "AYE", false, some));
  ASSERT_EQ(1u, some.size());
  EXPECT_STREQ("Uad", some.front().rest);
  EXPECT_EQ(16u, some.front().keyLength);
  // Whole identifiers: an entry matches when its identifier is the prefix or a beginning of it.
  some.clear();
  FindKeysWithSpecifiedId(all, "AYE", true, some);
  // With true the comparison runs the other way, so an identifier longer than the three letters
  // given cannot match and "AYEUad" drops out.
  for (const CkObjectId& e : some) EXPECT_LE(e.idLength, 3u);
  some.clear();
  FindKeysWithSpecifiedId(all, "AYEUadXX", true, some);
  // "AYEUad" is the beginning of "AYEUadXX", so the six-letter entry matches this time, once.
  EXPECT_EQ(1, std::count_if(some.begin(), some.end(), [](const CkObjectId& e) { return e.idLength == 6; }));
  CkObjectIdList session;
  EXPECT_TRUE(FindAllKeys(static_cast<unsigned long>(*session_), false, session));
  EXPECT_TRUE(session.empty());
}

TEST_F(CardTest, AdministrationIsJournalledWithoutSecrets) {
  Open();
  JournalCreateUser("alice", "Ops");
  JournalUserAuthenticationFailure("bob", 0xC0A80102);
  CProfile p(RightsNbx);
  p.m_name = "Ops";
  p.m_rights[22] = 1;
  JournalCreateNbxProfile(p);
  std::string all;
  // Reads every file in the folder, so the test depends neither on the journal's file names nor on
  // how records are spread over them.
  for (auto& f : fs::directory_iterator(nbx::journal::folder())) all += ReadAll(f.path());
  EXPECT_NE(std::string::npos, all.find("Create User"));
  EXPECT_NE(std::string::npos, all.find("User Authentication Failure"));
  EXPECT_NE(std::string::npos, all.find("Create Profile"));
}

TEST_F(CardTest, ARefusedRecordIsAnsweredAndLeavesAnErrorNamingTheEntryNotTheValues) {
  Open();
  EXPECT_EQ(kJournalOk, JournalCreateUser("alice", "Ops"));
  // The journal's folder cannot be made: no journal file opens.
  nbx::journal::close();
  const fs::path folder = nbx::journal::folder();
  // The journal was closed first, since an open file could go on taking records after its folder
  // is removed. A plain file under the folder's name then blocks making the folder again.
  fs::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  const int result = JournalUserAuthenticationFailure("secret-login", "Launch Application", 0xC0A80102);
  EXPECT_NE(kJournalOk, result);
  CProfile p(RightsNbx);
  // Shares the "secret-" beginning with the login above, so one search of the log at the end
  // covers both values.
  p.m_name = "secret-profile";
  EXPECT_NE(kJournalOk, JournalModifyProfile(RightsNbx, p, nullptr, nullptr));
  nbx::journal::close();
  fs::remove(folder);
  std::string log;
  for (const auto& f : fs::directory_iterator(fs::path(home_.home()) / "VQlog"))
    if (f.path().extension() == ".log") log += ReadAll(f.path());
  // The later searches start at this position, so text logged before the first error can neither
  // satisfy nor fail them.
  const std::size_t error = log.find("severity: ERROR");
  ASSERT_NE(std::string::npos, error) << log;
  EXPECT_NE(std::string::npos,
            log.find("Journal record 1 \"User Authentication Failure\" not written: the journal library answered " +
                         std::to_string(result),
                     error))
      << log;
  EXPECT_NE(std::string::npos, log.find("Journal record 11 \"", error)) << log;
  EXPECT_EQ(std::string::npos, log.find("secret-", error)) << log;
}

}  // namespace

namespace {

using nbx::ui::kIdNo;
using nbx::ui::kIdYes;

// Adds readers for what the scripted presenter recorded, so that the tests can check which dialogs
// and messages the export and import flows showed and in what order.
class RightsFileFlowTest : public CardTest {
 protected:
  // Messages and file dialogs share one record list; this keeps the dialogs alone, in the order
  // they were shown.
  std::vector<nbx::ui::FileRequest> FileRequests() const {
    std::vector<nbx::ui::FileRequest> out;
    for (const auto& r : ui_.records())
      if (r.isFile) out.push_back(r.fileRequest);
    return out;
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : ui_.messages()) out.push_back(m.text);
    return out;
  }
  std::vector<std::string> Logins() const {
    std::vector<std::string> out;
    for (const CUser* u : users_) out.push_back(u->m_login);
    return out;
  }
};

TEST_F(RightsFileFlowTest, ExportAsksForTheFileThenSavesAndWritesIt) {
  Open();
  MakeKeys();
  AddUser("alice");
  std::string folder = home_.path("exports");
  fs::create_directories(folder);
  // No file chosen: nothing is saved or written.
  ui_.answerFiles({std::nullopt});
  // -2 means the user chose no file, as distinct from -1 for a failure.
  EXPECT_EQ(-2, ExportRights(*session_, folder, profiles_, users_, RightsNbx, 0, nullptr));
  EXPECT_FALSE(fs::exists(GetUsersAndProfilesFilePath()));
  auto asked = FileRequests();
  ASSERT_EQ(1u, asked.size());
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ("Export users and profiles", asked[0].caption);
  EXPECT_EQ("Exported users and profiles files (*.epr)|*.epr||", asked[0].filter);
  EXPECT_EQ(GetRightsBackupFilePath(folder), asked[0].initialPath);

  // Two exports in a row differ (each renews the keys first); both import.
  std::string a = folder + "/a.epr", b = folder + "/b.epr";
  std::string c = folder + "/lkc1.epr";
  // One answer for each of the three exports below, used in this order.
  ui_.answerFiles({a, b, c});
  ASSERT_EQ(0, ExportRights(*session_, folder, profiles_, users_, RightsNbx, 0, nullptr));
  ASSERT_EQ(0, ExportRights(*session_, folder, profiles_, users_, RightsNbx, 0, nullptr));
  EXPECT_TRUE(fs::exists(GetUsersAndProfilesFilePath()));
  // The card saves no key under the LKC1 class attribute here: the export fails and writes no file
  // rather than one without keys.
  EXPECT_EQ(-1, ExportRights(*session_, folder, profiles_, users_, RightsNbx, 1, nullptr));
  EXPECT_EQ("Export users and profiles to LKC1", FileRequests().back().caption);
  EXPECT_FALSE(fs::exists(c));
  EXPECT_NE(ReadAll(a), ReadAll(b));
  EModeLKC2 mode = ModeLKC2NotChosen;
  // By now the card's keys have been renewed since a was written, so reading a depends on the keys
  // carried inside the file.
  for (const std::string& file : {a, b}) {
    CProfileList p;
    CUserList u;
    EXPECT_EQ(0, RestoreExportedProfilesAndUsersFromFile(*session_, file, p, u, RightsNbx, 0, mode)) << file;
    ASSERT_EQ(1u, u.size());
    EXPECT_EQ("alice", u.front()->m_login);
    ClearProfiles(p);
    ClearUsers(u);
  }
}

TEST_F(RightsFileFlowTest, ImportOffersABackupThenReplacesTheLists) {
  Open();
  MakeKeys();
  AddUser("alice");
  std::string folder = home_.path("exports");
  fs::create_directories(folder);
  std::string exported = folder + "/alice.epr", backup = folder + "/backup.epr";
  ASSERT_EQ(0, SaveExportedProfilesAndUsersToFile(*session_, exported, profiles_, users_, RightsNbx, 0));
  // Added after the export, so bob is in the current lists but not in the file. The first
  // successful import must remove him, and later ones must not leave alice twice.
  AddUser("bob");
  const std::string question =
      "Current users and profiles will be lost if you import new configuration.\nDo you want to backup current "
      "users and profiles before\nimporting new configuration?";
  const std::string saved = "Current users and profiles successfully saved.";
  EModeLKC2 mode = ModeLKC2NotChosen;

  struct Case {
    const char* name;
    int backupAnswer;
    std::vector<std::optional<std::string>> files;
    int result;
    std::vector<std::string> messages;
    std::size_t fileRequests;
  } cases[] = {
      {"declined backup, no file", kIdNo, {std::nullopt}, -2, {question}, 1},
      {"backup without a file, then import", kIdYes, {std::nullopt, exported}, 0, {question}, 2},
      {"backup written, then import", kIdYes, {backup, exported}, 0, {question, saved}, 2},
      {"declined backup, import", kIdNo, {exported}, 0, {question}, 1},
      {"an unreadable file", kIdNo, {folder + "/missing.epr"}, -1, {question}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the records of the previous case, as the message and dialog counts below are for one
    // case alone.
    ui_.clear();
    ui_.answerMessages({c.backupAnswer});
    // Answers are taken in dialog order, the backup first when it was accepted and then the
    // import. The second case shows that leaving the backup dialog without a file does not stop
    // the import.
    for (const auto& f : c.files) ui_.answerFiles({f});
    EXPECT_EQ(c.result, ImportRights(*session_, folder, profiles_, users_, RightsNbx, 0, nullptr, mode));
    EXPECT_EQ(c.messages, MessageTexts());
    auto asked = FileRequests();
    ASSERT_EQ(c.fileRequests, asked.size());
    EXPECT_FALSE(asked.back().save);
    EXPECT_EQ("Import users and profiles", asked.back().caption);
    EXPECT_EQ(folder + "/*.epr", asked.back().initialPath);
    if (c.result == 0) {
      EXPECT_EQ(std::vector<std::string>{"alice"}, Logins());
    }
  }
  EXPECT_TRUE(fs::exists(backup));
  // The imported lists are what "users.pro" now holds.
  CProfileList p;
  CUserList u;
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(*session_, RightsNbx, p, u));
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ("alice", u.front()->m_login);
  ClearProfiles(p);
  ClearUsers(u);
}

TEST_F(RightsFileFlowTest, SaveGivesTheRenewedKeysToEveryFurtherLkc2Card) {
  nbx::test::Token second = nbx::test::makeToken("NBX CARD 2", "246810");
  Open(kLkc2ModuleName);
  // Queued before the login below, which asks for the PIN.
  ui_.answerPrompts({std::string("246810")});
  ASSERT_EQ(1, WaitForRQ7300UserLogin(nullptr, "Console", "Administrator", card_.token().slot));
  MakeKeys();
  CCryptoSession other(1);
  // The further card starts with a pair of its own, so finding one of each kind after the save
  // means that its keys were replaced and not added to.
  ASSERT_NE(0u, GenerateRightsSignatureKey(other, RightsNbx).GetHandle());
  ASSERT_NE(0u, GenerateRightsEncryptionKey(other, RightsNbx).GetHandle());
  AddUser("alice");
  // Only the first card's session is passed; the save has to reach the other card by itself.
  ASSERT_EQ(0, SaveProfilesAndUsers(*session_, profiles_, users_, RightsNbx));
  // The further card holds one key of each kind, the first card's new ones: the file reads with it.
  CkObjectIdList all;
  // KeyCount looks at the fixture's session only, so the keys of the other card are counted here.
  ASSERT_TRUE(FindAllKeys(static_cast<unsigned long>(other), true, all));
  std::size_t sigCount = 0, encCount = 0;
  for (const CkObjectId& e : all) {
    sigCount += std::string(e.id, e.idLength) == "AYEUad";
    encCount += std::string(e.id, e.idLength) == "TEGZgc";
  }
  EXPECT_EQ(1u, sigCount);
  EXPECT_EQ(1u, encCount);
  CProfileList p;
  CUserList u;
  // Matching labels would not prove matching keys. The file was sealed through the first card, so
  // it reads here only if the further card received the same key values.
  ASSERT_EQ(0, RestoreProfilesAndUsersFromFile(other, RightsNbx, p, u));
  ASSERT_EQ(1u, u.size());
  EXPECT_EQ("alice", u.front()->m_login);
  ClearProfiles(p);
  ClearUsers(u);
}

}  // namespace
