// VRRP groups over ZEPH and Halvex devices made on a software token: the groups built from the
// devices, the record look-ups, the working set of the management window and its apply, the VLAN
// definition dialog and the management window with its nested dialogs driven offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QListWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/modelhost.h"
#include "model/keys.h"
#include "model/osmaldevice.h"
#include "model/vrrpgroup.h"
#include "model/zephdevice.h"
#include "network/resource.h"
#include "model/resource.h"
#include "network/vrrpgroups.h"
#include "networkdlg/groupeditdialog.h"
#include "networkdlg/groupmodifydialog.h"
#include "networkdlg/vlandialog.h"
#include "networkdlg/vrrpgroupsdialog.h"
#include "platform/testing/gui.h"
#include "platform/ui/ip_address.h"
#include "platform/ui/list_ctrl.h"
#include "network_test_util.h"
#include "view_world.h"

using namespace nbx::network;

namespace {

using namespace network_test;

// Types a dotted address into an IP address control ("" leaves it blank).
void TypeAddress(QWidget* w, int id, const std::string& text) {
  // The text is set directly, without key events. If the control is not found nothing is typed,
  // and the checks that follow have to show it.
  if (auto* c = nbx::test::control<nbx::ui::IpAddressCtrl>(w, id)) c->setText(text);
}

// Handling one event can post another, so several rounds are run; the count is fixed and nothing
// is waited for.
void Pump() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// The SPI stays 0 unless given, which is how a VLAN without an assigned SPI looks in these tests.
CVlan Vlan(int number, std::uint32_t address, std::uint32_t mask, std::uint16_t spi = 0) {
  CVlan v;
  v.m_number = number;
  v.m_address = address;
  v.m_mask = mask;
  v.SetSpi(spi);
  return v;
}

using Host = DocumentModelHostOf<TestModelHost>;

// Fixture holding the devices and the state around them. Zeph and Halvex create devices that enter
// the global device list, Group writes one agreed set of VRRP settings into several of them, and
// MessageIds and Journal tell what the code under test reported. TearDown removes windows first
// and devices second, so that no window outlives the devices its working set points to.
class VrrpTest : public ViewWorldTest<Host> {
 protected:
  void SetUp() override {
    ViewWorldTest<Host>::SetUp();
    nbx::test::LogInUserWithRights(app_, {kRightVrrp});
    state_.presenter.clear();
  }
  void TearDown() override {
    // Instance gives null for a plane without a window, and deleting null does nothing.
    for (int plane = 0; plane < CDevicesVrrpGroups::kPlanes; ++plane) delete CDevicesVrrpGroups::Instance(plane);
    // Raised only around the deletion of all devices and lowered before the base class tears down,
    // so it does not leak into the next test.
    g_nContentsClearing = 1;
    for (CZephDevice* d : All()) delete d;
    g_nContentsClearing = 0;
    ViewWorldTest<Host>::TearDown();
  }

  // The right that lets the window change groups. A user logged in without it finds Add, Modify,
  // Edit, Delete and OK disabled, as the last test checks.
  static constexpr int kRightVrrp = 97;

  // A ZEPH3 in router mode: A on 10.n.0.0/24, B on 172.16.n.0/24.
  CZephDevice* Zeph(const std::string& name, int n, const std::string& version = "04.02.10") {
    CZephDevice* z = CZephDevice::Create(name, ModelZeph3, Ip(10, n, 0, 1), 0xFFFFFF00, Ip(172, 16, n, 1), 0xFFFFFF00,
                                         Ip(192, 168, n, 1), 0xFFFFFF00, Ip(10, n, 0, 1), 0xFFFFFF00, Ip(10, n, 0, 1),
                                         0xFFFFFF00, Ip(10, n, 0, 1), 0xFFFFFF00, 0x7F000001, Ip(10, n, 0, 254), 1);
    EXPECT_NE(nullptr, z);
    if (z) z->SetSoftwareVersion(version);
    return z;
  }
  // A Halvex of `ports` ports (Id i for port i): the first half type A on 10.n.i.0/24, the rest type B
  // on 172.17.n.0 with an IPsec address on the last one.
  COsmalDevice* Halvex(const std::string& name, int n, int ports = 4) {
    COsmalConf c(ports);
    c.SetName(name);
    for (int i = 1; i <= ports; ++i) {
      COsmalPort& p = *c.GetPort(i - 1);
      p.m_id = static_cast<std::uint32_t>(i);
      p.m_mask = 0xFFFFFF00;
      if (i <= ports / 2) {
        p.m_interfaceA = 1;
        p.m_address = Ip(10, 100 + n, i, 1);
      } else {
        p.m_interfaceB = 1;
        p.m_address = Ip(172, 17, n, i);
      }
    }
    // The IPsec pair is held twice, on the last port and in the configuration itself, and both
    // must be given the same values.
    COsmalPort& last = *c.GetPort(ports - 1);
    last.m_ipsec = {1, Ip(192, 169, n, 1), 0xFFFFFF00};
    c.m_ipsecAddress = last.m_ipsec.address;
    c.m_ipsecMask = last.m_ipsec.mask;
    c.m_adminAddress = Ip(10, 100 + n, 1, 2);
    c.m_adminMask = 0xFFFFFF00;
    auto* h = new COsmalDevice(c);
    EXPECT_FALSE(h->KeysFailed());
    return h;
  }
  // Members agreeing on one group: A (id, address) and B, the given master.
  static void Group(const std::vector<CZephDevice*>& members, CZephDevice* master, int idA = 1,
                    std::uint32_t addressA = Ip(10, 0, 0, 250), int idB = 2, std::uint32_t addressB = Ip(172, 16, 0, 250)) {
    // Every member gets the full member list and the same addresses and Ids, since a member that
    // differs would make a record of its own. A null master matches nobody and leaves the group
    // without one.
    for (CZephDevice* d : members) {
      d->SetVrrpGroupDevices(members);
      d->SetVrrpMaster(d == master);
      if (COsmalDevice* h = HalvexObjectOf(d)) {
        COsmalConf& conf = h->GetConf();
        // The first type B port follows the first half: Id 3 on a four-port device, Id 4 on a
        // six-port one. A Halvex holds the settings per port, the other devices one A set and one
        // B set.
        const int half = conf.GetPortCount() / 2;
        h->SetPortVrrpInterface(1, 1);
        h->SetPortVrrpId(1, idA);
        h->SetPortVrrpVirtualAddress(1, addressA);
        h->SetPortVrrpVirtualMask(1, 0xFFFFFF00);
        const auto b = static_cast<std::uint32_t>(half + 1);
        h->SetPortVrrpInterface(b, 1);
        h->SetPortVrrpId(b, idB);
        h->SetPortVrrpVirtualAddress(b, addressB);
        h->SetPortVrrpVirtualMask(b, 0xFFFFFF00);
      } else {
        d->SetVrrpVirtualIdA(static_cast<std::uint32_t>(idA));
        d->SetVrrpVirtualAddressA(addressA);
        d->SetVrrpVirtualMaskA(0xFFFFFF00);
        d->SetVrrpVirtualIdB(static_cast<std::uint32_t>(idB));
        d->SetVrrpVirtualAddressB(addressB);
        d->SetVrrpVirtualMaskB(0xFFFFFF00);
      }
    }
  }
  std::vector<unsigned> MessageIds() const {
    std::vector<unsigned> ids;
    for (const auto& m : state_.presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
  // A copy, so that a caller can delete devices while it loops without walking a list that changes
  // under it.
  static std::vector<CZephDevice*> All() {
    std::vector<CZephDevice*> out;
    for (CZephDevice* d : *CZephDevice::GetList()) out.push_back(d);
    return out;
  }
};

// ---- groups built from the devices ------------------------------------------------------------------

TEST_F(VrrpTest, GroupsAreBuiltFromTheFirstMemberMetAndDisagreeingMembersMakeTheirOwnRecord) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  CZephDevice* c = Zeph("c", 3);
  CZephDevice* lone = Zeph("lone", 4);
  CGroupsList groups;
  // The result 1 tells that no member list was refused, not that a group was found: it is 1 for no
  // devices at all and for devices without a group.
  EXPECT_EQ(1, BuildVrrpGroups({}, groups));
  EXPECT_EQ(1, BuildVrrpGroups(All(), groups));
  EXPECT_TRUE(groups.empty()) << "no device in a group";

  Group({a, b}, a);
  // One VLAN more than a record can hold. Device b gets an equal list so that the two members
  // agree.
  for (int i = 0; i < 17; ++i) a->GetVlanList().push_back(Vlan(i + 1, Ip(10, 50, i, 0), 0xFFFFFF00));
  b->SetVlanList(a->GetVlanList());
  // The order matters here: lone is passed over, and b is met before a. The members still come out
  // as a, b, because their order is that of the stored member list, while the IPsec pair is b's.
  ASSERT_EQ(1, BuildVrrpGroups({lone, b, a}, groups));
  ASSERT_EQ(1u, groups.size());
  const VrrpGroupStruct& g = groups[0];
  EXPECT_EQ((std::vector<CZephDevice*>{a, b}), g.Members());
  EXPECT_EQ(a, g.master);
  ASSERT_EQ(2, g.interfaceCount);
  EXPECT_EQ(1, g.interfaces[0].typeA);
  EXPECT_EQ(0, g.interfaces[1].typeA);
  EXPECT_EQ(Ip(172, 16, 0, 250), g.interfaces[1].address);
  EXPECT_EQ(16, g.interfaces[0].VlanCount()) << "a record holds 16 VLANs";
  EXPECT_EQ(0, g.interfaces[1].VlanCount());
  EXPECT_EQ(b->GetIpsecAddress(), g.ipsecAddress) << "built from b, met first";

  // b disagrees on its B address: a second record for the same devices, in input order.
  b->SetVrrpVirtualAddressB(Ip(172, 16, 0, 251));
  // The list passed in is rebuilt and not added to: it held one record from the call before and
  // now holds two, not three.
  ASSERT_EQ(1, BuildVrrpGroups({a, b}, groups));
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ(Ip(172, 16, 0, 250), groups[0].interfaces[1].address);
  EXPECT_EQ(Ip(172, 16, 0, 251), groups[1].interfaces[1].address);

  // Several masters: the last in the member list; a member list of five: 62346 once, no record.
  Group({a, b, c}, a);
  b->SetVrrpMaster(1);
  c->SetVrrpMaster(1);
  // Five members are one more than the four slots of a record. Only lone carries this list; a, b
  // and c keep their own list of three.
  lone->SetVrrpGroupDevices({lone, a, b, c, Zeph("e", 5)});
  state_.presenter.clear();
  // The refused list makes the result 0 and gives one message naming lone, yet a's group is still
  // built. With a, b and c all marked as master, c wins as the last of the list.
  EXPECT_EQ(0, BuildVrrpGroups({lone, a}, groups));
  EXPECT_EQ((std::vector<unsigned>{nbx::network::IDS_VRRP_LIST_ERROR}), MessageIds());
  EXPECT_NE(std::string::npos, state_.presenter.messages()[0].text.find("\"lone\""));
  ASSERT_EQ(1u, groups.size());
  EXPECT_EQ(c, groups[0].master);
}

TEST_F(VrrpTest, AHalvexGroupHasAnInterfacePerVrrpPortAndEveryHalvexMembersPortIds) {
  CZephDevice* z = Zeph("z", 1);
  COsmalDevice* h1 = Halvex("h1", 1, 4);
  COsmalDevice* h2 = Halvex("h2", 2, 6);
  Group({h1, h2}, h2);
  h1->SetPortVrrpVlans(1, {Vlan(7, Ip(10, 7, 0, 0), 0xFFFFFF00)});
  CGroupsList groups;
  ASSERT_EQ(1, BuildVrrpGroups({z, h1, h2}, groups));
  ASSERT_EQ(1u, groups.size());
  const VrrpGroupStruct& g = groups[0];
  ASSERT_EQ(2, g.interfaceCount) << "port order: the A port, then the B port";
  EXPECT_EQ(1, g.interfaces[0].typeA);
  // There is one slot per member, in member order, with 0 for an unused slot. The first interface
  // is port 1 on both devices; the second is port 3 on h1 and port 4 on h2.
  EXPECT_EQ((std::array<std::int32_t, 4>{1, 1, 0, 0}), g.interfaces[0].ports);
  EXPECT_EQ((std::array<std::int32_t, 4>{3, 4, 0, 0}), g.interfaces[1].ports) << "h2's B port is its 4th";
  EXPECT_EQ(1, g.interfaces[0].VlanCount());
  EXPECT_EQ(h1->GetIpsecAddress(), g.ipsecAddress);
  EXPECT_TRUE(VrrpGroupMatchesDevice(h2, g));
  EXPECT_FALSE(VrrpGroupMatchesDevice(nullptr, g));
  // The Id on h2's B port goes from 2 to 9. One differing port setting is enough for the device to
  // stop matching the record.
  h2->SetPortVrrpId(4, 9);
  EXPECT_FALSE(VrrpGroupMatchesDevice(h2, g));

  // A port Id the device does not have: no change, and the getters answer "not VRRP".
  const COsmalPort before = *h1->GetConf().GetPort(0);
  h1->SetPortVrrpId(99, 5);
  h1->SetPortVrrpVirtualAddress(99, 1);
  h1->SetPortVrrpInterface(99, 0);
  EXPECT_TRUE(h1->GetConf().GetPort(0)->Equals(before));
  EXPECT_EQ(0, h1->IsPortVrrpInterface(99));
  EXPECT_EQ(0, h1->GetPortVrrpId(99));
  EXPECT_TRUE(h1->GetPortVrrpVlanList(99).empty());
}

TEST_F(VrrpTest, LookUpsScanMembersToTheFirstGapAndIgnoreVlansAndTheEditFlag) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  CGroupsList list;
  VrrpGroupStruct gap;
  // The look-ups stop at the first null slot, so b, though present in the array, counts as no
  // member. Records must therefore be filled from the front.
  gap.members = {a, nullptr, b, nullptr};
  list.push_back(VrrpGroupStruct{});  // no group
  list.push_back(gap);
  EXPECT_EQ(&list[1], list.FindDevice(a));
  EXPECT_EQ(nullptr, list.FindDevice(b)) << "b is after the gap";
  VrrpGroupStruct other = gap;
  // The edit flag and the VLANs take no part in the comparison, so the record is still found. The
  // IPsec mask does take part, and changing it below makes the search fail.
  other.needsEdit = 1;
  other.interfaces[0].typeA = 1;
  other.interfaces[0].vlans[0] = std::make_shared<CVlan>(Vlan(3, 1, 1));
  EXPECT_EQ(&list[1], list.FindGroup(other));
  other.ipsecMask = 7;
  EXPECT_EQ(nullptr, list.FindGroup(other));

  // The map iterates bucket by bucket of the key hash, the latest key of a bucket first.
  CGroupsMap map;
  for (int key = 0; key < 40; ++key) map.SetAt(key, gap);
  // The expected order is worked out from the hash itself. Keys were added from 0 to 39, so
  // walking them downwards within each bucket puts the latest first.
  std::vector<int> expected;
  for (int bucket = 0; bucket < CGroupsMap::kBuckets; ++bucket)
    for (int key = 39; key >= 0; --key)
      if (static_cast<int>(HashObjectKey(static_cast<std::uint32_t>(key)) % CGroupsMap::kBuckets) == bucket)
        expected.push_back(key);
  std::vector<int> keys;
  for (const CGroupsMap::Entry* e : map.Entries()) keys.push_back(e->key);
  EXPECT_EQ(expected, keys);
  // Every entry holds a, so the look-up must return the first one in iteration order, which need
  // not be key 0.
  EXPECT_EQ(map.Entries().front()->key, map.FindDevice(a)->key);
  EXPECT_EQ(nullptr, map.FindDevice(b));
}

// ---- the working set and its apply -------------------------------------------------------------------

TEST_F(VrrpTest, AnApplyWithNothingPendingChangesNothing) {
  Group({Zeph("a", 1), Zeph("b", 2)}, nullptr);
  // Cleared after the devices are set up, so that a raised flag below could only come from the
  // apply. The journal is read at this point for the same reason.
  doc_.SetModifiedFlag(0);
  const std::string journal = Journal();
  CVrrpWorkingSet set;
  set.Build();
  ASSERT_EQ(1, set.RowCount());
  EXPECT_TRUE(set.Apply());
  EXPECT_EQ(0, doc_.IsModified());
  for (CZephDevice* d : All()) EXPECT_EQ(0, d->IsUpdateNeededFirst());
  EXPECT_EQ(journal, Journal()) << "no record";
}

TEST_F(VrrpTest, AMovedDeviceTakesItsNewGroupAndTheDevicesLeftWithoutGroupAreReset) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  CZephDevice* c = Zeph("c", 3);
  COsmalDevice* h = Halvex("h", 4);
  Group({a, b}, a);
  Group({c, h}, c, 5, Ip(10, 9, 0, 250), 6, Ip(172, 19, 0, 250));
  a->SetVrrpIpsecAddress(Ip(192, 170, 0, 1));
  b->SetVrrpIpsecAddress(Ip(192, 170, 0, 1));
  doc_.SetModifiedFlag(0);
  CVrrpWorkingSet set;
  set.Build();
  ASSERT_EQ(2, set.RowCount());
  // The rows are looked up through a device, so the test does not depend on the order in which the
  // groups were built.
  const int rowAB = set.RowOfDevice(a), rowCH = set.RowOfDevice(c);

  // b moves into c's group (members changed: needs edit); a's group keeps a alone.
  VrrpGroupStruct moved = *set.Row(rowCH);
  // Naming b here is all a move takes: ApplyGroupChange also removes b from the group it was in.
  // The slot order c, h, b is the member order the devices get in the end.
  moved.members = {c, h, b, nullptr};
  const int row = set.ApplyGroupChange(rowCH, *set.Row(rowCH), moved);
  EXPECT_EQ(rowCH, row);
  // A change of members raises the edit flag on the row. It goes down only when a record with
  // needsEdit 0 is applied, as done next.
  EXPECT_EQ(rowCH, set.RowNeedingEdit());
  EXPECT_EQ((std::vector<CZephDevice*>{a}), set.Row(rowAB)->Members());
  VrrpGroupStruct edited = *set.Row(rowCH);
  edited.needsEdit = 0;
  edited.interfaces[0].address = Ip(10, 9, 0, 249);
  set.ApplyGroupChange(rowCH, *set.Row(rowCH), edited);
  EXPECT_EQ(-1, set.RowNeedingEdit());
  // a's group goes: a leaves every group.
  set.ApplyGroupChange(set.RowOfDevice(a), *set.Row(set.RowOfDevice(a)), VrrpGroupStruct{});
  ASSERT_EQ(1, set.RowCount());
  EXPECT_EQ(0, set.RowOfDevice(c)) << "keys stay 0 .. rows - 1";
  EXPECT_EQ(0, b->IsUpdateNeededFirst()) << "nothing written before the apply";

  ASSERT_TRUE(set.Apply());
  EXPECT_EQ(1, doc_.IsModified());
  // All four devices are marked: b and a because they changed groups, c and h because their group
  // gained a member and a new A address.
  for (CZephDevice* d : {a, b, c, static_cast<CZephDevice*>(h)}) EXPECT_EQ(1, d->IsUpdateNeededFirst()) << d->GetName();
  EXPECT_EQ((std::vector<CZephDevice*>{c, h, b}), b->GetVrrpGroupMembers());
  EXPECT_EQ(5u, b->GetVrrpVirtualIdA());
  EXPECT_EQ(Ip(10, 9, 0, 249), b->GetVrrpVirtualAddressA());
  EXPECT_EQ(c->GetIpsecAddress(), b->GetIpsecAddress()) << "the group's pair";
  // Within a group the two getters divide the work: GetIpsecAddress answers the pair of the group
  // and GetVrrpIpsecAddress the device's own.
  EXPECT_EQ(Ip(192, 168, 2, 1), b->GetVrrpIpsecAddress()) << "its own pair kept";
  EXPECT_EQ(0, b->IsVrrpMaster());
  EXPECT_EQ(1, c->IsVrrpMaster());
  // The Halvex member: its ports cleared, then its own slot's ports written.
  EXPECT_EQ(1, h->IsPortVrrpInterface(1));
  EXPECT_EQ(1, h->IsPortVrrpInterface(3));
  // GetPort(3) is the port with Id 4, the last one, which carries the IPsec pair. It receives the
  // group's pair although only ports 1 and 3 are VRRP ports.
  EXPECT_EQ(c->GetIpsecAddress(), h->GetConf().GetPort(3)->GetIpsecAddress());
  // a, left alone: reset.
  EXPECT_TRUE(a->GetVrrpGroupMembers().empty());
  EXPECT_EQ(0, a->IsVrrpMaster());
  // A reset does not zero everything: the Id returns to 1, while the virtual address becomes 0.
  EXPECT_EQ(1u, a->GetVrrpVirtualIdA());
  EXPECT_EQ(0u, a->GetVrrpVirtualAddressA());
  EXPECT_EQ(Ip(192, 168, 1, 1), a->GetIpsecAddress()) << "its own pair back";
  EXPECT_TRUE(a->GetVlanList().empty());

  const std::string journal = Journal();
  const auto add = journal.find("Add Devices to Vrrp Groups"), modify = journal.find("Modify Devices in Vrrp Groups"),
             remove = journal.find("Remove Devices from Vrrp Groups");
  // Device b was already in a group, so its move is journalled as a modification. Only a, now
  // without any group, is listed as removed, and that part comes after the modifications.
  EXPECT_EQ(std::string::npos, add);
  ASSERT_NE(std::string::npos, modify);
  ASSERT_NE(std::string::npos, remove);
  EXPECT_LT(modify, remove);
  // A second apply of the same set compares against what was written.
  EXPECT_TRUE(set.Apply());
  EXPECT_EQ(journal, Journal());
}

TEST_F(VrrpTest, ADeviceDeletedWhileTheSetIsOpenIsNeverWritten) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  Group({a, b}, a);
  CVrrpWorkingSet set;
  set.Build();
  // An empty record stands for "no group" and deletes the row.
  set.ApplyGroupChange(0, *set.Row(0), VrrpGroupStruct{});
  // Both former members now wait to be written. Deleting b leaves its entry behind, so the apply
  // must find out that the device is gone before it touches it.
  ASSERT_EQ(2u, set.pending.size());
  delete b;
  EXPECT_TRUE(set.Apply());
  EXPECT_TRUE(a->GetVrrpGroupMembers().empty());
}

TEST_F(VrrpTest, AMemberWithMoreVlansThanARecordHoldsIsNamedBeforeAnyIsDropped) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  Group({a, b}, a);
  // a has 17 VLANs and the record built from it keeps 16. The change below concerns only the
  // master, but writing the record would still cut a's list.
  for (int i = 0; i < 17; ++i) a->GetVlanList().push_back(Vlan(i + 1, Ip(10, 50, i, 0), 0xFFFFFF00));
  CVrrpWorkingSet set;
  set.Build();
  VrrpGroupStruct swapped = *set.Row(0);
  swapped.master = b;
  set.ApplyGroupChange(0, *set.Row(0), swapped);
  // The answer is queued before the call, because the question is asked inside Apply. Cancel makes
  // Apply return false with the VLANs and the master untouched.
  state_.presenter.answerMessages({nbx::ui::kIdCancel});
  EXPECT_FALSE(set.Apply());
  EXPECT_EQ((std::vector<unsigned>{IDS_VLANS_DROPPED}), MessageIds());
  EXPECT_EQ(17u, a->GetVlanList().size());
  EXPECT_EQ(1, a->IsVrrpMaster());
  // The refused apply kept its pending changes, so a second call is enough to carry them out. With
  // OK the 17th VLAN is lost and b becomes master.
  state_.presenter.answerMessages({nbx::ui::kIdOk});
  EXPECT_TRUE(set.Apply());
  EXPECT_EQ(16u, a->GetVlanList().size());
  EXPECT_EQ(1, b->IsVrrpMaster());
}

// ---- the VLAN definition dialog ------------------------------------------------------------------------

struct VlanEntry {
  const char* number;
  const char* address;
  const char* mask;
};

// Goes through the dialog's own fields and its Add button, so the limits under test are applied.
// An empty address or mask leaves that field blank.
void AddVlan(QWidget* w, const VlanEntry& e) {
  nbx::test::type(w, IDC_VLAN_NUMBER, e.number);
  TypeAddress(w, IDC_VLAN_ADDRESS, e.address);
  TypeAddress(w, IDC_VLAN_MASK, e.mask);
  nbx::test::click(w, IDC_VLAN_ADD);
}

int Rows(QWidget* w) { return nbx::test::control<nbx::ui::ListCtrl>(w, IDC_VLAN_LIST)->GetItemCount(); }

void SelectVlanRow(QWidget* w, int row) {
  auto* list = nbx::test::control<nbx::ui::ListCtrl>(w, IDC_VLAN_LIST);
  // Row -1 addresses every row, so this clears the old selection first; otherwise two rows could
  // be selected at once.
  list->SetItemState(-1, 0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  list->SetItemState(row, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
}

TEST_F(VrrpTest, TheVlanDialogKeepsItsLimitsOnAddAndModify) {
  struct Case {
    VlanEntry entry;
    unsigned message;  // 0: none
    int rowsAfter;
  };
  const std::vector<Case> cases = {
      {{"4095", "10.0.1.0", "255.255.255.0"}, 0, 2},
      {{"4096", "10.0.2.0", "255.255.255.0"}, IDS_VLAN_NUMBER_BOUND, 1},
      {{"5", "", ""}, 0, 1},  // an empty address and mask: silently nothing
      {{"1", "10.0.3.0", "255.255.255.0"}, IDS_VLAN_NUMBER_DEFINED, 1},
      {{"2", "10.0.0.0", "255.255.255.0"}, IDS_VLAN_ADDRESS_DEFINED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.number);
    // A fresh list for each case. The dialog is given a pointer to it but works on its rows until
    // OK, so the list still has one entry after Cancel.
    CVlanList list = {Vlan(1, Ip(10, 0, 0, 0), 0xFFFFFF00, 10001)};
    CDevicesVlanDialog d(0, "z", Ip(10, 0, 0, 1), &list);
    state_.presenter.clear();
    nbx::test::runModal(d, [&] {
      AddVlan(&d, c.entry);
      EXPECT_EQ(c.rowsAfter, Rows(&d));
      nbx::test::click(&d, nbx::ui::kIdCancel);
    });
    EXPECT_EQ(c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{}, MessageIds());
    EXPECT_EQ(1u, list.size()) << "Cancel leaves the list";
  }

  // The 17th is refused; Modify is checked against the other rows only.
  ClearSpiTable();
  CVlanList list;
  CDevicesVlanDialog d(0, nullptr, 0, &list);
  state_.presenter.clear();
  nbx::test::runModal(d, [&] {
    for (int i = 0; i < 17; ++i) {
      const std::string n = std::to_string(i + 1), a = "10.1." + std::to_string(i) + ".0";
      AddVlan(&d, {n.c_str(), a.c_str(), "255.255.255.0"});
    }
    EXPECT_EQ(16, Rows(&d));
    // Selecting a row copies it into the fields. The Modify that follows therefore submits the
    // row's own number and address, which would be duplicates if the row were compared with
    // itself.
    SelectVlanRow(&d, 0);
    EXPECT_EQ("10.1.0.0", d.GetDlgItemText(IDC_VLAN_ADDRESS));
    nbx::test::click(&d, IDC_VLAN_MODIFY);  // unchanged: accepted
    // Row 0 is selected again so that Modify has a target and filled fields; only the number is
    // then changed, to 2, which the second row already uses.
    SelectVlanRow(&d, 0);
    nbx::test::type(&d, IDC_VLAN_NUMBER, "2");
    nbx::test::click(&d, IDC_VLAN_MODIFY);
    nbx::test::click(&d, nbx::ui::kIdOk);
  });
  EXPECT_EQ((std::vector<unsigned>{IDS_VLAN_MAX_REACHED, IDS_VLAN_NUMBER_DEFINED}), MessageIds());
  ASSERT_EQ(16u, list.size());
  EXPECT_EQ(1, d.IsModified());
  // The SPIs are handed out on OK in row order. From a cleared table the 16 VLANs get kFirstSpi up
  // to kFirstSpi + 15.
  EXPECT_EQ(kFirstSpi, list[0].GetSpi()) << "the lowest free SPI";
  EXPECT_EQ(kFirstSpi + 15, list[15].GetSpi());
}

TEST_F(VrrpTest, TheVlanDialogTakesNewSpisBeforeItGivesAnyBackAndAFullPoolChangesNothing) {
  ClearSpiTable();
  // The list is written by hand, so its SPIs have to be marked as used by hand as well; otherwise
  // the dialog could give the same number to a new VLAN.
  MarkSpiUsed(kFirstSpi);
  CVlanList list = {Vlan(1, Ip(10, 0, 0, 0), 0xFFFFFF00, kFirstSpi), Vlan(2, Ip(10, 0, 2, 0), 0xFFFFFF00, kFirstSpi + 1),
                    Vlan(9, 0, 0, 0)};  // the last breaks a limit: no row, kept
  MarkSpiUsed(kFirstSpi + 1);
  // Each run opens a new dialog on the shared list, plays the script, presses OK and returns the
  // modified flag, so a run starts from what the one before it left.
  const auto run = [&](const std::function<void(QWidget*)>& script) {
    CDevicesVlanDialog d(0, nullptr, 0, &list);
    nbx::test::runModal(d, [&] {
      script(&d);
      nbx::test::click(&d, nbx::ui::kIdOk);
    });
    return d.IsModified();
  };
  // No change: the flag stays clear, the SPIs stay.
  EXPECT_EQ(0, run([](QWidget*) {}));
  EXPECT_EQ(kFirstSpi, list[0].GetSpi());
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(9, list[2].m_number) << "the VLAN refused at start-up is kept at the end";

  // Deleted and added back: a new SPI (the old one is freed after), the flag set.
  EXPECT_EQ(1, run([](QWidget* w) {
    SelectVlanRow(w, 0);
    nbx::test::click(w, IDC_VLAN_DELETE);
    AddVlan(w, {"1", "10.0.0.0", "255.255.255.0"});
  }));
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(2, list[0].m_number);
  EXPECT_EQ(1, list[1].m_number);
  // VLAN 1 comes back as a new row and needs a new SPI. kFirstSpi and kFirstSpi + 1 are both still
  // in use when it is taken, so it gets kFirstSpi + 2, and only then is kFirstSpi freed.
  EXPECT_EQ(kFirstSpi + 2, list[1].GetSpi());
  EXPECT_FALSE(IsSpiUsed(kFirstSpi));

  // A full pool: 62474, OK abandoned, the list and the pool as they were.
  for (std::uint16_t spi = kFirstSpi; spi <= kLastSpi; ++spi) MarkSpiUsed(spi);
  // Exactly one SPI is left free while two VLANs are about to be added: the first takes it and the
  // second finds none. OK must then return the one it took and leave the deleted VLAN's SPI in
  // use.
  ReleaseSpi(kLastSpi);
  const CVlanList before = list;
  state_.presenter.clear();
  CDevicesVlanDialog d(0, nullptr, 0, &list);
  // The refused OK keeps the dialog open, so the script has to press Cancel itself, and the result
  // is that of Cancel.
  const int result = nbx::test::runModal(d, [&] {
    SelectVlanRow(&d, 0);
    nbx::test::click(&d, IDC_VLAN_DELETE);
    AddVlan(&d, {"30", "10.3.0.0", "255.255.255.0"});
    AddVlan(&d, {"31", "10.3.1.0", "255.255.255.0"});
    nbx::test::click(&d, nbx::ui::kIdOk);
    EXPECT_TRUE(d.isVisible()) << "OK abandoned";
    nbx::test::click(&d, nbx::ui::kIdCancel);
  });
  EXPECT_EQ(nbx::ui::kIdCancel, result);
  EXPECT_EQ(std::vector<unsigned>{IDS_NO_MORE_SPI}, MessageIds());
  ASSERT_EQ(before.size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_FALSE(list[i] != before[i]);
  EXPECT_FALSE(IsSpiUsed(kLastSpi)) << "the SPI taken is given back";
  EXPECT_TRUE(IsSpiUsed(list[0].GetSpi()));
}

// ---- the add and modify dialog ------------------------------------------------------------------------

TEST_F(VrrpTest, AMovedDevicesPairGoesIntoTheRecordAndNoDeviceChangesBeforeTheApply) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  CZephDevice* e = Zeph("e", 3);
  Group({a, b}, a);
  a->SetVrrpIpsecAddress(Ip(192, 170, 0, 1));
  b->SetVrrpIpsecAddress(Ip(192, 170, 0, 1));
  CVrrpWorkingSet set;
  set.Build();
  // Picks the name in the list of grouped devices and, where it also occurs there, in the list of
  // other devices. The check is needed because findText gives -1 for a missing name, and index -1
  // would clear the choice.
  const auto choose = [](QWidget* w, const char* name) {
    auto* c = nbx::test::control<QComboBox>(w, IDC_GROUP_GROUPED_DEVICES);
    c->setFocus();
    c->setCurrentIndex(c->findText(name));
    auto* others = nbx::test::control<QComboBox>(w, IDC_GROUP_OTHER_DEVICES);
    if (others->findText(name) >= 0) others->setCurrentIndex(others->findText(name));
  };
  // A new group of a (taken from its group) and e: a's own pair, asked first with 62343.
  CGroupModifyDialog add(nullptr, -1, set.map);
  state_.presenter.answerMessages({nbx::ui::kIdOk});
  ASSERT_EQ(nbx::ui::kIdOk, nbx::test::runModal(add, [&] {
              choose(&add, "a");
              // The focus event is handed straight to the dialog's event filter before each Add,
              // first for the grouped devices and then for the others, so the test does not depend
              // on real window focus.
              QFocusEvent focusIn(QEvent::FocusIn);
              add.eventFilter(nbx::test::control<QComboBox>(&add, IDC_GROUP_GROUPED_DEVICES), &focusIn);
              nbx::test::click(&add, IDC_GROUP_ADD);
              auto* others = nbx::test::control<QComboBox>(&add, IDC_GROUP_OTHER_DEVICES);
              others->setCurrentIndex(others->findText("e"));
              add.eventFilter(others, &focusIn);
              nbx::test::click(&add, IDC_GROUP_ADD);
              nbx::test::click(&add, nbx::ui::kIdOk);
            }));
  // Only a is taken from another group, so there is one question; e belongs to none and is added
  // without asking.
  EXPECT_EQ(std::vector<unsigned>{IDS_MOVE_DEVICES}, MessageIds());
  EXPECT_EQ((std::vector<CZephDevice*>{a, e}), add.m_record.Members());
  EXPECT_EQ(Ip(192, 168, 1, 1), add.m_record.ipsecAddress) << "a's own pair";
  EXPECT_EQ(0, add.m_record.interfaceCount) << "new members: no interfaces";
  EXPECT_EQ(Ip(192, 170, 0, 1), a->GetIpsecAddress()) << "nothing written yet";
}

// ---- the edit dialog's checks -----------------------------------------------------------------------

TEST_F(VrrpTest, TheEditDialogRefusesWhatItsChecksName) {
  COsmalDevice* h = Halvex("h", 1);  // ports 1, 2 of type A; 3, 4 of type B
  CZephDevice* z = Zeph("z", 2);
  CGroupsMap map;
  VrrpGroupStruct group;
  // The order decides which port field belongs to which member: h comes first, so the port numbers
  // typed into IDC_EDIT_PORT1 below are ports of h.
  group.members = {h, z, nullptr, nullptr};
  map.SetAt(0, group);
  struct Row {
    const char* type;
    const char* id;
    const char* address;
    const char* port;
  };
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool ok;            // OK pressed after the rows
    unsigned message;   // the one message expected; 0: none
    int rowsAfter;
  };
  // Two rows that are accepted as they stand; most cases vary one value of them, so that a single
  // check fails at a time.
  const Row a{"A", "1", "10.0.0.250", "1"}, b{"B", "2", "172.16.0.250", "3"};
  // The checks fall at two moments. A bad port, an Id outside 1 to 255 or a third row is refused
  // on Add, so the row is missing from the count. A missing type, or an address or port used
  // twice, is refused on OK, when the rows are already in the list and stay there.
  const std::vector<Case> cases = {
      {"port missing", {{"A", "1", "10.0.0.250", "9"}}, false, IDS_PORT_MISSING, 0},
      {"port type", {{"A", "1", "10.0.0.250", "3"}}, false, IDS_PORT_TYPE_ERROR, 0},
      {"id 0", {{"A", "0", "10.0.0.250", "1"}}, false, IDS_ID_VALUE_ERROR, 0},
      {"id 256", {{"A", "256", "10.0.0.250", "1"}}, false, IDS_ID_VALUE_ERROR, 0},
      {"ids 1 and 255", {a, {"B", "255", "172.16.0.250", "3"}}, true, 0, 2},
      {"third row with a ZEPH member", {a, b, {"B", "3", "172.16.0.251", "4"}}, false, IDS_TWO_INTERFACES_ONLY, 2},
      {"no B row", {a}, true, IDS_TYPE_B_MISSING, 1},
      {"no A row", {b}, true, IDS_TYPE_A_MISSING, 1},
      {"address twice", {a, {"A", "2", "10.0.0.250", "2"}}, true, IDS_ADDRESS_USED_TWICE, 2},
      {"port twice", {a, {"A", "2", "10.0.0.251", "1"}}, true, IDS_PORT_USED_TWICE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new dialog for each case, opened on the same record of the map, so rows from one case
    // cannot affect the next.
    CGroupEditDialog d(nullptr, 0, map);
    state_.presenter.clear();
    int rows = -1;
    const int result = nbx::test::runModal(d, [&] {
      auto* type = nbx::test::control<QComboBox>(&d, IDC_EDIT_TYPE);
      EXPECT_FALSE(d.IsDlgItemVisible(IDC_EDIT_PORT1 + 2)) << "two members: no third port";
      for (const Row& r : c.rows) {
        type->setCurrentIndex(std::string(r.type) == "A" ? 0 : 1);
        nbx::test::type(&d, IDC_EDIT_ID, r.id);
        TypeAddress(&d, IDC_EDIT_ADDRESS, r.address);
        TypeAddress(&d, IDC_EDIT_MASK, "255.255.255.0");
        nbx::test::type(&d, IDC_EDIT_PORT1, r.port);
        nbx::test::click(&d, IDC_EDIT_ADD);
      }
      rows = nbx::test::control<nbx::ui::ListCtrl>(&d, IDC_EDIT_INTERFACES)->GetItemCount();
      if (c.ok) nbx::test::click(&d, nbx::ui::kIdOk);
    });
    EXPECT_EQ(c.rowsAfter, rows);
    EXPECT_EQ(c.message ? std::vector<unsigned>{c.message} : std::vector<unsigned>{}, MessageIds());
    // OK closes the dialog only when nothing was reported. Otherwise it is still open when the
    // script ends, and runModal gives -1.
    EXPECT_EQ(c.ok && !c.message ? nbx::ui::kIdOk : -1, result);
    // Reached only by the case with Ids 1 and 255: its second row is the B interface with Id 255
    // on port 3, and accepting the dialog clears the edit flag.
    if (result == nbx::ui::kIdOk) {
      EXPECT_EQ(0, d.m_record.needsEdit);
      EXPECT_EQ(255, d.m_record.interfaces[1].vrrpId);
      EXPECT_EQ(3, d.m_record.interfaces[1].ports[0]);
    }
  }
}

// ---- the management window -------------------------------------------------------------------------

class VrrpWindowTest : public VrrpTest {
 protected:
  // The window gets a fixed size so that the saved pictures are comparable, and events are pumped
  // so that the layout is done before a test reads or clicks.
  CDevicesVrrpGroups* Open() {
    CDevicesVrrpGroups* w = CDevicesVrrpGroups::Show(0);
    w->resize(640, 380);
    Pump();
    return w;
  }
  static nbx::ui::ListCtrl* Groups(QWidget* w) { return nbx::test::control<nbx::ui::ListCtrl>(w, IDC_VRRP_GROUPS_LIST); }
  static void Choose(QWidget* w, int comboId, const std::string& name) {
    auto* c = nbx::test::control<QComboBox>(w, comboId);
    const int i = c->findText(QString::fromStdString(name));
    ASSERT_GE(i, 0) << name;
    // A failed ASSERT above leaves only this helper; the calling script goes on.
    c->setFocus();
    c->setCurrentIndex(i);
    // Qt sends activated only when a user picks an entry, not for setCurrentIndex, so handlers
    // connected to it would not run without this line.
    emit c->activated(i);
  }
  static void Shot(QWidget* w, const std::string& name) {
    Pump();
    w->grab().save(QString::fromStdString(ArtifactPath(name)));
  }
};

TEST_F(VrrpWindowTest, ANewGroupIsRefusedAtCloseUntilEditedThenWrittenAndJournalled) {
  CZephDevice* z1 = Zeph("z1", 1);
  CZephDevice* z2 = Zeph("z2", 2);
  // The version decides who can be chosen. The default 04.02.10 is accepted and 04.02.09 is left
  // out, while a device without a version is still offered.
  Zeph("old", 3, "04.02.09");
  Zeph("blank", 4, "");
  COsmalDevice* h = Halvex("h", 5);
  CDevicesVrrpGroups* w = Open();
  EXPECT_EQ(0, Groups(w)->GetItemCount());

  // Add: the candidates by version, z1 and z2 chosen, z1 master.
  nbx::test::driveModals([&] { return nbx::test::click(w, IDC_VRRP_ADD), 0; },
                         {[&](QWidget* m) {
                           auto* others = nbx::test::control<QComboBox>(m, IDC_GROUP_OTHER_DEVICES);
                           EXPECT_EQ(-1, others->findText("old"));
                           EXPECT_GE(others->findText("blank"), 0);
                           Choose(m, IDC_GROUP_OTHER_DEVICES, "z1");
                           nbx::test::click(m, IDC_GROUP_ADD);
                           Choose(m, IDC_GROUP_OTHER_DEVICES, "z2");
                           nbx::test::click(m, IDC_GROUP_ADD);
                           nbx::test::click(m, IDC_GROUP_ADD);  // already there: nothing
                           EXPECT_EQ(2, nbx::test::control<QListWidget>(m, IDC_GROUP_CONTENTS)->count());
                           // With two ZEPH members the dialog allows one type A interface, in line
                           // with the limit of two rows that the edit dialog enforces later.
                           EXPECT_EQ("1", static_cast<nbx::ui::Dialog*>(m)->GetDlgItemText(IDC_GROUP_MAX_A));
                           Choose(m, IDC_GROUP_MASTER, "z1");
                           Shot(m, "vrrp_group_add.png");
                           nbx::test::click(m, nbx::ui::kIdOk);
                         }});
  ASSERT_EQ(1, Groups(w)->GetItemCount());
  EXPECT_EQ("z1", Groups(w)->GetItemText(0, 1));
  // Members are shown from column 1 on, so column 1 is z1, the master, and column 2 is z2. A
  // member that is not master has image -1.
  EXPECT_EQ(1, Groups(w)->GetSubItemImage(0, 1)) << "the master's image";
  EXPECT_EQ(-1, Groups(w)->GetSubItemImage(0, 2));
  state_.presenter.clear();
  // The new group has members but no interfaces, so its edit flag is up. OK is refused, and the
  // window stays open with its working set intact.
  nbx::test::click(w, nbx::ui::kIdOk);
  EXPECT_EQ(std::vector<unsigned>{IDS_GROUP_SHOULD_BE_EDITED}, MessageIds());
  EXPECT_TRUE(w->isVisible());

  // Edit: an A and a B row, the A row's VLANs through "Configure...".
  Groups(w)->SetItemState(0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  // The scripts run in turn, one for each time a modal dialog is in front: the edit dialog, the
  // VLAN dialog opened over it, and the edit dialog again once that is closed.
  nbx::test::driveModals(
      [&] { return nbx::test::click(w, IDC_VRRP_EDIT), 0; },
      {[&](QWidget* e) {
         auto* edit = static_cast<nbx::ui::Dialog*>(e);
         auto* type = nbx::test::control<QComboBox>(e, IDC_EDIT_TYPE);
         auto* rows = nbx::test::control<nbx::ui::ListCtrl>(e, IDC_EDIT_INTERFACES);
         type->setCurrentIndex(0);
         nbx::test::type(e, IDC_EDIT_ID, "10");
         TypeAddress(e, IDC_EDIT_ADDRESS, "10.0.0.250");
         TypeAddress(e, IDC_EDIT_MASK, "255.255.255.0");
         nbx::test::click(e, IDC_EDIT_ADD);
         type->setCurrentIndex(1);
         nbx::test::type(e, IDC_EDIT_ID, "11");
         // No mask is typed for this row: the one entered for the A row is still in the field and
         // is used again.
         TypeAddress(e, IDC_EDIT_ADDRESS, "172.16.0.250");
         nbx::test::click(e, IDC_EDIT_ADD);
         nbx::test::type(e, IDC_EDIT_ID, "12");
         TypeAddress(e, IDC_EDIT_ADDRESS, "172.16.0.251");
         nbx::test::click(e, IDC_EDIT_ADD);  // a third row with a ZEPH member: 749
         ASSERT_EQ(2, rows->GetItemCount());
         EXPECT_EQ("plaintext", rows->GetItemText(0, 4));
         EXPECT_EQ("ciphertext", rows->GetItemText(1, 5));
         TypeAddress(e, IDC_EDIT_IPSEC_ADDRESS, "192.171.0.1");
         TypeAddress(e, IDC_EDIT_IPSEC_MASK, "255.255.255.0");
         // The VLAN button works on the selected row, so the A row is selected first; its VLANs
         // are the ones shown as "present" later.
         rows->SetItemState(0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
         EXPECT_TRUE(edit->IsDlgItemEnabled(IDC_CONFIGURE_VLANS));
         // A direct click would run the VLAN dialog's modal loop inside this script and hold it
         // up. Clicking later lets the script return, so the next one can drive the new dialog.
         nbx::test::clickLater(e, IDC_CONFIGURE_VLANS);
       },
       [&](QWidget* v) {
         AddVlan(v, {"7", "10.7.0.0", "255.255.255.0"});
         Shot(v, "vlan_definition.png");
         nbx::test::click(v, nbx::ui::kIdOk);
       },
       [&](QWidget* e) {  // the edit dialog again, once the VLAN dialog is gone
         EXPECT_EQ("present", nbx::test::control<nbx::ui::ListCtrl>(e, IDC_EDIT_INTERFACES)->GetItemText(0, 8));
         Shot(e, "vrrp_group_edit.png");
         nbx::test::click(e, nbx::ui::kIdOk);
       }});
  EXPECT_EQ((std::vector<unsigned>{IDS_GROUP_SHOULD_BE_EDITED, IDS_TWO_INTERFACES_ONLY}), MessageIds());
  Shot(w, "vrrp_groups.png");
  nbx::test::click(w, nbx::ui::kIdOk);
  // Lets the closing finish. The old window is gone afterwards, so w must not be used until Open
  // assigns it again.
  Pump();
  EXPECT_EQ(nullptr, CDevicesVrrpGroups::Instance(0)) << "closed and deleted";
  // Most checks look at z2, which is not the master, to show that the group's settings reach each
  // member and not just the first.
  EXPECT_EQ((std::vector<CZephDevice*>{z1, z2}), z2->GetVrrpGroupMembers());
  EXPECT_EQ(1, z1->IsVrrpMaster());
  EXPECT_EQ(10u, z2->GetVrrpVirtualIdA());
  EXPECT_EQ(11u, z2->GetVrrpVirtualIdB());
  ASSERT_EQ(1u, z2->GetVlanList().size());
  EXPECT_EQ(7, z2->GetVlanList()[0].m_number);
  EXPECT_NE(0, z2->GetVlanList()[0].GetSpi());
  EXPECT_EQ(Ip(192, 171, 0, 1), z1->GetIpsecAddress());
  EXPECT_EQ(1, z1->IsUpdateNeededFirst());
  EXPECT_EQ(0, h->IsUpdateNeededFirst());
  const std::string journal = Journal();
  // Both devices had no group before, so they are journalled as added. The VLAN address is
  // searched from that position on, to show that it follows the heading.
  const auto add = journal.find("Add Devices to Vrrp Groups");
  ASSERT_NE(std::string::npos, add);
  EXPECT_NE(std::string::npos, journal.find("10.7.0.0", add));

  // Reopened: the same record, rebuilt from the devices.
  w = Open();
  ASSERT_EQ(1, w->WorkingSet().RowCount());
  // before holds the records as they were built from the devices and the row is the working copy;
  // right after opening the two must be equal.
  EXPECT_TRUE(SameVrrpGroup(w->WorkingSet().before[0], *w->WorkingSet().Row(0)));
  EXPECT_EQ(1, w->WorkingSet().Row(0)->interfaces[0].VlanCount());
}

TEST_F(VrrpWindowTest, DeletingAHalvexGroupThenCancellingLeavesTheDevices) {
  COsmalDevice* h1 = Halvex("h1", 1);
  COsmalDevice* h2 = Halvex("h2", 2);
  Group({h1, h2}, h1);
  CDevicesVrrpGroups* w = Open();
  ASSERT_EQ(1, Groups(w)->GetItemCount());
  Groups(w)->SetItemState(0, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused, nbx::ui::kLvisSelected | nbx::ui::kLvisFocused);
  // The click asks for confirmation before it returns, so the Yes has to be queued first.
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  nbx::test::click(w, IDC_VRRP_DELETE);
  EXPECT_EQ(0, Groups(w)->GetItemCount());
  w->OnCancel();
  Pump();
  // The deletion took the row out of the working set only. Cancel drops that set without an apply,
  // so ports and member lists on the devices never changed.
  EXPECT_EQ(1, h1->IsPortVrrpInterface(1)) << "Cancel: the ports are as they were";
  EXPECT_EQ(2u, h2->GetVrrpGroupMembers().size());
}

TEST_F(VrrpWindowTest, WithoutTheRightTheWindowOnlyDisplaysAndARenameOrDeletionReachesIt) {
  CZephDevice* a = Zeph("a", 1);
  CZephDevice* b = Zeph("b", 2);
  CZephDevice* c = Zeph("c", 3);
  Group({a, b}, a);
  // The user is replaced before the window opens, so its buttons are set up for a user without the
  // right.
  nbx::test::LogInUserWithRights(app_, {});
  CDevicesVrrpGroups* w = Open();
  for (int id : std::initializer_list<int>{IDC_VRRP_ADD, IDC_VRRP_MODIFY, IDC_VRRP_EDIT, IDC_VRRP_DELETE, nbx::ui::kIdOk})
    EXPECT_FALSE(w->IsDlgItemEnabled(id)) << id;
  EXPECT_TRUE(nbx::test::control<QComboBox>(w, IDC_VRRP_SEARCH)->isEnabled());
  a->SetName("alpha");
  // The row holds text copied from the device, so a rename shows only after the row is refreshed.
  w->RefreshDeviceRow(a);
  EXPECT_EQ("alpha", Groups(w)->GetItemText(0, 1));
  // The search combo drops a name equal to another without regard to case only.
  c->SetName("ALPHA");
  Group({c, Zeph("alphabet", 4)}, nullptr);
  w->Refresh();
  auto* search = nbx::test::control<QComboBox>(w, IDC_VRRP_SEARCH);
  // Four devices are now grouped: alpha, b, ALPHA and alphabet. ALPHA equals alpha apart from case
  // and is dropped, which leaves 3; alphabet only begins the same way and stays.
  EXPECT_EQ(3, search->count());
  EXPECT_GE(search->findText("alphabet"), 0);
  delete b;  // refreshes the object windows through the model host
  w->Refresh();
  // b has been deleted, so it serves only as an address to search for and must not be followed.
  EXPECT_EQ(nullptr, w->WorkingSet().map.FindDevice(b));
}

}  // namespace
