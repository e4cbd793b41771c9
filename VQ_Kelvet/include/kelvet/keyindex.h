#pragma once
// While a CSecretKeyIndexScope lives on a thread, that thread's searches of keys by identifier
// (CCryptoSession::Find of a secret, public or private key class and identifier template, with or
// without CKA_PRIVATE, and the callers of IndexedKeys) answer from one listing per session and class
// of its keys (handle, identifier, type, private flag and value length, in the token's order); one
// search of the session's objects makes the three classes' listings, at the first search. Keys
// made, destroyed or changed through CCryptoSession or CPkcsContext, on any thread, are noted; each
// listing follows the noted changes at its next search (a new or changed key is read into it, a
// destroyed key goes out, a closed session's session objects go; a key beside others of its identifier has their order asked of the token at
// that identifier's next search in the token's order); a change of an unknown kind, or more changes
// than are kept, makes the listings stale, listed again at the next search; so does a login or logout
// seen on the session at a search (its private objects shown or hidden since the listing). A listing
// the token refuses leaves the searches to the token. Code that changes keys through the raw function
// list inside a scope calls ForgetSecretKeyIndex().
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <vector>

class CPkcsContext;

class CSecretKeyIndexScope {
 public:
  CSecretKeyIndexScope();
  ~CSecretKeyIndexScope();
  CSecretKeyIndexScope(const CSecretKeyIndexScope&) = delete;
  CSecretKeyIndexScope& operator=(const CSecretKeyIndexScope&) = delete;
};

struct SIndexedKey {
  CK_OBJECT_HANDLE handle;
  CK_KEY_TYPE type;
  CK_BBOOL isPrivate;
  CK_ULONG valueLength;  // CK_UNAVAILABLE_INFORMATION for a key without one
  CK_BBOOL isToken;      // false for a session object (or when the token does not say)
};

namespace kelvet {

// Appends every object of the session matching the template, in the token's order; false when the
// token refuses the search (the search is ended either way once begun).
bool FindObjects(CPkcsContext* ctx, CK_SESSION_HANDLE session, CK_ATTRIBUTE* tmpl, CK_ULONG count,
                 std::vector<CK_OBJECT_HANDLE>& found);

// What the scope does, for scopes of other libraries: one Leave for each Enter, on the same thread.
void EnterSecretKeyIndex();
void LeaveSecretKeyIndex();
// The session's secret keys of that identifier in the token's order (in any order when inTokenOrder
// is false: no search of the token); null when no scope lives on this thread or the token refused the
// listing. The caller holds the administrator mutex.
const std::vector<SIndexedKey>* IndexedSecretKeys(CK_SESSION_HANDLE session, const void* id, std::size_t length,
                                                  bool inTokenOrder = true);
// The same for the public or private keys (a listing of each class, made at its first search).
const std::vector<SIndexedKey>* IndexedKeys(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls, const void* id,
                                            std::size_t length, bool inTokenOrder = true);
// This thread's listings, dropped.
void ForgetSecretKeyIndex();
// The token's keys changed in a way the listings cannot follow: every thread's listings, stale.
void NoteTokenKeysChanged();
// The key is gone.
void NoteTokenKeyDestroyed(CK_OBJECT_HANDLE key);
// The key is new.
void NoteTokenKeyCreated(CK_OBJECT_HANDLE key);
// An attribute of the key changed (its identifier, say).
void NoteTokenKeyChanged(CK_OBJECT_HANDLE key);
// The session is closed: its session objects are gone.
void NoteTokenSessionClosed(CK_SESSION_HANDLE session);

}  // namespace kelvet
