#include "kelvet/keyindex.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelvet/pkcscontext.h"

namespace {

struct SessionKeys {
  bool usable = false;
  unsigned long generation = 0;
  // Listed with the user logged in: the private objects are in the listing.
  bool withPrivate = false;
  std::unordered_map<std::string, std::vector<SIndexedKey>> byId;
  std::unordered_map<CK_OBJECT_HANDLE, std::string> idOf;
  // Identifiers that gained a key beside others: their order is asked of the token at their next search.
  std::unordered_set<std::string> unsure;
};
// The listings by session and key class.
using ListingKey = std::pair<CK_SESSION_HANDLE, CK_OBJECT_CLASS>;
struct ThreadIndex {
  int depth = 0;
  std::map<ListingKey, SessionKeys> sessions;
};
thread_local ThreadIndex tIndex;
std::atomic<unsigned long> gGeneration{0};

// The latest changes of the token's keys on every thread, one generation each, so that a listing
// catches up with them at its next search instead of listing again.
enum class ChangeKind { Created, Destroyed, Changed, SessionClosed, Unknown };
struct KeyChange {
  unsigned long generation;
  ChangeKind kind;
  CK_ULONG key;  // the key's handle; the session's for SessionClosed
};
constexpr std::size_t kKeptChanges = 16384;
std::mutex gChangesMutex;
std::deque<KeyChange> gChanges;

void noteChange(ChangeKind kind, CK_OBJECT_HANDLE key) {
  std::lock_guard<std::mutex> g(gChangesMutex);
  gChanges.push_back({++gGeneration, kind, key});
  if (gChanges.size() > kKeptChanges) gChanges.pop_front();
}

// Reads the class, identifier, type, private flag and value length of one object in one call;
// false when the token refuses them. An object of no key class is read as far as its class; a key
// without a value length (one of a fixed length) keeps it unknown.
bool readKey(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, CK_OBJECT_CLASS& cls, std::string& id,
             SIndexedKey& out) {
  unsigned char buffer[64];
  out = {key, 0, CK_FALSE, CK_UNAVAILABLE_INFORMATION, CK_FALSE};
  cls = 0;
  CK_ATTRIBUTE a[6] = {{CKA_CLASS, &cls, sizeof cls},
                       {CKA_ID, buffer, sizeof buffer},
                       {CKA_KEY_TYPE, &out.type, sizeof out.type},
                       {CKA_PRIVATE, &out.isPrivate, sizeof out.isPrivate},
                       {CKA_VALUE_LEN, &out.valueLength, sizeof out.valueLength},
                       {CKA_TOKEN, &out.isToken, sizeof out.isToken}};
  const CK_RV rv = ctx->C_GetAttributeValue(h, key, a, 6);
  if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID && rv != CKR_BUFFER_TOO_SMALL) return false;
  if (a[0].ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
  if (cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY) return true;
  if (a[2].ulValueLen == CK_UNAVAILABLE_INFORMATION || a[3].ulValueLen == CK_UNAVAILABLE_INFORMATION) return false;
  if (a[4].ulValueLen == CK_UNAVAILABLE_INFORMATION) out.valueLength = CK_UNAVAILABLE_INFORMATION;
  if (a[5].ulValueLen == CK_UNAVAILABLE_INFORMATION) out.isToken = CK_FALSE;
  if (a[1].ulValueLen != CK_UNAVAILABLE_INFORMATION) {
    id.assign(reinterpret_cast<const char*>(buffer), a[1].ulValueLen);
    return true;
  }
  // A longer identifier: its length, then itself.
  CK_ATTRIBUTE length{CKA_ID, nullptr, 0};
  if (ctx->C_GetAttributeValue(h, key, &length, 1) != CKR_OK || length.ulValueLen == CK_UNAVAILABLE_INFORMATION)
    return false;
  id.assign(length.ulValueLen, '\0');
  CK_ATTRIBUTE value{CKA_ID, id.data(), length.ulValueLen};
  return ctx->C_GetAttributeValue(h, key, &value, 1) == CKR_OK;
}

// Drops the handle from the listing; false when the listing does not hold it.
void eraseKey(SessionKeys& keys, CK_OBJECT_HANDLE key) {
  auto id = keys.idOf.find(key);
  if (id == keys.idOf.end()) return;
  auto& list = keys.byId[id->second];
  list.erase(std::remove_if(list.begin(), list.end(), [key](const SIndexedKey& k) { return k.handle == key; }),
             list.end());
  if (list.size() <= 1) keys.unsure.erase(id->second);
  keys.idOf.erase(id);
}

// Puts the keys of an unsure identifier in the token's order through a search of that identifier;
// false when the search fails or finds other keys than the listing holds.
bool settleOrder(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls, SessionKeys& keys,
                 const std::string& id) {
  CK_ATTRIBUTE tmpl[2] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, const_cast<char*>(id.data()), id.size()}};
  std::vector<CK_OBJECT_HANDLE> found;
  if (!kelvet::FindObjects(ctx, h, tmpl, 2, found)) return false;
  std::vector<SIndexedKey>& list = keys.byId[id];
  if (found.size() != list.size()) return false;
  std::vector<SIndexedKey> settled;
  for (CK_OBJECT_HANDLE key : found) {
    auto known = std::find_if(list.begin(), list.end(), [key](const SIndexedKey& k) { return k.handle == key; });
    if (known == list.end()) return false;
    settled.push_back(*known);
  }
  list = std::move(settled);
  keys.unsure.erase(id);
  return true;
}

// Whether the token no longer knows the key on the session (destroyed, or gone with its session).
bool unknownKey(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key) {
  CK_OBJECT_CLASS cls = 0;
  CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof cls};
  return ctx->C_GetAttributeValue(h, key, &a, 1) == CKR_OBJECT_HANDLE_INVALID;
}

// Reads a key made or changed since the listing into it (a key of another class, or one already
// gone, is left out); false when the token refuses it.
bool takeKey(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_CLASS listed, SessionKeys& keys, CK_OBJECT_HANDLE key) {
  eraseKey(keys, key);
  CK_OBJECT_CLASS cls = 0;
  std::string id;
  SIndexedKey k{};
  if (!readKey(ctx, h, key, cls, id, k)) return unknownKey(ctx, h, key);
  if (cls != listed) return true;
  // Beside others of its identifier, its place among them is asked of the token at the next search.
  auto& list = keys.byId[id];
  if (!list.empty()) keys.unsure.insert(id);
  list.push_back(k);
  keys.idOf.emplace(key, id);
  return true;
}

// Brings a listing up to the token's latest change through the changes noted since it was made;
// false when it must be listed again (a change of an unknown kind, changes no longer kept, a key the
// token refuses).
bool catchUp(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_CLASS listed, SessionKeys& keys) {
  std::vector<KeyChange> since;
  unsigned long now = 0;
  {
    std::lock_guard<std::mutex> g(gChangesMutex);
    now = gGeneration.load();
    if (keys.generation == now) return true;
    if (gChanges.empty() || gChanges.front().generation > keys.generation + 1) return false;
    for (auto it = gChanges.rbegin(); it != gChanges.rend() && it->generation > keys.generation; ++it)
      since.push_back(*it);
  }
  std::reverse(since.begin(), since.end());
  // A key is read once, at its last change; its earlier ones only take it out.
  std::unordered_map<CK_OBJECT_HANDLE, std::size_t> last;
  bool closed = false;
  for (std::size_t i = 0; i < since.size(); ++i) {
    if (since[i].kind == ChangeKind::Unknown) return false;
    if (since[i].kind == ChangeKind::SessionClosed) {
      if (since[i].key == h) return false;  // the listing's own session
      closed = true;
      continue;
    }
    last[since[i].key] = i;
  }
  for (std::size_t i = 0; i < since.size(); ++i) {
    const KeyChange& c = since[i];
    if (c.kind == ChangeKind::SessionClosed) continue;
    if (c.kind == ChangeKind::Destroyed || last[c.key] != i)
      eraseKey(keys, c.key);
    else if (!takeKey(ctx, h, listed, keys, c.key))
      return false;
  }
  // A closed session took its session objects with it: those the token no longer knows go out.
  if (closed) {
    std::vector<CK_OBJECT_HANDLE> gone;
    for (const auto& [id, list] : keys.byId)
      for (const SIndexedKey& k : list)
        if (!k.isToken && unknownKey(ctx, h, k.handle)) gone.push_back(k.handle);
    for (CK_OBJECT_HANDLE key : gone) eraseKey(keys, key);
  }
  keys.generation = now;
  return true;
}

constexpr CK_OBJECT_CLASS kListedClasses[3] = {CKO_SECRET_KEY, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};

// Whether the session shows the token's private objects (its user logged in); false when the token
// does not answer.
bool showsPrivate(CPkcsContext* ctx, CK_SESSION_HANDLE h, bool& out) {
  CK_SESSION_INFO info{};
  if (ctx->GetFunctionList()->C_GetSessionInfo(h, &info) != CKR_OK) return false;
  out = info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
  return true;
}

// Lists the keys of every listed class on the session in one search (each class keeps the token's
// order) as the session shows them (withPrivate); every listing unusable after any refusal.
std::map<CK_OBJECT_CLASS, SessionKeys> listKeys(CPkcsContext* ctx, CK_SESSION_HANDLE h, bool withPrivate) {
  std::map<CK_OBJECT_CLASS, SessionKeys> keys;
  for (CK_OBJECT_CLASS cls : kListedClasses) {
    keys[cls].generation = gGeneration.load();
    keys[cls].withPrivate = withPrivate;
  }
  auto refused = [&] {
    for (auto& [cls, listing] : keys) {
      listing.byId.clear();
      listing.idOf.clear();
    }
    return keys;
  };
  std::vector<CK_OBJECT_HANDLE> all;
  if (!kelvet::FindObjects(ctx, h, nullptr, 0, all)) return refused();
  std::string id;
  for (CK_OBJECT_HANDLE key : all) {
    SIndexedKey k{};
    CK_OBJECT_CLASS cls = 0;
    if (!readKey(ctx, h, key, cls, id, k)) return refused();
    auto listing = keys.find(cls);
    if (listing == keys.end()) continue;
    listing->second.byId[id].push_back(k);
    listing->second.idOf.emplace(key, id);
  }
  for (auto& [cls, listing] : keys) listing.usable = true;
  return keys;
}

}  // namespace

CSecretKeyIndexScope::CSecretKeyIndexScope() { kelvet::EnterSecretKeyIndex(); }
CSecretKeyIndexScope::~CSecretKeyIndexScope() { kelvet::LeaveSecretKeyIndex(); }

namespace kelvet {

bool FindObjects(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_ATTRIBUTE* tmpl, CK_ULONG count,
                 std::vector<CK_OBJECT_HANDLE>& found) {
  if (ctx->C_FindObjectsInit(h, tmpl, count) != CKR_OK) return false;
  CK_RV rv = CKR_OK;
  for (;;) {
    CK_OBJECT_HANDLE batch[256];
    CK_ULONG n = 0;
    rv = ctx->C_FindObjects(h, batch, 256, &n);
    if (rv != CKR_OK || n == 0) break;
    found.insert(found.end(), batch, batch + n);
  }
  const CK_RV fin = ctx->C_FindObjectsFinal(h);
  return rv == CKR_OK && fin == CKR_OK;
}

void EnterSecretKeyIndex() { ++tIndex.depth; }
void LeaveSecretKeyIndex() {
  if (--tIndex.depth == 0) tIndex.sessions.clear();
}

const std::vector<SIndexedKey>* IndexedSecretKeys(CK_SESSION_HANDLE session, const void* id, std::size_t length,
                                                  bool inTokenOrder) {
  return IndexedKeys(session, CKO_SECRET_KEY, id, length, inTokenOrder);
}

const std::vector<SIndexedKey>* IndexedKeys(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const void* id,
                                            std::size_t length, bool inTokenOrder) {
  if (tIndex.depth == 0) return nullptr;
  if (cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY) return nullptr;
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx) return nullptr;
  // A listing follows the changes of the token's keys noted since it was made; it is made again
  // after a change it cannot follow, and after a login or logout (the private objects shown or hidden).
  bool withPrivate = false;
  if (!showsPrivate(ctx, session, withPrivate)) return nullptr;
  const ListingKey key{session, cls};
  auto it = tIndex.sessions.find(key);
  if (it != tIndex.sessions.end() &&
      (it->second.withPrivate != withPrivate || !catchUp(ctx, session, cls, it->second))) {
    tIndex.sessions.erase(it);
    it = tIndex.sessions.end();
  }
  if (it == tIndex.sessions.end()) {
    // The session's other classes come with the same search.
    for (auto& [listed, keys] : listKeys(ctx, session, withPrivate))
      tIndex.sessions[ListingKey{session, listed}] = std::move(keys);
    it = tIndex.sessions.find(key);
  }
  if (!it->second.usable) return nullptr;
  static const std::vector<SIndexedKey> none;
  const std::string wanted(static_cast<const char*>(id), length);
  auto found = it->second.byId.find(wanted);
  if (found == it->second.byId.end()) return &none;
  if (inTokenOrder && it->second.unsure.count(wanted) && !settleOrder(ctx, session, cls, it->second, wanted)) {
    tIndex.sessions.erase(it);  // out of step: listed again at the next search
    return nullptr;
  }
  return &found->second;
}

void ForgetSecretKeyIndex() { tIndex.sessions.clear(); }

void NoteTokenKeysChanged() { noteChange(ChangeKind::Unknown, 0); }
void NoteTokenKeyDestroyed(CK_OBJECT_HANDLE key) { noteChange(ChangeKind::Destroyed, key); }
void NoteTokenKeyCreated(CK_OBJECT_HANDLE key) { noteChange(ChangeKind::Created, key); }
void NoteTokenKeyChanged(CK_OBJECT_HANDLE key) { noteChange(ChangeKind::Changed, key); }
void NoteTokenSessionClosed(CK_SESSION_HANDLE session) { noteChange(ChangeKind::SessionClosed, session); }

}  // namespace kelvet
