// The document's name and address checks, the secure administration checks and the
// distinguished-name and QUIL group checks, on a topology made on a software token.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "classes_fixture.h"
#include "document/resource.h"
#include "model/clients.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "platform/ui/presenter.h"

namespace {

// Builds a small topology of managers, a YRT, a device, systems, a client and a QUIL group, then
// runs the document's checks against it and compares what they answer and show. SetUp makes the
// objects, Outcome runs one check and turns its return value and messages into a short string, and
// LastText reads the text of the last message. The tests hold tables of such strings, or edit the
// objects between checks and ask again. Messages live in the shared presenter, so LastText speaks
// of the latest Outcome call and must be read before the next one.
class ChecksTest : public ClassesFixture {
 protected:
  // Each kind of object gets its own second octet (managers and YRT 10.0, device 10.1, QUIL group
  // 10.6, client 10.7, subnet 10.8, host 10.9), so a test can hit one object by address without
  // touching another. Tests that need free addresses use other octets; a new object here must not
  // take one of those.
  void SetUp() override {
    ClassesFixture::SetUp();
    root_ = new CVpnManager("root", ip(10, 0, 0, 1));
    // The last argument is the securized flag. Here it is 0, so this sub-manager stays out of the
    // secure administration rules; SecureAdminTest makes its own with 1.
    sub_ = CVpnSubManager::Create("sub", ip(10, 0, 0, 2), 0);
    yrt_ = CVpnYrt::Create("yrt", ip(10, 0, 0, 3));
    zeph_ = Device("zeph", 1);
    host_ = System("host", ip(10, 9, 0, 1));
    net_ = System("net", ip(10, 8, 0, 0), 0xFFFFFF00);
    group_ = CVpnClientGroup::Create("group");
    ASSERT_TRUE(sub_ && yrt_ && group_);
    client_ = CVpnClient::Create("client", ip(10, 7, 0, 1), group_);
    quil_ = CVpnQuilGroup::Create("quil", "/O=corp/CN=*/", ip(10, 6, 0, 1), ip(10, 6, 0, 9), 600, 86400, 28800);
    ASSERT_TRUE(client_ && quil_);
    state_.presenter.clear();
  }
  // Works from the class lists instead of the members, so objects that a test created itself are
  // deleted too, and one that a test has already deleted is not touched again. Only root_ is
  // deleted through its member.
  void TearDown() override {
    // Raised for the whole clean-up and lowered again before the base class tears down, because
    // the flag is global and would otherwise stay set for later tests.
    g_nContentsClearing = 1;
    // The loop runs over a copy of the list, since deleting a client changes the list it is
    // registered in and would invalidate iterators into it. Clients go first, before the groups
    // they were created in.
    for (auto* c : std::vector<CVpnClient*>(CVpnClient::GetListOfKind(1)->begin(), CVpnClient::GetListOfKind(1)->end()))
      delete c;
    // Both kinds are emptied. Each while loop ends only because deleting an object takes it off
    // its list; a destructor that left it there would make the loop delete the same pointer twice.
    for (int kind : {1, 2}) {
      while (!CVpnQuilGroup::GetListOfKind(kind)->empty()) delete CVpnQuilGroup::GetListOfKind(kind)->front();
      while (!CVpnClientGroup::GetListOfKind(kind)->empty()) delete CVpnClientGroup::GetListOfKind(kind)->front();
      while (!CVpnSubManager::GetListOfKind(kind)->empty()) delete CVpnSubManager::GetListOfKind(kind)->front();
      while (!CVpnYrt::GetListOfKind(kind)->empty()) delete CVpnYrt::GetListOfKind(kind)->front();
    }
    delete root_;
    g_nContentsClearing = 0;
    ClassesFixture::TearDown();
  }

  // A Halvex device of two ports: port 1 the A interface at `a` carrying the role addresses, port 2
  // the B interface at `b`.
  COsmalDevice* Halvex(const std::string& name, std::uint32_t a, std::uint32_t b, std::uint32_t admin) {
    // Port indexes count from 0 while the port ids count from 1, so GetPort(0) is port 1.
    COsmalConf conf(2);
    conf.SetName(name);
    conf.m_adminAddress = conf.m_auditAddress = conf.m_supervisionAddress = admin;
    COsmalPort* p = conf.GetPort(0);
    p->m_id = 1;
    p->m_interfaceA = 1;
    p->m_address = a;
    p->m_mask = 0xFFFFFF00;
    // One address serves all three roles, as a single-host mask shows. Port 2 gets no role, so the
    // device has exactly one administration address, which CheckOsmalPortAddresses insists on.
    p->m_admin = p->m_audit = p->m_superv = {1, admin, 0xFFFFFFFF};
    COsmalPort* q = conf.GetPort(1);
    q->m_id = 2;
    q->m_interfaceB = 1;
    q->m_address = b;
    q->m_mask = 0xFFFFFF00;
    COsmalDevice* d = CreateOsmalDevice(conf);
    EXPECT_NE(nullptr, d);
    return d;
  }

  // Runs the check; "pass" when it answered 1 without a message, else the message's id, with
  // "!" when it answered 1 anyway or the icon was not the stop icon.
  std::string Outcome(const std::function<int()>& check) {
    // Messages left by set-up or an earlier check are dropped first, so whatever is found
    // afterwards came from this check alone.
    state_.presenter.clear();
    const int result = check();
    const auto messages = state_.presenter.messages();
    // A refusal without any message gets its own string, so it can't be mistaken for a pass.
    // CheckDomainNameUnique answers a duplicate this way.
    if (messages.empty()) return result ? "pass" : "silent refusal";
    std::string out = std::to_string(messages.front().stringId);
    // An expected value without "!" therefore demands three things at once: the right message, an
    // answer of 0 and the stop icon. For example, message 125 with answer 0 and the stop icon
    // gives "125", while the same message with answer 1 gives "125!".
    if (result || (messages.front().style & nbx::ui::kMbIconMask) != nbx::ui::kMbIconError) out += "!";
    // Only the first message's id is reported, but further ones still spoil the comparison, so a
    // check that goes on complaining after its first refusal fails the test.
    if (messages.size() > 1) out += " +more";
    return out;
  }
  // Gives an empty string when the last check showed nothing, so a find on it fails the
  // expectation instead of reading past the messages.
  std::string LastText() {
    const auto messages = state_.presenter.messages();
    return messages.empty() ? std::string() : messages.back().text;
  }

  CVpnManager* root_ = nullptr;
  CVpnSubManager* sub_ = nullptr;
  CVpnYrt* yrt_ = nullptr;
  CZephDevice* zeph_ = nullptr;
  CVpnSystem* host_ = nullptr;
  CVpnSystem* net_ = nullptr;
  CVpnClientGroup* group_ = nullptr;
  CVpnClient* client_ = nullptr;
  CVpnQuilGroup* quil_ = nullptr;
};

using D = CQuendalDocument;

// The first argument is the object being edited, or null for a new one, and that object is left
// out of the comparison. So "zeph" passes for zeph_ itself but gives 134 for a new device. The
// same clash can carry different messages depending on who asks: the name "sub" gives 132 for a
// device and 446 for a system.
TEST_F(ChecksTest, NameAndAddressChecksRefuseInTheirOrder) {
  // 32 characters is the longest device name accepted, so the pair sits on both sides of the
  // limit. The manager name check has no such limit, as its 40-character row shows.
  const std::string name32(32, 'n'), name33(33, 'n');
  const std::uint32_t zephAdmin = ip(10, 1, 0, 4), zephSupervision = ip(10, 1, 0, 5), zephOwn = ip(10, 1, 0, 1);
  const struct {
    const char* what;
    std::function<int()> check;
    const char* expected;
  } cases[] = {
      {"device name of 32 characters", [&] { return D::CheckDeviceNameUnique(nullptr, name32); }, "pass"},
      {"device name of 33 characters", [&] { return D::CheckDeviceNameUnique(nullptr, name33); }, "125"},
      {"device named like a sub-manager", [&] { return D::CheckDeviceNameUnique(nullptr, "sub"); }, "132"},
      {"device named like a system", [&] { return D::CheckDeviceNameUnique(nullptr, "host"); }, "136"},
      {"device renamed to its own name", [&] { return D::CheckDeviceNameUnique(zeph_, "zeph"); }, "pass"},
      {"new device named like a device", [&] { return D::CheckDeviceNameUnique(nullptr, "zeph"); }, "134"},
      {"system named like a sub-manager", [&] { return D::CheckSystemNameUnique(nullptr, "sub"); }, "446"},
      {"system named like a client", [&] { return D::CheckSystemNameUnique(nullptr, "client"); }, "454"},
      {"system of 33 characters", [&] { return D::CheckSystemNameUnique(nullptr, name33); }, "127"},
      {"system renamed to its own name", [&] { return D::CheckSystemNameUnique(host_, "host"); }, "pass"},
      {"client group renamed to its own name", [&] { return D::CheckClientGroupNameUnique(group_, "group"); }, "pass"},
      {"client group \"a/b\"", [&] { return D::CheckClientGroupNameUnique(nullptr, "a/b"); }, "455"},
      {"client group named like the root manager", [&] { return D::CheckClientGroupNameUnique(nullptr, "root"); }, "132"},
      {"QUIL group renamed to its own name", [&] { return D::CheckQuilGroupNameUnique(quil_, "quil"); }, "pass"},
      {"QUIL group named like a YRT", [&] { return D::CheckQuilGroupNameUnique(nullptr, "yrt"); }, "61364"},
      {"QUIL group of 33 characters", [&] { return D::CheckQuilGroupNameUnique(nullptr, name33); }, "372"},
      {"manager named like a QUIL group", [&] { return D::CheckManagerNameUnique("quil"); }, "373"},
      {"manager of 40 characters", [&] { return D::CheckManagerNameUnique(std::string(40, 'm')); }, "pass"},
      {"client in its own group named like another", [&] { return D::CheckClientNameUnique(nullptr, "client", "group"); }, "454"},
      {"client of another group named alike", [&] { return D::CheckClientNameUnique(nullptr, "client", "other"); }, "pass"},
      {"domain of 33 characters", [&] { return D::CheckDomainNameUnique(nullptr, name33); }, "246"},
      {"YRT renamed to its own name", [&] { return D::CheckYrtNameUnique(yrt_, "yrt"); }, "pass"},
      {"YRT named like the root manager", [&] { return D::CheckYrtNameUnique(nullptr, "root"); }, "132"},
      {"manager address of a host", [&] { return D::CheckManagerAddressUnique(ip(10, 9, 0, 1)); }, "329"},
      {"manager address of a device", [&] { return D::CheckManagerAddressUnique(zephSupervision); }, "138"},
      {"YRT at the root manager", [&] { return D::CheckYrtAddressUnique(nullptr, ip(10, 0, 0, 1)); }, "183"},
      {"YRT at its own address", [&] { return D::CheckYrtAddressUnique(yrt_, ip(10, 0, 0, 3)); }, "pass"},
      {"device address of a device, devices looked at", [&] { return D::CheckDeviceAddressUnique(nullptr, zephAdmin, 1); }, "138"},
      {"device address of a device, devices not looked at", [&] { return D::CheckDeviceAddressUnique(nullptr, zephAdmin, 0); }, "pass"},
      {"device moved onto its own address", [&] { return D::CheckDeviceAddressUnique(zeph_, zephAdmin, 1); }, "pass"},
      {"subnet at a device's address", [&] { return D::CheckSystemAddressUnique(nullptr, zephAdmin, 0xFFFFFF00); }, "pass"},
      {"host at a device's address", [&] { return D::CheckSystemAddressUnique(nullptr, zephAdmin, 0xFFFFFFFF); }, "138"},
      {"host at a device's own address", [&] { return D::CheckSystemAddressUnique(nullptr, zephOwn, 0xFFFFFFFF); }, "62409"},
      {"host at a system's address", [&] { return D::CheckSystemAddressUnique(nullptr, ip(10, 9, 0, 1), 0xFFFFFFFF); }, "363"},
      {"host kept at its own address", [&] { return D::CheckSystemAddressUnique(host_, ip(10, 9, 0, 1), 0xFFFFFFFF); }, "pass"},
      {"subnet inside a subnet", [&] { return D::CheckSubnetAddressUnique(nullptr, ip(10, 8, 0, 7), 0xFFFFFF00); }, "362"},
      {"script subnet over a subnet", [&] { return D::CheckScriptSystemNameUnique(nullptr, ip(10, 8, 0, 9), 0xFFFFFF00, "n2"); }, "363"},
      {"script host at a device", [&] { return D::CheckScriptSystemUnique(nullptr, zephAdmin, 0xFFFFFFFF, "h2"); }, "138"},
      {"script subnet at a device", [&] { return D::CheckScriptSystemUnique(nullptr, zephAdmin, 0xFFFFFF00, "n3"); }, "pass"},
      {"script sub-manager at a device", [&] { return D::CheckNewSubManager(nullptr, zephAdmin, "sub2"); }, "138"},
      {"script YRT named like a sub-manager", [&] { return D::CheckNewYrt(nullptr, ip(10, 5, 0, 1), "sub"); }, "446"},
      {"script YRT at its own address", [&] { return D::CheckNewYrt(yrt_, ip(10, 0, 0, 3), "yrt"); }, "pass"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Outcome(c.check)) << c.what;

  // The length message shows the limit.
  Outcome([&] { return D::CheckDeviceNameUnique(nullptr, name33); });
  // The id alone would not show that the limit was put into the message text, so the text is
  // searched for it. LastText works here because the Outcome call just before left the message in
  // the presenter.
  EXPECT_NE(std::string::npos, LastText().find("32")) << LastText();
  Outcome([&] { return D::CheckManagerAddressUnique(ip(10, 9, 0, 1)); });
  // The message must name the object that holds the address, in quotes.
  EXPECT_NE(std::string::npos, LastText().find("\"host\"")) << LastText();
}

TEST_F(ChecksTest, DomainDuplicatesAreRefusedWithoutAMessage) {
  CXelTreeItem* d = Domain("blue", 6);
  // If the cast gave null, the second check below would treat "blue" as a new domain and refuse
  // it, so a wrong object type shows up as a failure there.
  auto* domain = dynamic_cast<CVpnDomain*>(d->GetObject());
  EXPECT_EQ("silent refusal", Outcome([&] { return D::CheckDomainNameUnique(nullptr, "blue"); }));
  EXPECT_EQ("pass", Outcome([&] { return D::CheckDomainNameUnique(domain, "blue"); }));
}

// The same name and address are tried under two view kinds. Under kind 1 the root manager takes
// part in the comparison and refuses with 132 or 183; under kind 3 it is left out and both pass.
TEST_F(ChecksTest, SubManagerMeetsTheRootManagerOnlyInTheNormalPlane) {
  DefaultAppValues().activeViewKind = 1;
  EXPECT_EQ("132", Outcome([&] { return D::CheckSubManagerNameUnique(nullptr, "root"); }));
  EXPECT_EQ("183", Outcome([&] { return D::CheckManagerAddressUniqueForSubManager(nullptr, ip(10, 0, 0, 1)); }));
  EXPECT_EQ("pass", Outcome([&] { return D::CheckSubManagerNameUnique(sub_, "sub"); }));
  DefaultAppValues().activeViewKind = 3;
  EXPECT_EQ("pass", Outcome([&] { return D::CheckSubManagerNameUnique(nullptr, "root"); }));
  EXPECT_EQ("pass", Outcome([&] { return D::CheckManagerAddressUniqueForSubManager(nullptr, ip(10, 0, 0, 1)); }));
  // The value is shared application state, so it is put back to 1 for whatever runs next. The
  // expectations above are non-fatal, so a failed one doesn't skip this line.
  DefaultAppValues().activeViewKind = 1;
}

TEST_F(ChecksTest, NamesWithControlCharactersAreRefusedFirst) {
  // The name is 20 characters long, within the 32 allowed, and no object bears it, so neither the
  // length rule nor the duplicate rule can be what refuses it.
  const std::string forged = "zeph\n10.0.0.9 forged";
  const std::function<int()> checks[] = {
      [&] { return D::CheckDeviceNameUnique(nullptr, forged); },
      [&] { return D::CheckSystemNameUnique(nullptr, forged); },
      [&] { return D::CheckManagerNameUnique(forged); },
      [&] { return D::CheckSubManagerNameUnique(nullptr, forged); },
      [&] { return D::CheckClientGroupNameUnique(nullptr, "g\tx"); },
      [&] { return D::CheckQuilGroupNameUnique(nullptr, forged); },
      [&] { return D::CheckDomainNameUnique(nullptr, forged); },
      [&] { return D::CheckNewYrt(nullptr, ip(10, 5, 0, 1), forged); },
  };
  // Every check in the table must give the same message 62940 and nothing more, since "+more"
  // would be appended if a later rule also spoke.
  for (const auto& check : checks) EXPECT_EQ("62940", Outcome(check));
}

TEST_F(ChecksTest, ScriptDeviceComparesOnlyItsRoleAddressesWithTheDevices) {
  const std::uint32_t free = ip(10, 4, 0, 1);
  const std::uint32_t zephSupervision = ip(10, 1, 0, 5);
  // The first three entries are the role addresses (administration, audit, supervision) and the
  // last three the interface addresses. The clash with zeph_ sits in the third entry, so it is
  // refused with 138.
  const std::uint32_t roleClash[6] = {free, free, zephSupervision, free, free, free};
  EXPECT_EQ("138", Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, roleClash, "z2"); }));
  // The message names zeph, which holds the address, and not the new device z2.
  EXPECT_NE(std::string::npos, LastText().find("\"zeph\""));
  // The same address moved to the fourth entry passes, because interface addresses are not
  // compared with the other devices.
  const std::uint32_t interfaceOnly[6] = {free, free, free, zephSupervision, free, free};
  EXPECT_EQ("pass", Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, interfaceOnly, "z2"); }));
  // Interface addresses are still compared with the managers: the fifth entry is the sub-manager's
  // address and gives 447.
  const std::uint32_t atSub[6] = {free, free, free, free, ip(10, 0, 0, 2), free};
  EXPECT_EQ("447", Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, atSub, "z2"); }));
  // A host that no device secures collides with any of the addresses; the first one with any host.
  const std::uint32_t atHost[6] = {free, free, free, free, free, ip(10, 9, 0, 1)};
  EXPECT_EQ("329", Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, atHost, "z2"); }));
  // These role addresses belong to zeph_, which passes because it is the device being edited.
  const std::uint32_t own[6] = {ip(10, 1, 0, 4), ip(10, 1, 0, 6), zephSupervision, free, free, free};
  EXPECT_EQ("pass", Outcome([&] { return D::CheckScriptDeviceUnique(zeph_, own, "zeph"); }));
  // With null, the same addresses would clash with zeph_ as well, so getting 125 shows that the
  // name length is judged before the addresses.
  EXPECT_EQ("125", Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, own, std::string(33, 'z')); }));
}

// One pass of script checks answers from an index: objects renamed, re-addressed, created and
// deleted between two checks count as the walk of the lists would count them.
TEST_F(ChecksTest, ScriptChecksPassFollowsChangesBetweenChecks) {
  const auto id = [](unsigned n) { return std::to_string(n); };
  const std::uint32_t free = ip(10, 4, 0, 1);
  // Role addresses come first, then the interface ones. They are the addresses that device number
  // 4 takes, which is what makes z4 collide further down; until then nothing uses them.
  const std::uint32_t fresh[6] = {ip(10, 4, 0, 4), ip(10, 4, 0, 6), ip(10, 4, 0, 5), free, ip(10, 4, 0, 2),
                                  ip(10, 4, 0, 3)};
  const auto host = [&](const char* name, std::uint32_t a) {
    return Outcome([&] { return D::CheckScriptSystemUnique(nullptr, a, 0xFFFFFFFF, name); });
  };
  const auto device = [&](const char* name) {
    return Outcome([&] { return D::CheckScriptDeviceUnique(nullptr, fresh, name); });
  };
  // The pass lasts as long as this object, so each check from here to the end of the test runs
  // inside it, and it ends before TearDown deletes the topology.
  const D::ScriptChecksPass pass;
  EXPECT_EQ("pass", host("h2", free));
  EXPECT_EQ("pass", device("z2"));

  // The rename must show in both directions: "h2" becomes taken for systems and devices alike, and
  // the old name "host" becomes free.
  host_->SetName("h2");
  EXPECT_EQ(id(IDS_CHK_SYSTEM_NAME), host("h2", free));
  EXPECT_EQ(id(IDS_CHK_SYSTEM_NAME), device("h2"));
  EXPECT_EQ("pass", host("host", free));

  // A setter call must move the address within what the pass knows. Once the old IPsec address is
  // put back, the same host check has to pass again.
  zeph_->SetIpsecAddress(free);
  EXPECT_EQ(id(IDS_CHK_DEVICE_INTERFACE_ADDRESS), host("h3", free));
  zeph_->SetIpsecAddress(ip(10, 1, 0, 3));
  EXPECT_EQ("pass", host("h3", free));

  host_->SetAddress(ip(10, 4, 0, 2));
  EXPECT_EQ(id(IDS_CHK_SYSTEM_ADDRESS), device("z2"));
  host_->SetAddress(ip(10, 9, 0, 1));

  CZephDevice* z4 = Device("z4", 4);
  ASSERT_NE(nullptr, z4);
  EXPECT_EQ(id(IDS_CHK_DEVICE_ADDRESS), device("z2"));
  EXPECT_EQ(id(IDS_CHK_DEVICE_NAME), host("z4", ip(10, 20, 0, 1)));
  // Deleting the device must free its addresses and its name at once; an entry kept for it would
  // refuse wrongly or point at a dead object.
  delete z4;
  EXPECT_EQ("pass", device("z2"));
  EXPECT_EQ("pass", host("z4", ip(10, 20, 0, 1)));

  // Subnets meet each system's network under its own mask.
  const auto subnet = [&](const char* name, std::uint32_t a, std::uint32_t m) {
    return Outcome([&] { return D::CheckScriptSystemNameUnique(nullptr, a, m, name); });
  };
  EXPECT_EQ("pass", subnet("n1", ip(10, 9, 0, 0), 0xFFFF0000));
  EXPECT_EQ(id(IDS_CHK_SYSTEM_OR_SUBNET_ADDRESS), subnet("n1", ip(10, 9, 0, 1), 0xFFFFFFFF));
  host_->SetMask(0xFFFF0000);
  EXPECT_EQ(id(IDS_CHK_SYSTEM_OR_SUBNET_ADDRESS), subnet("n1", ip(10, 9, 0, 0), 0xFFFF0000));
  EXPECT_EQ(id(IDS_CHK_SYSTEM_NAME), subnet("h2", ip(10, 40, 0, 0), 0xFFFF0000));
  host_->SetMask(0xFFFFFFFF);
  EXPECT_EQ("pass", subnet("n1", ip(10, 9, 0, 0), 0xFFFF0000));

  // A Halvex device is walked.
  ASSERT_NE(nullptr, Halvex("hx", ip(10, 3, 0, 1), ip(10, 3, 1, 1), ip(10, 4, 0, 6)));
  EXPECT_EQ(id(IDS_CHK_HALVEX_NAME), host("hx", ip(10, 20, 0, 1)));
  EXPECT_EQ(id(IDS_CHK_HALVEX_ADDRESS), device("z2"));
}

// Within a pass the script checks answer from the index as the walk of the lists answers outside
// one, Halvex devices included, and a port edited in place between two checks is seen.
TEST_F(ChecksTest, ScriptChecksAnswerInAPassAsTheWalkDoes) {
  COsmalDevice* hx = Halvex("hx", ip(10, 3, 0, 1), ip(10, 3, 1, 1), ip(10, 3, 0, 4));
  ASSERT_NE(nullptr, Halvex("hy", ip(10, 12, 0, 1), 0, ip(10, 12, 0, 4)));
  ASSERT_NE(nullptr, hx);
  const std::uint32_t free = ip(10, 4, 0, 1);
  const auto device = [](std::uint32_t admin, std::uint32_t a, const std::string& name) {
    return [=] {
      const std::uint32_t addresses[6] = {admin, admin, admin, a, a + 1, a + 2};
      return D::CheckScriptDeviceUnique(nullptr, addresses, name);
    };
  };
  const auto host = [](std::uint32_t a, std::uint32_t m, const std::string& name) {
    return [=] { return D::CheckScriptSystemUnique(nullptr, a, m, name); };
  };
  const auto osmal = [](std::uint32_t admin, std::uint32_t a, const std::string& name) {
    return [=] {
      COsmalConf conf(2);
      conf.SetName(name);
      conf.GetPort(0)->m_interfaceA = 1;
      conf.GetPort(0)->m_address = a;
      conf.GetPort(0)->m_admin = {1, admin, 0xFFFFFFFF};
      conf.GetPort(1)->m_address = a + 0x100;
      return D::CheckScriptOsmalUnique(nullptr, conf);
    };
  };
  // The rows carry no expected value, because the answer outside a pass is the reference. A new
  // row needs only a name and a check.
  const struct {
    const char* what;
    std::function<int()> check;
  } cases[] = {
      {"device free", device(free, ip(10, 40, 0, 1), "z9")},
      {"device named like a Halvex", device(free, ip(10, 40, 0, 1), "hx")},
      {"device named like a ZEPH", device(free, ip(10, 40, 0, 1), "zeph")},
      {"device at a Halvex's administration", device(ip(10, 3, 0, 4), ip(10, 40, 0, 1), "z9")},
      {"device at a ZEPH's administration", device(ip(10, 1, 0, 4), ip(10, 40, 0, 1), "z9")},
      {"device at a Halvex's port", device(free, ip(10, 3, 0, 1), "z9")},
      {"device named like a host", device(free, ip(10, 40, 0, 1), "host")},
      {"host free", host(free, 0xFFFFFFFF, "h9")},
      {"host at 0.0.0.0 beside a port at 0", host(0, 0xFFFFFFFF, "h9")},
      {"host at a Halvex's port", host(ip(10, 3, 1, 1), 0xFFFFFFFF, "h9")},
      {"host at a Halvex's administration", host(ip(10, 3, 0, 4), 0xFFFFFFFF, "h9")},
      {"host at a ZEPH's own address", host(ip(10, 1, 0, 1), 0xFFFFFFFF, "h9")},
      {"host named like a Halvex", host(free, 0xFFFFFFFF, "hy")},
      {"subnet at a Halvex's port", host(ip(10, 3, 1, 1), 0xFFFFFF00, "n9")},
      {"subnet named like a ZEPH", host(ip(10, 41, 0, 0), 0xFFFFFF00, "zeph")},
      {"Halvex free", osmal(ip(10, 42, 0, 4), ip(10, 42, 0, 1), "hz")},
      {"Halvex named like a Halvex", osmal(ip(10, 42, 0, 4), ip(10, 42, 0, 1), "hy")},
      {"Halvex at a Halvex's administration", osmal(ip(10, 12, 0, 4), ip(10, 42, 0, 1), "hz")},
      {"subnet over a host, named like a Halvex",
       [] { return D::CheckScriptSystemNameUnique(nullptr, ip(10, 43, 0, 0), 0xFFFFFF00, "hx"); }},
  };
  // The reference answers must be collected before the pass object exists. Taken inside it, they
  // would come from the index too, and the comparison would prove nothing.
  std::vector<std::string> walked;
  for (const auto& c : cases) walked.push_back(Outcome(c.check));
  // Makes sure the reference is meaningful: if the walk refused even the free device, equal
  // refusals in the pass would say little.
  EXPECT_EQ("pass", walked.front());
  {
    const D::ScriptChecksPass pass;
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(walked[i], Outcome(cases[i].check)) << cases[i].what;
    // The Halvex's port moved in place: its old address is free, the new one taken.
    EXPECT_EQ("pass", Outcome(host(ip(10, 44, 0, 1), 0xFFFFFFFF, "h9")));
    // The field is written directly, with no setter that could announce the change, so the pass
    // has to notice the new port address by itself.
    hx->GetConf().GetPort(1)->m_address = ip(10, 44, 0, 1);
    EXPECT_EQ(std::to_string(IDS_CHK_HALVEX_INTERFACE_ADDRESS), Outcome(host(ip(10, 44, 0, 1), 0xFFFFFFFF, "h9")));
    EXPECT_EQ("pass", Outcome(host(ip(10, 3, 1, 1), 0xFFFFFFFF, "h9")));
    hx->GetConf().GetPort(0)->m_admin = {1, ip(10, 45, 0, 4), 0xFFFFFFFF};
    EXPECT_EQ(std::to_string(IDS_CHK_HALVEX_ADDRESS), Outcome(device(ip(10, 45, 0, 4), ip(10, 40, 0, 1), "z9")));
  }
}

TEST_F(ChecksTest, HalvexPortsAndItsDevicesMessages) {
  COsmalDevice* halvex = Halvex("halvex", ip(10, 3, 0, 1), ip(10, 3, 1, 1), ip(10, 3, 0, 4));
  ASSERT_NE(nullptr, halvex);
  // A Halvex has messages of its own: 33313 for its name, 33314 for a role address and 33315 for a
  // port address, where the ZEPH cases use others such as 134 and 138.
  EXPECT_EQ("33313", Outcome([&] { return D::CheckDeviceNameUnique(nullptr, "halvex"); }));
  EXPECT_EQ("33314", Outcome([&] { return D::CheckManagerAddressUnique(ip(10, 3, 0, 4)); }));
  EXPECT_EQ("33315", Outcome([&] { return D::CheckSystemAddressUnique(nullptr, ip(10, 3, 1, 1), 0xFFFFFFFF); }));

  COsmalConf& conf = halvex->GetConf();
  // Only the first two slots are filled; the other 22 are null, and the check has to step over
  // them.
  COsmalPort* ports[24] = {conf.GetPort(0), conf.GetPort(1)};
  EXPECT_EQ("pass", Outcome([&] { return D::CheckOsmalPortAddresses(halvex, ports, "halvex"); }));
  // Two ports on one address.
  conf.GetPort(1)->m_interfaceB = 0;
  // Port 2 was stripped of its B role just above, so the rule about A and B sharing a subnet stays
  // out of it and the equal addresses alone are refused.
  conf.GetPort(1)->m_address = ip(10, 3, 0, 1);
  EXPECT_EQ("5", Outcome([&] { return D::CheckOsmalPortAddresses(halvex, ports, "halvex"); }));
  // A and B in one subnet.
  conf.GetPort(1)->m_interfaceB = 1;
  conf.GetPort(1)->m_address = ip(10, 3, 0, 2);
  EXPECT_EQ("61371", Outcome([&] { return D::CheckOsmalPortAddresses(halvex, ports, "halvex"); }));
  // Two administration addresses.
  conf.GetPort(1)->m_address = ip(10, 3, 1, 1);
  conf.GetPort(1)->m_admin = {1, ip(10, 3, 1, 4), 0xFFFFFFFF};
  EXPECT_EQ("1", Outcome([&] { return D::CheckOsmalPortAddresses(halvex, ports, "halvex"); }));
  // An empty value takes the role away from the port again.
  conf.GetPort(1)->m_admin = {};
  // The script's check walks the other devices: the ZEPH's administration address on a port.
  COsmalConf script(2);
  script.SetName("hx2");
  script.GetPort(0)->m_interfaceA = 1;
  script.GetPort(0)->m_address = ip(10, 2, 0, 1);
  script.GetPort(0)->m_admin = {1, ip(10, 1, 0, 4), 0xFFFFFFFF};
  script.GetPort(1)->m_address = ip(10, 2, 1, 1);
  EXPECT_EQ("138", Outcome([&] { return D::CheckScriptOsmalUnique(nullptr, script); }));
  // Moving the administration address off the ZEPH's makes the configuration pass, which shows
  // that it was the cause of the refusal. Only then is the name changed, so the last refusal is
  // about the name alone.
  script.GetPort(0)->m_admin = {1, ip(10, 2, 0, 4), 0xFFFFFFFF};
  EXPECT_EQ("pass", Outcome([&] { return D::CheckScriptOsmalUnique(nullptr, script); }));
  script.SetName("yrt");
  EXPECT_EQ("61364", Outcome([&] { return D::CheckScriptOsmalUnique(nullptr, script); }));
}

// ---- distinguished-name fields and QUIL groups ---------------------------------------------------

TEST_F(ChecksTest, FieldSyntaxNormalisesOnlyWhatPasses) {
  // Blanks around separators, keys and values are removed, and star becomes 1 when CN is "*".
  // Several explicit CN fields are allowed. An empty field ends the reading: "/C=FR//O=corp/"
  // comes back as "/C=FR/", without the part after it.
  const struct {
    const char* in;
    const char* out;
    const char* separator;
    int star;
  } good[] = {
      {" C = FR , CN = * ", "C=FR,CN=*", ",", 1},
      {"C=FR,CN=*", "C=FR,CN=*", ",", 1},
      {"/ C = FR / CN = * /", "/C=FR/CN=*/", "/", 1},
      {"/CN=alice/CN=bob/", "/CN=alice/CN=bob/", "/", 0},
      {"/SN=1/O=corp/", "/SN=1/O=corp/", "/", 0},
      {"/C=FR//O=corp/", "/C=FR/", "/", 0},
      {"C=FR,,O=corp", "C=FR", ",", 0},
  };
  for (const auto& g : good) {
    std::string text = g.in, separator;
    // Starts at a value that no row expects, so a check that left star unset would be caught.
    int star = -1;
    EXPECT_EQ("pass", Outcome([&] { return D::CheckQuilGroupFieldSyntax("Group ID", text, separator, star); })) << g.in;
    EXPECT_EQ(g.out, text) << g.in;
    EXPECT_EQ(g.separator, separator) << g.in;
    EXPECT_EQ(g.star, star) << g.in;
  }
  // A text that opens with "/" must also close with it, and the two separators may not be mixed.
  // Apart from explicit CN, a field may appear once, and SN counts as the same field as
  // SerialNumber. "*" is accepted only as the whole value of CN, and the keys are case-sensitive,
  // as "/cn=bob/" shows.
  const struct {
    const char* in;
    const char* expected;
  } bad[] = {
      {"", "460"},           {"   ", "460"},          {"/C=FR", "378"},
      {",C=FR", "384"},      {"/C=FR,O=x/", "338"},   {"C=FR/O=x", "338"},
      {"/C=FR/C=DE/", "375"}, {"/SN=1/SerialNumber=2/", "375"}, {"/CN=*/CN=bob/", "375"},
      {"/O=co*rp/", "388"},  {"/CN=b*b/", "388"},     {"/XX=1/", "292"},
      {"/C/", "295"},        {"/C=FR=DE/", "297"},    {"/cn=bob/", "292"},
  };
  for (const auto& b : bad) {
    std::string text = b.in, separator;
    int star = 0;
    EXPECT_EQ(b.expected, Outcome([&] { return D::CheckQuilGroupFieldSyntax("Group ID", text, separator, star); })) << b.in;
  }
  // A refusal leaves the text trimmed, nothing more.
  std::string text = "  /C=FR/C=DE/ ", separator;
  int star = 0;
  D::CheckQuilGroupFieldSyntax("Group ID", text, separator, star);
  // The check works on the caller's string, so what a refusal leaves in it matters: only the outer
  // blanks are gone and both C fields are still there.
  EXPECT_EQ("/C=FR/C=DE/", text);
  EXPECT_NE(std::string::npos, LastText().find("\"Group ID\""));
}

TEST_F(ChecksTest, QuilGroupRangesLifetimesAndIdentities) {
  const std::uint32_t a = ip(10, 6, 1, 1), b = ip(10, 6, 1, 9);
  // 0xFFFFFFFF stands for an empty address. The second argument of the lifetime check chooses the
  // limits: kind 1 accepts 360 to 86400, kind 2 goes up to 28800, and kind 0 is not limited, so
  // even 1 passes. The last argument of the identity check is the star flag: CN=* needs more than
  // one address, an explicit CN exactly one.
  const struct {
    const char* what;
    std::function<int()> check;
    const char* expected;
  } cases[] = {
      {"empty first address", [&] { return D::CheckQuilGroupAddresses(nullptr, 0xFFFFFFFF, b); }, "390"},
      {"range of another group", [&] { return D::CheckQuilGroupAddresses(nullptr, ip(10, 6, 0, 1), ip(10, 6, 0, 9)); }, "230"},
      {"range kept by its group", [&] { return D::CheckQuilGroupAddresses(quil_, ip(10, 6, 0, 1), ip(10, 6, 0, 9)); }, "pass"},
      {"last below first", [&] { return D::CheckQuilGroupAddresses(nullptr, b, a); }, "224"},
      {"one address", [&] { return D::CheckQuilGroupAddresses(nullptr, a, a); }, "pass"},
      {"IKE 359", [] { return D::CheckQuilGroupLifetimes(359, 1); }, "234"},
      {"IKE 360", [] { return D::CheckQuilGroupLifetimes(360, 1); }, "pass"},
      {"IKE 86400", [] { return D::CheckQuilGroupLifetimes(86400, 1); }, "pass"},
      {"child SA 28801", [] { return D::CheckQuilGroupLifetimes(28801, 2); }, "241"},
      {"child SA 240", [] { return D::CheckQuilGroupLifetimes(240, 2); }, "pass"},
      {"other kind", [] { return D::CheckQuilGroupLifetimes(1, 0); }, "pass"},
      {"CN=* on one address", [&] { return D::CheckQuilGroupIdRange(a, a, 1); }, "197"},
      {"explicit CN on a range", [&] { return D::CheckQuilGroupIdRange(a, b, 0); }, "352"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, Outcome(c.check)) << c.what;

  Outcome([] { return D::CheckQuilGroupLifetimes(359, 1); });
  // Both ends of the allowed interval must appear in the text, whichever of them was broken.
  EXPECT_NE(std::string::npos, LastText().find("360")) << LastText();
  EXPECT_NE(std::string::npos, LastText().find("86400")) << LastText();
  Outcome([] { return D::CheckQuilGroupLifetimes(28801, 2); });
  EXPECT_NE(std::string::npos, LastText().find("28800")) << LastText();

  std::string id = " / O = corp / CN = * / ";
  EXPECT_EQ("17", Outcome([&] { return D::CheckQuilGroupFields(nullptr, "Group ID", id, a, b); }));
  id = "/O=corp/CN=*/";
  EXPECT_EQ("pass", Outcome([&] { return D::CheckQuilGroupFields(quil_, "Group ID", id, a, b); }));
  // The check takes the identity by reference and may rewrite it, so each call starts from a fresh
  // text.
  id = "/O=corp/CN=*/";
  // The identity is fine for quil_ itself, but CN=* on the single address a is refused, so the
  // combined check applies the range rule as well.
  EXPECT_EQ("197", Outcome([&] { return D::CheckQuilGroupFields(quil_, "Group ID", id, a, a); }));
}

// ---- secure administration -----------------------------------------------------------------------

class SecureAdminTest : public ChecksTest {
 protected:
  // Adds to the base topology the one arrangement that passes all the front-end rules, so each
  // test can break a single condition and know which rule answered.
  void SetUp() override {
    ChecksTest::SetUp();
    securized_ = CVpnSubManager::Create("secure", ip(10, 0, 0, 20), 1);
    ASSERT_NE(nullptr, securized_);
    // The front end: ZEPH3, AES, personalised with ZRT, router mode, "X" Drop, one securized
    // manager behind it and no system.
    front_ = zeph_;
    // Puts interface B in 10.1.1.x, apart from the device's own address 10.1.0.1. The promiscuous
    // case below moves it to 10.1.0.2.
    front_->SetInterfaceBAddress(ip(10, 1, 1, 2));
    front_->SetAesCryptography();
    front_->m_xPolicy = "Drop";
    frontItem_ = internet_->AddChild(front_);
    // The rules look at the tree, not only at the objects: the securized manager has to hang below
    // the front end to count as protected by it.
    frontItem_->AddChild(securized_);
  }
  std::string Check() { return Outcome([] { return CheckManagerFrontEnds(); }); }
  // Refusals of these rules carry the "!" that Outcome adds when the answer was 1 or the icon was
  // not the stop icon. Expecting it pins them as warnings instead of plain refusals.
  std::string Warning(const std::string& id) { return id + "!"; }

  CVpnSubManager* securized_ = nullptr;
  CZephDevice* front_ = nullptr;
  CXelTreeItem* frontItem_ = nullptr;
};

TEST_F(SecureAdminTest, PassingFrontEndAndEachRefusal) {
  EXPECT_EQ("pass", Check());
  // A YRT beside the securized manager is not a second manager.
  frontItem_->AddChild(yrt_);
  EXPECT_EQ("pass", Check());

  // Each row makes one departure and takes it back, so the next row starts from the passing
  // arrangement. An undo that forgot something would show up in the wrong row.
  const struct {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
    const char* expected;
  } cases[] = {
      {"not a ZEPH2 or ZEPH3", [&] { front_->SetDeviceModel(ModelMorl3); }, [&] { front_->SetDeviceModel(ModelZeph3); }, "62451"},
      {"first-model ZEPH", [&] { front_->SetDeviceModel(ModelZeph); }, [&] { front_->SetDeviceModel(ModelZeph3); }, "62463"},
      {"smart card personalisation", [&] { front_->SetPersoMode(1); }, [&] { front_->SetPersoMode(0); }, "62549"},
      {"promiscuous", [&] { front_->SetInterfaceBAddress(ip(10, 1, 0, 2)); }, [&] { front_->SetInterfaceBAddress(ip(10, 1, 1, 2)); }, "62453"},
      {"DES3", [&] { front_->SetDes3Cryptography(); }, [&] { front_->SetAesCryptography(); }, "62454"},
      {"X not Drop", [&] { front_->m_xPolicy = "Forward"; }, [&] { front_->m_xPolicy = "Drop"; }, "62456"},
  };
  for (const auto& c : cases) {
    c.change();
    // The outcome is stored before undo runs, and the expectation is non-fatal, so a failing row
    // still restores the front end.
    std::string outcome = Check();
    EXPECT_EQ(Warning(c.expected), outcome) << c.what;
    c.undo();
  }
  // Confirms that the undo steps really brought back the passing state before the tree itself is
  // changed.
  EXPECT_EQ("pass", Check());

  CVpnSystem* protectedHost = System("behind", ip(10, 1, 1, 9));
  CXelTreeItem* hostItem = frontItem_->AddChild(protectedHost);
  EXPECT_EQ(Warning("62461"), Check());
  // The item is detached from the tree before its subtree is deleted, so the front end is not left
  // with a child that no longer exists.
  frontItem_->RemoveChild(hostItem);
  hostItem->DeleteSubtree();

  CVpnSubManager* second = CVpnSubManager::Create("secure2", ip(10, 0, 0, 21), 1);
  // Unlike the YRT above, a second securized manager behind the same front end is counted and
  // refused.
  CXelTreeItem* secondItem = frontItem_->AddChild(second);
  EXPECT_EQ(Warning("62478"), Check());
  frontItem_->RemoveChild(secondItem);
  secondItem->DeleteSubtree();

  // A cascaded device behind the front end.
  CZephDevice* cascaded = Device("cascaded", 2);
  cascaded->SetAesCryptography();
  CXelTreeItem* cascadedItem = frontItem_->AddChild(cascaded);
  EXPECT_EQ(Warning("62462"), Check());
  frontItem_->RemoveChild(cascadedItem);
  cascadedItem->DeleteSubtree();
  // Taking the system, the second manager and the cascaded device away again must leave nothing
  // behind that the rules still see.
  EXPECT_EQ("pass", Check());
}

TEST_F(SecureAdminTest, SecurizedManagerOnTheInternetNeedsADevice) {
  // Directly under the topology root.
  CVpnSubManager* exposed = CVpnSubManager::Create("exposed", ip(10, 0, 0, 30), 1);
  // The manager hangs beside the front end, not below it, so no device stands in front of it.
  CXelTreeItem* item = topology_->AddChild(exposed);
  EXPECT_EQ(Warning("62469"), Check());
  // Without any device the rule never runs.
  g_nContentsClearing = 1;
  // Takes out the front end with everything below it; the loop after this deletes the devices
  // still registered, so none is left for the rule to start from.
  frontItem_->GetParent()->RemoveChild(frontItem_);
  frontItem_->DeleteSubtree();
  while (!GetZephDeviceList()->empty()) delete GetZephDeviceList()->front();
  // Lowered before the check so that it runs under normal conditions, as in the other tests.
  g_nContentsClearing = 0;
  // The exposed manager is still in the tree, so the pass comes from the absence of devices and
  // not from a cured arrangement.
  EXPECT_EQ("pass", Check());
  topology_->RemoveChild(item);
  item->DeleteSubtree();
}

TEST_F(SecureAdminTest, FrontEndDeviceAloneKeepsItsRulesWithoutSecurization) {
  securized_->SetSecurized(0);
  front_->SetDes3Cryptography();
  // With no securized manager left, the walk over the managers has nothing to examine, so the DES3
  // setting goes unreported. Calling the device check directly still reports it.
  EXPECT_EQ("pass", Check());
  EXPECT_EQ(Warning("62454"), Outcome([&] { return CheckFrontEndDevice(front_); }));
  front_->SetPersoMode(1);
  // Both faults are present now, DES3 and the smart card mode, and only the personalisation is
  // reported, so it is judged first. The id differs from the 62549 that the walk over the managers
  // gives for the same setting.
  EXPECT_EQ(Warning("62452"), Outcome([&] { return CheckFrontEndDevice(front_); }));
  front_->SetPersoMode(0);
  front_->SetAesCryptography();
  CXelTreeItem* d = Domain("systems", 6, 1);
  auto* domain = dynamic_cast<CVpnDomain*>(d->GetObject());
  EXPECT_EQ("pass", Outcome([&] { return CheckFrontEndDomains(front_, domain); }));
  // Nothing about the device or the domain changes here, so the refusal that follows depends on
  // the securized flag alone.
  securized_->SetSecurized(1);
  EXPECT_EQ(Warning("62457"), Outcome([&] { return CheckFrontEndDomains(front_, domain); }));
  // Changing the domain's role is enough to pass again while the manager stays securized.
  domain->SetRole(2);
  EXPECT_EQ("pass", Outcome([&] { return CheckFrontEndDomains(front_, domain); }));
}

}  // namespace
