// The LKC2 key migration and its dialog on a real software token, and the configuration-wide checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPixmap>
#include <QRadioButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/checks.h"
#include "app/migration.h"
#include "app/migrationdlg.h"
#include "app/quendalapp.h"
#include "app/resource.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/keys.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/card_session.h"
#include "platform/testing/gui.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void DropSession(CCryptoSession* s) { delete s; }

class Lkc2MigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(card_.open(kLkc4ModuleName, {"NBX"}, "1234", true));
    auto* pin = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("1234"));
    ASSERT_EQ(CKR_OK, CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*card_.session, CKU_USER, pin, 4));
    app_ = std::make_unique<CQuendalApp>();
    app_->m_pQorvSession.reset(new CCryptoSession(*card_.session), DropSession);
    app_->m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
  }
  void TearDown() override {
    app_->m_pQorvSession.reset();
    card_.close();
    app_.reset();
  }
  void SetLkc2Software(bool installed) {
    nbx::registry::setDword(nbx::registry::Root::LocalMachine, nbx::kAppCardKey, kLkc2SoftwareSetting, installed);
  }
  std::vector<unsigned> Ids() {
    std::vector<unsigned> out;
    for (const auto& m : card_.ui.messages()) out.push_back(m.stringId);
    return out;
  }
  // A first migration that the operator answers with a secret typed by hand.
  void Migrate(int mode) {
    if (app_->m_nLkc2MigrationMode == -1) card_.ui.answerMessages({nbx::ui::kIdNo});
    card_.ui.answerPrompts({std::string("424242")});
    ASSERT_TRUE(MigrateLkc2SecretKeys(mode)) << ::testing::PrintToString(Ids());
  }

  nbx::test::CardSession card_;
  std::unique_ptr<CQuendalApp> app_;
};

TEST_F(Lkc2MigrationTest, StartUpFormWithoutTheLkc2Software) {
  const std::string file = GetLkc2SecretFilePath();
  // No software, no file: at once, nothing asked.
  app_->m_Lkc2SecretKeys = CBuffer("x", 1);
  EXPECT_TRUE(MigrateLkc2SecretKeys(0));
  EXPECT_TRUE(app_->m_Lkc2SecretKeys.IsEmpty());
  EXPECT_TRUE(card_.ui.records().empty());
  // A file made on an earlier start is loaded into the card.
  SetLkc2Software(true);
  Migrate(0);
  const std::string saved = ReadAll(file);
  ASSERT_FALSE(saved.empty());
  SetLkc2Software(false);
  app_->m_Lkc2SecretKeys = CBuffer();
  card_.ui.clear();
  EXPECT_TRUE(MigrateLkc2SecretKeys(0));
  EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(app_->m_Lkc2SecretKeys.Data()), app_->m_Lkc2SecretKeys.Size()));
  EXPECT_TRUE(card_.ui.records().empty());
  // An empty file succeeds without the card; one over 1000 bytes is refused with a message.
  const struct {
    std::size_t size;
    bool ok;
    std::vector<unsigned> messages;
  } cases[] = {{0, true, {}}, {1000 + 1, false, {IDS_LKC2_SECRET_TOO_LONG}}};
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'V');
    card_.ui.clear();
    app_->m_pQorvSession.reset();  // the card is not reached
    EXPECT_EQ(c.ok, MigrateLkc2SecretKeys(0) != 0) << c.size;
    EXPECT_EQ(c.messages, Ids()) << c.size;
    app_->m_pQorvSession.reset(new CCryptoSession(*card_.session), DropSession);
  }
}

TEST_F(Lkc2MigrationTest, FirstMigrationAsksTheModeAndKeepsTheSecretOwnerOnly) {
  SetLkc2Software(true);
  card_.ui.answerMessages({nbx::ui::kIdCancel});
  EXPECT_FALSE(MigrateLkc2SecretKeys(0));
  EXPECT_EQ((std::vector<unsigned>{0, IDS_LKC2_CANCELED}), Ids());  // the module's question, then ours
  EXPECT_FALSE(fs::exists(GetLkc2SecretFilePath()));
  EXPECT_EQ(-1, app_->m_nLkc2MigrationMode);

  Migrate(0);
  EXPECT_EQ(1, app_->m_nLkc2MigrationMode);
  struct stat st;
  ASSERT_EQ(0, ::stat(GetLkc2SecretFilePath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(GetLkc2KeyDirectory().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // A later start loads the file without asking.
  card_.ui.clear();
  EXPECT_TRUE(MigrateLkc2SecretKeys(0));
  EXPECT_TRUE(card_.ui.records().empty());
  // The forced form rewrites the file every time.
  std::ofstream(GetLkc2SecretFilePath(), std::ios::trunc) << "stale";
  Migrate(1);
  EXPECT_NE("stale", ReadAll(GetLkc2SecretFilePath()));
}

TEST_F(Lkc2MigrationTest, DialogAppliesModesAtOnceAndCancelPutsTheModeBack) {
  app_->m_nLkc2MigrationMode = 0;
  {
    CMigrationModeLKC2OptionDlg d;
    int r = nbx::test::runModal(d, [&] {
      EXPECT_TRUE(nbx::test::control<QRadioButton>(&d, IDC_LKC2_MODE_SMART_CARDS)->isChecked());
      nbx::test::click(&d, IDC_LKC2_MODE_MANUAL);
      EXPECT_EQ(1, app_->m_nLkc2MigrationMode);
      if (const char* build = std::getenv("NBX_BUILD_DIR")) {
        fs::create_directories(std::string(build) + "/artifacts/app_migration_tests");
        d.grab().save(QString::fromStdString(std::string(build) + "/artifacts/app_migration_tests/lkc2_migration.png"));
      }
      nbx::test::click(&d, nbx::ui::kIdCancel);
    });
    EXPECT_EQ(nbx::ui::kIdCancel, r);
    EXPECT_EQ(0, app_->m_nLkc2MigrationMode);
  }
  {
    CMigrationModeLKC2OptionDlg d;
    nbx::test::runModal(d, [&] {
      nbx::test::click(&d, IDC_LKC2_MODE_MANUAL);
      nbx::test::click(&d, nbx::ui::kIdOk);
    });
    EXPECT_EQ(1, app_->m_nLkc2MigrationMode);
    EXPECT_EQ(1, app_->GetProfileInt("Settings", "Migration Mode LKC2", -1));
  }
  {
    // The secret button obtains the secret again and rewrites the file each time.
    CMigrationModeLKC2OptionDlg d;
    nbx::test::runModal(d, [&] {
      for (int i = 0; i < 2; ++i) {
        std::ofstream(GetLkc2SecretFilePath(), std::ios::trunc) << "stale";
        card_.ui.answerPrompts({std::string("424242")});
        nbx::test::click(&d, IDC_LKC2_SECRET_NUMBER);
        EXPECT_NE("stale", ReadAll(GetLkc2SecretFilePath()));
      }
      nbx::test::click(&d, nbx::ui::kIdOk);
    });
  }
}

// ---- the configuration-wide checks

class ChecksTest : public Lkc2MigrationTest {
 protected:
  void SetUp() override {
    Lkc2MigrationTest::SetUp();
    CKeyProfile p(KeyNbx, NoEnv, CBuffer("KNBX", 4));
    app_->SetSlotManagerKey(0, card_.session->Key(p.Generate()));
  }
  void TearDown() override {
    for (auto* o : owned_) delete o;
    Lkc2MigrationTest::TearDown();
  }
  template <class T>
  T* Own(T* o) {
    owned_.push_back(o);
    return o;
  }
  CVpnSystem* System(const char* name, const char* kd, const char* kv, const char* ka) {
    auto* s = Own(new CVpnSystem(name, 0x0A000001, 0xFFFFFFFF, 3, 1));
    unsigned char v8[8] = {};
    CVpnKd k(kd, kv, CBuffer(), CBuffer(), v8);
    CVpnKa a(ka, "", CBuffer(), CBuffer(), 0);
    s->GetKd().CopyFrom(k);
    s->GetKa().CopyFrom(a);
    return s;
  }
  CZephDevice* Halvex(const char* name) {
    auto* d = Own(new CZephDevice);  // made as a load makes it: it joins the list when read
    GetZephDeviceList()->push_back(d);
    d->SetDeviceModel(ModelHalvex);
    d->SetName(name);
    d->m_xPolicy = d->m_uPolicy = "Cipher";
    d->m_crlPolicy = "strict";
    return d;
  }
  std::vector<nbx::archive::Object*> owned_;
};

TEST_F(ChecksTest, FullIpsecDrRefusalsInTheirOrderAndBothWordings) {
  EXPECT_TRUE(CheckFullIpsecDrMode(0, 1));
  CZephDevice* h = Halvex("h1");
  auto* domain = Own(new CVpnDomain("d1", 7, nullptr));
  domain->SetSasGenerationByIke(1);
  ASSERT_EQ(1u, GetZephDeviceList()->size());
  ASSERT_EQ(1u, GetDomainViewDomainList()->size());
  EXPECT_TRUE(CheckFullIpsecDrMode(1, 1));
  const struct {
    const char* what;
    std::function<void()> make, undo;
    unsigned check, activation;
  } cases[] = {
      {"x forward", [&] { h->m_xPolicy = "Forward"; }, [&] { h->m_xPolicy = "Cipher"; }, 731, 689},
      {"x forward, lower case, passes; u forward refuses", [&] { h->m_xPolicy = "forward"; h->m_uPolicy = "Forward"; },
       [&] { h->m_xPolicy = h->m_uPolicy = "Cipher"; }, 731, 689},
      {"crl", [&] { h->m_crlPolicy = "relaxed"; }, [&] { h->m_crlPolicy = "strict"; }, 798, 801},
      {"not halvex", [&] { h->SetDeviceModel(ModelZeph); }, [&] { h->SetDeviceModel(ModelHalvex); }, 730, 688},
      {"no ike", [&] { domain->SetSasGenerationByIke(0); }, [&] { domain->SetSasGenerationByIke(1); }, 733, 719},
      {"not tunnel aes", [&] { domain->SetSecurityLevel(3); }, [&] { domain->SetSecurityLevel(7); }, 734, 721},
      {"ocsp not strict", [&] { domain->SetRole(64); domain->SetSasGenerationByIke(0); domain->SetOcspPolicy(0); },
       [&] { domain->SetRole(1); domain->SetSasGenerationByIke(1); }, 779, 800},
  };
  for (const auto& c : cases) {
    c.make();
    for (int wording : {1, 0}) {
      card_.ui.clear();
      EXPECT_FALSE(CheckFullIpsecDrMode(1, wording)) << c.what;
      EXPECT_EQ((std::vector<unsigned>{wording ? c.check : c.activation}), Ids()) << c.what;
    }
    c.undo();
    EXPECT_TRUE(CheckFullIpsecDrMode(1, 1)) << c.what;
  }
  // A Software Update domain and a strict OCSP domain are asked nothing more.
  domain->SetSasGenerationByIke(0);
  domain->SetSecurityLevel(3);
  for (std::uint32_t role : {16u, 64u}) {
    domain->SetRole(role);
    domain->SetOcspPolicy(1);
    EXPECT_TRUE(CheckFullIpsecDrMode(1, 1)) << role;
  }
  // Clients come before the domains; an older-kind device before everything, by its name.
  domain->SetRole(1);
  Own(new CVpnClientGroup("g", 1));
  card_.ui.clear();
  EXPECT_FALSE(CheckFullIpsecDrMode(1, 0));
  EXPECT_EQ((std::vector<unsigned>{IDS_FULLDR_ACTIVATE_CLIENTS}), Ids());
  h->SetDeviceModel(ModelZeph);
  Own(new CVpnDevice("jxb", 0x0A000002, 0xFFFFFF00, 0));
  card_.ui.clear();
  EXPECT_FALSE(CheckFullIpsecDrMode(1, 1));
  ASSERT_EQ(1u, card_.ui.messages().size());
  EXPECT_NE(std::string::npos, card_.ui.messages()[0].text.find("\"jxb\""));
}

TEST_F(ChecksTest, KeyNamesReservedAndCollisionsRenewed) {
  CVpnSystem* a1 = System("A", "KD000001", "KV000002", "KA000001");
  CVpnSystem* a2 = System("A", "KD000001", "KV000002", "KA000001");  // the same system twice
  KeyNameState& names = GetKeyNameState();
  names.freeKdNames = {"KD000001", "KD000009"};
  names.freeAesKdNames = {"KV000002"};
  names.freeKaNames = {"KA000001", "KA000001"};
  EXPECT_EQ(4, ReserveUsedKeyNames());  // a2 finds only the second "KA000001"
  EXPECT_EQ(std::vector<std::string>{"KD000009"}, names.freeKdNames);
  EXPECT_TRUE(names.freeAesKdNames.empty());
  EXPECT_TRUE(names.freeKaNames.empty());
  names = KeyNameState{};
  names.nextKdNumber = names.nextKaNumber = 100;

  EXPECT_EQ(0, RenewCollidingSystemKeys());  // instances of one system never collide
  CVpnSystem* b = System("B", "KD000050", "KD000001", "KA000051");  // B's second name is A's first
  EXPECT_EQ(2, RenewCollidingSystemKeys());  // A regenerated once, its second instance copied
  EXPECT_NE("KD000001", a1->GetKd().GetKdName());
  EXPECT_EQ(a1->GetKd().GetKdName(), a2->GetKd().GetKdName());
  EXPECT_EQ(a1->GetKa().GetKaName(), a2->GetKa().GetKaName());
  EXPECT_FALSE(a1->GetKd().GetKdValue().IsEmpty());
  EXPECT_EQ("KD000050", b->GetKd().GetKdName());
  EXPECT_EQ(0, RenewCollidingSystemKeys());
  // Keys not named yet collide with nothing.
  System("C", "", "", "");
  System("D", "", "", "");
  EXPECT_EQ(0, RenewCollidingSystemKeys());
  // The first in list order of the systems holding a name is renewed, once, though two others hold
  // it; an authentication key's name collides only with another one's.
  CVpnSystem* e = System("E", "KD000070", "KV000071", "KA000070");
  CVpnSystem* f = System("F", "KD000072", "KD000070", "KA000072");
  CVpnSystem* g = System("G", "KV000071", "KV000073", "KA000070");
  CVpnSystem* h = System("H", "KD000074", "KV000075", "KD000074");  // its Ka's name as another's Kd
  EXPECT_EQ(1, RenewCollidingSystemKeys());
  EXPECT_NE("KD000070", e->GetKd().GetKdName());
  EXPECT_NE("KA000070", e->GetKa().GetKaName());
  EXPECT_EQ("KD000070", f->GetKd().GetAesKdName());
  EXPECT_EQ("KV000071", g->GetKd().GetKdName());
  EXPECT_EQ("KA000070", g->GetKa().GetKaName());
  EXPECT_EQ("KD000074", h->GetKa().GetKaName());
  EXPECT_EQ(0, RenewCollidingSystemKeys());
  // A renewal that takes a name another system holds is renewed again.
  CVpnSystem* p = System("P", "KD000080", "KV000081", "KA000080");
  CVpnSystem* q = System("Q", "KD000082", "KD000080", "KA000082");  // Q's second name is P's first
  names.freeKdNames = {"KD000082"};                                  // Q's first, P's first new name
  EXPECT_EQ(2, RenewCollidingSystemKeys());
  EXPECT_NE("KD000080", p->GetKd().GetKdName());
  EXPECT_NE("KD000082", p->GetKd().GetKdName());
  EXPECT_EQ("KD000082", q->GetKd().GetKdName());
  EXPECT_EQ("KD000080", q->GetKd().GetAesKdName());
  EXPECT_EQ(0, RenewCollidingSystemKeys());
}

}  // namespace
