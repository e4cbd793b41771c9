/*
 * Runs device updates end to end against a simulator and reads back what each device received.
 * SetUp builds the application, document and task dialog; OpenCard must come next, because Equip
 * needs its slot and topology root to give a device keys and a place in the tree. Equip remembers
 * the key values by device name, and StartSim writes them into the simulator's settings, so
 * devices are added before it is called. RunAll and RunOne then pass their parameters to RunProc
 * through file-level globals, and ReadReceived parses the simulator's record.
 */
#include "update_run.h"

#include <QApplication>

#include <fstream>
#include <sstream>

#include "app/startup.h"
#include "document/devicetasks.h"
#include "document/update.h"
#include "kelvet/comrequest.h"
#include "kelvet/envelope.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/host.h"
#include "model/manager.h"
#include "model/clients.h"
#include "model/slotnumber.h"
#include "model/system.h"
#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "quendaltask/taskspages.h"
#include "quendaltask/tasks.h"
#include "model/zephdevice.h"
#include "sending/polling.h"
#include "sending/routes.h"
#include "sending/update.h"

namespace win = nbx::win;

namespace sendtest {

namespace {

// The loop variable is unsigned so that bytes from 0x80 up do not give a negative index; 0xA7
// becomes "a7".
std::string Hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string r;
  for (unsigned char c : b) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}
std::string Unhex(const std::string& h) {
  std::string r;
  // Testing i + 1 drops an odd last digit and keeps the empty string from wrapping the bound.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

// Execute takes a plain function, so the parameters and the choice between one device and all
// reach RunProc through these two; both are set before each Execute.
UpdateRunParameters* g_params = nullptr;
int g_single = 0;

unsigned RunProc(CQuendalTasks* tasks, std::int32_t) {
  g_params->tasks = tasks;
  CSendInterrogationsBeforeUpdate driver(g_params);
  if (g_single)
    driver.OneDevice_ClassesSendWithVersion(g_params);
  else
    driver.All_InterrogationsSend(g_params);
  return 0;
}

}  // namespace

void UpdateRun::SetUp() {
  scope = std::make_unique<nbx::ui::PresenterScope>(ui);
  port = nbx::test::freeUdpPort();
  // StartSim gives the simulator this same port, so both sides meet on it.
  nbx::registry::setDword(nbx::registry::Root::CurrentUser, nbx::kAppSnmpKey, "AgentPort",
                          static_cast<std::uint32_t>(port));
  app = std::make_unique<CQuendalApp>();
  nbx::test::MakeAppThreadObjects(*app);
  doc = std::make_unique<CQuendalDocument>();
  // The application gets a bare pointer; the fixture keeps ownership of the document and destroys
  // it before the application.
  app->m_pDocument = doc.get();
  dialog = std::make_unique<CQuendalTasksDialog>(home.path("logs/"), "Update");
  dialog->Create();
  dialog->ShowWindow(true);
  // These lists live outside the fixture, so results of an earlier test would otherwise still be
  // in them.
  SucceededDevices.clear();
  FailedDevices.clear();
  GetDocumentValues().updateAtDate = -1;
  GetUpdateRunState().leadingReleaseDelayMs = 3000;
  sendingScope = std::make_unique<ScopedDocumentHost>(sending);
}

bool UpdateRun::OpenCard(const std::string& module) {
  const bool opened = appCard.Open(*app, module);
  token = appCard.token();
  slot = appCard.slot();
  if (!opened) {
    ADD_FAILURE() << "the card on the application: " << appCard.failure();
    return false;
  }

  CVpnManager* m = CVpnManager::CreateRoot("manager", 0x7F000001, 2, 1, 600);
  if (!m) return false;
  SetLocalManager(m);
  DocumentRoot(RootSlotDomain) = GetDomainViewRootItem();
  // Equip hangs a device without an explicit parent under this item, so it has to exist before the
  // first device is added.
  topology = new CXelTreeItem(CXelTunnel::GetInstance(), nullptr);
  DocumentRoot(RootSlotTopology) = topology;
  modelHost().setViewRoot(RootTopology, topology);
  topology->AddChild(m);
  return true;
}

// Contents and card are released while the application still exists, since closing the card needs
// it, and the document host scope goes last. The null checks matter because the test framework
// calls TearDown even after a failed SetUp.
void UpdateRun::TearDown() {
  sim = nbx::test::Child();
  ClearAllInterrogations();
  if (doc) doc->DeleteContents();
  if (app) appCard.Close(*app);
  dialog.reset();
  doc.reset();
  app.reset();
  SetLocalManager(nullptr);
  sendingScope.reset();
}

CZephDevice* UpdateRun::AddDevice(const std::string& name, const std::string& address, int model,
                                  CXelTreeItem* parent, bool aes) {
  std::uint32_t a = 0;
  for (std::size_t p = 0, i = 0; i < 4; ++i) {
    a = (a << 8) | static_cast<std::uint32_t>(std::stoul(address.substr(p)));
    p = address.find('.', p) + 1;
  }
  CZephDevice* d = CZephDevice::Create(name, model, a, 0xFFFFFF00, a, 0xFFFFFF00, a, 0xFFFFFF00, a, 0xFFFFFF00, a,
                                       0xFFFFFF00, a, 0xFFFFFF00, 0x7F000001, 0, 1);
  return Equip(d, name, parent, aes);
}

COsmalDevice* UpdateRun::AddHalvex(const std::string& name, COsmalConf conf, CXelTreeItem* parent) {
  // conf is a copy, so the caller's configuration keeps its own name.
  conf.SetName(name);
  // The downcast holds because Equip returns the pointer it was given, or null after recording a
  // failure.
  return static_cast<COsmalDevice*>(Equip(CreateOsmalDevice(conf), name, parent, true));
}

CVlan Vlan(std::int32_t number, std::uint32_t address, std::vector<std::string> members) {
  CVlan v;
  v.m_number = number;
  v.m_address = address;
  v.m_mask = 0xFFFFFF00;
  v.m_dhcpServers = std::move(members);
  return v;
}

COsmalDevice* UpdateRun::AddPortedHalvex(const std::string& name, std::uint32_t adminAddress) {
  COsmalConf conf(2);
  conf.m_adminAddress = adminAddress;
  conf.m_adminMask = 0xFFFFFF00;
  conf.m_auditAddress = adminAddress;
  // a and b refer into the local conf, which AddHalvex takes by value; changes made after that
  // call must go through the device's own GetConf, as the VRRP VLANs do below.
  COsmalPort& a = *conf.GetPort(0);
  a.m_id = 1;
  a.m_interfaceA = 1;
  a.m_address = 0x0A000101;
  a.m_mask = 0xFFFFFF00;
  a.m_admin = {1, adminAddress, 0xFFFFFF00};
  a.m_ipsec = {1, 0x0A090001, 0xFFFF0000};
  a.m_vlans = {Vlan(10, 0x0A0A0001, {"sys-a", "ghost"})};
  a.m_vrrpInterface = 1;
  a.m_vrrpId = 7;
  a.m_vrrpAddress = 0x0A0001FE;
  a.m_vrrpMask = 0xFFFFFF00;
  COsmalPort& b = *conf.GetPort(1);
  b.m_id = 2;
  b.m_interfaceB = 1;
  b.m_address = 0x0A000201;
  b.m_mask = 0xFFFFFF00;
  COsmalDevice* h = AddHalvex(name, conf);
  if (!h) return nullptr;
  h->GetConf().GetPort(0)->SetVrrpVlans({Vlan(20, 0x0A140001)});  // a port's copy leaves them out
  // A second ported device in the same test reuses the system. Nothing here creates "ghost", so
  // that member stays without a system.
  if (!CVpnSystem::FindByName("sys-a")) CVpnSystem::Create("sys-a", 0x0A000063, 0xFFFFFFFF, 6);
  CVpnQuilGroup* q = CVpnQuilGroup::Create("quil-" + name, "Q-" + name, 0x0A640001, 0x0A6400FE, 30, 3600, 600);
  if (!q) return nullptr;
  q->SetDomainBit(33);
  q->RaiseHighestDomainNumber(33);
  doc->GetClassList().GetQuilGroups().Add(h, q);
  return h;
}

// Puts random key values on the card and keeps the same bytes by device name for StartSim, so that
// card and simulator agree. AES mode takes two keys of 32 bytes, DES3 one of 24 and an empty
// second key. Names must be unique within a test, as a repeated one replaces the stored values.
CZephDevice* UpdateRun::Equip(CZephDevice* d, const std::string& name, CXelTreeItem* parent, bool aes) {
  if (!d) {
    ADD_FAILURE() << "device " << name;
    return nullptr;
  }
  CCryptoSession* session = app->SlotCryptoSession(slot);
  const std::string id = "KB" + name;
  if (aes) {
    kbc[name] = kelvet::soft::Random(32);
    kbi[name] = kelvet::soft::Random(32);
    CCryptoKey c = session->Key(CKeyProfile(KeyBase_Kbc, DevZeph, Buf(id)).Generate(), Buf(kbc[name]));
    CCryptoKey i = session->Key(CKeyProfile(KeyBase_Kbi, DevZeph, Buf(id)).Generate(), Buf(kbi[name]));
    d->SetBaseKeys(c, i);
    d->SetAesMode(1);
  } else {
    des3[name] = kelvet::soft::Random(24);
    CCryptoKey k = session->Key(CKeyProfile(KeyBase, DevZeph, Buf(id)).Generate(), Buf(des3[name]));
    d->SetBaseKeys(k, CCryptoKey());
    d->SetAesMode(0);
  }
  d->SetBaseKeyId(Buf(id));
  d->SetSlotNumber(slot);
  d->InitSlotResources();
  // StartSim writes the serial in this same form, so the two must change together.
  d->SetSerialNumber("SN-" + name);
  d->SetInstalled(1);
  d->SetUpdateNeededSecond(1);
  (parent ? parent : topology)->AddChild(d);
  doc->GetClassList().AddDevice(d);
  devices[name] = d;
  return d;
}

// Takes the first of the object's items under the topology root, or null when it has none there.
CXelTreeItem* UpdateRun::ItemOf(CXelObject* object) {
  const auto* items = object->GetTreeItems(topology);
  return items && !items->empty() ? items->front() : nullptr;
}

void UpdateRun::StartSim(const std::vector<SimDevice>& list) {
  std::string conf = home.path("sim.conf");
  std::ofstream f(conf);
  // Global settings, simGlobals included, have to come before the first device section.
  f << "agent_port = " << port << "\nrecord = " << home.path("received.txt") << "\nclasses = " << home.path("classes.txt")
    << "\n" << simGlobals;
  for (const SimDevice& s : list) {
    // The device is found by its administration address. Without a match the name stays empty, so
    // the section gets the serial "SN-" and no key lines.
    std::string name;
    for (auto& [n, d] : devices)
      if (FormatIpAddress(d->GetAdminAddress()) == s.address) name = n;
    f << "[device " << s.address << "]\nserial = SN-" << name << "\nversion = " << s.version << "\n";
    if (des3.count(name)) f << "des3 = " << Hex(des3[name]) << "\n";
    if (kbc.count(name)) f << "kbc = " << Hex(kbc[name]) << "\nkbi = " << Hex(kbi[name]) << "\n";
    f << s.extra;
  }
  // Closing flushes the settings to disk before the simulator is started on them.
  f.close();
  std::string log = home.path("sim.log");
  // A failed assertion leaves only this function; the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(nbx::test::startSimulator(sim, conf, log)) << "nbxsim did not start";
}

void UpdateRun::RunAll(int modifiedOnly) {
  // Static, so g_params still points to a live object after the return; the assignment below
  // clears what the previous run left.
  static UpdateRunParameters params;
  params = UpdateRunParameters{};
  params.classList = &doc->GetClassList();
  params.document = doc.get();
  params.modifiedOnly = modifiedOnly;
  g_params = &params;
  g_single = 0;
  CQuendalTasks tasks(dialog.get());
  tasks.Execute(0, RunProc);
}

void UpdateRun::RunOne(CVpnDevice* device) {
  static UpdateRunParameters params;
  params = UpdateRunParameters{};
  params.classList = &doc->GetClassList();
  params.document = doc.get();
  params.singleDevice = device;
  g_params = &params;
  g_single = 1;
  CQuendalTasks tasks(dialog.get());
  tasks.Execute(0, RunProc);
}

std::map<std::string, std::vector<Received>> UpdateRun::ReadReceived() {
  std::map<std::string, std::vector<Received>> out;
  std::ifstream in(home.path("received.txt"));
  std::string address, oid, hex;
  int syntax = 0;
  const std::string arc = KELVET_ARC ".";
  // Each record is four fields separated by blanks, with "-" for an empty value because extraction
  // cannot read an empty field. Entries keep the recorded order per address, and a missing file
  // gives an empty map.
  while (in >> address >> oid >> syntax >> hex) {
    if (oid.rfind(arc, 0) == 0) oid = oid.substr(arc.size());
    out[address].push_back({oid, syntax, hex == "-" ? std::string() : Unhex(hex)});
  }
  return out;
}

namespace {
// Rows are filled from 0, so the first empty label ends the search; the first row with the name
// wins, and -1 means none.
int RowOf(CQuendalTasksDialog& d, const std::string& name) {
  for (unsigned i = 0; i < 256; ++i) {
    std::string label = d.Sheet().m_tasks.GetTaskLabel(i);
    if (label == name) return static_cast<int>(i);
    if (label.empty()) break;
  }
  return -1;
}
}  // namespace

unsigned UpdateRun::RowState(const std::string& device) {
  int row = RowOf(*dialog, device);
  // 0xFFFF stands for a device without a row in the dialog.
  return row < 0 ? 0xFFFFu : dialog->Sheet().m_tasks.GetTaskState(static_cast<unsigned>(row));
}

std::string UpdateRun::RowStateLabel(const std::string& device) {
  int row = RowOf(*dialog, device);
  return row < 0 ? std::string() : dialog->Sheet().m_tasks.GetTaskStateLabel(static_cast<unsigned>(row));
}

std::vector<std::string> UpdateRun::RowMessages(const std::string&) { return {}; }

}  // namespace sendtest
