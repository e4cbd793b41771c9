// VPN clients, client groups and QUILC groups.
#include "model/clients.h"

#include <ctime>
#include <mutex>
#include <vector>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "model/domain.h"
#include "model/resource.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"

using nbx::archive::Archive;
using nbx::archive::OleDateTime;

NBX_IMPLEMENT_CLASS(CVpnClient, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnClientGroup, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)
NBX_IMPLEMENT_CLASS(CVpnQuilGroup, CVpnObject, 1, nbx::archive::kVersionable | nbx::archive::kCreatable)

namespace {
// While nonzero, clients and groups being built or read stay out of the program-wide lists.
int g_readingGroupsFile = 0;
int g_clientGroupsLoaded = 0;

std::string str(unsigned id) {
  return ModelText::text(id);
}
int box(unsigned id, const std::vector<std::string>& args = {}) {
  return ModelText::message(id, nbx::ui::kMbIconError, args);
}

OleDateTime now() { return OleDateTime::FromSeconds(static_cast<std::int64_t>(std::time(nullptr))); }

// Gives 2 for anything but 1, so a new object gets a kind that has a list even when the current
// kind has none.
int kindInForce() { return GetCurrentListKind() == 1 ? 1 : 2; }

template <class L>
L& listOf(int kind) {
  return ProgramWideList<L>(kind);
}

// Lets callers of findOnSlot catch one type, whether the slot has no session or the search itself
// failed.
struct CardError {};
CCryptoSession& sessionOf(int slot) {
  CCryptoSession* s = GetSlotCryptoSession(slot);
  if (!s) throw CardError{};
  return *s;
}
// A card slot's handle of the key of that label; 0 when the slot holds none.
CCryptoKey findOnSlot(int slot, const CBuffer& label) {
  try {
    return sessionOf(slot).Find(label);
  } catch (const CDravitException&) {
    throw CardError{};
  }
}
// Brings both ways of writing an identity to one form: "/C=FR/O=Org" and "C=FR,O=Org" both give
// the latter. One separator is taken off each end, and the second test for empty covers a text
// that was only "/".
std::string normaliseIdentity(std::string s) {
  for (char& c : s)
    if (c == '/') c = ',';
  if (!s.empty() && s.front() == ',') s.erase(0, 1);
  if (!s.empty() && s.back() == ',') s.pop_back();
  return s;
}
}  // namespace

int IsReadingGroupsFile() { return g_readingGroupsFile; }
void SetReadingGroupsFile(int value) { g_readingGroupsFile = value; }
int AreClientGroupsLoaded() { return g_clientGroupsLoaded; }
void SetClientGroupsLoaded(int value) { g_clientGroupsLoaded = value; }

// ---- Clients -----------------------------------------------------------------------------------

CVpnClient::List* CVpnClient::GetListOfKind(int kind) {
  // Any other kind has no list and gives null, which callers must test.
  return kind == 1 || kind == 2 ? &listOf<List>(kind) : nullptr;
}
CVpnClient::List* CVpnClient::GetList() { return GetListOfKind(GetCurrentListKind()); }

CVpnClient::CVpnClient(const std::string& name, std::uint32_t address, const std::string& groupName,
                       std::int32_t identity)
    : m_name(name), m_address(address), m_listKind(kindInForce()), m_groupName(groupName), m_created(now()),
      m_identity(identity) {
  if (!IsReadingGroupsFile()) listOf<List>(m_listKind).push_back(this);
}

// When a document is being opened or closed, the client only leaves the lists; its group and the
// windows aren't touched, since the group may already be gone. Otherwise the group forgets the
// client first and the windows are refreshed last, when nothing lists it any more.
CVpnClient::~CVpnClient() {
  if (IsOpeningDocument()) {
    for (int k = 1; k <= 2; ++k) listOf<List>(k).remove(this);
    return;
  }
  // The topology view of the client's own plane becomes the active view.
  if (m_listKind == 1 || m_listKind == 2) SetMainFrameActiveView(m_listKind == 1 ? 1 : 4);
  // The group of the client's own list: another view's group of the same name would keep a dangling entry.
  if (CVpnClientGroup::List* l = CVpnClientGroup::GetListOfKind(m_listKind))
    for (CVpnClientGroup* g : *l)
      if (m_groupName == g->GetName()) {
        g->RemoveClient(this);
        break;
      }
  for (int k = 1; k <= 2; ++k) listOf<List>(k).remove(this);
  // The sheets that list the client let it go.
  RefreshAllObjectWindows();
}

// A refused identity gives null, the user having already seen the message. The client takes the
// group's name, but the group's own map isn't changed here.
CVpnClient* CVpnClient::Create(const std::string& name, std::uint32_t address, CVpnClientGroup* group) {
  if (!group) return nullptr;
  const std::int32_t id = group->NextClientIdentity();
  if (id == -1) return nullptr;
  return new CVpnClient(name, address, group->GetName(), id);
}

CVpnClient* CVpnClient::FindByName(const std::string& name) {
  if (List* l = GetList())
    for (CVpnClient* c : *l)
      if (c->m_name == name) return c;
  return nullptr;
}

int CVpnClient::ForEachClient(int (*callback)(CVpnClient*, void*), void* data) {
  // Walks a copy, so the callback may delete the client it is given without upsetting the loop. It
  // must not delete one still to come.
  if (List* l = GetListOfKind(m_listKind))
    for (CVpnClient* c : std::vector<CVpnClient*>(l->begin(), l->end()))
      if (!callback(c, data)) return 0;
  return 1;
}

int CVpnClient::OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) {
  return OpenSheet("CVpnClientPropertySheet", allowedSecurityTypes, parentWindow, startPage);
}
int CVpnClient::CanModify() { return IsAnyOperationInProgress() ? 0 : 1; }
int CVpnClient::CanDelete(int flag) { return flag == 1 && !HasConfiguration(); }
std::string CVpnClient::GetTypeName() const { return str(IDS_TYPE_CLIENT); }

void CVpnClient::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    std::string& t = ToolTipBuffer();
    t = str(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" + nbx::insertArgs(str(IDS_TIP_IDC), {std::to_string(m_identity)});
    if (m_address) t += "\n" + nbx::insertArgs(str(IDS_TIP_CLIENT_ADDRESS), {FormatIpAddress(m_address)});
    if (HasCertificate()) t += "\n" + str(IDS_TIP_WITH_CERTIFICATE);
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) {
    // The four images must follow one another: 1 is added for a blacklisted client and 2 for one
    // without configuration, so one that is both shows kImageClient + 3.
    int image = kImageClient;
    CVpnClientGroup* g = CVpnClientGroup::FindByName(m_groupName);
    if (g && g->IsBlackListed(this)) image += 1;
    if (!HasConfiguration()) image += 2;
    info.image = info.selectedImage = image;
  }
}

void CVpnClient::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_name << m_address << m_listKind << m_groupName << m_identity << m_created << m_smartCardGenerated
       << m_installerGenerated << m_fileGenerated;
    // The password is stored as SetPassword left it, already enciphered.
    ar.WriteBlob(m_password.Data(), m_password.Size());
    ar << m_certificate1 << m_certificate2;
    return;
  }
  // Reading must follow the order of writing above. Fields an older document lacks get a default:
  // version 12 has the certificates, but no address, list kind or installer flag, so its clients
  // go to list 1 with address 0.
  const int v = GetDocumentVersion();
  ar >> m_name;
  m_address = 0;
  if (v >= 25) ar >> m_address;
  m_listKind = 1;
  if (v >= 13) ar >> m_listKind;
  // Has to wait until the kind is read, as the kind decides which list the client joins.
  if (!IsReadingGroupsFile())
    if (List* l = GetListOfKind(m_listKind)) l->push_back(this);
  ar >> m_groupName >> m_identity >> m_created >> m_smartCardGenerated;
  m_installerGenerated = 0;
  if (v >= 24) ar >> m_installerGenerated;
  ar >> m_fileGenerated;
  const std::vector<std::uint8_t> pw = ar.ReadBlob();
  m_password = CBuffer(pw.data(), pw.size());
  m_certificate1.clear();
  m_certificate2.clear();
  if (v >= 11) ar >> m_certificate1 >> m_certificate2;
}

// ---- Client groups -----------------------------------------------------------------------------

CVpnClientGroup::List* CVpnClientGroup::GetListOfKind(int kind) {
  return kind == 1 || kind == 2 ? &listOf<List>(kind) : nullptr;
}
CVpnClientGroup::List* CVpnClientGroup::GetList() { return GetListOfKind(GetCurrentListKind()); }
CVpnClientGroup::List& CVpnClientGroup::GetGroupsWithoutKey() {
  // Created on first use and never destroyed, so a group deleted as the program ends can still
  // take itself off it.
  static auto* l = new List;
  return *l;
}

CBuffer CVpnClientGroup::MakeKeyLabel(std::int32_t identity) {
  // The label is "KBG_" followed by the identity, lowest byte first: 258 ends in 02 01 00 00. Keys
  // on the cards are found by this label, so changing the layout would lose the existing ones.
  const auto u = static_cast<std::uint32_t>(identity);
  const unsigned char label[8] = {'K',
                                  'B',
                                  'G',
                                  '_',
                                  static_cast<unsigned char>(u),
                                  static_cast<unsigned char>(u >> 8),
                                  static_cast<unsigned char>(u >> 16),
                                  static_cast<unsigned char>(u >> 24)};
  return CBuffer(label, 8);
}

// The provider chosen here also sets how many clients the group can number, see
// NextClientIdentity.
CVpnClientGroup::CVpnClientGroup(const std::string& name, std::int32_t identity)
    : m_name(name), m_listKind(kindInForce()), m_identity(identity), m_keyLabel(MakeKeyLabel(identity)),
      m_provider(CPkcsContext::IsLKC4() ? 2 : 1), m_created(now()) {
  if (!IsReadingGroupsFile()) listOf<List>(m_listKind).push_back(this);
}

CVpnClientGroup::~CVpnClientGroup() {
  // While a document closes or a failed load unwinds, the clients go on their own.
  if (!IsOpeningDocument()) DeleteClients();
  for (int k = 1; k <= 2; ++k) {
    listOf<List>(k).remove(this);
    GetSecondClientGroupList(k)->remove(this);
  }
  // The group may stand on several lists at once, and one left behind would keep a pointer to a
  // deleted group.
  GetGroupsWithoutKey().remove(this);
}

CVpnClientGroup* CVpnClientGroup::FindByName(const std::string& name) {
  if (List* l = GetList())
    for (CVpnClientGroup* g : *l)
      if (g->m_name == name) return g;
  return nullptr;
}

CVpnClientGroup* CVpnClientGroup::FindByIdentity(std::int32_t identity) {
  if (List* l = GetList())
    for (CVpnClientGroup* g : *l)
      if (g->m_identity == identity) return g;
  return nullptr;
}

// Refuses the 101st group of the list. The identity starts one above the highest in use, so gaps
// aren't filled: after 1, 2 and 5 comes 6.
CVpnClientGroup* CVpnClientGroup::Create(const std::string& name) {
  List* l = GetListOfKind(kindInForce());
  if (l->size() > 99) {
    box(IDS_TOO_MANY_CLIENT_GROUPS, {"100"});
    return nullptr;
  }
  std::int32_t candidate = 1;
  for (CVpnClientGroup* g : *l)
    if (g->m_identity >= candidate) candidate = g->m_identity + 1;
  try {
    // Moves on until no slot holds a key under the label. Otherwise CreateWithIdentity would find
    // that key and take it over instead of generating a new one. If slot 1 already holds label 6,
    // the group becomes 7.
    for (bool taken = true; taken;) {
      taken = false;
      const CBuffer label = MakeKeyLabel(candidate);
      for (int slot = 0; slot < GetCryptoSlotCount() && !taken; ++slot)
        taken = findOnSlot(slot, label).GetHandle() != 0;
      if (taken) ++candidate;
    }
  } catch (const CardError&) {
    box(IDS_KBG_NOT_FOUND);
    return nullptr;
  }
  return CreateWithIdentity(name, candidate);
}

CVpnClientGroup* CVpnClientGroup::CreateWithIdentity(const std::string& name, std::int32_t identity) {
  // A group with the same name and identity is handed back as it is, so the result may not be new.
  if (List* l = GetList())
    for (CVpnClientGroup* g : *l)
      if (g->m_name == name && g->m_identity == identity) return g;
  auto* g = new CVpnClientGroup(name, identity);
  // Only groups of list 1 have keys on the cards.
  if (g->m_listKind != 1) return g;
  bool found = false;
  try {
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
      // A key on any slot is enough to skip GenerateKey; slots without one keep a zero handle.
      g->m_slotKeys[slot] = findOnSlot(slot, g->m_keyLabel);
      if (g->m_slotKeys[slot].GetHandle()) found = true;
    }
  } catch (const CardError&) {
    box(IDS_KBG_NOT_FOUND);
    // The constructor may already have listed the group; the destructor takes it off again.
    delete g;
    return nullptr;
  }
  if (!found && !g->GenerateKey()) {
    delete g;
    return nullptr;
  }
  return g;
}

// Generates the key on slot 0 and carries a saved copy to the other slots, so that all cards hold
// the same key. With a single slot the copying loop does nothing. Each failure shows a message and
// returns 0, and CreateWithIdentity then deletes the group.
int CVpnClientGroup::GenerateKey() {
  try {
    CCryptoSession& s0 = sessionOf(0);
    // The card's profile table holds the client-group key for no particular environment.
    CKeyProfile profile(KeyClientGroup, NoEnv, m_keyLabel);
    m_slotKeys[0] = s0.Key(profile.Generate());
    if (!m_slotKeys[0].GetHandle()) {
      box(IDS_CREATE_KBG_FAILED);
      return 0;
    }
    const CK_OBJECT_HANDLE handle = m_slotKeys[0];
    CBuffer blob;
    try {
      blob = CPkcsContext::IsLKC4() ? s0.SaveSecretKeysWithHandles(&handle, 1)
                                    : CCryptoSession::SaveSecretKeysWithHandles(0, &handle, 1);
    } catch (const CDravitException&) {
      box(IDS_LOCAL_CRYPTO_ERROR);
      return 0;
    }
    for (int slot = 1; slot < GetCryptoSlotCount(); ++slot) {
      CK_OBJECT_HANDLE restored = 0;
      CK_ULONG count = 1;
      try {
        sessionOf(slot).RestoreSecretKeysToHandles(blob, &restored, count);
      } catch (const CDravitException&) {
        box(IDS_LOCAL_CRYPTO_ERROR);
        return 0;
      }
      // A restore can end without an exception and still give no handle, so the handle is tested
      // as well.
      if (!restored) {
        box(IDS_CREATE_KBG_FAILED);
        return 0;
      }
      m_slotKeys[slot] = restored;
    }
  } catch (const CDravitException&) {
    box(IDS_CREATE_KBG_FAILED);
    return 0;
  } catch (const CardError&) {
    box(IDS_CREATE_KBG_FAILED);
    return 0;
  }
  return 1;
}

// Finds the group's key on each slot after loading and copies it to the slots that lack it. With
// three slots and the key only on slot 1, first is 1 and slots 0 and 2 receive the copy. No
// failure stops the load: the group is noted in GetGroupsWithoutKey instead.
void CVpnClientGroup::loadKeys() {
  SetClientGroupsLoaded(1);
  List& missing = GetGroupsWithoutKey();
  try {
    int first = -1;
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
      m_slotKeys[slot] = findOnSlot(slot, m_keyLabel);
      if (first < 0 && m_slotKeys[slot].GetHandle()) first = slot;
    }
    // No card has the key, so there is nothing to copy from. No message is shown here.
    if (first < 0) {
      missing.push_back(this);
      return;
    }
    bool gap = false;
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) gap = gap || !m_slotKeys[slot].GetHandle();
    // Skips saving the key when every slot already has it.
    if (!gap) return;
    const CK_OBJECT_HANDLE handle = m_slotKeys[first];
    CCryptoSession& from = sessionOf(first);
    const CBuffer blob = CPkcsContext::IsLKC4() ? from.SaveSecretKeysWithHandles(&handle, 1)
                                                : CCryptoSession::SaveSecretKeysWithHandles(first, &handle, 1);
    for (int slot = 0; slot < GetCryptoSlotCount(); ++slot) {
      if (m_slotKeys[slot].GetHandle()) continue;
      CK_OBJECT_HANDLE restored = 0;
      CK_ULONG count = 1;
      sessionOf(slot).RestoreSecretKeysToHandles(blob, &restored, count);
      m_slotKeys[slot] = restored;
      if (!restored) missing.push_back(this);
    }
  } catch (const CDravitException&) {
    box(IDS_LOCAL_CRYPTO_ERROR);
    missing.push_back(this);
  } catch (const CardError&) {
    box(IDS_LOCAL_CRYPTO_ERROR);
    missing.push_back(this);
  }
}

// Hands out the counter and then raises it, so numbers of deleted clients aren't used again. The
// limit itself isn't given out: with 9999 the last identity is 9998.
std::int32_t CVpnClientGroup::NextClientIdentity() {
  const std::int32_t limit = m_provider == 2 ? 32767 : 9999;
  if (m_nextClient == limit) {
    box(IDS_TOO_MANY_CLIENTS, {std::to_string(limit)});
    return -1;
  }
  return m_nextClient++;
}

void CVpnClientGroup::SetClients(const ClientMap& map, int replace) {
  // Without replace the map is merged in, and a client already present takes the new value.
  // Clients dropped by a replace aren't deleted.
  if (replace) m_clients.clear();
  for (const auto& [c, v] : map) m_clients[c] = v;
}

int CVpnClientGroup::HasSameClients(const ClientMap& map) const {
  if (map.size() != m_clients.size()) return 0;
  // Members match by name and value, not by pointer, so separate objects with the same name count
  // as equal. An entry without a client matches nothing and makes the result 0.
  for (const auto& [c, v] : m_clients) {
    bool match = false;
    for (const auto& [o, w] : map)
      if (w == v && o && c && std::string(o->GetName()) == c->GetName()) {
        match = true;
        break;
      }
    if (!match) return 0;
  }
  return 1;
}

int CVpnClientGroup::ForEachClient(int (*callback)(CVpnClientGroup*, CVpnClient*, std::uint32_t, void*), void* data) {
  // The copy lets the callback change the group's map during the walk.
  const ClientMap copy = m_clients;
  for (const auto& [c, v] : copy)
    if (!callback(this, c, v, data)) return 0;
  return 1;
}

int CVpnClientGroup::CountBlackListed() const {
  int n = 0;
  for (const auto& e : m_clients) n += e.second != 0;
  return n;
}

int CVpnClientGroup::IsBlackListed(const CVpnClient* client) const {
  // The value beside each client is its blacklist mark, nonzero meaning excluded. The cast only
  // serves the lookup; the client isn't changed.
  auto it = m_clients.find(const_cast<CVpnClient*>(client));
  return it != m_clients.end() && it->second != 0;
}

void CVpnClientGroup::DeleteClients() {
  ClientMap copy;
  // Each client's destructor calls RemoveClient on this group. Emptying the map first means those
  // calls find nothing and can't disturb the loop.
  copy.swap(m_clients);
  for (const auto& e : copy) delete e.first;
}

// Has the signature ForEachClient expects; returning 1 keeps the walk going through all clients.
int RedrawClientItems(CVpnClientGroup*, CVpnClient* client, std::uint32_t, void*) {
  UpdateObjectItems(client, 1);
  return 1;
}

int CVpnClientGroup::OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) {
  return OpenSheet("CVpnClientGroupPropertySheet", allowedSecurityTypes, parentWindow, startPage);
}
int CVpnClientGroup::CanModify() { return IsAnyOperationInProgress() ? 0 : 1; }
std::string CVpnClientGroup::GetTypeName() const { return str(IDS_TYPE_CLIENT_GROUP); }

void CVpnClientGroup::GetDisplayInfo(XelDisplayInfo& info) {
  if (m_displayState) info.state = 255;
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    std::string& t = ToolTipBuffer();
    t = str(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" + nbx::insertArgs(str(IDS_TIP_IDG), {std::to_string(m_identity)}) + "\n";
    t += str(m_provider == 2 ? IDS_TIP_PROVIDER_FULL_AES_WDX : m_provider == 1 ? IDS_TIP_PROVIDER_WDX : IDS_TIP_PROVIDER_SOFTWARE);
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = kImageClientGroup;
}

void CVpnClientGroup::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    ar << m_name << m_listKind << m_identity << m_timeout << m_provider << m_displayState << m_created << m_nextClient;
    ar.WriteBlob(m_keyLabel.Data(), m_keyLabel.Size());
    // Holds the place of a value that documents from version 40 on contain. Serialize reads and
    // drops it, so leaving it out would shift everything after it.
    ar << std::int32_t{0};
    ar.WriteCount(static_cast<std::uint32_t>(m_clients.size()));
    for (const auto& [c, v] : m_clients) {
      ar.WriteObject(c);
      ar << v;
    }
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_name;
  m_listKind = 1;
  if (v >= 13) ar >> m_listKind;
  if (!IsReadingGroupsFile())
    if (List* l = GetListOfKind(m_listKind)) l->push_back(this);
  ar >> m_identity >> m_timeout;
  m_provider = 0;
  if (v >= 23) {
    ar >> m_provider;
    // Before version 41, any nonzero provider is taken as 1: a 2 from a version 40 document
    // becomes 1, and the client limit is then 9999.
    if (v < 41 && m_provider != 0) m_provider = 1;
  }
  m_displayState = 0;
  if (v >= 27) ar >> m_displayState;
  ar >> m_created >> m_nextClient;
  const std::vector<std::uint8_t> label = ar.ReadBlob();
  m_keyLabel = CBuffer(label.data(), label.size());
  if (v >= 40) {
    std::int32_t dropped = 0;
    ar >> dropped;
  }
  m_clients.clear();
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    // Reading a client also puts it on its own list, unless a groups file is being read.
    auto* c = ar.ReadObject<CVpnClient>();
    std::uint32_t value = 0;
    ar >> value;
    m_clients[c] = value;
  }
  // Comes last because it searches the cards by the label just read. The archive holds the label,
  // not the key.
  loadKeys();
}

// ---- QUILC groups ------------------------------------------------------------------------------

CVpnQuilGroup::List* CVpnQuilGroup::GetListOfKind(int kind) {
  return kind == 1 || kind == 2 ? &listOf<List>(kind) : nullptr;
}
CVpnQuilGroup::List* CVpnQuilGroup::GetList() { return GetListOfKind(GetCurrentListKind()); }

CVpnQuilGroup::CVpnQuilGroup(const std::string& name, int join) : m_name(name), m_listKind(kindInForce()) {
  // Join is 0 for a group that must stay off the program-wide list, as when a groups file is read.
  if (join) listOf<List>(m_listKind).push_back(this);
}

CVpnQuilGroup::~CVpnQuilGroup() {
  for (int k = 1; k <= 2; ++k) {
    listOf<List>(k).remove(this);
    GetSecondQuilGroupList(k)->remove(this);
  }
  if (!IsOpeningDocument()) RefreshAllObjectWindows();
}

CVpnQuilGroup* CVpnQuilGroup::Create(const std::string& name, const std::string& identity, std::uint32_t minimum,
                                     std::uint32_t maximum, std::int32_t dpd, std::int32_t ike, std::int32_t child) {
  // The limit is tested before the range, so with 100 groups in the list even a range that exists
  // is refused.
  List* l = GetListOfKind(kindInForce());
  if (l->size() > 99) {
    box(IDS_TOO_MANY_CLIENT_GROUPS, {"100"});
    return nullptr;
  }
  // The range decides whether a group exists. A match is returned unchanged, and the name,
  // identity and lifetimes passed in are ignored.
  if (CVpnQuilGroup* g = FindByRange(minimum, maximum)) return g;
  CVpnQuilGroup* g = nullptr;
  try {
    g = new CVpnQuilGroup(name);
  } catch (const std::bad_alloc&) {
    box(IDS_CREATE_QUILC_ERROR);
    return nullptr;
  }
  g->m_identity = identity;
  g->m_minimum = minimum;
  g->m_maximum = maximum;
  g->m_dpd = dpd;
  g->m_ikeLifetime = ike;
  g->m_childLifetime = child;
  return g;
}

CVpnQuilGroup* CVpnQuilGroup::FindOrCreateByName(const std::string& name) {
  if (CVpnQuilGroup* g = FindByName(name)) return g;
  // Only the name is given here; the range and lifetimes are left for the caller to fill.
  return new CVpnQuilGroup(name, !IsReadingGroupsFile());
}

CVpnQuilGroup* CVpnQuilGroup::FindByName(const std::string& name) {
  if (List* l = GetList())
    for (CVpnQuilGroup* g : *l)
      if (g->m_name == name) return g;
  return nullptr;
}
CVpnQuilGroup* CVpnQuilGroup::FindByRange(std::uint32_t minimum, std::uint32_t maximum) {
  if (List* l = GetList())
    for (CVpnQuilGroup* g : *l)
      if (g->m_minimum == minimum && g->m_maximum == maximum) return g;
  return nullptr;
}
CVpnQuilGroup* CVpnQuilGroup::FindByIdentity(const std::string& identity) {
  // Both sides are brought to the same form, so a group stored as "/C=FR/O=Org" is found by
  // "C=FR,O=Org".
  const std::string wanted = normaliseIdentity(identity);
  if (List* l = GetList())
    for (CVpnQuilGroup* g : *l)
      if (normaliseIdentity(g->m_identity) == wanted) return g;
  return nullptr;
}

int CVpnQuilGroup::OpenPropertySheet(int allowedSecurityTypes, int parentWindow, int startPage) {
  return OpenSheet("CVpnQuilGroupPropertySheet", allowedSecurityTypes, parentWindow, startPage);
}
int CVpnQuilGroup::CanModify() { return IsAnyOperationInProgress() ? 0 : 1; }
std::string CVpnQuilGroup::GetTypeName() const { return str(IDS_QUILC); }

void CVpnQuilGroup::GetDisplayInfo(XelDisplayInfo& info) {
  if (info.mask & XelDisplayInfo::kText) info.text = m_name.c_str();
  if (info.mask & XelDisplayInfo::kToolTip) {
    std::string& t = ToolTipBuffer();
    t = str(IDS_TIP_OBJECT_TYPE) + GetTypeName() + "\n" +
        nbx::insertArgs(str(IDS_TIP_ADDRESS_RANGE), {FormatIpAddress(m_minimum), FormatIpAddress(m_maximum)});
    info.toolTip = t.c_str();
  }
  if (info.mask & (XelDisplayInfo::kImage | XelDisplayInfo::kSelectedImage)) info.image = info.selectedImage = kImageClientRange;
}

void CVpnQuilGroup::Serialize(Archive& ar) {
  CVpnObject::Serialize(ar);
  if (ar.IsStoring()) {
    // The closing zero is the value read and dropped from version 40 on, so new fields can't
    // simply take its place.
    ar << m_name << m_identity << m_listKind << m_minimum << m_maximum << m_dpd << m_ikeLifetime << m_childLifetime
       << m_reserved << std::int32_t{0};
    return;
  }
  const int v = GetDocumentVersion();
  ar >> m_name >> m_identity;
  // Documents before version 13 carry no kind, and their groups go to list 1.
  m_listKind = 1;
  if (v >= 13) ar >> m_listKind;
  if (!IsReadingGroupsFile())
    if (List* l = GetListOfKind(m_listKind)) l->push_back(this);
  ar >> m_minimum >> m_maximum >> m_dpd >> m_ikeLifetime >> m_childLifetime >> m_reserved;
  if (v >= 40) {
    std::int32_t dropped = 0;
    ar >> dropped;
  }
}
