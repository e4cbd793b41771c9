// Kd and Ka keys generated on a software token through the card stand-in, wrapped under "KNBX", and
// checked by decrypting the wrapped bytes with the known value of the wrapping key.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

#include "kelvet/cryptosession.h"
#include "kelvet/pkcscontext.h"
#include "model/manager.h"
#include "model/system.h"
#include "card_test_util.h"
#include "model_test_util.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

using model_test::BufferBytes;

std::string DecryptEcb(const std::string& key, const std::string& in) {
  return model_test::Cipher(EVP_des_ede3_ecb(), false, key, {}, in);
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(model_test::OpenSlotZeroCard(token_, session_));
    knbx_ = model_test::TestKnbxValue();
    CCryptoKey master = model_test::MakeTestKnbx(*session_);
    ASSERT_NE(0u, master.GetHandle());
    TestHost().setSlotManagerKey(0, master);
  }
  void TearDown() override {
    TestHost().setSlotManagerKey(0, 0);
    model_test::CloseCard(session_);
  }
  // The key value inside a wrapped buffer.
  std::string Unwrapped(const CBuffer& wrapped) { return DecryptEcb(knbx_, BufferBytes(wrapped)); }
  // Whether the card still holds a secret key with that identifier.
  bool OnCard(const std::string& name) { return session_->Find(CBuffer(name.data(), name.size())).GetHandle() != 0; }

  nbx::test::TempHome home_;
  ModelState state_;
  nbx::test::Token token_;
  std::unique_ptr<CCryptoSession> session_;
  std::string knbx_;
};

TEST_F(KeysTest, GenerationNamesWrapsAndLeavesNothingOnTheCard) {
  CVpnKd kd;
  CVpnKa ka;
  ASSERT_EQ(1, kd.Generate(1));
  ASSERT_EQ(1, ka.Generate(1, 1));
  EXPECT_EQ("KD000001", kd.GetKdName());
  EXPECT_EQ("KV000002", kd.GetAesKdName());
  EXPECT_EQ("KA000001", ka.GetKaName());
  EXPECT_EQ("KS000002", ka.GetSha1KaName());
  EXPECT_EQ(10001, ka.GetSpi());
  // Wrapped bytes are the DES3-ECB encryption of the key values under KNBX.
  EXPECT_EQ(24u, kd.GetKdValue().Size());
  EXPECT_EQ(32u, kd.GetAesKdValue().Size());
  EXPECT_EQ(16u, ka.GetKaValue().Size());
  std::string v = Unwrapped(kd.GetKdValue());
  ASSERT_EQ(24u, v.size());
  EXPECT_NE(std::string(24, '\0'), v);
  // The card unwraps them back into a key that encrypts as the value does.
  CKeyProfile wp(KeyNbx, NoEnv);
  CK_MECHANISM ecb = wp.Wrap();
  CCryptoKey master;
  GetSlotManagerKey(master, 0);
  CKeyProfile dp(KeyData, NetZephOnly);
  CCryptoKey back = session_->Unwrap(ecb, master, dp.GenerateUnwrap(), kd.GetKdValue());
  CK_MECHANISM cbc = dp.Cipher();
  CBuffer plain("12345678", 8), cipher;
  session_->Encrypt(cbc, back, plain, cipher);
  std::string iv(static_cast<const char*>(cbc.pParameter), cbc.ulParameterLen);
  EXPECT_EQ(model_test::Cipher(EVP_des_ede3_cbc(), true, v, iv, BufferBytes(plain)), BufferBytes(cipher));
  session_->Destroy(back);
  EXPECT_FALSE(OnCard("KD000001"));
  EXPECT_FALSE(OnCard("KA000001"));
  // Regeneration keeps the names; next keys too.
  CBuffer before = kd.GetKdValue();
  ASSERT_EQ(1, kd.Generate(0));
  EXPECT_EQ("KD000001", kd.GetKdName());
  EXPECT_NE(BufferBytes(before), BufferBytes(kd.GetKdValue()));
  ASSERT_EQ(1, kd.GenerateNextKeys());
  ASSERT_EQ(1, ka.GenerateNextKeys());
  EXPECT_EQ(24u, kd.GetKdNextValue().Size());
  EXPECT_EQ(32u, ka.GetSha1KaNextValue().Size());
  // A second holder draws the next names and number.
  CVpnKd kd2;
  CVpnKa ka2;
  ASSERT_EQ(1, kd2.Generate(1));
  ASSERT_EQ(1, ka2.Generate(1, 1));
  EXPECT_EQ("KD000003", kd2.GetKdName());
  EXPECT_EQ("KS000004", ka2.GetSha1KaName());
  EXPECT_EQ(10002, ka2.GetSpi());
}

TEST_F(KeysTest, DestroyedKeysGiveTheirNamesAndNumberToTheNextHolder) {
  {
    CVpnKd kd;
    CVpnKa ka;
    ASSERT_EQ(1, kd.Generate(1));
    ASSERT_EQ(1, ka.Generate(1, 1));
  }
  EXPECT_FALSE(IsSpiUsed(10001));
  GetKeyNameState().freeKdNames.insert(GetKeyNameState().freeKdNames.begin(), "");
  CVpnKd kd;
  CVpnKa ka;
  ASSERT_EQ(1, kd.Generate(1));
  ASSERT_EQ(1, ka.Generate(1, 1));
  EXPECT_EQ("KD000001", kd.GetKdName());
  EXPECT_EQ("KV000002", kd.GetAesKdName());
  EXPECT_EQ("KA000001", ka.GetKaName());
  EXPECT_EQ(10001, ka.GetSpi());
  EXPECT_TRUE(GetKeyNameState().freeKdNames.empty());
}

TEST_F(KeysTest, CardFailureKeepsValuesAndGivesTheNamesBack) {
  CVpnKd kd;
  TestHost().setSlotManagerKey(0, 0);  // no wrapping key: every wrap is a card error
  EXPECT_EQ(0, kd.Generate(1));
  EXPECT_EQ(std::string(24, '\0'), BufferBytes(kd.GetKdValue()));
  EXPECT_EQ(std::vector<std::string>{"KD000001"}, GetKeyNameState().freeKdNames);
  EXPECT_FALSE(OnCard("KD000001"));  // the generated card key was destroyed
  CVpnKa ka;
  EXPECT_EQ(0, ka.GenerateNextKeys());
  EXPECT_TRUE(ka.GetKaNextValue().IsEmpty());
}

TEST_F(KeysTest, SystemsAndAuditServersGetTheirKeys) {
  CVpnSystem* s = CVpnSystem::Create("h", 0x0A000001, 0xFFFFFFFF, 6);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("KD000001", s->GetKd().GetKdName());
  EXPECT_EQ(10001, s->GetKa().GetSpi());
  // Saved copies are taken over by a new holder of that address.
  auto* saved = new CVpnKd;
  saved->CopyFrom(s->GetKd());
  saved->SaveByAddress(0x0A000002);
  CVpnYrt* y = CVpnYrt::Create("y", 0x0A000002);
  ASSERT_NE(nullptr, y);
  EXPECT_EQ("KD000001", y->GetKd().GetKdName());
  EXPECT_EQ("KA000003", y->GetKa().GetKaName());
  ClearSavedKdKeys();
  delete y;
  delete s;
}

TEST_F(KeysTest, Version14DocumentsGenerateTheSecondKeysWhileLoading) {
  Bytes b;
  b.newClass("CVpnKd").u32(5).str("").str("KD000001").zeros(16).count(0);
  b.buffer({}).buffer(std::vector<std::uint8_t>(24, 1));
  auto* kd = LoadObject<CVpnKd>(b.b, 14);
  ASSERT_NE(nullptr, kd);
  EXPECT_EQ("KV000005", kd->GetAesKdName());
  EXPECT_EQ(32u, Unwrapped(kd->GetAesKdValue()).size());
  EXPECT_TRUE(kd->GetKdNextValue().IsEmpty());
  Bytes a;
  a.newClass("CVpnKa").u32(1).str("KA000001").u16(0).u32(0).count(0).buffer(std::vector<std::uint8_t>(16, 1));
  auto* ka = LoadObject<CVpnKa>(a.b, 14);
  EXPECT_EQ("KS000001", ka->GetSha1KaName());
  EXPECT_EQ(32u, ka->GetSha1KaValue().Size());
  delete kd;
  delete ka;
}

}  // namespace
