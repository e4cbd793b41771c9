/*
 * Collects script commands as descriptors, checks them against each other, puts them into an order
 * fit for applying and applies them in two passes. While a script is read, CreateDescriptor opens
 * a command in its per-type list, the AddChild functions fill it, and EndCurrentCreation closes
 * it. CheckScriptAtRootEnd then picks the network or the security check, which verifies references
 * by name and moves the commands from the per-type lists into one side list. ApplyDescriptors
 * walks that side list, chosen by the apply type, so the apply type has to be set and the check
 * run before it. All of them share one static state: two registries, the open command and the
 * reader's settings.
 */
#include "scripts/engine.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/xelobject.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"
#include "resource.h"
#include "scripts/applyhost.h"
#include "scripts/commands.h"
#include "scripts/vocabulary.h"

using namespace nbx::scripts;

namespace {

// The command being built is the last element of the list that open points to. The pointer owns
// nothing; the registries own the descriptors.
struct EngineState {
  std::array<CDescriptorRegistry, 2> registries;
  CDescriptorList* open = nullptr;
  int processingStarted = 0;
  int earlyCommands = 0;
  std::string expectedType, fileType, applyType;
  int reuseBaseKeys = 1;
  std::vector<std::string> scriptNames;
};

// Built on the first call, so it does not depend on the order in which static objects of other
// source files are set up.
EngineState& state() {
  static EngineState s;
  return s;
}

// The per-type list of a command type; -1 for a type without one.
int listIndexForType(int type) {
  switch (type) {
    case 1: return LIST_NETWORK_PROFILES;
    case 2: return LIST_SECURITY_PROFILES;
    // Seven types share this list, so a lookup for one of them must also compare GetType, as
    // FindDeviceDescriptor does.
    case 4: case 5: case 6: case 7: case 8: case 9: case 400: return LIST_DEVICES;
    case 3: return LIST_HOST_PROFILES;
    case 10: return LIST_SUPERVISORS;
    case 11: case 12: return LIST_SYSTEMS;
    case 13: return LIST_MANAGERS;
    case 14: return LIST_SUBMANAGERS;
    case 15: return LIST_YRTS;
    case 16: return LIST_CLIENT_GROUPS;
    case 21: return LIST_QUIL_GROUPS;
    case 17: return LIST_CLIENTS;
    case 18: case 22: return LIST_VRRP;
    case 20: return LIST_DOMAINS;
    case 30: return LIST_COPIES;
    case 33: return LIST_SET_NETWORK_ZEPH;
    case 34: return LIST_SET_NETWORK_MANAGER;
    case 31: return LIST_ADD_TO_DOMAIN;
    case 32: return LIST_ADD_TO_SPECIAL_DOMAIN;
    case 40: return LIST_SET_SECURITY_ZEPH;
    case 403: return LIST_SET_SECURITY_HALVEX;
    case 41: return LIST_SET_SECURITY_HOST;
    case 42: return LIST_SET_SECURITY_MANAGER;
    case 43: return LIST_SET_SECURITY_DOMAIN;
    case 19: case 23: return LIST_QOS;
    default: return -1;
  }
}

// Appends in order. The clear is needed because the moved elements remain in the source as null
// pointers, which later loops would dereference. The two lists must be different ones.
void moveAll(CDescriptorList& from, CDescriptorList& to) {
  for (auto& d : from) to.push_back(std::move(d));
  from.clear();
}

// First descriptor of each name, over the lists given. The names stay in the descriptors, which do
// not change names while the checks run.
using NameIndex = std::unordered_map<std::string_view, CObjDescriptorHeader*>;
NameIndex indexByName(std::initializer_list<const CDescriptorList*> lists) {
  NameIndex index;
  std::size_t count = 0;
  for (const CDescriptorList* list : lists) count += list->size();
  index.reserve(count);
  for (const CDescriptorList* list : lists)
    for (const auto& d : *list) index.emplace(d->m_name.GetValue(), d.get());
  return index;
}

// Returns false so that a check can report and leave in one statement.
bool fail(unsigned id, const std::vector<std::string>& args) {
  ShowScriptMessage(id, args);
  return false;
}

const std::string& valueOf(const CParameterString& p) { return p.GetValue(); }

// The first pair (in list order) of descriptors with equal names that `duplicate` calls duplicates.
template <typename Pred>
bool checkDuplicates(const CDescriptorList& list, std::size_t from, bool requireSet, Pred duplicate) {
  // Of each name, the commands after each one in list order, chained.
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  // next[i - from] holds the list position of the following command with the same name, or kEnd.
  // With from = 2 and the names A, B, A, A at positions 2 to 5, it becomes 4, kEnd, 5, kEnd. The
  // std::min keeps the unsigned subtraction from wrapping when from lies past the end.
  std::vector<std::size_t> next(list.size() - std::min(from, list.size()), kEnd);
  std::unordered_map<std::string_view, std::size_t> lastOfName;
  lastOfName.reserve(next.size());
  for (std::size_t i = from; i < list.size(); ++i) {
    const auto& n = list[i]->m_name;
    // With requireSet, commands without a name are left out and cannot clash; otherwise they take
    // part with whatever value the name holds.
    if (requireSet && !n.IsSet()) continue;
    auto [it, first] = lastOfName.try_emplace(n.GetValue(), i);
    if (!first) {
      next[it->second - from] = i;
      // The newest command becomes the end of the chain, so the next one of that name is linked
      // behind it.
      it->second = i;
    }
  }
  // Walking i in list order and j along its chain reports the pair with the lowest i, then the
  // lowest j, and calls the predicate for equal names alone.
  for (std::size_t i = from; i < list.size(); ++i) {
    const auto& n = list[i]->m_name;
    if (requireSet && !n.IsSet()) continue;
    for (std::size_t j = next[i - from]; j != kEnd; j = next[j - from])
      if (duplicate(*list[i], *list[j]))
        return fail(IDS_SCRIPT_DUPLICATE_COMMAND, {list[i]->GetTagName(), n.GetValue()});
  }
  return true;
}

// Two commands of kinds that only count twice when declared on the same side of the processing start.
bool sameSideDuplicate(const CObjDescriptorHeader& a, const CObjDescriptorHeader& b, std::initializer_list<int> kinds) {
  auto special = [&](const CObjDescriptorHeader& d) {
    return std::find(kinds.begin(), kinds.end(), d.GetType()) != kinds.end();
  };
  // Two commands outside the given kinds always clash. Two of the same given kind clash when both
  // stand before or both after the start. A mix, such as a creation and a setting for the same
  // object, never does.
  const bool sa = special(a), sb = special(b);
  if (!sa && !sb) return true;
  if (sa && sb && a.GetType() == b.GetType()) return a.m_afterProcessingStart == b.m_afterProcessingStart;
  return false;
}

// Declared here because CheckNetworkDescriptors calls it ahead of its definition.
bool distributeVrrpGroups(int registry);

}  // namespace

int ShowScriptMessage(unsigned id, const std::vector<std::string>& args, bool warning) {
  return ScriptText::message(id, nbx::ui::kMbOk | (warning ? nbx::ui::kMbIconWarning : nbx::ui::kMbIconError), args);
}

// Forgets the open command but leaves the descriptors in the registries.
CDescriptorsManagement::CDescriptorsManagement() { state().open = nullptr; }

// Registry 1 is the first element; every other number gives the second, so the index stays in
// range.
CDescriptorRegistry& GetRegistry(int registry) { return state().registries[registry == 1 ? 0 : 1]; }

// Callers must expect null: for types without a list, and for TAG_SET_SECURITY_POLICY_DOMAIN,
// which is refused explicitly.
CDescriptorList* GetDescriptorList(int type, int registry) {
  const int i = listIndexForType(type);
  if (i < 0 || type == TAG_SET_SECURITY_POLICY_DOMAIN) return nullptr;
  return &GetRegistry(registry)[static_cast<std::size_t>(i)];
}

// Types of neither group, 17 for example, give null.
CDescriptorList* GetDescriptorSideList(int type, int registry) {
  if (type == 1 || (type >= 4 && type <= 15) || type == 30 || type == 400) return &GetNetworkSideList(registry);
  for (int t : {2, 3, 20, 31, 32, 40, 41, 42, 403})
    if (type == t) return &GetSecuritySideList(registry);
  return nullptr;
}

// CheckNetworkDescriptors appends to this list in the order in which ApplyDescriptors later walks
// it.
CDescriptorList& GetNetworkSideList(int registry) { return GetRegistry(registry)[LIST_NETWORK_SIDE]; }
CDescriptorList& GetSecuritySideList(int registry) { return GetRegistry(registry)[LIST_SECURITY_SIDE]; }

namespace {

// The commands of each list by name, in list order, over the list's first `indexed` commands.
class DescriptorNameIndex {
 public:
  // Brings the entry up to date before looking up: if 3 commands were indexed and the list now has
  // 5, just the last two are added. A command is filed under the name it had when it was indexed.
  // The returned vector belongs to the index, may grow with later calls and is destroyed by a
  // rebuild.
  const std::vector<CObjDescriptorHeader*>* named(const CDescriptorList& list, const std::string& name) {
    Entry& e = m_lists[&list];
    // Commands leave a list only all together (moved on or cleared), and arrive at its end.
    if (list.size() < e.indexed ||
        (e.indexed && (list.front().get() != e.first || list[e.indexed - 1].get() != e.last))) {
      // The pointers held here refer to commands that are no longer in this list, so the entry
      // starts again from nothing.
      e.byName.clear();
      e.indexed = 0;
    }
    for (; e.indexed < list.size(); ++e.indexed) {
      CObjDescriptorHeader* d = list[e.indexed].get();
      e.byName[d->m_name.GetValue()].push_back(d);
    }
    // Everything is indexed by now, so these are the ends of the indexed range, which the next
    // call compares with the list.
    e.first = list.empty() ? nullptr : list.front().get();
    e.last = list.empty() ? nullptr : list.back().get();
    auto it = e.byName.find(name);
    return it == e.byName.end() ? nullptr : &it->second;
  }

 private:
  struct Entry {
    std::size_t indexed = 0;
    const CObjDescriptorHeader* first = nullptr;
    const CObjDescriptorHeader* last = nullptr;
    std::unordered_map<std::string, std::vector<CObjDescriptorHeader*>> byName;
  };
  std::unordered_map<const CDescriptorList*, Entry> m_lists;
};

// The index exists exactly as long as at least one pass is open.
struct LookupPasses {
  int open = 0;
  std::unique_ptr<DescriptorNameIndex> index;
};

LookupPasses& lookupPasses() {
  static LookupPasses p;
  return p;
}

}  // namespace

// Passes may nest: the outermost creates the index and inner ones share it.
CDescriptorLookupPass::CDescriptorLookupPass() {
  LookupPasses& p = lookupPasses();
  if (p.open++ == 0) p.index = std::make_unique<DescriptorNameIndex>();
}

// The last pass to close drops the index, so vectors obtained from it must not be kept beyond that
// point.
CDescriptorLookupPass::~CDescriptorLookupPass() {
  LookupPasses& p = lookupPasses();
  if (--p.open == 0) p.index.reset();
}

// Null has two meanings, told apart by indexed: true means that the list has no command of that
// name, false that no pass is open and nothing was looked up.
const std::vector<CObjDescriptorHeader*>* IndexedDescriptorsNamed(const CDescriptorList& list, const std::string& name,
                                                                 bool& indexed) {
  LookupPasses& p = lookupPasses();
  indexed = p.index != nullptr;
  return indexed ? p.index->named(list, name) : nullptr;
}

// out is written in both cases and is null when nothing matches.
bool FindDescriptorByName(const CDescriptorList& list, const std::string& name, CObjDescriptorHeader*& out) {
  out = FirstDescriptorNamed(list, name, [](CObjDescriptorHeader&) { return true; });
  return out != nullptr;
}

bool FindDescriptorInLists(std::initializer_list<const CDescriptorList*> lists, const std::string& name) {
  CObjDescriptorHeader* found;
  for (const CDescriptorList* list : lists)
    if (FindDescriptorByName(*list, name, found)) return true;
  return false;
}

// A listKind of 2 searches the network side list, where devices stand once they are checked; other
// values search the per-type list. Types outside 4 to 9 return null early, except
// TAG_CREATE_HALVEX, which has its own search.
CTDeviceDescriptor* FindDeviceDescriptor(int type, const std::string& name, int registry, int listKind) {
  if (type == TAG_CREATE_HALVEX) return FindOsmalDescriptor(name, registry, listKind);
  if (type < 4 || type > 9) return nullptr;
  const CDescriptorList& list = GetRegistry(registry)[listKind == 2 ? LIST_NETWORK_SIDE : LIST_DEVICES];
  // The type test is also what makes the cast valid, because the side list holds commands that are
  // not devices.
  return static_cast<CTDeviceDescriptor*>(
      FirstDescriptorNamed(list, name, [type](CObjDescriptorHeader& d) { return d.GetType() == type; }));
}

// False for a descriptor without a parent parameter, for one left unset and for the keyword
// the_internet, which stands for having no parent device.
bool IsBehindDevice(CObjDescriptorHeader* descriptor) {
  const CParameterString* behind = descriptor->GetBehindParameter();
  return behind && behind->IsSet() && behind->GetValue() != "the_internet";
}

// Relies on the open command being the last of its list, so nothing else may be appended to that
// list before the command is closed.
CObjDescriptorHeader* GetCurrentDescriptor() {
  auto* open = state().open;
  return open && !open->empty() ? open->back().get() : nullptr;
}

bool CreateDescriptor(std::unique_ptr<CTagOrParam> item) {
  auto& s = state();
  // Commands do not nest: a second creation fails with both names while one is still open.
  if (CObjDescriptorHeader* current = GetCurrentDescriptor())
    return fail(IDS_SCRIPT_IN_PROGRESS, {current->GetTagName(), item->GetText()});
  // For other file types the item is accepted and discarded, and no command is opened.
  if (s.fileType != "network" && s.fileType != "security_policy") return true;
  const int type = TagIdOf(*item);
  auto descriptor = NewDescriptorForTag(type, s.fileType);
  if (!descriptor) return fail(IDS_SCRIPT_INCOMPATIBLE, {item->GetText(), s.fileType});
  // Commands are always read into registry 1.
  CDescriptorList& list = GetRegistry(1)[static_cast<std::size_t>(listIndexForType(type))];
  list.push_back(std::move(descriptor));
  // Set after the append, so that GetCurrentDescriptor finds the new command at the back of the
  // list.
  s.open = &list;
  return true;
}

// A child needs an open command to belong to; without one the script is rejected. The item's
// contents are moved into that command.
static bool addChild(CTagOrParam&& item) {
  CObjDescriptorHeader* current = GetCurrentDescriptor();
  if (!current) return fail(IDS_SCRIPT_NO_CREATION, {item.GetText()});
  current->AddChildItem(std::move(item));
  return true;
}

// The tag and value forms behave alike. The pointer must not be null, since it is dereferenced;
// its emptied item is freed on return.
bool AddChildTagToCurrent(std::unique_ptr<CTagOrParam> item) { return addChild(std::move(*item)); }
bool AddChildValueToCurrent(std::unique_ptr<CTagOrParam> item) { return addChild(std::move(*item)); }
bool AddChildTagToCurrent(CTagOrParam&& item) { return addChild(std::move(item)); }
bool AddChildValueToCurrent(CTagOrParam&& item) { return addChild(std::move(item)); }

// Has to run before EndCurrentCreation, which deletes the child items parsed here. Without an open
// command there is nothing to parse, and that counts as success.
bool ParseCurrentDescriptor() {
  CObjDescriptorHeader* current = GetCurrentDescriptor();
  return current ? current->ParseChildren() : true;
}

// The descriptor stays in its registry list; just its child items are freed. Calling this with
// nothing open is harmless.
void EndCurrentCreation() {
  if (CObjDescriptorHeader* current = GetCurrentDescriptor()) current->DeleteChildItems();
  state().open = nullptr;
}

bool CheckScriptAtRootEnd() {
  // This refers to the shared state, which ClearRegistry empties, so it must not be read after a
  // failure has been cleaned up.
  const std::string& type = state().fileType;
  bool ok = true;
  if (type == "network")
    ok = CheckNetworkDescriptors(1);
  else if (type == "security_policy")
    ok = CheckSecurityDescriptors(1);
  if (!ok) {
    // A failed check may have moved some of the commands already, so the whole registry is dropped
    // along with the reader's settings.
    ClearRegistry(1, true);
    return false;
  }
  EndCurrentCreation();
  return true;
}

// References are looked up in the per-type lists, so those steps must come before step 12, which
// empties the lists into the side list. The first failure ends the check with its message.
bool CheckNetworkDescriptors(int registry) {
  auto& reg = GetRegistry(registry);
  auto& devices = reg[LIST_DEVICES];
  // The index keeps views of the names and plain pointers. Both survive the later moves between
  // lists, because only the owning pointers move and the descriptors stay where they are.
  const NameIndex deviceNames = indexByName({&devices});
  const NameIndex profiles = indexByName({&reg[LIST_NETWORK_PROFILES]});
  auto isDevice = [&](const std::string& n) { return deviceNames.count(n) != 0; };

  // 1-3: profiles and parents of the devices and hosts.
  for (const auto& d : devices) {
    auto* dev = static_cast<CTDeviceDescriptor*>(d.get());
    if (dev->m_networkProfile.IsSet() && !profiles.count(valueOf(dev->m_networkProfile)))
      return fail(IDS_SCRIPT_PROFILE_UNDECLARED, {valueOf(dev->m_networkProfile), dev->m_name.GetValue()});
  }
  // A separate loop, so an undeclared profile on any device is reported before a wrong parent.
  for (const auto& d : devices)
    if (static_cast<CTDeviceDescriptor*>(d.get())->IsBehindDevice() && !isDevice(valueOf(*d->GetBehindParameter())))
      return fail(IDS_SCRIPT_PARENT_NOT_DEVICE, {valueOf(*d->GetBehindParameter()), d->m_name.GetValue()});
  for (auto list : {LIST_SUPERVISORS, LIST_SYSTEMS})
    for (const auto& d : reg[list])
      if (IsBehindDevice(d.get()) && !isDevice(valueOf(*d->GetBehindParameter())))
        return fail(IDS_SCRIPT_PARENT_NOT_DEVICE, {valueOf(*d->GetBehindParameter()), d->m_name.GetValue()});
  // 4: every client's group.
  const NameIndex groups = indexByName({&reg[LIST_CLIENT_GROUPS]});
  for (const auto& d : reg[LIST_CLIENTS]) {
    // Unlike the parents above, the group is looked up without asking whether it is set, so each
    // client has to name a declared group.
    const std::string& group = valueOf(*d->GetBehindParameter());
    if (!groups.count(group)) return fail(IDS_SCRIPT_CLIENT_GROUP, {group, d->m_name.GetValue()});
  }
  // 5-6: VRRP members.
  for (const auto& d : reg[LIST_VRRP]) {
    // The list holds two kinds of command, creation and deletion of a group. What is not a
    // creation is cast to a deletion, so no third kind may be put into it.
    const CParameterStringList& members = dynamic_cast<CVrrpGroupDescriptor*>(d.get())
                                              ? static_cast<CVrrpGroupDescriptor*>(d.get())->m_members
                                              : static_cast<CVrrpGroupDeleteDescriptor*>(d.get())->m_members;
    for (const auto& m : members.GetValues())
      if (!isDevice(m)) return fail(IDS_SCRIPT_VRRP_MEMBER, {m});
  }
  // Must run while the devices are still in their own list, and after the members are known to be
  // devices.
  if (!distributeVrrpGroups(registry)) return false;
  // 7-8: copies.
  const NameIndex copied = indexByName({&reg[LIST_SYSTEMS], &reg[LIST_MANAGERS], &reg[LIST_SUBMANAGERS], &reg[LIST_YRTS]});
  for (const auto& d : reg[LIST_COPIES]) {
    const auto& behind = *d->GetBehindParameter();
    // A copy without a target passes; a given target must be a declared device.
    if (behind.IsSet() && !isDevice(behind.GetValue()))
      return fail(IDS_SCRIPT_COPY_TARGET, {behind.GetValue(), d->m_name.GetValue()});
  }
  for (const auto& d : reg[LIST_COPIES])
    if (d->m_name.IsSet() && !copied.count(d->m_name.GetValue()))
      return fail(IDS_SCRIPT_COPY_OBJECT, {d->m_name.GetValue(), valueOf(*d->GetBehindParameter())});
  // 9-11: network settings.
  for (const auto& d : reg[LIST_SET_NETWORK_ZEPH])
    if (!isDevice(d->m_name.GetValue())) return fail(IDS_SCRIPT_DEVICE_UNDECLARED, {d->m_name.GetValue(), d->GetTagName()});
  for (const auto& d : reg[LIST_SET_NETWORK_ZEPH]) {
    const auto& profile = static_cast<CSetNetworkZephDescriptor*>(d.get())->m_networkProfile;
    if (profile.IsSet() && !profiles.count(profile.GetValue()))
      return fail(IDS_SCRIPT_NETWORK_PROFILE, {profile.GetValue(), d->m_name.GetValue()});
  }
  const NameIndex stations = indexByName({&reg[LIST_MANAGERS], &reg[LIST_SUBMANAGERS], &reg[LIST_YRTS]});
  for (const auto& d : reg[LIST_SET_NETWORK_MANAGER])
    if (d->m_name.IsSet() && !stations.count(d->m_name.GetValue()))
      return fail(IDS_SCRIPT_MANAGER_UNDECLARED, {d->m_name.GetValue(), d->GetTagName()});

  // 12: order into the network side list.
  auto& side = reg[LIST_NETWORK_SIDE];
  // Commands left in the side list by an earlier check are not compared again: if it already holds
  // 5, the duplicate test starts at position 5.
  const std::size_t firstNew = side.size();
  moveAll(reg[LIST_MANAGERS], side);
  moveAll(reg[LIST_SUBMANAGERS], side);
  {
    CDescriptorList waiting;
    std::unordered_set<std::string_view> placed;
    placed.reserve(side.size() + devices.size());
    // Names already in the side list, managers and submanagers included, count as placed.
    for (std::size_t i = 0; i < side.size(); ++i) placed.emplace(side[i]->m_name.GetValue());
    for (auto& d : devices) {
      if (!static_cast<CTDeviceDescriptor*>(d.get())->IsBehindDevice()) {
        // The name is recorded before the move, since d is null afterwards. The set keeps a view
        // of the name inside the descriptor, which does not move.
        placed.emplace(d->m_name.GetValue());
        side.push_back(std::move(d));
      } else {
        waiting.push_back(std::move(d));
      }
    }
    devices.clear();
    // Sweeps until no device moves: a device behind one declared later is placed on a later sweep.
    for (bool moved = true; moved && !waiting.empty();) {
      // Take A behind B, B behind C and C without a parent, declared in that order. C is placed at
      // once, the first sweep places B and the second A, giving C, B, A. The loop ends because
      // each sweep that leads to another has placed a device.
      moved = false;
      CDescriptorList still;
      for (auto& d : waiting) {
        // Devices placed earlier in the same sweep count too, so a chain declared parent first
        // needs one sweep.
        if (placed.count(valueOf(*d->GetBehindParameter()))) {
          placed.emplace(d->m_name.GetValue());
          side.push_back(std::move(d));
          moved = true;
        } else {
          still.push_back(std::move(d));
        }
      }
      waiting = std::move(still);
    }
    // Every parent is a declared device by step 3, so what remains waits on a loop, such as X
    // behind Y and Y behind X.
    if (!waiting.empty()) {
      // Both strings are copied because moveAll empties the waiting list before the message is
      // shown.
      const std::string name = waiting.front()->m_name.GetValue(), behind = valueOf(*waiting.front()->GetBehindParameter());
      moveAll(waiting, devices);
      return fail(IDS_SCRIPT_DEVICE_LOOP, {name, behind});
    }
  }
  for (auto list : {LIST_SUPERVISORS, LIST_SYSTEMS, LIST_YRTS, LIST_CLIENT_GROUPS, LIST_NETWORK_PROFILES,
                    LIST_SET_NETWORK_ZEPH, LIST_SET_NETWORK_MANAGER, LIST_VRRP})
    moveAll(reg[list], side);
  // 13: duplicates.
  if (!checkDuplicates(side, firstNew, true, [](const CObjDescriptorHeader& a, const CObjDescriptorHeader& b) {
        // Clients, copies and quil groups are moved in after this test. A copy bears the name of
        // the object it copies and would otherwise count as its duplicate.
        return sameSideDuplicate(a, b, {TAG_SET_NETWORK_ZEPH, TAG_SET_NETWORK_MANAGER});
      }))
    return false;
  // 14.
  for (auto list : {LIST_CLIENTS, LIST_COPIES, LIST_QUIL_GROUPS}) moveAll(reg[list], side);
  return true;
}

namespace {

const CParameterStringList& membersOf(CObjDescriptorHeader& d) {
  if (auto* g = dynamic_cast<CVrrpGroupDescriptor*>(&d)) return g->m_members;
  return static_cast<CVrrpGroupDeleteDescriptor&>(d).m_members;
}

// The device commands of the registry by name: of each name, the first of each kind, in the order
// 7, 8, 9, 4, 5, 6, 400 (as FindDeviceDescriptor finds them kind by kind).
class DevicesByName {
 public:
  // Filled once, so that each group member costs one hash lookup instead of a scan of the device
  // list for each kind.
  explicit DevicesByName(int registry) {
    for (const auto& d : GetRegistry(registry)[LIST_DEVICES]) {
      const int type = d->GetType();
      const int rank = rankOf(type);
      if (rank < 0) continue;
      // A new entry starts as seven null pointers; a null means that no device of that kind has
      // this name.
      auto& kinds = m_byName[d->m_name.GetValue()];
      if (!kinds[static_cast<std::size_t>(rank)]) kinds[static_cast<std::size_t>(rank)] = static_cast<CTDeviceDescriptor*>(d.get());
    }
  }
  // Gives at most one device for each kind. If types 4 and 7 share a name, the type 7 device comes
  // first. An unknown name gives an empty result.
  std::vector<CTDeviceDescriptor*> named(const std::string& name) const {
    std::vector<CTDeviceDescriptor*> found;
    auto it = m_byName.find(name);
    if (it != m_byName.end())
      for (CTDeviceDescriptor* d : it->second)
        if (d) found.push_back(d);
    return found;
  }

 private:
  static int rankOf(int type) {
    constexpr int kOrder[7] = {7, 8, 9, 4, 5, 6, TAG_CREATE_HALVEX};
    for (int i = 0; i < 7; ++i)
      if (kOrder[i] == type) return i;
    return -1;
  }
  std::unordered_map<std::string, std::array<CTDeviceDescriptor*, 7>> m_byName;
};

void joinGroup(CTDeviceDescriptor& device, const CVrrpGroupDescriptor& g) {
  // The lists are reset before filling, so members of a former group do not remain.
  device.m_vrrpMembers.Reset();
  for (const auto& m : g.m_members.GetValues()) device.m_vrrpMembers.AddValue(m);
  device.m_vrrpMaster.Reset();
  if (g.m_master.IsSet()) device.m_vrrpMaster.SetValue(g.m_master.GetValue());
  device.m_vrrpIdA.Replace(g.m_firstIdA);
  device.m_vrrpAddressA.Replace(g.m_firstAddressA);
  device.m_vrrpMaskA.Replace(g.m_firstMaskA);
  device.m_vrrpIdB.Replace(g.m_firstIdB);
  device.m_vrrpAddressB.Replace(g.m_firstAddressB);
  device.m_vrrpMaskB.Replace(g.m_firstMaskB);
  // Reset even when the group gives no value, so that an address from a former group is not kept.
  device.m_vrrpAddressIpsec.Reset();
  if (g.m_virtualAddressIpsec.IsSet()) device.m_vrrpAddressIpsec.SetValue(g.m_virtualAddressIpsec.GetValue());
  device.m_vrrpMaskIpsec.Reset();
  if (g.m_virtualMaskIpsec.IsSet()) device.m_vrrpMaskIpsec.SetValue(g.m_virtualMaskIpsec.GetValue());
  device.m_vrrpVlans.AppendList(g.m_vrrpVlans.GetValues());
}

// Takes the group commands in script order and writes their settings into the member devices, so a
// deletion can free devices for a creation further down. It changes the devices in place and moves
// nothing.
bool distributeVrrpGroups(int registry) {
  // The device list does not change while the groups are handed out.
  const DevicesByName devices(registry);
  // Keeps one name index alive for the lookups made while the groups are handed out.
  const CDescriptorLookupPass lookups;
  for (const auto& cmd : GetRegistry(registry)[LIST_VRRP]) {
    auto* create = dynamic_cast<CVrrpGroupDescriptor*>(cmd.get());
    const CParameterStringList& members = membersOf(*cmd);
    bool skipRest = false;
    for (const auto& member : members.GetValues()) {
      for (CTDeviceDescriptor* device : devices.named(member)) {
        auto* halvex = device->GetType() == TAG_CREATE_HALVEX ? static_cast<COsmalDescriptor*>(device) : nullptr;
        if (halvex) halvex->ClearPortVrrpFlags();
        if (!create) {
          // A deletion takes effect just where its member list equals the one the device holds.
          if (device->m_vrrpMembers == members) {
            if (halvex)
              halvex->ClearVrrpGroup();
            else
              device->ResetVrrpValues();
          } else {
            std::string names;
            for (const auto& m : members.GetValues()) names += m + ' ';
            ShowScriptMessage(IDS_SCRIPT_VRRP_DELETE, {names}, true);
            // A mismatch is a warning: the remaining members of this command are skipped, and the
            // work goes on with the next command.
            skipRest = true;
            break;
          }
          continue;
        }
        if (!device->m_vrrpMembers.IsEmpty()) {
          // A device already in a group may change to another one only when early commands were
          // seen; otherwise this is an error.
          if (!HasEarlyCommands()) return fail(IDS_SCRIPT_VRRP_MEMBER_TWICE, {member});
          // This has to be a copy, because the loop may remove entries from the device's own list.
          // If A leaves the group A, B for a new group A, C, then B is left with B alone before A
          // takes over the new list.
          const auto former = device->m_vrrpMembers.GetValues();
          for (const auto& peerName : former)
            for (CTDeviceDescriptor* peer : devices.named(peerName))
              peer->m_vrrpMembers.Remove(device->m_name.GetValue());
        }
        if (halvex) {
          if (!halvex->TakeVrrpGroup(*create)) return false;
        } else {
          joinGroup(*device, *create);
        }
      }
      if (skipRest) break;
    }
  }
  return true;
}

}  // namespace

// Works like the network check: references are verified against the per-type lists first, and just
// then are the commands moved to the security side list.
bool CheckSecurityDescriptors(int registry) {
  auto& reg = GetRegistry(registry);
  const NameIndex zephProfiles = indexByName({&reg[LIST_SECURITY_PROFILES]});
  const NameIndex hostProfiles = indexByName({&reg[LIST_HOST_PROFILES]});
  // 1-3: profiles.
  struct ProfileCheck {
    ERegistryList commands;
    const NameIndex& profiles;
    unsigned message;
  };
  for (const ProfileCheck& c : {ProfileCheck{LIST_SET_SECURITY_ZEPH, zephProfiles, IDS_SCRIPT_ZEPH_PROFILE},
                                ProfileCheck{LIST_SET_SECURITY_HALVEX, zephProfiles, IDS_SCRIPT_OSMAL_PROFILE},
                                ProfileCheck{LIST_SET_SECURITY_HOST, hostProfiles, IDS_SCRIPT_HOST_PROFILE}})
    for (const auto& d : reg[c.commands]) {
      // Zeph and halvex settings are both read through the zeph descriptor class, and their
      // profiles are sought in the same index; hosts have their own class and index.
      const CParameterString& p = c.commands == LIST_SET_SECURITY_HOST
                                      ? static_cast<CSetSecurityHostDescriptor*>(d.get())->m_securityPolicyProfile
                                      : static_cast<CSetSecurityZephDescriptor*>(d.get())->m_securityPolicyProfile;
      if (p.IsSet() && !c.profiles.count(p.GetValue())) return fail(c.message, {p.GetValue(), d->m_name.GetValue()});
    }
  // 4: the domain of every add_to_domain.
  const NameIndex domains = indexByName({&reg[LIST_DOMAINS]});
  std::unordered_map<std::string, std::vector<CAddToDomainDescriptor*>> members;
  for (const auto& d : reg[LIST_ADD_TO_DOMAIN]) {
    auto* a = static_cast<CAddToDomainDescriptor*>(d.get());
    // Groups the add_to_domain commands by domain, so that declares examines just those of the
    // domain in question.
    members[a->m_name.GetValue()].push_back(a);
    if (a->m_name.IsSet() && !domains.count(a->m_name.GetValue()))
      return fail(IDS_SCRIPT_DOMAIN_UNDECLARED, {a->m_name.GetValue()});
  }
  // With asBehind, the object's parent counts as well. If host1 behind fw1 was added to a domain,
  // fw1 is accepted as a root device there but not as a server.
  auto declares = [&](const std::string& domain, const std::string& object, bool asBehind) {
    for (const CAddToDomainDescriptor* a : members[domain])
      if (a->m_object.GetValue() == object || (asBehind && a->m_behind.GetValue() == object)) return true;
    return false;
  };
  auto checkDomain = [&](const std::string& domain, const CParameterStringList& roots, const CParameterString& server) {
    if (roots.IsSet())
      for (const auto& r : roots.GetValues())
        if (!declares(domain, r, true)) return fail(IDS_SCRIPT_ROOT_DEVICE, {r, domain});
    return true;
  };
  auto checkServer = [&](const std::string& domain, const CParameterString& server) {
    if (server.IsSet() && !declares(domain, server.GetValue(), false))
      return fail(IDS_SCRIPT_SERVER, {server.GetValue(), domain});
    return true;
  };
  // 5-8: root devices and servers of the domains.
  for (const auto& d : reg[LIST_DOMAINS]) {
    auto* dom = static_cast<CDomainDescriptor*>(d.get());
    if (!checkDomain(dom->m_name.GetValue(), dom->m_addRootDevice, dom->m_addServer)) return false;
  }
  // A second loop, so root device errors of all declared domains are reported before server
  // errors.
  for (const auto& d : reg[LIST_DOMAINS]) {
    auto* dom = static_cast<CDomainDescriptor*>(d.get());
    if (!checkServer(dom->m_name.GetValue(), dom->m_addServer)) return false;
  }
  for (const auto& d : reg[LIST_SET_SECURITY_DOMAIN]) {
    auto* dom = static_cast<CSetSecurityDomainDescriptor*>(d.get());
    if (!checkDomain(dom->m_name.GetValue(), dom->m_addRootDevice, dom->m_addServer)) return false;
  }
  for (const auto& d : reg[LIST_SET_SECURITY_DOMAIN]) {
    auto* dom = static_cast<CSetSecurityDomainDescriptor*>(d.get());
    if (!checkServer(dom->m_name.GetValue(), dom->m_addServer)) return false;
  }
  // 9-10: order and duplicates.
  auto& side = reg[LIST_SECURITY_SIDE];
  const std::size_t firstNew = side.size();
  // Domains and profiles go ahead of the settings that refer to them, and this order is kept when
  // the commands are applied.
  for (auto list : {LIST_DOMAINS, LIST_SECURITY_PROFILES, LIST_HOST_PROFILES, LIST_SET_SECURITY_ZEPH,
                    LIST_SET_SECURITY_HALVEX, LIST_SET_SECURITY_HOST, LIST_SET_SECURITY_MANAGER})
    moveAll(reg[list], side);
  if (!checkDuplicates(side, firstNew, false, [](const CObjDescriptorHeader& a, const CObjDescriptorHeader& b) {
        return sameSideDuplicate(a, b, {TAG_SET_SECURITY_POLICY_ZEPH, TAG_SET_SECURITY_POLICY_HALVEX,
                                        TAG_SET_SECURITY_POLICY_HOST, TAG_SET_SECURITY_POLICY_MANAGER});
      }))
    return false;
  // 11-12.
  moveAll(reg[LIST_ADD_TO_DOMAIN], side);
  // Domain settings carry the domain's name too, so they are compared just among themselves. Two
  // for one domain clash when both stand on the same side of the processing start.
  const std::size_t firstDomainSetting = side.size();
  moveAll(reg[LIST_SET_SECURITY_DOMAIN], side);
  if (!checkDuplicates(side, firstDomainSetting, false, [](const CObjDescriptorHeader& a, const CObjDescriptorHeader& b) {
        return a.m_afterProcessingStart == b.m_afterProcessingStart;
      }))
    return false;
  // 13.
  moveAll(reg[LIST_ADD_TO_SPECIAL_DOMAIN], side);
  moveAll(reg[LIST_QOS], side);
  return true;
}

// Runs the first pass over the whole list before the second begins. A command that fails stops the
// run and clears the registry. The list is chosen by the apply type, not by the type of the file
// read.
bool ApplyDescriptors(int registry, bool clearWhenDone) {
  auto& s = state();
  CDescriptorList* list = s.applyType == "network"           ? &GetNetworkSideList(registry)
                          : s.applyType == "security_policy" ? &GetSecuritySideList(registry)
                                                             : nullptr;
  if (!list || list->empty()) return fail(IDS_SCRIPT_EMPTY, {});
  // Pairs BeginApply with EndApply on every way out of the function; copying is barred so that
  // EndApply runs once.
  struct Applying {
    explicit Applying(CScriptApplyHost& h) : host(h) { host.BeginApply(); }
    ~Applying() { host.EndApply(); }
    Applying(const Applying&) = delete;
    Applying& operator=(const Applying&) = delete;
    CScriptApplyHost& host;
  } applying{GetScriptApplyHost()};
  const CNamedItemIndex named;
  // The hosts' security commands and the systems' creations change no device's lists of servers:
  // over a run of them the journal keeps what it read of the devices.
  struct DeviceJournalHold {
    // Remembers the last request, so the host is called only on a change. Being declared after
    // applying, this object is destroyed first, and the hold is released before EndApply.
    bool held = false;
    void set(bool hold) {
      if (hold != held) GetScriptApplyHost().HoldDeviceJournal(held = hold);
    }
    ~DeviceJournalHold() { set(false); }
  } deviceJournal;
  for (int pass : {1, 2})
    for (const auto& d : *list) {
      // Over a run of host, host, system and device in pass 1, the hold begins at the first host
      // and ends before the device is applied. In pass 2 it is never set.
      deviceJournal.set(pass == 1 && (dynamic_cast<const CSetSecurityHostDescriptor*>(d.get()) ||
                                      dynamic_cast<const CSystemDescriptor*>(d.get())));
      // Apply must not add to or remove from the side list, which is being iterated.
      if (!d->Apply(registry, pass)) {
        deviceJournal.set(false);
        ClearRegistry(registry, true);
        return false;
      }
    }
  deviceJournal.set(false);
  // The document's processing after the second pass.
  if (!GetScriptApplyHost().PostImportProcessing(registry)) return false;
  if (clearWhenDone) {
    ClearRegistry(registry, true);
  } else {
    // The commands stay in the registry for further use, while the settings go back to the same
    // values that ClearRegistry gives them.
    ResetReaderState();
    s.applyType.clear();
    s.reuseBaseKeys = 1;
    s.earlyCommands = 0;
  }
  return true;
}

// Empties both the per-type and the side lists. The open command is closed whichever registry is
// given, as there is one for both. Without resetReader the file type, the expected type and the
// processing start are kept; the script names stay in either case.
void ClearRegistry(int registry, bool resetReader) {
  auto& s = state();
  EndCurrentCreation();
  for (auto& list : GetRegistry(registry)) list.clear();
  if (resetReader) ResetReaderState();
  s.applyType.clear();
  s.reuseBaseKeys = 1;
  s.earlyCommands = 0;
}

// After this the expected type has to be set again before SetFileConfigurationType can accept the
// next file.
void ResetReaderState() {
  auto& s = state();
  s.fileType.clear();
  s.expectedType.clear();
  s.processingStarted = 0;
}


void SetExpectedConfigurationType(const std::string& type) { state().expectedType = type; }
void SetApplyConfigurationType(const std::string& type) { state().applyType = type; }
std::string GetApplyConfigurationType() { return state().applyType; }
std::string GetFileConfigurationType() { return state().fileType; }

// On a mismatch the file type already stored is left as it was.
bool SetFileConfigurationType(const std::string& value) {
  if (value != state().expectedType) return fail(IDS_SCRIPT_UNEXPECTED_TYPE, {value});
  state().fileType = value;
  return true;
}

bool IsProcessingStarted() { return state().processingStarted != 0; }
void SetProcessingStarted() { state().processingStarted = 1; }
// Goes back to 0 in ClearRegistry and at the end of a successful ApplyDescriptors, not in
// ResetReaderState.
bool HasEarlyCommands() { return state().earlyCommands != 0; }
void SetEarlyCommands() { state().earlyCommands = 1; }
int GetReuseBaseKeys() { return state().reuseBaseKeys; }
void SetReuseBaseKeys(int value) { state().reuseBaseKeys = value; }
// Hands out the shared list itself, so changes made by a caller last.
std::vector<std::string>& GetScriptNameList() { return state().scriptNames; }
