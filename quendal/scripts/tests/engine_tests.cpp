/*
 * Checks how hand-built script commands are filed, looked up, cross-checked, ordered and applied.
 * Tests append command descriptors to the per-type lists of registry 1; CheckNetworkDescriptors or
 * CheckSecurityDescriptors then validates them and moves them into one side list in apply order,
 * from which ApplyDescriptors runs them in two passes. A refusal shows as a false result plus a
 * message recorded by the presenter. The registry, the early-commands flag and the recorded
 * messages are shared state, so a test that builds a second registry first clears what the earlier
 * round left.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../src/resource.h"
#include "model/osmaldevice.h"
#include "scripts/applyhost.h"
#include "scripts/commands.h"
#include "scripts/vocabulary.h"
#include "script_test.h"

using namespace nbx::scripts;

namespace {

// Appends a command to its per-type list of registry 1, as the export does.
template <typename T = CObjDescriptorHeader>
T* add(int type, const std::string& name, const std::string& side = "") {
  // With no side given, a throwaway descriptor is built for the network side, and a null result
  // means the type belongs to the security policy.
  const std::string configuration =
      side.empty() ? (NewDescriptorForTag(type, "network") ? "network" : "security_policy") : side;
  auto d = NewDescriptorForTag(type, configuration);
  EXPECT_TRUE(d) << type;
  if (!name.empty()) d->m_name.SetValue(name);
  // Taken before the move because the list becomes the owner. The pointer stays good while a check
  // moves the command between lists, and dies with ClearRegistry.
  T* raw = dynamic_cast<T*>(d.get());
  EXPECT_TRUE(raw) << type;
  // A type without a list of its own, such as 43, lands in the domain-setting list. Commands are
  // appended, so the order of calls is the order of declaration.
  GetDescriptorList(type, 1) ? GetDescriptorList(type, 1)->push_back(std::move(d))
                             : GetRegistry(1)[LIST_SET_SECURITY_DOMAIN].push_back(std::move(d));
  return raw;
}

CTDeviceDescriptor* device(int type, const std::string& name, const std::string& behind = "") {
  auto* d = add<CTDeviceDescriptor>(type, name);
  if (!behind.empty()) d->m_behind.SetValue(behind);
  return d;
}

CVrrpGroupDescriptor* vrrp(const std::string& name, std::initializer_list<const char*> members) {
  auto* g = add<CVrrpGroupDescriptor>(TAG_CREATE_VRRP_GROUP, name);
  for (auto m : members) g->m_members.AddValue(m);
  g->m_idA.AppendValue(7);
  g->m_virtualAddressA.AppendValue("10.0.0.254");
  g->m_virtualMaskA.AppendValue("255.255.255.0");
  g->m_firstIdA = 7;
  g->m_firstAddressA = "10.0.0.254";
  g->m_firstMaskA = "255.255.255.0";
  return g;
}

}  // namespace

// A registry built by `build` that a check refuses with one message.
struct RefusalCase {
  const char* what;
  void (*build)();
  unsigned id;
  const char* text;
};

class Engine : public ScriptTest {
 protected:
  // Runs each build on an emptied registry and wants the check to refuse it with exactly one
  // message, so a case must satisfy any rule tested ahead of the one it breaks. The ASSERT leaves
  // this helper at the first wrong id, which skips the remaining cases.
  template <std::size_t N>
  void expectRefusals(bool (*check)(int), const RefusalCase (&cases)[N]) {
    for (const auto& c : cases) {
      ClearRegistry(1, true);
      presenter_.clear();
      c.build();
      EXPECT_FALSE(check(1)) << c.what;
      ASSERT_EQ(messageIds(), std::vector<unsigned>{c.id}) << c.what;
      EXPECT_EQ(lastText(), c.text) << c.what;
    }
  }
};

// Pins the list and side index of the command types. Types may share a list (4, 9 and 400 all use
// list 2), a list does not imply a side (16 has list 9 but no side), and 43, 0, 24 and 50 have
// neither.
TEST_F(Engine, ListsByTypeAndSide) {
  struct Case {
    int type;
    int list;  // -1: none
    int side;  // -1: none
  } cases[] = {{1, 0, 25},  {2, 1, 26},  {3, 3, 26},  {4, 2, 25},   {9, 2, 25},   {400, 2, 25}, {10, 4, 25},
               {11, 5, 25}, {12, 5, 25}, {13, 6, 25}, {15, 8, 25},  {16, 9, -1},  {17, 11, -1}, {18, 12, -1},
               {21, 10, -1}, {22, 12, -1}, {19, 24, -1}, {23, 24, -1}, {20, 13, 26}, {30, 14, 25}, {31, 17, 26},
               {32, 18, 26}, {33, 15, -1}, {34, 16, -1}, {40, 19, 26}, {403, 20, 26}, {41, 21, 26}, {42, 22, 26},
               {43, -1, -1}, {0, -1, -1},  {24, -1, -1}, {50, -1, -1}};
  auto& reg = GetRegistry(1);
  for (const auto& c : cases) {
    CDescriptorList* list = GetDescriptorList(c.type, 1);
    EXPECT_EQ(list ? static_cast<int>(list - &reg[0]) : -1, c.list) << c.type;
    CDescriptorList* side = GetDescriptorSideList(c.type, 1);
    EXPECT_EQ(side ? static_cast<int>(side - &reg[0]) : -1, c.side) << c.type;
  }
  EXPECT_NE(&GetRegistry(2), &GetRegistry(1));
}

// Within a lookup pass the lookups answer through an index that follows the lists; after each
// change they give what the plain walk gives.
TEST_F(Engine, LookupsThroughAPassFollowTheLists) {
  auto& reg = GetRegistry(1);
  // Asks eleven questions in a fixed order that the expected vectors follow. The last argument
  // picks where to look: 1 the per-type lists, 2 the side lists. The first entry matches a name
  // whatever the command type, the second only a system.
  auto answers = [&] {
    CObjDescriptorHeader* first = nullptr;
    FindDescriptorByName(reg[LIST_SYSTEMS], "h", first);
    return std::vector<const void*>{
        first,
        FindCommandByName<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h", 1, 1),
        FindCommandByName<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h", 1, 2),
        FindDeviceDescriptor(4, "z", 1, 1),
        FindDeviceDescriptor(5, "z", 1, 1),
        FindDeviceDescriptor(400, "z", 1, 1),
        FindOsmalDescriptor("z", 1, 2),
        CTDeviceDescriptor::FindByName(4, "z", 1, 2),
        CClientDescriptor::FindByName("c", "g2", 1, 1),
        CAddToDomainDescriptor::FindMember("d", "o", "b", 1, 1),
        CAddToSpecialDomainDescriptor::FindByNameAndBehind("ipsec_forwarding", "z", 1, 1)};
  };
  std::vector<const void*> last;
  {
    const CDescriptorLookupPass pass;
    auto* subnet = add(TAG_CREATE_SUBNET, "h");
    EXPECT_EQ(answers(), (std::vector<const void*>{subnet, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr}));
    // Appended after the lists were indexed.
    auto* system = add<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h");
    // Three devices share the name z, so the type has to tell them apart: 5 gives morl, 4 zeph and
    // 400 halvex, whatever order they were added in.
    auto* morl = device(5, "z");
    auto* zeph = device(4, "z");
    auto* halvex = add<COsmalDescriptor>(TAG_CREATE_HALVEX, "z");
    auto* c1 = add<CClientDescriptor>(TAG_CREATE_CLIENT, "c");
    c1->m_behind.SetValue("g1");
    // Same name as the first client but another group. Looking up c behind g2 must skip c1, so the
    // name alone is not a sufficient key.
    auto* c2 = add<CClientDescriptor>(TAG_CREATE_CLIENT, "c");
    c2->m_behind.SetValue("g2");
    add<CAddToDomainDescriptor>(TAG_ADD_TO_DOMAIN, "d")->m_object.SetValue("o");
    auto* member = add<CAddToDomainDescriptor>(TAG_ADD_TO_DOMAIN, "d");
    member->m_object.SetValue("o");
    member->m_behind.SetValue("b");
    auto* special = add<CAddToSpecialDomainDescriptor>(TAG_ADD_TO_SPECIAL_DOMAIN, "ipsec_forwarding");
    special->m_behind.SetValue("z");
    EXPECT_EQ(answers(), (std::vector<const void*>{subnet, system, nullptr, zeph, morl, halvex, nullptr, nullptr, c2,
                                                   member, special}));
    // Moved on and cleared, as the cross-checks do, then refilled.
    for (auto list : {LIST_SYSTEMS, LIST_DEVICES}) {
      // Moving out of a list leaves null pointers in it, so the clear has to follow before the
      // next lookup. Clients and domain members stay in their own lists and keep answering.
      for (auto& d : reg[list]) reg[LIST_NETWORK_SIDE].push_back(std::move(d));
      reg[list].clear();
    }
    EXPECT_EQ(answers(), (std::vector<const void*>{nullptr, nullptr, system, nullptr, nullptr, nullptr, halvex, zeph,
                                                   c2, member, special}));
    // The first h now stands second in the list, where the subnet h stood first before, so a
    // remembered position would give the wrong command. With that subnet gone, the untyped lookup
    // finds the system too.
    add(TAG_CREATE_SYSTEM, "other");
    auto* again = add<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h");
    EXPECT_EQ(answers(), (std::vector<const void*>{again, again, system, nullptr, nullptr, nullptr, halvex, zeph, c2,
                                                   member, special}));
    last = answers();
  }
  EXPECT_EQ(answers(), last);
}

// The same lookups without a pass. Names compare case-sensitively, a device must match in type as
// well as name, and nothing is found in the side lists (last argument 2) before commands have been
// moved there.
TEST_F(Engine, LookupsByName) {
  add(TAG_CREATE_SUBNET, "h");
  auto* system = add<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h");
  auto* zeph = device(4, "z");
  auto* halvex = add<COsmalDescriptor>(TAG_CREATE_HALVEX, "z");
  EXPECT_EQ(FindCommandByName<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h", 1, 1), system);
  EXPECT_EQ(FindCommandByName<CSystemDescriptor>(TAG_CREATE_SYSTEM, "H", 1, 1), nullptr);
  EXPECT_EQ(FindCommandByName<CSystemDescriptor>(TAG_CREATE_SYSTEM, "h", 1, 2), nullptr);
  EXPECT_EQ(FindDeviceDescriptor(4, "z", 1, 1), zeph);
  EXPECT_EQ(FindDeviceDescriptor(5, "z", 1, 1), nullptr);
  EXPECT_EQ(FindDeviceDescriptor(400, "z", 1, 1), halvex);
  EXPECT_EQ(FindOsmalDescriptor("z", 1, 2), nullptr);
  CObjDescriptorHeader* found = nullptr;
  EXPECT_TRUE(FindDescriptorByName(GetRegistry(1)[LIST_SYSTEMS], "h", found));
  EXPECT_EQ(found->GetType(), TAG_CREATE_SUBNET);  // the first of the name
  EXPECT_FALSE(FindDescriptorInLists({&GetRegistry(1)[LIST_MANAGERS], &GetRegistry(1)[LIST_YRTS]}, "h"));
  EXPECT_TRUE(FindDescriptorInLists({&GetRegistry(1)[LIST_MANAGERS], &GetRegistry(1)[LIST_DEVICES]}, "z"));
}

// Constructing a descriptor is enough: it copies the processing-started flag into
// m_afterProcessingStart and, when that flag is off, raises the early-commands flag. Neither
// object here enters a registry, yet ClearRegistry still lowers the early-commands flag.
TEST_F(Engine, DescriptorTakesTheProcessingFlagAndRaisesEarlyCommands) {
  EXPECT_FALSE(HasEarlyCommands());
  SetProcessingStarted();
  CSystemDescriptor late;
  EXPECT_EQ(late.m_afterProcessingStart, 1);
  EXPECT_FALSE(HasEarlyCommands());
  ResetReaderState();
  CSystemDescriptor early;
  EXPECT_EQ(early.m_afterProcessingStart, 0);
  EXPECT_TRUE(HasEarlyCommands());
  ClearRegistry(1, true);
  EXPECT_FALSE(HasEarlyCommands());
  EXPECT_EQ(GetReuseBaseKeys(), 1);
}

// Drives the factory one tag at a time. The steps build on one another: the refused child tag and
// the refused add_to_domain do not keep create_system from opening afterwards.
TEST_F(Engine, FactoryRefusesNestingOtherSideAndOrphans) {
  SetExpectedConfigurationType("network");
  ASSERT_TRUE(SetFileConfigurationType("network"));
  EXPECT_FALSE(AddChildTagToCurrent(std::make_unique<CTagOrParam>("name", CTagOrParam::TagStart)));
  EXPECT_EQ(lastText(), "No creation in progress: cannot process \"name\".");
  EXPECT_FALSE(CreateDescriptor(std::make_unique<CTagOrParam>("add_to_domain", CTagOrParam::TagStart)));
  EXPECT_EQ(lastText(), "\"add_to_domain\" uncompatible with \"network\" configuration type.");
  ASSERT_TRUE(CreateDescriptor(std::make_unique<CTagOrParam>("create_system", CTagOrParam::TagStart)));
  // The command is in its list as soon as its start tag is taken, and stays in progress because
  // nothing here closes it. That is why create_subnet is refused next.
  EXPECT_EQ(GetRegistry(1)[LIST_SYSTEMS].size(), 1u);
  EXPECT_FALSE(CreateDescriptor(std::make_unique<CTagOrParam>("create_subnet", CTagOrParam::TagStart)));
  EXPECT_EQ(lastText(), "\"create_system\" in progress: cannot process \"create_subnet\".");
  EXPECT_EQ(lastStyle(), nbx::ui::kMbIconError);
  EXPECT_FALSE(SetFileConfigurationType("security_policy"));
  EXPECT_EQ(messageIds().back(), IDS_SCRIPT_UNEXPECTED_TYPE);
}

// Each build holds just enough commands to reach its rule: a copy, for example, needs its target
// device declared before its missing object can be the complaint.
TEST_F(Engine, NetworkCheckMessages) {
  const RefusalCase cases[] = {
      {"device profile", [] { device(4, "z1")->m_networkProfile.SetValue("p"); }, IDS_SCRIPT_PROFILE_UNDECLARED,
       "Profile \"p\" referenced by \"z1\" not declared."},
      {"device parent", [] { device(4, "z1", "nowhere"); }, IDS_SCRIPT_PARENT_NOT_DEVICE,
       "\"nowhere\" protecting object \"z1\" not declared as a device."},
      {"system parent",
       [] {
         add(TAG_CREATE_MANAGER, "m");
         add<CSystemDescriptor>(TAG_CREATE_SYSTEM, "s")->m_behind.SetValue("m");
       },
       IDS_SCRIPT_PARENT_NOT_DEVICE, "\"m\" protecting object \"s\" not declared as a device."},
      {"client group", [] { add<CClientDescriptor>(TAG_CREATE_CLIENT, "c")->m_behind.SetValue("g"); },
       IDS_SCRIPT_CLIENT_GROUP, "Client group \"g\" including client \"c\" not declared."},
      {"vrrp member", [] { vrrp("v", {"ghost"}); }, IDS_SCRIPT_VRRP_MEMBER,
       "Vrrp group member object \"ghost\" not declared as a device."},
      {"copy target", [] { add<CCopyDescriptor>(TAG_COPY, "s")->m_behind.SetValue("z9"); }, IDS_SCRIPT_COPY_TARGET,
       "Target object \"z9\" for copy of \"s\" not declared as a device."},
      {"copy object",
       [] {
         device(4, "z1");
         add<CCopyDescriptor>(TAG_COPY, "s")->m_behind.SetValue("z1");
       },
       IDS_SCRIPT_COPY_OBJECT, "Object \"s\" copied behind \"z1\" not found in topology as a host, manager or sub-manager."},
      {"set_network_zeph device", [] { add(TAG_SET_NETWORK_ZEPH, "z1"); }, IDS_SCRIPT_DEVICE_UNDECLARED,
       "Device \"z1\" referenced by \"set_network_zeph\" not declared."},
      {"set_network_zeph profile",
       [] {
         device(4, "z1");
         add<CSetNetworkZephDescriptor>(TAG_SET_NETWORK_ZEPH, "z1")->m_networkProfile.SetValue("p");
       },
       IDS_SCRIPT_NETWORK_PROFILE, "Profile \"p\" referenced by set_network_zeph \"z1\" not declared."},
      {"set_network_manager", [] { add(TAG_SET_NETWORK_MANAGER, "m"); }, IDS_SCRIPT_MANAGER_UNDECLARED,
       "Manager \"m\" referenced by \"set_network_manager\" not declared."},
      {"system and subnet of one name",
       [] {
         // Systems and subnets share one list and one set of names, so two different command types
         // can still be duplicates. The message here names the system, which was declared first.
         add(TAG_CREATE_SYSTEM, "h");
         add(TAG_CREATE_SUBNET, "h");
       },
       IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"create_system\" with name \"h\" already declared."},
      {"device loop",
       [] {
         // Each waits for the other to be placed, so no order exists. Both names are declared,
         // which keeps the undeclared-parent rule from answering instead.
         device(4, "a", "b");
         device(5, "b", "a");
       },
       IDS_SCRIPT_DEVICE_LOOP, "Device \"a\" cannot be placed behind \"b\": the devices behind one another form a loop."},
  };
  expectRefusals(CheckNetworkDescriptors, cases);
}

// Declares commands in nearly the reverse of the order expected back. What is referred to must
// come before what refers to it: devices before the systems behind them, the client group before
// its client, and s1 before the copy of it.
TEST_F(Engine, NetworkOrderPlacesDevicesBehindTheirParents) {
  add(TAG_CREATE_QUILC, "q");
  add<CCopyDescriptor>(TAG_COPY, "s1")->m_behind.SetValue("z2");
  add<CClientDescriptor>(TAG_CREATE_CLIENT, "c")->m_behind.SetValue("g");
  add(TAG_SET_NETWORK_MANAGER, "m");
  add(TAG_SET_NETWORK_ZEPH, "z1");
  add(TAG_CREATE_NETWORK_ZEPH_PROFILE, "p");
  add(TAG_CREATE_CLIENT_GROUP, "g");
  add(TAG_CREATE_YRT, "y");
  add(TAG_CREATE_SUBNET, "n");
  add<CSystemDescriptor>(TAG_CREATE_SYSTEM, "s1")->m_behind.SetValue("z3");
  add(TAG_CREATE_SUPERVISOR, "sv");
  // z3 stands behind z2, which stands behind z1 and is declared after z3: a second sweep places it.
  device(6, "z3", "z2");
  device(8, "z2", "z1");
  // the_internet is accepted as a parent without being declared, unlike an ordinary name such as
  // nowhere in the refusal table.
  device(4, "z1", "the_internet");
  device(400, "h1");
  add(TAG_CREATE_SUBMANAGER, "sm");
  add(TAG_CREATE_MANAGER, "m");
  vrrp("v", {"z1"});
  ASSERT_TRUE(CheckNetworkDescriptors(1)) << lastText();
  // Kind decides the order first, and parentage only among devices: z1 and h1 need no other
  // device, z2 waits for z1, and z3 waits for z2. The supervisor follows the devices although it
  // was declared before them.
  EXPECT_EQ(namesOf(GetNetworkSideList(1)),
            (std::vector<std::string>{"create_manager:m", "create_submanager:sm", "create_zeph:z1", "create_halvex:h1",
                                      "create_morl2:z2", "create_zeph3:z3", "create_supervisor:sv", "create_subnet:n",
                                      "create_system:s1", "create_yrt:y", "create_client_group:g",
                                      "create_network_zeph_profile:p", "set_network_zeph:z1",
                                      "set_network_manager:m", "create_vrrp_group:v", "create_client:c", "copy:s1",
                                      "create_quilc:q"}));
  // The check moves commands rather than copying them, so the lists ahead of the side lists must
  // end up empty.
  for (int list = 0; list < LIST_NETWORK_SIDE; ++list) EXPECT_TRUE(GetRegistry(1)[list].empty()) << list;
}

// Two settings of one device are duplicates only when both fall on the same side of the processing
// start. One before and one after, in either order, is allowed.
TEST_F(Engine, NetworkDuplicatesBySideOfTheProcessingStart) {
  struct Case {
    int firstAfter, secondAfter;
    bool ok;
  } cases[] = {{0, 1, true}, {1, 0, true}, {1, 1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    ClearRegistry(1, true);
    device(4, "z1");
    for (int after : {c.firstAfter, c.secondAfter}) add(TAG_SET_NETWORK_ZEPH, "z1")->m_afterProcessingStart = after;
    EXPECT_EQ(CheckNetworkDescriptors(1), c.ok) << c.firstAfter << c.secondAfter;
  }
  EXPECT_EQ(messageIds(), (std::vector<unsigned>{IDS_SCRIPT_DUPLICATE_COMMAND, IDS_SCRIPT_DUPLICATE_COMMAND}));
  // A device and its network setting share their name; two unnamed VRRP groups are no duplicates.
  ClearRegistry(1, true);
  device(4, "z1");
  add(TAG_SET_NETWORK_ZEPH, "z1");
  vrrp("", {"z1"});
  add(TAG_DELETE_VRRP_GROUP, "")->m_name.Reset();
  static_cast<CVrrpGroupDeleteDescriptor*>(GetRegistry(1)[LIST_VRRP].back().get())->m_members.AddValue("z1");
  SetEarlyCommands();
  EXPECT_TRUE(CheckNetworkDescriptors(1)) << lastText();
}

// The check itself spreads a group over its members: each receives the full member list, the
// master, and the ids, addresses and masks. z1 and z2 are of different device types, and z3 is
// outside the group and must stay untouched.
TEST_F(Engine, VrrpDistributionJoinsLeavesAndDeletes) {
  auto* z1 = device(4, "z1");
  auto* z2 = device(7, "z2");
  auto* z3 = device(5, "z3");
  auto* g = vrrp("v1", {"z1", "z2"});
  g->m_master.SetValue("z1");
  g->m_virtualAddressIpsec.SetValue("10.9.9.9");
  CVLan vlan;
  vlan.SetNumber("5");
  g->m_vrrpVlans.AddValue(vlan);
  ASSERT_TRUE(CheckNetworkDescriptors(1)) << lastText();
  for (auto* d : {z1, z2}) {
    EXPECT_EQ(d->m_vrrpMembers.GetValues(), (std::vector<std::string>{"z1", "z2"}));
    EXPECT_EQ(d->m_vrrpMaster.GetValue(), "z1");
    EXPECT_EQ(d->m_vrrpIdA.GetValue(), 7);
    EXPECT_EQ(d->m_vrrpAddressA.GetValue(), "10.0.0.254");
    EXPECT_EQ(d->m_vrrpMaskA.GetValue(), "255.255.255.0");
    EXPECT_EQ(d->m_vrrpAddressIpsec.GetValue(), "10.9.9.9");
    EXPECT_EQ(d->m_vrrpVlans.GetCount(), 1);
    // The VLAN arrives as a value but the field is not marked as set, so the count and IsSet have
    // to be tested apart.
    EXPECT_FALSE(d->m_vrrpVlans.IsSet());
  }
  EXPECT_TRUE(z3->m_vrrpMembers.IsEmpty());
}

// Both groups name z2. Whether that is refused or treated as a move from v1 to v2 depends on the
// early-commands flag, which construction raises when processing has not started.
TEST_F(Engine, VrrpMemberOfTwoGroups) {
  // Without early commands a device may join one group only.
  for (bool early : {false, true}) {
    ClearRegistry(1, true);
    presenter_.clear();
    // Commands built while no script is read count as early ones; a script's later commands do not.
    if (!early) SetProcessingStarted();
    device(4, "z1");
    device(4, "z2");
    device(4, "z3");
    vrrp("v1", {"z1", "z2"});
    vrrp("v2", {"z2", "z3"});
    const bool ok = CheckNetworkDescriptors(1);
    EXPECT_EQ(ok, early);
    if (!early) {
      EXPECT_EQ(lastText(), "Vrrp group member \"z2\" already declared as a Vrrp group member.");
      continue;
    }
    // z2 left v1: z1 keeps only itself, z2 and z3 form v2.
    auto find = [](const char* n) {
      for (const auto& d : GetNetworkSideList(1))
        if (d->m_name.GetValue() == n) return static_cast<CTDeviceDescriptor*>(d.get());
      return static_cast<CTDeviceDescriptor*>(nullptr);
    };
    EXPECT_EQ(find("z1")->m_vrrpMembers.GetValues(), (std::vector<std::string>{"z1"}));
    EXPECT_EQ(find("z2")->m_vrrpMembers.GetValues(), (std::vector<std::string>{"z2", "z3"}));
  }
}

TEST_F(Engine, VrrpDeleteResetsOrWarns) {
  auto* z1 = device(4, "z1");
  auto* z2 = device(4, "z2");
  vrrp("v1", {"z1", "z2"});
  auto* del = add<CVrrpGroupDeleteDescriptor>(TAG_DELETE_VRRP_GROUP, "");
  del->m_members.AddValue("z2");
  del->m_members.AddValue("z1");
  ASSERT_TRUE(CheckNetworkDescriptors(1));
  EXPECT_TRUE(messageIds().empty());
  EXPECT_TRUE(z1->m_vrrpMembers.IsEmpty());
  EXPECT_EQ(z1->m_vrrpIdA.GetValue(), 1);
  EXPECT_EQ(z2->m_vrrpAddressB.GetValue(), "0.0.0.0");
  EXPECT_EQ(z2->m_vrrpMaskIpsec.GetValue(), "255.255.255.255");

  ClearRegistry(1, true);
  device(4, "z1");
  auto* z = device(4, "z2");
  vrrp("v1", {"z1", "z2"});
  auto* other = add<CVrrpGroupDeleteDescriptor>(TAG_DELETE_VRRP_GROUP, "");
  // Only part of the group's members, so nothing matches. That is a warning and not a refusal: the
  // check still returns true and the group keeps both devices.
  other->m_members.AddValue("z1");
  EXPECT_TRUE(CheckNetworkDescriptors(1));
  EXPECT_EQ(lastText(), "WARNING: Vrrp group to delete (z1 ) not declared.");
  EXPECT_EQ(lastStyle(), nbx::ui::kMbIconWarning);
  EXPECT_EQ(z->m_vrrpMembers.GetCount(), 2);
}

// For a Halvex the group's rows go to its ports, chosen by port id, in addition to the member list
// kept by the device.
TEST_F(Engine, VrrpHalvexMemberTakesItsPorts) {
  auto* h = add<COsmalDescriptor>(TAG_CREATE_HALVEX, "h1");
  h->GetConf().SetPortCount(2);
  h->GetPortAt(0)->m_id = 1;
  h->GetPortAt(1)->m_id = 2;
  // Starts as a VRRP interface although no row names port 2, so the check has to switch it off.
  h->GetPortAt(1)->SetVrrpInterface(1);
  auto* g = vrrp("v", {"h1"});
  g->m_portIdsA[0].AddValue(1);
  ASSERT_TRUE(CheckNetworkDescriptors(1)) << lastText();
  EXPECT_TRUE(h->GetPortAt(0)->IsVrrpInterface());
  EXPECT_EQ(h->GetPortAt(0)->GetVrrpId(), 7);
  EXPECT_EQ(h->GetPortAt(0)->GetVrrpVirtualAddress(), 0x0A0000FEu);
  EXPECT_FALSE(h->GetPortAt(1)->IsVrrpInterface());
  EXPECT_EQ(h->m_vrrpMembers.GetValues(), (std::vector<std::string>{"h1"}));

  // A row that names no port of the member, a row without the member's port id, a bad address.
  struct Case {
    std::function<void(CVrrpGroupDescriptor&)> row;
    std::string text;
  } cases[] = {
      {[](CVrrpGroupDescriptor& g) { g.m_portIdsA[0].AppendValue(9); },
       "Halvex device \"h1\": port id 9 of Vrrp group row \"id_a\" 7 names none of its ports."},
      {[](CVrrpGroupDescriptor&) {}, "Halvex device \"h1\": Vrrp group row \"id_a\" 7 holds no port id for it."},
      {[](CVrrpGroupDescriptor& g) {
         // A valid port id gets the row past the port rules, so the address is what fails. Only
         // the row list is spoiled; m_firstAddressA keeps its valid value, so the text quoted in
         // the message comes from the row.
         g.m_portIdsA[0].AppendValue(1);
         g.m_virtualAddressA.Reset();
         g.m_virtualAddressA.AppendValue("10.0.0.256");
       },
       "Halvex device \"h1\": Vrrp group row \"id_a\" 7 holds the invalid address or mask \"10.0.0.256\"."},
  };
  for (const auto& c : cases) {
    ClearRegistry(1, true);
    presenter_.clear();
    auto* other = add<COsmalDescriptor>(TAG_CREATE_HALVEX, "h1");
    other->GetConf().SetPortCount(2);
    other->GetPortAt(0)->m_id = 1;
    c.row(*vrrp("", {"h1"}));
    EXPECT_FALSE(CheckNetworkDescriptors(1));
    EXPECT_EQ(messageIds().size(), 1u);
    EXPECT_EQ(lastText(), c.text);
  }
}

// Profiles are resolved by kind, and a root device or server has to appear in the add_to_domain
// commands of that very domain. A bare number is the command type: 20 is create_domain, 31
// add_to_domain and 43 set_security_policy_domain.
TEST_F(Engine, SecurityCheckMessages) {
  const RefusalCase cases[] = {
      {"zeph profile", [] { add<CSetSecurityZephDescriptor>(40, "z")->m_securityPolicyProfile.SetValue("p"); },
       IDS_SCRIPT_ZEPH_PROFILE, "Profile \"p\" referenced by set_security_zeph \"z\" not declared."},
      {"halvex profile", [] { add<CSetSecurityZephDescriptor>(403, "h")->m_securityPolicyProfile.SetValue("p"); },
       IDS_SCRIPT_OSMAL_PROFILE, "Profile \"p\" referenced by set_security_osmal \"h\" not declared."},
      {"host profile",
       [] {
         add(2, "p");  // a ZEPH profile does not serve a host
         add<CSetSecurityHostDescriptor>(41, "s")->m_securityPolicyProfile.SetValue("p");
       },
       IDS_SCRIPT_HOST_PROFILE, "Profile \"p\" referenced by set_security_host \"s\" not declared."},
      {"add_to_domain", [] { add(31, "d"); }, IDS_SCRIPT_DOMAIN_UNDECLARED,
       "Domain \"d\" referenced by add_to_domain not declared."},
      {"root device",
       [] {
         // z1 is a member of the domain other, not of d. Creating other as well keeps its
         // add_to_domain valid and leaves the root device as the only complaint.
         auto* d = add<CDomainDescriptor>(20, "d");
         d->m_addRootDevice.AddValue("z1");
         add<CAddToDomainDescriptor>(31, "other")->m_object.SetValue("z1");
         add(20, "other");
       },
       IDS_SCRIPT_ROOT_DEVICE, "Root device \"z1\" for domain \"d\" not declared in domain."},
      {"server of a domain",
       [] {
         auto* d = add<CDomainDescriptor>(20, "d");
         d->m_addRootDevice.AddValue("z1");
         d->m_addServer.SetValue("srv");
         auto* a = add<CAddToDomainDescriptor>(31, "d");
         a->m_object.SetValue("s1");
         a->m_behind.SetValue("z1");
         add<CAddToDomainDescriptor>(31, "d")->m_behind.SetValue("srv");  // a server must be the object
       },
       IDS_SCRIPT_SERVER, "Server \"srv\" for domain \"d\" not declared in domain."},
      {"root device of a domain setting",
       [] { add<CSetSecurityDomainDescriptor>(43, "d")->m_addRootDevice.AddValue("z1"); }, IDS_SCRIPT_ROOT_DEVICE,
       "Root device \"z1\" for domain \"d\" not declared in domain."},
      {"server of a domain setting", [] { add<CSetSecurityDomainDescriptor>(43, "d")->m_addServer.SetValue("s"); },
       IDS_SCRIPT_SERVER, "Server \"s\" for domain \"d\" not declared in domain."},
      {"two domains",
       [] {
         // Type 2 is a ZEPH profile, so the clash is between two kinds of command sharing the name
         // d; the message names the domain.
         add(20, "d");
         add(2, "d");
       },
       IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"create_domain\" with name \"d\" already declared."},
      {"two host settings on one side",
       [] {
         add(41, "h");
         add(41, "h");
       },
       IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"set_security_policy_host\" with name \"h\" already declared."},
      {"two domain settings on one side",
       [] {
         add(43, "d");
         add(43, "d");
       },
       IDS_SCRIPT_DUPLICATE_COMMAND, "Command \"set_security_policy_domain\" with name \"d\" already declared."},
  };
  expectRefusals(CheckSecurityDescriptors, cases);
}

// Declares commands in nearly the reverse of the expected order. Domains and profiles lead, the
// settings that use them follow, and the QoS rules close the list.
TEST_F(Engine, SecurityOrderAndMixedPairs) {
  add(19, "");
  add(23, "");
  add(32, "sp");
  add(43, "d")->m_afterProcessingStart = 0;
  add(43, "d")->m_afterProcessingStart = 1;
  add<CAddToDomainDescriptor>(31, "d")->m_object.SetValue("z");
  add(42, "m");
  add(41, "z");  // a host setting and a ZEPH setting of one name are no duplicates
  add(403, "h");
  add(40, "z");
  add(3, "hp");
  add(2, "zp");
  add(20, "d");
  ASSERT_TRUE(CheckSecurityDescriptors(1)) << lastText();
  EXPECT_EQ(namesOf(GetSecuritySideList(1)),
            (std::vector<std::string>{"create_domain:d", "create_security_policy_zeph_profile:zp",
                                      "create_security_policy_host_profile:hp", "set_security_policy_zeph:z",
                                      "set_security_policy_halvex:h", "set_security_policy_host:z",
                                      "set_security_policy_manager:m", "add_to_domain:d",
                                      "set_security_policy_domain:d", "set_security_policy_domain:d",
                                      "add_to_special_domain:sp", "create_qos_rule:", "delete_qos_rule:"}));
}

namespace {

// A command whose apply records its passes, refusing where the test says.
struct Recorder : CSystemDescriptor {
  // Passes are numbered 1 and 2, so refusing in pass 0 means never refusing.
  Recorder(std::vector<std::string>& log, int refuseInPass) : log(log), refuse(refuseInPass) {}
  bool Apply(int, int pass) override {
    log.push_back(m_name.GetValue() + std::to_string(pass));
    return pass != refuse;
  }
  std::vector<std::string>& log;
  int refuse;
};

}  // namespace

// All commands finish pass 1 before the first starts pass 2, so a command in pass 2 can rely on
// the first pass of those declared after it.
TEST_F(Engine, ApplyRunsEveryCommandThroughPassOneFirst) {
  SetApplyConfigurationType("network");
  EXPECT_FALSE(ApplyDescriptors(1, true));
  EXPECT_EQ(lastText(), "Empty configuration.");

  std::vector<std::string> log;
  for (const char* n : {"a", "b"}) {
    auto r = std::make_unique<Recorder>(log, 0);
    r->m_name.SetValue(n);
    GetNetworkSideList(1).push_back(std::move(r));
  }
  int postImports = 0;
  struct PostImport : CScriptApplyHost {
    int& count;
    explicit PostImport(int& c) : count(c) {}
    bool PostImportProcessing(int) override { return ++count, true; }
  } postImport(postImports);
  ScopedScriptApplyHost postImportScope(postImport);
  SetReuseBaseKeys(0);
  ASSERT_TRUE(ApplyDescriptors(1, false));
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
  EXPECT_EQ(postImports, 1);
  EXPECT_EQ(GetApplyConfigurationType(), "");
  EXPECT_EQ(GetReuseBaseKeys(), 1);
  EXPECT_EQ(GetNetworkSideList(1).size(), 2u);  // kept without clear-when-done

  // The first refusal stops both passes and clears the registry.
  log.clear();
  SetApplyConfigurationType("network");
  GetNetworkSideList(1).clear();
  // b refuses only in pass 2, so all three complete pass 1, and c never reaches pass 2.
  for (auto [n, refuse] : {std::pair{"a", 0}, {"b", 2}, {"c", 0}}) {
    auto r = std::make_unique<Recorder>(log, refuse);
    r->m_name.SetValue(n);
    GetNetworkSideList(1).push_back(std::move(r));
  }
  EXPECT_FALSE(ApplyDescriptors(1, true));
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2"}));
  EXPECT_TRUE(GetNetworkSideList(1).empty());
  EXPECT_EQ(postImports, 1);
}

// Groups are spread over the devices during the check, so applying these commands has nothing left
// to do and simply succeeds. With no members and no names, both pass the check silently.
TEST_F(Engine, VrrpCommandsApplyNothingInBothPasses) {
  add(TAG_CREATE_VRRP_GROUP, "");
  add(TAG_DELETE_VRRP_GROUP, "");
  ASSERT_TRUE(CheckNetworkDescriptors(1));
  for (const auto& d : GetNetworkSideList(1)) {
    EXPECT_TRUE(d->Apply(1, 1));
    EXPECT_TRUE(d->Apply(1, 2));
  }
  EXPECT_TRUE(messageIds().empty());
}
