// The export of hand-built topologies into the two scripts, compared byte for byte with the
// fixtures, and those fixtures read back into an empty configuration giving the same topology.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../src/resource.h"
#include "apply_fixture.h"
#include "app/quendalapp.h"
#include "model/domain.h"
#include "model/osmaldevice.h"
#include "samples.h"
#include "scripts/export.h"
#include "scripts/reader.h"
#include "scripts/writer.h"

namespace {

// Gives the address as a number with a in the top byte: ip(10, 0, 0, 254) is 0x0A0000FE. Each part
// is made unsigned before the shift, since a first octet of 128 or more, such as 192, would
// overflow a signed int.
std::uint32_t ip(int a, int b, int c, int d) {
  return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(c) << 8 |
         static_cast<std::uint32_t>(d);
}

// Builds topologies by hand, exports them to two scripts and reads scripts back through the
// registry. The helpers attach objects under the fixture's topology and domain roots, and import()
// goes the other way, from one script file to the model.
class ExportTest : public ScriptApplyTest {
 public:
  CXelTreeItem* domainsRoot() { return roots_.domains; }
  // The domain view of the test is the fixture's domain root.
  void SetUp() override {
    // The base set-up comes first because the lines below use roots_.domains. The tunnel and
    // forward singletons become items of the domain root, where buildTopology() later looks for
    // the tunnel.
    ScriptApplyTest::SetUp();
    modelHost().setViewRoot(RootDomain, roots_.domains);
    roots_.domains->AddChild(CXelTunnel::GetInstance());
    roots_.domains->AddChild(CXelForward::GetInstance());
  }
  void TearDown() override {
    // The QoS rules are a global list that outlives the fixture, so they are emptied here;
    // otherwise one test's rules would show up in the next test's export.
    g_QosRules.RemoveAll();
    ScriptApplyTest::TearDown();
  }
  CZephDevice* device(const std::string& name, int model, std::uint32_t a, std::uint32_t b, CXelTreeItem* parent) {
    CZephDevice* d = CZephDevice::Create(name, model, a, 0xFFFFFF00, b, 0xFFFFFF00, b, 0xFFFFFF00, b, 0xFFFFFF00, b,
                                         0xFFFFFF00, b, 0xFFFFFF00, 0, 0, 2);
    EXPECT_NE(d, nullptr);
    d->SetInstalled(1);
    parent->AddChild(d);
    return d;
  }
  CVpnSystem* host(const std::string& name, std::uint32_t a, std::uint32_t m, CXelTreeItem* parent) {
    CVpnSystem* s = CVpnSystem::Create(name, a, m, 7);
    EXPECT_NE(s, nullptr);
    parent->AddChild(s);
    return s;
  }
  // Gives the object's first item below the root, by default the topology, or null when it has
  // none there. An object can stand in several places, so the root matters once a device is also
  // in a domain.
  CXelTreeItem* item(CXelObject* o, CXelTreeItem* root = nullptr) {
    const auto* items = o->GetTreeItems(root ? root : roots_.topology);
    return items && !items->empty() ? items->front() : nullptr;
  }

  // Every object kind: three device families, a host under two devices, a subnet, the stations,
  // clients, a QUIL group, domains with an OCSP one, a special domain and a QoS rule.
  void buildTopology() {
    CXelTreeItem* top = roots_.topology;
    CZephDevice* z2 = device("z2", ModelZeph2, ip(10, 0, 1, 1), ip(10, 1, 1, 1), top);
    CNetworkRoute route;
    route.fields[0] = ip(192, 168, 0, 0);
    route.fields[1] = ip(10, 0, 1, 254);
    route.fields[2] = 0xFFFF0000;
    route.fields[3] = 1;
    z2->GetRoutes().push_back(route);
    z2->SetComments("front gateway");
    CZephDevice* z3 = device("z3", ModelZeph3, ip(10, 0, 2, 1), ip(10, 1, 2, 1), item(z2));
    CVlan vlan;
    vlan.m_number = 12;
    vlan.m_address = ip(10, 12, 0, 1);
    vlan.m_mask = 0xFFFFFF00;
    z3->GetVlans().push_back(vlan);
    CZephDevice* z1 = device("z1", ModelZeph, ip(10, 0, 3, 1), ip(10, 0, 3, 1), top);
    z1->GetVlans().push_back(vlan);
    z1->SetManagerAddress(ip(10, 0, 0, 254));
    z1->SetGatewayToManager(ip(10, 0, 3, 254));
    CZephDevice* m3 = device("m3", ModelMorl3, ip(10, 0, 4, 1), ip(10, 1, 4, 1), top);
    m3->SetInstalled(0);
    m3->m_mtu = 1400;

    CVpnSystem* web = host("web", ip(10, 0, 2, 10), 0xFFFFFFFF, item(z3));
    // A second item for the same host, now behind z2 as well as z3. The scripts have to carry both
    // places, and the read-back test counts two items.
    item(z2)->AddChild(web);
    web->AddRole(0x40);
    web->GetPortFilter().allowed = 1;
    web->GetPortFilter().AddUnique(80);
    web->GetPortFilter().AddUnique(443);
    CVpnSystem* lan = host("lan", ip(10, 0, 5, 0), 0xFFFFFF00, item(z3));
    lan->SetComments("the office");
    host("root-host", ip(10, 0, 9, 9), 0xFFFFFFFF, top);

    CVpnSubManager* sub = CVpnSubManager::Create("sub", ip(10, 0, 0, 253), 0);
    top->AddChild(sub);
    CVpnYrt* yrt = CVpnYrt::Create("audit", ip(10, 0, 1, 50));
    item(z2)->AddChild(yrt);

    CVpnClientGroup* group = CVpnClientGroup::CreateWithIdentity("cg", 7);
    top->AddChild(group);
    CVpnClient* c1 = CVpnClient::Create("c1", ip(10, 0, 7, 1), group);
    c1->SetFileConfigurationGenerated();
    c1->SetCertificateData("first", "second");
    item(group)->AddChild(c1);
    CVpnClient* c2 = CVpnClient::Create("c2", 0, group);
    c2->SetInstallerConfigurationGenerated();
    item(group)->AddChild(c2);
    CVpnQuilGroup* quil = CVpnQuilGroup::FindOrCreateByName("q");
    quil->SetIdentityText("CN=q");
    quil->SetMinimum(ip(10, 9, 0, 1));
    quil->SetMaximum(ip(10, 9, 0, 99));
    quil->SetDeadPeerDetection(30);
    top->AddChild(quil);

    CXelTreeItem* domains = roots_.domains;
    const std::uint32_t one = 1, two = 2;
    CVpnDomain* d1 = CVpnDomain::Create("d1", 7, &one);
    d1->SetRole(1);
    d1->SetAllIpSecurization(1);
    // Goes ahead of the tunnel and forward items already under the root, and the second domain is
    // then inserted after this one.
    CXelTreeItem* d1Item = domains->AddChild(d1, TVI_FIRST_ITEM);
    CXelTreeItem* z3InDomain = d1Item->AddChild(z3);
    z3InDomain->AddChild(web);
    d1Item->AddChild(m3);
    d1Item->AddChild(group);
    CVpnDomain* d2 = CVpnDomain::Create("ocsp", 5, &two);
    d2->SetRole(0x40);
    // The host web serves the domain in two roles, so it also has to be a member of it. The item
    // under z2 below provides that; the security check refuses a server that no add_to_domain
    // names as its object.
    d2->SetRoleServer(web);
    d2->SetOcspPrimaryServer(web);
    d2->SetOcspPolicy(2);
    CXelTreeItem* d2Item = domains->AddChild(d2, d1Item);
    d2Item->AddChild(z2)->AddChild(web);
    // SetUp() already put the tunnel under the root, so this fetches that item and does not add a
    // second one.
    CXelTreeItem* tunnel = domains->FindOrAddChild(CXelTunnel::GetInstance());
    CXelTreeItem* forwarded = tunnel->AddChild(z2);
    forwarded->AddChild(CXelChannelA::Create())->AddChild(web);
    forwarded->AddChild(CXelChannelB::Create())->AddChild(lan);

    QoSRule rule;
    rule.sourceAddress = static_cast<std::int32_t>(ip(10, 0, 2, 0));
    // The rule stores addresses and masks as signed numbers, so 0xFFFFFF00 is held as -256 with
    // the same bits.
    rule.sourceMask = static_cast<std::int32_t>(0xFFFFFF00);
    rule.destinationPortLow = 80;
    rule.destinationPortHigh = 80;
    rule.protocol = 1;
    rule.dscp = 46;
    g_QosRules.AddTail(rule);
  }

  ScriptFilePaths paths(const std::string& stem) {
    return {home_.path(stem + "_network.xml"), home_.path(stem + "_security.xml")};
  }
  // Writes the fixtures instead of comparing when NBX_WRITE_FIXTURES is set.
  void expectFixture(const std::string& written, const std::string& fixture) {
    // With the variable set, the fresh export overwrites the fixture first and the comparison
    // below then reads the same bytes twice, so such a run passes whatever the export wrote.
    if (std::getenv("NBX_WRITE_FIXTURES")) std::filesystem::copy_file(written, FixturePath(fixture),
                                                                       std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(ReadBytes(written), ReadBytes(FixturePath(fixture))) << fixture;
  }
  // Reads one script and applies it. The registry is emptied first so that leftovers are not
  // applied along with it; the expected type is set before reading, the apply type after a
  // successful read. Applying with true clears the registry when done. A failed read returns false
  // without applying anything.
  bool import(const std::string& path, const std::string& type) {
    ClearRegistry(1, false);
    SetExpectedConfigurationType(type);
    if (ReadConfigurationScript(path) != SCRIPT_S_OK) return false;
    SetApplyConfigurationType(type);
    return ApplyDescriptors(1, true);
  }
};

TEST_F(ExportTest, EveryObjectKindAsTheFixturesHoldIt) {
  buildTopology();
  const ScriptFilePaths out = paths("export");
  ASSERT_EQ(ExportScriptFiles(out), 0) << lastText();
  expectFixture(out.network, "export_network.xml");
  expectFixture(out.security, "export_security.xml");
  EXPECT_TRUE(state_.presenter.messages().empty()) << lastText();
  // The registry is left empty.
  for (const auto& list : GetRegistry(1)) EXPECT_TRUE(list.empty());
}

// The security-policy script failing to be written, as on a full disk, leaves both targets as they were.
TEST_F(ExportTest, AFailedSecondScriptReplacesNeitherTarget) {
  buildTopology();
  const ScriptFilePaths out = paths("full");
  for (const std::string& p : {out.network, out.security}) std::ofstream(p) << "previous export";
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which would kill the test process. Ignored, the
  // write fails with EFBIG instead, and the export can report it.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. Keeping rlim_max lets the process raise it again, which it
  // does before the expectations run, as the limit holds for every file the process writes.
  struct rlimit limit = {8000, old.rlim_max};  // above the network script, below the security one
  setrlimit(RLIMIT_FSIZE, &limit);
  const int result = ExportScriptFiles(out);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(1, result);
  EXPECT_EQ("previous export", ReadBytes(out.network));
  EXPECT_EQ("previous export", ReadBytes(out.security));
  std::vector<std::string> names;
  // Collects whatever starts with full_, so a leftover temporary of that stem would appear as a
  // third name. Directory order is unspecified, hence the sort.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(out.network).parent_path()))
    if (e.path().filename().string().rfind("full_", 0) == 0) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"full_network.xml", "full_security.xml"}), names);
}

// An export killed at every step of putting its two scripts in place leaves, once a script of that
// folder is next read, both targets of the previous export or both of the new one; the next export
// leaves no copy behind.
TEST_F(ExportTest, ExportKilledAtAnyStepLeavesBothScriptsOfOneExport) {
  buildTopology();
  const ScriptFilePaths out = paths("killed");
  ASSERT_EQ(ExportScriptFiles(out), 0) << lastText();
  const std::string newNetwork = ReadBytes(out.network), newSecurity = ReadBytes(out.security);
  int steps = 0;
  CXConfWriter::SetStageHook([&] { ++steps; });
  ASSERT_EQ(ExportScriptFiles(out), 0) << lastText();
  CXConfWriter::SetStageHook(nullptr);
  ASSERT_EQ(steps, 4);  // two documents finished, two targets replaced
  const auto folder = std::filesystem::path(out.network).parent_path();
  // One round more than there are steps: in the last one the hook never reaches the kill, and the
  // export has to finish normally.
  for (int killAt = 1; killAt <= steps + 1; ++killAt) {
    SCOPED_TRACE(killAt);
    for (const std::string& p : {out.network, out.security}) std::ofstream(p) << "previous export";
    // The export runs in a child so that SIGKILL ends only that process. The hook and its counter
    // are set in the child, leaving the parent's writer without a hook.
    const pid_t pid = fork();
    if (pid == 0) {
      int n = 0;
      CXConfWriter::SetStageHook([&] {
        if (++n == killAt) ::raise(SIGKILL);
      });
      // Leaves without running exit handlers or test teardown, which belong to the parent.
      std::_Exit(ExportScriptFiles(out));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(killAt <= steps, WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The next run reads the security-policy script first.
    ClearRegistry(1, false);
    SetExpectedConfigurationType("security_policy");
    // Reading a script of the folder is what settles an interrupted replacement, so only that side
    // effect matters. The result is ignored, as the file may hold the text previous export, which
    // is no script.
    ReadConfigurationScript(out.security);
    ClearRegistry(1, false);
    const std::string network = ReadBytes(out.network), security = ReadBytes(out.security);
    const bool old = network == "previous export" && security == "previous export";
    const bool fresh = network == newNetwork && security == newSecurity;
    EXPECT_TRUE(old || fresh) << network.size() << " " << security.size();
    // Once the first target was replaced, the pair is the new one.
    EXPECT_EQ(killAt > 2, fresh);
    EXPECT_FALSE(std::filesystem::exists(folder / ".scripts.pending"));
  }
  state_.presenter.clear();
  ASSERT_EQ(ExportScriptFiles(out), 0) << lastText();
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_NE(0u, e.path().filename().string().rfind(".killed_", 0)) << "left: " << e.path();
}

TEST_F(ExportTest, TheFixturesReadBackGiveTheSameTopology) {
  // The network script has to be applied first, because the security one refers to the devices and
  // hosts it creates.
  ASSERT_TRUE(import(FixturePath("export_network.xml"), "network")) << lastText();
  ASSERT_TRUE(import(FixturePath("export_security.xml"), "security_policy")) << lastText();
  // The model object by object where the scripts say more than the export of them shows.
  CZephDevice* z3 = CZephDevice::FindByName("z3");
  ASSERT_NE(z3, nullptr);
  EXPECT_EQ(parentName(z3), "z2");
  ASSERT_EQ(z3->GetVlans().size(), 1u);
  EXPECT_EQ(z3->GetVlans()[0].m_number, 12);
  CVpnSystem* web = CVpnSystem::FindByName("web");
  ASSERT_NE(web, nullptr);
  ASSERT_NE(web->GetTreeItems(roots_.topology), nullptr);
  EXPECT_EQ(web->GetTreeItems(roots_.topology)->size(), 2u);
  EXPECT_EQ(web->GetPortFilter().ports.size(), 2u);
  CVpnDomain* ocsp = CVpnDomain::FindByName("ocsp");
  ASSERT_NE(ocsp, nullptr);
  EXPECT_EQ(ocsp->GetOcspPrimaryServer(), web);
  EXPECT_EQ(ocsp->GetOcspPolicy(), 2);
  EXPECT_EQ(g_QosRules.GetCount(), 1u);
  // Exported again, the topology gives the same bytes.
  const ScriptFilePaths again = paths("again");
  ASSERT_EQ(ExportScriptFiles(again), 0) << lastText();
  // The scripts carry no certificate texts: the client's medium reads back as a plain file.
  std::string network = ReadBytes(FixturePath("export_network.xml"));
  // 18 is the length of floppy_certificate. Only the first occurrence is changed, c1 being the one
  // client given certificate data, and replace would throw if the word were missing.
  network.replace(network.find("floppy_certificate"), 18, "floppy");
  EXPECT_TRUE(ReadBytes(again.network) == network);
  EXPECT_TRUE(ReadBytes(again.security) == ReadBytes(FixturePath("export_security.xml")));
}

}  // namespace

namespace {

// A value the scripts cannot carry back is refused with a message naming the object; no file is
// written and the registry is left empty.
TEST_F(ExportTest, ValuesTheScriptsCannotCarryBackAreRefused) {
  // Every case adds to a plain z2 one thing that the scripts cannot carry back, and object is the
  // name the message has to begin with.
  const struct {
    const char* object;
    std::function<void(ExportTest&, CZephDevice&)> spoil;
  } cases[] = {
      {"name", [](ExportTest& t, CZephDevice& d) { t.host("name", ip(10, 0, 1, 9), 0xFFFFFFFF, t.item(&d)); }},
      {"z2", [](ExportTest&, CZephDevice& d) { d.SetComments("behind"); }},
      {"z2",
       [](ExportTest&, CZephDevice& d) {
         CNetworkRoute r;
         r.fields[0] = ip(192, 168, 0, 0);
         r.fields[2] = 0xFFFF0000;
         // The route in buildTopology() has 1 in this field and is exported; a route with 3 is
         // refused.
         r.fields[3] = 3;
         d.GetRoutes().push_back(r);
       }},
      {"z2",
       [](ExportTest&, CZephDevice& d) {
         for (int i = 0; i < CNetAlarms::kPairs; ++i) static_cast<CNetAlarms&>(d).SetPair(i, 1, 7);
       }},
      {"flat",
       [](ExportTest& t, CZephDevice& d) {
         CVpnDomain* domain = CVpnDomain::Create("flat", 0);
         t.domainsRoot()->AddChild(domain, TVI_FIRST_ITEM)->AddChild(&d);
       }},
      // A device whose model says Halvex while its object holds no ports.
      {"hx", [](ExportTest& t, CZephDevice& d) { t.device("hx", ModelHalvex, ip(10, 0, 5, 1), ip(10, 1, 5, 1), t.item(&d)); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    CZephDevice* z2 = device("z2", ModelZeph2, ip(10, 0, 1, 1), ip(10, 1, 1, 1), roots_.topology);
    c.spoil(*this, *z2);
    state_.presenter.clear();
    const ScriptFilePaths out = paths("refused" + std::to_string(n++));
    EXPECT_EQ(ExportScriptFiles(out), 2) << c.object;
    const auto messages = state_.presenter.messages();
    ASSERT_EQ(messages.size(), 1u) << c.object;
    EXPECT_EQ(messages[0].stringId, nbx::scripts::IDS_SCRIPT_EXPORT_REFUSED);
    EXPECT_EQ(messages[0].text.rfind(std::string("\"") + c.object + "\" cannot be exported", 0), 0u) << messages[0].text;
    EXPECT_FALSE(std::filesystem::exists(out.network));
    EXPECT_FALSE(std::filesystem::exists(out.security));
    // No temporary file is left beside the targets.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(out.network).parent_path()))
      EXPECT_EQ(entry.path().filename().string().find("refused"), std::string::npos) << entry.path();
    for (const auto& list : GetRegistry(1)) EXPECT_TRUE(list.empty());
    // The next case starts from an empty topology: an object goes with its last item.
    g_nContentsClearing = 1;
    for (CXelTreeItem* root : {roots_.domains, roots_.topology}) {
      // A copy, since deleting a child changes the list being walked. Only devices and domains go,
      // which leaves the tunnel and forward items of SetUp() in place.
      const std::vector<CXelTreeItem*> children = root->GetChildren();
      for (CXelTreeItem* child : children)
        if (child->GetObjectTypeCode() == kTypeDevice || child->GetObjectTypeCode() == kTypeDomain) child->DeleteSubtree();
    }
    g_nContentsClearing = 0;
    // Removes objects that outlived their items, so the next case can create its z2 under the same
    // name.
    for (const char* name : {"z2", "hx"})
      if (CZephDevice* left = CZephDevice::FindByName(name)) CVpnObject::Delete(left);
    if (CVpnSystem* left = CVpnSystem::FindByName("name")) CVpnObject::Delete(left);
  }
}

// A VRRP group and a QoS rule carry no name; each interface entry keeps its own identifier.
TEST_F(ExportTest, VrrpGroupsAndQosRulesHaveNoName) {
  CZephDevice* a = device("ma", ModelMorl3, ip(10, 0, 1, 1), ip(10, 1, 1, 1), roots_.topology);
  CZephDevice* b = device("mb", ModelMorl3, ip(10, 0, 1, 2), ip(10, 1, 1, 2), roots_.topology);
  // Each device stores the group for itself, with the same members and values, and the export has
  // to fold the two copies into one create_vrrp_group.
  for (CZephDevice* d : {a, b}) {
    d->SetVrrpGroupDevices({a, b});
    d->SetVrrpVirtualIdA(5);
    d->SetVrrpVirtualAddressA(ip(10, 0, 1, 100));
    d->SetVrrpVirtualMaskA(0xFFFFFF00);
    d->SetVrrpVirtualIdB(6);
    d->SetVrrpVirtualAddressB(ip(10, 1, 1, 100));
    d->SetVrrpVirtualMaskB(0xFFFFFF00);
  }
  a->SetVrrpMaster(1);
  // A rule with all fields at their defaults. Its source address is left out of the script rather
  // than written as zeros.
  g_QosRules.AddTail(QoSRule{});
  const ScriptFilePaths out = paths("vrrp");
  ASSERT_EQ(ExportScriptFiles(out), 0) << lastText();
  const std::string network = ReadBytes(out.network);
  const std::size_t group = network.find("<create_vrrp_group>");
  ASSERT_NE(group, std::string::npos);
  const std::string body = network.substr(group, network.find("</create_vrrp_group>") - group);
  EXPECT_EQ(body.find("<name>"), std::string::npos);
  for (const char* text : {"<member>ma</member>", "<member>mb</member>", "<master>ma</master>", "<id_a>5</id_a>",
                           "<ip_addr_virtual_a>10.0.1.100</ip_addr_virtual_a>", "<id_b>6</id_b>",
                           "<ip_mask_virtual_b>255.255.255.0</ip_mask_virtual_b>"})
    EXPECT_NE(body.find(text), std::string::npos) << text;
  const std::string security = ReadBytes(out.security);
  const std::size_t rule = security.find("<create_qos_rule>");
  ASSERT_NE(rule, std::string::npos);
  EXPECT_EQ(security.substr(rule, security.find("</create_qos_rule>") - rule).find("<name>"), std::string::npos);
  EXPECT_EQ(security.substr(rule).find("<ip_addr_source>"), std::string::npos);
}

}  // namespace
