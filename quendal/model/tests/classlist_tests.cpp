// The class list, its pool, port lists and groups, and the security-level conversions.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "model/classlist.h"
#include "model_test_util.h"

namespace {

// Each test runs against a fresh `ModelState` and builds its own list, mostly on the stack, so
// records added to a list go away with it. Many keys are plain addresses, of local ints or made-up
// numbers, because the containers compare them without looking behind them. Settings reached
// through `DefaultAppValues()` are shared, so tests that change them set them again before they
// end.
class ClassListTest : public ::testing::Test {
 protected:
  ModelState state_;
};

TEST_F(ClassListTest, KeyHashIsOneParkMillerStep) {
  EXPECT_EQ(0u, HashObjectKey(0));
  EXPECT_EQ(16807u, HashObjectKey(1));
  // 127773 * 16807 is 2147480811, just 2836 below the modulus 2^31 - 1. In the split form of the
  // step the quotient by 127773 is 1 and the remainder 0, so the result is -2836 until the modulus
  // is added back.
  EXPECT_EQ(2147480811u, HashObjectKey(127773));
  // Negative keys (pointers with the top bit) stay in range.
  EXPECT_LT(HashObjectKey(0x80000001u), 0x80000000u);
}

// Makes a heap record that the caller hands to a list, which then owns it. Set bits in `w` are the
// address bits that do not matter: 0 is a single host and 0xFFFFFFFF is any address.
CVpnClass* Rec(std::uint32_t a, std::uint32_t w, char side = 'A') {
  auto* c = new CVpnClass;
  c->address = a;
  c->inverseMask = w;
  c->side = side;
  return c;
}

TEST_F(ClassListTest, SortPutsHostsFirstNarrowBeforeWideAndAnyLast) {
  CVpnClassList list;
  int key = 0;
  CVpnClass* net8 = Rec(0x0A000000, 0x00FFFFFF);
  CVpnClass* any = Rec(0, 0xFFFFFFFF);
  CVpnClass* net16 = Rec(0x0A010000, 0x0000FFFF);
  CVpnClass* host = Rec(0x0A010203, 0);
  CVpnClass* other16 = Rec(0xC0A80000, 0x0000FFFF);
  for (CVpnClass* c : {net8, any, net16, host, other16}) list.Add(&key, c);
  list.SortAllKeys();
  std::vector<CVpnClass*> got;
  list.ForEachEntryOfKey(&key, [&](CVpnClassList::Key, CVpnClass* c) {
    got.push_back(c);
    return 1;
  });
  // Width alone does not decide the order: `net8` comes before the narrower `other16`, which it
  // does not overlap. What must hold is that `net16`, lying inside `net8`, comes before it, so a
  // search from the front meets the closer match first.
  EXPECT_EQ((std::vector<CVpnClass*>{host, net16, net8, other16, any}), got);
  int a = 0, b = 0;
  list.Add(&key, Rec(1, 0, '2'));
  list.Add(&key, Rec(2, 0, 'B'));
  // Side '2' counts on both sides. The five 'A' records and the '2' make 6 for `a`, the 'B' and
  // the '2' make 2 for `b`, while the return value counts each of the 7 records once.
  EXPECT_EQ(7, list.CountSides(&key, a, b));
  EXPECT_EQ(6, a);
  EXPECT_EQ(2, b);
  EXPECT_EQ(net16, list.FindClass(&key, 0x0A010000, 0x0000FFFF));
  EXPECT_EQ(nullptr, list.FindClassOfSide(&key, 0x0A010000, 0x0000FFFF, 'B'));
  EXPECT_EQ(nullptr, list.FindFlaggedClass(&key, 0x0A010000, 0x0000FFFF));
  // `other` holds the same value as `key` but has another address, so it is a key without entries
  // and the walk returns 0.
  int other = 0;
  EXPECT_EQ(0, list.ForEachEntryOfKey(&other, [](CVpnClassList::Key, CVpnClass*) { return 1; }));
}  // the list releases its records

TEST_F(ClassListTest, SortOfManyKeysOnThreadsEqualsTheSortOfEachKey) {
  DefaultAppValues().maxParallelThreads = 4;
  CVpnClassList list, expected;
  std::vector<int> keys(40);
  std::uint32_t seed = 7;
  // Unsigned arithmetic wraps at 2^32, so the fixed seed yields the same records on every run and
  // a failure can be repeated.
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int& k : keys)
    for (int i = 0; i < 50; ++i) {
      std::uint32_t bits = next() % 33;
      // 32 bits need their own case because shifting a 32-bit value by 32 is undefined. For
      // example, `bits` = 8 gives 0xFF, and the next line clears those bits of the address.
      std::uint32_t w = bits == 32 ? 0xFFFFFFFFu : (bits == 0 ? 0 : (1u << bits) - 1);
      std::uint32_t a = next() & ~w;
      list.Add(&k, Rec(a, w));
      // The second list gets a record of its own with equal values; sharing one pointer would have
      // both lists release it.
      expected.Add(&k, Rec(a, w));
    }
  list.SortAllKeys();
  for (int& k : keys) {
    // The two lists hold different objects, so the comparison is by address and mask. Equal pairs
    // can occur, as each 32-bit mask gives address 0, and their order among themselves does not
    // show here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got, want;
    std::vector<CVpnClass*> records;
    expected.ForEachEntryOfKey(&k, [&](CVpnClassList::Key, CVpnClass* c) {
      records.push_back(c);
      return 1;
    });
    // Sorts the collected pointers on the calling thread, one key at a time, as the reference for
    // what `SortAllKeys` did with up to four threads.
    CVpnClassList::SortRecords(records);
    for (CVpnClass* c : records) want.emplace_back(c->address, c->inverseMask);
    list.ForEachEntryOfKey(&k, [&](CVpnClassList::Key, CVpnClass* c) {
      got.emplace_back(c->address, c->inverseMask);
      return 1;
    });
    EXPECT_EQ(want, got);
  }
  DefaultAppValues().maxParallelThreads = 8;
}

TEST_F(ClassListTest, PoolHandsOutBlocksAndRewindsOnAnyRelease) {
  // This value and the one used below are neighbours on either side of the limit. Under it the
  // call still answers 1 but makes none of the five blocks requested.
  ASSERT_EQ(1, PreallocateClassRecordPoolWith(0x3DEF7FFF, 5));
  EXPECT_EQ(0u, GetClassRecordPoolBlockCount());  // small machine: the heap serves
  delete new CVpnClass;
  ASSERT_EQ(1, PreallocateClassRecordPoolWith(0x3DEF8000, 2));
  ASSERT_EQ(2u, GetClassRecordPoolBlockCount());
  EXPECT_EQ(kClassPoolBlockSize / sizeof(CVpnClass), kClassRecordsPerBlock);
  auto* first = static_cast<std::uint8_t*>(AllocateClassRecord(sizeof(CVpnClass)));
  std::uint8_t* last = nullptr;
  // Starts at 1 because `first` already took slot 0. The loop uses up exactly the rest of the
  // block, so `last` must lie `kClassRecordsPerBlock - 1` records after `first`.
  for (std::size_t i = 1; i < kClassRecordsPerBlock; ++i) last = static_cast<std::uint8_t*>(AllocateClassRecord(sizeof(CVpnClass)));
  EXPECT_EQ(first + (kClassRecordsPerBlock - 1) * sizeof(CVpnClass), last);
  auto* second = static_cast<std::uint8_t*>(AllocateClassRecord(sizeof(CVpnClass)));
  // Blocks are separate allocations that may lie in either direction from each other, so the check
  // is just that `second` falls outside the first block.
  EXPECT_TRUE(second < first || second >= first + kClassPoolBlockSize);
  // Past the preallocated blocks, a block is added.
  for (std::size_t i = 1; i <= kClassRecordsPerBlock; ++i) AllocateClassRecord(sizeof(CVpnClass));
  // `second` took one slot of block two, so the loop's first `kClassRecordsPerBlock - 1`
  // allocations fill that block and its last one forces the third.
  EXPECT_EQ(3u, GetClassRecordPoolBlockCount());
  FreeClassRecord(second);
  // `first` was never freed, yet it is handed out again: releasing one record rewinds the pool to
  // its start. Records still in use must therefore not be relied on once another has been released
  // and a new one allocated.
  EXPECT_EQ(first, AllocateClassRecord(sizeof(CVpnClass)));
  // A record written at the end of a block is usable memory.
  auto* c = new CVpnClass;
  c->domains[CVpnClass::kDomainWords - 1] = 1;
  delete c;
  ReleaseClassRecordPool();
  EXPECT_EQ(0u, GetClassRecordPoolBlockCount());
}

TEST_F(ClassListTest, GroupRegistriesListEachGroupOncePerDevice) {
  CVpnClassList list;
  // These pointers lead to no object. They work because the registries use them as plain values;
  // reading through one in `Add`, `ForEach` or `RemoveAll` would break this test.
  auto* d1 = reinterpret_cast<CVpnDevice*>(0x10);
  auto* d2 = reinterpret_cast<CVpnDevice*>(0x20);
  auto* g1 = reinterpret_cast<CVpnQuilGroup*>(0x100);
  auto* g2 = reinterpret_cast<CVpnQuilGroup*>(0x200);
  CVpnQuilGroups& q = list.GetQuilGroups();
  EXPECT_EQ(1, q.Add(d1, g1));
  EXPECT_EQ(0, q.Add(d1, g1));
  EXPECT_EQ(1, q.Add(d1, g2));
  EXPECT_EQ(1, q.Add(d2, g2));
  std::vector<int> indexes;
  q.ForEach([&](CVpnDevice*, CVpnQuilGroup*, int i) {
    indexes.push_back(i);
    return 1;
  });
  // The index passed to the callback starts at 1 and restarts for each device: `g1` and `g2` are 1
  // and 2 under `d1`, then `g2` is 1 again under `d2`.
  EXPECT_EQ((std::vector<int>{1, 2, 1}), indexes);
  list.AddDevice(d1);
  list.AddDevice(d1);
  int n = 0;
  // Returning the growing count keeps the walk going, so a repeated device would show up as 2.
  list.ForEachDevice([&](CVpnDevice*) { return ++n; });
  EXPECT_EQ(1, n);
  list.RemoveAll();
  EXPECT_EQ(nullptr, q.GetGroups(d1));
}

CPortList Ports(std::initializer_list<std::uint16_t> p, int allowed = 1) {
  CPortList l;
  InitPortList(l, allowed);
  for (auto x : p) l.AddUnique(x);
  return l;
}

TEST_F(ClassListTest, PortListOperations) {
  CPortList a = Ports({80, 443});
  EXPECT_EQ(0, a.AddUnique(80));
  EXPECT_EQ(1, a.IndexOf(443));
  EXPECT_EQ(-1, a.IndexOf(22));
  EXPECT_TRUE(a.Equals(Ports({443, 80})));
  EXPECT_FALSE(a.Equals(Ports({80})));
  EXPECT_TRUE(Ports({80}).IsSubsetOf(a));
  CPortList forbidden = Ports({22}, 0);
  // Allowed and forbidden ports do not mix: the merge answers 0 and `a` keeps its two ports. An
  // empty list has nothing to contradict, so below it accepts the ports and takes over the
  // forbidden flag.
  EXPECT_EQ(0, a.Merge(forbidden));
  EXPECT_EQ(2, a.GetCount());
  CPortList empty = Ports({}, 1);
  EXPECT_EQ(1, empty.Merge(forbidden));
  EXPECT_EQ(0, empty.allowed);
  EXPECT_EQ(1, a.Merge(Ports({22, 80})));
  EXPECT_EQ(3, GetPortSetSize(a));
  // Stored form: flag byte, count, words; a flag byte of 2 reads as allowed.
  Bytes b;
  b.u8(2).count(2).u16(80).u16(8080);
  nbx::archive::MemoryFile f(b.b.data(), b.b.size());
  nbx::archive::Archive ar(f, nbx::archive::Archive::load);
  CPortList read;
  read.Serialize(ar);
  EXPECT_EQ(1, read.allowed);
  EXPECT_EQ((std::vector<std::uint16_t>{80, 8080}), read.ports);
}

TEST_F(ClassListTest, PortTextsUseTheServicesTable) {
  DefaultAppValues().services = {{80, "http"}};
  EXPECT_EQ("http", GetPortName(80));
  EXPECT_EQ("81", GetPortName(81));
  EXPECT_EQ("http (80)", GetPortLabel(80));
  EXPECT_EQ("81", GetPortLabel(81));
  // The services table outlives this test, so it is emptied to keep "http" out of other port
  // texts.
  DefaultAppValues().services.clear();
}

TEST_F(ClassListTest, PortGroupsAreSharedNamedAndTabled) {
  CVpnClassList list;
  auto* dev = reinterpret_cast<CVpnDevice*>(0x10);
  CVpnClass* c1 = Rec(1, 0);
  CVpnClass* c2 = Rec(2, 0);
  CVpnClass* c3 = Rec(3, 0);
  int key = 0;
  for (CVpnClass* c : {c1, c2, c3}) list.Add(&key, c);
  CPortList twenty;
  for (std::uint16_t p = 1000; p < 1020; ++p) twenty.AddUnique(p);
  EXPECT_EQ(0, list.AssignPorts(dev, c1, twenty));
  EXPECT_EQ(0, list.AssignPorts(dev, c2, twenty));
  std::vector<std::string> names;
  ASSERT_EQ(1, list.GetClassPortGroups(c2, names));
  // A group holds at most eight ports, so 1000 to 1019 split into 8, 8 and 4. `c2` has the same
  // list as `c1` and shares its three groups, which is why the device count stays at 3.
  EXPECT_EQ((std::vector<std::string>{"NBX00000", "NBX00001", "NBX00002"}), names);
  EXPECT_EQ(3, list.GetDevicePortGroupCount(dev));
  EXPECT_EQ(0, list.AssignPorts(dev, c3, Ports({443, 80})));
  EXPECT_EQ(0, list.AssignPorts(dev, c3, Ports({80, 443})));
  EXPECT_EQ(4, list.GetDevicePortGroupCount(dev));
  // Bit n of the mask stands for the device's group n. The list {80, 443}, the same group in
  // either order, is the fourth and gives 1 << 3, while `c1` has groups 0 to 2 and gives 0x7.
  EXPECT_EQ(0x8, list.GetClassPortGroupMask(c3));
  EXPECT_EQ(0x7, list.GetClassPortGroupMask(c1));
  // Allowed then forbidden for one class: refused; an empty forbidden list only sets the flag.
  EXPECT_EQ(1, list.AssignPorts(dev, c3, Ports({25}, 0)));
  CVpnClass* c4 = Rec(4, 0);
  list.Add(&key, c4);
  EXPECT_EQ(0, list.AssignPorts(dev, c4, Ports({}, 0)));
  EXPECT_EQ(0u, c4->portMode);
  // One row per group: eight port words, then a word with one bit for each port word in use. Row 2
  // holds 1016 to 1019, so its word 3 is 1019 and its last word 0x0F.
  std::uint16_t table[15][9] = {};
  EXPECT_EQ(1, list.FillDevicePortTable(dev, table, "gw"));
  EXPECT_EQ(1000, table[0][0]);
  EXPECT_EQ(0xFF, table[0][8]);
  EXPECT_EQ(1019, table[2][3]);
  EXPECT_EQ(0x0F, table[2][8]);
  // Row 4 stays empty because the empty forbidden list of `c4` made no group.
  EXPECT_EQ(0, table[4][8]);
  EXPECT_EQ(1, list.RemovePortsOfDevice(dev));
  EXPECT_EQ(0, list.GetClassPortGroupMask(c1));
  list.ClearPortMaps();
  EXPECT_EQ(0, list.AssignPorts(dev, c1, Ports({7})));
  ASSERT_EQ(1, list.GetClassPortGroups(c1, names));
  EXPECT_EQ("NBX00000", names[0]);
}

TEST_F(ClassListTest, DeviceTableHoldsFifteenGroups) {
  // Runs at the limit and one past it. Every class gets a different single port, from 100 upwards,
  // so each needs a group of its own.
  for (int groups : {15, 16}) {
    CVpnClassList list;
    state_.presenter.clear();
    auto* dev = reinterpret_cast<CVpnDevice*>(0x10);
    std::vector<CVpnClass*> classes;
    int key = 0;
    for (int g = 0; g < groups; ++g) {
      classes.push_back(Rec(static_cast<std::uint32_t>(g), 0));
      list.Add(&key, classes.back());
      ASSERT_EQ(0, list.AssignPorts(dev, classes.back(), Ports({static_cast<std::uint16_t>(100 + g)})));
    }
    std::uint16_t table[15][9] = {};
    // With 16 groups the call still answers 1 and fills all 15 rows, the last with port 114; the
    // group of port 115 finds no row and is reported by the message.
    EXPECT_EQ(1, list.FillDevicePortTable(dev, table, "gw"));
    EXPECT_EQ(114, table[14][0]);
    auto msgs = state_.presenter.messages();
    if (groups == 15) {
      EXPECT_TRUE(msgs.empty());
    } else {
      ASSERT_EQ(1u, msgs.size());
      EXPECT_EQ("Too many ports lists for device \"gw\".", msgs[0].text);
    }
  }
}

TEST_F(ClassListTest, SecurityLevelConversions) {
  const char* names[] = {"Drop", "Forward", "Unknown", "Unknown", "Transport-DES3", "Transport-AES",
                         "Tunnel-DES3", "Tunnel-AES", "IPSEC-Tunnel", "Unknown"};
  for (unsigned l = 0; l < 10; ++l) EXPECT_EQ(names[l], GetDomainSecurityTypeName(l)) << l;
  // Case matters, as 'i' and 'I' or 'e' and 'E' are different levels. Unlike the names, where
  // "Unknown" stands for three levels, each letter leads back to its own level.
  const char letters[] = "DFACiIeET?";
  for (unsigned l = 0; l < 10; ++l) {
    EXPECT_EQ(letters[l], GetSecurityLevelLetter(l));
    EXPECT_EQ(l, GetSecurityLevelOfLetter(letters[l]));
  }
  EXPECT_EQ(9u, GetSecurityLevelOfLetter('x'));
  EXPECT_EQ(7, GetHigherSecurityLevel(7, 4));
  for (unsigned l : {7u, 6u, 5u, 4u, 1u}) EXPECT_EQ(l, SecurityLevelOfComboIndex(SecurityLevelComboIndex(l)));
  EXPECT_EQ(0, SecurityLevelComboIndex(8));
  bool checks[5];
  // Bit 6 is beyond the five entries of `checks`, so bit numbers are not array positions; the two
  // bits must set entries 0 and 3 and leave the rest false.
  SecurityFeatureChecks(0x40 | 0x8, checks);
  EXPECT_TRUE(checks[0] && checks[3] && !checks[1] && !checks[2] && !checks[4]);
}

TEST_F(ClassListTest, ImageRecords) {
  ImageRecord r;
  CreateEmptyImageRecord(r);
  EXPECT_EQ(3u, r.first.kind);
  EXPECT_EQ(3u, r.second.kind);
  std::uint32_t bitmap[40] = {0x80000001};
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  FillImageRecord(r, 1, 77, key, 32, 5, 33, bitmap, {10001, 10002});
  // Bitmap words are stored in network byte order, whereas the numbers checked below stay in host
  // order.
  EXPECT_EQ(htonl(0x80000001), r.first.bitmap[0]);
  EXPECT_EQ(23, r.first.key[23]);
  EXPECT_EQ(31, r.second.key[31]);
  EXPECT_EQ(2u, r.second.count);
  EXPECT_EQ(10002u, r.first.numbers[1]);
  EXPECT_EQ(0u, r.second.zero);
}

TEST_F(ClassListTest, MapKeyToValuesKeepsKeysInFirstInsertionOrder) {
  CMapKeyToValues m;
  m.Add(5, 1);
  m.Add(3, 2);
  m.Add(5, 3);
  // Adding 5 again leaves it at its first place. Removing the single value of 3 afterwards drops
  // that key too, so a second removal finds nothing.
  EXPECT_EQ((std::vector<CMapKeyToValues::Key>{5, 3}), m.Keys());
  EXPECT_TRUE(m.Remove(3, 2));
  EXPECT_FALSE(m.HasKey(3));
  EXPECT_FALSE(m.Remove(3, 2));
  int seen = 0;
  // The callback returns 0 on its first call, which stops the walk and becomes its result; `seen`
  // stays at 1 although 5 still has two values.
  EXPECT_EQ(0, m.ForEachEntry([&](auto, auto) { return ++seen < 1 ? 1 : 0; }));
  EXPECT_EQ(1, seen);
}

TEST_F(ClassListTest, MapKeyToValuesUnlistedRemovalKeepsTheKeyList) {
  CMapKeyToValues m;
  EXPECT_EQ(1, m.Add(5, 1));
  // The same pair is kept twice, and `Add` returns how many values the key now has.
  EXPECT_EQ(2, m.Add(5, 1));
  EXPECT_EQ(1, m.Add(7, 2));
  EXPECT_EQ(3u, m.GetTotalCount());
  EXPECT_EQ(0u, m.RemoveUnlisted(9, 1)) << "a key not in the map";
  EXPECT_EQ(2u, m.RemoveUnlisted(7, 2));
  EXPECT_FALSE(m.HasKey(7));
  std::vector<CMapKeyToValues::Key> keys;
  m.ForEachKey([&](auto k) {
    keys.push_back(k);
    return 1;
  });
  // `RemoveUnlisted` leaves the key list alone, so 7 is still walked here although `HasKey`
  // already denies it.
  EXPECT_EQ((std::vector<CMapKeyToValues::Key>{5, 7}), keys);
  int entries = 0;
  // A completed walk answers 1, not the callback's last value, which is 2 here.
  EXPECT_EQ(1, m.ForEachEntry([&](auto, auto) { return ++entries; }));
  EXPECT_EQ(2, entries) << "the emptied key has nothing to visit";
  EXPECT_EQ(0, m.ForEachValueOfKey(7, [](auto, auto) { return 1; }));

  // Unlisted keys are walked by ForEachPair only, in ascending key order; a later Add keeps the
  // key list free of repeats.
  EXPECT_EQ(1, m.AddUnlisted(3, 9));
  EXPECT_EQ(1, m.Add(7, 4));
  std::vector<std::pair<CMapKeyToValues::Key, CMapKeyToValues::Value>> pairs;
  m.ForEachPair([&](auto k, auto v) {
    pairs.emplace_back(k, v);
    return 1;
  });
  EXPECT_EQ((decltype(pairs){{3, 9}, {5, 1}, {5, 1}, {7, 4}}), pairs);
  // 7 kept its old place and is not listed twice by the later `Add`; 3 came in unlisted and is
  // missing here, though its pair counts in the total of 4.
  EXPECT_EQ((std::vector<CMapKeyToValues::Key>{5, 7}), m.Keys());
  EXPECT_EQ(4u, m.GetTotalCount());
}

}  // namespace
