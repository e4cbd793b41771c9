/*
 * Implements the security domain: its numbering, membership in the program-wide lists, storage,
 * display and the tree queries that depend on it. There is one list for kind 1 and one for kind 2;
 * the constructor and Serialize add a domain, and the destructor takes it out of both. Automatic
 * numbers start at 33, and 0 marks a domain that got no number. Both server pointers are changed
 * through one helper that keeps a shared reference count per system. The callbacks at the end find
 * the domain above a tree item and answer from its settings.
 */
#include "model/domain.h"

#include <algorithm>
#include <unordered_map>

#include "model/classlist.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/system.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVpnDomain, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
// Does not check the kind. Callers here pass 1 or 2; GetListOfKind is the checked way in and gives
// null for other kinds.
CVpnDomain::List& domainList(int kind) {
  return ProgramWideList<CVpnDomain::List>(kind);
}
// The class of the root devices in a file; the device family registers it.
const nbx::archive::ClassInfo* rootDeviceClass() {
  // Looked up by name, so this code needs no declaration of the device class. If the class is not
  // registered, the general object class is used instead.
  const nbx::archive::ClassInfo* c = nbx::archive::ClassInfo::FromName("CZephDevice");
  return c ? c : nbx::archive::classOf<CVpnObject>();
}
}  // namespace

// View kinds 1 and 2 share list 1, and 3 and 4 share list 2. The result 0 means no list, which
// GetListOfKind turns into null.
int GetCurrentListKind() {
  switch (GetActiveViewKind()) {
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    default: return 0;
  }
}

// Compares the device pointers without regard to order, by sorting copies. Repeats count: a, a, b
// is not equal to a, b, b.
bool CRootDevicesList::operator==(const CRootDevicesList& other) const {
  if (size() != other.size()) return false;
  std::vector<CVpnObject*> a(begin(), end()), b(other.begin(), other.end());
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

void CRootDevicesList::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteCount(static_cast<std::uint32_t>(size()));
    for (CVpnObject* d : *this) ar.WriteObject(d);
  } else {
    // Reading replaces the content; without this the devices read would be added to those already
    // present.
    clear();
    for (std::uint32_t n = ar.ReadCount(); n > 0; --n)
      push_back(static_cast<CVpnObject*>(ar.ReadObject(rootDeviceClass())));
  }
}

CVpnDomain::List* CVpnDomain::GetListOfKind(int kind) { return kind == 1 || kind == 2 ? &domainList(kind) : nullptr; }
CVpnDomain::List* CVpnDomain::GetList() const { return GetListOfKind(m_listKind); }
CVpnDomain::List* GetDomainViewDomainList() { return &domainList(1); }

CVpnDomain::CVpnDomain() { m_roles = 1; }

CVpnDomain::CVpnDomain(const std::string& name, std::uint16_t securityType, const std::uint32_t* requestedNumber)
    : m_name(name), m_securityType(securityType), m_newDomainMark(0) {
  m_roles = 1;
  // With no active view kind this still selects 2, so the number is checked against list 2, while
  // the join below uses the current kind and adds the domain to no list.
  m_listKind = GetCurrentListKind() == 1 ? 1 : 2;
  if (requestedNumber) {
    m_number = *requestedNumber;
    for (CVpnDomain* d : domainList(m_listKind))
      if (d->m_number == m_number) {
        // A number already in use is replaced by 0. The domain then joins no list, and Create
        // reports the failure as null.
        m_number = 0;
        break;
      }
  } else {
    m_number = GetNextFreeNumber();
  }
  if (m_number != 0) {
    // The domain joins the list in force (none when no view kind is active).
    if (List* l = GetListOfKind(GetCurrentListKind())) l->push_back(this);
  }
}

namespace {
// How many references (selected server, OCSP server) the domains hold to each system, by address
// only: a system that no domain names need not look through the domains when it goes.
std::unordered_map<const CVpnSystem*, int>& serverReferences() {
  // The map is never deleted, so a domain destroyed during program exit can still release its
  // references.
  static auto* references = new std::unordered_map<const CVpnSystem*, int>;
  return *references;
}
// Moves one reference from the old system to the new one, keeping the slot and the counts in step.
// A system that is both role server and OCSP server of one domain counts 2, so clearing one slot
// leaves it still named.
void moveServerReference(CVpnSystem*& slot, CVpnSystem* s) {
  if (slot == s) return;
  auto& references = serverReferences();
  if (slot) {
    auto it = references.find(slot);
    // The entry must go when its count reaches zero, because NamesServer tests for the presence of
    // an entry and not for its value.
    if (it != references.end() && --it->second <= 0) references.erase(it);
  }
  if (s) ++references[s];
  slot = s;
}
}  // namespace

void CVpnDomain::SetOcspPrimaryServer(CVpnSystem* s) { moveServerReference(m_ocspServer, s); }
void CVpnDomain::SetRoleServer(CVpnSystem* s) { moveServerReference(m_selectedServer, s); }
bool CVpnDomain::NamesServer(const CVpnSystem* s) { return serverReferences().count(s) != 0; }

CVpnDomain::~CVpnDomain() {
  // Both slots are emptied through the setters so that the shared counts drop; otherwise
  // NamesServer would go on reporting these systems.
  SetRoleServer(nullptr);
  SetOcspPrimaryServer(nullptr);
  // Both lists are searched instead of relying on m_listKind, since the list a domain joined
  // depends on the view active at that time.
  for (int k = 1; k <= 2; ++k) domainList(k).remove(this);
  // Objects keep no reference to a domain that is gone.
  m_rootDevices.clear();
}

void CVpnDomain::join(int kind) {
  // Reading runs once per object: no duplicate check.
  if (List* l = GetListOfKind(kind)) l->push_back(this);
}

// Gives null if the requested number is taken in the list or is 0. The rejected domain was never
// added to a list, so it can simply be deleted.
CVpnDomain* CVpnDomain::Create(const std::string& name, std::uint16_t securityType, const std::uint32_t* requested) {
  auto* d = new CVpnDomain(name, securityType, requested);
  if (d->m_number == 0) {
    delete d;
    return nullptr;
  }
  return d;
}

// Gives the lowest unused number from 33 up in the domain's own list, or in list 1 if no kind is
// set. With 33, 34 and 36 in use, slots 0, 1 and 3 are marked, slot 2 is free and the result is
// 35.
std::uint32_t CVpnDomain::GetNextFreeNumber() const {
  const List* l = GetListOfKind(m_listKind ? m_listKind : 1);
  // One pass: the numbers from 33 on that are taken, then the lowest gap.
  static thread_local std::vector<bool> taken;
  // One slot more than there are domains guarantees a gap, as n domains can take at most n
  // numbers. The buffer is reused between calls, so assign must also reset the old marks.
  taken.assign(l->size() + 1, false);
  // The domain itself is skipped because it may already be listed, as when Serialize joins it
  // before asking for a number. Numbers below 33 or past the last slot cannot affect the lowest
  // gap.
  for (CVpnDomain* d : *l)
    if (d != this && d->m_number >= 33 && d->m_number - 33 < taken.size()) taken[d->m_number - 33] = true;
  std::uint32_t i = 0;
  while (i < taken.size() && taken[i]) ++i;
  return 33 + i;
}

CVpnDomain* CVpnDomain::CreateTemporaryCopy(CVpnDomain* s) {
  CVpnDomain* d = nullptr;
  try {
    // This constructor adds the new domain to the current list, which is why it is removed from
    // the lists right afterwards.
    d = new CVpnDomain(s->m_name, s->m_securityType);
  } catch (const std::bad_alloc&) {
    ModelText::message(IDS_COPY_DOMAIN_ERROR, nbx::ui::kMbIconError);
    return nullptr;
  }
  // A working copy stays out of the domain lists.
  for (int k = 1; k <= 2; ++k) domainList(k).remove(d);
  d->m_newDomainMark = s->m_newDomainMark;
  d->CopyTreeItemMap(*s);
  d->m_roles = s->m_roles;
  d->RaiseHighestDomainNumber(s->GetHighestDomainNumber());
  std::copy(std::begin(s->m_bitmap), std::end(s->m_bitmap), std::begin(d->m_bitmap));
  d->m_listKind = s->m_listKind;
  d->m_transparentDevices = s->m_transparentDevices;
  d->m_keysCombination = s->m_keysCombination;
  d->m_allProtocols = s->m_allProtocols;
  d->m_ike = s->m_ike;
  d->m_multicast = s->m_multicast;
  d->m_redGroup = s->m_redGroup;
  d->m_blackGroup = s->m_blackGroup;
  // The servers go through the setters, not plain assignment, so that the copy holds counted
  // references of its own, which its destructor releases.
  d->SetRoleServer(s->m_selectedServer);
  d->m_ocspPolicy = s->m_ocspPolicy;
  d->SetOcspPrimaryServer(s->m_ocspServer);
  d->SetRootDevices(s->m_rootDevices);
  d->m_comments = s->m_comments;
  return d;
}

// Searches only the list of the active view, so a domain of the other kind is not found. Without
// an active view kind the result is null.
CVpnDomain* CVpnDomain::FindByName(const std::string& name) {
  List* l = GetListOfKind(GetCurrentListKind());
  if (!l) return nullptr;
  for (CVpnDomain* d : *l)
    if (d->m_name == name) return d;
  return nullptr;
}

CVpnDomain* CVpnDomain::FindByNumber(std::uint32_t number) {
  List* l = GetListOfKind(GetCurrentListKind());
  if (!l) return nullptr;
  for (CVpnDomain* d : *l)
    if (d->m_number == number) return d;
  return nullptr;
}

int CVpnDomain::RemoveRootDevice(CVpnObject* device) {
  auto it = std::find(m_rootDevices.begin(), m_rootDevices.end(), device);
  if (it == m_rootDevices.end()) return 0;
  m_rootDevices.erase(it);
  return 1;
}

void CVpnDomain::SetRootDevices(const CRootDevicesList& list) {
  // Assigning a container from its own iterators is not allowed, so passing the domain's own list
  // must do nothing.
  if (&list == &m_rootDevices) return;
  m_rootDevices.assign(list.begin(), list.end());
}

void CVpnDomain::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_name << m_listKind << m_securityType << m_ocspPolicy << m_transparentDevices << m_keysCombination
       << m_allProtocols << m_ike << m_number;
    m_rootDevices.Serialize(ar);
    ar.WriteObject(m_selectedServer);
    ar.WriteObject(m_ocspServer);
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_name;
  // Versions 17 to 29 hold an extra value here. It is not kept, but it must be read so that the
  // next field starts at the right position.
  if (v >= 17 && v <= 29) {
    std::uint32_t dropped = 0;
    ar >> dropped;
  }
  if (v >= 13)
    ar >> m_listKind;
  else
    m_listKind = 1;
  // Needs m_listKind, which has just been read, and comes before the numbering below, which looks
  // through that same list.
  join(m_listKind);
  ar >> m_securityType;
  if (v >= 55) ar >> m_ocspPolicy;
  // Converts the old type numbers. The else matters together with the version 15 step below: type
  // 5 from version 7 becomes 8 here and stays 8, while type 5 from version 10 skips this block and
  // becomes 6.
  if (v < 8) {
    if (m_securityType == 4)
      m_securityType = 6;
    else if (m_securityType == 5)
      m_securityType = 8;
  }
  if (v < 15 && m_securityType == 5) m_securityType = 6;
  ar >> m_transparentDevices;
  if (v >= 9) {
    ar >> m_keysCombination >> m_allProtocols;
    if (v >= 45)
      ar >> m_ike;
    else
      m_ike = 0;
  } else {
    m_keysCombination = 1;
    m_allProtocols = 0;
    m_ike = 0;
  }
  m_rootDevices.clear();
  if (v < 12) {
    // These documents store no number and no root device, so the domain takes the lowest free
    // number among the domains in its list so far.
    m_number = 0;
    m_number = GetNextFreeNumber();
  } else {
    ar >> m_number;
    if (v >= 34) {
      m_rootDevices.Serialize(ar);
    } else {
      // Versions 12 to 33 store a single root device, which may be null; it becomes a list of one
      // or none.
      auto* device = static_cast<CVpnObject*>(ar.ReadObject(rootDeviceClass()));
      if (device) m_rootDevices.push_back(device);
    }
    // Older stored numbers are shifted up by 32, so a stored 1 becomes 33, the lowest number that
    // GetNextFreeNumber gives out.
    if (v <= 30) m_number += 32;
  }
  // Setting null for documents that lack a server also releases any reference the object already
  // held. Version 40, for instance, reads the role server but no OCSP server.
  SetRoleServer(v >= 35 ? ar.ReadObject<CVpnSystem>() : nullptr);
  SetOcspPrimaryServer(v >= 55 ? ar.ReadObject<CVpnSystem>() : nullptr);
}

std::string CVpnDomain::GetTypeName() const { return ModelText::text(IDS_TYPE_DOMAIN); }

// Ends with a line break because the tooltip puts the security text directly after it. Without
// roles the result is empty, so no blank line appears.
std::string CVpnDomain::GetDomainTypeText() const {
  if (m_roles == 0) return {};
  return ModelText::text(IDS_TIP_DOMAIN_TYPE) + RoleNamesOf(m_roles) + "\n";
}

void CVpnDomain::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    // The text is built in a buffer that outlives this call; the characters of a local string
    // would be gone on return.
    std::string& t = ToolTipBuffer();
    t = ModelText::text(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" + GetDomainTypeText();
    t += nbx::insertArgs(ModelText::text(IDS_TIP_SECURITY), {GetDomainSecurityTypeName(m_securityType)});
    if (m_keysCombination == 0) t += "\n" + ModelText::text(IDS_TIP_NO_KEYS_COMBINATION);
    if (m_allProtocols) t += "\n" + ModelText::text(IDS_TIP_ALL_PROTOCOLS);
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) {
    int image;
    // Relies on four consecutive images: add 1 if not centralized and 2 if there are transparent
    // devices. A domain with both uses the base plus 3.
    if (IsStandardDomain())
      image = kImageCentralizedDomain + (IsCentralized() ? 0 : 1) + (m_transparentDevices ? 2 : 0);
    else
      image = m_transparentDevices ? kImageTransparentRoleDomain : kImageRoleDomain;
    info.image = info.selectedImage = image;
  }
  if (info.mask & XelDisplayInfo::kColors) info.textColor = GetSecurityLevelColor(m_securityType);
}

int CVpnDomain::OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) {
  return OpenSheet("CVpnDomainPropertySheet", static_cast<std::uint16_t>(allowedSecurityTypes), parentWindow, startPage);
}

namespace {
// The answer starts as 1, so a domain without any systems accepts the role.
struct RoleCheck {
  CVpnDomain* domain;
  std::uint32_t role;
  int answer = 1;
};
// One system that shares no bit with the wanted role settles the answer. Returning 0 then stops
// the walk, and the caller's loop breaks on it too. Items without an object are passed over.
int systemHasRole(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* rc = static_cast<RoleCheck*>(ctx);
  auto* sys = static_cast<CVpnObject*>(item->GetObject());
  if (sys && (sys->GetRoles() & rc->role) == 0) {
    rc->answer = 0;
    return 0;
  }
  return 1;
}
// Makes no duplicate check: a system reached through two items is added twice.
int collectSystem(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  static_cast<std::vector<CVpnSystem*>*>(ctx)->push_back(static_cast<CVpnSystem*>(item->GetObject()));
  return 1;
}
}  // namespace

int CVpnDomain::CanSetSecurityFeature(std::uint32_t r) {
  // Role 1 has no condition on the domain itself. Roles 16 and 64 need security type 1, and other
  // values need a domain that is not centralized. In each case the member systems are checked
  // afterwards.
  if (r != 1) {
    if (r == 16 || r == 64) {
      if (m_securityType != 1) return 0;
    } else if (IsCentralized()) {
      return 0;
    }
  }
  CXelTreeItem* root = GetDomainViewRootItem();
  if (!root) return 1;
  // Through the domain's own items, so a working copy (which shares them) answers as the domain.
  RoleCheck rc{this, r};
  // Walks a copy of the item list, so a change to the domain's items during the walk cannot
  // invalidate the loop.
  if (const auto* items = GetTreeItems(root))
    for (CXelTreeItem* item : std::vector<CXelTreeItem*>(*items))
      if (!item->WalkSubtree(systemHasRole, 0x40000 | 0x1, &rc)) break;
  return rc.answer;
}

// Appends to the caller's list without clearing it, and leaves it untouched if there is no domain
// view.
void CVpnDomain::CollectMemberSystems(std::vector<CVpnSystem*>& list) {
  CXelTreeItem* root = GetDomainViewRootItem();
  if (!root) return;
  if (const auto* items = GetTreeItems(root))
    for (CXelTreeItem* item : std::vector<CXelTreeItem*>(*items)) item->WalkSubtree(collectSystem, 0x40000 | 0x1, &list);
}

// ---- Queries on the domain above an item -------------------------------------------------------

namespace {
// Null stands for a null item, no domain above it, or a domain item without an object; the queries
// below treat these alike.
CVpnDomain* domainAbove(CXelTreeItem* item) {
  CXelTreeItem* d = item ? item->FindAncestorOfType(kTypeDomain, 0) : nullptr;
  return d ? static_cast<CVpnDomain*>(d->GetObject()) : nullptr;
}
// Ends a search: returning 0 stops the walk, and the hit is recorded only if the caller passed a
// place for it. The Find queries return 1 to go on.
int setFound(void* ctx) {
  if (ctx) *static_cast<int*>(ctx) = 1;
  return 0;
}
}  // namespace

int IsOutsideAnyDomain(CXelTreeItem*, CXelTreeItem* item, void*) { return domainAbove(item) ? 0 : 1; }
// Gives 0 only for an item whose domain combines keys and has a level other than 1. An item
// outside any domain gives 1.
int IsNotInKeyCombinationDomain(CXelTreeItem*, CXelTreeItem* item, void*) {
  CVpnDomain* d = domainAbove(item);
  return d && d->GetSystemsDataKeysCombination() == 1 && d->GetSecurityLevel() != 1 ? 0 : 1;
}
// Returns the key combination flag itself, not its opposite, so a domain with flag 0 gives 0,
// while no domain gives 1.
int HasNoDomainOrKeyCombination(CXelTreeItem*, CXelTreeItem* item, void*) {
  CVpnDomain* d = domainAbove(item);
  return d ? static_cast<int>(d->GetSystemsDataKeysCombination()) : 1;
}
int IsNotInAllProtocolsDomain(CXelTreeItem*, CXelTreeItem* item, void*) {
  CVpnDomain* d = domainAbove(item);
  return !d || d->GetAllIpProtocolsSecurization() != 1 ? 1 : 0;
}
int IsNotInTransportDomain(CXelTreeItem*, CXelTreeItem* item, void*) {
  CVpnDomain* d = domainAbove(item);
  return d && (d->GetSecurityLevel() == 4 || d->GetSecurityLevel() == 5) ? 0 : 1;
}
int FindCipheringDomain(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  CVpnDomain* d = domainAbove(item);
  if (!d) return 1;
  // Level 3 is left out here and has its own query, FindCipherDomain; level 1 does not count as
  // ciphering either.
  switch (d->GetSecurityLevel()) {
    case 2: case 4: case 5: case 6: case 7: case 8: return setFound(ctx);
    default: return 1;
  }
}
int FindAesDomain(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  CVpnDomain* d = domainAbove(item);
  return d && (d->GetSecurityLevel() == 5 || d->GetSecurityLevel() == 7) ? setFound(ctx) : 1;
}
int FindCipherDomain(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  CVpnDomain* d = domainAbove(item);
  return d && d->GetSecurityLevel() == 3 ? setFound(ctx) : 1;
}
int FindNonForwardDomain(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  CVpnDomain* d = domainAbove(item);
  return d && d->GetSecurityLevel() != 1 ? setFound(ctx) : 1;
}
// Stores the handle of the first item under a root of known kind, then stops. Unlike setFound it
// does not test ctx, which must point to a pointer variable.
int GetViewItemOfRoot(CXelTreeItem* root, CXelTreeItem* item, void* ctx) {
  if (GetRootKindOfItem(root) < 0) return 1;
  *static_cast<void**>(ctx) = item->GetTreeItemHandle();
  return 0;
}
