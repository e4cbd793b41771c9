// The CIK and Register commands of the topology view against nbxsim: the personalisation keys on
// the software token, the exchanges run through the view's commands, the device's new base keys
// then used by a secured GET; the trap table's requests run by the view's notification handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "app/accessors.h"
#include "app/helpers.h"
#include "cikregister/hooks.h"
#include "cikregister/install.h"
#include "fixture.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "platform/ipc/ipc.h"
#include "platform/win/win.h"
#include "registration/anomalies.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "views/treeview.h"

namespace {

namespace win = nbx::win;
using sendtest::Buf;

std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

std::string BnBytes(EVP_PKEY* k, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(k, name, &bn);
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CikRegister : public sendtest::UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    ASSERT_TRUE(nbx::cikregister::ModuleLoaded());
    ASSERT_TRUE(OpenCard());
    app->m_nCryptoSlotCount = 1;
    MakePersoKeys();
    std::string label;
    ASSERT_TRUE(CheckZodPersoKeysInstalled(label));
    SetCikMaxAttempts(3);
    SetRegisterMaxAttempts(3);
  }

  // The ten personalisation keys on the card, found by their labels; the values the devices know.
  void MakePersoKeys() {
    CCryptoSession* s = app->SlotCryptoSession(slot);
    auto* f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    auto secret = [&](const char* label, CK_KEY_TYPE type, CK_ATTRIBUTE_TYPE usage, const std::string& value) {
      CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
      std::string v = value;
      CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                          {CKA_KEY_TYPE, &type, sizeof type},
                          {usage, &yes, 1},
                          {CKA_TOKEN, &no, 1},
                          {CKA_VALUE, v.data(), v.size()},
                          {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
      CK_OBJECT_HANDLE h = 0;
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, t, 6, &h)) << label;
    };
    for (auto* k : {&kauthcli, &kdcikmas, &kmastca, &kmastcc, &kmastta, &kmasttc}) *k = kelvet::soft::Random(32);
    secret("KAUTHCLI", CKK_GENERIC_SECRET, CKA_SIGN, kauthcli);
    secret("KDCIKMAS", CKK_GENERIC_SECRET, CKA_SIGN, kdcikmas);
    secret("KMASTCA", CKK_GENERIC_SECRET, CKA_SIGN, kmastca);
    secret("KMASTCC", CKK_AES, CKA_WRAP, kmastcc);
    secret("KMASTTA", CKK_GENERIC_SECRET, CKA_SIGN, kmastta);
    secret("KMASTTC", CKK_AES, CKA_WRAP, kmasttc);
    EVP_PKEY* k = EVP_RSA_gen(2048);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, k);
    char* p = nullptr;
    long len = BIO_get_mem_data(bio, &p);
    std::ofstream(home.path("krsatcik.pem")) << std::string(p, static_cast<size_t>(len));
    BIO_free(bio);
    std::string n = BnBytes(k, "n"), e = BnBytes(k, "e"), d = BnBytes(k, "d"), p1 = BnBytes(k, "rsa-factor1"),
                p2 = BnBytes(k, "rsa-factor2"), e1 = BnBytes(k, "rsa-exponent1"), e2 = BnBytes(k, "rsa-exponent2"),
                c = BnBytes(k, "rsa-coefficient1");
    EVP_PKEY_free(k);
    for (const char* label : {"KRSAPERS", "KRSATCIK"}) {
      CK_OBJECT_CLASS priv = CKO_PRIVATE_KEY, pub = CKO_PUBLIC_KEY;
      CK_KEY_TYPE rsa = CKK_RSA;
      CK_ATTRIBUTE rt[] = {{CKA_CLASS, &priv, sizeof priv},          {CKA_KEY_TYPE, &rsa, sizeof rsa},
                           {CKA_SIGN, &yes, 1},                      {CKA_TOKEN, &no, 1},
                           {CKA_MODULUS, n.data(), n.size()},        {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                           {CKA_PRIVATE_EXPONENT, d.data(), d.size()}, {CKA_PRIME_1, p1.data(), p1.size()},
                           {CKA_PRIME_2, p2.data(), p2.size()},      {CKA_EXPONENT_1, e1.data(), e1.size()},
                           {CKA_EXPONENT_2, e2.data(), e2.size()},   {CKA_COEFFICIENT, c.data(), c.size()},
                           {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
      CK_OBJECT_HANDLE h = 0;
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, rt, 13, &h));
      CK_ATTRIBUTE pt[] = {{CKA_CLASS, &pub, sizeof pub},   {CKA_KEY_TYPE, &rsa, sizeof rsa},
                           {CKA_VERIFY, &yes, 1},           {CKA_TOKEN, &no, 1},
                           {CKA_MODULUS, n.data(), n.size()}, {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                           {CKA_LABEL, const_cast<char*>(label), std::strlen(label)}};
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, pt, 7, &h));
    }
  }

  // The settings lines of a device that speaks the CIK and Register exchanges.
  std::string Exchanges(const std::string& serial) {
    return "serial = " + serial + "\nkauthcli = " + Hex(kauthcli) + "\nkrsatcik = " + home.path("krsatcik.pem") +
           "\nkmastca = " + Hex(kmastca) + "\nkmastcc = " + Hex(kmastcc) + "\n";
  }

  CZephDevice* Device(const std::string& name, const std::string& address, int model) {
    CZephDevice* d = AddDevice(name, address, model, nullptr, true);
    d->SetCikModeNbx();
    d->SetSerialNumber(std::string());
    return d;
  }

  void Pump() {
    QApplication::processEvents();
    win::MSG m;
    while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&m);
  }
  // Pumps until `done` or 30 s.
  bool PumpUntil(const std::function<bool()>& done) {
    return nbx::test::waitFor(
        [&] {
          Pump();
          return done();
        },
        std::chrono::seconds(30));
  }
  // Pumps until a box with the id was shown after `before` boxes.
  bool BoxShown(unsigned id, std::size_t before) {
    return PumpUntil([&] {
      const auto all = ui.messages();
      for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].stringId == id) return true;
      return false;
    });
  }

  std::unique_ptr<CQuendalTopologyView> MakeView() {
    auto view = std::make_unique<CQuendalTopologyView>(doc.get());
    EXPECT_EQ(0, view->OnCreate());
    view->OnInitialUpdate();
    return view;
  }
  void Select(CQuendalTopologyView& view, CXelObject* object) {
    view.SelectItem(static_cast<HTreeItem>(ItemOf(object)->GetTreeItemHandle()));
  }

  // A secured GET of sysDescr with the device's current base keys; its report code.
  int SecuredGet(CZephDevice* d) {
    int code = -1;
    HWND w = win::CreateMessageWindow([&](HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
      if (m == 30000) code = CComResponse(wp).ReportCode();
      return win::DefWindowProc(h, m, wp, lp);
    });
    CComRequestAES get(d->GetSlotNumber(), SNMP_PDU_GET, FormatIpAddress(d->GetAdminAddress()).c_str(), DevZeph, 2,
                       0, d->GetPrimaryBaseKey(), d->GetSecondBaseKey(), w, 30000, 0, GetExchangeOptions(d));
    get << CSnmpMibObject(KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS);
    get.Flush();
    PumpUntil([&] { return code != -1; });
    win::DestroyWindow(w);
    return code;
  }

  std::string kauthcli, kdcikmas, kmastca, kmastcc, kmastta, kmasttc;
};

TEST_F(CikRegister, SendCikThenRegisterThroughTheViewAndTheNewKeysServeTheNextRequest) {
  CZephDevice* d = Device("z3", "127.0.0.2", 4);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3"))});
  auto view = MakeView();
  Select(*view, d);

  nbx::ui::CmdUI cik(33106);
  view->OnUpdateSendCik(cik);
  EXPECT_TRUE(cik.enabled);
  std::size_t before = ui.messages().size();
  view->OnSendCik();
  ASSERT_TRUE(BoxShown(61418, before));
  EXPECT_NE(std::string::npos, ui.messages().back().text.find("\"z3\""));

  const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
  before = ui.messages().size();
  view->OnRegister();
  ASSERT_TRUE(BoxShown(711, before)) << (ui.messages().empty() ? "" : ui.messages().back().text);
  EXPECT_EQ("SN-Z3", d->GetSerialNumber());
  EXPECT_NE(oldKbc, d->GetPrimaryBaseKey());
  EXPECT_EQ(0x7F000002u, FindAddressBySerial("SN-Z3"));
  EXPECT_FALSE(HasPendingRegisterBaseKeys(d));
  EXPECT_EQ(Success, SecuredGet(d));

  // Once more: 62229 first; "No" changes nothing.
  ui.answerMessages({nbx::ui::kIdNo});
  before = ui.messages().size();
  view->OnRegister();
  ASSERT_GT(ui.messages().size(), before);
  EXPECT_EQ(62229u, ui.messages().back().stringId);
  EXPECT_FALSE(HasPendingRegisterBaseKeys(d));
}

TEST_F(CikRegister, SendCikAndRegisterRegistersAndAFailedRegisterKeepsTheOldKeys) {
  CZephDevice* d = Device("m3", "127.0.0.3", 7);
  // The second device answers the exchanges with a wrong master key: the Register fails there.
  CZephDevice* bad = Device("bad", "127.0.0.4", 4);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-M3")),
            sendtest::SimDevice("127.0.0.4", "04.02.10",
                                Exchanges("SN-BAD") + "kmastcc = " + Hex(kelvet::soft::Random(32)) + "\n")});
  auto view = MakeView();
  Select(*view, d);
  std::size_t before = ui.messages().size();
  view->OnSendCikAndRegister();
  ASSERT_TRUE(BoxShown(711, before));
  EXPECT_EQ("SN-M3", d->GetSerialNumber());
  EXPECT_EQ(Success, SecuredGet(d));

  const CCryptoKey oldKbc = bad->GetPrimaryBaseKey(), oldKbi = bad->GetSecondBaseKey();
  Select(*view, bad);
  before = ui.messages().size();
  view->OnRegister();
  ASSERT_TRUE(BoxShown(710, before));
  EXPECT_EQ(oldKbc, bad->GetPrimaryBaseKey());
  EXPECT_EQ(oldKbi, bad->GetSecondBaseKey());
  EXPECT_FALSE(HasPendingRegisterBaseKeys(bad));
  EXPECT_TRUE(bad->GetSerialNumber().empty());
  EXPECT_EQ(Success, SecuredGet(bad));
}

TEST_F(CikRegister, ABlackListedSerialAbortsTheCikWithItsBoxAndNoAnomalyLine) {
  CZephDevice* d = Device("z3", "127.0.0.2", 4);
  ASSERT_TRUE(AddSerialToBlackList("SN-BL"));
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-BL"))});
  auto view = MakeView();
  Select(*view, d);
  std::size_t before = ui.messages().size();
  view->OnSendCik();
  ASSERT_TRUE(BoxShown(62309, before));
  bool blackBox = false;
  for (std::size_t i = before; i < ui.messages().size(); ++i) blackBox |= ui.messages()[i].stringId == 62262;
  EXPECT_TRUE(blackBox);
  EXPECT_TRUE(ReadFile(GetAnomaliesLogPath()).empty());
}

}  // namespace
