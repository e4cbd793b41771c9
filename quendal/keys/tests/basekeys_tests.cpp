// The device and client group keys on the card slots, on LKC2 software tokens of one and two slots:
// the records and their list, the slot reading, the distribution over the slots (with a card that
// fails while the keys are restored), the unused device keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/accessors.h"
#include "app/quendalapp.h"
#include "journal/journal.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "keys/basekeys.h"
#include "keys/installed.h"
#include "keys/zrtkeys.h"
#include "model/clients.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/testing/card_session.h"
#include "platform/testing/fixture.h"
#include "slot_keys.h"
#include "zrt_key_set.h"

namespace fs = std::filesystem;
using zrt_test::F;

namespace basekeys_test {

// The secret-key objects of a token as pkcs11-tool lists them: their ids in hex, sorted.
std::vector<std::string> ToolSecretIds(const nbx::test::Token& token) {
  // A separate program reads the token, so the expectations do not rest on the code under test.
  // The login is needed because private objects are hidden without it. If the command cannot be
  // started, the list stays empty.
  const std::string cmd = "pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so --slot " +
                          std::to_string(token.slot) + " --login --pin " + nbx::test::toolPin(token.userPin) +
                          " --list-objects --type secrkey 2>/dev/null";
  std::vector<std::string> ids;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::string l(line);
      const std::size_t at = l.find("ID:");
      if (at == std::string::npos) continue;
      std::string id = l.substr(at + 3);
      id.erase(0, id.find_first_not_of(" \t"));
      // Cuts the line end and trailing blanks. For an empty identifier find_last_not_of gives
      // npos, and adding 1 wraps to 0, which erase accepts.
      id.erase(id.find_last_not_of(" \t\r\n") + 1);
      ids.push_back(id);
    }
    ::pclose(p);
  }
  // Duplicates stay in the list: a device key with two objects under one identifier appears twice,
  // and the expected lists must repeat it too.
  std::sort(ids.begin(), ids.end());
  return ids;
}
std::string Hex(const std::string& bytes) {
  std::string out;
  char b[3];
  // The byte has to be unsigned: a negative char would be widened and print more than the two
  // digits that the buffer holds. The text "zeph" becomes 7a657068.
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// A slot of -1 accepts a record of any slot, and the first match in list order is returned.
CBaseKey* Find(const CBaseKeyList& list, const std::string& id, int slot = -1) {
  return list.FindById(reinterpret_cast<const unsigned char*>(id.data()), static_cast<int>(id.size()), slot);
}

}  // namespace basekeys_test
using namespace basekeys_test;
using namespace slot_keys;

TEST(BaseKeyRecords, IdentifiersNumbersAndTheListsLookUps) {
  CBaseKey fresh;
  EXPECT_EQ(fresh.m_slot, -1);
  EXPECT_EQ(CBaseKey(2).m_slot, 2);
  EXPECT_TRUE(fresh.IsOtherKey());
  EXPECT_EQ(fresh.m_id[0], 0);

  // The address shows the number's bytes in decimal with three digits, highest byte first:
  // 0x0A000001 gives 010.000.000.001. Identifiers that are not device keys give number 0 and the
  // zero address, so those values alone do not tell a device key.
  struct Case {
    std::string id;
    bool device, group;
    std::uint32_t number;
    std::string address;
  } cases[] = {
      {DeviceId(0x0A000001), true, false, 0x0A000001, "010.000.000.001"},
      {DeviceId(0x00000000), true, false, 0, "000.000.000.000"},
      {GroupId(7), false, true, 0, "000.000.000.000"},
      {"ZEPH\x01\x02\x03\x04", false, false, 0, "000.000.000.000"},  // case counts
      {"zep", false, false, 0, "000.000.000.000"},
  };
  for (const Case& c : cases) {
    CBaseKey k;
    k.SetId(reinterpret_cast<const unsigned char*>(c.id.data()), static_cast<int>(c.id.size()));
    EXPECT_EQ(k.IsDeviceKey(), c.device) << Hex(c.id);
    EXPECT_EQ(k.IsClientGroupKey(), c.group) << Hex(c.id);
    EXPECT_EQ(k.GetDeviceKeyNumber(), c.number) << Hex(c.id);
    EXPECT_EQ(k.FormatDeviceKeyAddress(), c.address) << Hex(c.id);
    EXPECT_EQ(k.m_id[k.m_idLength], 0) << "a zero byte after the identifier";
  }
  EXPECT_TRUE(IsZrtSecretKeyId("KMASTCA"));
  // The secret's name only has to begin the identifier, so a trailing character is accepted; the
  // private pair's name and lower case are not.
  EXPECT_TRUE(IsZrtSecretKeyId("KMASTTCx"));
  EXPECT_FALSE(IsZrtSecretKeyId("KRSAPERS"));
  EXPECT_FALSE(IsZrtSecretKeyId("kmastca"));

  CBaseKeyList list;
  const std::string a = DeviceId(1), b = DeviceId(2);
  // Slot 1 is appended before slot 0 for the same identifier, so the look-up without a slot shows
  // that list order decides and not the lowest slot number.
  for (auto [id, slot] : {std::pair{b, 1}, std::pair{a, 1}, std::pair{a, 0}}) {
    auto k = std::make_unique<CBaseKey>(slot);
    k->SetId(reinterpret_cast<const unsigned char*>(id.data()), 8);
    list.Append(std::move(k));
  }
  EXPECT_EQ(Find(list, a)->m_slot, 1) << "the first in list order";
  EXPECT_EQ(Find(list, a, 0)->m_slot, 0);
  EXPECT_EQ(Find(list, b, 0), nullptr);
  EXPECT_EQ(Find(list, "zeph")->m_slot, 1) << "a prefix of four bytes";
  // Four bytes that differ in the last one match nothing, and the failed removal leaves the three
  // records in place.
  EXPECT_FALSE(list.RemoveById(reinterpret_cast<const unsigned char*>("zepX"), 4));
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_TRUE(list.RemoveById(reinterpret_cast<const unsigned char*>(a.data()), 8));
  EXPECT_EQ(list.GetCount(), 1u) << "every record of the identifier goes";
}

TEST_F(SlotKeys, ReadingKeepsEachKeyInTheFirstSlotAndDestroysTheLaterCopies) {
  ASSERT_NO_FATAL_FAILURE(open(2));
  // The inputs cover a key in one slot, a copy in both, single objects, a group key in both slots,
  // and objects that the reading must leave alone.
  MakeDeviceKeys(s(0), 0x0A000001);                         // both objects in slot 0
  MakeDeviceKeys(s(0), 0x0A000002);                         // and a copy in slot 1
  MakeDeviceKeys(s(1), 0x0A000002);
  MakeKey(s(1), DeviceId(0x0A000003), CKK_GENERIC_SECRET);  // the second object alone
  MakeKey(s(0), DeviceId(0x0A000004), CKK_DES3);
  MakeGroupKey(s(0), 5);                                    // a group key in every slot
  MakeGroupKey(s(1), 5);
  zrt_test::MakeRsaPair(s(0), DeviceId(0x0A000006));        // pairs are skipped
  zrt_test::MakeSecret(s(0), "KMASTCA", 6);                 // the ZRT secrets too
  zrt_test::MakeSecret(s(1), "OTHER", 7);                   // and other identifiers
  MakeKey(s(1), "zeph\x01\x02\x03\x04\x05", CKK_AES);       // nine bytes are read whole

  CBaseKeyList list;
  // The order of the two calls matters: the slot read first keeps its keys, and the second call
  // destroys the copies it finds in slot 1.
  ASSERT_TRUE(list.ReadSlotKeys(0));
  ASSERT_TRUE(list.ReadSlotKeys(1));
  EXPECT_TRUE(Messages().empty());
  // The six are device keys 1 to 4 (by last byte), the group key and the nine-byte identifier. The
  // RSA pair, KMASTCA and OTHER add no record.
  ASSERT_EQ(list.GetCount(), 6u);
  const CBaseKey* one = Find(list, DeviceId(0x0A000001));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->m_slot, 0);
  EXPECT_NE(one->m_mainKey, 0u);
  EXPECT_NE(one->m_secondKey, 0u);
  EXPECT_EQ(one->m_mainKeyType, static_cast<std::uint32_t>(CKK_AES));
  EXPECT_EQ(one->m_secondKeyType, static_cast<std::uint32_t>(CKK_GENERIC_SECRET));
  EXPECT_TRUE(one->IsAesKey());
  EXPECT_EQ(Find(list, DeviceId(0x0A000002))->m_slot, 0);
  EXPECT_EQ(Find(list, DeviceId(0x0A000002), 1), nullptr);
  const CBaseKey* three = Find(list, DeviceId(0x0A000003));
  // This key has its generic secret object but no main one, and the type questions all answer no,
  // so that object alone does not give the record a type.
  EXPECT_FALSE(three->IsDes3Key() || three->IsAesKey() || three->IsGenericSecretKey());
  EXPECT_TRUE(Find(list, DeviceId(0x0A000004))->IsDes3Key());
  EXPECT_EQ(Find(list, GroupId(5))->m_slot, 0);
  EXPECT_EQ(Find(list, "zeph\x01\x02\x03\x04\x05")->m_idLength, 9);
  EXPECT_EQ(Find(list, DeviceId(0x0A000006)), nullptr);

  // What each token holds now, listed by the module's own tool.
  std::vector<std::string> left{Hex(DeviceId(0x0A000003)), Hex("OTHER"), Hex("zeph\x01\x02\x03\x04\x05")};
  std::sort(left.begin(), left.end());
  EXPECT_EQ(ToolSecretIds(tokenOf[1]), left);
  // Device keys 1 and 2 appear twice because each has two objects. The RSA pair is absent since
  // the tool was asked for secret keys only.
  std::vector<std::string> first{Hex(DeviceId(0x0A000001)), Hex(DeviceId(0x0A000001)), Hex(DeviceId(0x0A000002)),
                                 Hex(DeviceId(0x0A000002)), Hex(DeviceId(0x0A000004)), Hex(GroupId(5)),
                                 Hex("KMASTCA")};
  std::sort(first.begin(), first.end());
  EXPECT_EQ(ToolSecretIds(tokenOf[0]), first) << "the first slot keeps every first copy";
  EXPECT_EQ(Values(s(0), GroupId(5)).size(), 1u);
  EXPECT_EQ(Values(s(0), DeviceId(0x0A000002)).size(), 2u);
}

// A record matches an object whose identifier begins with the record's bytes, its trailing zero
// bytes included, in either order of lengths.
TEST_F(SlotKeys, ALaterIdentifierMatchesAnEarlierRecordByItsFirstBytes) {
  ASSERT_NO_FATAL_FAILURE(open(2));
  // The test needs slot 0 read first in both cases: a short record meets a longer identifier, and
  // a full record meets a shorter one.
  MakeKey(s(0), "zeph", CKK_AES);                     // four bytes: "zeph" and zeros follow in the record
  MakeKey(s(1), DeviceId(0), CKK_AES);                // "zeph" and four zero bytes: a later copy
  MakeKey(s(0), DeviceId(0x0A000001), CKK_AES);
  // The explicit length is needed because the literal holds zero bytes, at which a plain
  // conversion would stop. Cutting to five bytes leaves the start of device key 0x0A000001, whose
  // number is stored lowest byte first.
  MakeKey(s(1), std::string("zeph\x01\x00\x00\x0A", 8).substr(0, 5), CKK_AES);  // "zeph\x01": a prefix of it
  CBaseKeyList list;
  ASSERT_TRUE(list.ReadSlotKeys(0));
  ASSERT_TRUE(list.ReadSlotKeys(1));
  EXPECT_TRUE(Messages().empty());
  // Both objects of slot 1 were taken for copies, so the two records are those of slot 0.
  EXPECT_EQ(list.GetCount(), 2u);
  EXPECT_TRUE(Values(s(1), DeviceId(0)).empty()) << "destroyed as a later copy of \"zeph\"";
  EXPECT_TRUE(Values(s(1), std::string("zeph\x01", 5)).empty()) << "destroyed as a later copy";
  EXPECT_EQ(Values(s(0), DeviceId(0x0A000001)).size(), 1u);
}

TEST_F(SlotKeys, AnIdentifierTooLongForTheReadStopsWithTheCardsCode) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  MakeDeviceKeys(s(0), 1);
  // Ten bytes, one more than the nine-byte identifier that the reading test accepts. The expected
  // code 0x150 is CKR_BUFFER_TOO_SMALL in PKCS #11.
  MakeKey(s(0), "zeph\x01\x02\x03\x04\x05\x06", CKK_AES);
  CBaseKeyList list;
  EXPECT_FALSE(list.ReadSlotKeys(0));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "C_GetAttributeValue() failed - error: 0x150.");
  // The order in which the token returns its objects is not fixed, so the device key may or may
  // not have been read before the failure.
  EXPECT_LE(list.GetCount(), 1u) << "what was appended stays";
}

TEST_F(SlotKeys, DistributionMovesDeviceKeysInTurnAndCopiesGroupAndZrtKeysEverywhere) {
  ASSERT_NO_FATAL_FAILURE(open(2));
  zrt_test::MakeZrtSet(s(0));
  for (std::uint32_t n = 1; n <= 3; ++n) MakeDeviceKeys(s(0), n);
  MakeGroupKey(s(0), 9);
  // The values are taken before the run, since the moves replace the objects and their handles.
  // Entry 0 is unused so that the index equals the key number.
  std::vector<std::vector<std::string>> before(4);
  for (std::uint32_t n = 1; n <= 3; ++n) before[n] = Values(s(0), DeviceId(n));
  const std::vector<std::string> groupBefore = Values(s(0), GroupId(9));
  const std::vector<std::string> zrtBefore = Values(s(0), "KMASTTC");
  CZephDevice* first = Device("first", 1);
  // Devices are created for keys 1 and 3 only, which shows that the run also moves a key without a
  // device.
  CZephDevice* third = Device("third", 3);  // device 2's key belongs to nobody
  Device("empty", 0);                       // an empty identifier links to nothing
  CVpnClientGroup* group = Group("staff", 9);

  // Counts the progress steps; the run over two slots is expected to report five.
  struct Run : CKeyDistributionProgress {
    int steps = 0;
    void StepIt() override { ++steps; }
  } run;
  CBaseKeyList list;
  ASSERT_TRUE(list.DistributeKeys(run)) << ::testing::PrintToString(Messages());
  EXPECT_EQ(run.steps, 5);
  // The reading met the device keys in some order: they went to slots 0, 1, 0 in that order.
  std::vector<int> slotOf(4, -1);
  std::vector<const CBaseKey*> deviceRecords;
  for (const auto& k : list.Keys())
    if (k->IsDeviceKey()) deviceRecords.push_back(k.get());
  ASSERT_EQ(deviceRecords.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Three keys over two slots alternate: the records with index 0 and 2 go to slot 0 and the one
    // with index 1 to slot 1.
    EXPECT_EQ(deviceRecords[i]->m_slot, static_cast<int>(i % 2));
    slotOf[deviceRecords[i]->GetDeviceKeyNumber()] = deviceRecords[i]->m_slot;
  }
  for (std::uint32_t n = 1; n <= 3; ++n) {
    const int slot = slotOf[n];
    ASSERT_GE(slot, 0) << n;
    // A move must keep the key's values and leave nothing behind, so the target slot is compared
    // with the earlier values and the other slot must be empty.
    EXPECT_EQ(Values(s(slot), DeviceId(n)), before[n]) << n;
    EXPECT_TRUE(Values(s(1 - slot), DeviceId(n)).empty()) << n;
  }
  for (CZephDevice* d : {first, third}) {
    const int slot = slotOf[d == first ? 1 : 3];
    EXPECT_EQ(d->GetSlotNumber(), slot);
    EXPECT_EQ(d->GetCryptoSession(), sessions[static_cast<std::size_t>(slot)].get());
    // Comparing with a fresh look-up shows that the device was linked to the object now on the
    // card and not left with the handle from before the move.
    EXPECT_EQ(d->GetPrimaryBaseKey(), s(slot).Find(d->GetBaseKeyId()));
    EXPECT_NE(d->GetSecondBaseKey(), 0u);
  }
  // Unlike device keys, the group key and the ZRT keys must be in both slots with unchanged
  // values, and the group holds a separate handle for each slot.
  for (int slot = 0; slot < 2; ++slot) {
    EXPECT_EQ(Values(s(slot), GroupId(9)), groupBefore) << slot;
    EXPECT_EQ(group->GetSlotKey(slot), s(slot).Find(group->GetKeyLabel())) << slot;
    EXPECT_NE(group->GetSlotKey(slot), 0u) << slot;
    EXPECT_EQ(Values(s(slot), "KMASTTC"), zrtBefore) << slot;
    CCryptoKey pub, priv;
    s(slot).Find(ZrtKeyId(0), pub, priv);
    EXPECT_TRUE(pub != 0 && priv != 0) << slot;
  }
  EXPECT_EQ(app->m_bZrtKeysInstalled, 1);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SlotKeys, OneSlotAndAMissingZrtKey) {
  ASSERT_NO_FATAL_FAILURE(open(1));
  zrt_test::MakeZrtSet(s(0));
  MakeDeviceKeys(s(0), 1);
  // With a single slot there is nowhere else to go, so the key must come back to the same slot
  // with the same values and the device must be linked to it.
  const std::vector<std::string> before = Values(s(0), DeviceId(1));
  CZephDevice* d = Device("d", 1);
  CKeyDistributionProgress run;
  CBaseKeyList list;
  ASSERT_TRUE(list.DistributeKeys(run)) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Values(s(0), DeviceId(1)), before);
  EXPECT_EQ(d->GetPrimaryBaseKey(), s(0).Find(d->GetBaseKeyId()));
  EXPECT_EQ(Values(s(0), "KAUTHCLI").size(), 1u) << "reloaded, not doubled";

  // Without "KMASTTC" the keys still move, the ZRT keys stay as they are and the run fails quietly.
  CCryptoKey tc = s(0).Find(ZrtKeyId(7));
  s(0).Destroy(tc);
  // Handles serve as markers here: an unchanged handle shows that the object was left alone, a new
  // one that it was destroyed and loaded again.
  const CCryptoKey authcli = s(0).Find(ZrtKeyId(2));
  const CCryptoKey primary = d->GetPrimaryBaseKey();
  // The list still holds the records of the first run, so this call also shows that a filled list
  // can be used again.
  EXPECT_FALSE(list.DistributeKeys(run));
  EXPECT_EQ(s(0).Find(ZrtKeyId(2)), authcli);
  EXPECT_EQ(Values(s(0), DeviceId(1)), before);
  EXPECT_NE(d->GetPrimaryBaseKey(), primary) << "moved again";
  EXPECT_EQ(d->GetPrimaryBaseKey(), s(0).Find(d->GetBaseKeyId()));
  EXPECT_TRUE(Messages().empty());
}

// The folder of the token with the label in the home's token store.
static fs::path TokenFolder(const nbx::test::CardSession& card, const std::string& label) {
  // PKCS #11 token labels are 32 characters, filled up with blanks. Searching for the padded form
  // keeps a label from matching a longer one that begins with it.
  std::string padded = label;
  padded.resize(32, ' ');
  for (const auto& dir : fs::directory_iterator(card.home.tokens())) {
    std::ifstream in(dir.path() / "token.object", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // A folder without a token.object file reads as empty text and is passed over. When no folder
    // matches, the returned path is empty, which the caller asserts against.
    if (bytes.str().find(padded) != std::string::npos) return dir.path();
  }
  return {};
}

TEST_F(SlotKeys, ACardFailureWhileRestoringPutsEverySavedKeyBack) {
  ASSERT_NO_FATAL_FAILURE(open(2));
  zrt_test::MakeZrtSet(s(0));
  // Three device keys are enough to reach slot 1: the second in turn goes there, so at least one
  // restore meets the missing token.
  for (std::uint32_t n = 1; n <= 3; ++n) MakeDeviceKeys(s(0), n);
  MakeGroupKey(s(0), 9);
  std::vector<std::vector<std::string>> before(4);
  for (std::uint32_t n = 1; n <= 3; ++n) before[n] = Values(s(0), DeviceId(n));
  const std::vector<std::string> groupBefore = Values(s(0), GroupId(9));
  CZephDevice* d2 = Device("d2", 2);
  Group("staff", 9);
  const fs::path folder = TokenFolder(card, tokenOf[1].label);
  ASSERT_FALSE(folder.empty());
  const fs::path away = folder.string() + ".away";
  // Slot 1's token store goes away once the keys are saved: its restores fail.
  struct Run : CKeyDistributionProgress {
    std::function<void()> afterSave;
    int steps = 0;
    void StepIt() override {
      // Fires on the third step alone, because a second rename would find the folder gone and
      // throw.
      if (++steps == 3) afterSave();
    }
  } run;
  run.afterSave = [&] { fs::rename(folder, away); };
  CBaseKeyList list;
  EXPECT_FALSE(list.DistributeKeys(run));
  // The folder must return before the checks below, which read both tokens again.
  fs::rename(away, folder);
  EXPECT_EQ(list.GetCount(), 0u);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Local cryptography error."});
  // After the failure the keys may be in either slot, so the values are gathered over both
  // sessions. Equality with the earlier values also rules out a second copy.
  for (std::uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(AllValues(sessions, DeviceId(n)), before[n]) << n;
  EXPECT_EQ(Values(s(0), GroupId(9)), groupBefore);
  const int slot = d2->GetSlotNumber();
  ASSERT_GE(slot, 0);
  // The device must follow its key to the slot where it was put back, with the handle valid there
  // now.
  EXPECT_EQ(d2->GetPrimaryBaseKey(), s(slot).Find(d2->GetBaseKeyId()));
}

TEST_F(SlotKeys, UnusedDeviceKeysAreThoseOfNoDeviceInEverySlot) {
  ASSERT_NO_FATAL_FAILURE(open(2));
  MakeDeviceKeys(s(0), 1);  // used
  MakeDeviceKeys(s(1), 1);  // used, in another slot
  MakeDeviceKeys(s(0), 2);  // unused, in both slots
  MakeDeviceKeys(s(1), 2);
  MakeKey(s(1), DeviceId(3), CKK_DES3);
  MakeGroupKey(s(0), 4);
  Device("one", 1);
  Device("empty", 0);  // removes nothing
  CBaseKeyList list;
  // This reading keeps a record for each slot and destroys nothing, unlike ReadSlotKeys. The three
  // records are key 2 in slot 0, key 2 in slot 1 and key 3 in slot 1; the group key is not
  // counted.
  ASSERT_TRUE(list.ReadUnusedDeviceKeys());
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_NE(Find(list, DeviceId(2), 0), nullptr);
  EXPECT_NE(Find(list, DeviceId(2), 1), nullptr);
  EXPECT_TRUE(Find(list, DeviceId(3), 1)->IsDes3Key());
  EXPECT_EQ(Values(s(1), DeviceId(1)).size(), 2u) << "nothing destroyed";
  // Destroying works from each record's own slot, so both copies of key 2 have to disappear.
  for (const auto& k : list.Keys()) ASSERT_TRUE(k->DestroyOnCard());
  for (int slot = 0; slot < 2; ++slot) EXPECT_TRUE(Values(s(slot), DeviceId(2)).empty());
  // The list still held three records, so a count of 0 shows that the reading starts it afresh and
  // that key 1, which has a device, is not reported.
  ASSERT_TRUE(list.ReadUnusedDeviceKeys());
  EXPECT_EQ(list.GetCount(), 0u);
}
