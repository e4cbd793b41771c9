// nbx-sample: a sample configuration for a home (scripts/run.sh, tests, benchmarks).
//
//   nbx-sample <user PIN file> <simulator settings file> <agent port> [domains [devices]]
//
// Writes "Configuration/nbx_data.nbx" of the home (NBX_HOME) through the document's own save: a
// root manager at 127.0.0.1, the domains, the devices (a ZEPH2, a ZEPH3 and a Halvex in turn, each
// Halvex behind the device before it) on loopback addresses from 127.0.0.2, each with a system
// behind it; the devices' base keys are made on the token "NBX" with values the simulator
// settings file (mode 0600) gives the simulated devices too, with their serials, their version
// records and what they know of the ZRT key set for the CIK and Register exchanges. The PIN is read
// from its file and never shown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "document/document.h"
#include "document/modelhost.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "keys/installed.h"
#include "keys/zrtkeys.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/base/appkeys.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/registry/registry.h"
#include "registration/database.h"
#include "document/selectivedisplay.h"

namespace {

constexpr std::uint16_t kTunnelAes = 7;

std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) r += {d[c >> 4], d[c & 15]};
  return r;
}

bool RandomBytes(std::size_t n, std::string& out) {
  out.assign(n, '\0');
  std::ifstream in("/dev/urandom", std::ios::binary);
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(n)));
}

std::string ReadSecret(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A Halvex device as the console makes one: its addresses on two ports, interface A carrying the
// administration, supervision and audit roles, interface B the IPsec role.
CZephDevice* NewHalvex(const std::string& name, std::uint32_t net, std::uint32_t admin) {
  COsmalConf conf(2);
  conf.SetName(name);
  conf.m_adminAddress = conf.m_supervisionAddress = conf.m_auditAddress = admin;
  conf.m_adminMask = conf.m_supervisionMask = conf.m_auditMask = 0xFFFFFFFF;
  conf.m_ipsecAddress = net + 0x82;
  conf.m_ipsecMask = 0xFFFFFFFF;
  conf.m_managerAddress = 0x7F000001;
  COsmalPort* a = conf.GetPort(0);
  a->m_id = 1;
  a->m_interfaceA = 1;
  a->m_address = net + 1;
  a->m_mask = 0xFFFFFF00;
  a->m_admin = a->m_superv = a->m_audit = {1, admin, 0xFFFFFFFF};
  COsmalPort* b = conf.GetPort(1);
  b->m_id = 2;
  b->m_interfaceB = 1;
  b->m_address = net + 0x81;
  b->m_mask = 0xFFFFFF80;
  b->m_ipsec = {1, conf.m_ipsecAddress, 0xFFFFFFFF};
  return CreateOsmalDevice(conf);
}

int Fail(const std::string& what) {
  std::cerr << "nbx-sample: " << what << "\n";
  return 1;
}

struct Model {
  int model;
  int aes;
  const char* kind;
  const char* version;
};
constexpr Model kModels[3] = {{ModelZeph2, 1, "zeph2-", "04.02.10"},
                              {ModelZeph3, 1, "zeph3-", "05.04.01"},
                              {ModelHalvex, 1, "halvex-", "06.01.10"}};

}  // namespace

// What the devices know of the ZRT key set: the CIK exchange's KAUTHCLI and KRSATCIK public key
// ("<modulus hex> <exponent hex>"), the Register's KMASTCA and KMASTCC.
struct DeviceZrtKeys {
  std::string kauthcli, krsatcik, kmastca, kmastcc;
};

// The ZRT key set on the token, as a ZRT key CD-ROM brings it (token objects found by their
// CKA_ID): two RSA-2048 pairs and six 32-byte secrets, the Register's KMASTCC and the KMASTTC an AES
// wrapping key, the others signing secrets.
bool MakeZrtKeySet(CCryptoSession& session, DeviceZrtKeys& keys) {
  CK_FUNCTION_LIST_PTR f = CPkcsContext::GetInstancePkcsContext()->GetFunctionList();
  CK_BBOOL yes = CK_TRUE;
  for (int i = 0; i < kZrtKeyPairCount; ++i) {
    const CBuffer id = ZrtKeyId(i);
    CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 2048;
    unsigned char e[] = {1, 0, 1};
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits},
                          {CKA_PUBLIC_EXPONENT, e, 3}, {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_EXTRACTABLE, &yes, 1},
                           {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()}};
    CK_OBJECT_HANDLE hp = 0, hq = 0;
    if (f->C_GenerateKeyPair(session, &gen, pub, 5, priv, 4, &hp, &hq) != CKR_OK) return false;
    if (std::string(kZrtKeyLabels[i]) != "KRSATCIK") continue;
    std::string modulus(512, '\0'), exponent(16, '\0');
    CK_ATTRIBUTE numbers[] = {{CKA_MODULUS, modulus.data(), modulus.size()},
                              {CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()}};
    if (f->C_GetAttributeValue(session, hp, numbers, 2) != CKR_OK) return false;
    modulus.resize(numbers[0].ulValueLen);
    exponent.resize(numbers[1].ulValueLen);
    keys.krsatcik = Hex(modulus) + " " + Hex(exponent);
  }
  for (int i = kZrtKeyPairCount; i < kZrtKeyLabelCount; ++i) {
    const std::string label = kZrtKeyLabels[i];
    const bool wrapping = label == "KMASTCC" || label == "KMASTTC";
    std::string value;
    if (!RandomBytes(32, value)) return false;
    if (label == "KAUTHCLI") keys.kauthcli = value;
    if (label == "KMASTCA") keys.kmastca = value;
    if (label == "KMASTCC") keys.kmastcc = value;
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = wrapping ? CKK_AES : CKK_GENERIC_SECRET;
    const CBuffer id = ZrtKeyId(i);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},
                        {CKA_KEY_TYPE, &type, sizeof type},
                        {wrapping ? CKA_WRAP : CKA_SIGN, &yes, 1},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_EXTRACTABLE, &yes, 1},
                        {CKA_VALUE, value.data(), value.size()},
                        {CKA_ID, const_cast<unsigned char*>(id.Data()), id.Size()}};
    CK_OBJECT_HANDLE h = 0;
    if (f->C_CreateObject(session, t, 7, &h) != CKR_OK) return false;
  }
  return true;
}

int main(int argc, char** argv) {
  if (argc < 4) return Fail("usage: nbx-sample <user PIN file> <simulator settings file> <agent port> [domains [devices]]");
  const std::string pinFile = argv[1], simFile = argv[2];
  const int agentPort = std::atoi(argv[3]);
  const int domainCount = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const int deviceCount = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  if (agentPort <= 0 || agentPort > 65535) return Fail("bad agent port");
  const std::string pin = ReadSecret(pinFile);
  if (pin.empty()) return Fail("no PIN in " + pinFile);

  CQuendalApp app;
  DocumentModelHostOf<DefaultModelHost> host;
  ScopedModelHost scope(host);
  if (!CPkcsContext::CreateInstance() || !CCryptoService::Open()) return Fail("cannot open the card layer");
  int index = -1;
  if (!CCryptoSession::GetQorvSlotNumber("NBX", index)) return Fail("no token \"NBX\"");
  auto session = std::make_unique<CCryptoSession>(index);
  auto* pinBytes = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
  if (CPkcsContext::GetInstancePkcsContext()->GetFunctionList()->C_Login(*session, CKU_USER, pinBytes, pin.size()) !=
      CKR_OK)
    return Fail("the token refused the PIN");
  host.setSlotCryptoSession(0, session.get());
  // The manager key "KNBX" the console finds at its start-up (made here when the token has none).
  CCryptoKey knbx;
  try {
    knbx = session->Find(CBuffer("KNBX", 4));
    if (!knbx.GetHandle()) knbx = session->Key(CKeyProfile(KeyNbx, NoEnv, CBuffer("KNBX", 4)).Generate());
  } catch (const std::exception&) {
    return Fail("cannot find or make the manager key");
  }
  host.setSlotManagerKey(0, knbx.GetHandle());
  SetMainCryptoSessionIndex(0);
  SetCryptoSlotCount(1);

  // The devices answer on this port of their loopback addresses; the workstation is the manager.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "AgentPort",
                          static_cast<std::uint32_t>(agentPort));
  nbx::registry::setString(nbx::registry::Root::LocalMachine, nbx::kAppKey, "LocalAddress", "127.0.0.1");

  // The installed ZRT key CD-ROM: the Register's keys on the token, their values for the devices.
  DeviceZrtKeys zrt;
  if (!MakeZrtKeySet(*session, zrt)) return Fail("cannot make the ZRT key set");
  if (!SetInstalledValue(kZodPersoKeysValue, "SAMPLE ZRT CDROM")) return Fail("cannot record the ZRT key set");

  int code = 0;
  std::string sim = "agent_port = " + std::to_string(agentPort) + "\n";
  std::string registered;  // "register.db": a device's administration address and its serial per line
  {
    // The document first: its construction empties the roots.
    CQuendalDocument doc;
    ResetSelectiveDisplayFamilies();
    CVpnManager* manager = CVpnManager::CreateRoot("manager", 0x7F000001, 30, 3, 600);
    if (!manager) return Fail("cannot make the manager");
    CXelTreeItem* domains = GetDomainViewRootItem();
    auto* topology = new CXelTreeItem(GetInternet(), nullptr);
    // The workstation in the topology: the update run reaches the devices from it.
    topology->AddChild(manager);
    DocumentRoot(RootSlotDomain) = domains;
    DocumentRoot(RootSlotTopology) = topology;
    std::vector<CXelTreeItem*> domainItems;
    // Tunnel AES domains: every device of the sample has full-AES cryptography, which a DES3
    // domain refuses.
    for (int i = 0; i < domainCount; ++i) {
      CVpnDomain* d = CVpnDomain::Create("domain" + std::to_string(i + 1), kTunnelAes);
      if (!d) return Fail("cannot make a domain");
      domainItems.push_back(domains->AddChild(d));
    }
    CXelTreeItem* previous = nullptr;
    std::vector<CZephDevice*> made;
    for (int i = 0; i < deviceCount && code == 0; ++i) {
      const Model& m = kModels[i % 3];
      const std::uint32_t admin = 0x7F000002u + static_cast<std::uint32_t>(i);
      const std::uint32_t net = 0x0A000000u + (static_cast<std::uint32_t>(i) << 8);
      const std::string name = m.kind + std::to_string(i / 3 + 1);
      CZephDevice* z = m.model == ModelHalvex
                           ? NewHalvex(name, net, admin)
                           : CZephDevice::Create(name, m.model, net + 1, 0xFFFFFF00, net + 0x81, 0xFFFFFF80, net + 2,
                                                 0xFFFFFFFF, admin, 0xFFFFFFFF, admin, 0xFFFFFFFF, admin, 0xFFFFFFFF,
                                                 0x7F000001, 0, 1);
      if (!z) return Fail("cannot make a device");
      z->SetAesMode(m.aes);
      // The ZEPH2 carries only AES traffic keys: a ZEPH2 on AES base keys that also took DES3 ones
      // would get its base key in its class records' DES3 key fields, which it does not fit.
      if (m.model == ModelZeph2) z->SetFullAesCryptography();
      const std::string serial = "SN-SAMPLE-" + std::to_string(i + 1);
      z->SetSerialNumber(serial);
      // Personalised and answering: the simulated devices are installed.
      z->SetInstalled(1);
      registered += FormatIpAddress(admin) + " " + serial + "\n";
      // The version in the record of the device's kind; the ZRT keys of the CIK and Register exchanges.
      sim += "\n[device " + FormatIpAddress(admin) + "]\nserial = " + serial + "\nversion = " + m.version +
             "\nversion_record = " + (m.model == ModelHalvex ? "halvex" : "zeph") + "\nkauthcli = " + Hex(zrt.kauthcli) +
             "\nkrsatcik_rsa = " + zrt.krsatcik + "\nkmastca = " + Hex(zrt.kmastca) + "\nkmastcc = " + Hex(zrt.kmastcc) +
             "\n";
      const CBuffer id = z->GetBaseKeyId();
      if (m.aes) {
        std::string kbc, kbi;
        if (!RandomBytes(32, kbc) || !RandomBytes(32, kbi)) return Fail("no random bytes");
        CKeyProfile pc(KeyBase_Kbc, DevZeph, id), pi(m.model == ModelHalvex ? KeyBase_KbiSHA256 : KeyBase_Kbi, DevZeph, id);
        if (!session->Key(pc.Generate(), CBuffer(kbc.data(), kbc.size())).GetHandle() ||
            !session->Key(pi.Generate(), CBuffer(kbi.data(), kbi.size())).GetHandle())
          code = Fail("cannot make a base key");
        sim += "kbc = " + Hex(kbc) + "\nkbi = " + Hex(kbi) + "\n";
      } else {
        std::string des3;
        if (!RandomBytes(24, des3)) return Fail("no random bytes");
        CKeyProfile p(KeyBase, DevZeph, id);
        if (!session->Key(p.Generate(), CBuffer(des3.data(), des3.size())).GetHandle())
          code = Fail("cannot make a base key");
        sim += "des3 = " + Hex(des3) + "\n";
      }
      made.push_back(z);
      // A Halvex sits behind the device before it, ahead of that device's system, where a script
      // import places it (devices are created before systems).
      const bool behind = m.model == ModelHalvex && previous;
      CXelTreeItem* item = behind ? previous->AddChild(z, TVI_FIRST_ITEM) : topology->AddChild(z);
      CXelTreeItem* domainItem = domainItems[static_cast<std::size_t>(i) % domainItems.size()];
      CXelTreeItem* domainDeviceItem = domainItem->AddChild(z);
      CVpnSystem* s = CVpnSystem::Create("host" + std::to_string(i + 1), net + 0x10, 0xFFFFFFFF, 6);
      if (!s) return Fail("cannot make a system");
      item->AddChild(s);
      domainDeviceItem->AddChild(s);
      // Every device is also in the first domain, whose classes they share.
      if (domainItem != domainItems.front()) domainItems.front()->AddChild(z)->AddChild(s);
      previous = item;
    }
    // Each device finds the keys just made, from one listing of the token.
    {
      const CBaseKeyIndexScope keyIndex;
      for (CZephDevice* z : made)
        if (code == 0 && !z->LookUpBaseKeys(0)) code = Fail("the base keys of " + std::string(z->GetName()) + " are not found");
    }
    if (code == 0) {
      const std::string folder = nbx::paths::join(nbx::paths::home(), "Configuration");
      std::filesystem::create_directories(folder);
      const std::string path = nbx::paths::join(folder, "nbx_data.nbx");
      app.m_CmdInfo.m_strDefaultDocumentPath = path;
      app.m_pDocument = &doc;
      doc.SetPathName(path);
      doc.GroupsFileName() = path + "grp";
      DocumentFileError error;
      if (!doc.WriteDocument(path, &error)) code = Fail("cannot write " + path);
      const std::string database = GetRegisterDatabaseFilePath();
      if (code == 0 && !nbx::files::replaceFile(database, registered, 0644)) code = Fail("cannot write " + database);
      SetOpeningDocument(1);
      doc.DeleteContents();
      SetOpeningDocument(0);
      app.m_pDocument = nullptr;
    }
  }
  host.setSlotManagerKey(0, 0);
  host.setSlotCryptoSession(0, nullptr);
  session.reset();
  CCryptoService::Close();
  CPkcsContext::DeleteInstance();
  if (code) return code;
  // The simulator's settings hold the key values: readable by the user alone.
  const int fd = ::open(simFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot write " + simFile);
  ::fchmod(fd, 0600);
  const bool written = ::write(fd, sim.data(), sim.size()) == static_cast<ssize_t>(sim.size());
  ::close(fd);
  return written ? 0 : Fail("cannot write " + simFile);
}
