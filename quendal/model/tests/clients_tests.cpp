// Clients, client groups and QUILC groups: stored forms of every version from hand-written bytes,
// the group keys on a software token, the look-ups and the display information.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/zephdevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

// The part shared by clients, groups and QUILC groups grows with the version: version 29 has just
// the empty string, 30 adds a word and 36 an empty list. Returning b lets the caller chain the
// next field.
Bytes& ObjectPart(Bytes& b, int v) {
  b.str("");
  if (v >= 30) b.u32(0);
  if (v >= 36) b.count(0);
  return b;
}
// The double is copied as its eight raw bytes, without any text conversion, so 45000.5 loads back
// exactly and can be compared with EXPECT_EQ.
Bytes& Date(Bytes& b, double d) {
  b.u32(0);
  std::uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  for (std::uint8_t x : raw) b.u8(x);
  return b;
}
// Four letters, then the identity as a little-endian 32-bit number. This is the label a group made
// with identity 7 puts on the card, so a group loaded from GroupBytes can find that key.
const std::vector<std::uint8_t> kLabel7 = {'K', 'B', 'G', '_', 7, 0, 0, 0};

// A client's fields as a file of that version holds them (class header excluded).
Bytes& ClientFields(Bytes& b, int v, const std::string& group = "g") {
  ObjectPart(b, v).str("c1");
  if (v >= 25) b.u32(0x0A000001);
  if (v >= 13) b.u32(1);
  b.str(group).u32(3);
  // Three flags follow the date: smart card 1, installer 1 and file 0. The installer word exists
  // from version 24 and sits between the other two, so reading it from a version 23 file would
  // consume the file flag and shift everything after it.
  Date(b, 45000.5).u32(1);
  if (v >= 24) b.u32(1);
  b.u32(0).buffer({1, 2, 3, 4, 5, 6, 7, 8});
  if (v >= 11) b.str("cert-a").str("cert-b");
  return b;
}

// A group with no clients, as a file of that version holds it.
Bytes GroupBytes(int v, std::uint32_t provider, std::uint32_t display = 1) {
  Bytes b;
  b.newClass("CVpnClientGroup");
  ObjectPart(b, v).str("grp");
  if (v >= 13) b.u32(2);
  b.u32(7).u16(15);
  if (v >= 23) b.u32(provider);
  if (v >= 27) b.u32(display);
  // After the date comes 12, the next client identity, which is where the identity limit test
  // starts counting.
  Date(b, 45000.25).u32(12).buffer(kLabel7);
  if (v >= 40) b.u32(0);
  b.count(0);
  return b;
}

Bytes QuilBytes(int v) {
  Bytes b;
  b.newClass("CVpnQuilGroup");
  ObjectPart(b, v).str("q").str("/C=FR/O=x,");
  if (v >= 13) b.u32(2);
  // In order: both ends of the address range, dead peer detection 30, 3600, session timeout 1800
  // and the reserved word 9. The reserved word must survive loading, or the stored bytes would
  // differ.
  b.u32(0x0A000001).u32(0x0A0000FF).u32(30).u32(3600).u32(1800).u16(9);
  if (v >= 40) b.u32(0);
  return b;
}

class ClientsTest : public ::testing::Test {
 protected:
  // With no card slots, groups load without keys and creating them needs no token.
  void SetUp() override { SetCryptoSlotCount(0); }
  void TearDown() override {
    // Each loop ends only because a destructor takes its object off the list. Groups go first
    // since a group destroys its clients; the client loop then deletes those that belong to no
    // group.
    for (int k = 1; k <= 2; ++k) {
      while (!CVpnClientGroup::GetListOfKind(k)->empty()) delete CVpnClientGroup::GetListOfKind(k)->front();
      while (!CVpnClient::GetListOfKind(k)->empty()) delete CVpnClient::GetListOfKind(k)->front();
      while (!CVpnQuilGroup::GetListOfKind(k)->empty()) delete CVpnQuilGroup::GetListOfKind(k)->front();
    }
    CVpnClientGroup::GetGroupsWithoutKey().clear();
  }
  ModelState state_;
};

TEST_F(ClientsTest, ClientVersionGates) {
  struct Case {
    int v;
    std::uint32_t address;
    int listKind, installer;
    bool certificates;
  };
  // The versions stand on both sides of each gate: 10 and 11 for the certificates, 23 and 24 for
  // the installer flag, 24 and 25 for the address. A field missing from the file must load as 0.
  for (const Case& c : {Case{10, 0, 1, 0, false}, Case{11, 0, 1, 0, true}, Case{12, 0, 1, 0, true},
                        Case{13, 0, 1, 0, true}, Case{23, 0, 1, 0, true}, Case{24, 0, 1, 1, true},
                        Case{25, 0x0A000001, 1, 1, true}, Case{58, 0x0A000001, 1, 1, true}}) {
    SCOPED_TRACE(c.v);
    Bytes b;
    b.newClass("CVpnClient");
    ClientFields(b, c.v);
    std::unique_ptr<CVpnClient> cl(LoadObject<CVpnClient>(b.b, c.v));
    EXPECT_STREQ("c1", cl->GetName());
    EXPECT_EQ(c.address, cl->GetIpAddress());
    EXPECT_EQ(c.listKind, cl->GetListKind());
    EXPECT_EQ("g", cl->GetGroupName());
    EXPECT_EQ(3, cl->GetIdentity());
    EXPECT_EQ(45000.5, cl->GetCreationDate().date);
    EXPECT_EQ(1, cl->IsSmartCardConfigurationGenerated());
    EXPECT_EQ(c.installer, cl->IsInstallerConfigurationGenerated());
    EXPECT_EQ(0, cl->IsFileConfigurationGenerated());
    EXPECT_EQ(8u, cl->GetPassword().Size());
    EXPECT_EQ(c.certificates ? 1 : 0, cl->HasCertificate());
    EXPECT_TRUE(CVpnClient::GetListOfKind(1)->contains(cl.get()));
    // Storing uses the current format, so just that version can be compared byte for byte with its
    // source.
    if (c.v == kCurrentDocumentVersion) {
      EXPECT_EQ(b.b, StoreObject(cl.get()));
    }
  }
}

TEST_F(ClientsTest, GroupVersionGatesAndProvider) {
  struct Case {
    int v;
    std::uint32_t stored;
    int provider, display, listKind;
  };
  // A stored provider of 2 loads as 1 in versions 23 to 40 and as 2 from 41, while a stored 0
  // stays 0. Versions 12 and 22 have no provider word and give 0. The list kind falls back to 1
  // before version 13, although GroupBytes is built around kind 2.
  for (const Case& c : {Case{12, 2, 0, 0, 1}, Case{22, 2, 0, 0, 2}, Case{23, 0, 0, 0, 2}, Case{23, 2, 1, 0, 2},
                        Case{26, 2, 1, 0, 2}, Case{27, 2, 1, 1, 2}, Case{39, 2, 1, 1, 2}, Case{40, 2, 1, 1, 2},
                        Case{41, 2, 2, 1, 2}, Case{58, 0, 0, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << c.v << " " << c.stored);
    const Bytes b = GroupBytes(c.v, c.stored);
    std::unique_ptr<CVpnClientGroup> g;
    ASSERT_NO_THROW(g.reset(LoadObject<CVpnClientGroup>(b.b, c.v)));
    EXPECT_STREQ("grp", g->GetName());
    EXPECT_EQ(c.listKind, g->GetListKind());
    EXPECT_EQ(7, g->GetIdentity());
    EXPECT_EQ(15, g->GetTimeout());
    EXPECT_EQ(c.provider, g->GetCryptoServiceProvider());
    EXPECT_EQ(c.display, g->GetDisplayState());
    EXPECT_EQ(12, g->GetNextClientIdentityValue());
    // The label is held in one local object so that both pointers passed to the vector come from
    // the same buffer.
    const CBuffer label = g->GetKeyLabel();
    EXPECT_EQ(kLabel7, std::vector<std::uint8_t>(label.Data(), label.Data() + label.Size()));
    EXPECT_TRUE(CVpnClientGroup::GetListOfKind(c.listKind)->contains(g.get()));
    // No card: the group stays, listed among the groups without key.
    EXPECT_TRUE(CVpnClientGroup::GetGroupsWithoutKey().contains(g.get()));
    EXPECT_EQ(1, AreClientGroupsLoaded());
    if (c.v == kCurrentDocumentVersion) {
      EXPECT_EQ(b.b, StoreObject(g.get()));
    }
  }
}

TEST_F(ClientsTest, GroupMapHoldsItsClientsWithTheirBlackListValue) {
  const int v = kCurrentDocumentVersion;
  Bytes b;
  b.newClass("CVpnClientGroup");
  // The words after the name are list kind 1, identity 7, timeout 10, provider 1 and display state
  // 0. The final count of 1 below announces one map entry: a complete client object with its own
  // class header, followed by its black-list value.
  ObjectPart(b, v).str("g").u32(1).u32(7).u16(10).u32(1).u32(0);
  Date(b, 1.0).u32(2).buffer(kLabel7).u32(0).count(1);
  b.newClass("CVpnClient");
  ClientFields(b, v, "g");
  b.u32(1);
  std::unique_ptr<CVpnClientGroup> g(LoadObject<CVpnClientGroup>(b.b, v));
  CVpnClientGroup::ClientMap m;
  g->GetClients(m);
  ASSERT_EQ(1u, m.size());
  CVpnClient* c = m.begin()->first;
  EXPECT_STREQ("c1", c->GetName());
  EXPECT_EQ(1, g->CountBlackListed());
  EXPECT_EQ(b.b, StoreObject(g.get()));
  // Black-listed, a smart card made: kImageClientBlackListed.
  XelDisplayInfo info;
  info.mask = XelDisplayInfo::kImage | XelDisplayInfo::kToolTip;
  c->GetDisplayInfo(info);
  EXPECT_EQ(kImageClientBlackListed, info.image);
  EXPECT_STREQ("Object type: Client\nIdc: 3\nAddress: 10.0.0.1\nWith certificate", info.toolTip);
  // The group destroys its clients, and a client gone leaves the group's map.
  g.reset();
  EXPECT_TRUE(CVpnClient::GetListOfKind(1)->empty());
}

TEST_F(ClientsTest, QuilGroupVersionGatesAndIdentityLookUp) {
  for (int v : {12, 13, 39, 40, 58}) {
    SCOPED_TRACE(v);
    const Bytes b = QuilBytes(v);
    std::unique_ptr<CVpnQuilGroup> q(LoadObject<CVpnQuilGroup>(b.b, v));
    EXPECT_EQ(v >= 13 ? 2 : 1, q->GetListKind());
    EXPECT_EQ(0x0A0000FFu, q->GetMaximum());
    EXPECT_EQ(1800, q->GetSessionTimeout());
    EXPECT_EQ(9, q->GetReservedWord());
    if (v == kCurrentDocumentVersion) {
      EXPECT_EQ(b.b, StoreObject(q.get()));
    }
  }
  // New objects take their list from the view in force, so the group made next belongs to the
  // configuration view.
  DefaultAppValues().activeViewKind = 1;
  CVpnQuilGroup* q = CVpnQuilGroup::Create("q", "/C=FR/O=x,", 0x0A000001, 0x0A0000FF, 30, 3600, 1800);
  ASSERT_NE(nullptr, q);
  // The look-up ignores how the parts are separated: the stored "/C=FR/O=x," matches ",C=FR,O=x"
  // despite slashes against commas and the comma at the other end. A different value, O=y, does
  // not match.
  EXPECT_EQ(q, CVpnQuilGroup::FindByIdentity(",C=FR,O=x"));
  EXPECT_EQ(nullptr, CVpnQuilGroup::FindByIdentity("C=FR,O=y"));
  // The same range: the existing group, unchanged.
  EXPECT_EQ(q, CVpnQuilGroup::Create("other", "x", 0x0A000001, 0x0A0000FF, 1, 2, 3));
  EXPECT_STREQ("q", q->GetName());
  EXPECT_EQ(30, q->GetDeadPeerDetection());
  XelDisplayInfo info;
  info.mask = XelDisplayInfo::kToolTip | XelDisplayInfo::kImage;
  q->GetDisplayInfo(info);
  EXPECT_STREQ("Object type: QUILC\nAddress: 10.0.0.1 - 10.0.0.255", info.toolTip);
  EXPECT_EQ(kImageClientRange, info.image);
  // The shift gives 99 different ranges, 0x100 to 0x6300, so no call returns an existing group.
  // With the first one that makes 100, and the next creation must be refused. Repeated names and
  // empty identities are accepted here.
  for (std::uint32_t i = 1; i < 100; ++i) ASSERT_NE(nullptr, CVpnQuilGroup::Create("q", "", i << 8, i << 8, 1, 2, 3));
  state_.presenter.clear();
  EXPECT_EQ(nullptr, CVpnQuilGroup::Create("q", "", 1, 1, 1, 2, 3));
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("You cannot have more than 100 client groups.", state_.presenter.messages()[0].text);
}

TEST_F(ClientsTest, ClientImagesAndIdentityLimit) {
  auto* g = new CVpnClientGroup("g", 1);
  CVpnClient* fresh = CVpnClient::Create("a", 0, g);
  CVpnClient* black = CVpnClient::Create("b", 0, g);
  CVpnClient* file = CVpnClient::Create("c", 0, g);
  ASSERT_TRUE(fresh && black && file);
  EXPECT_EQ(1, fresh->GetIdentity());
  EXPECT_EQ(3, file->GetIdentity());
  file->SetFileConfigurationGenerated();
  // The number beside each client is its black-list value. The image combines it with whether a
  // configuration was generated: neither flag gives "not generated", black-listing alone gives the
  // black-listed variant of that, and a generated file gives the plain client image.
  g->SetClients({{fresh, 0}, {black, 1}, {file, 0}}, 1);
  for (auto [c, image] : {std::pair{fresh, kImageClientNotGenerated}, {black, kImageClientBlackListedNotGenerated}, {file, kImageClient}}) {
    XelDisplayInfo info;
    info.mask = XelDisplayInfo::kImage;
    c->GetDisplayInfo(info);
    EXPECT_EQ(image, info.image) << c->GetName();
  }
  // A client with a generated configuration refuses deletion, while one without allows it.
  EXPECT_EQ(0, file->CanDelete(1));
  EXPECT_EQ(1, fresh->CanDelete(1));
  // Deleted while a real view is in force, the client still leaves its own group's map.
  DefaultAppValues().activeViewKind = 3;
  delete black;
  EXPECT_EQ(0, g->CountBlackListed());
  DefaultAppValues().activeViewKind = 1;
  // The identity limit of a WDX group is 9999.
  g->SetClientType1();
  // The loaded group's next identity is 12, so the loop hands out 12 to 9998 and stops with 9999
  // pending. The call after that must return -1 and show the message.
  auto* full = LoadObject<CVpnClientGroup>(GroupBytes(58, 1).b, 58);
  std::unique_ptr<CVpnClientGroup> owner(full);
  while (full->GetNextClientIdentityValue() < 9999) ASSERT_NE(-1, full->NextClientIdentity());
  state_.presenter.clear();
  EXPECT_EQ(-1, full->NextClientIdentity());
  EXPECT_EQ("You cannot have more than 9999 client per group.", state_.presenter.messages().at(0).text);
}

TEST_F(ClientsTest, GroupsFileObjectsJoinNoListAndMapsCompareByName) {
  // This switch is global and must be turned off again after the loads. The objects loaded
  // meanwhile are on no list, so TearDown cannot reach them and the unique_ptrs have to own them.
  SetReadingGroupsFile(1);
  std::unique_ptr<CVpnQuilGroup> q(LoadObject<CVpnQuilGroup>(QuilBytes(58).b, 58));
  std::unique_ptr<CVpnClientGroup> g(LoadObject<CVpnClientGroup>(GroupBytes(58, 1).b, 58));
  SetReadingGroupsFile(0);
  EXPECT_FALSE(CVpnQuilGroup::GetListOfKind(2)->contains(q.get()));
  EXPECT_FALSE(CVpnClientGroup::GetListOfKind(2)->contains(g.get()));
  auto* a = new CVpnClient("a", 0, "grp", 1);
  auto* b = new CVpnClient("b", 0, "grp", 2);
  // Same name as a, but another group and identity 9. HasSameClients still accepts it in place of
  // a, since names and black-list values decide; a changed value or a missing client makes the
  // maps differ.
  auto* a2 = new CVpnClient("a", 0, "other", 9);
  g->SetClients({{a, 0}, {b, 1}}, 1);
  EXPECT_EQ(1, g->HasSameClients({{a2, 0}, {b, 1}}));
  EXPECT_EQ(0, g->HasSameClients({{a2, 1}, {b, 1}}));
  EXPECT_EQ(0, g->HasSameClients({{a2, 0}}));
  // a2 was never put into the group's map, so the group does not destroy it along with a and b.
  delete a2;
}

// ---- The group keys on a software token ----------------------------------------------------------

class ClientGroupCardTest : public ClientsTest {
 protected:
  // The base SetUp is deliberately not called, because it would set the slot count to 0 and the
  // groups would get no keys.
  void SetUp() override {
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_, &second_));
  }
  void TearDown() override {
    // The groups are deleted before the card is closed, while the session their keys belong to is
    // still open.
    ClientsTest::TearDown();
    model_test::CloseCard(session_);
  }
  // Members are destroyed in reverse order, so the session goes first, then the tokens, and the
  // temporary home last.
  nbx::test::TempHome home_;
  nbx::test::Token token_;
  nbx::test::Token second_;  // slot 1 when a test makes it one
  std::unique_ptr<CCryptoSession> session_;
};

TEST_F(ClientGroupCardTest, NewGroupsSkipIdentitiesWhoseKeyIsOnTheCard) {
  for (int id : {1, 2, 5})
    ASSERT_NE(nullptr, CVpnClientGroup::CreateWithIdentity("g" + std::to_string(id), id))
        << (state_.presenter.messages().empty() ? "" : state_.presenter.messages()[0].text);
  // Each new group of the configuration list got its key, labelled with its identity's bytes.
  for (int id : {1, 2, 5}) EXPECT_NE(0u, session_->Find(CVpnClientGroup::MakeKeyLabel(id)).GetHandle()) << id;
  EXPECT_EQ(2, CVpnClientGroup::FindByIdentity(1)->GetCryptoServiceProvider());
  // Identities 3 and 4 are free, yet the new group gets 6: the search starts after the highest
  // identity in use and does not fill gaps.
  CVpnClientGroup* six = CVpnClientGroup::Create("six");
  ASSERT_NE(nullptr, six);
  EXPECT_EQ(6, six->GetIdentity());
  // A key labelled with 7 left on the card by a group that is gone: the next group gets 8.
  auto* gone = CVpnClientGroup::CreateWithIdentity("gone", 7);
  ASSERT_NE(nullptr, gone);
  // Deleting a group leaves its key on the card. Identity 7 is then free in the list but taken on
  // the token, which is why the next group moves on to 8.
  delete gone;
  CVpnClientGroup* next = CVpnClientGroup::Create("next");
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(8, next->GetIdentity());
  const unsigned char expected[8] = {'K', 'B', 'G', '_', 8, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(expected, next->GetKeyLabel().Data(), 8));
  EXPECT_EQ(next->GetSlotKey(0).GetHandle(), session_->Find(next->GetKeyLabel()).GetHandle());
  // The same name and identity: the group already there.
  EXPECT_EQ(next, CVpnClientGroup::CreateWithIdentity("next", 8));
}

TEST_F(ClientGroupCardTest, LoadingFindsTheKeyOrListsTheGroupWithoutKey) {
  auto* made = CVpnClientGroup::CreateWithIdentity("g", 7);
  ASSERT_NE(nullptr, made);
  const std::uint32_t handle = made->GetSlotKey(0).GetHandle();
  ASSERT_NE(0u, handle);
  std::unique_ptr<CVpnClientGroup> loaded(LoadObject<CVpnClientGroup>(GroupBytes(58, 2).b, 58));
  // An equal handle shows that loading found the existing key by its label and did not make a
  // second one.
  EXPECT_EQ(handle, loaded->GetSlotKey(0).GetHandle());
  EXPECT_FALSE(CVpnClientGroup::GetGroupsWithoutKey().contains(loaded.get()));
  // Only the label changes; the identity field in the file stays 7, and a key for 7 is on the
  // card. That the orphan still has no key shows the search goes by the stored label, not by the
  // identity.
  Bytes other = GroupBytes(58, 2);
  // The label's identity byte: 9, whose key is not on the card.
  for (std::size_t i = 0; i + 8 <= other.b.size(); ++i)
    if (std::equal(kLabel7.begin(), kLabel7.end(), other.b.begin() + static_cast<long>(i))) other.b[i + 4] = 9;
  std::unique_ptr<CVpnClientGroup> orphan(LoadObject<CVpnClientGroup>(other.b, 58));
  EXPECT_EQ(0u, orphan->GetSlotKey(0).GetHandle());
  EXPECT_TRUE(CVpnClientGroup::GetGroupsWithoutKey().contains(orphan.get()));
  // The destructor must also take the group off the list of groups without key, or a dangling
  // pointer would stay there.
  orphan.reset();
  EXPECT_TRUE(CVpnClientGroup::GetGroupsWithoutKey().empty());
}

// A second token as card slot 1: the group key is copied to it, and restored there when missing.
TEST_F(ClientGroupCardTest, KeysAreCopiedToEverySlotAndRestoredWhereMissing) {
  const nbx::test::Token& second = second_;
  int index = -1;
  ASSERT_TRUE(CCryptoSession::GetQorvSlotNumber("NBX2", index));
  CCryptoSession s1(index);
  // C_Login takes a non-const pointer, hence the cast. The length is passed separately.
  auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(second.userPin.data()));
  ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(s1, CKU_USER, pin,
                                                                                    second.userPin.size()));
  // The model reaches slot 1 through the host's session and the slot count together, so both are
  // set before the group is created.
  TestHost().setSlotCryptoSession(1, &s1);
  SetCryptoSlotCount(2);
  auto* made = CVpnClientGroup::CreateWithIdentity("g", 7);
  ASSERT_NE(nullptr, made);
  const CBuffer label = made->GetKeyLabel();
  ASSERT_NE(0u, s1.Find(label).GetHandle());
  EXPECT_EQ(made->GetSlotKey(1).GetHandle(), s1.Find(label).GetHandle());
  CCryptoKey copy = s1.Find(label);
  // Removing the copy from slot 1 leaves the key in slot 0 as the source from which loading must
  // restore it.
  s1.Destroy(copy);
  ASSERT_EQ(0u, s1.Find(label).GetHandle());
  std::unique_ptr<CVpnClientGroup> loaded(LoadObject<CVpnClientGroup>(GroupBytes(58, 2).b, 58));
  EXPECT_NE(0u, loaded->GetSlotKey(1).GetHandle());
  EXPECT_EQ(loaded->GetSlotKey(1).GetHandle(), s1.Find(label).GetHandle());
  EXPECT_FALSE(CVpnClientGroup::GetGroupsWithoutKey().contains(loaded.get()));
  // s1 is a local and ends with this test, whereas the group made here lives until TearDown, so
  // the host must not keep the pointer.
  TestHost().setSlotCryptoSession(1, nullptr);
}

}  // namespace
