#include "scripts/consolehost.h"

#include <vector>

#include "app/accessors.h"
#include "document/document.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/objectparams.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/xelobject.h"
#include "views/treeview.h"

namespace {

// The drop effects and planes of the views' moves.
constexpr int kTopologyPlane = 1, kDomainPlane = 2, kCopyEffect = 1, kKeyStateLeftButton = 1;

void Activate(CQuendalTreeView* view, int kind) {
  if (view)
    ViewFrameHooks().ActivateView(view);
  SetMainFrameActiveView(kind);
}

// The shown items below a hidden item, the nearest ones only.
void CollectShownBelow(CXelTreeItem* item, std::vector<CXelTreeItem*>& out) {
  for (CXelTreeItem* c : item->GetChildren()) {
    if (c->GetTreeItemHandle())
      out.push_back(c);
    else
      CollectShownBelow(c, out);
  }
}

}  // namespace

CQuendalTreeView* CConsoleScriptApplyHost::ViewOf(CXelTreeItem* item) const {
  if (!item) return nullptr;
  CXelTreeItem* root = item->GetRoot();
  for (CQuendalTreeView* view : {GetMainTopologyView(), GetMainDomainView()})
    if (view && view->GetRootTreeItem() == root) return view;
  return nullptr;
}

// ---- the document's checks ----------------------------------------------------------------------

int CConsoleScriptApplyHost::CheckNewSystem(std::uint32_t address, const std::string& name, std::uint32_t mask) {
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
  if (!object || !view || !view->GetRootItem()) return CScriptApplyHost::InsertTopLevelItem(object);
  return view->AddObjectItem(view->GetRootItem(), object) != 0;
}

bool CConsoleScriptApplyHost::InsertDomainItem(CVpnDomain* domain) {
  CQuendalTreeView* view = GetMainDomainView();
  if (!domain || !view || !view->GetRootItem()) return CScriptApplyHost::InsertDomainItem(domain);
  return view->AddObjectItem(view->GetRootItem(), domain) != 0;
}

bool CConsoleScriptApplyHost::DropItem(CXelTreeItem* source, CXelTreeItem* target) {
  CQuendalTreeView* view = ViewOf(target);
  if (!view) return CScriptApplyHost::DropItem(source, target);
  const int plane = view == GetMainDomainView() ? kDomainPlane : kTopologyPlane;
  return view->MoveOrCopyItem(kTopologyPlane, plane, source, target, kCopyEffect, 0) != 0;
}

int CConsoleScriptApplyHost::CanDropItem(CXelTreeItem* source, CXelTreeItem* target) {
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
  if (!item) return;
  CDocumentView* view = GetViewOfTreeItem(item);
  if (!view) {
    item->DeleteSubtree();
    return;
  }
  // The children a hidden item's parent shows lose their control items first.
  if (!item->GetTreeItemHandle()) {
    std::vector<CXelTreeItem*> shown;
    CollectShownBelow(item, shown);
    for (CXelTreeItem* s : shown) view->ReleaseItem(s);
  }
  view->ReleaseItem(item);
}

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

void CConsoleScriptApplyHost::SetDomainSecurityType(CVpnDomain* domain, std::uint16_t level) {
  if (!m_document) return CScriptApplyHost::SetDomainSecurityType(domain, level);
  m_document->SetDomainSecurityType(domain, level);
}

std::uint16_t CConsoleScriptApplyHost::GetAllowedSecurityTypes(CXelTreeItem* domainItem) {
  if (!m_document) return CScriptApplyHost::GetAllowedSecurityTypes(domainItem);
  return m_document->GetAllowedSecurityTypes(domainItem, 1);
}

int CConsoleScriptApplyHost::IsZeph3PromiscuousEnabled() { return ::IsZeph3PromiscuousEnabled(); }

void CConsoleScriptApplyHost::MarkDevicesConcernedByObject(CVpnDevice* device) {
  if (device) ::MarkDevicesConcernedByObject(device, 1);
}

void CConsoleScriptApplyHost::SetModified() {
  if (m_document) m_document->SetModifiedFlag(1);
}

// ---- the journal ----------------------------------------------------------------------------------

CScriptJournalParams CConsoleScriptApplyHost::JournalParams(CXelObject* object) {
  return CScriptApplyHost::JournalParams(object);
}

void CConsoleScriptApplyHost::JournalCreate(const std::string& record, CXelObject* object) {
  CScriptApplyHost::JournalCreate(record, object);
}

void CConsoleScriptApplyHost::JournalModify(const std::string& record, CXelObject* object,
                                            const CScriptJournalParams& before, const CScriptJournalParams& after) {
  CScriptApplyHost::JournalModify(record, object, before, after);
}
