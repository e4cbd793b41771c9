#pragma once
// The model's shared services: what it asks of the application, the document and the views (each
// call answered by the host in force, model/host.h), address texts, messages and maps. Nothing here
// includes Qt.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/base/address.h"
#include "platform/ui/moduletext.h"

class CXelTreeItem;
class CVpnObject;

// ---- Document ----------------------------------------------------------------------------------

constexpr int kCurrentDocumentVersion = 58;
// The format version of the document being read or written.
int GetDocumentVersion();

// The four root items of the document (null until set).
enum ERootKind { RootTopology = 0, RootDomain = 1, RootRealDomain = 2, RootRealTopology = 3 };
CXelTreeItem* GetTopologyViewRootItem();
CXelTreeItem* GetDomainViewRootItem();
CXelTreeItem* GetRealTopologyViewRootItem();
CXelTreeItem* GetRealDomainViewRootItem();
// The root kind of an item's root, or -1 for a root that is none of the four.
int GetRootKindOfItem(const CXelTreeItem* item);

// 1 while the document deletes its whole contents.
extern std::uint32_t g_nContentsClearing;
// Non-zero while a long operation runs; the objects then refuse modification and deletion.
int IsAnyOperationInProgress();
// Applies a display change to every tree item of the object (1 redraw).
void UpdateObjectItems(CVpnObject* object, int action, long extra = 0);
// Refreshes every open property sheet and object dialog.
void RefreshAllObjectWindows();
// Sets the document's modified flag.
void SetDocumentModified();
// Refreshes every view of the document with the hint.
void UpdateAllViews(long hint);
// The selected item of the main frame's active view, null when none.
CXelTreeItem* GetActiveViewSelectedItem();
// The document's second lists of client groups and QUILC groups, one per list kind (1 configuration,
// 2 real; null for another kind); a group leaves them when it is destroyed.
class CVpnClientGroup;
class CVpnQuilGroup;
template <class T>
class CObjectList;
CObjectList<CVpnClientGroup>* GetSecondClientGroupList(int kind);
CObjectList<CVpnQuilGroup>* GetSecondQuilGroupList(int kind);

// ---- Application -------------------------------------------------------------------------------

// The main frame's active view kind: 1 topology, 2 domain, 3 real domain, 4 real topology.
int GetActiveViewKind();
// The document-opening flag: 1 while a configuration is opened or reset.
int IsOpeningDocument();
void SetOpeningDocument(int value);
// Non-zero once the program is closing.
int IsApplicationClosing();
// Non-zero in the set-up run ("-install").
int IsSetupRun();
// Non-zero while the crypto sessions are open.
int IsCardReady();
// The Full IPsec DR mode setting.
int IsFullIPsecDRMode();
// The application's services table: port number to service name, in port order.
const std::map<std::uint16_t, std::string>& GetServicesTable();
// Non-zero while no configuration is loaded; the model then leaves the devices alone.
int IsConfigurationNotReady();
// Makes the view of that kind the main frame's active view.
void SetMainFrameActiveView(int viewKind);
int GetMaxParallelThreads();
int IsClientPersonalisationStationInstalled();
// The display colour of a security code.
std::uint32_t GetSecurityLevelColor(unsigned securityCode);

// The workstation's IPv4 addresses in host order, in the resolver's order; false when the host
// name does not resolve.
bool GetWorkstationAddresses(std::vector<std::uint32_t>& addresses);

// ---- Texts and messages ------------------------------------------------------------------------

// FormatIpAddress, ParseIpAddress and ParsePaddedIpAddress: platform/base/address.h.

// The model's string table.
inline constexpr char kModelStrings[] = "nbx_model";
namespace nbx::model {
void RegisterModelStrings();
}
using ModelText = nbx::ui::ModuleText<kModelStrings, nbx::model::RegisterModelStrings>;

// ---- Maps --------------------------------------------------------------------------------------

// One Park-Miller minimal-standard step on the key taken as a signed 32-bit number.
std::uint32_t HashObjectKey(std::uint32_t key);

// A map from a key to a list of values (pointer-sized both) beside a key list: the keys added with
// Add, in the order of their first addition. A value list exists only while it holds a value.
class CMapKeyToValues {
 public:
  using Key = std::uintptr_t;
  using Value = std::uintptr_t;
  virtual ~CMapKeyToValues() = default;
  // Appends the value (duplicates kept); a new key joins the key list. The key's value count.
  int Add(Key key, Value value);
  // The same, the key list left as it is.
  int AddUnlisted(Key key, Value value);
  // Removes the value's first occurrence; an emptied list leaves the map, not the key list. 0 when
  // the key is not in the map, else GetTotalCount.
  std::size_t RemoveUnlisted(Key key, Value value);
  // Removes one occurrence; the key leaves the map and the key list when its list empties. False
  // when not there.
  bool Remove(Key key, Value value);
  void RemoveAll();
  // The number of values under all keys.
  std::size_t GetTotalCount() const { return total_; }
  bool HasKey(Key key) const { return index_.count(key) != 0; }
  std::size_t GetKeyCount() const { return keys_.size(); }
  // The key's values (null for a key not in the map); the list may be reordered in place.
  std::vector<Value>* GetValues(Key key);
  const std::vector<Key>& Keys() const { return keys_; }
  // Each walk stops when its callback answers 0 and then answers 0.
  // The key list in order (keys whose list was emptied by RemoveUnlisted included).
  int ForEachKey(const std::function<int(Key)>& f) const;
  // Every value of the key list's keys that are in the map, keys in list order.
  int ForEachEntry(const std::function<int(Key, Value)>& f) const;
  // Every value of every key of the map, listed or not, keys in ascending order.
  int ForEachPair(const std::function<int(Key, Value)>& f) const;
  // 0 for a key not in the map.
  int ForEachValueOfKey(Key key, const std::function<int(Key, Value)>& f) const;

 private:
  int add(Key key, Value value, bool listed);
  std::vector<Key> keys_;
  std::map<Key, bool> listed_;  // the members of keys_
  std::map<Key, std::vector<Value>> index_;
  std::size_t total_ = 0;
};

// ---- Card --------------------------------------------------------------------------------------

class CCryptoSession;
class CCryptoKey;
// The crypto session of a card slot that start-up opened: the one LKC4 session for every slot (-1
// included), else that of LKC2 slot 0 to 3; null otherwise.
CCryptoSession* GetSlotCryptoSession(int slot);
// The handle of the manager's token key found in the session of a slot; 0 for -1, above 3 or none.
void GetSlotManagerKey(CCryptoKey& key, int slot);
// The client-password key "KNBXCPSW" that start-up found or made on the slot-0 session; 0 until set.
void GetClientPasswordKey(CCryptoKey& key);

// The framework's user exception: the running command is abandoned (its message already shown).
struct CUserException : std::exception {
  const char* what() const noexcept override { return "command abandoned"; }
};
