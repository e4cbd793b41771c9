/*
 * Applies a script to the running console: it checks new names and addresses with the document,
 * places objects in the tree views and writes the journal. Placement goes through the topology or
 * domain view, and falls back to CScriptApplyHost where the view or its item is not there.
 * BeginApply and EndApply bracket a run and hold the views' scrolling in between. For a
 * modification, JournalParams stores an object's parameters under a number, and JournalModify
 * later takes them back by that number to record before and after.
 */
#include "scripts/consolehost.h"

#include <QPointer>

#include <map>
#include <utility>
#include <vector>

#include "app/accessors.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "qjournal/writers.h"
#include "views/release.h"
#include "views/treeview.h"
#include "views/host.h"

namespace {

// The drop effects and planes of the views' moves.
constexpr int kTopologyPlane = 1, kDomainPlane = 2, kCopyEffect = 1, kKeyStateLeftButton = 1;

// The main frame is told the active kind even when the view does not exist. The kind is 1 for
// topology and 2 for domain.
void Activate(CQuendalTreeView* view, int kind) {
  if (view)
    ViewsHost().ActivateView(view);
  SetMainFrameActiveView(kind);
}

}  // namespace

// The script side carries only pairs of strings, so the real parameter lists wait here and the
// strings hold just their number.
struct CConsoleScriptApplyHost::JournalLists {
  std::map<unsigned, CParamsList> lists;
  unsigned next = 0;
};

// The views whose scrolling the apply holds.
struct CConsoleScriptApplyHost::HeldViews {
  // A QPointer turns null when its view is destroyed, so a view closed during the apply is skipped
  // at the end instead of being called.
  std::vector<QPointer<CQuendalTreeView>> views;
};

CConsoleScriptApplyHost::CConsoleScriptApplyHost(CQuendalDocument* document, bool appDocument)
    : m_document(document),
      m_appDocument(appDocument),
      m_lists(std::make_unique<JournalLists>()),
      m_held(std::make_unique<HeldViews>()) {}

CConsoleScriptApplyHost::CConsoleScriptApplyHost(CQuendalDocument* document)
    : CConsoleScriptApplyHost(document, false) {}

CConsoleScriptApplyHost::CConsoleScriptApplyHost() : CConsoleScriptApplyHost(nullptr, true) {}

// With the application flag set the document is looked up at each call, so the host follows a
// change of document. Otherwise it keeps the pointer it was given. Either may be null, and callers
// check.
CQuendalDocument* CConsoleScriptApplyHost::GetDocument() const {
  return m_appDocument ? GetAppDocument() : m_document;
}

// Defined here, where JournalLists and HeldViews are complete types, because the unique_ptr
// members need that to delete them.
CConsoleScriptApplyHost::~CConsoleScriptApplyHost() = default;

// An item belongs to the view whose root it shares. Items of any other tree give null, which
// callers take as the sign to use the base class.
CQuendalTreeView* CConsoleScriptApplyHost::ViewOf(CXelTreeItem* item) const {
  if (!item) return nullptr;
  CXelTreeItem* root = item->GetRoot();
  for (CQuendalTreeView* view : {GetMainTopologyView(), GetMainDomainView()})
    if (view && view->GetRootTreeItem() == root) return view;
  return nullptr;
}

// ---- the document's checks ----------------------------------------------------------------------

int CConsoleScriptApplyHost::CheckNewSystem(std::uint32_t address, const std::string& name, std::uint32_t mask) {
  // The document takes the mask before the name, the reverse of this interface's order. The same
  // holds for the subnet check below.
  return CQuendalDocument::CheckScriptSystemUnique(nullptr, address, mask, name);
}

int CConsoleScriptApplyHost::CheckNewSubnet(std::uint32_t address, const std::string& name, std::uint32_t mask) {
  return CQuendalDocument::CheckScriptSystemNameUnique(nullptr, address, mask, name);
}

int CConsoleScriptApplyHost::CheckManagerNameUnique(const std::string& name) {
  return CQuendalDocument::CheckManagerNameUnique(name);
}

int CConsoleScriptApplyHost::CheckManagerAddressUnique(std::uint32_t address) {
  return CQuendalDocument::CheckManagerAddressUnique(address);
}

int CConsoleScriptApplyHost::CheckNewSubManager(std::uint32_t address, const std::string& name) {
  return CQuendalDocument::CheckNewSubManager(nullptr, address, name);
}

int CConsoleScriptApplyHost::CheckNewYrt(std::uint32_t address, const std::string& name) {
  return CQuendalDocument::CheckNewYrt(nullptr, address, name);
}

int CConsoleScriptApplyHost::CheckNewDevice(std::uint32_t admin, std::uint32_t audit, std::uint32_t supervision,
                                            std::uint32_t a, std::uint32_t b, std::uint32_t ipsec,
                                            const std::string& name) {
  // The position in the array tells the document which address is which, so the order must stay
  // admin, audit, supervision, a, b, ipsec.
  const std::uint32_t addresses[6] = {admin, audit, supervision, a, b, ipsec};
  return CQuendalDocument::CheckScriptDeviceUnique(nullptr, addresses, name);
}

int CConsoleScriptApplyHost::CheckNewOsmalDevice(const COsmalConf& conf) {
  return CQuendalDocument::CheckScriptOsmalUnique(nullptr, conf);
}

int CConsoleScriptApplyHost::CheckDeviceAddressUnique(std::uint32_t address, bool devicesToo) {
  return CQuendalDocument::CheckDeviceAddressUnique(nullptr, address, devicesToo ? 1 : 0);
}

int CConsoleScriptApplyHost::CheckClientGroupNameUnique(const std::string& name) {
  return CQuendalDocument::CheckClientGroupNameUnique(nullptr, name);
}

int CConsoleScriptApplyHost::CheckQuilGroupNameUnique(const std::string& name) {
  return CQuendalDocument::CheckQuilGroupNameUnique(nullptr, name);
}

// ---- the views --------------------------------------------------------------------------------------

// The views scroll once, at the end, instead of laying their trees out again for every item shown.
void CConsoleScriptApplyHost::BeginApply() {
  for (CQuendalTreeView* view : {GetMainTopologyView(), GetMainDomainView()})
    if (view) {
      view->HoldScrolling(true);
      m_held->views.emplace_back(view);
    }
}

void CConsoleScriptApplyHost::EndApply() {
  // The list is emptied before the loop, so a second EndApply does nothing. The views released are
  // those held at the start, even if the main views have changed since.
  for (QPointer<CQuendalTreeView>& view : std::exchange(m_held->views, {}))
    if (view) view->HoldScrolling(false);
}

void CConsoleScriptApplyHost::ActivateTopologyView() { Activate(GetMainTopologyView(), 1); }

void CConsoleScriptApplyHost::ActivateDomainView() { Activate(GetMainDomainView(), 2); }

bool CConsoleScriptApplyHost::InsertObjectUnderItem(CXelObject* object, CXelTreeItem* parent) {
  if (!object || !parent) return false;
  CQuendalTreeView* view = ViewOf(parent);
  auto handle = static_cast<HTreeItem>(parent->GetTreeItemHandle());
  // A parent the view does not show (a hidden device) only gets the view item.
  if (!view || !handle) return CScriptApplyHost::InsertObjectUnderItem(object, parent);
  return view->AddObjectItem(handle, object) != 0;
}

bool CConsoleScriptApplyHost::InsertTopLevelItem(CXelObject* object) {
  CQuendalTreeView* view = GetMainTopologyView();
  // A view without a root item has nothing to hang the object on, so it is treated like a missing
  // view.
  if (!object || !view || !view->GetRootItem()) return CScriptApplyHost::InsertTopLevelItem(object);
  return view->AddObjectItem(view->GetRootItem(), object) != 0;
}

bool CConsoleScriptApplyHost::InsertDomainItem(CVpnDomain* domain) {
  CQuendalTreeView* view = GetMainDomainView();
  if (!domain || !view || !view->GetRootItem()) return CScriptApplyHost::InsertDomainItem(domain);
  return view->AddObjectItem(view->GetRootItem(), domain) != 0;
}

bool CConsoleScriptApplyHost::DropItem(CXelTreeItem* source, CXelTreeItem* target) {
  // The target's tree decides the plane. The source is always taken to come from the topology
  // plane, so a drop into the domain view counts as a move between planes.
  CQuendalTreeView* view = ViewOf(target);
  if (!view) return CScriptApplyHost::DropItem(source, target);
  const int plane = view == GetMainDomainView() ? kDomainPlane : kTopologyPlane;
  if (view->MoveOrCopyItem(kTopologyPlane, plane, source, target, kCopyEffect, 0)) return true;
  // The views answer 0 also for an object that already stands there, which counts as placed: a
  // refused drop changes nothing, so an item found there now was there before.
  if (!source || !source->GetObject() || !target) return false;
  // Dropping onto an item of the same type in the domain plane places the object beside it, not
  // below it, so the search then looks under the target's parent.
  CXelTreeItem* place = plane == kDomainPlane && source->GetObjectTypeCode() == target->GetObjectTypeCode()
                            ? target->GetParent()
                            : target;
  CXelObject* parent = source->GetParent() ? source->GetParent()->GetObject() : nullptr;
  return CQuendalTreeView::FindChildItemForObject(place, plane == kDomainPlane ? 1 : 0, source->GetObject(),
                                                  plane == kDomainPlane ? parent : nullptr) != nullptr;
}

int CConsoleScriptApplyHost::CanDropItem(CXelTreeItem* source, CXelTreeItem* target) {
  // Asks for the effect of a drop without carrying it out. The domain view is asked whatever tree
  // the target is in.
  CQuendalTreeView* view = GetMainDomainView();
  if (!view) return CScriptApplyHost::CanDropItem(source, target);
  return view->GetDropEffect(kTopologyPlane, kDomainPlane, source, target, kKeyStateLeftButton, 0);
}

bool CConsoleScriptApplyHost::CopyItem(CXelTreeItem* source, CXelTreeItem* target) {
  CQuendalTreeView* view = GetMainTopologyView();
  if (!view) return CScriptApplyHost::CopyItem(source, target);
  return view->CopyObjectBehind(source, target, 0) != 0;
}

void CConsoleScriptApplyHost::DeleteTreeItem(CXelTreeItem* item) {
  if (item) ReleaseAnywhere(item);
}

// False covers a missing list, a null group and a group already listed, so a group never enters
// the list twice through here.
bool CConsoleScriptApplyHost::AddToActiveClientGroupList(CVpnClientGroup* group) {
  CObjectList<CVpnClientGroup>* list = GetActiveClientGroupList();
  if (!list || !group || list->contains(group)) return false;
  list->push_back(group);
  return true;
}

bool CConsoleScriptApplyHost::AddToActiveQuilGroupList(CVpnQuilGroup* group) {
  CObjectList<CVpnQuilGroup>* list = GetActiveQuilGroupList();
  if (!list || !group || list->contains(group)) return false;
  list->push_back(group);
  return true;
}

// ---- domains, application ---------------------------------------------------------------------------

int CConsoleScriptApplyHost::CheckDomainNameLength(const std::string& name) {
  // The result is 0 only when the document refuses the name and no domain bears it. A name already
  // taken still gives 1, because this check is about the length.
  if (CQuendalDocument::CheckDomainNameUnique(nullptr, name)) return 1;
  // Refused without a message: another domain bears the name.
  return CVpnDomain::FindByName(name) ? 1 : 0;
}

void CConsoleScriptApplyHost::SetDomainSecurityType(CVpnDomain* domain, std::uint16_t level) {
  CQuendalDocument* document = GetDocument();
  if (!document) return CScriptApplyHost::SetDomainSecurityType(domain, level);
  document->SetDomainSecurityType(domain, level);
}

std::uint16_t CConsoleScriptApplyHost::GetAllowedSecurityTypes(CXelTreeItem* domainItem) {
  CQuendalDocument* document = GetDocument();
  if (!document) return CScriptApplyHost::GetAllowedSecurityTypes(domainItem);
  return document->GetAllowedSecurityTypes(domainItem, 1);
}

int CConsoleScriptApplyHost::IsZeph3PromiscuousEnabled() { return ::IsZeph3PromiscuousEnabled(); }

void CConsoleScriptApplyHost::MarkDevicesConcernedByObject(CVpnDevice* device) {
  if (device) ::MarkDevicesConcernedByObject(device, 1);
}

void CConsoleScriptApplyHost::SetModified() {
  if (CQuendalDocument* document = GetDocument()) document->SetModifiedFlag(1);
}

// ---- the journal ----------------------------------------------------------------------------------

namespace {

// The label under which a stored list's number travels. JournalModify recognises its own fields by
// it, so both must use this constant.
constexpr const char* kJournalListField = "journal list";
// Lists of commands that failed between the two halves are dropped once this many wait.
constexpr std::size_t kMaxWaitingLists = 64;

// The first matching type decides. An object of another type leaves the list as it was, which is
// empty for the callers here.
void BuildJournalParams(CXelObject* object, CParamsList* list) {
  if (auto* s = dynamic_cast<CVpnSystem*>(object)) return GetSystemJournalParams(s, list);
  if (auto* m = dynamic_cast<CVpnBaseManager*>(object)) return GetManagerJournalParams(m, list);
  if (auto* d = dynamic_cast<CVpnDevice*>(object)) return GetDeviceJournalParams(d, list);
  if (auto* g = dynamic_cast<CVpnClientGroup*>(object)) return GetClientGroupJournalParams(g, list);
  if (auto* q = dynamic_cast<CVpnQuilGroup*>(object)) return GetQuilClientGroupJournalParams(q, list);
  if (auto* d = dynamic_cast<CVpnDomain*>(object)) return GetDomainJournalParams(d, list);
}

}  // namespace

void CConsoleScriptApplyHost::HoldDeviceJournal(bool hold) { HoldSystemJournalDevices(hold); }

CScriptJournalParams CConsoleScriptApplyHost::JournalParams(CXelObject* object) {
  // A null object gives no fields, and JournalModify reads an empty "before" as that of a new
  // object.
  if (!object) return {};
  // The 65th waiting list clears the other 64. Numbers are never reused by this, so a command that
  // still holds number 10 finds nothing and gets a list built from the object as it is then.
  if (m_lists->lists.size() >= kMaxWaitingLists) m_lists->lists.clear();
  const unsigned key = ++m_lists->next;
  BuildJournalParams(object, &m_lists->lists[key]);
  return {{kJournalListField, std::to_string(key)}};
}

void CConsoleScriptApplyHost::JournalCreate(const std::string&, CXelObject* object) {
  // Only the object's type chooses the journal writer; the text argument is ignored. A domain has
  // no branch here and leaves no creation record.
  if (auto* s = dynamic_cast<CVpnSystem*>(object))
    JournalCreateSystemOrSubnet(s);
  else if (auto* m = dynamic_cast<CVpnBaseManager*>(object))
    JournalCreateSubmanagerOrYrt(m);
  else if (auto* d = dynamic_cast<CVpnDevice*>(object))
    JournalCreateDevice(d);
  else if (auto* g = dynamic_cast<CVpnClientGroup*>(object))
    JournalCreateClientGroup(g);
  else if (auto* q = dynamic_cast<CVpnQuilGroup*>(object))
    JournalCreateQuilClientGroup(q);
}

void CConsoleScriptApplyHost::JournalModify(const std::string&, CXelObject* object, const CScriptJournalParams& before,
                                            const CScriptJournalParams& after) {
  // A list of ours by its field, taken out of the waiting lists without a copy, or the object's list
  // built now (an empty "before" is a new object's).
  using Taken = decltype(m_lists->lists)::node_type;
  // The returned pointer leads into storage that the caller owns, either the extracted node or the
  // built list, so it stays valid until both lists have been written.
  auto take = [&](const CScriptJournalParams& fields, Taken& taken, CParamsList& built) -> CParamsList* {
    for (const auto& [label, value] : fields)
      if (label == kJournalListField)
        if (auto it = m_lists->lists.find(static_cast<unsigned>(std::stoul(value))); it != m_lists->lists.end()) {
          // Extracting removes the list from the waiting ones, so each number can be used once and
          // does not count towards the limit any more.
          taken = m_lists->lists.extract(it);
          return &taken.mapped();
        }
    // The two empty cases differ, and comparing addresses tells them apart: an empty "before"
    // stays an empty list, while an empty "after" is filled from the object's present state.
    if (!fields.empty() || &fields == &after) BuildJournalParams(object, &built);
    return &built;
  };
  Taken takenBefore, takenAfter;
  CParamsList builtBefore, builtAfter;
  CParamsList* b = take(before, takenBefore, builtBefore);
  CParamsList* a = take(after, takenAfter, builtAfter);
  // The order of the casts matches BuildJournalParams, so the writer chosen here fits the kind of
  // list that was built for the object.
  if (auto* s = dynamic_cast<CVpnSystem*>(object))
    JournalModifySystem(s, b, a);
  else if (auto* m = dynamic_cast<CVpnBaseManager*>(object))
    JournalModifySubmanagerOrYrt(m, b, a);
  else if (auto* d = dynamic_cast<CVpnDevice*>(object))
    JournalModifyZeph(d, b, a);
  else if (auto* g = dynamic_cast<CVpnClientGroup*>(object))
    JournalModifyClientGroup(g, b, a);
  else if (auto* q = dynamic_cast<CVpnQuilGroup*>(object))
    JournalModifyQuilClientGroup(q, b, a);
  else if (auto* dm = dynamic_cast<CVpnDomain*>(object))
    JournalModifyDomain(dm, b, a);
}
