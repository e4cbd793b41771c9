#pragma once
// What the sources of the moves share inside the library: their strings, the rights they ask, the
// roots of the planes and the table of item handles that the drag and clipboard records carry.
#include <cstdint>
#include <string>
#include <vector>

#include "app/commandids.h"
#include "app/helpers.h"
#include "platform/ui/moduletext.h"
#include "views/release.h"
#include "views/viewids.h"

class CXelObject;
class CXelTreeItem;
class CQuendalTreeView;

// The moves' strings are in views/viewids.h.

// The popup of a right drop.
enum : unsigned {
  IDR_POPUP_DROP = 150,
};

inline constexpr char kMoveStrings[] = "nbx_tree_views_moves";
void RegisterMoveStrings();
// The moves' strings and boxes.
using MoveText = nbx::ui::ModuleText<kMoveStrings, RegisterMoveStrings, AppTitle>;
// 1 only when the logged-in user holds the right.
bool HoldsRight(int right);
// The view showing that root (the main views and `self`), or null.
CQuendalTreeView* ViewOfRoot(CXelTreeItem* root, CQuendalTreeView* self);
// The root of the active view (its kind's document slot), and the plane of a view kind.
CXelTreeItem* ActiveViewRoot();
inline int PlaneOfKind(int kind) { return kind == 1 || kind == 4 ? 1 : kind == 2 || kind == 3 ? 2 : 0; }
// The object's type name (as a CVpnObject), empty for other objects.
std::string TypeNameOf(CXelObject* object);
// The item's object and its parent's, null for none.
CXelObject* ObjectOf(const CXelTreeItem* item);
CXelObject* ParentObjectOf(const CXelTreeItem* item);
// The tips off (the views told with hint 2), and back to the setting (hint 3: redrawn as well).
class CQuendalDocument;
void TipsOff(CQuendalDocument* document);
void TipsBack(CQuendalDocument* document);

// The records' item handles: 32-bit numbers standing for live view items of this console, and the
// token that tells its records from anyone else's.
std::uint32_t HandleOfItem(CXelTreeItem* item);
// The live item of a handle, or null (unknown handle, or the item is gone).
CXelTreeItem* ItemOfHandle(std::uint32_t handle);
const std::string& ConsoleToken();
// The clipboard record's and the drag record's mime type, named after the registered format.
extern const char* const kXelMimeType;

// The working values of one MoveOrCopyItem call.
struct MoveWork {
  CXelTreeItem* source = nullptr;
  CXelTreeItem* target = nullptr;
  CXelObject* sourceObject = nullptr;
  CXelObject* sourceParent = nullptr;  // objects of the parents' items
  CXelObject* targetObject = nullptr;
  CXelObject* targetParent = nullptr;
  CXelTreeItem* sourceParentItem = nullptr;
  CXelTreeItem* targetParentItem = nullptr;
  std::uint32_t sourceType = 0;
  std::uint32_t targetType = 0;
  int interactive = 1;
  bool realPlane = false;  // the target lies in a real view's tree
  CXelTreeItem* newParent = nullptr;
  CXelTreeItem* position = nullptr;  // TVI_FIRST_ITEM, TVI_LAST_ITEM or the item to follow
  CXelTreeItem* existing = nullptr;
  CXelTreeItem* newItem = nullptr;
  bool placed = false;
  bool journalled = false;
  bool markAll = false;
  std::vector<CXelTreeItem*> oldDomainItems;
  std::vector<CXelTreeItem*> itemsToDelete;
};
// The placement into the domain plane (source plane 1, target plane 2); false when refused.
bool PlaceIntoDomainPlane(MoveWork& w);
// The topology path of an item below the Internet, from the top down to the item.
std::vector<CXelTreeItem*> PathBelowInternet(CXelTreeItem* item);
// Finds or adds, from `anchor` down, an item for each object of `chain` (top down); the domain
// above `anchor` joins the domain lists of the devices and QUIL groups added and of the YRTs met,
// and counts the transparent devices added. The first item added (null for none), *parent the item
// above it; *last the item of the chain's last object.
CXelTreeItem* BuildChain(CXelTreeItem* anchor, const std::vector<CXelTreeItem*>& chain, CXelTreeItem** parent,
                         CXelTreeItem** last = nullptr);
