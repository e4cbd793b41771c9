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

class CXelObject;
class CXelTreeItem;
class CQuendalTreeView;

// The moves' strings.
enum : unsigned {
  IDS_MOVE_ONLY_SYSTEMS_COPIED = 119,
  IDS_MOVE_DROP_NOT_HALVEX_IKE = 190,
  IDS_MOVE_DROP_TWO_LEVELS_IKE = 9,
  IDS_MOVE_CONFIRM = 326,
  IDS_MOVE_ALREADY_IN = 327,
  IDS_MOVE_NO_CLIENT_CAPABILITY = 344,
  IDS_MOVE_CLIENTS_NOT_UPGRADED = 351,
  IDS_MOVE_NO_CLIPBOARD = 348,
  IDS_MOVE_CLIPBOARD_INVALID = 349,
  IDS_MOVE_CANNOT_PASTE = 350,
  IDS_MOVE_QUIL_NEEDS_IKE = 443,
  IDS_MOVE_NOT_ALLOWED_DRAG = 444,
  IDS_MOVE_NOT_ALLOWED_DOMAIN_ITEM = 456,
  IDS_MOVE_SYSTEM_NOT_FORWARD = 501,
  IDS_MOVE_NOT_ALLOWED_REORDER_TOPOLOGY = 507,
  IDS_MOVE_NOT_ALLOWED_DOMAIN_TOPOLOGY = 508,
  IDS_MOVE_NOT_ALLOWED_REORDER_DOMAIN = 509,
  IDS_MOVE_CIPHER_FILTERS = 671,
  IDS_MOVE_NOT_COMBINING = 672,
  IDS_MOVE_OCSP_TWO_SERVERS = 775,
  IDS_MOVE_GROUP_IKE = 776,
  IDS_MOVE_OCSP_HALVEX_ONLY = 777,
  IDS_MOVE_OCSP_ONE_DOMAIN = 778,
  IDS_MOVE_NOT_ALLOWED_SYSTEM = 61261,
  IDS_MOVE_NOT_ALLOWED_SUBNET = 61263,
  IDS_MOVE_NOT_ALLOWED_MANAGER = 61264,
  IDS_MOVE_KEYS_COMBINATION = 61272,
  IDS_MOVE_ONE_AUDIT_DOMAIN = 62282,
  IDS_MOVE_ONE_UPDATE_DOMAIN = 62283,
  IDS_MOVE_NO_AES = 62347,
  IDS_MOVE_COPY_TRANSPARENT = 62372,
  IDS_MOVE_ROLES = 62378,
  IDS_MOVE_FRONT_ENDS_NO_SYSTEMS = 62460,
  IDS_MOVE_FRONT_END_PROTECTS_SYSTEM = 62461,
  IDS_MOVE_NO_CASCADING = 62464,
  IDS_MOVE_YRT_TO_INTERNET = 62468,
  IDS_MOVE_SECURIZED_ON_INTERNET = 62469,
  IDS_MOVE_COPY_EXISTS = 62488,
  IDS_MOVE_EXISTS = 62492,
};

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
