/*
 * Holds the program-wide document state, such as tree roots, retry lists, operation markers and
 * registered views, and the document that saves, closes, marks, cuts and resets on top of it.
 * Accessor functions hand out references into a single shared instance, so a change made through
 * one is seen by the others. A change to an object goes from UpdateObjectItems through its tree
 * items to UpdateObjectItemCallback, which finds the view by the item's root and repaints, bolds
 * or releases the item there. A reset has to drop stored device and item pointers along with the
 * trees they point into.
 */
#include "document/document.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/mirrorfile.h"
#include "document/resource.h"
#include "document_internal.h"
#include "document/modelhost.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "model/system.h"
#include "model/xelobject.h"
#include "model/zephdevice.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "document/selectivedisplay.h"

using nbx::archive::DiskFile;
using nbx::archive::FileException;

namespace {

constexpr int kSaveRight = 92;

// ---- Program-wide values ----

struct Values {
  // Slots 0 to 3 hold the trees that a reset may delete; slot 4 also answers for slot numbers out
  // of range in DocumentRoot.
  CXelTreeItem* roots[5] = {};
  CRetryList retry[16];
  std::vector<std::uint32_t> reserved;
  std::vector<CXelTreeItem*> pending;
  std::map<std::uint32_t, std::vector<CXelTreeItem*>> itemLists;
  FamilySoftwareState families[4];
  DocumentValues values;
  OperationMarkers markers;
  // Indexed directly by view kind 1 to 4, so element 0 stays null.
  CDocumentView* views[5] = {};
  CDocumentServices* services = nullptr;
};
// Allocated on first use and not deleted, so references into it stay valid even while static
// objects are destroyed at exit.
Values& values() {
  static auto* v = new Values;
  return *v;
}

CDocumentServices& defaultServices() {
  static CDocumentServices s;
  return s;
}

}  // namespace

void ReportFileError(const FileException& error, bool saving) {
  ReportFileErrorCause(error.cause(), error.fileName(), saving);
}

// ---- Services and views ----

void CDocumentServices::SetActiveView(int kind) { SetMainFrameActiveView(kind); }
int CDocumentServices::GetCryptoSlotCount() { return ::GetCryptoSlotCount(); }
// _Exit ends the process at once, without running static destructors or atexit handlers, so files
// must be closed before this call.
void CDocumentServices::ExitProgram(int code) { std::_Exit(code); }

CDocumentServices& GetDocumentServices() {
  CDocumentServices* s = values().services;
  return s ? *s : defaultServices();
}
// The pointer is borrowed and must outlive its use; passing null brings the default services back.
void SetDocumentServices(CDocumentServices* services) { values().services = services; }

void SetDocumentView(int kind, CDocumentView* view) {
  if (kind >= 1 && kind <= 4) values().views[kind] = view;
}
CDocumentView* GetDocumentView(int kind) { return kind >= 1 && kind <= 4 ? values().views[kind] : nullptr; }

// Remembers the views it put on hold, so the destructor releases exactly those even if
// SetDocumentView changes a slot meanwhile. The remembered views must outlive this object.
CViewRemovalHold::CViewRemovalHold() {
  for (int kind = 1; kind <= 4; ++kind)
    if ((m_views[kind] = values().views[kind])) m_views[kind]->HoldRemovals(true);
}
CViewRemovalHold::~CViewRemovalHold() {
  for (int kind = 1; kind <= 4; ++kind)
    if (m_views[kind]) m_views[kind]->HoldRemovals(false);
}

// An item belongs to the view kind whose root slot holds the top of its tree. A null item or a
// tree outside the four slots gives 0, for which GetDocumentView returns null.
int GetViewKindOfTreeItem(CXelTreeItem* item) {
  if (!item) return 0;
  CXelTreeItem* root = item->GetRoot();
  Values& v = values();
  if (root == v.roots[RootSlotTopology]) return 1;
  if (root == v.roots[RootSlotDomain]) return 2;
  if (root == v.roots[RootSlotRealDomain]) return 3;
  if (root == v.roots[RootSlotRealTopology]) return 4;
  return 0;
}
CDocumentView* GetViewOfTreeItem(CXelTreeItem* item) { return GetDocumentView(GetViewKindOfTreeItem(item)); }

// ---- Program-wide values ----

CXelTreeItem*& DocumentRoot(int slot) { return values().roots[slot >= 0 && slot < 5 ? slot : 4]; }

// Maps codes 1 to 17 onto 16 lists: code 7 gives index 6, code 8 also gives 6, and code 17 gives
// 15. Any other code gets a shared dummy list, emptied on each such call so that entries added to
// it do not carry over.
CRetryList& GetRetryList(int code) {
  static CRetryList none;
  if (code < 1 || code > 17) {
    none.clear();
    return none;
  }
  // Codes 7 and 8 share one list.
  return values().retry[code <= 7 ? code - 1 : code - 2];
}
std::vector<std::uint32_t>& GetReservedDeviceList() { return values().reserved; }
std::vector<CXelTreeItem*>& GetPendingTreeItems() { return values().pending; }
std::map<std::uint32_t, std::vector<CXelTreeItem*>>& GetTreeItemListMap() { return values().itemLists; }
// The mask keeps the index within the four entries by wrapping, so family 5 reads entry 1.
FamilySoftwareState& GetFamilySoftwareState(int family) { return values().families[family & 3]; }
DocumentValues& GetDocumentValues() { return values().values; }
CQuendalDocument* ProgramDocument() { return AppDocument(); }
int IsGroupsFileInProgress() { return IsReadingGroupsFile(); }
int IsClearingViews() { return g_nContentsClearing ? 1 : 0; }

// Has to be called for a device that goes away on its own, because the retry lists hold bare
// pointers. ClearViewRootsAndSpecialObjects does the same for all devices at once.
void ForgetDestroyedDevice(CZephDevice* device) {
  for (CRetryList& list : values().retry) std::erase(list, device);
  RemoveDeviceFromSelectiveDisplayFamilies(device);
}
// A stored version of 0 means none is set, and the current format version is used instead.
int DocumentModelVersion() {
  const std::uint32_t v = values().values.currentFileVersion;
  return v ? static_cast<int>(v) : static_cast<int>(kCurrentFileFormatVersion);
}
// Views 1 and 2 belong to the normal plane, 3 and 4 to the real one, so either view of a plane
// leads to the same root. Without an active view the result is null.
static CXelTreeItem* rootOfActivePlane(int normalSlot, int realSlot) {
  switch (GetActiveViewKind()) {
    case 1: case 2: return values().roots[normalSlot];
    case 3: case 4: return values().roots[realSlot];
    default: return nullptr;
  }
}
CXelTreeItem* GetActiveDomainRootItem() { return rootOfActivePlane(RootSlotDomain, RootSlotRealDomain); }
CXelTreeItem* GetActiveTopologyRootItem() { return rootOfActivePlane(RootSlotTopology, RootSlotRealTopology); }
// View kinds: 1 topology, 2 domain, 3 real domain, 4 real topology.
CXelTreeItem* GetActiveViewRootItem() {
  switch (GetActiveViewKind()) {
    case 1: return values().roots[RootSlotTopology];
    case 2: return values().roots[RootSlotDomain];
    case 3: return values().roots[RootSlotRealDomain];
    case 4: return values().roots[RootSlotRealTopology];
    default: return nullptr;
  }
}
OperationMarkers& GetOperationMarkers() { return values().markers; }

// Only planes 1 and 2 have a list; the 0 that activePlane returns without an active view ends up
// as null here.
CObjectList<CVpnClientGroup>* GetClientGroupListOfPlane(int plane) {
  return plane == 1 || plane == 2 ? GetSecondClientGroupList(plane) : nullptr;
}
CObjectList<CVpnQuilGroup>* GetQuilGroupListOfPlane(int plane) {
  return plane == 1 || plane == 2 ? GetSecondQuilGroupList(plane) : nullptr;
}
static int activePlane() {
  const int kind = GetActiveViewKind();
  return kind == 1 || kind == 2 ? 1 : kind == 3 || kind == 4 ? 2 : 0;
}
CObjectList<CVpnClientGroup>* GetActiveClientGroupList() { return GetClientGroupListOfPlane(activePlane()); }
CObjectList<CVpnQuilGroup>* GetActiveQuilGroupList() { return GetQuilGroupListOfPlane(activePlane()); }

int IsDeviceOperationInProgress() {
  const OperationMarkers& m = values().markers;
  return m.update || m.selectedUpdate || m.polling || m.changeSystemKeys || m.softwareUpdate || m.reserved[0] || m.reserved[1] ||
                 m.reserved[2] || m.reserved[3]
             ? 1
             : 0;
}
int IsScriptImportInProgress() { return values().markers.scriptImport; }
// Wider than IsDeviceOperationInProgress: script imports, script commands and background work
// count as well.
int IsDocumentOperationInProgress() {
  return IsDeviceOperationInProgress() || IsScriptImportInProgress() || values().markers.background ||
                 values().markers.scriptCommand ||
                 AppBackgroundOperationRunning()
             ? 1
             : 0;
}

// ---- The document ----

CQuendalDocument::CQuendalDocument() {
  // The roots are program-wide and not members, so they are nulled first; the reset that follows
  // then deletes no tree through them.
  for (int slot = 0; slot < 5; ++slot) DocumentRoot(slot) = nullptr;
  ClearViewRootsAndSpecialObjects();
}

CQuendalDocument::~CQuendalDocument() = default;

// The change count only grows: clearing the flag leaves it alone, so it can show that something
// changed between two moments.
void CQuendalDocument::SetModifiedFlag(int modified) {
  if (modified) ++m_changeCount;
  m_modified = modified;
  GetDocumentServices().OnUpdateFrameTitle();
}

void CQuendalDocument::DeleteContents() { ClearViewRootsAndSpecialObjects(); }

int CQuendalDocument::OnNewDocument() {
  m_newDocument = 1;
  SetPathName(AppDocumentPath());
  // A new document starts out modified, so CanCloseFrame asks about it before the program closes.
  SetModifiedFlag(1);
  return 1;
}

std::unique_ptr<CQuendalMirrorFile> CQuendalDocument::GetFile(const std::string& name, unsigned flags,
                                                              FileException* error) {
  auto file = std::make_unique<CQuendalMirrorFile>(flags);
  if (!file->Open(name, flags, error)) return nullptr;
  return file;
}

// Takes ownership, so the file object is destroyed on return whether it was closed or aborted. A
// null file is accepted and ignored.
void CQuendalDocument::ReleaseFile(std::unique_ptr<CQuendalMirrorFile> file, bool abort) {
  if (!file) return;
  if (abort)
    file->Abort();
  else
    file->Close();
}

// Hands out the current index and advances it round the slots: with 3 slots, index 0 is followed
// by 1, 2 and then 0 again. A slot count of zero or less resets the next index to 0, which also
// avoids any division.
int CQuendalDocument::NextCryptoSessionIndex() {
  const int index = static_cast<int>(m_nextSessionIndex);
  const int count = GetDocumentServices().GetCryptoSlotCount();
  m_nextSessionIndex = count > 0 && index + 1 < count ? static_cast<std::uint32_t>(index + 1) : 0;
  return index;
}

// Settles the groups file name before the save: an empty name becomes the document path plus
// "grp", while the kNoGroupsFile marker becomes an empty name. The marker is therefore used up by
// one call, and SaveModified relies on that.
void CQuendalDocument::SaveConfiguration() {
  const std::string groupsPath = AppDocumentPath() + "grp";
  GetDocumentServices().SetWaitCursor(true);
  if (m_groupsFileName.empty())
    m_groupsFileName = groupsPath;
  else if (m_groupsFileName == kNoGroupsFile)
    m_groupsFileName.clear();
  OnSaveDocument(GetPathName());
  GetDocumentServices().SetWaitCursor(false);
}

// Returns 1 if the frame may close and 0 if a running operation or the user's answer prevents it.
int CQuendalDocument::CanCloseFrame() {
  const OperationMarkers& m = values().markers;
  if (m.update || m.polling || m.newKeysUpdate || m.changeSystemKeys || m.softwareUpdate || m.background ||
      m.scriptImport || m.reserved[0] || m.reserved[1] || m.reserved[2]) {
    DocumentMessageBox(IDS_EXIT_NOT_ALLOWED, nbx::ui::kMbOk | nbx::ui::kMbIconError);
    return 0;
  }
  CDocumentServices& services = GetDocumentServices();
  if (services.IsTftpServerRunning()) {
    if (DocumentMessageBox(IDS_ABORT_DEVICE_UPDATE, nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes) return 0;
    services.StopTftpServer();
  }
  if (IsModified()) {
    // With the save right, No closes without saving and Cancel keeps the program open. Without it,
    // the question is only whether to leave unsaved, and No keeps the program open.
    if (services.GetCurrentUserCommandRights(kSaveRight) == 1) {
      const int answer = DocumentMessageBox(IDS_SAVE_CONFIGURATION, nbx::ui::kMbYesNoCancel);
      if (answer == nbx::ui::kIdCancel) return 0;
      if (answer == nbx::ui::kIdYes) SaveConfiguration();
    } else if (DocumentMessageBox(IDS_EXIT_WITHOUT_SAVE_RIGHT, nbx::ui::kMbYesNo) == nbx::ui::kIdNo) {
      return 0;
    }
  }
  SetOpeningDocument(1);
  services.SetWaitCursor(true);
  return 1;
}

// Saves without asking, and returns 1 whether or not anything was written. A device that still
// needs an update is enough to cause a save, even if the document itself is unmodified.
int CQuendalDocument::SaveModified() {
  bool pending = false;
  if (CZephDevice::List* list = CZephDevice::GetList())
    for (CZephDevice* d : *list)
      if (d->IsUpdateNeededFirst(0)) {
        pending = true;
        break;
      }
  if (!IsModified() && !pending) return 1;
  std::string saved;
  if (!IsModified()) {
    // For a save caused by devices alone, the marker makes SaveConfiguration run with an empty
    // groups file name; the name kept here is put back afterwards.
    saved = m_groupsFileName;
    m_groupsFileName = kNoGroupsFile;
  }
  // The save right is needed only for changes to the document; pending device state is written
  // without it.
  if (GetDocumentServices().GetCurrentUserCommandRights(kSaveRight) == 1 || !IsModified()) SaveConfiguration();
  m_groupsFileName = saved;
  return 1;
}

// ---- Views ----

void CQuendalDocument::UpdateAllViews(long hint) {
  for (int kind = 1; kind <= 4; ++kind)
    if (CDocumentView* view = values().views[kind]) view->OnUpdate(hint);
}

int CQuendalDocument::RefreshAllViews() {
  UpdateAllViews(1);
  return 1;
}

namespace {
struct ItemsContext {
  CQuendalDocument* document;
  int operation;
  CVpnObject* context;
};
int updateItem(CXelTreeItem* root, CXelTreeItem* item, void* p) {
  auto* c = static_cast<ItemsContext*>(p);
  return UpdateObjectItemCallback(c->document, root, item, c->operation, c->context);
}
}  // namespace

// Applies one operation to each tree item of the object; the operation numbers are the hints of
// UpdateObjectItemCallback. A null object counts as success.
int CQuendalDocument::UpdateObjectItems(CVpnObject* object, int operation, CVpnObject* context) {
  if (!object) return 1;
  std::vector<CXelObject*> objects{object};
  // Bold on and off extend to other systems of the same name, compared by text, so that same-named
  // systems are marked and unmarked together.
  if ((operation == 2 || operation == 3) && object->GetTypeCode() == kTypeSystem) {
    auto* system = static_cast<CVpnSystem*>(object);
    CVpnSystem::List* list = system->IsAnySystem() ? GetConfigSystemList() : CVpnSystem::GetList();
    const char* name = object->GetName() ? object->GetName() : "";
    if (list)
      for (CVpnSystem* s : *list)
        if (s != object && s->GetName() && std::strcmp(s->GetName(), name) == 0) objects.push_back(s);
  }
  ItemsContext c{this, operation, context};
  int result = 1;
  // The &= does not stop early: later objects are still handled after a failure, and a single 0
  // makes the result 0.
  for (CXelObject* o : objects) result &= o->ForEachTreeItemOfAllRoots(updateItem, &c);
  return result;
}

// Hint 1 repaints, 2 sets bold, 3 clears bold and 4 releases the item from its view; other hints
// return 0. An item without a view or handle has nothing to show, so it skips the switch and
// returns 1.
int UpdateObjectItemCallback(CQuendalDocument* document, CXelTreeItem* keyItem, CXelTreeItem* viewItem, int hint,
                             CVpnObject* context) {
  constexpr unsigned kBold = 0x10;
  CDocumentView* view = GetViewOfTreeItem(keyItem);
  void* handle = viewItem ? viewItem->GetTreeItemHandle() : nullptr;
  CXelObject* object = viewItem ? viewItem->GetObject() : nullptr;
  if (view && handle) {
    switch (hint) {
      case 1:
        if (view->HasItemRect(handle)) view->InvalidateItem(handle);
        return 1;
      case 2:
        view->SetItemState(handle, kBold, kBold);
        return 1;
      case 3:
        view->SetItemState(handle, 0, kBold);
        return 1;
      case 4: {
        CXelTreeItem* parent = viewItem->GetParent();
        CXelObject* parentObject = parent ? parent->GetObject() : nullptr;
        CXelObject* keyObject = keyItem ? keyItem->GetObject() : nullptr;
        const bool underInternet = keyObject && keyObject->GetTypeCode() == kTypeInternet;
        if (!object) return 1;
        if (object->GetTypeCode() != kTypeManager) {
          // A context limits the release to items directly below that object; items under other
          // parents are left in place.
          if (context) {
            if (parentObject != context) return 1;
          } else if (object->GetTypeCode() == kTypeDevice && !underInternet) {
            // Must come before ReleaseItem, because it walks up the item's ancestors to find the
            // domain.
            document->RemoveDomainRootDevice(viewItem);
          }
        } else {
          auto* manager = static_cast<CVpnBaseManager*>(object);
          // For a manager where IsYrt is false, context is not an object at all: it carries the
          // address of the one tree item to release, and only that address is compared. Otherwise
          // it is the parent object, as for other types.
          if (manager->IsYrt() ? parentObject != context
                               : reinterpret_cast<void*>(context) != reinterpret_cast<void*>(viewItem))
            return 1;
        }
        view->ReleaseItem(viewItem);
        return 1;
      }
      default:
        return 0;
    }
  }
  // Reached for items that no view shows. When a device goes from a tree rooted at a manager, a
  // mark or cut on it is dropped here, so the document does not go on pointing at it.
  if (hint == 4 && object && object->GetTypeCode() == kTypeDevice && keyItem && keyItem->GetObject() &&
      keyItem->GetObject()->GetTypeCode() == kTypeManager) {
    if (document->GetMarkedObject() == object) document->MarkObjectInstances(3, nullptr);
    if (document->GetCutObject() == object) document->SetCutItem(0, nullptr);
  }
  return 1;
}

void CQuendalDocument::RemoveDomainRootDevice(CXelTreeItem* item) {
  if (!item || !item->GetObject()) return;
  // A device shown below a tunnel or forward is not a root entry of the domain, so removing that
  // item must leave the domain's list unchanged.
  if (item->FindAncestorOfType(kTypeTunnel, 0) || item->FindAncestorOfType(kTypeForward, 0)) return;
  CXelTreeItem* domainItem = item->FindAncestorOfType(kTypeDomain, 0);
  if (!domainItem) return;
  auto* domain = static_cast<CVpnDomain*>(domainItem->GetObject());
  auto& roots = domain->GetRootDevices();
  for (auto it = roots.begin(); it != roots.end(); ++it)
    if (*it == item->GetObject()) {
      // Erasing invalidates the iterator, so the loop has to end here; one entry is removed per
      // call.
      roots.erase(it);
      return;
    }
}

// ---- Marks and cut ----

CXelObject* CQuendalDocument::GetMarkedObject() const { return m_markedItem ? m_markedItem->GetObject() : nullptr; }
CXelObject* CQuendalDocument::GetCutObject() const { return m_cutItem ? m_cutItem->GetObject() : nullptr; }

// Falls back to the item itself when there is no further instance, which lets operation 4 of
// MarkObjectInstances detect a lone instance by comparing pointers.
static CXelTreeItem* nextInstance(CXelTreeItem* item, int previous) {
  CXelTreeItem* next = item ? item->FindPreviousOrNextItemOfObject(previous).second : nullptr;
  return next ? next : item;
}

// Operation 0 marks or toggles, 1 and 2 step to the next or previous instance, 3 removes the mark,
// 16 forgets it without touching the views, and 4 tells whether another instance exists.
int CQuendalDocument::MarkObjectInstances(int operation, CXelTreeItem* item) {
  auto* markedObject = static_cast<CVpnObject*>(GetMarkedObject());
  switch (operation) {
    case 0: {
      if (m_markedItem) {
        UpdateObjectItems(markedObject, 3, nullptr);
        const char* a = markedObject ? markedObject->GetName() : nullptr;
        const char* b = item && item->GetObject() ? item->GetObject()->GetName() : nullptr;
        // Names are compared instead of pointers, since marking also covers systems of the same
        // name. Marking "A" and then another item named "A" switches the mark off.
        if (a && b && std::strcmp(a, b) == 0) {
          m_markedItem = nullptr;
          return 1;
        }
      }
      m_markedItem = item;
      if (item) UpdateObjectItems(static_cast<CVpnObject*>(item->GetObject()), 2, nullptr);
      return 1;
    }
    case 1:
    case 2: {
      if (!m_markedItem) return 1;
      // Stepping starts from the caller's item if it shows the marked object, otherwise from the
      // item reached last.
      if (item && item->GetObject() == markedObject) m_markedItem = item;
      CXelTreeItem* next = nextInstance(m_markedItem, operation == 2);
      if (int kind = GetViewKindOfTreeItem(next)) {
        GetDocumentServices().SetActiveView(kind);
        if (CDocumentView* view = GetDocumentView(kind))
          if (next->GetTreeItemHandle()) view->SelectItem(next->GetTreeItemHandle());
      }
      m_markedItem = next;
      return 1;
    }
    case 3:
      // The bold state has to be cleared while the marked object is still known, so the pointer is
      // nulled afterwards.
      if (m_markedItem) UpdateObjectItems(markedObject, 3, nullptr);
      m_markedItem = nullptr;
      return 1;
    case 16:
      m_markedItem = nullptr;
      return 1;
    case 4:
      return m_markedItem && nextInstance(m_markedItem, 0) != m_markedItem ? 1 : 0;
    default:
      return 0;
  }
}

// Clears the cut state of the previous item, then applies the given state to the new one; only the
// kCut bit is affected, so 4 sets it and 0 clears it. The repaint covers other items of the same
// object too. A null item ends the cut and empties the clipboard.
int CQuendalDocument::SetCutItem(unsigned state, CXelTreeItem* item) {
  constexpr unsigned kCut = 4;
  if (m_cutItem) {
    if (CDocumentView* view = GetViewOfTreeItem(m_cutItem); view && m_cutItem->GetTreeItemHandle()) {
      view->SetItemState(m_cutItem->GetTreeItemHandle(), 0, kCut);
      UpdateObjectItems(static_cast<CVpnObject*>(m_cutItem->GetObject()), 1, nullptr);
    }
  }
  m_cutItem = item;
  if (item) {
    if (CDocumentView* view = GetViewOfTreeItem(item); view && item->GetTreeItemHandle()) {
      view->SetItemState(item->GetTreeItemHandle(), state, kCut);
      UpdateObjectItems(static_cast<CVpnObject*>(item->GetObject()), 1, nullptr);
    }
  } else {
    GetDocumentServices().EmptyClipboard();
  }
  return 1;
}

// ---- Reset ----

namespace {
constexpr std::size_t kTrapHeaderBytes = 8;
constexpr std::size_t kTrapEntryBytes = 168;
constexpr std::size_t kTrapEntries = 5000;

// Frees every entry of the trap table shared with the relay, under its mutex; nothing to do
// while no table is open.
void freeTrapTable() {
  using namespace nbx::win;
  HANDLE mapping = nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_ALL_ACCESS, FALSE, "Local\\NbxTSSharedMemFile");
  if (!mapping) return;
  // A size of 0 maps the whole section; the code below needs at least 8 + 5000 * 168 = 840008
  // bytes of it.
  void* view = nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0);
  HANDLE mutex = OpenMutex(MUTEX_ALL_ACCESS, FALSE, "Local\\NbxTSMutex");
  if (view && mutex) {
    const DWORD wait = WaitForSingleObject(mutex, 10000);
    // An abandoned mutex still passes ownership to this thread, so it is handled like a normal
    // wait and must be released. After a timeout of ten seconds the table is left as it is.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED_0) {
      auto* bytes = static_cast<unsigned char*>(view);
      std::memset(bytes + 4, 0, 4);  // the count of used entries
      std::memset(bytes + kTrapHeaderBytes, 0, kTrapEntries * kTrapEntryBytes);
      ReleaseMutex(mutex);
    }
  }
  if (mutex) CloseHandle(mutex);
  if (view) nbx::ipc::UnmapViewOfFile(view);
  CloseHandle(mapping);
}
}  // namespace

// Returns the document and the program-wide values to their empty state. The order matters:
// pointers to items and devices are dropped first, then the trees go, then the special objects.
void CQuendalDocument::ClearViewRootsAndSpecialObjects() {
  m_markedItem = nullptr;
  m_cutItem = nullptr;
  Values& v = values();
  // The devices go with the trees: nothing the document keeps may point at them afterwards.
  std::vector<CZephDevice*> devices;
  for (int kind = 1; kind <= 2; ++kind)
    if (CZephDevice::List* list = CZephDevice::GetListOfKind(kind)) devices.insert(devices.end(), list->begin(), list->end());
  // A sorted copy allows a binary search for each retry entry, while the first vector keeps the
  // order of the device lists.
  std::vector<CZephDevice*> going = devices;
  std::sort(going.begin(), going.end());
  for (CRetryList& list : v.retry)
    std::erase_if(list, [&](CZephDevice* d) { return std::binary_search(going.begin(), going.end(), d); });
  for (CZephDevice* d : devices) RemoveDeviceFromSelectiveDisplayFamilies(d);
  // The views empty themselves under the flag; trees no view shows go with them.
  g_nContentsClearing = 1;
  UpdateAllViews(0x8000);
  // Pending items hang in no view, so their subtrees are deleted directly before the list forgets
  // them.
  for (CXelTreeItem* item : v.pending) item->DeleteSubtree();
  v.pending.clear();
  v.itemLists.clear();
  for (int slot = 0; slot < 4; ++slot) {
    CXelTreeItem*& root = v.roots[slot];
    bool shown = false;
    for (int kind = 1; kind <= 4; ++kind)
      if (v.views[kind] && root && v.views[kind]->GetRootItem() == root) shown = true;
    // A root that a view still reports as its own is left to that view; deleting it here would
    // leave the view with a dangling pointer.
    if (root && !shown) root->DeleteSubtree();
  }
  freeTrapTable();
  // Covers all five slots, whereas the loop above deletes trees only for slots 0 to 3; slot 4 is
  // merely nulled.
  for (int slot = 0; slot < 5; ++slot) {
    v.roots[slot] = nullptr;
  }
  // The flag stays up while the special objects go.
  CXelTunnel::DeleteInstance();
  CXelForward::DeleteInstance();
  DeleteAnySystem();
  DeletePendingManager();
  DeleteInternet();
  g_nContentsClearing = 0;
}
