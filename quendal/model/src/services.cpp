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

CQuendalAppState& GetQuendalApp() { return modelHost().appState(); }
int IsConfigurationNotReady() { return GetQuendalApp().configurationLoaded ? 0 : 1; }
void SetMainFrameActiveView(int viewKind) { modelHost().setMainFrameActiveView(viewKind); }
int GetMaxParallelThreads() { return std::max(1, GetQuendalApp().maxParallelThreads); }
int IsClientPersonalisationStationInstalled() { return GetQuendalApp().clientPersonalisationStationInstalled; }

std::uint32_t GetSecurityLevelColor(unsigned code) {
  const auto& c = GetQuendalApp().securityColors;
  switch (code) {
    case 1: case 2: case 3: return c[0];
    case 4: return c[1];
    case 5: return c[2];
    case 6: return c[3];
    case 7: return c[4];
    default: return 0;
  }
}

bool GetWorkstationAddresses(std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  return modelHost().workstationAddresses(addresses);
}

std::string FormatIpAddress(std::uint32_t a, bool padded) {
  char buf[32];
  std::snprintf(buf, sizeof buf, padded ? "%03u.%03u.%03u.%03u" : "%u.%u.%u.%u", (a >> 24) & 0xFF,
                (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return buf;
}

static std::uint32_t parseDotted(const std::string& text, bool allowLeadingZeros) {
  if (text.empty()) return 0;
  std::uint32_t result = 0;
  int fields = 0;
  std::size_t i = 0;
  while (fields < 4) {
    std::size_t start = i;
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) v = v * 10 + (text[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || v > 255) return 0xFFFFFFFFu;
    if (!allowLeadingZeros && len > 1 && text[start] == '0') return 0xFFFFFFFFu;
    result = (result << 8) | v;
    ++fields;
    if (fields < 4) {
      if (i >= text.size() || text[i] != '.') return 0xFFFFFFFFu;
      ++i;
    }
  }
  return i == text.size() ? result : 0xFFFFFFFFu;
}
std::uint32_t ParseIpAddress(const std::string& text) { return parseDotted(text, false); }
std::uint32_t ParsePaddedIpAddress(const std::string& text) { return parseDotted(text, true); }

namespace nbx::model {
void RegisterModelStrings();
}

std::string ModelString(unsigned id) {
  nbx::model::RegisterModelStrings();
  return nbx::ui::loadString("nbx_model", id);
}
int ModelMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args) {
  nbx::model::RegisterModelStrings();
  nbx::ui::ResourceScope scope("nbx_model");
  return nbx::ui::messageBoxId(id, style, args);
}

std::uint32_t HashObjectKey(std::uint32_t key) {
  const std::int32_t q = 127773, r = 2836;
  std::int32_t k = static_cast<std::int32_t>(key);
  std::int64_t h = 16807LL * (k % q) - static_cast<std::int64_t>(r) * (k / q);
  if (h < 0) h += 0x7FFFFFFF;
  return static_cast<std::uint32_t>(h);
}

void CMapKeyToValues::Add(Key key, Value value) {
  auto it = index_.find(key);
  if (it == index_.end()) {
    keys_.push_back(key);
    it = index_.emplace(key, std::vector<Value>{}).first;
  }
  it->second.push_back(value);
}
bool CMapKeyToValues::Remove(Key key, Value value) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  auto& v = it->second;
  auto f = std::find(v.begin(), v.end(), value);
  if (f == v.end()) return false;
  v.erase(f);
  if (v.empty()) {
    index_.erase(it);
    keys_.erase(std::find(keys_.begin(), keys_.end(), key));
  }
  return true;
}
void CMapKeyToValues::RemoveAll() {
  keys_.clear();
  index_.clear();
}
std::vector<CMapKeyToValues::Value>* CMapKeyToValues::GetValues(Key key) {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second;
}
int CMapKeyToValues::ForEachKey(const std::function<int(Key)>& f) const {
  for (Key k : keys_)
    if (!f(k)) return 0;
  return 1;
}
int CMapKeyToValues::ForEachEntry(const std::function<int(Key, Value)>& f) const {
  for (Key k : keys_)
    for (Value v : index_.at(k))
      if (!f(k, v)) return 0;
  return 1;
}
int CMapKeyToValues::ForEachValueOfKey(Key key, const std::function<int(Key, Value)>& f) const {
  auto it = index_.find(key);
  if (it == index_.end()) return 0;
  for (Value v : it->second)
    if (!f(key, v)) return 0;
  return 1;
}

// ---- Card --------------------------------------------------------------------------------------

#include "kelvet/cryptosession.h"

CCryptoSession* GetSlotCryptoSession(int slot) {
  return slot >= 0 && slot <= 3 ? modelHost().slotCryptoSession(slot) : nullptr;
}
void GetSlotManagerKey(CCryptoKey& key, int slot) {
  key = CCryptoKey(slot >= 0 && slot <= 3 ? modelHost().slotManagerKey(slot) : 0);
}
void GetClientPasswordKey(CCryptoKey& key) { key = CCryptoKey(modelHost().clientPasswordKey()); }
