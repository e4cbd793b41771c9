#include "kelvet/keyindex.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "kelvet/pkcscontext.h"

namespace {

struct SessionKeys {
  bool usable = false;
  unsigned long generation = 0;
  std::unordered_map<std::string, std::vector<SIndexedKey>> byId;
  std::unordered_map<CK_OBJECT_HANDLE, std::string> idOf;
};
// The listings by session and key class.
using ListingKey = std::pair<CK_SESSION_HANDLE, CK_OBJECT_CLASS>;
struct ThreadIndex {
  int depth = 0;
  std::map<ListingKey, SessionKeys> sessions;
};
thread_local ThreadIndex tIndex;
std::atomic<unsigned long> gGeneration{0};

// Reads the identifier, type and private flag of one key; false when the token refuses them.
bool readKey(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE key, std::string& id, SIndexedKey& out) {
  unsigned char buffer[64];
  out = {key, 0, CK_FALSE};
  CK_ATTRIBUTE a[3] = {{CKA_ID, buffer, sizeof buffer},
                       {CKA_KEY_TYPE, &out.type, sizeof out.type},
                       {CKA_PRIVATE, &out.isPrivate, sizeof out.isPrivate}};
  CK_RV rv = ctx->C_GetAttributeValue(h, key, a, 3);
  if (rv == CKR_OK) {
    id.assign(reinterpret_cast<const char*>(buffer), a[0].ulValueLen);
    return true;
  }
  if (rv != CKR_BUFFER_TOO_SMALL) return false;
  CK_ATTRIBUTE length{CKA_ID, nullptr, 0};
  if (ctx->C_GetAttributeValue(h, key, &length, 1) != CKR_OK) return false;
  id.assign(length.ulValueLen, '\0');
  a[0] = {CKA_ID, id.data(), length.ulValueLen};
  return ctx->C_GetAttributeValue(h, key, a, 3) == CKR_OK;
}

// Drops the handle from the listing; false when the listing does not hold it.
void eraseKey(SessionKeys& keys, CK_OBJECT_HANDLE key) {
  auto id = keys.idOf.find(key);
  if (id == keys.idOf.end()) return;
  auto& list = keys.byId[id->second];
  list.erase(std::remove_if(list.begin(), list.end(), [key](const SIndexedKey& k) { return k.handle == key; }),
             list.end());
  keys.idOf.erase(id);
}

// Lists the keys of the class on the session; unusable after any refusal.
SessionKeys listKeys(CPkcsContext* ctx, CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls) {
  SessionKeys keys;
  keys.generation = gGeneration.load();
  CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
  if (ctx->C_FindObjectsInit(h, &tmpl, 1) != CKR_OK) return keys;
  std::vector<CK_OBJECT_HANDLE> all;
  CK_RV rv = CKR_OK;
  for (;;) {
    CK_OBJECT_HANDLE batch[256];
    CK_ULONG n = 0;
    rv = ctx->C_FindObjects(h, batch, 256, &n);
    if (rv != CKR_OK || n == 0) break;
    all.insert(all.end(), batch, batch + n);
  }
  const CK_RV fin = ctx->C_FindObjectsFinal(h);
  if (rv != CKR_OK || fin != CKR_OK) return keys;
  std::string id;
  for (CK_OBJECT_HANDLE key : all) {
    SIndexedKey k{};
    if (!readKey(ctx, h, key, id, k)) return SessionKeys{};
    keys.byId[id].push_back(k);
    keys.idOf.emplace(key, id);
  }
  keys.usable = true;
  return keys;
}

}  // namespace

CSecretKeyIndexScope::CSecretKeyIndexScope() { kelvet::EnterSecretKeyIndex(); }
CSecretKeyIndexScope::~CSecretKeyIndexScope() { kelvet::LeaveSecretKeyIndex(); }

namespace kelvet {

void EnterSecretKeyIndex() { ++tIndex.depth; }
void LeaveSecretKeyIndex() {
  if (--tIndex.depth == 0) tIndex.sessions.clear();
}

const std::vector<SIndexedKey>* IndexedSecretKeys(CK_SESSION_HANDLE session, const void* id, std::size_t length) {
  return IndexedKeys(session, CKO_SECRET_KEY, id, length);
}

const std::vector<SIndexedKey>* IndexedKeys(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const void* id,
                                                  std::size_t length) {
  if (tIndex.depth == 0) return nullptr;
  if (cls != CKO_SECRET_KEY && cls != CKO_PUBLIC_KEY && cls != CKO_PRIVATE_KEY) return nullptr;
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  if (!ctx) return nullptr;
  const ListingKey key{session, cls};
  auto it = tIndex.sessions.find(key);
  if (it != tIndex.sessions.end() && it->second.generation != gGeneration.load()) {
    tIndex.sessions.erase(it);
    it = tIndex.sessions.end();
  }
  if (it == tIndex.sessions.end()) it = tIndex.sessions.emplace(key, listKeys(ctx, session, cls)).first;
  if (!it->second.usable) return nullptr;
  static const std::vector<SIndexedKey> none;
  auto found = it->second.byId.find(std::string(static_cast<const char*>(id), length));
  return found == it->second.byId.end() ? &none : &found->second;
}

void ForgetSecretKeyIndex() { tIndex.sessions.clear(); }

void NoteTokenKeysChanged() { ++gGeneration; }

void NoteTokenKeyDestroyed(CK_OBJECT_HANDLE key) {
  const unsigned long now = ++gGeneration;
  for (auto& [session, keys] : tIndex.sessions) {
    if (keys.generation != now - 1) continue;  // stale already: listed again at the next search
    keys.generation = now;
    eraseKey(keys, key);
  }
}

void NoteTokenKeyCreated(CK_OBJECT_HANDLE key) {
  const unsigned long now = ++gGeneration;
  if (tIndex.sessions.empty()) return;
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  for (auto it = tIndex.sessions.begin(); it != tIndex.sessions.end();) {
    SessionKeys& keys = it->second;
    if (keys.generation != now - 1 || !ctx) {
      it = tIndex.sessions.erase(it);
      continue;
    }
    // A key of the listing's class goes last under its identifier when none was there before;
    // otherwise where the token puts it is not known, and the session is listed again.
    const CK_SESSION_HANDLE session = it->first.first;
    CK_OBJECT_CLASS cls = 0;
    CK_ATTRIBUTE c{CKA_CLASS, &cls, sizeof cls};
    std::string id;
    SIndexedKey k{};
    bool kept = ctx->C_GetAttributeValue(session, key, &c, 1) == CKR_OK;
    if (kept && cls == it->first.second) {
      kept = readKey(ctx, session, key, id, k);
      auto& list = keys.byId[id];
      kept = kept && list.empty() && keys.idOf.count(key) == 0;
      if (kept) {
        list.push_back(k);
        keys.idOf.emplace(key, id);
      }
    }
    if (!kept) {
      it = tIndex.sessions.erase(it);
      continue;
    }
    keys.generation = now;
    ++it;
  }
}

}  // namespace kelvet
