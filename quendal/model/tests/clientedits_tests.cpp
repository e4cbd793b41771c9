// Client, client-group and QUILC-group edit records and renames, client passwords on a software
// token, and what destroying a client or a group does to the views and the lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/clientparams.h"
#include "model/clients.h"
#include "model/objectlist.h"
#include "model/slotnumber.h"
#include "model/zephdevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

class ClientEditsTest : public ::testing::Test {
 protected:
  // The document as the edits see it: redraws, the modified flag and the name checks recorded; the
  // views' change of active view recorded when a test points it somewhere.
  struct Host : TestModelHost {
    ClientEditsTest* t;
    std::vector<int>* views = nullptr;
    explicit Host(ClientEditsTest* test) : t(test) {}
    void updateObjectItems(CVpnObject* o, int action, long) override {
      if (action == 1) t->refreshed_.push_back(o);
    }
    void documentModified() override { ++t->modified_; }
    // The document's checks as they would refuse: a client-group name with a character that a
    // file name cannot hold, a client name that another client of its group bears, and "refused".
    int checkObjectName(std::uint32_t type, CVpnObject* object, const std::string& name) override {
      t->checks_.push_back({type, object});
      if (name == "refused") return 0;
      if (type == kTypeClientGroup && name.find_first_of("\\/:*?\"<>|") != std::string::npos) return 0;
      if (type == kTypeClient) {
        auto* client = static_cast<CVpnClient*>(object);
        CVpnClientGroup* group = GetClientGroupOfClient(client);
        CVpnClientGroup::ClientMap clients;
        if (group) group->GetClients(clients);
        for (const auto& entry : clients)
          if (entry.first != client && name == entry.first->GetName()) return 0;
      }
      return 1;
    }
    void setMainFrameActiveView(int kind) override {
      if (views)
        views->push_back(kind);
      else
        TestModelHost::setMainFrameActiveView(kind);
    }
  };

  void SetUp() override { SetCryptoSlotCount(0); }
  void TearDown() override {
    host_.views = nullptr;
    for (int k = 1; k <= 2; ++k) {
      while (!CVpnClientGroup::GetListOfKind(k)->empty()) delete CVpnClientGroup::GetListOfKind(k)->front();
      while (!CVpnClient::GetListOfKind(k)->empty()) delete CVpnClient::GetListOfKind(k)->front();
      while (!CVpnQuilGroup::GetListOfKind(k)->empty()) delete CVpnQuilGroup::GetListOfKind(k)->front();
    }
    CVpnClientGroup::GetGroupsWithoutKey().clear();
  }
  // A group with clients of those names, in the list in force.
  CVpnClientGroup* Group(const std::string& name, std::int32_t identity, const std::vector<std::string>& clients) {
    auto* g = new CVpnClientGroup(name, identity);
    CVpnClientGroup::ClientMap map;
    for (const std::string& c : clients) map[CVpnClient::Create(c, 0, g)] = 0;
    g->SetClients(map, 1);
    return g;
  }
  static CVpnClient* ClientNamed(CVpnClientGroup* g, const std::string& name) {
    CVpnClientGroup::ClientMap map;
    g->GetClients(map);
    for (const auto& e : map)
      if (name == e.first->GetName()) return e.first;
    return nullptr;
  }
  struct Check {
    std::uint32_t type;
    CVpnObject* object;
    bool operator==(const Check&) const = default;
  };
  Host host_{this};
  ModelState state_{host_};
  std::vector<CVpnObject*> refreshed_;
  std::vector<Check> checks_;
  int modified_ = 0;
};

TEST_F(ClientEditsTest, RecordsCompareAndApplyTheirName) {
  CVpnClientGroup* g = Group("sales", 1, {"ann", "bob"});
  CVpnClient* ann = ClientNamed(g, "ann");
  auto* q = CVpnQuilGroup::Create("roam", "/C=FR", 0x0A000001, 0x0A0000FF, 30, 3600, 1800);
  ASSERT_TRUE(ann && q);
  struct Case {
    const char* what;
    CVpnObjectParams* record;
    std::uint32_t differs;
  };
  CVpnClientParams clientSame(ann, 1, "ann");
  CVpnClientParams clientCase(ann, 1, "Ann");
  CVpnClientParams clientUnset(ann, 0, "other");
  CVpnClientGroupParams groupSame(g, 1, "sales");
  CVpnClientGroupParams groupNew(g, 1, "support");
  CVpnClientGroupParams groupUnset(g, 2, "support");
  CVpnQuilGroupParams quilSame(q, 2, "roam");
  CVpnQuilGroupParams quilNew(q, 2, "travel");
  CVpnQuilGroupParams quilBitOne(q, 1, "travel");
  const std::vector<Case> cases = {
      {"client, same name", &clientSame, 0},
      {"client, names compare with case", &clientCase, 1},
      {"client, name not set", &clientUnset, 0},
      {"group, same name", &groupSame, 0},
      {"group, new name", &groupNew, 1},
      {"group, only bit 2 set", &groupUnset, 0},
      {"QUILC, same name", &quilSame, 0},
      {"QUILC, the name is bit 2", &quilNew, 2},
      {"QUILC, bit 1 carries nothing", &quilBitOne, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.differs, c.record->DiffersFromObject()) << c.what;

  // Only set values are applied, whatever the comparison says.
  clientUnset.ApplyToObject();
  groupUnset.ApplyToObject();
  quilBitOne.ApplyToObject();
  EXPECT_STREQ("ann", ann->GetName());
  EXPECT_STREQ("sales", g->GetName());
  EXPECT_STREQ("roam", q->GetName());

  clientCase.ApplyToObject();
  EXPECT_STREQ("Ann", ann->GetName());
  // A group's new name goes into each of its clients, and only into them.
  auto* stranger = new CVpnClient("eve", 0, "sales", 9);
  groupNew.ApplyToObject();
  EXPECT_STREQ("support", g->GetName());
  EXPECT_EQ("support", ann->GetGroupName());
  EXPECT_EQ("support", ClientNamed(g, "bob")->GetGroupName());
  EXPECT_EQ("sales", stranger->GetGroupName());
  delete stranger;

  // The QUILC record keeps its own texts and the document's values, and applies the name only.
  std::unique_ptr<CVpnQuilGroupParams> held;
  {
    const std::string name = "travel-" + std::string(40, 'x');
    held = std::make_unique<CVpnQuilGroupParams>(q, 2, name);
  }
  EXPECT_EQ("", held->GetText());
  EXPECT_EQ((CVpnQuilGroupParams::Values{-1, -1, 7, 30, 600, 600}), held->GetValues());
  held->ApplyToObject();
  EXPECT_EQ("travel-" + std::string(40, 'x'), q->GetName());
  EXPECT_EQ(0x0A000001u, q->GetMinimum());
  EXPECT_EQ(0x0A0000FFu, q->GetMaximum());
  EXPECT_EQ(30, q->GetDeadPeerDetection());
  EXPECT_EQ(3600, q->GetIkeSaLifetime());
  EXPECT_EQ(1800, q->GetSessionTimeout());
  EXPECT_EQ(7, q->GetReservedWord());
  EXPECT_EQ(q, held->GetObject());
}

TEST_F(ClientEditsTest, RenamesGoThroughTheirChecks) {
  CVpnClientGroup* sales = Group("sales", 1, {"ann", "bob"});
  CVpnClientGroup* support = Group("support", 2, {"carl"});
  CVpnClient* ann = ClientNamed(sales, "ann");
  CVpnClient* carl = ClientNamed(support, "carl");

  struct Case {
    const char* what;
    CVpnObject* object;
    const char* name;
    int result;
    const char* after;
  };
  const std::vector<Case> cases = {
      {"a group name with a slash", sales, "sa/les", 0, "sales"},
      {"a group name with a quote", sales, "sa\"les", 0, "sales"},
      {"a client name of the same group", ann, "bob", 0, "ann"},
      {"a client name of another group", carl, "bob", 1, "bob"},
      {"a client refused by the document", ann, "refused", 0, "ann"},
      {"a client", ann, "anne", 1, "anne"},
      {"a group", support, "help desk", 1, "help desk"},
  };
  for (const Case& c : cases) {
    checks_.clear();
    refreshed_.clear();
    const int modified = modified_;
    EXPECT_EQ(c.result, RenameObject(c.object, c.name)) << c.what;
    EXPECT_STREQ(c.after, c.object->GetName()) << c.what;
    EXPECT_EQ((std::vector<Check>{{c.object->GetTypeCode(), c.object}}), checks_) << c.what;
    EXPECT_EQ(c.result ? std::vector<CVpnObject*>{c.object} : std::vector<CVpnObject*>{}, refreshed_) << c.what;
    EXPECT_EQ(modified + c.result, modified_) << c.what;
  }
  EXPECT_EQ("help desk", carl->GetGroupName()) << "the group's clients keep its new name";

  // The same name: checked, nothing applied, answer 1.
  refreshed_.clear();
  EXPECT_EQ(1, RenameObject(sales, "sales"));
  EXPECT_TRUE(refreshed_.empty());

  // Just-created objects: groups take the new name, a client is never a new object.
  EXPECT_EQ(1, RenameNewObject(sales, "new sales"));
  EXPECT_STREQ("new sales", sales->GetName());
  EXPECT_EQ(0, RenameNewObject(ann, "x"));
  EXPECT_STREQ("anne", ann->GetName());
  // A type code of the family on an object of another class is refused.
  struct NotAGroup : CVpnObject {
    std::uint32_t GetTypeCode() const override { return kTypeClientGroup; }
  } impostor;
  EXPECT_EQ(0, RenameObject(&impostor, "g"));
  EXPECT_EQ(0, RenameNewObject(&impostor, "g"));
}

TEST_F(ClientEditsTest, AQuilRenameRenamesEveryNamesakeOfTheListInForce) {
  CVpnQuilGroup* a = CVpnQuilGroup::Create("roam", "", 0x0A000001, 0x0A0000FF, 30, 3600, 1800);
  CVpnQuilGroup* b = CVpnQuilGroup::Create("roam", "", 0x0B000001, 0x0B0000FF, 30, 3600, 1800);
  CVpnQuilGroup* c = CVpnQuilGroup::Create("roam", "", 0x0C000001, 0x0C0000FF, 30, 3600, 1800);
  CVpnQuilGroup* other = CVpnQuilGroup::Create("home", "", 0x0D000001, 0x0D0000FF, 30, 3600, 1800);
  DefaultAppValues().activeViewKind = 4;
  CVpnQuilGroup* real = CVpnQuilGroup::Create("roam", "", 0x0A000001, 0x0A0000FF, 30, 3600, 1800);
  DefaultAppValues().activeViewKind = 1;
  ASSERT_TRUE(a && b && c && other && real);
  ASSERT_EQ(2, real->GetListKind());

  EXPECT_EQ(0, RenameObject(b, "refused"));
  EXPECT_STREQ("roam", b->GetName());
  checks_.clear();
  EXPECT_EQ(1, RenameObject(b, "travel"));
  EXPECT_EQ((std::vector<Check>{{kTypeQuilGroup, b}}), checks_) << "one check for the whole rename";
  for (CVpnQuilGroup* g : {a, b, c}) EXPECT_STREQ("travel", g->GetName());
  EXPECT_STREQ("home", other->GetName());
  EXPECT_STREQ("roam", real->GetName()) << "the other plane's group keeps its name";
  EXPECT_EQ((std::vector<CVpnObject*>{a, b, c}), refreshed_);
  EXPECT_EQ(3, modified_);

  // Renaming a just-created group takes the same road.
  refreshed_.clear();
  EXPECT_EQ(1, RenameNewObject(other, "office"));
  EXPECT_STREQ("office", other->GetName());
  EXPECT_EQ(std::vector<CVpnObject*>{other}, refreshed_);
}

TEST_F(ClientEditsTest, DestroyingAClientActivatesTheTopologyViewOfItsPlane) {
  DefaultAppValues().activeViewKind = 3;
  CVpnClientGroup* realGroup = Group("g", 1, {"r1", "r2"});
  DefaultAppValues().activeViewKind = 2;
  CVpnClientGroup* configGroup = Group("g", 1, {"c1"});
  ASSERT_EQ(2, realGroup->GetListKind());
  ASSERT_EQ(1, configGroup->GetListKind());

  // A real client deleted from the domain view: the real topology view comes up and the client
  // leaves the real group (the configuration group of that name keeps its own client).
  delete ClientNamed(realGroup, "r1");
  EXPECT_EQ(4, DefaultAppValues().activeViewKind);
  EXPECT_EQ(nullptr, ClientNamed(realGroup, "r1"));
  EXPECT_NE(nullptr, ClientNamed(configGroup, "c1"));
  EXPECT_EQ(1u, CVpnClient::GetListOfKind(2)->size());

  // With the views' hook in place the view change goes to them.
  std::vector<int> views;
  host_.views = &views;
  delete ClientNamed(configGroup, "c1");
  delete ClientNamed(realGroup, "r2");
  EXPECT_EQ((std::vector<int>{1, 4}), views);
  EXPECT_EQ(4, DefaultAppValues().activeViewKind) << "the hook replaces the default";

  // While a document closes, nothing changes view.
  views.clear();
  auto* loose = new CVpnClient("x", 0, "g", 5);
  DefaultAppValues().openingDocument = 1;
  delete loose;
  DefaultAppValues().openingDocument = 0;
  EXPECT_TRUE(views.empty());
  EXPECT_TRUE(CVpnClient::GetListOfKind(1)->empty());
}

TEST_F(ClientEditsTest, DestroyedGroupsLeaveTheDocumentsSecondLists) {
  auto* group = new CVpnClientGroup("g", 1);
  auto* kept = new CVpnClientGroup("h", 2);
  CVpnQuilGroup* quil = CVpnQuilGroup::Create("q", "", 1, 2, 30, 3600, 1800);
  CVpnQuilGroup* keptQuil = CVpnQuilGroup::Create("r", "", 3, 4, 30, 3600, 1800);
  auto* unlisted = new CVpnClientGroup("u", 3);
  for (CVpnClientGroup* g : {group, kept}) GetSecondClientGroupList(1)->push_back(g);
  for (CVpnQuilGroup* q : {quil, keptQuil}) GetSecondQuilGroupList(1)->push_back(q);
  EXPECT_EQ(nullptr, GetSecondClientGroupList(0));
  EXPECT_EQ(nullptr, GetSecondQuilGroupList(3));
  GetSecondClientGroupList(2)->push_back(group);

  delete group;
  delete quil;
  delete unlisted;
  EXPECT_FALSE(GetSecondClientGroupList(1)->contains(group));
  EXPECT_FALSE(GetSecondClientGroupList(2)->contains(group));
  EXPECT_FALSE(GetSecondQuilGroupList(1)->contains(quil));
  EXPECT_TRUE(GetSecondClientGroupList(1)->contains(kept));
  EXPECT_TRUE(GetSecondQuilGroupList(1)->contains(keptQuil));
  EXPECT_EQ(1u, GetSecondClientGroupList(1)->size());
  EXPECT_TRUE(GetSecondClientGroupList(2)->empty());
  // The document's lists do not own: the groups left still go with their tree.
  delete kept;
  delete keptQuil;
  EXPECT_TRUE(GetSecondClientGroupList(1)->empty());
  EXPECT_TRUE(GetSecondQuilGroupList(1)->empty());
}

// ---- Passwords on a software token --------------------------------------------------------------

// The cipher of client passwords as the card is asked for it, written here independently.
const std::string kPasswordIv = "NBXAESIV01234567";

class ClientPasswordTest : public ClientEditsTest {
 protected:
  void SetUp() override {
    ClientEditsTest::SetUp();
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    // Start-up's client-password key: found by its identifier, else made from its profile.
    CCryptoKey key = model_test::ClientPasswordKey(*session_);
    ASSERT_NE(0u, key.GetHandle());
    TestHost().setClientPasswordKey(key);
    key_ = key;
  }
  void TearDown() override {
    TestHost().setClientPasswordKey(0);
    ClientEditsTest::TearDown();
    model_test::CloseCard(session_);
  }
  // One-shot AES-CBC-PAD on the token through the bare PKCS#11 functions.
  std::string Raw(bool encrypt, const std::string& in) {
    CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
    CK_MECHANISM mech{CKM_AES_CBC_PAD, const_cast<char*>(kPasswordIv.data()), kPasswordIv.size()};
    CK_SESSION_HANDLE s = *session_;
    auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(in.data()));
    std::string out(in.size() + 32, '\0');
    CK_ULONG n = out.size();
    auto* o = reinterpret_cast<CK_BYTE_PTR>(out.data());
    CK_RV rv = encrypt ? f->C_EncryptInit(s, &mech, key_) : f->C_DecryptInit(s, &mech, key_);
    if (rv == CKR_OK) rv = encrypt ? f->C_Encrypt(s, data, in.size(), o, &n) : f->C_Decrypt(s, data, in.size(), o, &n);
    EXPECT_EQ(CKR_OK, rv);
    out.resize(rv == CKR_OK ? n : 0);
    return out;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : state_.presenter.messages()) texts.push_back(m.text);
    return texts;
  }
  nbx::test::TempHome home_;
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  CCryptoKey key_;
};

TEST_F(ClientPasswordTest, PasswordsAreEncipheredWithTheirPaddingAndGiveBackSixCharacters) {
  auto* client = new CVpnClient("ann", 0, "g", 1);
  struct Case {
    std::string text;
    std::string six;
  };
  for (const Case& c : {Case{"secret", "secret"}, Case{"longer password", "longer"},
                        Case{"abc", std::string("abcxx\0", 6)}, Case{"", std::string("xx\0\0\0\0", 6)}}) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(client->SetPassword(c.text));
    const std::string enciphered = model_test::BufferBytes(client->GetPassword());
    EXPECT_EQ(Raw(true, c.text + "xx"), enciphered);
    EXPECT_EQ(c.text + "xx", Raw(false, enciphered));
    CBuffer six;
    ASSERT_TRUE(client->GetDecryptedPassword(six));
    EXPECT_EQ(c.six, model_test::BufferBytes(six));
  }
  // A password enciphered elsewhere under the same key reads back the same way.
  Bytes b;
  b.newClass("CVpnClient").str("").u32(0).count(0).str("bob").u32(0).u32(1).str("g").u32(2);
  b.u32(0).zeros(8).u32(0).u32(0).u32(0);
  const std::string outside = Raw(true, "pa55wdxx");
  b.buffer(std::vector<std::uint8_t>(outside.begin(), outside.end())).str("").str("");
  std::unique_ptr<CVpnClient> bob(LoadObject<CVpnClient>(b.b, kCurrentDocumentVersion));
  CBuffer six;
  ASSERT_TRUE(bob->GetDecryptedPassword(six));
  EXPECT_EQ("pa55wd", model_test::BufferBytes(six));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ClientPasswordTest, CardErrorsShowTheirMessageAndKeepThePassword) {
  auto* client = new CVpnClient("ann", 0, "g", 1);
  ASSERT_TRUE(client->SetPassword("secret"));
  const std::string before = model_test::BufferBytes(client->GetPassword());
  CBuffer six(nullptr, 6, 'z');

  // No key: neither way works, the stored password stays.
  TestHost().setClientPasswordKey(0);
  EXPECT_FALSE(client->SetPassword("other"));
  EXPECT_FALSE(client->GetDecryptedPassword(six));
  EXPECT_EQ(before, model_test::BufferBytes(client->GetPassword()));
  // No slot-0 session.
  TestHost().setClientPasswordKey(key_);
  TestHost().setSlotCryptoSession(0, nullptr);
  EXPECT_FALSE(client->SetPassword("other"));
  TestHost().setSlotCryptoSession(0, session_.get());
  EXPECT_EQ(before, model_test::BufferBytes(client->GetPassword()));
  // A new client's eight zero bytes are no enciphered password.
  auto* fresh = new CVpnClient("bob", 0, "g", 2);
  EXPECT_FALSE(fresh->GetDecryptedPassword(six));
  EXPECT_EQ(std::string(6, 'z'), model_test::BufferBytes(six)) << "the caller's buffer is left alone";

  const std::vector<std::string> expected(4, "Local cryptography error.");
  EXPECT_EQ(expected, Messages());
  for (const auto& m : state_.presenter.messages()) EXPECT_EQ(unsigned{nbx::ui::kMbIconError}, m.style & 0xF0u);
  ASSERT_TRUE(client->GetDecryptedPassword(six));
  EXPECT_EQ("secret", model_test::BufferBytes(six));
}

}  // namespace
