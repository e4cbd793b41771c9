/*
 * Gives the model its free functions for reaching the application, most of them passed straight on
 * to the ModelHost. CMapKeyToValues stands apart as a multimap: index_ holds the values by key,
 * while keys_ and listed_ hold the same set of listed keys, the former in the order of listing.
 */
#include "model/services.h"

#include <algorithm>
#include <cstdio>

#include "model/host.h"
#include "model/xelobject.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

std::uint32_t g_nContentsClearing = 0;

int GetDocumentVersion() { return modelHost().documentVersion(); }

CXelTreeItem* GetTopologyViewRootItem() { return modelHost().viewRoot(RootTopology); }
CXelTreeItem* GetDomainViewRootItem() { return modelHost().viewRoot(RootDomain); }
CXelTreeItem* GetRealTopologyViewRootItem() { return modelHost().viewRoot(RootRealTopology); }
CXelTreeItem* GetRealDomainViewRootItem() { return modelHost().viewRoot(RootRealDomain); }
// Returns the ERootKind as a number from 0 to 3, or -1 for null and for an item that is no view
// root.
int GetRootKindOfItem(const CXelTreeItem* item) {
  if (!item) return -1;
  ModelHost& host = modelHost();
  for (int i = 0; i < 4; ++i)
    if (host.viewRoot(static_cast<ERootKind>(i)) == item) return i;
  return -1;
}

int IsAnyOperationInProgress() { return modelHost().operationInProgress(); }
void UpdateObjectItems(CVpnObject* object, int action, long extra) {
  modelHost().updateObjectItems(object, action, extra);
}
void RefreshAllObjectWindows() { modelHost().refreshAllObjectWindows(); }
void SetDocumentModified() { modelHost().documentModified(); }
void UpdateAllViews(long hint) { modelHost().updateAllViews(hint); }
CXelTreeItem* GetActiveViewSelectedItem() { return modelHost().activeViewSelectedItem(); }

int GetActiveViewKind() { return modelHost().activeViewKind(); }
int IsOpeningDocument() { return modelHost().openingDocument(); }
void SetOpeningDocument(int value) { modelHost().setOpeningDocument(value); }
int IsApplicationClosing() { return modelHost().closing(); }
int IsSetupRun() { return modelHost().setupRun(); }
int IsCardReady() { return modelHost().cardReady(); }
int IsFullIPsecDRMode() { return modelHost().fullIpsecDrMode(); }
const std::map<std::uint16_t, std::string>& GetServicesTable() { return modelHost().services(); }
int IsConfigurationNotReady() { return modelHost().configurationReady() ? 0 : 1; }
void SetMainFrameActiveView(int viewKind) { modelHost().setMainFrameActiveView(viewKind); }
int GetMaxParallelThreads() { return std::max(1, modelHost().maxParallelThreads()); }
int IsClientPersonalisationStationInstalled() { return modelHost().clientPersonalisationStationInstalled(); }
std::uint32_t GetSecurityLevelColor(unsigned code) { return modelHost().securityLevelColor(code); }

// Cleared first, so that no old addresses remain if the host adds none.
bool GetWorkstationAddresses(std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  return modelHost().workstationAddresses(addresses);
}

// Multiplies by 16807 modulo 2147483647, split by q and r to keep the products small. Key 1 gives
// 16807; key 127773 gives -2836, which the correction turns into 2147480811.
std::uint32_t HashObjectKey(std::uint32_t key) {
  const std::int32_t q = 127773, r = 2836;
  std::int32_t k = static_cast<std::int32_t>(key);
  std::int64_t h = 16807LL * (k % q) - static_cast<std::int64_t>(r) * (k / q);
  if (h < 0) h += 0x7FFFFFFF;
  return static_cast<std::uint32_t>(h);
}

// Returns the number of values the key now has. The listed flag matters only for a key without
// values: one first added unlisted stays so while it has values, even after Add.
int CMapKeyToValues::add(Key key, Value value, bool listed) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    if (listed && listed_.emplace(key, true).second) keys_.push_back(key);
    it = index_.emplace(key, std::vector<Value>{}).first;
    it->second.reserve(10);
  }
  it->second.push_back(value);
  ++total_;
  return static_cast<int>(it->second.size());
}
int CMapKeyToValues::Add(Key key, Value value) { return add(key, value, true); }
int CMapKeyToValues::AddUnlisted(Key key, Value value) { return add(key, value, false); }
// Returns the total left over all keys, or 0 for an unknown key. It does not touch keys_, so a
// listed key can remain there without values, which is why ForEachEntry skips such keys.
std::size_t CMapKeyToValues::RemoveUnlisted(Key key, Value value) {
  auto it = index_.find(key);
  if (it == index_.end()) return 0;
  auto& v = it->second;
  auto f = std::find(v.begin(), v.end(), value);
  if (f != v.end()) {
    v.erase(f);
    --total_;
    if (v.empty()) index_.erase(it);
  }
  return total_;
}
// Removes one occurrence of the value. The key leaves keys_ with its last value; the find succeeds
// because listed_ and keys_ agree.
bool CMapKeyToValues::Remove(Key key, Value value) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  auto& v = it->second;
  auto f = std::find(v.begin(), v.end(), value);
  if (f == v.end()) return false;
  v.erase(f);
  --total_;
  if (v.empty()) {
    index_.erase(it);
    if (listed_.erase(key)) keys_.erase(std::find(keys_.begin(), keys_.end(), key));
  }
  return true;
}
void CMapKeyToValues::RemoveAll() {
  keys_.clear();
  listed_.clear();
  index_.clear();
  total_ = 0;
}
// The pointer is valid until the key loses its last value. Changing the vector through it would
// leave total_ out of step.
std::vector<CMapKeyToValues::Value>* CMapKeyToValues::GetValues(Key key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second;
}
int CMapKeyToValues::ForEachKey(const std::function<int(Key)>& f) const {
  for (Key k : keys_)
    if (!f(k)) return 0;
  return 1;
}
// Visits listed keys only, in the order of listing, whereas ForEachPair covers unlisted ones too.
// A callback returning 0 stops the walk, and it must not add or remove entries, as the live
// containers are being iterated.
int CMapKeyToValues::ForEachEntry(const std::function<int(Key, Value)>& f) const {
  for (Key k : keys_) {
    auto it = index_.find(k);
    if (it == index_.end()) continue;
    for (Value v : it->second)
      if (!f(k, v)) return 0;
  }
  return 1;
}
int CMapKeyToValues::ForEachPair(const std::function<int(Key, Value)>& f) const {
  for (const auto& [k, values] : index_)
    for (Value v : values)
      if (!f(k, v)) return 0;
  return 1;
}
// A result of 0 means either that f stopped or that the key is unknown.
int CMapKeyToValues::ForEachValueOfKey(Key key, const std::function<int(Key, Value)>& f) const {
  auto it = index_.find(key);
  if (it == index_.end()) return 0;
  for (Value v : it->second)
    if (!f(key, v)) return 0;
  return 1;
}

// ---- Card --------------------------------------------------------------------------------------

#include "kelvet/cryptosession.h"

CCryptoSession* GetSlotCryptoSession(int slot) { return modelHost().slotCryptoSession(slot); }
// For a slot outside 0 to 3 the host is not asked and the key is built from 0.
void GetSlotManagerKey(CCryptoKey& key, int slot) {
  key = CCryptoKey(slot >= 0 && slot <= 3 ? modelHost().slotManagerKey(slot) : 0);
}
void GetClientPasswordKey(CCryptoKey& key) { key = CCryptoKey(modelHost().clientPasswordKey()); }
