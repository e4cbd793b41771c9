// ZEPH base keys and the CIK keys on a software token through the card stand-in; the wrapped keys
// are checked by deciphering them outside the code under test.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/zephdevice.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

using model_test::BufferBytes;

std::string AesCbc(bool encrypt, const std::string& key, const unsigned char* iv, const std::string& in) {
  return model_test::Cipher(EVP_aes_256_cbc(), encrypt, key, std::string(reinterpret_cast<const char*>(iv), 16), in);
}

class ZephCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    ClearDevicesWithoutBaseKey();
  }
  void TearDown() override {
    model_test::CloseCard(session_);
  }
  // A device of the configuration list with the identifier of that number, on slot 0.
  std::unique_ptr<CZephDevice> Device(int model, std::uint32_t number) {
    auto d = std::make_unique<CZephDevice>();
    d->SetDeviceModel(model);
    d->SetName("z");
    EXPECT_EQ(1, d->SetBaseKeyIdentifier(-1, number));
    d->SetSlotNumber(0);
    d->InitSlotResources();
    return d;
  }
  bool OnCard(const CBuffer& id) { return session_->Find(id).GetHandle() != 0; }

  nbx::test::TempHome home_;
  ModelState state_;
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
};

TEST_F(ZephCardTest, AesBaseKeysAreMadeOnceAndFoundByTheirIdentifier) {
  auto d = Device(4, 0x0A000005);
  EXPECT_FALSE(d->HasBaseKeys(1));
  ASSERT_EQ(1, d->GenerateBaseKeys(0, 0));
  EXPECT_TRUE(d->HasBaseKeys(1));
  const CCryptoKey kbc = d->GetPrimaryBaseKey(), kbi = d->GetSecondBaseKey();
  // A second run asks nothing and changes no key.
  ASSERT_EQ(1, d->GenerateBaseKeys(0, 0));
  EXPECT_EQ(kbc.GetHandle(), d->GetPrimaryBaseKey().GetHandle());
  EXPECT_TRUE(state_.presenter.records().empty());
  // Another device of the same identifier finds both keys on the card.
  auto other = Device(4, 0x0A000005);
  EXPECT_EQ(1, other->LookUpBaseKeys(0));
  EXPECT_EQ(kbc.GetHandle(), other->GetPrimaryBaseKey().GetHandle());
  EXPECT_EQ(kbi.GetHandle(), other->GetSecondBaseKey().GetHandle());
  // Neither key gives its value away.
  CK_BBOOL extractable = CK_TRUE;
  CK_ATTRIBUTE a{CKA_EXTRACTABLE, &extractable, 1};
  session_->GetAttributeValue(kbc, &a, 1);
  EXPECT_EQ(CK_FALSE, extractable);
}

TEST_F(ZephCardTest, LookUpChecksTheKeyKindsOfTheMode) {
  auto d = Device(4, 0x0A000006);
  CKeyProfile kbc(KeyBase_Kbc, DevZeph, d->GetBaseKeyId());
  ASSERT_NE(0u, session_->Key(kbc.Generate()).GetHandle());
  EXPECT_EQ(0, d->LookUpBaseKeys(0));  // the AES key alone is not enough
  EXPECT_TRUE(IsDeviceWithoutBaseKey(d.get()));
  CKeyProfile kbi(KeyBase_Kbi, DevZeph, d->GetBaseKeyId());
  ASSERT_NE(0u, session_->Key(kbi.Generate()).GetHandle());
  EXPECT_EQ(1, d->LookUpBaseKeys(0));
  EXPECT_FALSE(IsDeviceWithoutBaseKey(d.get()));
  d->SetAesMode(0);  // a triple-DES device does not take the AES key
  EXPECT_EQ(0, d->LookUpBaseKeys(0));
  EXPECT_FALSE(d->HasBaseKeys(0));
  ASSERT_EQ(1u, state_.presenter.records().size());
  EXPECT_EQ("Base key(s) not found for device \"z\".\nOperation not possible.",
            state_.presenter.records()[0].message.text);
}

TEST_F(ZephCardTest, IdentifierRenameMovesTheKeysOnTheCard) {
  auto d = Device(4, 0x0A000007);
  ASSERT_EQ(1, d->GenerateBaseKeys(0, 0));
  const CBuffer before = d->GetBaseKeyId();
  ASSERT_EQ(1, d->SetBaseKeyIdentifier(0, 12345));
  EXPECT_FALSE(OnCard(before));
  EXPECT_TRUE(OnCard(d->GetBaseKeyId()));
  EXPECT_EQ(0, std::memcmp(d->GetBaseKeyId().Data(), "zeph\x39\x30\0\0", 8));
  // Slot -1 only changes the stored identifier.
  ASSERT_EQ(1, d->SetBaseKeyIdentifier(-1, 777));
  EXPECT_FALSE(OnCard(d->GetBaseKeyId()));
}

TEST_F(ZephCardTest, SaveAndRestoreByHandle) {
  auto d = Device(4, 0x0A000008);
  ASSERT_EQ(1, d->GenerateBaseKeys(0, 0));
  ASSERT_EQ(1, d->SaveBaseKeyHandles());
  EXPECT_FALSE(d->GetKeyBackup().IsEmpty());
  CCryptoKey kbc = d->GetPrimaryBaseKey(), kbi = d->GetSecondBaseKey();
  session_->Destroy(kbc);
  session_->Destroy(kbi);
  d->SetBaseKeys(0, 0);
  ASSERT_EQ(1, d->RestoreBaseKeyHandles());
  EXPECT_TRUE(d->HasBaseKeys(1));
  EXPECT_TRUE(OnCard(d->GetBaseKeyId()));
  auto none = Device(4, 0x0A000009);
  EXPECT_EQ(1, none->SaveBaseKeyHandles());  // nothing to save
  EXPECT_TRUE(none->GetKeyBackup().IsEmpty());
}

TEST_F(ZephCardTest, CikKeysAreWrappedUnderTheBaseKeyAndReplaceIt) {
  auto d = Device(3, 0x0A00000A);
  // A base key of known value, so the wrapped keys can be read here.
  std::string kbcValue(32, '\0');
  for (int i = 0; i < 32; ++i) kbcValue[static_cast<std::size_t>(i)] = static_cast<char>(0x40 + i);
  CKeyProfile kbc(KeyBase_Kbc, DevZeph, d->GetBaseKeyId());
  ASSERT_NE(0u, session_->Key(kbc.Generate(), CBuffer(kbcValue.data(), kbcValue.size())).GetHandle());
  CKeyProfile kbi(KeyBase_Kbi, DevZeph, d->GetBaseKeyId());
  ASSERT_NE(0u, session_->Key(kbi.Generate()).GetHandle());
  ASSERT_EQ(1, d->LookUpBaseKeys(0));
  const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
  ASSERT_EQ(1, d->PrepareCikKeys());
  CK_MECHANISM wrap = kbc.Wrap();
  const auto* iv = static_cast<const unsigned char*>(wrap.pParameter);
  const std::string newKbc = AesCbc(false, kbcValue, iv, BufferBytes(d->GetWrappedCikKey(0)));
  const std::string newKbi = AesCbc(false, kbcValue, iv, BufferBytes(d->GetWrappedCikKey(1)));
  ASSERT_EQ(32u, newKbc.size());
  ASSERT_EQ(32u, newKbi.size());
  EXPECT_NE(newKbc, newKbi);
  ASSERT_EQ(1, d->InstallCikKeys());
  EXPECT_NE(oldKbc.GetHandle(), d->GetPrimaryBaseKey().GetHandle());
  // The installed Kbc is the key that was sent: it wraps a known key as the value read here does.
  const std::string probe(32, '\x5A');
  CCryptoKey probeKey = session_->Key(kbc.Generate(), CBuffer(probe.data(), probe.size()));
  CBuffer wrapped = session_->Wrap(wrap, d->GetPrimaryBaseKey(), probeKey);
  EXPECT_EQ(AesCbc(true, newKbc, iv, probe), BufferBytes(wrapped));
  // One key of each kind carries the identifier: the old ones are gone.
  auto other = Device(3, 0x0A00000A);
  ASSERT_EQ(1, other->LookUpBaseKeys(0));
  EXPECT_EQ(d->GetPrimaryBaseKey().GetHandle(), other->GetPrimaryBaseKey().GetHandle());
  EXPECT_EQ(d->GetSecondBaseKey().GetHandle(), other->GetSecondBaseKey().GetHandle());
}

TEST_F(ZephCardTest, FailedInstallKeepsTheOldKeys) {
  auto d = Device(3, 0x0A00000B);
  ASSERT_EQ(1, d->GenerateBaseKeys(0, 1));
  ASSERT_EQ(1, d->PrepareCikKeys());
  const CCryptoKey kbc = d->GetPrimaryBaseKey(), kbi = d->GetSecondBaseKey();
  // The second key's wrapped bytes are damaged: nothing is replaced.
  auto* cik2 = const_cast<CBuffer*>(&d->GetWrappedCikKey(1));
  *cik2 = CBuffer("short", 5);
  EXPECT_EQ(0, d->InstallCikKeys());
  EXPECT_EQ(kbc.GetHandle(), d->GetPrimaryBaseKey().GetHandle());
  EXPECT_EQ(kbi.GetHandle(), d->GetSecondBaseKey().GetHandle());
  ASSERT_FALSE(state_.presenter.records().empty());
  EXPECT_EQ("Cannot create ZEPH Kbi key.", state_.presenter.records().back().message.text);
  auto other = Device(3, 0x0A00000B);
  EXPECT_EQ(1, other->LookUpBaseKeys(0));
  EXPECT_EQ(kbc.GetHandle(), other->GetPrimaryBaseKey().GetHandle());
}

TEST_F(ZephCardTest, DeletingADeviceDestroysItsKeysOnlyWhenAsked) {
  auto keep = Device(4, 0x0A00000C);
  ASSERT_EQ(1, keep->GenerateBaseKeys(0, 0));
  const CBuffer id = keep->GetBaseKeyId();
  keep.reset();
  EXPECT_TRUE(OnCard(id));
  auto opening = Device(4, 0x0A00000C);
  ASSERT_EQ(1, opening->LookUpBaseKeys(0));
  SetDeleteDeviceKeysFlag(1);
  DefaultAppValues().openingDocument = 1;
  opening.reset();
  DefaultAppValues().openingDocument = 0;
  EXPECT_TRUE(OnCard(id));
  auto removed = Device(4, 0x0A00000C);
  ASSERT_EQ(1, removed->LookUpBaseKeys(0));
  removed.reset();
  SetDeleteDeviceKeysFlag(0);
  EXPECT_FALSE(OnCard(id));
}

TEST_F(ZephCardTest, DevicesWithoutBaseKeyAndAttemptCounters) {
  SetCikMaxAttempts(1);
  auto a = Device(4, 0x0A00000D);
  auto b = Device(4, 0x0A00000E);
  AddDeviceWithoutBaseKey(a.get());
  AddDeviceWithoutBaseKey(a.get());
  AddDeviceWithoutBaseKey(b.get());
  auto pos = GetFirstDeviceWithoutBaseKeyPosition();
  EXPECT_EQ(a.get(), GetNextDeviceWithoutBaseKey(pos));
  EXPECT_EQ(b.get(), GetNextDeviceWithoutBaseKey(pos));
  EXPECT_EQ(nullptr, GetNextDeviceWithoutBaseKey(pos));
  RemoveDeviceWithoutBaseKey(b.get());
  RemoveDeviceWithoutBaseKey(b.get());
  EXPECT_EQ(0, NoDeviceWithoutBaseKey());
  a.reset();  // a destroyed device leaves the list
  EXPECT_EQ(1, NoDeviceWithoutBaseKey());
  auto c = Device(4, 0x0A00000F);
  c->ResetCikAttempts();
  EXPECT_TRUE(c->HasCikAttemptsLeft());
  c->DecrementCikAttempts();
  c->DecrementCikAttempts();
  EXPECT_FALSE(c->HasCikAttemptsLeft());
  // With the LKC4 module a stored slot reads back as the main session index.
  SetMainCryptoSessionIndex(3);
  Bytes slot;
  slot.u32(1);
  nbx::archive::MemoryFile f(slot.b.data(), slot.b.size());
  nbx::archive::Archive ar(f, nbx::archive::Archive::load);
  c->CSlotNumber::Serialize(ar);
  EXPECT_EQ(3, c->GetSlotNumber());
  SetMainCryptoSessionIndex(0);
}

// Inside an index scope every lookup finds what the card's own search finds, and keys made or
// renamed inside the scope are found by the lookups after them.
TEST_F(ZephCardTest, IndexedLookUpsAnswerAsTheCardsSearch) {
  struct Case {
    std::uint32_t number;
    int aes;
    bool kbc;
    int kbiBytes;  // 0: no second key
    bool des3;
  };
  const Case cases[] = {
      {0x0A000101, 1, true, 32, false},   // both AES keys
      {0x0A000102, 1, true, 0, false},    // the AES key alone
      {0x0A000103, 1, true, 16, false},   // a second key of the wrong length
      {0x0A000104, 0, false, 0, true},    // triple DES
      {0x0A000105, 1, false, 0, false},   // nothing on the card
      {0x0A000106, 0, true, 32, false},   // AES keys for a triple-DES device
  };
  // A key of a long identifier among them.
  const std::string longId(100, 'x');
  ASSERT_NE(0u, session_->Key(CKeyProfile(KeyBase_Kbc, DevZeph, CBuffer(longId.data(), longId.size())).Generate())
                    .GetHandle());
  std::vector<std::unique_ptr<CZephDevice>> devices;
  for (const Case& c : cases) {
    auto d = Device(4, c.number);
    d->SetAesMode(c.aes);
    const CBuffer id = d->GetBaseKeyId();
    if (c.kbc) {
      ASSERT_NE(0u, session_->Key(CKeyProfile(KeyBase_Kbc, DevZeph, id).Generate()).GetHandle());
    }
    if (c.kbiBytes) {
      const std::string value(static_cast<std::size_t>(c.kbiBytes), '\x5a');
      ASSERT_NE(0u, session_->Key(CKeyProfile(KeyBase_Kbi, DevZeph, id).Generate(), CBuffer(value.data(), value.size()))
                        .GetHandle());
    }
    if (c.des3) {
      ASSERT_NE(0u, session_->Key(CKeyProfile(KeyBase, DevZeph, id).Generate()).GetHandle());
    }
    devices.push_back(std::move(d));
  }
  using Found = std::tuple<int, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, bool>;
  auto lookUpAll = [&] {
    std::vector<Found> found;
    for (auto& d : devices) {
      const int r = d->LookUpBaseKeys(0);
      found.emplace_back(r, d->GetPrimaryBaseKey().GetHandle(), d->GetSecondBaseKey().GetHandle(),
                         IsDeviceWithoutBaseKey(d.get()));
    }
    return found;
  };
  const std::vector<Found> direct = lookUpAll();
  const int expected[] = {1, 0, 0, 1, 0, 0};
  for (std::size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(expected[i], std::get<0>(direct[i])) << i;
  {
    const CBaseKeyIndexScope index;
    EXPECT_EQ(direct, lookUpAll());
    // Made inside the scope.
    ASSERT_EQ(1, devices[4]->GenerateBaseKeys(0, 0));
    auto same = Device(4, cases[4].number);
    EXPECT_EQ(1, same->LookUpBaseKeys(0));
    EXPECT_EQ(devices[4]->GetPrimaryBaseKey().GetHandle(), same->GetPrimaryBaseKey().GetHandle());
    // Renamed inside the scope.
    ASSERT_EQ(1, devices[0]->SetBaseKeyIdentifier(0, 0x0A000199));
    auto renamed = Device(4, 0x0A000199);
    EXPECT_EQ(1, renamed->LookUpBaseKeys(0));
    EXPECT_EQ(std::get<1>(direct[0]), renamed->GetPrimaryBaseKey().GetHandle());
    auto old = Device(4, cases[0].number);
    EXPECT_EQ(0, old->LookUpBaseKeys(0));
  }
  EXPECT_TRUE(state_.presenter.records().empty());
}

}  // namespace
