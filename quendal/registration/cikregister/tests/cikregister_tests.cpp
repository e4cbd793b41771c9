// The CIK and Register commands of the topology view against nbxsim: the personalisation keys on
// the software token, the exchanges run through the view's commands, the device's new base keys
// then used by a secured GET; the trap table's requests run by the view's notification handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "app/accessors.h"
#include "app/commandids.h"
#include "app/console.h"
#include "app/frameparts.h"
#include "app/helpers.h"
#include "app/startup.h"
#include "cikregister/viewhandler.h"
#include "keys/installed.h"
#include "document/document.h"
#include "../src/exchangestrings.h"
#include "blacklist.h"
#include "platform/tools/base_dialog.h"
#include "cikregister/hooks.h"
#include "update_run.h"
#include "loggedinuser.h"
#include "model/manager.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/pkcscontext.h"
#include "kelvet/snmpmibobject.h"
#include "pending/pendingrequests.h"
#include "platform/ipc/ipc.h"
#include "platform/testing/gui.h"
#include "platform/win/win.h"
#include "registration/anomalies.h"
#include "registration/cikregister.h"
#include "registration/database.h"
#include "registration/traps.h"
#include "sending/polling.h"
#include "sendingdlg/multipledlg.h"
#include "sendingdlg/resource.h"
#include "document/devicetasks.h"
#include "quendaltask/tasks.h"
#include "views/registrationhost.h"
#include "views/treeview.h"
#include "model/zephdevice.h"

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
    console = std::make_unique<CConsoleInstallation>();  // the console's wiring, as main() has it
    ASSERT_TRUE(dynamic_cast<nbx::cikregister::CViewExchangeHost*>(&nbx::cikregister::ExchangeHost()));
    ASSERT_TRUE(OpenCard());
    ui.answerMessages({nbx::ui::kIdYes});  // the relay is not running: the link opens all the same
    ASSERT_TRUE(app->OpenTrapLink());
    app->m_nCryptoSlotCount = 1;
    SetCryptoSlotCount(1);
    // The transport keys that a ZEPH2's or MORL's base key is wrapped under once registered.
    CCryptoSession* s = app->SlotCryptoSession(slot);
    CCryptoKey trc = s->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf("KNBXTRC")).Generate());
    CCryptoKey tri = s->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf("KNBXTRI")).Generate());
    SetTokenKeys(trc.GetHandle(), tri.GetHandle());
    MakePersoKeys();
    ASSERT_TRUE(SetInstalledValue(kZodPersoKeysValue, "ZRT CD"));
    std::string label;
    ASSERT_TRUE(CheckZodPersoKeysInstalled(label));
    SetCikMaxAttempts(3);
    SetRegisterMaxAttempts(3);
    app->m_nCikMaxAttempts = app->m_nRegisterMaxAttempts = 3;
    // Send CIK, Register, Send CIK and Register, the updates.
    nbx::test::LogInUserWithRights(*app, {28, 29, 30, 25});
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
                          {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
                          {CKA_ID, const_cast<char*>(label), std::strlen(label)}};
      CK_OBJECT_HANDLE h = 0;
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, t, 7, &h)) << label;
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
                           {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
                           {CKA_ID, const_cast<char*>(label), std::strlen(label)}};
      CK_OBJECT_HANDLE h = 0;
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, rt, 14, &h));
      CK_ATTRIBUTE pt[] = {{CKA_CLASS, &pub, sizeof pub},   {CKA_KEY_TYPE, &rsa, sizeof rsa},
                           {CKA_VERIFY, &yes, 1},           {CKA_TOKEN, &no, 1},
                           {CKA_MODULUS, n.data(), n.size()}, {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                           {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
                           {CKA_ID, const_cast<char*>(label), std::strlen(label)}};
      ASSERT_EQ(CKR_OK, f->C_CreateObject(*s, pt, 8, &h));
    }
  }

  // The settings lines of a device that speaks the CIK and Register exchanges.
  // Without `cik` the device refuses every CIK exchange.
  std::string Exchanges(const std::string& serial, bool cik = true) {
    std::string lines = "serial = " + serial + "\nkmastca = " + Hex(kmastca) + "\nkmastcc = " + Hex(kmastcc) + "\n";
    if (cik) lines += "kauthcli = " + Hex(kauthcli) + "\nkrsatcik = " + home.path("krsatcik.pem") + "\n";
    return lines;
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
    win::HWND w = win::CreateMessageWindow([&](win::HWND h, unsigned m, win::WPARAM wp, win::LPARAM lp) -> win::LRESULT {
      if (m == 30000) code = CComResponse(wp).ReportCode();
      return win::DefWindowProc(h, m, wp, lp);
    });
    CComRequestAES get(d->GetSlotNumber(), SNMP_PDU_GET, FormatIpAddress(d->GetAdminAddress()).c_str(), DevZeph, 2,
                       0, d->GetPrimaryBaseKey(), d->GetSecondBaseKey(), w, 30000, 0, GetExchangeOptions(d));
    static const SSnmpMibObjectProfile version = {KELVET_ARC ".128.1", SNMP_SYNTAX_OCTETS};
    get << CSnmpMibObject(version, ".0");
    get.Flush();
    PumpUntil([&] { return code != -1; });
    win::DestroyWindow(w);
    return code;
  }

  // A request of the trap table as the relay writes it, then its notification to the view.
  void PutTrap(unsigned i, std::uint32_t trap, const std::string& address, const std::string& data,
               std::uint32_t rfu = 0) {
    app->WaitForSharedMemoryMutex();
    TrapTable* t = GetTrapTable();
    TrapTableEntry& e = t->entries[i];
    if (e.status == kTrapStatusFree) ++t->header.usedCount;
    e = {};
    e.time = 1700000000;
    e.trap = trap;
    std::memcpy(e.ipAddress, address.data(), std::min(address.size(), sizeof e.ipAddress));
    std::memcpy(e.data, data.data(), std::min(data.size(), sizeof e.data));
    e.status = kTrapStatusPending;
    e.rfu = rfu;
    app->ReleaseSharedMemoryMutex();
    win::PostMessage(win::hwndFromValue(t->header.window),
                     trap == kTrapCikRequest ? WM_USER_CIK_REQUEST : WM_USER_REGISTER_REQUEST, i, 0);
  }
  std::uint32_t Status(unsigned i) { return GetTrapTable()->entries[i].status; }

  std::string kauthcli, kdcikmas, kmastca, kmastcc, kmastta, kmasttc;
  std::unique_ptr<CConsoleInstallation> console;
};

TEST_F(CikRegister, SendCikThenRegisterThroughTheViewAndTheNewKeysServeTheNextRequest) {
  CZephDevice* d = Device("z3", "127.0.0.2", 4);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3"))});
  auto view = MakeView();
  Select(*view, d);

  nbx::ui::CmdUI cik(33106);
  ViewRegistrationHost().OnUpdateSendCik(*view, cik);
  EXPECT_TRUE(cik.enabled);
  std::size_t before = ui.messages().size();
  ViewRegistrationHost().OnSendCik(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_CIK_SENT, before));
  EXPECT_NE(std::string::npos, ui.messages().back().text.find("\"z3\""));

  const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
  before = ui.messages().size();
  ViewRegistrationHost().OnRegister(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_DEVICE_REGISTERED, before)) << (ui.messages().empty() ? "" : ui.messages().back().text);
  EXPECT_EQ("SN-Z3", d->GetSerialNumber());
  EXPECT_NE(oldKbc, d->GetPrimaryBaseKey());
  EXPECT_EQ(0x7F000002u, FindAddressBySerial("SN-Z3"));
  EXPECT_FALSE(HasPendingRegisterBaseKeys(d));
  EXPECT_EQ(Success, SecuredGet(d));

  // Once more: 62229 first; "No" changes nothing.
  ui.answerMessages({nbx::ui::kIdNo});
  before = ui.messages().size();
  ViewRegistrationHost().OnRegister(*view);
  ASSERT_GT(ui.messages().size(), before);
  EXPECT_EQ(nbx::cikregister::IDS_ALREADY_REGISTERED, ui.messages().back().stringId);
  EXPECT_FALSE(HasPendingRegisterBaseKeys(d));
}

TEST_F(CikRegister, SendCikAndRegisterRegistersAndAFailedRegisterKeepsTheOldKeys) {
  CZephDevice* d = Device("m3", "127.0.0.3", 7);
  // The second device answers the exchanges with a wrong master key: the Register fails there.
  CZephDevice* bad = Device("bad", "127.0.0.4", 4);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-M3")),
            sendtest::SimDevice("127.0.0.4", "04.02.10",
                                Exchanges("SN-BAD") + "kmastca = " + Hex(kelvet::soft::Random(32)) + "\n")});
  auto view = MakeView();
  Select(*view, d);
  std::size_t before = ui.messages().size();
  ViewRegistrationHost().OnSendCikAndRegister(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_DEVICE_REGISTERED, before));
  EXPECT_EQ("SN-M3", d->GetSerialNumber());
  EXPECT_EQ(Success, SecuredGet(d));

  const CCryptoKey oldKbc = bad->GetPrimaryBaseKey(), oldKbi = bad->GetSecondBaseKey();
  Select(*view, bad);
  before = ui.messages().size();
  ViewRegistrationHost().OnRegister(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_ERROR_ON_RESPONSE, before));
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
  ViewRegistrationHost().OnSendCik(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_REQUEST_ABORTED, before));
  bool blackBox = false;
  for (std::size_t i = before; i < ui.messages().size(); ++i) blackBox |= ui.messages()[i].stringId == nbx::cikregister::IDS_BOX_BLACK_LISTED;
  EXPECT_TRUE(blackBox);
  EXPECT_TRUE(ReadFile(GetAnomaliesLogPath()).empty());
}

// A device that sends an empty serial: the commands stay enabled for it, but its Register is refused
// while the to-register control is on (62308, then the aborted exchange's 62309) and its keys stay.
TEST_F(CikRegister, AnEmptySerialIsRefusedWhileTheToRegisterControlIsOn) {
  CZephDevice* d = Device("z3", "127.0.0.2", 4);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges(""))});
  app->m_bCikAndRegisterControlled = 1;
  auto view = MakeView();
  Select(*view, d);
  nbx::ui::CmdUI reg(33093);
  ViewRegistrationHost().OnUpdateRegister(*view, reg);
  EXPECT_TRUE(reg.enabled);
  const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
  const std::size_t before = ui.messages().size();
  ViewRegistrationHost().OnRegister(*view);
  ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_REQUEST_ABORTED, before));
  bool refused = false;
  for (std::size_t i = before; i < ui.messages().size(); ++i) refused |= ui.messages()[i].stringId == nbx::cikregister::IDS_BOX_NOT_TO_REGISTER;
  EXPECT_TRUE(refused);
  EXPECT_EQ(oldKbc, d->GetPrimaryBaseKey());
  EXPECT_FALSE(HasPendingRegisterBaseKeys(d));
  EXPECT_EQ(Success, SecuredGet(d));
}

// A serial that "register.db" cannot hold as it is (a line break would add an entry of the device's
// choosing, a leading blank is dropped when the file is read) refuses the Register with its box; the
// device keeps its keys and the database its entries.
TEST_F(CikRegister, ASerialTheRegisterDatabaseCannotHoldIsRefused) {
  CZephDevice* d = Device("z3", "127.0.0.2", 4);
  for (const std::string& serial : {std::string("SN-1\r\n127.000.000.009 FORGED"), std::string(" SN-2"),
                                   std::string("SN-3\nX")}) {
    SCOPED_TRACE(serial);
    sim.stop();
    StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("") + "serial_hex = " + Hex(serial) + "\n")});
    auto view = MakeView();
    Select(*view, d);
    const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
    const std::size_t before = ui.messages().size();
    ViewRegistrationHost().OnRegister(*view);
    ASSERT_TRUE(BoxShown(nbx::cikregister::IDS_REQUEST_ABORTED, before));
    bool refused = false;
    for (std::size_t i = before; i < ui.messages().size(); ++i)
      refused |= ui.messages()[i].stringId == nbx::cikregister::IDS_BOX_SERIAL_NOT_RECORDABLE;
    EXPECT_TRUE(refused);
    EXPECT_EQ(oldKbc, d->GetPrimaryBaseKey());
    EXPECT_TRUE(d->GetSerialNumber().empty());
    EXPECT_EQ(ReadFile(GetRegisterDatabaseFilePath()).find("FORGED"), std::string::npos);
    EXPECT_EQ(Success, SecuredGet(d));
  }
}

// The relay's Register requests in automatic mode: a ZEPH3 gets its CIK first (1057, then 1058), a
// ZEPH2 goes straight to the Register; each ends registered, its entry freed, its new keys working.
TEST_F(CikRegister, TrapRegisterRequestsRunTheCikStepForAZeph3AndNoneForAZeph2) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  CZephDevice* z2 = Device("z2", "127.0.0.3", 3);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3")),
            sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-Z2", false))});
  auto view = MakeView();
  app->m_bRegisterMode = 1;
  PutTrap(5, kTrapRegisterRequest, "127.0.0.2", "SN-Z3");
  PutTrap(6, kTrapRegisterRequest, "127.0.0.3", " SN-Z2 ");
  ASSERT_TRUE(PumpUntil([&] { return Status(5) == kTrapStatusFree && Status(6) == kTrapStatusFree; }))
      << Status(5) << " " << Status(6) << "\n" << ReadFile(GetAnomaliesLogPath());
  EXPECT_EQ("SN-Z3", z3->GetSerialNumber()) << z3->GetRegisterAttempts() << ReadFile(GetAnomaliesLogPath());
  EXPECT_EQ("SN-Z2", z2->GetSerialNumber());
  EXPECT_EQ(Success, SecuredGet(z3));
  EXPECT_EQ(Success, SecuredGet(z2));
  // The ZEPH2's device refuses CIK exchanges: none was tried.
  EXPECT_TRUE(ReadFile(GetAnomaliesLogPath()).empty());
}

// Manual mode: a device's Register request waits in the pending-requests window; its Execute runs
// it (a ZEPH3: its CIK first), the entry freed, the device registered, its new keys working.
TEST_F(CikRegister, ExecuteInThePendingRequestsWindowRegistersAWaitingRequest) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3"))});
  auto view = MakeView();
  app->m_bRegisterMode = 0;
  PutTrap(5, kTrapRegisterRequest, "127.0.0.2", "SN-Z3");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) Pump();
  ASSERT_EQ(kTrapStatusPending, Status(5));
  CViewCIKREGTrapsDialog* d = OnViewTrapRequests(0);
  ASSERT_NE(nullptr, d);
  nbx::ui::ListCtrl* list = d->RegisterList();
  ASSERT_EQ(1, list->GetItemCount());
  EXPECT_EQ("z3", list->GetItemText(0, 1));
  EXPECT_EQ("SN-Z3", list->GetItemText(0, 3));
  list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
  const CCryptoKey oldKbc = z3->GetPrimaryBaseKey();
  // While the keys are distributed over the card slots Execute does nothing.
  SetBackgroundOperation(kKeyDistributionFlag, 1);
  nbx::test::click(d, CViewCIKREGTrapsDialog::kIdExecute);
  SetBackgroundOperation(kKeyDistributionFlag, 0);
  EXPECT_EQ(kTrapStatusPending, Status(5));
  EXPECT_FALSE(HasPendingRegisterBaseKeys(z3));
  nbx::test::click(d, CViewCIKREGTrapsDialog::kIdExecute);
  ASSERT_TRUE(PumpUntil([&] { return Status(5) == kTrapStatusFree; }))
      << Status(5) << "\n" << ReadFile(GetAnomaliesLogPath());
  EXPECT_EQ("SN-Z3", z3->GetSerialNumber());
  EXPECT_EQ(0x7F000002u, FindAddressBySerial("SN-Z3"));
  EXPECT_NE(oldKbc, z3->GetPrimaryBaseKey());
  EXPECT_EQ(Success, SecuredGet(z3));
  EXPECT_TRUE(ReadFile(GetAnomaliesLogPath()).empty());
  EXPECT_EQ(0, list->GetItemCount());
  delete d;
}

// A row of the pending requests' window whose entry was freed meanwhile: Execute starts nothing,
// the entry stays free and the anomalies log empty (the checks never take a free entry).
TEST_F(CikRegister, ExecuteOnARowWhoseEntryWentMeanwhileStartsNothing) {
  Device("z3", "127.0.0.2", 4);
  auto view = MakeView();
  app->m_bCikMode = app->m_bRegisterMode = 0;
  PutTrap(5, kTrapCikRequest, "127.0.0.2", "SN-Z3");
  PutTrap(6, kTrapRegisterRequest, "127.0.0.2", "SN-Z3");
  ASSERT_TRUE(PumpUntil([&] { return Status(5) == kTrapStatusPending && Status(6) == kTrapStatusPending; }));
  CViewCIKREGTrapsDialog* d = OnViewTrapRequests(0);
  ASSERT_NE(nullptr, d);
  for (nbx::ui::ListCtrl* list : {d->CikList(), d->RegisterList()}) {
    ASSERT_EQ(1, list->GetItemCount());
    list->SetItemState(0, nbx::ui::kLvisSelected, nbx::ui::kLvisSelected);
    const unsigned entry = list == d->CikList() ? 5 : 6;
    ASSERT_TRUE(FreeSharedMemEntry(entry, 0));
    nbx::test::click(d, CViewCIKREGTrapsDialog::kIdExecute);
    Pump();
    EXPECT_EQ(kTrapStatusFree, Status(entry));
  }
  EXPECT_TRUE(ReadFile(GetAnomaliesLogPath()).empty()) << ReadFile(GetAnomaliesLogPath());
  CZephDevice* found = nullptr;
  app->WaitForSharedMemoryMutex();
  EXPECT_EQ(0, CheckCikTrapEntry(5, found));
  EXPECT_EQ(0, CheckRegisterTrapEntry(5, found));
  app->ReleaseSharedMemoryMutex();
  EXPECT_EQ(kTrapStatusFree, Status(5));
  EXPECT_EQ(0u, GetTrapTable()->header.usedCount);
  delete d;
}

// The update handlers' tests in their order, each failing one disabling the command.
TEST_F(CikRegister, TheUpdateHandlersDisableTheCommandsByTheirTests) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  CZephDevice* z2 = Device("z2", "127.0.0.3", 3);
  CZephDevice* card = Device("card", "127.0.0.4", 4);
  card->SetCikModeSmartCard();
  CZephDevice* off = Device("off", "127.0.0.5", 7);
  off->SetInstalled(0);
  CZephDevice* black = Device("black", "127.0.0.6", 4);
  black->SetSerialNumber("SN-BL");
  ASSERT_TRUE(AddSerialToBlackList("SN-BL"));
  auto view = MakeView();
  auto states = [&](CZephDevice* d) {
    Select(*view, d);
    std::string out;
    for (int id : {ID_SEND_CIK, ID_REGISTER, ID_SEND_CIK_AND_REGISTER}) {
      nbx::ui::CmdUI ui(id);
      if (id == ID_SEND_CIK) ViewRegistrationHost().OnUpdateSendCik(*view, ui);
      if (id == ID_REGISTER) ViewRegistrationHost().OnUpdateRegister(*view, ui);
      if (id == ID_SEND_CIK_AND_REGISTER) ViewRegistrationHost().OnUpdateSendCikAndRegister(*view, ui);
      out += ui.enabled ? '1' : '0';
    }
    return out;
  };
  // Send CIK, Register, Send CIK && Register.
  EXPECT_EQ("111", states(z3));
  EXPECT_EQ("010", states(z2));     // no CIK for a ZEPH2
  EXPECT_EQ("010", states(card));   // its CIK comes from a smart card
  EXPECT_EQ("000", states(off));    // uninstalled
  EXPECT_EQ("000", states(black));  // black-listed serial
  // A Register request of the device waiting in the trap table: Send CIK && Register is disabled,
  // Register only while the local manager is securized.
  PutTrap(20, kTrapRegisterRequest, "127.0.0.2", "SN-Z3");
  EXPECT_EQ("110", states(z3));
  static_cast<CVpnBaseManager*>(GetLocalManager(1))->SetSecurized(1);
  EXPECT_EQ("100", states(z3));
  static_cast<CVpnBaseManager*>(GetLocalManager(1))->SetSecurized(0);
  // No right, no command; the command handler asks it too.
  nbx::test::LogInUserWithRights(*app, {});
  EXPECT_EQ("000", states(z3));
  const std::size_t before = ui.messages().size();
  ViewRegistrationHost().OnSendCik(*view);
  ViewRegistrationHost().OnRegister(*view);
  EXPECT_EQ(before, ui.messages().size());
  EXPECT_FALSE(HasPendingRegisterBaseKeys(z3));
}

// "Retry..." of a family with an empty latest-results list says so and opens nothing; the
// black-list command opens its one dialog.
TEST_F(CikRegister, RetriesWithoutDevicesShow613TheirRightsAreAskedAndTheBlackListOpensOnce) {
  nbx::test::LogInUserWithRights(*app, {31, 32, 33, 34, 35, 36, 37, 38, 39});
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  auto view = MakeView();
  for (int family : {11, 13, 3}) {
    const std::size_t before = ui.messages().size();
    ViewRegistrationHost().RunMultipleRegister(*view, family, 1);
    ASSERT_EQ(before + 1, ui.messages().size());
    EXPECT_EQ(nbx::cikregister::IDS_NO_DEVICE_TO_ACT_ON, ui.messages().back().stringId);
  }
  EXPECT_EQ(nullptr, CBaseDialog::ActiveOperationDialog(4));
  static_cast<CVpnBaseManager*>(GetLocalManager(1))->SetSecurized(1);
  std::size_t before = ui.messages().size();
  ViewRegistrationHost().OnStartRestartSecureAdmin(*view, 1);
  ASSERT_EQ(before + 1, ui.messages().size());
  EXPECT_EQ(nbx::cikregister::IDS_NO_DEVICE_TO_ACT_ON, ui.messages().back().stringId);
  // The securization asks the rights of the ZEPH register family, "Update front end" those of the
  // updates; without them the commands are disabled and do nothing.
  auto enabled = [&](int id) {
    nbx::ui::CmdUI cmd(id);
    if (id == ID_UPDATE_FRONT_END)
      ViewRegistrationHost().OnUpdateUpdateFrontEnd(*view, cmd);
    else
      ViewRegistrationHost().OnUpdateStartRestartSecureAdmin(*view, cmd);
    return cmd.enabled;
  };
  Select(*view, z3);
  EXPECT_TRUE(enabled(33202) && enabled(33203) && enabled(33204));
  EXPECT_FALSE(enabled(33197));
  nbx::test::LogInUserWithRights(*app, {25});
  EXPECT_FALSE(enabled(33202) || enabled(33203) || enabled(33204));
  EXPECT_TRUE(enabled(33197));
  before = ui.messages().size();
  ViewRegistrationHost().OnStartRestartSecureAdmin(*view, 1);
  EXPECT_EQ(before, ui.messages().size());
  static_cast<CVpnBaseManager*>(GetLocalManager(1))->SetSecurized(0);
  ViewRegistrationHost().OnDevicesBlacklist(*view);
  CDeviceBlackListDialog* open = CDeviceBlackListDialog::Instance(0);
  ASSERT_NE(nullptr, open);
  ViewRegistrationHost().OnDevicesBlacklist(*view);
  EXPECT_EQ(open, CDeviceBlackListDialog::Instance(0));
  delete open;
}

// The console's own Register request (manual mode: it runs all the same, without a CIK step) is
// declined while a script import runs and handled once the import ended.
TEST_F(CikRegister, AConsoleRegisterRequestDeclinedDuringAnImportRunsAfterIt) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3", false))});
  auto view = MakeView();
  GetOperationMarkers().scriptImport = 1;
  PutTrap(8, kTrapRegisterRequest, "127.0.0.2", "SN-Z3", 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) Pump();
  EXPECT_EQ(kTrapStatusPending, Status(8));
  GetOperationMarkers().scriptImport = 0;
  ASSERT_TRUE(PumpUntil([&] { return Status(8) == kTrapStatusFree; }));
  EXPECT_EQ("SN-Z3", z3->GetSerialNumber());
  EXPECT_EQ(Success, SecuredGet(z3));
}

// A trap Register whose entry the operator removed while it ran: its answer still settles the
// device's keys (here the aborted exchange's new keys go and the old ones stay the device's).
TEST_F(CikRegister, ARemovedEntrysRegisterAnswerStillSettlesTheKeys) {
  CZephDevice* z2 = Device("z2", "127.0.0.3", 3);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-Z2", false))});
  auto view = MakeView();
  app->m_bRegisterMode = 1;
  const CCryptoKey oldKbc = z2->GetPrimaryBaseKey();
  PutTrap(9, kTrapRegisterRequest, "127.0.0.3", "SN-Z2");
  ViewRegistrationHost().OnTrapRegisterRequest(*view, 9);
  ASSERT_TRUE(HasPendingRegisterBaseKeys(z2));
  app->WaitForSharedMemoryMutex();
  FreeSharedMemEntry(9, 0);
  app->ReleaseSharedMemoryMutex();
  ASSERT_TRUE(PumpUntil([&] { return !HasPendingRegisterBaseKeys(z2); }));
  EXPECT_EQ(oldKbc, z2->GetPrimaryBaseKey());
  EXPECT_TRUE(z2->GetSerialNumber().empty());
  EXPECT_EQ(Success, SecuredGet(z2));
}

// While the keys are distributed over the card slots a device's request is left in the table; the
// relay's next notice runs it.
TEST_F(CikRegister, ATrapRequestWaitsWhileTheKeysAreDistributed) {
  CZephDevice* z2 = Device("z2", "127.0.0.3", 3);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-Z2", false))});
  auto view = MakeView();
  app->m_bRegisterMode = 1;
  PutTrap(9, kTrapRegisterRequest, "127.0.0.3", "SN-Z2");
  SetBackgroundOperation(kKeyDistributionFlag, 1);
  ViewRegistrationHost().OnTrapRegisterRequest(*view, 9);
  SetBackgroundOperation(kKeyDistributionFlag, 0);
  EXPECT_FALSE(HasPendingRegisterBaseKeys(z2));
  EXPECT_EQ(kTrapStatusPending, Status(9));
  ViewRegistrationHost().OnTrapRegisterRequest(*view, 9);
  EXPECT_TRUE(HasPendingRegisterBaseKeys(z2));
  ASSERT_TRUE(PumpUntil([&] { return !HasPendingRegisterBaseKeys(z2); }));
}

// Requests the checks refuse: the entry in anomaly with its line, one attempt gone in automatic mode.
TEST_F(CikRegister, RefusedTrapRequestsWriteTheirAnomalyLines) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  Device("z2", "127.0.0.3", 3);
  ASSERT_TRUE(AddSerialToBlackList("SN-BAD"));
  auto view = MakeView();
  app->m_bCikMode = 1;
  app->m_bRegisterMode = 1;
  struct Case {
    std::uint32_t trap;
    const char* address;
    const char* serial;
    const char* line;
  } cases[] = {
      {kTrapCikRequest, "127.0.0.9", "SN-X", "Request CIK - Not found device in NBX configuration. IPAdminAddress: 127.0.0.9."},
      {kTrapCikRequest, "127.0.0.2", "SN-BAD", "Request CIK - Serial number in black list. Serial number: SN-BAD."},
      {kTrapCikRequest, "127.0.0.3", "SN-Z2",
       "Request CIK - Device is not of the proper type in NBX configuration. Device name: z2 - IPAdminAddress: 127.0.0.3."},
      {kTrapRegisterRequest, "127.0.0.2", "SN-BAD", "Request Register - Serial number in black list. Serial number: SN-BAD."},
  };
  unsigned index = 10;
  for (const Case& c : cases) {
    const int cikBefore = z3->GetCikAttempts(), regBefore = z3->GetRegisterAttempts();
    PutTrap(index, c.trap, c.address, c.serial);
    ASSERT_TRUE(PumpUntil([&] { return (Status(index) & ~kTrapStatusFrozen) == kTrapStatusAnomaly; })) << c.line;
    EXPECT_NE(std::string::npos, ReadFile(GetAnomaliesLogPath()).find(c.line)) << ReadFile(GetAnomaliesLogPath());
    if (std::string(c.address) == "127.0.0.2") {
      EXPECT_NE(0u, Status(index) & kTrapStatusFrozen);
      EXPECT_EQ(c.trap == kTrapCikRequest ? cikBefore - 1 : cikBefore, z3->GetCikAttempts());
      EXPECT_EQ(c.trap == kTrapRegisterRequest ? regBefore - 1 : regBefore, z3->GetRegisterAttempts());
    }
    ++index;
  }
}

// A device that does not answer costs one attempt per request; without attempts left the entry is
// frozen in anomaly.
TEST_F(CikRegister, ASilentDeviceCostsAnAttemptAndIsFrozenWhenNoneIsLeft) {
  SetRegisterMaxAttempts(1);
  app->m_nRegisterMaxAttempts = 1;
  CZephDevice* z2 = Device("z2", "127.0.0.3", 3);
  z2->ResetRegisterAttempts();
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-Z2") + "silent = 1\n")});
  if (auto* m = GetLocalManager(1)) m->SetNumberOfAttempts(1);  // one try of 30 s
  auto view = MakeView();
  app->m_bRegisterMode = 1;
  const CCryptoKey oldKbc = z2->GetPrimaryBaseKey();
  PutTrap(7, kTrapRegisterRequest, "127.0.0.3", "SN-Z2");
  ASSERT_TRUE(nbx::test::waitFor(
      [&] {
        Pump();
        return (Status(7) & ~kTrapStatusFrozen) == kTrapStatusAnomaly;
      },
      std::chrono::seconds(120)));
  EXPECT_NE(0u, Status(7) & kTrapStatusFrozen);
  EXPECT_EQ(0, z2->GetRegisterAttempts());
  EXPECT_EQ(oldKbc, z2->GetPrimaryBaseKey());
  EXPECT_FALSE(HasPendingRegisterBaseKeys(z2));
  EXPECT_NE(std::string::npos, ReadFile(GetAnomaliesLogPath()).find("Request Register - Timeout on response from device: z2"));
}

// ---- the polling run's Register (operation 4) ----------------------------------------------------

TEST_F(CikRegister, TheRegisterRunRegistersTheAnsweringDeviceAndAFailedOneKeepsItsKeys) {
  CZephDevice* good = Device("good", "127.0.0.3", 7);
  CZephDevice* bad = Device("bad", "127.0.0.4", 7);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-GOOD")),
            sendtest::SimDevice("127.0.0.4", "04.02.10",
                                Exchanges("SN-BAD") + "kmastca = " + Hex(kelvet::soft::Random(32)) + "\n")});
  const CCryptoKey oldKbc = bad->GetPrimaryBaseKey(), oldKbi = bad->GetSecondBaseKey();
  SDeviceTaskEntryList entries{new SDeviceTaskEntry{good, 0}, new SDeviceTaskEntry{bad, 0}};
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 0, PollRegisterZeph, 30, 1, &entries, 0);
  RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1);
  FreeDeviceTaskEntries(entries);
  EXPECT_EQ(RowState("good"), kTaskStateCompleted);
  EXPECT_EQ(RowState("bad"), kTaskStateFailed);
  EXPECT_EQ(request.completedDevices, std::list<CVpnDevice*>{good});
  EXPECT_EQ(request.failedDevices, std::list<CVpnDevice*>{bad});
  EXPECT_EQ("SN-GOOD", good->GetSerialNumber());
  EXPECT_EQ(GetRegisteredSerial(good->GetAdminAddress()), "SN-GOOD");
  EXPECT_EQ(Success, SecuredGet(good));  // the new keys
  EXPECT_EQ(oldKbc, bad->GetPrimaryBaseKey());
  EXPECT_EQ(oldKbi, bad->GetSecondBaseKey());
  EXPECT_FALSE(HasPendingRegisterBaseKeys(bad));
  EXPECT_EQ(Success, SecuredGet(bad));  // the old keys still serve
  const auto listed = LatestResults(PollRegisterZeph);
  EXPECT_EQ(listed, std::vector<CZephDevice*>{bad});
  ClearLatestResults(PollRegisterZeph);
}

// The start/restart securization dialog's OK: each answering device's sysDescr serial goes into a
// console Register entry (rfu 1), handled at once without a CIK step even in automatic mode for a
// ZEPH3; a black-listed serial's entry stays in anomaly with the console's mark.
TEST_F(CikRegister, TheSecurizationDialogPlacesConsoleEntriesThatRegisterWithoutACik) {
  CZephDevice* z3 = Device("z3", "127.0.0.2", 4);
  CZephDevice* bl = Device("bl", "127.0.0.3", 4);
  ASSERT_TRUE(AddSerialToBlackList("SN-BL"));
  // Both devices refuse CIK exchanges: a CIK step would fail the Register.
  StartSim({sendtest::SimDevice("127.0.0.2", "04.02.10", Exchanges("SN-Z3", false) + "sysdescr = Sim [SN-Z3]\n"),
            sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-BL", false) + "sysdescr = Sim [SN-BL]\n")});
  ASSERT_TRUE(CreateTaskWindows(nullptr));
  auto view = MakeView();
  app->m_bRegisterMode = 1;
  nbx::test::LogInUserWithRights(*app, {28, 29, 30, 25, 31});
  const int cikAttempts = z3->GetCikAttempts();
  int listed = -1;
  nbx::test::forEachModal([&] { ViewRegistrationHost().OnStartRestartSecureAdmin(*view, 0); },
                          [&](QWidget* w) {
                            auto* d = dynamic_cast<CStartRestartAdministrationSecurizationDialog*>(w);
                            ASSERT_NE(nullptr, d);
                            d->AllList()->selectAll();
                            nbx::test::click(d, nbx::sendingdlg::IDC_SECURIZATION_ADD);
                            listed = d->SelectedList()->count();
                            nbx::test::click(d, nbx::ui::kIdOk);
                          });
  DestroyTaskWindows();
  EXPECT_EQ(2, listed);
  ASSERT_TRUE(PumpUntil([&] { return !z3->GetSerialNumber().empty(); })) << ReadFile(GetAnomaliesLogPath());
  EXPECT_EQ("SN-Z3", z3->GetSerialNumber());
  EXPECT_EQ(Success, SecuredGet(z3));
  EXPECT_EQ(cikAttempts, z3->GetCikAttempts());
  std::vector<unsigned> placed;
  FindSharedMemEntries(placed, kTrapRegisterRequest, z3->GetAdminAddress(), "");
  EXPECT_TRUE(placed.empty());
  FindSharedMemEntries(placed, kTrapRegisterRequest, bl->GetAdminAddress(), "");
  ASSERT_EQ(1u, placed.size());
  const TrapTableEntry& e = GetTrapTable()->entries[placed[0]];
  EXPECT_EQ(1u, e.rfu);
  EXPECT_EQ("SN-BL", TrapEntryDataText(e));
  EXPECT_EQ(kTrapStatusAnomaly, e.status & ~kTrapStatusFrozen);
  const std::string log = ReadFile(GetAnomaliesLogPath());
  EXPECT_EQ(std::string::npos, log.find("Request CIK")) << log;
  EXPECT_NE(std::string::npos, log.find("Request Register - Serial number in black list. Serial number: SN-BL.")) << log;
  EXPECT_TRUE(bl->GetSerialNumber().empty());
}

TEST_F(CikRegister, TheRegisterRunRefusesABlackListedSerialBeforeTheOtherLists) {
  CZephDevice* d = Device("listed", "127.0.0.3", 7);
  StartSim({sendtest::SimDevice("127.0.0.3", "04.02.10", Exchanges("SN-LISTED"))});
  app->m_SerialBlackList = {"SN-LISTED"};
  const CCryptoKey oldKbc = d->GetPrimaryBaseKey();
  SDeviceTaskEntryList entries{new SDeviceTaskEntry{d, 0}};
  SDeviceTaskRequest request;
  InitDeviceTaskRequest(request, 0, PollRegisterZeph, 30, 1, &entries, 0);
  RunMultiDeviceTasks(dialog.get(), doc.get(), &request, 1);
  FreeDeviceTaskEntries(entries);
  EXPECT_EQ(RowState("listed"), kTaskStateCancelled);  // the exchange stopped by its completion
  bool boxed = false;
  for (const auto& m : ui.messages())
    boxed |= m.text == "Device 127.0.0.3 with SN-LISTED serial number is in blacklist.";
  EXPECT_TRUE(boxed);
  EXPECT_EQ(oldKbc, d->GetPrimaryBaseKey());
  EXPECT_TRUE(d->GetSerialNumber().empty());
  app->m_SerialBlackList.clear();
  ClearLatestResults(PollRegisterZeph);
}

}  // namespace
