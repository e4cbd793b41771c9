/*
 * Keeps CVpnClass records in lists by key, supplies their memory from preallocated blocks, and
 * gathers their ports into shared groups of up to eight. Records enter through Add or
 * AppendDeviceClass, which update both classes_ and the ranges_ index; the class finders read the
 * index, the entry walks read classes_. SortAllKeys reorders the lists on worker threads and then
 * rebuilds the index. AssignPorts files ports under group names, per device and per record, and
 * the mask and table readers depend on the order of a device's names. The rest translates security
 * levels and fills image records.
 */
#include "model/classlist.h"
#include "model/securitytext.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "model/resource.h"
#include "platform/archive/archive.h"
#include "platform/ui/presenter.h"

// ---- Pool ---------------------------------------------------------------------------------------

namespace {
// The two numbers form one cursor for the whole program: the next record comes from slot next of
// block current. Nothing here locks it, so records must be made and freed by one thread at a time.
struct ClassPool {
  std::vector<std::uint8_t*> blocks;
  std::size_t current = 0;  // index of the current block
  std::size_t next = 0;     // next free record in it
};
ClassPool g_pool;

std::uint8_t* mapBlock() {
  // An allocation that is never touched costs no memory.
  void* p = mmap(nullptr, kClassPoolBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                 -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, while the callers test for null.
  return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

bool inPool(const void* p) {
  auto* b = static_cast<const std::uint8_t*>(p);
  for (std::uint8_t* block : g_pool.blocks)
    if (b >= block && b < block + kClassPoolBlockSize) return true;
  return false;
}
}  // namespace

// Below the memory threshold it returns 1 and maps nothing, and AllocateClassRecord then uses the
// heap. A block that can't be mapped gives 0, but the blocks mapped before it stay in the pool.
int PreallocateClassRecordPoolWith(std::uint64_t physicalMemory, int blocks) {
  if (physicalMemory < 0x3DEF8000ull) return 1;
  for (int i = 0; i < blocks; ++i) {
    std::uint8_t* b = mapBlock();
    if (!b) return 0;
    g_pool.blocks.push_back(b);
  }
  g_pool.current = 0;
  g_pool.next = 0;
  return 1;
}

int PreallocateClassRecordPool() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 1;
  // totalram counts units of mem_unit bytes: 2097152 units of 4096 bytes make 8 GiB. The cast
  // comes before the product so that it is worked out in 64 bits.
  return PreallocateClassRecordPoolWith(static_cast<std::uint64_t>(si.totalram) * si.mem_unit, 5);
}

int AddClassRecordPoolBlock() {
  std::uint8_t* b = mapBlock();
  if (!b) {
    ModelText::message(IDS_MEMORY_ALLOCATION_ERROR, nbx::ui::kMbIconError);
    return 0;
  }
  g_pool.blocks.push_back(b);
  g_pool.current = g_pool.blocks.size() - 1;
  g_pool.next = 0;
  return 1;
}

void* AllocateClassRecord(std::size_t size) {
  if (g_pool.blocks.empty()) return ::operator new(size);
  // A full block is followed by the next one already mapped; only after the last is another
  // mapped. If that fails the user has seen the message, and bad_alloc is how operator new must
  // report it.
  if (g_pool.next >= kClassRecordsPerBlock) {
    if (g_pool.current + 1 >= g_pool.blocks.size()) {
      if (!AddClassRecordPoolBlock()) throw std::bad_alloc();
    } else {
      ++g_pool.current;
    }
    g_pool.next = 0;
  }
  // The size argument counts only on the heap path. Slots lie sizeof(CVpnClass) apart, so a larger
  // derived record would run into its neighbour.
  void* p = g_pool.blocks[g_pool.current] + g_pool.next * sizeof(CVpnClass);
  ++g_pool.next;
  return p;
}

void FreeClassRecord(void* record) {
  if (!record) return;
  // A record that came from the heap (made before the pool) goes back to the heap.
  if (g_pool.blocks.empty() || !inPool(record)) {
    ::operator delete(record);
    return;
  }
  g_pool.current = 0;
  g_pool.next = 0;
}

// Pool records must be gone before this runs, since their memory is unmapped. The reset leaves no
// blocks, so later records come from the heap until the pool is filled again.
void ReleaseClassRecordPool() {
  for (std::uint8_t* b : g_pool.blocks) munmap(b, kClassPoolBlockSize);
  g_pool = ClassPool{};
}

std::size_t GetClassRecordPoolBlockCount() { return g_pool.blocks.size(); }

// Domain 1 is the top bit of the first word. For domain 34, 33 / 32 selects word 1 and 33 % 32
// shifts by one, giving bit 0x40000000. kAllDomains sets every bit instead, its own included.
void CVpnClass::AddDomain(std::uint32_t number) {
  if (number == kAllDomains) {
    for (std::uint32_t& w : domains) w = 0xFFFFFFFFu;
  } else if (number >= 1 && number < kAllDomains) {
    domains[(number - 1) / 32] |= 0x80000000u >> ((number - 1) % 32);
  }
  RaiseHighestDomain(number);
}

bool CVpnClass::HasDomain(std::uint32_t number) const {
  if (number < 1 || number > kAllDomains) return false;
  // For kAllDomains this tests that number's own bit, which AddDomain sets only when given
  // kAllDomains, so a record that collected single domains answers no.
  return (domains[(number - 1) / 32] & (0x80000000u >> ((number - 1) % 32))) != 0;
}

void* CVpnClass::operator new(std::size_t size) { return AllocateClassRecord(size); }
void CVpnClass::operator delete(void* p) { FreeClassRecord(p); }

// ---- Port lists ----------------------------------------------------------------------------------

int CPortList::IndexOf(std::uint16_t port) const {
  auto it = std::find(ports.begin(), ports.end(), port);
  return it == ports.end() ? -1 : static_cast<int>(it - ports.begin());
}
int CPortList::AddUnique(std::uint16_t port) {
  int i = IndexOf(port);
  if (i >= 0) return i;
  ports.push_back(port);
  return static_cast<int>(ports.size()) - 1;
}
int CPortList::AddAll(const CPortList& other) {
  for (std::uint16_t p : other.ports) AddUnique(p);
  // The result is the size of the other list, not the number of ports that were new.
  return other.GetCount();
}
bool CPortList::IsSubsetOf(const CPortList& other) const {
  for (std::uint16_t p : ports)
    if (other.IndexOf(p) < 0) return false;
  return true;
}
// Without duplicates in either list, equal sizes and one inclusion prove the same set. Order
// doesn't matter and the allowed flag isn't compared.
bool CPortList::Equals(const CPortList& other) const {
  if (ports.size() != other.ports.size()) return false;
  return other.IsSubsetOf(*this);
}
// An empty list takes over the other one whole, flag included. Otherwise the flags must agree: a
// list of allowed ports and one of refused ports can't be joined, and 0 is returned with nothing
// changed.
int CPortList::Merge(const CPortList& other) {
  if (ports.empty()) {
    *this = other;
    return 1;
  }
  if ((allowed != 0) != (other.allowed != 0)) return 0;
  AddAll(other);
  return 1;
}
void CPortList::Serialize(nbx::archive::Archive& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<std::uint8_t>(allowed ? 1 : 0);
    ar.WriteCount(static_cast<std::uint32_t>(ports.size()));
    for (std::uint16_t p : ports) ar << p;
  } else {
    std::uint8_t flag = 0;
    ar >> flag;
    allowed = flag ? 1 : 0;
    std::uint32_t n = ar.ReadCount();
    ports.clear();
    // The count comes from the archive, so the memory reserved up front is capped at the number of
    // distinct 16-bit ports. The loop still reads the full count.
    ports.reserve(std::min<std::uint32_t>(n, 65536));
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint16_t p = 0;
      ar >> p;
      ports.push_back(p);
    }
  }
}

void InitPortList(CPortList& list, int allowed) {
  list.ports.clear();
  list.allowed = allowed;
}
void FreePortList(CPortList& list) { list.ports.clear(); }
void CopyPortList(CPortList& target, const CPortList& source) { target = source; }
int GetPortSetSize(const CPortList& list) { return list.GetCount(); }

std::string GetPortName(std::uint16_t port) {
  const auto& s = GetServicesTable();
  auto it = s.find(port);
  return it != s.end() ? it->second : std::to_string(port);
}
std::string FormatPortLabel(std::uint16_t port, const char* name) {
  // Cutting the name at 260 characters leaves room for the port, so the closing bracket is kept:
  // port 443 named https gives "https (443)", and without a name just "443".
  char buf[300];
  if (name)
    std::snprintf(buf, sizeof buf, "%.260s (%d)", name, port);
  else
    std::snprintf(buf, sizeof buf, "%d", port);
  return buf;
}
std::string GetPortLabel(std::uint16_t port) {
  const auto& s = GetServicesTable();
  auto it = s.find(port);
  return FormatPortLabel(port, it != s.end() ? it->second.c_str() : nullptr);
}

// ---- Group registries ----------------------------------------------------------------------------

template <class Order, class Map, class G>
static int addGroup(Order& order, Map& map, CVpnDevice* device, G* group) {
  // The order list keeps devices as first seen, and the map holds their groups. Both gain a device
  // in the same step because ForEach looks up each ordered device with at(), which throws on a
  // missing one. A group already present gives 0.
  auto it = map.find(device);
  if (it == map.end()) {
    order.push_back(device);
    it = map.emplace(device, std::vector<G*>{}).first;
  }
  if (std::find(it->second.begin(), it->second.end(), group) != it->second.end()) return 0;
  it->second.push_back(group);
  return 1;
}

int CVpnClientGroups::Add(CVpnDevice* device, CVpnClientGroup* group) { return addGroup(order_, map_, device, group); }
int CVpnClientGroups::ForEach(const std::function<int(CVpnDevice*, CVpnClientGroup*)>& f) const {
  for (CVpnDevice* d : order_)
    for (CVpnClientGroup* g : map_.at(d))
      if (!f(d, g)) return 0;
  return 1;
}
void CVpnClientGroups::RemoveAll() {
  order_.clear();
  map_.clear();
}
const std::vector<CVpnClientGroup*>* CVpnClientGroups::GetGroups(CVpnDevice* device) const {
  auto it = map_.find(device);
  return it == map_.end() ? nullptr : &it->second;
}

int CVpnQuilGroups::Add(CVpnDevice* device, CVpnQuilGroup* group) { return addGroup(order_, map_, device, group); }
int CVpnQuilGroups::ForEach(const std::function<int(CVpnDevice*, CVpnQuilGroup*, int)>& f) const {
  for (CVpnDevice* d : order_) {
    // Positions start again at 1 for each device.
    int index = 1;
    for (CVpnQuilGroup* g : map_.at(d))
      if (!f(d, g, index++)) return 0;
  }
  return 1;
}
void CVpnQuilGroups::RemoveAll() {
  order_.clear();
  map_.clear();
}
const std::vector<CVpnQuilGroup*>* CVpnQuilGroups::GetGroups(CVpnDevice* device) const {
  auto it = map_.find(device);
  return it == map_.end() ? nullptr : &it->second;
}

// ---- Class list ----------------------------------------------------------------------------------

namespace {
using KeyT = CMapKeyToValues::Key;
inline KeyT keyOf(const void* k) { return reinterpret_cast<KeyT>(k); }
inline CVpnClass* rec(CMapKeyToValues::Value v) { return reinterpret_cast<CVpnClass*>(v); }
}  // namespace

// The list owns its records and deletes one per entry, so a record must be entered only once over
// all keys. They are collected first so that the map isn't being walked while they are deleted.
CVpnClassList::~CVpnClassList() {
  std::vector<CVpnClass*> all;
  classes_.ForEachEntry([&](KeyT, CMapKeyToValues::Value v) {
    all.push_back(rec(v));
    return 1;
  });
  for (CVpnClass* c : all) delete c;
  RemoveAll();
  ClearPortMaps();
}

namespace {
std::uint64_t rangeOf(std::uint32_t address, std::uint32_t inverseMask) {
  return (static_cast<std::uint64_t>(address) << 32) | inverseMask;
}
}  // namespace

// The index takes the address and mask as they are now. If either changes later, the finders miss
// the record under its new range until rebuildRangeIndex runs.
void CVpnClassList::indexRecord(Key key, CVpnClass* record) {
  ranges_[{key, rangeOf(record->address, record->inverseMask)}].push_back(record);
}

void CVpnClassList::rebuildRangeIndex() {
  ranges_.clear();
  classes_.ForEachEntry([&](KeyT k, CMapKeyToValues::Value v) {
    indexRecord(reinterpret_cast<Key>(k), rec(v));
    return 1;
  });
}

template <class Pred>
CVpnClass* CVpnClassList::findInRange(Key key, std::uint32_t address, std::uint32_t inverseMask, Pred pred) const {
  // The address and mask are compared again because a record changed since it was indexed still
  // sits under its old range.
  auto it = ranges_.find({key, rangeOf(address, inverseMask)});
  if (it == ranges_.end()) return nullptr;
  for (CVpnClass* c : it->second)
    if (c->address == address && c->inverseMask == inverseMask && pred(*c)) return c;
  return nullptr;
}

void CVpnClassList::Add(Key key, CVpnClass* record) {
  classes_.Add(keyOf(key), reinterpret_cast<std::uintptr_t>(record));
  indexRecord(key, record);
}
int CVpnClassList::AppendDeviceClass(Key owner, CVpnClass* record) {
  const int count = classes_.Add(keyOf(owner), reinterpret_cast<std::uintptr_t>(record));
  indexRecord(owner, record);
  return count;
}

// Drops the entries without deleting any record, and leaves the port maps alone; ClearPortMaps
// empties those.
void CVpnClassList::RemoveAll() {
  classes_.RemoveAll();
  ranges_.clear();
  clientGroups_.RemoveAll();
  quilGroups_.RemoveAll();
  devices_.clear();
}

CVpnClass* CVpnClassList::FindClass(Key key, std::uint32_t a, std::uint32_t w) {
  return findInRange(key, a, w, [](const CVpnClass&) { return true; });
}
CVpnClass* CVpnClassList::FindFlaggedClass(Key key, std::uint32_t a, std::uint32_t w) {
  return findInRange(key, a, w, [](const CVpnClass& c) { return c.supervisorMark != 0; });
}
CVpnClass* CVpnClassList::FindClassOfLevel(Key key, std::uint32_t a, std::uint32_t w, std::uint16_t level) {
  return findInRange(key, a, w, [&](const CVpnClass& c) { return c.security == level; });
}
CVpnClass* CVpnClassList::FindClassOfSide(Key key, std::uint32_t a, std::uint32_t w, char side) {
  return findInRange(key, a, w, [&](const CVpnClass& c) { return c.side == side; });
}

// Side '2' counts for both, so the two counts can add up to more than the result: sides A, 2 and B
// give 2 and 2, with 3 returned.
int CVpnClassList::CountSides(Key key, int& sideA, int& sideB) {
  sideA = sideB = 0;
  auto* v = classes_.GetValues(keyOf(key));
  if (!v) return 0;
  for (auto x : *v) {
    char s = rec(x)->side;
    if (s == 'A' || s == '2') ++sideA;
    if (s == 'B' || s == '2') ++sideB;
  }
  return static_cast<int>(v->size());
}

void CVpnClassList::AddDevice(CVpnDevice* device) {
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) devices_.push_back(device);
}
int CVpnClassList::ForEachDevice(const std::function<int(CVpnDevice*)>& f) const {
  for (CVpnDevice* d : devices_)
    if (!f(d)) return 0;
  return 1;
}
int CVpnClassList::ForEachKey(const std::function<int(Key)>& f) const {
  return classes_.ForEachKey([&](KeyT k) { return f(reinterpret_cast<Key>(k)); });
}
int CVpnClassList::ForEachEntry(const std::function<int(Key, CVpnClass*)>& f) const {
  return classes_.ForEachEntry([&](KeyT k, CMapKeyToValues::Value v) { return f(reinterpret_cast<Key>(k), rec(v)); });
}
int CVpnClassList::ForEachEntryOfKey(Key key, const std::function<int(Key, CVpnClass*)>& f) const {
  return classes_.ForEachValueOfKey(keyOf(key),
                                    [&](KeyT k, CMapKeyToValues::Value v) { return f(reinterpret_cast<Key>(k), rec(v)); });
}

int CVpnClassList::Contains(const CVpnClass& b, const CVpnClass& c) {
  const std::uint32_t mB = ~b.inverseMask, mC = ~c.inverseMask;
  if (mB < mC) {
    if ((b.address & mB) == (c.address & mB)) return 1;
    return 0;
  }
  return (b.address & mC) == (c.address & mC) ? 2 : 0;
}

void CVpnClassList::SortRecords(std::vector<CVpnClass*>& records) {
  std::vector<CVpnClass*> hosts, sorted, any;
  for (CVpnClass* c : records) {
    if (c->inverseMask == 0) {
      hosts.push_back(c);
      continue;
    }
    if (c->inverseMask == 0xFFFFFFFFu) {
      any.push_back(c);
      continue;
    }
    auto at = std::find_if(sorted.begin(), sorted.end(), [&](CVpnClass* b) { return Contains(*b, *c) == 1; });
    sorted.insert(at, c);
  }
  records = std::move(hosts);
  records.insert(records.end(), sorted.begin(), sorted.end());
  records.insert(records.end(), any.begin(), any.end());
}

void CVpnClassList::SortAllKeys() {
  // Each worker reorders the lists of the keys it takes, in place: the map's structure never
  // changes while they run.
  std::vector<std::vector<CMapKeyToValues::Value>*> lists;
  for (KeyT k : classes_.Keys()) lists.push_back(classes_.GetValues(k));
  // The counter hands each list to exactly one worker, so the lists need no lock. SortRecords must
  // therefore touch nothing shared.
  std::atomic<std::size_t> nextKey{0};
  auto work = [&] {
    for (std::size_t i; (i = nextKey.fetch_add(1)) < lists.size();) {
      auto& v = *lists[i];
      std::vector<CVpnClass*> r(v.size());
      for (std::size_t j = 0; j < v.size(); ++j) r[j] = rec(v[j]);
      SortRecords(r);
      for (std::size_t j = 0; j < v.size(); ++j) v[j] = reinterpret_cast<std::uintptr_t>(r[j]);
    }
  };
  // Within the worker-thread limit, and never more than 12 at once.
  std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(std::max(1, GetMaxParallelThreads())), 12, lists.size()});
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < n; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No further thread: the ones running finish the keys.
  }
  // Covers both an empty map, where no thread is asked for, and a system that refused even the
  // first thread.
  if (threads.empty()) work();
  for (auto& t : threads) t.join();
  // Must wait for the joins, since it reads the lists the workers were writing.
  rebuildRangeIndex();
}

// ---- Port maps -----------------------------------------------------------------------------------

void CVpnClassList::BuildPortGroups(CVpnDevice*, const CPortList& list, std::vector<std::string>& names) {
  // Cuts the ports into slices of eight, the width of a row in FillDevicePortTable: 20 ports give
  // 8, 8 and 4. A slice whose ports match a known group, in whatever order, reuses its name.
  names.clear();
  for (std::size_t at = 0; at < list.ports.size(); at += 8) {
    CPortList slice;
    slice.allowed = list.allowed;
    slice.ports.assign(list.ports.begin() + static_cast<std::ptrdiff_t>(at),
                       list.ports.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8, list.ports.size())));
    std::string name;
    for (const auto& [n, g] : groups_)
      if (g.Equals(slice)) {
        name = n;
        break;
      }
    if (name.empty()) {
      char buf[16];
      // Takes the lowest number not in use, so names freed by ClearPortMaps come round again.
      for (unsigned k = 0;; ++k) {
        std::snprintf(buf, sizeof buf, "NBX%05u", k);
        if (!groups_.count(buf)) break;
      }
      name = buf;
      groups_.emplace(name, slice);
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
}

// Returns 0 on success and 1 on refusal, the reverse of Merge. An empty list only sets the mode
// and adds no groups.
int CVpnClassList::AssignPorts(CVpnDevice* device, CVpnClass* record, const CPortList& list) {
  if (list.ports.empty()) {
    record->portMode = list.allowed ? 1 : 0;
    return 0;
  }
  auto cit = classPorts_.find(record);
  const std::uint32_t flag = list.allowed ? 1 : 0;
  // A record that already has groups keeps its mode. A list of the other mode is turned down
  // before any map changes.
  if (cit != classPorts_.end() && !cit->second.names.empty()) {
    if (flag != record->portMode) return 1;
  } else {
    record->portMode = flag;
  }
  std::vector<std::string> names;
  BuildPortGroups(device, list, names);
  // New names go at the end because a name's position in the device's list is its bit in
  // GetClassPortGroupMask and its row in FillDevicePortTable.
  auto& dev = devicePorts_[device].names;
  auto& cls = classPorts_[record];
  for (const auto& n : names) {
    if (std::find(dev.begin(), dev.end(), n) == dev.end()) dev.push_back(n);
    if (std::find(cls.names.begin(), cls.names.end(), n) == cls.names.end()) cls.names.push_back(n);
    cls.device = device;
  }
  return 0;
}

// The groups themselves stay, as other devices may use the same names.
int CVpnClassList::RemovePortsOfDevice(CVpnDevice* device) {
  for (auto it = classPorts_.begin(); it != classPorts_.end();)
    it = it->second.device == device ? classPorts_.erase(it) : std::next(it);
  return devicePorts_.erase(device) ? 1 : 0;
}

void CVpnClassList::ClearPortMaps() {
  groups_.clear();
  devicePorts_.clear();
  classPorts_.clear();
}

int CVpnClassList::GetDevicePortGroupCount(CVpnDevice* device) const {
  auto it = devicePorts_.find(device);
  return it == devicePorts_.end() ? 0 : static_cast<int>(it->second.names.size());
}

int CVpnClassList::GetClassPortGroups(CVpnClass* record, std::vector<std::string>& names) const {
  auto it = classPorts_.find(record);
  if (it == classPorts_.end()) return 0;
  names = it->second.names;
  return 1;
}

std::uint16_t CVpnClassList::GetClassPortGroupMask(CVpnClass* record) const {
  auto it = classPorts_.find(record);
  if (it == classPorts_.end()) return 0;
  auto dit = devicePorts_.find(it->second.device);
  if (dit == devicePorts_.end()) return 0;
  // Bit k stands for the device's list k: if the device has three lists and the record uses the
  // first and third, the mask is 1 + 4 = 5. Lists past the sixteenth have no bit.
  std::uint16_t mask = 0;
  const auto& dn = dit->second.names;
  for (std::size_t k = 0; k < dn.size() && k < 16; ++k)
    if (std::find(it->second.names.begin(), it->second.names.end(), dn[k]) != it->second.names.end())
      mask = static_cast<std::uint16_t>(mask | (1u << k));
  return mask;
}

int CVpnClassList::ForEachPortGroup(const std::function<int(const std::string&, const CPortList&)>& f) const {
  for (const auto& [n, g] : groups_)
    if (!f(n, g)) return 0;
  return 1;
}

int CVpnClassList::ForEachDevicePortGroup(CVpnDevice* device,
                                          const std::function<int(CVpnDevice*, int, const std::string&)>& f) const {
  auto it = devicePorts_.find(device);
  if (it == devicePorts_.end()) return 0;
  // Positions passed to the callback start at 1. An unknown device gives 0 above, the same result
  // as a callback that stops the walk.
  int pos = 1;
  for (const auto& n : it->second.names)
    if (!f(device, pos++, n)) return 0;
  return 1;
}

int CVpnClassList::ForEachDevicePorts(const std::function<int(CVpnDevice*, const CVpnDevicePorts&)>& f) const {
  for (const auto& [d, p] : devicePorts_)
    if (!f(d, p)) return 0;
  return 1;
}

int CVpnClassList::ForEachClassPorts(const std::function<int(CVpnClass*, const CVpnClassPorts&)>& f) const {
  for (const auto& [c, p] : classPorts_)
    if (!f(c, p)) return 0;
  return 1;
}

// Columns 0 to 7 take the ports and column 8 gets one bit per port used, so three ports give 7.
// Bits are added to what is there and spare rows aren't touched, so the caller must pass a zeroed
// table.
int CVpnClassList::FillDevicePortTable(CVpnDevice* device, std::uint16_t table[15][9],
                                       const std::string& deviceName) const {
  auto it = devicePorts_.find(device);
  if (it == devicePorts_.end()) return 1;
  int row = 0;
  for (const auto& n : it->second.names) {
    // The surplus lists are left out with a warning, and the result is still 1; only a name
    // without a group gives 0.
    if (row == 15) {
      ModelText::message(IDS_TOO_MANY_PORT_LISTS, nbx::ui::kMbIconWarning, {deviceName});
      break;
    }
    auto g = groups_.find(n);
    if (g == groups_.end()) {
      ModelText::message(IDS_INCONSISTENT_PORT_LISTS, nbx::ui::kMbIconWarning, {deviceName});
      return 0;
    }
    std::size_t count = std::min<std::size_t>(g->second.ports.size(), 8);
    for (std::size_t i = 0; i < count; ++i) {
      table[row][i] = g->second.ports[i];
      table[row][8] = static_cast<std::uint16_t>(table[row][8] | (1u << i));
    }
    ++row;
  }
  return 1;
}

// ---- Security levels -----------------------------------------------------------------------------

void GetDomainSecurityTypeName(std::string& out, unsigned level) {
  int index = 0;
  if (level == 0)
    index = 1;
  else if (level == 1)
    index = 2;
  else if (level >= 4 && level <= 8)
    index = static_cast<int>(level) - 1;
  std::string all = ModelText::text(IDS_CLASS_POLICY_NAMES);
  std::size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = all.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) {
    out.clear();
    return;
  }
  std::size_t end = all.find('\n', start);
  out = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string GetDomainSecurityTypeName(unsigned level) {
  std::string s;
  GetDomainSecurityTypeName(s, level);
  return s;
}

std::string GetSecurityTypeText(std::int32_t code) {
  static constexpr const char* kTexts[9] = {"Drop",          "Forward",     "Authenticate", "Cipher",   "Transport DES3",
                                            "Transport AES", "Tunnel DES3", "Tunnel AES",   "Tunnel"};
  return code >= 0 && code <= 8 ? kTexts[code] : "Unknown";
}

// The position is the level, and case matters: 'i' is 4 and 'I' is 5. GetSecurityLevelOfLetter
// returns 9 for a letter not found.
static const char kLevelLetters[] = "DFACiIeET";

char GetSecurityLevelLetter(unsigned level) { return level <= 8 ? kLevelLetters[level] : '?'; }

unsigned GetSecurityLevelOfLetter(char letter) {
  for (unsigned i = 0; i <= 8; ++i)
    if (kLevelLetters[i] == letter) return i;
  return 9;
}

// Must stay the inverse of SecurityLevelComboIndex. Level 5 gives index 2 and comes back as 5, but
// a level without an entry, such as 0, gives index 0 and comes back as 7.
static const unsigned kComboLevels[5] = {7, 6, 5, 4, 1};

int SecurityLevelComboIndex(unsigned level) {
  switch (level) {
    case 1: return 4;
    case 4: return 3;
    case 5: return 2;
    case 6: return 1;
    default: return 0;
  }
}

unsigned SecurityLevelOfComboIndex(int index) { return index >= 0 && index < 5 ? kComboLevels[index] : 7; }

void SecurityFeatureChecks(std::uint32_t features, bool checks[5]) {
  // Same order as kComboLevels, each bit being 1 shifted left by the level less one: level 7 is
  // 0x40, level 1 is 0x1.
  const std::uint32_t bits[5] = {0x40, 0x20, 0x10, 0x8, 0x1};
  for (int i = 0; i < 5; ++i) checks[i] = (features & bits[i]) != 0;
}

// ---- Image records -------------------------------------------------------------------------------

void CreateEmptyImageRecord(ImageRecord& r) {
  std::memset(&r, 0, sizeof r);
  r.first.kind = 3;
  r.second.kind = 3;
}

// Fills both halves alike, except that the first holds at most 24 key bytes and the second 32. A
// null or short key leaves the remaining key bytes as they were, so start from
// CreateEmptyImageRecord. Only the bitmap words are put in network byte order, and numbers past
// the 64th are dropped.
void FillImageRecord(ImageRecord& r, std::uint32_t kind, std::uint32_t number, const std::uint8_t* key,
                     std::size_t keyLength, std::uint32_t identifier, std::uint32_t highestDomain,
                     const std::uint32_t* bitmap, const std::vector<std::uint32_t>& numbers) {
  r.first.kind = r.second.kind = kind;
  r.first.number = r.second.number = number;
  r.second.zero = 0;
  r.first.identifier = r.second.identifier = identifier;
  r.first.highestDomain = r.second.highestDomain = highestDomain;
  if (key) {
    std::memcpy(r.first.key, key, std::min<std::size_t>(keyLength, 24));
    std::memcpy(r.second.key, key, std::min<std::size_t>(keyLength, 32));
  }
  for (int i = 0; i < 40; ++i) r.first.bitmap[i] = r.second.bitmap[i] = bitmap ? htonl(bitmap[i]) : 0;
  std::size_t n = std::min<std::size_t>(numbers.size(), 64);
  r.first.count = r.second.count = static_cast<std::uint32_t>(n);
  for (std::size_t i = 0; i < n; ++i) r.first.numbers[i] = r.second.numbers[i] = numbers[i];
}
