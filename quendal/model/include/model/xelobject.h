#pragma once
// The root classes of the managed objects, their tree items and the organisational objects.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/resource.h"
#include "platform/archive/archive.h"

class CXelTreeItem;
class CXelObject;
class CVpnDomain;

// The record a view hands to CXelObject::GetDisplayInfo.
struct XelDisplayInfo {
  enum : std::uint32_t { kText = 0x1, kImage = 0x2, kSelectedImage = 0x4, kColors = 0x8, kToolTip = 0x10, kState = 0x100 };
  std::uint32_t mask = 0;
  const char* text = nullptr;
  int image = -1;
  int selectedImage = -1;
  std::uint32_t textColor = 0;
  std::uint32_t backColor = 0;
  const char* toolTip = nullptr;
  std::intptr_t context = 0;
  std::uint32_t state = 0;  // the tree item's state value the object asks for; 0: its own
};

// The program-wide buffer in which tool-tip texts are composed (valid until the next call).
std::string& ToolTipBuffer();

// Type codes.
enum : std::uint32_t {
  kTypeManager = 0,
  kTypeDevice = 1,
  kTypeClientGroup = 2,
  kTypeClient = 4,
  kTypeSystem = 0x100,
  kTypeQuilGroup = 0x110,
  kTypeDomain = 0x10000,
  kTypeInternet = 0x100000,
  kTypeTunnel = 0x10000000,
  kTypeChannelA = 0x10000010,
  kTypeChannelB = 0x10000020,
  kTypeForward = 0x20000000,
};

// A modeless object property sheet, as the model sees it. The sheets derive from it.
class CObjectPropertySheet {
 public:
  virtual ~CObjectPropertySheet() = default;
  virtual void Restore() = 0;  // shown with the restore command and made the active window
  virtual void Refresh() = 0;  // controls refreshed from the object's data
};
// Opens an object's sheet; registered by the sheets under the sheet's class name
// ("CVpnDomainPropertySheet", ...). A sheet that runs without blocking is made, created, shown and
// kept as the object's window (nothing when it cannot be made), result 0; a modal sheet runs to its
// end and gives its modified result. The arguments are those of CXelObject::OpenPropertySheet.
using PropertySheetFactory = int (*)(CXelObject* object, int allowedSecurityTypes, int parentWindow, int startPage);
void RegisterPropertySheetFactory(const std::string& sheetClass, PropertySheetFactory factory);

// Callback over an object's items: (root, item, context); 0 stops.
using TreeItemCallback = int (*)(CXelTreeItem* root, CXelTreeItem* item, void* context);

class CXelObject : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CXelObject)
 public:
  explicit CXelObject(std::uint32_t state = 0) : m_state(state) {}
  ~CXelObject() override;
  CXelObject(const CXelObject&) = delete;
  CXelObject& operator=(const CXelObject&) = delete;

  virtual std::uint32_t GetTypeCode() const { return 0; }
  virtual int IsOrgObject() const { return 0; }
  virtual const char* GetName() const { return nullptr; }
  // Opens or re-activates the object's sheet. `allowedSecurityTypes` is the bit set of the security
  // types selectable for the object (read by the domain and system sheets); `parentWindow` and
  // `startPage` go to the sheet. Non-zero when a modal sheet changed the object.
  virtual int OpenPropertySheet(int /*allowedSecurityTypes*/, int /*parentWindow*/, int /*startPage*/) { return 0; }
  virtual int CanModify() { return 1; }
  virtual int CanShowProperties() { return 1; }
  virtual int CanDelete(int) { return 1; }
  virtual void GetDisplayInfo(XelDisplayInfo&) {}

  std::uint32_t GetState() const { return m_state; }
  std::uint32_t ModifyStateBits(std::uint32_t remove, std::uint32_t add) {
    m_state = (m_state & ~remove) | add;
    return m_state;
  }

  int AddTreeItem(CXelTreeItem* root, CXelTreeItem* item);
  // May destroy the object (when its last item goes); then answers 0.
  int RemoveTreeItem(CXelTreeItem* root, CXelTreeItem* item);
  int GetTreeItemCount() const;
  int ForEachTreeItem(CXelTreeItem* root, TreeItemCallback callback, int inRoot, void* context);
  int ForEachTreeItemOfAllRoots(TreeItemCallback callback, void* context);
  void CopyTreeItemMap(const CXelObject& other);
  void RemoveAllTreeItems();
  // The items under one root (null when none).
  const std::vector<CXelTreeItem*>* GetTreeItems(CXelTreeItem* root) const;

  std::vector<CVpnDomain*>& GetDomainList() { return m_domains; }

 protected:
  struct RootList {
    CXelTreeItem* root;
    std::vector<CXelTreeItem*>* items;  // shared with copies made by CopyTreeItemMap
  };
  // The lists by root; the first two held in the object itself.
  class RootLists {
   public:
    RootList* begin() { return m_spilled ? m_heap.data() : m_inline; }
    RootList* end() { return begin() + size(); }
    const RootList* begin() const { return const_cast<RootLists*>(this)->begin(); }
    const RootList* end() const { return const_cast<RootLists*>(this)->end(); }
    std::size_t size() const { return m_spilled ? m_heap.size() : m_count; }
    bool empty() const { return size() == 0; }
    void push_back(const RootList& r);
    void erase(RootList* at);
    void clear() {
      m_count = 0;
      m_heap.clear();
      m_spilled = false;
    }

   private:
    static constexpr std::size_t kInline = 2;
    RootList m_inline[kInline] = {};
    std::size_t m_count = 0;       // used entries of m_inline
    bool m_spilled = false;        // the entries are in m_heap (from the first beyond kInline on)
    std::vector<RootList> m_heap;
  };
  // A list for a new root: one of the object's own when a root leaves it free, else a new one.
  std::vector<CXelTreeItem*>* newItemList();
  void releaseItemList(std::vector<CXelTreeItem*>* items);
  std::uint32_t m_state;
  RootLists m_treeItems;  // in the order of the roots' first items
  std::vector<CXelTreeItem*> m_ownItems[2];
  std::vector<CVpnDomain*> m_domains;
};

class CXelOrgObject : public CXelObject {
  NBX_DECLARE_CLASS(CXelOrgObject)
 public:
  CXelOrgObject() = default;
  virtual int GetOrgAttribute() const { return 0; }
  int IsOrgObject() const override { return 1; }
  int CanModify() override { return 0; }
  int CanShowProperties() override { return 0; }
  int CanDelete(int) override { return 0; }
  const char* GetName() const override { return m_name.c_str(); }
  void GetDisplayInfo(XelDisplayInfo& info) override;

 protected:
  CXelOrgObject(unsigned nameId, int image);
  std::string m_name;
  int m_image = 0;
};

class CXelChannel : public CXelOrgObject {
  NBX_DECLARE_CLASS(CXelChannel)
 protected:
  using CXelOrgObject::CXelOrgObject;
};

class CXelChannelA : public CXelChannel {
  NBX_DECLARE_CLASS(CXelChannelA)
 public:
  CXelChannelA();
  std::uint32_t GetTypeCode() const override { return kTypeChannelA; }
  static CXelChannelA* Create() { return new CXelChannelA; }
};

class CXelChannelB : public CXelChannel {
  NBX_DECLARE_CLASS(CXelChannelB)
 public:
  CXelChannelB();
  std::uint32_t GetTypeCode() const override { return kTypeChannelB; }
  static CXelChannelB* Create() { return new CXelChannelB; }
};

class CXelForward : public CXelOrgObject {
  NBX_DECLARE_CLASS(CXelForward)
 public:
  CXelForward();
  ~CXelForward() override;
  std::uint32_t GetTypeCode() const override { return kTypeForward; }
  static CXelForward* GetInstance();
  static void DeleteInstance();
};

class CXelTunnel : public CXelOrgObject {
  NBX_DECLARE_CLASS(CXelTunnel)
 public:
  CXelTunnel();
  ~CXelTunnel() override;
  std::uint32_t GetTypeCode() const override { return kTypeTunnel; }
  static CXelTunnel* GetInstance();
  static void DeleteInstance();
};

// Tree-control positions of CXelTreeItem::InsertChild.
inline CXelTreeItem* const TVI_FIRST_ITEM = reinterpret_cast<CXelTreeItem*>(static_cast<std::intptr_t>(-0xFFFF));
inline CXelTreeItem* const TVI_LAST_ITEM = reinterpret_cast<CXelTreeItem*>(static_cast<std::intptr_t>(-0xFFFE));

// Walk callback: (start item, visited item, context): nonzero on, 0 stop, -1 skip the subtree.
using WalkCallback = int (*)(CXelTreeItem* start, CXelTreeItem* item, void* context);

class CXelTreeItem : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CXelTreeItem)
  friend class CXelObject;

 public:
  using Position = std::size_t;  // 1-based; 0 is none
  CXelTreeItem() = default;
  CXelTreeItem(CXelObject* object, CXelTreeItem* parent);
  ~CXelTreeItem() override;
  CXelTreeItem(const CXelTreeItem&) = delete;
  CXelTreeItem& operator=(const CXelTreeItem&) = delete;

  void Serialize(nbx::archive::Archive& ar) override;
  virtual void DeleteSubtree();
  // Drops the links to the object, the parent and the children without touching them: the items
  // of a failed load are then destroyed one by one in any order.
  void ForgetLinks() {
    m_object = nullptr;
    m_parent = nullptr;
    m_children.clear();
  }
  // Items with a tree handle are handed to the deleter (the control deletes its item, then the
  // view runs DeleteSubtree); the others destroy themselves.
  virtual void DeleteSubtreeFromTree(void (*deleteControlItem)(void* handle, void* control), void* control);

  CXelObject* GetObject() const { return m_object; }
  CXelTreeItem* GetParent() const { return m_parent; }
  std::uint32_t GetObjectTypeCode() const { return m_object ? m_object->GetTypeCode() : 0; }
  CXelTreeItem* GetRoot();
  CXelTreeItem* FindAncestorOfType(std::uint32_t typeCode, int includeSelf);
  bool HasAncestor(const CXelTreeItem* item) const;

  Position InsertChild(CXelTreeItem* item, CXelTreeItem* position);
  CXelTreeItem* AddChild(CXelObject* object, CXelTreeItem* position = TVI_LAST_ITEM);
  CXelTreeItem* FindOrAddChild(CXelObject* object, CXelTreeItem* position = TVI_LAST_ITEM);
  void MoveChild(CXelTreeItem* item, CXelTreeItem* after);
  int RemoveChild(CXelTreeItem* item);
  int SetParent(CXelTreeItem* parent);
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  Position GetFirstChildPosition() const { return m_children.empty() ? 0 : 1; }
  CXelTreeItem* GetNextChild(Position& pos) const;
  const std::vector<CXelTreeItem*>& GetChildren() const { return m_children; }

  // Names the views use for the same operations.
  CXelTreeItem* GetParentItem() const { return m_parent; }
  CXelTreeItem* GetRootItem() { return GetRoot(); }
  int DetachChild(CXelTreeItem* item) { return RemoveChild(item); }
  int GetExpandState() const { return m_expandAction; }
  void SetExpandState(int action) { SetExpandAction(action); }

  int GetExpandAction() const { return m_expandAction; }
  void SetExpandAction(int action) {
    if (action == 1 || action == 2) m_expandAction = action;
  }
  void* GetTreeItemHandle() const { return m_handle; }
  void SetTreeItemHandle(void* handle) { m_handle = handle; }

  int IsShownBySelectiveDisplay(int flag);
  int IsShownBySelectiveDisplay();

  // Walks (Part of the traversal): see the model's walk helpers.
  int WalkSubtree(WalkCallback callback, std::uint32_t flags, void* context);
  int WalkSubtreeWithContext(WalkCallback callback, CXelObject* object, std::uint32_t flags, void* context);
  // The item of the same object before (previous 1) or after (0) this one, wrapping.
  std::pair<CXelTreeItem*, CXelTreeItem*> FindPreviousOrNextItemOfObject(int previous);

 private:
  int walk(CXelTreeItem* start, WalkCallback callback, std::uint32_t flags, void* context);
  // Tells an open CNamedItemIndex that `child` (and its subtree) now hangs under this item.
  void linked(CXelTreeItem* child);
  // Tells an open CNamedItemIndex that `child` no longer hangs under this item.
  void unlinked(CXelTreeItem* child);
  // Takes this item and its subtree out of an open CNamedItemIndex.
  void forgetInIndex();
  CXelObject* m_object = nullptr;
  CXelTreeItem* m_parent = nullptr;
  std::int32_t m_expandAction = 1;
  void* m_handle = nullptr;
  std::vector<CXelTreeItem*> m_children;
};

// Whether a walk with these flags visits an object of that type code.
bool WalkVisitsType(std::uint32_t flags, std::uint32_t typeCode);

// The first item of a deep walk of `root` (its descendants in walk order, the root left out) of
// the kinds of `flags` whose object is named `name` and, when `parentName` is not empty, whose
// parent's object bears that name; null when none. While a CNamedItemIndex is open the answer
// comes from an index by name of each tree asked, else from the walk.
CXelTreeItem* FindFirstNamedItem(CXelTreeItem* root, std::string_view name, std::uint32_t flags,
                                 std::string_view parentName = {});

// On the thread that changes the trees (an index opened inside another is the same one): while open, FindFirstNamedItem answers from an index by name of each
// tree it is asked about, built on first use and kept in step with the children lists (items linked,
// taken out, destroyed). An object renamed while the index is open needs Forget().
class CNamedItemIndex {
 public:
  CNamedItemIndex();
  ~CNamedItemIndex();
  CNamedItemIndex(const CNamedItemIndex&) = delete;
  CNamedItemIndex& operator=(const CNamedItemIndex&) = delete;
  // Drops every tree's index (they are built again on their next use).
  static void Forget();

 private:
  bool m_owner = false;  // false for an index opened inside another: the outer one goes on
};
CXelTreeItem* GetCommonAncestor(CXelTreeItem* a, CXelTreeItem* b);
CXelTreeItem* GetPathsToCommonAncestor(CXelTreeItem* a, std::vector<CXelTreeItem*>& listA, CXelTreeItem* b,
                                       std::vector<CXelTreeItem*>& listB);

class CVpnObject : public CXelObject {
  NBX_DECLARE_CLASS(CVpnObject)
 public:
  static constexpr int kBitmapWords = 40;
  explicit CVpnObject(std::uint32_t state = 0) : CXelObject(state) {}
  ~CVpnObject() override;

  void Serialize(nbx::archive::Archive& ar) override;
  virtual std::string GetTypeName() const { return {}; }

  std::uint32_t GetRoles() const { return m_roles; }
  int IsSyslogServer() const { return (m_roles & 0x2) != 0; }
  int IsDhcpServer() const { return (m_roles & 0x4) != 0; }
  int IsSupervisorServer() const { return (m_roles & 0x8) != 0; }
  int IsUpdateServer() const { return (m_roles & 0x10) != 0; }
  int IsAuditServer() const { return (m_roles & 0x20) != 0; }
  int HasNoRole() const { return m_roles == 0; }
  std::string GetServerRoleNames() const;

  void GetComments(std::string& out) const { out = m_comments; }
  const std::string& GetComments() const { return m_comments; }
  void SetComments(const std::string& text) { m_comments = text; }
  int IsDisplayed() const { return m_displayed; }
  void SetDisplayed(int flag) { m_displayed = flag; }

  const std::uint32_t* GetDomainBitmap() const { return m_bitmap; }
  void SetDomainBit(unsigned number);
  void ClearDomainBitmap();
  std::uint32_t GetHighestDomainNumber() const { return m_highestDomain; }
  void ClearHighestDomainNumber() { m_highestDomain = 0; }
  void RaiseHighestDomainNumber(std::uint32_t number) {
    if (number > m_highestDomain) m_highestDomain = number;
  }

  static void Delete(CVpnObject* object) { delete object; }
  void DestroyPropertySheet();
  void RefreshPropertySheet();
  CObjectPropertySheet* GetPropertySheet() const { return m_sheet; }
  // The object's one open window (a sheet or another modeless window); a window clears it when it closes.
  void SetPropertySheet(CObjectPropertySheet* window) { m_sheet = window; }

 protected:
  // The common pattern: restore an open sheet, else open one through RunSheet.
  int OpenSheet(const char* sheetClass, int allowedSecurityTypes, int parentWindow, int startPage);
  // Opens the sheet through the registered factory, whatever window is open; 0 when none is registered.
  int RunSheet(const char* sheetClass, int allowedSecurityTypes, int parentWindow, int startPage);

  CObjectPropertySheet* m_sheet = nullptr;
  std::uint32_t m_roles = 0;
  std::uint32_t m_bitmap[kBitmapWords] = {};
  std::uint32_t m_highestDomain = 0;
  std::string m_comments;
  std::int32_t m_displayed = 1;
};

// The role name of one role bit; empty for any other value.
std::string GetSecurityFeatureName(std::uint32_t bit);
// "'name' " for each role bit set, from 0x1 up to 0x40.
std::string RoleNamesOf(std::uint32_t roles);
