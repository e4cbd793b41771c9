/*
 * Keeps the model's management stations: one root manager, plus sub-managers and Yrt objects held
 * in program-wide lists of kind 1 or 2. Constructors and Serialize on loading register each object
 * in those lists and in two globals, the root manager and the station that matches this computer's
 * own address. Destructors undo that registration, so neither globals nor lists keep a pointer to
 * a dead station. The Create functions look for an existing match before building a new object.
 * Loading depends on the document version, which decides which fields are read and which get a
 * default.
 */
#include "model/manager.h"

#include <algorithm>

#include "model/domain.h"
#include "model/host.h"
#include "model/resource.h"
#include "model/services.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;

NBX_IMPLEMENT_CLASS(CVpnBaseManager, CVpnObject, 1, nbx::archive::kVersionable)
NBX_IMPLEMENT_CLASS(CVpnManager, CVpnBaseManager, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnSubManager, CVpnBaseManager, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnYrt, CVpnBaseManager, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
CVpnManager* g_rootManager = nullptr;
CVpnBaseManager* g_localManager = nullptr;
CVpnSubManager::List& subList(int kind) {
  return ProgramWideList<CVpnSubManager::List>(kind);
}
CVpnYrt::List& yrtList(int kind) {
  return ProgramWideList<CVpnYrt::List>(kind);
}
template <class L, class T>
void removeStationFrom(L& l, T* p) {
  l.remove(p);
}
template <class L, class T>
void addStationTo(L* l, T* p) {
  if (l) l->push_back(p);
}
}  // namespace

bool GetUsableWorkstationAddresses(std::vector<std::uint32_t>& out) {
  std::vector<std::uint32_t> all;
  out.clear();
  if (!GetWorkstationAddresses(all)) return false;
  const std::uint32_t skipped = ParsePaddedIpAddress("192.168.099.002");
  for (std::uint32_t a : all)
    if (!(IsClientPersonalisationStationInstalled() && a == skipped)) out.push_back(a);
  return true;
}

// ---- Base ---------------------------------------------------------------------------------------

CVpnBaseManager::CVpnBaseManager() = default;

// The check lives in the base class so that it covers a station of every derived class.
CVpnBaseManager::~CVpnBaseManager() {
  if (g_localManager == this) g_localManager = nullptr;
}

// Compares the stored address with the filtered host addresses, so a station bearing the skipped
// address does not count as this computer while that filter applies. A failed address query also
// gives false.
bool CVpnBaseManager::IsThisWorkstation() const {
  std::vector<std::uint32_t> addresses;
  if (!GetUsableWorkstationAddresses(addresses)) return false;
  return std::find(addresses.begin(), addresses.end(), m_address) != addresses.end();
}

namespace {
struct CountItems {
  CVpnBaseManager* station;
  int count = 0;
};
int countStationItems(CXelTreeItem*, CXelTreeItem* item, void* ctx) {
  auto* c = static_cast<CountItems*>(ctx);
  if (item->GetObject() == c->station) ++c->count;
  return 1;
}
}  // namespace

// Walks the topology tree and counts the items whose object is this very station, by pointer and
// not by name or address. One item gives false, two or more give true, and a missing tree gives
// false.
bool CVpnBaseManager::IsShownTwiceInTopology() {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return false;
  CountItems c{this};
  root->WalkSubtree(countStationItems, 0x80000 | 0x1, &c);
  return c.count >= 2;
}

// The storing order must stay equal to the loading order, because the fields carry no tags.
// Storing writes every field, while loading skips those that the document's version did not have
// yet. A version 36 document, for example, supplies m_listKind, gets m_securized set to 0, and
// then supplies m_kd and m_ka.
void CVpnBaseManager::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_name << m_listKind << m_address << m_ackTimeout << m_attempts << m_keyLife << m_securized;
    m_kd.Serialize(ar);
    m_ka.Serialize(ar);
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_name;
  if (v >= 13)
    ar >> m_listKind;
  else
    m_listKind = 1;
  ar >> m_address >> m_ackTimeout >> m_attempts >> m_keyLife;
  if (v >= 37)
    ar >> m_securized;
  else
    m_securized = 0;
  // This has to follow the reading of both m_listKind and m_address, since the test uses them.
  // Stations of kind 2 never become the local manager through loading.
  if (m_listKind == 1 && IsThisWorkstation()) SetLocalManager(this);
  if (v >= 36) {
    m_kd.Serialize(ar);
    m_ka.Serialize(ar);
  }
}

// The colour of the local station is set whatever the mask says; text, tooltip and image are
// filled in just when the mask asks for them.
void CVpnBaseManager::displayInfo(XelDisplayInfo& info, int image) {
  if (g_localManager == this) info.textColor = 0x00FF0000;
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    std::string& t = ToolTipBuffer();
    t = ModelText::text(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" + nbx::insertArgs(ModelText::text(IDS_TIP_ADDRESS), {FormatIpAddress(m_address)});
    if (!IsYrt() && m_securized) t += "\n" + ModelText::text(IDS_TIP_SECURIZED);
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = image;
}

int CVpnBaseManager::OpenPropertySheet(int, int parentWindow, int startPage) {
  return OpenSheet("CVpnManagerPropertySheet", 0, parentWindow, startPage);
}

// ---- Local and root manager ----------------------------------------------------------------------

CVpnBaseManager* GetLocalManager(int quiet) {
  if (!g_localManager && !quiet) {
    std::vector<std::uint32_t> addresses;
    GetUsableWorkstationAddresses(addresses);
    std::string text;
    for (std::uint32_t a : addresses) text += FormatIpAddress(a) + " ";
    ModelText::message(IDS_NO_MANAGER_FOR_WORKSTATION, nbx::ui::kMbOk, {text});
  }
  return g_localManager;
}

// A Yrt is refused and leaves the current local manager in place, whereas null passes the test and
// clears it.
void SetLocalManager(CVpnBaseManager* station) {
  if (station && station->IsYrt()) return;
  g_localManager = station;
}

CVpnManager* GetRootManager() { return g_rootManager; }
// The destructor of CVpnManager resets g_rootManager, so a second call deletes null, which does
// nothing.
void DeletePendingManager() { delete g_rootManager; }

// A failed query stores 0xFFFFFFFF as the address, but a successful query with no usable address
// leaves the old one untouched. With several addresses the first one wins.
void SetRootManagerAddressFromHost() {
  if (!g_rootManager) return;
  std::vector<std::uint32_t> addresses;
  if (!GetUsableWorkstationAddresses(addresses)) {
    g_rootManager->SetAddress(0xFFFFFFFFu);
    return;
  }
  if (!addresses.empty()) g_rootManager->SetAddress(addresses.front());
}

// ---- Manager --------------------------------------------------------------------------------------

void CVpnManager::record() {
  g_rootManager = this;
  if (IsThisWorkstation()) SetLocalManager(this);
}

// No address is known yet, so only the root is registered here; the local test follows in
// Serialize once the address is loaded.
CVpnManager::CVpnManager() { g_rootManager = this; }

CVpnManager::CVpnManager(const std::string& name, std::uint32_t address) {
  m_name = name;
  m_address = address;
  record();
}

CVpnManager::CVpnManager(const std::string& name, std::uint32_t address, std::uint32_t ackTimeout,
                         std::uint32_t attempts, std::uint32_t keyLife) {
  m_name = name;
  m_address = address;
  m_ackTimeout = ackTimeout;
  m_attempts = attempts;
  m_keyLife = keyLife;
  record();
}

CVpnManager::~CVpnManager() {
  if (g_rootManager == this) g_rootManager = nullptr;
  if (g_localManager == this) g_localManager = nullptr;
}

void CVpnManager::Serialize(Archive& ar) {
  CVpnBaseManager::Serialize(ar);
  // During a setup run the address just loaded gives way to that of the computer being set up.
  if (ar.IsLoading() && IsSetupRun()) SetRootManagerAddressFromHost();
}

std::string CVpnManager::GetTypeName() const { return ModelText::text(IDS_TYPE_MANAGER); }

// An existing root is returned as it is, and the name and address passed in are then ignored.
CVpnManager* CVpnManager::GetOrCreate(const std::string& name, std::uint32_t address) {
  return g_rootManager ? g_rootManager : new CVpnManager(name, address);
}


// Builds the manager together with its domain view: root item first, then the tunnel below it,
// then the rebuild that needs both. If a root manager already exists, it is returned with no
// change to the view or to its values.
CVpnManager* CVpnManager::CreateRoot(const std::string& name, std::uint32_t address, std::uint32_t ackTimeout,
                                     std::uint32_t attempts, std::uint32_t keyLife) {
  if (g_rootManager) return g_rootManager;
  auto* m = new CVpnManager(name, address, ackTimeout, attempts, keyLife);
  auto* root = new CXelTreeItem(m, nullptr);
  modelHost().setViewRoot(RootDomain, root);
  root->SetExpandAction(2);
  root->FindOrAddChild(CXelTunnel::GetInstance(), TVI_LAST_ITEM);
  modelHost().rebuildDomainView();
  return m;
}

// ---- Sub-manager ----------------------------------------------------------------------------------

CVpnSubManager::List* CVpnSubManager::GetListOfKind(int kind) { return kind == 1 || kind == 2 ? &subList(kind) : nullptr; }
CVpnSubManager::List* CVpnSubManager::GetList() { return GetListOfKind(GetCurrentListKind()); }
CVpnSubManager::List* GetConfigSubManagerList() { return &subList(1); }

CVpnSubManager::CVpnSubManager(const std::string& name, std::uint32_t address, int securized) {
  m_name = name;
  m_address = address;
  m_securized = securized ? 1 : 0;
  // A current kind other than 1 is stored as 2, which keeps m_listKind within the two values that
  // GetListOfKind accepts.
  m_listKind = GetCurrentListKind() == 1 ? 1 : 2;
  if (IsThisWorkstation()) SetLocalManager(this);
  addStationTo(GetList(), this);
}

CVpnSubManager::~CVpnSubManager() {
  // Both lists are cleared of the object, whatever m_listKind says.
  for (int k = 1; k <= 2; ++k) removeStationFrom(subList(k), this);
  if (g_localManager == this) g_localManager = nullptr;
}

void CVpnSubManager::Serialize(Archive& ar) {
  CVpnBaseManager::Serialize(ar);
  // The list is picked by the kind just read from the document and not by the current kind, so the
  // base class must load first.
  if (ar.IsLoading()) addStationTo(GetListOfKind(m_listKind), this);
}

std::string CVpnSubManager::GetTypeName() const { return ModelText::text(IDS_TYPE_SUB_MANAGER); }

// Either a matching name or a matching address is enough to return the existing sub-manager, whose
// other values stay as they are. The search covers the current list only.
CVpnSubManager* CVpnSubManager::Create(const std::string& name, std::uint32_t address, int securized) {
  if (List* l = GetList())
    for (CVpnSubManager* s : *l)
      if (s->m_name == name || s->m_address == address) return s;
  return new CVpnSubManager(name, address, securized);
}

CVpnSubManager* CVpnSubManager::FindByAddress(std::uint32_t address) {
  if (List* l = GetList())
    for (CVpnSubManager* s : *l)
      if (s->m_address == address) return s;
  return nullptr;
}

CVpnSubManager* CVpnSubManager::FindByName(const std::string& name) {
  if (List* l = GetList())
    for (CVpnSubManager* s : *l)
      if (s->m_name == name) return s;
  return nullptr;
}

// ---- Audit server -------------------------------------------------------------------------------------

CVpnYrt::List* CVpnYrt::GetListOfKind(int kind) { return kind == 1 || kind == 2 ? &yrtList(kind) : nullptr; }
CVpnYrt::List* CVpnYrt::GetList() { return GetListOfKind(GetCurrentListKind()); }
CVpnYrt::List* GetConfigYrtList() { return &yrtList(1); }

CVpnYrt::CVpnYrt(const std::string& name, std::uint32_t address) {
  m_name = name;
  m_address = address;
  m_listKind = GetCurrentListKind() == 1 ? 1 : 2;
  addStationTo(GetList(), this);
  // For each of m_kd and m_ka, a saved one is looked up by address first and a new one is
  // generated only if that fails. If m_kd fails both ways, m_ka is not attempted. A constructor
  // cannot return a result, so m_keysFailed carries the failure to Create.
  if ((!m_kd.LoadSavedByAddress(address) && !m_kd.Generate(1)) ||
      (!m_ka.LoadSavedByAddress(address) && !m_ka.Generate(1, 1)))
    m_keysFailed = true;
}

CVpnYrt::~CVpnYrt() {
  for (int k = 1; k <= 2; ++k) removeStationFrom(yrtList(k), this);
  if (g_localManager == this && m_listKind == 1) g_localManager = nullptr;
}

void CVpnYrt::Serialize(Archive& ar) {
  CVpnBaseManager::Serialize(ar);
  if (ar.IsLoading()) addStationTo(GetListOfKind(m_listKind), this);
}

std::string CVpnYrt::GetTypeName() const { return ModelText::text(IDS_TYPE_YRT); }

// Returns null when the keys could be neither loaded nor generated. The constructor has already
// listed the object by then, and the delete takes it out again through the destructor.
CVpnYrt* CVpnYrt::Create(const std::string& name, std::uint32_t address) {
  if (List* l = GetList())
    for (CVpnYrt* y : *l)
      if (y->m_name == name || y->m_address == address) return y;
  auto* y = new CVpnYrt(name, address);
  if (y->m_keysFailed) {
    delete y;
    return nullptr;
  }
  return y;
}

CVpnYrt* CVpnYrt::FindByAddress(std::uint32_t address) {
  if (List* l = GetList())
    for (CVpnYrt* y : *l)
      if (y->m_address == address) return y;
  return nullptr;
}

CVpnYrt* CVpnYrt::FindByName(const std::string& name) {
  if (List* l = GetList())
    for (CVpnYrt* y : *l)
      if (y->m_name == name) return y;
  return nullptr;
}
