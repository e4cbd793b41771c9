// The writers on the model's real objects: each case writes its record into the test home's journal
// (UTC, the clock pinned), compared byte for byte with the expected file at information levels 1 to
// 3; the high-level-only option, the trace on the console's channel and the error left when the
// journal refuses a record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/helpers.h"
#include "app_fixture.h"
#include "console_world.h"
#include "dravit/dravit.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "journaltext.h"
#include "model/clients.h"
#include "model/deviceparams.h"
#include "model/domain.h"
#include "model/xelobject.h"
#include "model/manager.h"
#include "model/slotnumber.h"
#include "model/osmaldevice.h"
#include "model/system.h"
#include "model/vlan.h"
#include "model/vpndevice.h"
#include "model/vrrpgroup.h"
#include "model/zephdevice.h"
#include "platform/base/time.h"
#include "qjournal/catalogue.h"
#include "qjournal/writers.h"

namespace fs = std::filesystem;

namespace {

// Fri Dec 18 02:00:00 2026 UTC.
nbx::time::Seconds PinnedNow() { return 1797559200; }

// Binary mode keeps CR LF as stored, which the byte comparison needs. A file that cannot be opened
// gives an empty string, not an error; RunCase checks for that.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An expected file of the source tree, its lines ended by CR LF as the journal writes them.
std::string Expected(const std::string& name) {
  // Without the variable the path is taken from the working directory, so the tests then have to
  // run from the top of the source tree.
  const char* source = std::getenv("NBX_SOURCE_DIR");
  const std::string text = ReadFile(fs::path(source ? source : ".") / "quendal/journal/tests/expected" / name);
  std::string crlf;
  for (char c : text) {
    // A CR goes in before each LF, so "a\n" becomes "a\r\n". The expected files must therefore be
    // stored with LF alone; one stored with CR LF would end up with two CRs.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// Looks in the same folder as Expected; the two paths have to stay the same, or RunCase would
// choose a name that Expected cannot read.
bool SourceHas(const std::string& name) {
  const char* source = std::getenv("NBX_SOURCE_DIR");
  return fs::exists(fs::path(source ? source : ".") / "quendal/journal/tests/expected" / name);
}

}  // namespace

// Declared ahead because the fixture's RunCase takes a WriterCase, while WriterCase itself holds a
// function on the fixture.
struct WriterCase;

// Gives the cases an opened console world with a fixed time zone, clock and report threshold,
// builders for the model objects, and an owner for those objects. Time zone and clock must be
// fixed, since the records carry their time and are compared byte for byte.
class JournalWritersTest : public ::testing::Test,
                           protected nbx::test::ConsoleWorld<TestModelHost, doctest::TestApp> {
 protected:
  void SetUp() override {
    // A failure inside OpenWorld returns from that function alone; the macro makes SetUp stop too.
    ASSERT_NO_FATAL_FAILURE(OpenWorld());
    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ when tzset runs, so this follows setenv.
    tzset();
    nbx::time::setClock(&PinnedNow);
    // Read before the next line overwrites it, so that TearDown can put back the level found here.
    threshold_ = g_ReportSeverity.GetThreshold();
    // Debug level lets the writers' traces through to the diagnostic log, where some tests look
    // for them.
    g_ReportSeverity.SetThreshold(DRAVIT_DEBUG);
  }
  // Undoes SetUp in an order that matters: the model objects go while the world is still open, and
  // CloseWorld comes last.
  void TearDown() override {
    DropMade();
    host_.setClientPasswordKey(0);
    g_ReportSeverity.SetThreshold(threshold_);
    // A null clock takes the pinned one out again, so that tests outside this fixture do not run
    // on the fixed date.
    nbx::time::setClock(nullptr);
    CloseWorld();
  }

  // The journal afresh with these options; the file written so far is dropped.
  void Restart(int level, int onlyHighLevel = 0) {
    // The journal is closed before its file is removed, so that no open handle goes on writing to
    // the deleted file.
    nbx::journal::close();
    fs::remove(fs::path(nbx::journal::folder()) / nbx::journal::fileName(0));
    nbx::journal::Options o;
    o.informationLevel = level;
    o.onlyHighLevel = onlyHighLevel;
    // The new options have to be stored before a writer runs: the level decides how much of a
    // record appears.
    ASSERT_TRUE(nbx::journal::storeOptions(o));
  }

  // Every report the program wrote so far in its diagnostic logs.
  std::string DiagnosticLog() const {
    std::string all;
    const fs::path folder = fs::path(home_.home()) / "VQlog";
    // A missing folder counts as an empty log. The files are joined in directory order, which is
    // unspecified, so callers search for fragments and do not compare the whole text.
    if (fs::exists(folder))
      for (const auto& f : fs::directory_iterator(folder))
        if (f.path().extension() == ".log") all += ReadFile(f.path());
    return all;
  }

  // Defined below WriterCase, because its body needs the complete type.
  void RunCase(const WriterCase& c);

 public:
  CZephDevice* Zeph(const std::string& name, std::uint32_t base) {
    CZephDevice* z = CZephDevice::Create(name, 4, base + 1, 0xFFFFFF00, base + 2, 0xFFFFFF00, base + 3, 0xFFFFFFFF,
                                         base + 4, 0xFFFFFFFF, base + 5, 0xFFFFFFFF, base + 6, 0xFFFFFFFF,
                                         0x0A000001, base + 7, 1);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. After a failure Keep hands the null on.
    EXPECT_NE(nullptr, z);
    return Keep(z);
  }
  // A Halvex device of two ports, without role addresses.
  COsmalDevice* Halvex(const std::string& name) {
    // Two ports, so the cases can fill GetPort(0) and GetPort(1).
    auto* h = Keep(new COsmalDevice(2));
    h->SetName(name);
    h->SetDeviceModel(ModelHalvex);
    return h;
  }
  // The message boxes shown so far.
  std::size_t MessageCount() const { return state_.presenter.messages().size(); }
  // Client passwords encipher under the card's client-password key.
  void UseClientPasswordKey() { host_.setClientPasswordKey(model_test::ClientPasswordKey(*session_).GetHandle()); }
  // A client of the group, in the group's client map with its excluded flag.
  CVpnClient* Client(CVpnClientGroup* group, const std::string& name, std::uint32_t address, std::uint32_t excluded = 0) {
    // The group has to be made first. As the client is kept later, DropMade destroys it before the
    // group whose client map refers to it.
    CVpnClient* c = Keep(CVpnClient::Create(name, address, group));
    EXPECT_NE(nullptr, c);
    if (c) group->AddClient(c, excluded);
    return c;
  }
  // The object goes when the case's level is done.
  template <class T>
  T* Keep(T* object) {
    // Ownership passes to made_, so a kept object must not be deleted by the case or held by
    // another owner. Null is passed through without being stored.
    if (object) made_.emplace_back(object);
    return object;
  }

 protected:
  // Destroys from the back, the newest object first, so an object built on an earlier one goes
  // before it.
  void DropMade() {
    while (!made_.empty()) made_.pop_back();
  }

  // The starting value matters when SetUp stops at OpenWorld: TearDown still runs and sets the
  // threshold from this field.
  int threshold_ = DRAVIT_WARNING;
  std::vector<std::unique_ptr<CXelObject>> made_;
};

// One row of the table below. The function runs once per information level, three times in all, so
// it has to build its objects afresh and leave no global state behind.
struct WriterCase {
  const char* name;  // expected/<name>.txt, or <name>.<level>.txt where the level shows less
  std::function<void(JournalWritersTest&)> write;
};

// Runs one case at levels 1 to 3, with a new journal for each, and compares the whole journal text
// with the expected file.
void JournalWritersTest::RunCase(const WriterCase& c) {
  for (int level = 1; level <= 3; ++level) {
    // Puts the case's name and level into each failure message; with one test for the whole table
    // nothing else would tell them apart.
    SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(level));
    ASSERT_NO_FATAL_FAILURE(Restart(level));
    c.write(*this);
    const std::string leveled = std::string(c.name) + "." + std::to_string(level) + ".txt";
    // A file for the level wins over the common one: file_save at level 1 reads file_save.1.txt if
    // it exists and file_save.txt otherwise.
    const std::string expected = Expected(SourceHas(leveled) ? leveled : std::string(c.name) + ".txt");
    // An empty text means that the file is missing or empty. Without this check a writer that
    // wrote nothing would match it.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, nbx::test::JournalText());
    // The next level builds devices of the same names again; the old ones must be gone, because
    // some records search all devices for a name.
    DropMade();
  }
}

// A table of cases, each with a writer or a group of related writers. A call marked as writing
// nothing is checked by the expected file, where its record would show up as extra text.
TEST_F(JournalWritersTest, WriteTheirRecordsAsLaidOutAtEachLevel) {
  const std::vector<WriterCase> cases = {
      {"file_save", [](JournalWritersTest&) { JournalFileSave(); }},
      {"import_keys", [](JournalWritersTest&) { JournalImportKeys("/media/keys/backup.nbk"); }},
      {"add_to_black_list",
       [](JournalWritersTest& t) { JournalAddToDevicesBlackList(t.Zeph("paris", 0x0B010000)); }},
      {"add_to_white_list",
       [](JournalWritersTest& t) { JournalAddToDevicesWhiteList(t.Zeph("lyon", 0x0B020000)); }},
      {"device_update", [](JournalWritersTest& t) { JournalDeviceUpdate(t.Zeph("nice", 0x0B030000)); }},
      {"apply_upgrade",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("brest", 0x0B040000);
         z->SetSerialNumber("ZP-0042");
         JournalApplyUpgradeFromCdrom(z, "ZEPH3", "ZEPH3+");
       }},
      {"delete_quil_group",
       [](JournalWritersTest&) {
         // The writer reads the values back from the list by place: name first, then the
         // identifier. A list that is shorter or starts with rows writes nothing, as a test
         // further down checks.
         CParamsList list;
         list.Copy("%s%s", "roamers", "QG-7");
         JournalDeleteQuilClientGroup(&list);
       }},
      {"create_quil_group",
       [](JournalWritersTest& t) {
         CVpnQuilGroup* g = t.Keep(CVpnQuilGroup::Create("roamers", "QG-7", 0xC0A80A01, 0xC0A80AFE, 1, 28800, 3600));
         ASSERT_NE(nullptr, g);
         JournalCreateQuilClientGroup(g);
       }},
      {"modify_client",
       [](JournalWritersTest& t) {
         // The group is kept while the two clients below are local, so the clients are destroyed
         // when the case returns, before DropMade reaches their group.
         CVpnClientGroup* group = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, group);
         // The client as it was, and as its sheet left it.
         std::unique_ptr<CVpnClient> client(CVpnClient::Create("alice", 0x0A010203, group));
         std::unique_ptr<CVpnClient> edited(CVpnClient::Create("alice", 0x0A010009, group));
         ASSERT_TRUE(client && edited);
         CParamsList before, after;
         GetClientJournalParams(client.get(), &before);
         GetClientJournalParams(edited.get(), &after);
         // The client passed is the one before the edit; the changes are taken from the two lists.
         JournalModifyClient(client.get(), &before, &after);
       }},
      {"update_all_devices",
       [](JournalWritersTest& t) {
         CVpnSubManager* m = t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0));
         ASSERT_NE(nullptr, m);
         // The two device lists are separate arguments; a list of one and a list of two keep them
         // apart in the record.
         JournalUpdateAllDevices(m, {t.Zeph("metz", 0x0B050000)},
                                 {t.Zeph("caen", 0x0B060000), t.Zeph("pau", 0x0B070000)});
       }},
      {"modify_host_named_by_devices",
       [](JournalWritersTest& t) {
         // The host is not told which devices use it. Its values are found by searching the
         // devices' server lists for its name, so the strings below must equal "server".
         std::unique_ptr<CVpnSystem> host(new CVpnSystem("server", 0xAC100001, 0xFFFFFFFF, 6, 1));
         CZephDevice* first = t.Zeph("metz", 0x0B050000);
         CZephDevice* second = t.Zeph("caen", 0x0B060000);
         first->GetSyslogServers().push_back("server");
         // Before the edit metz names the host as a syslog server and caen names it as a
         // supervisor.
         second->GetSupervisorServers().push_back("server");
         CParamsList before, after;
         GetSystemJournalParams(host.get(), &before);
         // The edit is made on the device and not on the host. caen now names it for syslog too,
         // so before and after differ although the host object is unchanged.
         second->GetSyslogServers().push_back("server");
         GetSystemJournalParams(host.get(), &after);
         JournalModifySystem(host.get(), &before, &after);
       }},
      {"cancel_update_empty", [](JournalWritersTest&) { JournalCancelUpdateDevicesAt({}, {}); }},
      {"retry_register_zephs",
       [](JournalWritersTest& t) { JournalRegisterZephs(1, 45, {}, {t.Zeph("caen", 0x0B060000)}); }},
      {"delete_yrt",
       [](JournalWritersTest& t) { JournalDeleteManager("audit", 0x0A000003, 0, 1, {t.Zeph("pau", 0x0B070000)}); }},
      {"set_cik_mode", [](JournalWritersTest&) { JournalSetCikMode(1, 5); }},
      {"delete_journal_files",
       [](JournalWritersTest&) { JournalDeleteJournalFiles({"journal_0.log", "journal_1.log"}); }},
      {"remove_subnet_instance",
       [](JournalWritersTest& t) {
         // Takes the subnet's values and not an object, so the record can be written when no such
         // object exists. 0xC0A80100 is 192.168.1.0.
         JournalDeleteSystemOrSubnet("lan", 0xC0A80100, 0xFFFFFF00, 1, {t.Zeph("metz", 0x0B050000)});
       }},
      {"rename_device", [](JournalWritersTest& t) { JournalChangeObjectName(t.Zeph("rouen", 0x0B080000), "caen"); }},
      {"remove_cik_anomalies",
       [](JournalWritersTest&) {
         JournalRemoveCikRegisterAnomalies(0, {{"12/17/2026 10:00", "metz", "11.5.0.4", "ZP-1"}}, 1);
       }},
      {"move_subnet_between",
       [](JournalWritersTest& t) {
         // The subnet is owned here and not through Keep, so it is gone when the case returns.
         std::unique_ptr<CVpnSystem> lan(new CVpnSystem("lan", 0xC0A80100, 0xFFFFFF00, 6, 1));
         JournalObjectMoveFromDeviceToDevice(lan.get(), t.Zeph("metz", 0x0B050000), t.Zeph("caen", 0x0B060000));
       }},
      {"create_snat",
       [](JournalWritersTest& t) {
         COsmalDevice* h = t.Halvex("gw1");
         const CSNATByDSCPDeviceConfiguration::RuleList rules{{0x0A000001, 46}, {0x0A000002, 10}};
         CSNATByDSCPDeviceConfiguration c(h, "snat-a", "day", &rules);
         JournalCreateSNATByDSCPConfiguration(&c);
         // The deletion record is written from the same configuration, which has to be still alive
         // at this point.
         JournalDeleteSNATByDSCPConfiguration(&c);
       }},
      {"modify_snat_comments",
       [](JournalWritersTest& t) {
         const CSNATByDSCPDeviceConfiguration::RuleList rules{{0x0A000001, 46}};
         CSNATByDSCPDeviceConfiguration c(t.Halvex("gw1"), "snat-a", "day", &rules);
         CParamsList before, after;
         // The values are captured on both sides of SetComments. The lists hold the values of that
         // moment, so a capture after the edit could not show the old comment.
         GetSNATByDSCPConfigurationJournalParams(&c, &before);
         c.SetComments("night");
         GetSNATByDSCPConfigurationJournalParams(&c, &after);
         JournalModifySNATByDSCPConfiguration(&c, &before, &after);
         JournalModifySNATByDSCPConfiguration(&c, &after, &after);  // equal lists: nothing
       }},
      {"create_osmal",
       [](JournalWritersTest& t) {
         // Two ports with one role each: the first carries interface A, the admin role and a VLAN,
         // the second interface B and the IPsec role.
         COsmalDevice* h = t.Halvex("gw2");
         COsmalPort* a = h->GetConf().GetPort(0);
         a->m_id = 1;
         a->m_interfaceA = 1;
         a->m_address = 0x0A000101;
         a->m_mask = 0xFFFFFF00;
         a->m_admin = {1, 0x0A000101, 0xFFFFFF00};
         CVlan v;
         v.m_number = 7;
         v.m_address = 0x0A070001;
         v.m_mask = 0xFFFFFF00;
         a->GetVlanList().push_back(v);
         COsmalPort* b = h->GetConf().GetPort(1);
         b->m_id = 2;
         b->m_interfaceB = 1;
         b->m_address = 0x0A000201;
         b->m_mask = 0xFFFFFF00;
         // The IPsec role sits on the second port, again with the port's own address, 10.0.2.1.
         b->m_ipsec = {1, 0x0A000201, 0xFFFFFF00};
         // The device's own admin address is set apart from the port's role, so both have to be
         // given the same value.
         h->SetAdminAddress(0x0A000101);
         h->SetAdminMask(0xFFFFFF00);
         JournalCreateOsmal(h);
       }},
      {"package_created_header",
       [](JournalWritersTest&) { JournalCatalogue()[297].WriteVQRecord("%s", "tunnels"); }},
      {"vpn_package_created",
       [](JournalWritersTest&) { JournalCreateVpnPackage({"tunnels", "gw-paris", 0x0A000001, "gw.example"}); }},
      {"vpn_package_modified",
       [](JournalWritersTest&) {
         CParamsList before, after;
         GetExternalPackageJournalParams({"tunnels", "gw-paris", 0x0A000001, "gw.example"}, &before);
         GetExternalPackageJournalParams({"tunnels", "", 0x0A000001, "gw2.example"}, &after);
         JournalModifyVpnPackage("tunnels", &before, &after);
       }},
      {"vpn_created",
       [](JournalWritersTest&) {
         // Fields that are not set below keep their defaults, so the record also shows how unset
         // values are written.
         JournalVpnValues v;
         v.remoteAddress = 0x0A000002;
         v.remoteIkeId = "peer.example";
         v.ikeLifetime = 3600;
         // keySet is what makes the mask appear in the record; the struct is given no key text
         // here.
         v.preSharedKey = v.keySet = true;
         v.ikeEncryption = "aes256gcm128";
         v.ikeDhGroup = "ecp256";
         v.ikePrf = "prfsha256";
         // Written as the text "-1", since the number goes through std::to_string without a range
         // check.
         v.dpdDelay = -1;
         v.espLifetime = 28800;
         v.localSubnetAddress = 0xC0A80100;
         v.localSubnetMask = 0xFFFFFF00;
         v.espEncryption = "aes256ctr";
         v.espIntegrity = "sha256";
         v.espDhGroup = "ecp256bp";
         v.espEsn = "esn";
         // The empty package name is still the first value of the record, so the tunnel's own
         // values keep their places.
         JournalCreateVpn("", v);
       }},
      {"vpn_modified",
       [](JournalWritersTest&) {
         JournalVpnValues v;
         v.remoteIkeId = "peer.example";
         v.preSharedKey = v.keySet = true;
         CParamsList before, after;
         GetPackageVpnInfoJournalParams(v, &before);
         // The key's text goes from the mask to empty, and that is how a removed key shows up as a
         // change without being written.
         v.keySet = false;
         v.deadPeerDetection = true;
         v.dpdDelay = 30;
         // The list after the edit is a fresh one. Filling before again would add 22 more texts
         // behind those it holds.
         GetPackageVpnInfoJournalParams(v, &after);
         JournalModifyVpn("tunnels", &before, &after);
       }},
      {"create_supervisor",
       [](JournalWritersTest&) {
         CVpnSystem nms("nms", 0xAC100005, 0xFFFFFFFF, 7, 1);
         JournalCreateSupervisor(&nms);
       }},
      {"create_smart_card", [](JournalWritersTest& t) { JournalCreateSmartCard(t.Zeph("paris", 0x0B010000)); }},
      {"modify_supervisor",
       [](JournalWritersTest& t) {
         CVpnSystem nms("nms", 0xAC100005, 0xFFFFFFFF, 7, 1);
         // The role is set before the first capture, so it is the same in both lists and is not
         // part of the change.
         nms.SetRoles(0x8);
         // metz names the supervisor before the first capture and so belongs to both lists; caen,
         // added between the captures, makes the difference.
         t.Zeph("metz", 0x0B050000)->GetSnmpSupervisorList().push_back("nms");
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         CParamsList before, after;
         GetSupervisorJournalParams(&nms, &before);
         caen->GetSupervisorServers().push_back("nms");
         GetSupervisorJournalParams(&nms, &after);
         JournalModifySupervisor(&nms, &before, &after);
         JournalModifySupervisor(&nms, &after, &after);  // nothing changed: nothing
       }},
      {"change_supervisor_address",
       [](JournalWritersTest&) {
         CVpnSystem nms("nms", 0xAC100005, 0xFFFFFFFF, 7, 1);
         nms.SetRoles(0x8);
         JournalChangeObjectIpAddress(&nms, 0xAC100005, 0xFFFFFFFF);  // unchanged: nothing
         JournalChangeObjectIpAddress(&nms, 0xAC100009, 0xFFFFFFFF);
       }},
      {"remove_unused_device_keys",
       [](JournalWritersTest&) {
         // Each key's own kind and handle decide its "Personalized by".
         JournalRemoveUnusedDeviceKeys({{"zeph011.005.000.004", 21, true, 0},
                                        {"zeph011.006.000.004", 16, true, 1},
                                        {"zeph011.007.000.004", 21, false, 2},
                                        {"zeph011.008.000.004", 31, true, 1}});
       }},
      {"distribute_keys", [](JournalWritersTest&) { JournalDistributeKeysInMultiLkc2Configuration("2"); }},
      {"key_media",
       [](JournalWritersTest&) {
         // Four writers in one case: the expected file holds their records in the order of these
         // calls.
         JournalInstallZodKeys("ZOD-2026-01");
         JournalInstallZrtKeys("ZRT-7");
         JournalChangedKeysStatus("ZOD pool 1", "exhausted");
         // The text is free and has a colon and a space of its own, much like the separator
         // between a label and its value.
         JournalCorruptedKeyFile("pool 3: bad digest");
       }},
      {"vrrp_add_and_remove",
       [](JournalWritersTest& t) {
         // The devices are made in statements of their own because the groups below refer to them
         // by pointer.
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CZephDevice* rouen = t.Zeph("rouen", 0x0B080000);
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         CZephDevice* pau = t.Zeph("pau", 0x0B070000);
         CVlan vlan;
         vlan.m_number = 7;
         vlan.m_address = 0x0A070001;
         vlan.m_mask = 0xFFFFFF00;
         VrrpGroupStruct old;
         // A group has four places for members; the unused ones are null and must come last, since
         // the port rows stop at the first null.
         old.members = {caen, pau, nullptr, nullptr};
         old.interfaceCount = 1;
         old.interfaces[0].typeA = 1;
         old.interfaces[0].vrrpId = 3;
         old.interfaces[0].address = 0x0A0801FE;
         old.interfaces[0].mask = 0xFFFFFF00;
         VrrpGroupStruct neu;
         neu.members = {metz, rouen, nullptr, nullptr};
         neu.master = metz;
         neu.ipsecAddress = 0x0A090001;
         neu.ipsecMask = 0xFFFFFF00;
         neu.interfaceCount = 2;
         // Filled by position: type A flag, VRRP id, address, mask, ports, VLANs.
         neu.interfaces[0] = {1, 5, 0x0A0901FE, 0xFFFFFF00, {}, {}};
         neu.interfaces[0].SetVlans({vlan});
         neu.interfaces[1] = {0, 6, 0x0A0902FE, 0xFFFFFF00, {}, {}};
         neu.interfaces[1].SetVlans({vlan});  // interface B: its VLANs are not written
         // metz and rouen are found in after alone and count as added; caen is found in before
         // alone and counts as removed. The first call below therefore writes record 203 and then
         // 205. pau shares caen's old group but is not among the devices passed, so it appears as
         // a member and not as a device row.
         CGroupsList before, after;
         before.push_back(old);
         after.push_back(neu);
         // Two devices of one new group: one group description.
         JournalVrrpManagement({metz, rouen, caen}, before, after);
         // A device in neither list, or a null one, suppresses every record.
         JournalVrrpManagement({metz, t.Zeph("nice", 0x0B030000)}, before, after);
         JournalVrrpManagement({caen, nullptr}, before, after);
       }},
      {"certificates_in_device",
       [](JournalWritersTest& t) {
         COsmalDevice* gw = t.Halvex("gw1");
         // The last of the three values is empty; its label's place in the record is covered that
         // way.
         JournalUpdateOCSPCertificateInDevice(gw, {"ocsp-a", "CN=Root", ""});
         JournalDeleteCACertificate({"root-ca", "CN=Root", "CN=Root"});
         JournalDeleteCRLInDevice(gw, {"crl-1", "CN=Root", "12", "Dec 17 2026", "Jan 17 2027"});
       }},
      {"snat_update_in_device",
       [](JournalWritersTest& t) {
         COsmalDevice* gw = t.Halvex("gw1");
         // Called first while the device has no active configuration and again below with one, so
         // both forms of the record are compared.
         JournalUpdateSNATByDSCPConfigurationInDevice(gw);
         // Null in place of a rule list: a configuration without rules.
         CSNATByDSCPDeviceConfiguration c(gw, "snat-a", "day", nullptr);
         gw->SetActiveSNATByDSCPConfiguration(&c);
         gw->SetSNATByDSCPEnabled(1);
         JournalUpdateSNATByDSCPConfigurationInDevice(gw);
         // The configuration is a local of this case, while the device lives on until DropMade.
         // The device must let go of the pointer before the local is destroyed.
         gw->SetActiveSNATByDSCPConfiguration(nullptr);
         JournalUpdateVpnPackageInDevice("tunnels", "gw1");
       }},
      {"create_subnet_and_yrt",
       [](JournalWritersTest& t) {
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         JournalCreateSystemOrSubnet(&lan);
         // The YRT goes through the writer it shares with submanagers, which has to choose the
         // record by the object's type.
         JournalCreateSubmanagerOrYrt(t.Keep(CVpnYrt::Create("audit", 0x0A000003)));
       }},
      {"retry_update_at_dates",
       [](JournalWritersTest&) {
         // A day in seconds. Added to December 18, 4 days give December 22, and 16 days give
         // January 3 of the next year, since 18 + 16 - 31 = 3.
         const std::int64_t day = 86400;
         JournalRetryUpdateDevicesAt(PinnedNow() + 4 * day, {}, {});   // December 22
         JournalRetryUpdateDevicesAt(PinnedNow() + 16 * day, {}, {});  // January 3
         // kNoDate stands in for a date that was not set, which has to be written without a
         // calendar day.
         JournalRetryUpdateDevicesAt(nbx::time::kNoDate, {}, {});
       }},
      {"routing",
       [](JournalWritersTest& t) {
         const JournalRouteChange first{true, {"10.20.0.0", "11.5.0.1", "255.255.0.0", "A", "static", "no"}};
         const JournalRouteChange second{true, {"10.30.0.0", "11.5.0.1", "255.255.0.0", "B", "static", "no"}};
         // The flag is false for the route that is missing from the final list and true for the
         // two that are in it.
         const JournalRouteChange gone{false, {"10.40.0.0", "11.5.0.1", "255.255.0.0", "A", "static", "no"}};
         // The first list is what changed and the second is the table that results: three changes,
         // two remaining routes.
         JournalRouting(t.Zeph("metz", 0x0B050000), {first, second, gone}, {first, second});
       }},
      {"qos_without_rules", [](JournalWritersTest&) { JournalQoSManagement({}); }},
      {"uninstall_and_depersonalize",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("metz", 0x0B050000);
         // The same device is written twice, with the flag at 0 and at 1, to compare both
         // outcomes.
         JournalUninstallDeviceCryptographicCard(z, 0);
         JournalUninstallDeviceCryptographicCard(z, 1);
       }},
      {"create_zeph3_without_vlans",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("lille", 0x0B090000);
         // Set before the writer runs, because the record is built from the device's state at that
         // moment.
         z->SetFullAesCryptography();
         JournalCreateDevice(z);
       }},
      {"client_media",
       [](JournalWritersTest& t) {
         CVpnClientGroup* group = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, group);
         // The client is owned here, so it is destroyed before its kept group.
         std::unique_ptr<CVpnClient> client(CVpnClient::Create("alice", 0x0A010203, group));
         ASSERT_NE(nullptr, client);
         // The smart card's record has no file: the text given is not written.
         JournalCreateClientMedia(client.get(), kJournalEntryClientSmartCard, "/unused/path");
         JournalCreateClientMedia(client.get(), kJournalEntryClientConfigurationFile, "/home/op/alice.cfg");
       }},
      {"modify_yrt",
       [](JournalWritersTest& t) {
         CVpnYrt* yrt = t.Keep(CVpnYrt::Create("audit", 0x0A000003));
         ASSERT_NE(nullptr, yrt);
         // The starting values are set explicitly, so the record does not depend on the defaults
         // of a new YRT.
         yrt->SetAcknowledgementTimeout(10);
         yrt->SetSecurized(0);
         CParamsList before, after;
         GetManagerJournalParams(yrt, &before);
         yrt->SetAcknowledgementTimeout(30);
         yrt->SetSecurized(1);  // no label of the YRT's record takes it
         GetManagerJournalParams(yrt, &after);
         JournalModifySubmanagerOrYrt(yrt, &before, &after);
       }},
      {"black_list_edits",
       [](JournalWritersTest& t) {
         // The lists carry serial numbers only, so this device must exist for the writer to find a
         // name for ZP-0042. Other serials used here belong to no device.
         t.Zeph("metz", 0x0B050000)->SetSerialNumber("ZP-0042");
         JournalModifyDevicesBlackList({"SN-1", "SN-2"}, {"SN-2", "SN-1"});  // reordered only: nothing
         // Twice in the new list, once in the old: added once; an unknown serial stands alone.
         JournalModifyDevicesBlackList({"SN-1", "ZP-0042", "SN-9"}, {"ZP-0042", "SN-1", "ZP-0042"});
         // With an empty old list, the one serial of the new list is an addition and nothing is
         // removed.
         JournalModifyDevicesBlackList({}, {"SN-3"});
       }},
      {"option_modes",
       [](JournalWritersTest&) {
         JournalModeChange(3, 1, 5);  // no mode record: nothing
         JournalSetZodMode(0);
       }},
      {"save_as_and_export",
       [](JournalWritersTest&) {
         JournalFileSaveAs("/home/op/copy.nbx");
         // One call with two paths, the network file first and the policy file second.
         JournalExportToScriptFiles("/home/op/network.xml", "/home/op/policy.xml");
       }},
      {"put_into_domain",
       [](JournalWritersTest& t) {
         CVpnDomain* west = t.Keep(CVpnDomain::Create("west", 7));
         ASSERT_NE(nullptr, west);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         // The domain needs its root devices before the writers run, since the records are built
         // from the domain as it stands.
         west->GetRootDevices().push_back(metz);
         west->GetRootDevices().push_back(t.Zeph("caen", 0x0B060000));
         CVpnSystem host("server", 0xAC100001, 0xFFFFFFFF, 6, 1);
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         // A host and a subnet go through the same call, so that both kinds of object are
         // compared.
         JournalPutObjectIntoDomain(&host, west);
         JournalPutObjectIntoDomain(&lan, west);
         JournalPutObjectIntoDomain(metz, west);  // a device: nothing
         JournalPutObjectIntoDomain(t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0)), west);  // nothing
         JournalPutObjectIntoDomain(t.Keep(CVpnYrt::Create("audit", 0x0A000003)), west);
       }},
      {"key_changes",
       [](JournalWritersTest& t) {
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         // A null date pointer stands for a change without a set date, while the cancellation
         // below passes the address of one.
         JournalChangeSystemsKeys(nullptr, {metz}, {caen});
         // Three days and one hour after the pinned time, December 21 at 03:00 UTC.
         const std::int64_t december21 = PinnedNow() + 3 * 86400 + 3600;
         JournalCancelChangeSystemsKeys(&december21, {}, {caen});
         JournalChangeDevicesKeyBase(1, {}, {metz, caen});
       }},
      {"device_states",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("metz", 0x0B050000);
         z->SetInstalled(1);
         JournalSetDeviceState(z);
         // Installed is taken back before the device is made transparent, so the second record
         // shows a different state from the first.
         z->SetInstalled(0);
         z->SetTransparent();
         JournalSetDeviceState(z);
       }},
      {"delete_devices",
       [](JournalWritersTest&) {
         JournalDeleteDevice("metz", 0x0B050004, "ZEPH3", 1, {{"lan", "192.168.1.0"}, {"server", "172.16.0.1"}});
         // The other form: the flag is 0 and no system is listed.
         JournalDeleteDevice("caen", 0x0B060004, "ZEPH3", 0, {});
       }},
      {"remove_device_from_domain",
       [](JournalWritersTest& t) {
         CVpnDomain* west = t.Keep(CVpnDomain::Create("west", 7));
         ASSERT_NE(nullptr, west);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CVpnSystem host("server", 0xAC100001, 0xFFFFFFFF, 6, 1);
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         // Each pair joins a device to a system. The subnet comes with a null device, which the
         // writer has to accept.
         JournalRemoveDeviceFromDomain(metz, west, {{metz, &host}, {nullptr, &lan}});
       }},
      {"launch_and_exit",
       [](JournalWritersTest&) {
         JournalLaunchApplication("alice", "admin", 0x0A000001);
         // The exit record takes the address alone; the user is not passed again.
         JournalExitApplication(0x0A000001);
       }},
      {"set_journal_options",
       [](JournalWritersTest&) {
         CParamsList before, after;
         // Five texts in the order of the options' labels. The third, "4" against "8", is the one
         // that differs.
         before.Copy("%s%s%s%s%s", "no", "1000", "4", "14", "1");
         after.Copy("%s%s%s%s%s", "no", "1000", "8", "14", "1");
         JournalSetJournalOptions(&before, &after);
         JournalSetJournalOptions(&after, &after);  // nothing changed: nothing
       }},
      {"moves_and_copies",
       [](JournalWritersTest& t) {
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         JournalObjectMoveFromDeviceToInternet(t.Keep(CVpnYrt::Create("audit", 0x0A000003)), metz);
         CVpnSubManager* sub = t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0));
         // metz and caen are two different parents here; the call below shows that a null one ends
         // without a record.
         JournalSubmanagerOrYrtCopy(sub, metz, caen);
         JournalSubmanagerOrYrtCopy(sub, metz, nullptr);  // no parent: nothing
         CVpnSystem host("server", 0xAC100001, 0xFFFFFFFF, 6, 1);
         // The devices are swapped compared with the submanager's copy, so a mix-up of source and
         // target would show.
         JournalObjectCopy(&host, caen, metz);
       }},
      {"apply_routes",
       [](JournalWritersTest& t) {
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         // destination, gateway, netmask, interface, error
         metz->GetRoutes() = {{{0x0A140000, 0x0B050001, 0xFFFF0000, 1, 0}}, {{0x0A1E0000, 0x0B050001, 0xFFFF0000, 2, 5}}};
         COsmalDevice* gw = t.Halvex("gw1");
         gw->GetRoutes() = {{{0x0A280000, 0x0A000101, 0xFFFF0000, 2, 0}}};
         // caen is listed although no route was set on it, between two devices that have some.
         JournalMultipleApplyRoutes(0, {t.Zeph("pau", 0x0B070000)}, {metz, t.Zeph("caen", 0x0B060000), gw});
       }},
      {"software_update_without_server",
       [](JournalWritersTest& t) { JournalUpdateDeviceSoftware(t.Zeph("metz", 0x0B050000), 0x0A630001, "4.2.1"); }},
      {"device_exchanges",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("metz", 0x0B050000);
         // Four writers on one unchanged device; the records differ by the action and not by the
         // device's values.
         JournalRebootDevice(z);
         JournalRegister(z);
         JournalSendCikAndRegister(z);
         JournalSendCik(z);
       }},
      {"create_client_groups",
       [](JournalWritersTest& t) {
         CVpnClientGroup* software = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         CVpnClientGroup* wdx = t.Keep(CVpnClientGroup::CreateWithIdentity("guests", 13));
         CVpnClientGroup* aes = t.Keep(CVpnClientGroup::CreateWithIdentity("board", 14));
         // One check for all three groups, before the setters below use the pointers.
         ASSERT_TRUE(software && wdx && aes);
         // A different client type for each group, so the three records cover three texts for the
         // type.
         software->SetSoftwareClientType();
         wdx->SetClientType1();
         aes->SetFullAesClientType();
         for (CVpnClientGroup* g : {software, wdx, aes}) JournalCreateClientGroup(g);
       }},
      {"script_imports",
       [](JournalWritersTest&) {
         JournalBeginImportFromScriptFile(33061);
         JournalImportFromScriptFile("/home/op/policy.xml", 33062);
         // The failure has a writer of its own and takes the file and a number, as the successful
         // import does.
         JournalImportFromScriptFileFailed("/home/op/network.xml", 33061);
         JournalExportAll("/media/keys/all.nbk");
       }},
      {"store_records",
       [](JournalWritersTest& t) {
         COsmalDevice* gw = t.Halvex("gw1");
         // One set of values serves the CA and the OCSP writers, as both take a
         // JournalCertificateValues; only the record's entry tells them apart.
         const JournalCertificateValues ca{"root-ca", "CN=Root", "CN=Root"};
         const JournalCrlValues crl{"crl-1", "CN=Root", "12", "Dec 17 2026", "Jan 17 2027"};
         JournalImportCACertificate(ca);
         JournalModifyCACertificate(ca);
         JournalUpdateCACertificateInDevice(gw, ca);
         JournalDeleteCACertificateInDevice(gw, ca);
         JournalImportOCSPCertificate(ca);
         JournalModifyOCSPCertificate(ca);
         JournalDeleteOCSPCertificate(ca);
         JournalDeleteOCSPCertificateInDevice(gw, ca);
         JournalImportCRL(crl);
         JournalModifyCRL(crl);
         // The writers take values and not a stored object, so the deletion can be written from
         // the same constant as the import.
         JournalDeleteCRL(crl);
         JournalUpdateCRLInDevice(gw, crl);
         JournalDeleteVpnPackageInDevice("tunnels", "gw1");
       }},
      {"key_transfers_and_modes",
       [](JournalWritersTest&) {
         JournalExportKeys("/media/keys/keys.nbk");
         JournalImportAll("/media/keys/all.nbk");
         JournalImportKeysForYrt("/media/keys/yrt.nbk");
         JournalExportKeysForYrt("/media/keys/yrt.nbk");
         JournalFileNew();
         JournalSetRegisterMode(0, 3);
         JournalSetSerialNumberControlMode(1);
         JournalSetWhiteListControlMode(0);
         // SN-4 leaves and SN-5 arrives, so the edit has both a removal and an addition.
         JournalModifyDevicesWhiteList({"SN-4"}, {"SN-5"});
       }},
      {"multiple_device_runs",
       [](JournalWritersTest& t) {
         CVpnSubManager* m = t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0));
         ASSERT_NE(nullptr, m);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         // The calls differ in which of the two device lists is empty, so a writer that swapped
         // them would not match.
         JournalRegisterMorls(0, 30, {metz}, {});
         JournalRegisterHalvexes(1, 60, {}, {caen});
         JournalDownloadZephsSoftware(0, {}, {metz}, "4.2", 120);
         JournalApplyZephsSoftware(1, {metz}, {});
         JournalUpdateDevicesSoftware(0, {}, {caen}, "m1", "z2", 30, 40);
         JournalRetryChangeSystemsKeys(nullptr, {}, {metz});
         JournalUpdateModifiedDevices(m, {metz}, {});
         JournalUpdateAllDevicesNewKeys(m, {}, {});  // no device: nothing
         // This writer takes one device instead of lists, and the device comes before the manager.
         JournalUpdateSelectedDevice(caen, m);
         JournalUpdateDevicesAt(m, PinnedNow() - 16 * 86400, 1, {}, {caen});  // December 2
       }},
      {"domain_edits",
       [](JournalWritersTest& t) {
         CVpnDomain* west = t.Keep(CVpnDomain::Create("west", 7));
         ASSERT_NE(nullptr, west);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         west->GetRootDevices().push_back(metz);
         CParamsList before, after;
         GetDomainJournalParams(west, &before);
         // The device is added between the two captures, so the domain's device list is what
         // changed.
         west->GetRootDevices().push_back(t.Zeph("caen", 0x0B060000));
         GetDomainJournalParams(west, &after);
         JournalModifyDomain(west, &before, &after);
         CVpnSystem nms("nms", 0xAC100005, 0xFFFFFFFF, 7, 1);
         nms.SetRoles(0x8);  // a supervisor leaves as a system
         JournalRemoveObjectFromDomain(&nms, west);
         JournalRemoveAllObjectsFromDomain(&nms, west);
         JournalRemoveObjectFromDomain(t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0)), west);  // nothing
         // The supervisor is given by name and address together with the devices concerned, not as
         // an object.
         JournalDeleteSupervisor("nms", 0xAC100005, {metz});
       }},
      {"upgrade_request_and_package_deletion",
       [](JournalWritersTest& t) {
         CZephDevice* z = t.Zeph("brest", 0x0B040000);
         // Set before the request file's record is written, because the serial number is read from
         // the device.
         z->SetSerialNumber("ZP-0042");
         JournalGenerateUpgradeRequestFile(z, "/home/op/brest.req", "ZEPH3", "ZEPH3_600");
         // The device name is empty but still takes its place, so the address and the IKE id keep
         // their labels.
         JournalDeleteVpnPackage({"tunnels", "", 0x0A000001, "gw.example"});
       }},
      {"modify_devices_by_model",
       [](JournalWritersTest& t) {
         // Written out instead of using Zeph, because the model has to be chosen and several
         // addresses are left at 0.
         CZephDevice* first = t.Keep(CZephDevice::Create("old", ModelZeph, 0x0B0A0001, 0xFFFFFF00, 0x0B0A0002,
                                                          0xFFFFFF00, 0, 0, 0x0B0A0004, 0xFFFFFFFF, 0, 0, 0, 0,
                                                          0x0A000001, 0x0B0A0007, 1));
         CZephDevice* morl2 = t.Keep(CZephDevice::Create("edge", ModelMorl2, 0x0B0B0001, 0xFFFFFF00, 0x0B0B0002,
                                                          0xFFFFFF00, 0, 0, 0x0B0B0004, 0xFFFFFFFF, 0, 0, 0, 0,
                                                          0x0A000001, 0x0B0B0007, 1));
         ASSERT_TRUE(first && morl2);
         // The MTU changes; the record's entry follows the model.
         for (CVpnDevice* d : std::initializer_list<CVpnDevice*>{first, morl2, t.Halvex("gw1")}) {
           // Set to 1400 first, so the old value is the same for all three devices whatever their
           // models start with.
           d->m_mtu = 1400;
           CParamsList before, after;
           GetDeviceJournalParams(d, &before);
           d->m_mtu = 1300;
           GetDeviceJournalParams(d, &after);
           JournalModifyZeph(d, &before, &after);
         }
       }},
      {"modify_client_group",
       [](JournalWritersTest& t) {
         CVpnClientGroup* group = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, group);
         group->SetSessionTimeout(600);
         // The type is set before the first capture as well, so the record shows a change from one
         // known type to another.
         group->SetClientType1();
         CParamsList before, after;
         GetClientGroupJournalParams(group, &before);
         group->SetSessionTimeout(900);
         // The timeout, 600 to 900, and the client type change in one edit and so share one
         // record.
         group->SetFullAesClientType();
         GetClientGroupJournalParams(group, &after);
         JournalModifyClientGroup(group, &before, &after);
       }},
      {"delete_domain",
       [](JournalWritersTest& t) {
         CVpnDomain* west = t.Keep(CVpnDomain::Create("west", 7));
         ASSERT_NE(nullptr, west);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         west->GetRootDevices().push_back(metz);
         CVpnClientGroup* staff = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         CVpnSystem host("server", 0xAC100001, 0xFFFFFFFF, 6, 1);
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         // The host and the subnet each appear with a device and with none, the four combinations
         // the writer has to tell apart; the client groups are a list of their own.
         JournalDeleteDomain(west, {{metz, &host}, {nullptr, &host}, {metz, &lan}, {nullptr, &lan}}, {staff});
       }},
      {"modify_quil_group",
       [](JournalWritersTest& t) {
         CVpnQuilGroup* g = t.Keep(CVpnQuilGroup::Create("roamers", "QG-7", 0xC0A80A01, 0xC0A80AFE, 1, 28800, 3600));
         ASSERT_NE(nullptr, g);
         CParamsList before, after;
         GetQuilClientGroupJournalParams(g, &before);
         // Two values change between the captures; the name and the address range stay as they
         // were.
         g->SetDeadPeerDetection(0);
         g->SetIkeSaLifetime(14400);
         GetQuilClientGroupJournalParams(g, &after);
         JournalModifyQuilClientGroup(g, &before, &after);
       }},
      {"move_subnet_onto_device",
       [](JournalWritersTest& t) {
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         JournalObjectMoveFromInternetToDevice(&lan, t.Zeph("metz", 0x0B050000));
       }},
      {"vpn_deleted_with_its_key_masked",
       [](JournalWritersTest&) {
         JournalVpnValues v;
         v.remoteAddress = 0x0A000002;
         // A key counts as set, yet the case gives no text for it: the deletion record shows the
         // mask, as the creation record does.
         v.preSharedKey = v.keySet = true;
         JournalDeleteVpn("tunnels", v);
       }},
      {"modify_jxb",
       [](JournalWritersTest&) {
         std::unique_ptr<CVpnDevice> jxb(new CVpnDevice());
         jxb->SetName("jxb");
         jxb->SetIpAddress(0x0A000001);
         jxb->SetIpMask(0xFFFFFF00);
         // A reference to the device itself through its CAuthAlarms side, so SetPair below changes
         // jxb and no copy.
         CAuthAlarms& auth = *jxb;
         auth.SetPair(1, 5, 3600);
         CParamsList before, after;
         GetJxbJournalParams(jxb.get(), &before);
         auth.SetPair(1, 5, 30);  // a period outside the five named ones has no name
         GetJxbJournalParams(jxb.get(), &after);
         JournalModifyJxb(jxb.get(), &before, &after);
         JournalModifyJxb(jxb.get(), &after, &after);  // closed without a change: nothing
       }},
      {"file_open",
       [](JournalWritersTest& t) {
         CVpnSubManager* m = t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0));
         ASSERT_NE(nullptr, m);
         // The local manager is global state read by JournalFileOpen; it has to be set before the
         // call and cleared after it.
         SetLocalManager(m);
         AddDeviceWithoutBaseKey(t.Zeph("metz", 0x0B050000));
         AddDeviceWithoutBaseKey(t.Zeph("caen", 0x0B060000));
         JournalFileOpen("/home/op/net.nbx", "/home/op/net.grp", {"staff", "guests"});
         // The list of devices without a key is global and holds pointers to the two devices. It
         // is emptied before DropMade destroys them.
         ClearDevicesWithoutBaseKey();
         // The manager is owned by the fixture and goes with DropMade, so the global pointer must
         // not outlive this case.
         SetLocalManager(nullptr);
         // No manager for the workstation and nothing lacking a key: "none", and no message.
         JournalFileOpen("/home/op/empty.nbx", "");
         // The count covers all messages since the world was opened, so zero speaks for both calls
         // and for the cases before them.
         EXPECT_EQ(0u, t.MessageCount());
       }},
      {"journal_options_changed",
       [](JournalWritersTest&) {
         nbx::journal::Options o;
         // The current options are read first and changed in place, so the information level set
         // by Restart is kept.
         ASSERT_TRUE(nbx::journal::options(o));
         CParamsList before, after;
         GetApplicationOptionsJournalParams(&before);
         o.maxFileSizeKb = 2000;
         o.lifetimeDays = 30;
         // The capture takes no options as an argument, so the edit must be stored before the
         // second capture can see it.
         ASSERT_TRUE(nbx::journal::storeOptions(o));
         GetApplicationOptionsJournalParams(&after);
         JournalSetJournalOptions(&before, &after);
       }},
      {"delete_client_group",
       [](JournalWritersTest& t) {
         CVpnClientGroup* staff = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, staff);
         t.Client(staff, "alice", 0x0A010203, 1);  // excluded clients are listed too
         CParamsList list;
         // The list is filled while the group and its client still exist; the writer then works
         // from the list alone.
         GetClientGroupDeletionJournalParams(staff, &list);
         JournalDeleteClientGroupAndKey(&list);
       }},
      {"quil_group_full_values",
       [](JournalWritersTest& t) {
         // The name leads the values, so the record compares it with no identity before it.
         CVpnQuilGroup* g = t.Keep(CVpnQuilGroup::Create("roamers", "QG-7", 0xC0A80A01, 0xC0A80AFE, 1, 28800, 3600));
         ASSERT_NE(nullptr, g);
         CParamsList identity, before, after;
         GetQuilClientGroupFullJournalParams(g, &before);
         g->SetName("nomads");
         g->SetDeadPeerDetection(0);
         GetQuilClientGroupFullJournalParams(g, &after);
         // Writes through catalogue entry 280 directly. The identity list is left empty, so the
         // name is compared like any other value.
         JournalCatalogue()[280].WriteModifiedVQRecord(&identity, &before, &after);
       }},
      {"delete_all_domains",
       [](JournalWritersTest& t) {
         // Each domain goes with its last tree item.
         CVpnDomain* west = CVpnDomain::Create("west", 7);
         CVpnDomain* east = CVpnDomain::Create("east", 8);
         // The domains are not given to Keep: the tree items below own them, and a second owner
         // would delete them twice.
         ASSERT_TRUE(west && east);
         CXelTreeItem westItem(west, nullptr), eastItem(east, nullptr);
         // The items are passed in the opposite order to their creation, so the record shows which
         // order is used.
         JournalDeleteAllDomains({&eastItem, &westItem});
         JournalDeleteAllDomains({});
       }},
      {"client_files",
       [](JournalWritersTest& t) {
         CVpnClientGroup* staff = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, staff);
         CVpnClient* alice = t.Client(staff, "alice", 0x0A010203);
         alice->GetServerTable()[0xAC100001] = {0xFFFFFFFF, 0x0B050003, 1};
         JournalGenerateClientServerListFile(alice, "/home/op/alice.srv");
         // Emptied so that the second file's record lists the subnet alone.
         alice->GetServerTable().clear();
         alice->GetServerTable()[0xC0A80100] = {0xFFFFFF00, 0, 1};  // no IPsec address: two values
         JournalGenerateClientServerListFile(alice, "/home/op/alice2.srv");
         JournalGenerateClientAddressFile(alice, "/home/op/alice.adr");
       }},
      {"client_passwords",
       [](JournalWritersTest& t) {
         // The key has to be in place before SetPassword, which enciphers with it. TearDown sets
         // it back to 0.
         t.UseClientPasswordKey();
         CVpnClientGroup* staff = t.Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
         ASSERT_NE(nullptr, staff);
         CVpnClient* alice = t.Client(staff, "alice", 0x0A010203);
         CVpnClient* bob = t.Client(staff, "bob", 0x0A010204);
         CVpnClient* carol = t.Client(staff, "carol", 0x0A010205);
         CVpnClient* dave = t.Client(staff, "dave", 0x0A010206);  // no password: it never deciphers
         for (CVpnClient* c : {alice, bob, carol}) ASSERT_TRUE(c->SetPassword("s3cret"));
         // Together with the passwords above this gives the mix of the case: alice and bob have a
         // password and a file, carol a password only, dave a file only.
         for (CVpnClient* c : {alice, bob, dave}) c->SetFileConfigurationGenerated();
         bob->SetCertificateData("cert-1", "cert-2");  // carol has no configuration file
         // The group's record is made from the clients found in its map, which Client filled.
         JournalRetrieveClientPasswords(staff);
         JournalRetrieveClientPassword(alice);
         // dave has no password to retrieve, so this call covers the single-client writer on its
         // failing path.
         JournalRetrieveClientPassword(dave);
       }},
      {"update_all_devices_new_keys",
       [](JournalWritersTest& t) {
         CVpnSubManager* m = t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0));
         ASSERT_NE(nullptr, m);
         // Each list holds one device here; the same writer with two empty lists writes nothing in
         // an earlier case.
         JournalUpdateAllDevicesNewKeys(m, {t.Zeph("metz", 0x0B050000)}, {t.Zeph("caen", 0x0B060000)});
       }},
      {"mode_change",
       [](JournalWritersTest&) {
         // The first argument is the catalogue id of the mode's record, and a record with more
         // labels takes the number as well.
         JournalModeChange(194, 1, 7);
         JournalModeChange(222, 0, 9);  // one label: the number is not written
       }},
      {"remove_register_requests",
       [](JournalWritersTest&) {
         // Two requests, each a row of four texts, with the two flags the other way round from the
         // earlier case of this writer.
         JournalRemoveCikRegisterAnomalies(1,
                                           {{"12/17/2026 10:00", "metz", "11.5.0.4", "ZP-1"},
                                            {"12/17/2026 11:30", "caen", "11.6.0.4", "ZP-2"}},
                                           0);
       }},
      {"vrrp_modify",
       [](JournalWritersTest& t) {
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         CZephDevice* caen = t.Zeph("caen", 0x0B060000);
         COsmalDevice* gw = t.Halvex("gw1");
         gw->SetAdminAddress(0x0A000101);
         VrrpGroupStruct old;
         // gw1 is in the second place, so its port is the second number of each ports array.
         old.members = {metz, gw, nullptr, nullptr};
         old.master = metz;
         old.ipsecAddress = 0x0A090001;
         old.ipsecMask = 0xFFFFFF00;
         old.interfaceCount = 1;
         old.interfaces[0] = {1, 3, 0x0A0801FE, 0xFFFFFF00, {0, 2, 0, 0}, {}};
         // Starts as a copy of the old group, so the master, the port and the VLANs set below are
         // the whole difference.
         VrrpGroupStruct neu = old;
         neu.master = gw;
         // gw1's port goes from 2 to 3. metz keeps 0 in the first place.
         neu.interfaces[0].ports = {0, 3, 0, 0};
         CVlan seven, nine;
         seven.m_number = 7;
         seven.m_address = 0x0A070001;
         seven.m_mask = 0xFFFFFF00;
         nine.m_number = 9;
         nine.m_address = 0x0A090001;
         nine.m_mask = 0xFFFFFF00;
         // Each VLAN is copied into an object of its own, so the two locals may go at the end of
         // the case.
         neu.interfaces[0].vlans[0] = std::make_shared<CVlan>(seven);
         neu.interfaces[0].vlans[2] = std::make_shared<CVlan>(nine);  // after the first null: not written
         VrrpGroupStruct lone;
         // A group with one member and no interface set, for the device that is new to VRRP.
         lone.members = {caen, nullptr, nullptr, nullptr};
         CGroupsList before, after;
         before.push_back(old);
         after.push_back(neu);
         after.push_back(lone);
         // caen joins a group, metz and gw1 stay in theirs: 203, then 204 with each group once.
         JournalVrrpManagement({metz, caen, gw}, before, after);
       }},
      {"osmal_port_roles",
       [](JournalWritersTest& t) {
         COsmalDevice* h = t.Halvex("gw3");
         COsmalPort* a = h->GetConf().GetPort(0);
         a->m_id = 1;
         a->m_interfaceA = 1;
         a->m_address = 0x0A000101;
         a->m_mask = 0xFFFFFF00;
         a->m_admin = {1, 0x0A000101, 0xFFFFFF00};
         a->m_audit = {1, 0x0A000102, 0xFFFFFF00};
         a->m_ipsec = {1, 0x0A000103, 0xFFFFFF00};
         a->m_superv = {1, 0x0A000104, 0xFFFFFF00};
         CVlan v;
         v.m_number = 7;
         v.m_address = 0x0A070001;
         v.m_mask = 0xFFFFFF00;
         // Three names on the VLAN, which the earlier case of this writer leaves unset.
         v.SetNames({"dhcp-a", "dhcp-b", "dhcp-c"});
         a->GetVlanList().push_back(v);
         // The second port has an address but no role, so the record also shows a port without
         // any.
         COsmalPort* b = h->GetConf().GetPort(1);
         b->m_id = 2;
         b->m_interfaceB = 1;
         b->m_address = 0x0A000201;
         b->m_mask = 0xFFFFFF00;
         JournalCreateOsmal(h);
       }},
      {"change_addresses",
       [](JournalWritersTest& t) {
         CVpnSystem host("server", 0xAC100001, 0xFFFFFFFF, 6, 1);
         JournalChangeObjectIpAddress(&host, 0xAC100001, 0xFFFFFF00);  // a host's mask does not count
         JournalChangeObjectIpAddress(&host, 0xAC100009, 0xFFFFFFFF);
         CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
         JournalChangeObjectIpAddress(&lan, 0xC0A80100, 0xFFFFFF00);  // unchanged: nothing
         JournalChangeObjectIpAddress(&lan, 0xC0A80100, 0xFFFF0000);
         CZephDevice* metz = t.Zeph("metz", 0x0B050000);
         JournalChangeObjectIpAddress(metz, 0x0B050004, 0xFFFFFFFF);  // unchanged: nothing
         // The address is the one Zeph gave the device; the new mask alone is enough for a record
         // here too.
         JournalChangeObjectIpAddress(metz, 0x0B050004, 0xFFFFFF00);
         // A submanager and a YRT are passed with a mask of 0, and their addresses do change.
         JournalChangeObjectIpAddress(t.Keep(CVpnSubManager::Create("sub", 0x0A000002, 0)), 0x0A000009, 0);
         JournalChangeObjectIpAddress(t.Keep(CVpnYrt::Create("audit", 0x0A000003)), 0x0A000008, 0);
         std::unique_ptr<CVpnDevice> jxb(new CVpnDevice());
         jxb->SetIpAddress(0x0A000001);
         JournalChangeObjectIpAddress(jxb.get(), 0x0A000005, 0xFFFFFF00);  // no record for a JXB device
       }},
  };
  // A fatal failure returns from RunCase alone, so the remaining cases still run and report their
  // own failures.
  for (const WriterCase& c : cases) RunCase(c);
}

TEST_F(JournalWritersTest, OnlyHighLevelReportingKeepsTheLevelZeroRecordsAlone) {
  // Full information level together with the high-level-only option, so records are left out by
  // their level and not shortened.
  ASSERT_NO_FATAL_FAILURE(Restart(3, 1));
  JournalFileSave();                                // Level_II
  JournalImportKeys("/media/keys/backup.nbk");      // Level_0
  JournalDeviceUpdate(Zeph("nice", 0x0B030000));    // Level_II
  // The whole journal must equal the file of the middle call, so one comparison shows that it was
  // written and that the other two were not.
  EXPECT_EQ(Expected("import_keys.txt"), nbx::test::JournalText());
}

TEST_F(JournalWritersTest, TracesOnTheConsoleChannelOnlyWhileItAdmitsDebug) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  // Deletes a YRT, whose record is written without a trace; the check for "audit" below depends on
  // that name appearing in no other call.
  JournalDeleteManager("audit", 0x0A000003, 0, 1, {});
  JournalRegisterZephs(1, 45, {}, {});
  JournalDeviceUpdate(Zeph("nice", 0x0B030000));
  std::string log = DiagnosticLog();
  EXPECT_EQ(std::string::npos, log.find("audit")) << "no trace for a YRT's deletion";
  // The flag 1 passed to JournalRegisterZephs is what turns the text into a retry.
  EXPECT_NE(std::string::npos, log.find("Journal Retry Register ZEPHs")) << log;
  EXPECT_NE(std::string::npos, log.find("file: journaltool")) << log;
  EXPECT_NE(std::string::npos, log.find("scope: NBX | severity: debug")) << log;
  EXPECT_NE(std::string::npos, log.find("Journal DeviceUpdate nice")) << log;

  // TearDown restores the threshold from its own field, so it need not be put back here.
  g_ReportSeverity.SetThreshold(DRAVIT_MINOR);
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  // A new name is needed: the diagnostic log still holds the reports from above, and only the
  // journal was started afresh.
  JournalDeviceUpdate(Zeph("brest", 0x0B040000));
  EXPECT_EQ(std::string::npos, DiagnosticLog().find("Journal DeviceUpdate brest"));
  // The record is written all the same: the threshold governs the trace and not the journal.
  EXPECT_NE(std::string::npos, nbx::test::JournalText().find("Device Name : brest"));
}

TEST_F(JournalWritersTest, ARefusedRecordLeavesAnErrorNamingTheEntryNotTheValues) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  // The journal's folder cannot be made: no journal file opens.
  const fs::path folder = nbx::journal::folder();
  // Restart has closed the journal, so the folder can be removed and replaced without an open file
  // inside it.
  fs::remove_all(folder);
  // A plain file takes the folder's name, which stops the folder from being made again. The
  // temporary stream closes it at the end of the statement.
  std::ofstream(folder.string()) << "not a folder";
  const int result = JournalImportKeys("/media/keys/secret-name.nbk");
  EXPECT_NE(kJournalOk, result);
  // The journal is closed and the file removed, so that the folder can be made again afterwards.
  nbx::journal::close();
  fs::remove(folder);
  const std::string log = DiagnosticLog();
  const std::size_t error = log.find("severity: ERROR");
  ASSERT_NE(std::string::npos, error) << log;
  // The message names the entry by its id and title and gives the answer's number, the same number
  // that the writer returned.
  const std::string named =
      "Journal record 251 \"Import Keys\" not written: the journal library answered " + std::to_string(result);
  EXPECT_NE(std::string::npos, log.find(named, error)) << log;
  // The search starts at the error, since the rule concerns the error's text and not what was
  // logged before it.
  EXPECT_EQ(std::string::npos, log.find("secret-name", error)) << log;
}

TEST_F(JournalWritersTest, AWriterOfSeveralRecordsAnswersTheirFirstRefusal) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  const fs::path folder = nbx::journal::folder();
  fs::remove_all(folder);
  std::ofstream(folder.string()) << "not a folder";
  const JournalRouteChange route{true, {"10.20.0.0", "11.5.0.1", "255.255.0.0", "A", "static", "no"}};
  // A writer of one record gives the number to expect, so the test does not depend on a particular
  // error code.
  const int refused = JournalImportKeys("/media/keys/backup.nbk");
  ASSERT_NE(kJournalOk, refused);
  // The same number must come back whether there are routes to write or, below, two empty lists. A
  // writer that returned the last answer or a success would fail one of them when the answers
  // differ.
  EXPECT_EQ(refused, JournalRouting(Zeph("metz", 0x0B050000), {route}, {route}));
  EXPECT_EQ(refused, JournalRouting(Zeph("caen", 0x0B060000), {}, {}));
  nbx::journal::close();
  fs::remove(folder);
}

// Each list is wrong in its own way, and the writer has to notice that before it takes a value
// from it.
TEST_F(JournalWritersTest, ReadBackWritersWriteNothingForAShortOrMistypedList) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  CParamsList nameOnly, rowsFirst, groupWithoutClients, clientsAsText;
  nameOnly.Copy("%s", "roamers");
  CMultiRowsParam rows;
  rowsFirst.Copy("%m%s", &rows, "QG-7");
  groupWithoutClients.Copy("%s%s", "staff", "12");
  // Long enough, but its third value is a text where the clients' rows are expected.
  clientsAsText.Copy("%s%s%s", "staff", "12", "alice#1");
  JournalDeleteClientGroupAndKey(&clientsAsText);
  JournalDeleteQuilClientGroup(&nameOnly);
  JournalDeleteQuilClientGroup(&rowsFirst);
  // Null is accepted like a list that is too short.
  JournalDeleteQuilClientGroup(nullptr);
  JournalDeleteClientGroupAndKey(&groupWithoutClients);
  JournalDeleteClientGroupAndKey(&nameOnly);
  // One check after all six calls: a record from any of them would leave text here.
  EXPECT_EQ("", nbx::test::JournalText());
}

TEST_F(JournalWritersTest, AnUnchangedAddressLeavesNeitherRecordNorTrace) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  CVpnSystem lan("lan", 0xC0A80100, 0xFFFFFF00, 3, 1);
  CZephDevice* metz = Zeph("metz", 0x0B050000);
  JournalChangeObjectIpAddress(&lan, 0xC0A80100, 0xFFFFFF00);
  // The address and mask equal those Zeph gave the device, so a comparison with the current values
  // finds no change.
  JournalChangeObjectIpAddress(metz, 0x0B050004, 0xFFFFFFFF);
  EXPECT_EQ("", nbx::test::JournalText());
  EXPECT_EQ(std::string::npos, DiagnosticLog().find("Journal ChangeObjectIpAddress of")) << DiagnosticLog();
  JournalChangeObjectIpAddress(metz, 0x0B050004, 0xFFFFFF00);  // the mask alone counts for a device
  EXPECT_NE(std::string::npos, DiagnosticLog().find("Journal ChangeObjectIpAddress of metz")) << DiagnosticLog();
}

TEST_F(JournalWritersTest, AClientPasswordReachesNeitherRecordNorTrace) {
  ASSERT_NO_FATAL_FAILURE(Restart(3));
  // SetPassword below needs this key, so it comes first.
  UseClientPasswordKey();
  CVpnClientGroup* staff = Keep(CVpnClientGroup::CreateWithIdentity("staff", 12));
  ASSERT_NE(nullptr, staff);
  CVpnClient* alice = Client(staff, "alice", 0x0A010203);
  ASSERT_TRUE(alice->SetPassword("Zq8-secret"));
  // Without a generated configuration file the client would not be one whose password is
  // retrieved, and the test would prove nothing about the secret.
  alice->SetFileConfigurationGenerated();
  JournalRetrieveClientPassword(alice);
  JournalRetrieveClientPasswords(staff);
  const std::string journal = nbx::test::JournalText();
  // Shows that the record was written; without this, the searches below would also succeed on an
  // empty journal.
  EXPECT_NE(std::string::npos, journal.find("Retrieve Client Passwords")) << journal;
  const std::string log = DiagnosticLog();
  EXPECT_NE(std::string::npos, log.find("Retrieve Client Password alice")) << log;
  // The second text is the beginning of the first, so a password that was cut short is found as
  // well.
  for (const char* secret : {"Zq8-secret", "Zq8-se"}) {
    EXPECT_EQ(std::string::npos, journal.find(secret));
    EXPECT_EQ(std::string::npos, log.find(secret));
  }
}

// Held, the host's fields answer as the walk of the devices: each device once per list, in the
// lists' order, a device made while held among them.
TEST_F(JournalWritersTest, HeldDevicesAnswerAsTheWalk) {
  std::unique_ptr<CVpnSystem> server(new CVpnSystem("server", 0xAC100001, 0xFFFFFFFF, 6, 1));
  std::unique_ptr<CVpnSystem> other(new CVpnSystem("other", 0xAC100002, 0xFFFFFFFF, 6, 1));
  CZephDevice* metz = Zeph("metz", 0x0B050000);
  CZephDevice* caen = Zeph("caen", 0x0B060000);
  // The host's name stands twice in one list, which must still give this device once for that
  // list.
  metz->GetSyslogServers() = {"server", "server"};
  metz->GetSupervisorServers() = {"server", "other", "server"};
  // The names are in the opposite order to the list above, and the host is in several lists of one
  // device, so the lists have to be kept apart.
  metz->GetSnmpSupervisorList() = {"other", "server"};
  metz->GetOcspServerList() = {"server"};
  caen->GetDhcpServers() = {"server", "other"};
  caen->GetSupervisorServers() = {"other"};
  caen->GetSyslogServers() = {"server"};
  // Returns a fresh list on each call, since the capture adds to the list it is given.
  auto fields = [](CVpnSystem* s) {
    CParamsList list;
    GetSystemJournalParams(s, &list);
    return list;
  };
  // Compares by asking for the modified values, the test the journal uses for a change. The
  // parameters are copies, so the const lists below can be passed.
  auto same = [](CParamsList a, CParamsList b) { return !a.ModifiedParams(&b).TestOneParamModified(); };
  auto check = [&](const char* step) {
    for (CVpnSystem* s : {server.get(), other.get()}) {
      // Taken before the hold, so this is the plain walk that the held answers are measured
      // against.
      CParamsList walked = fields(s);
      HoldSystemJournalDevices(true);
      CParamsList held = fields(s);
      // A second call under the same hold, so an answer that changed on reuse would be noticed.
      CParamsList heldAgain = fields(s);
      // Released before the next system, so each one is checked from the start of a hold.
      HoldSystemJournalDevices(false);
      EXPECT_TRUE(same(walked, held)) << step << " " << s->GetName();
      EXPECT_TRUE(same(walked, heldAgain)) << step << " " << s->GetName();
    }
  };
  check("made");
  const CParamsList before = fields(server.get());
  HoldSystemJournalDevices(true);
  (void)fields(server.get());
  // Made after a held call has already answered, so whatever was gathered for that answer does not
  // contain this device.
  CZephDevice* pau = Zeph("pau", 0x0B070000);  // the device lists change while held
  pau->GetSyslogServers() = {"server"};
  const CParamsList held = fields(server.get());
  HoldSystemJournalDevices(false);
  // Shows that the new device really changes the answer; otherwise the next comparison could pass
  // on a stale one.
  EXPECT_FALSE(same(before, held));
  // The walk after the release must match the list taken while held.
  EXPECT_TRUE(same(fields(server.get()), held));
  // Repeats the whole comparison for both systems with the third device in place.
  check("one more");
}
