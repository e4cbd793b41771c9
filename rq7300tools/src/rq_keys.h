#pragma once
// Card helpers shared by the key and file code.
#include <string>
#include <utility>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "kelvet/cryptosession.h"
#include "rq7300tools/rq7300tools.h"

namespace rq {

// Every secret key of the session whose CKA_ID is `label`; false on a card error.
bool FindAllKeysWithId(CCryptoSession& session, const char* label, std::vector<CK_OBJECT_HANDLE>& out);
// C_GetSlotList (FALSE) into room for four slots; false on a card error.
bool ListSlots(std::vector<CK_SLOT_ID>& slotIds);

// Each save makes its pair of rights keys with one mark of its own in their CKA_LABEL, so that the
// keys of a save that was killed half-way are told from the pair the file is sealed with.
std::string NewKeyMark(CCryptoSession& session);  // empty on a card error
std::string KeyMark(CCryptoSession& session, CK_OBJECT_HANDLE key);  // empty when the key has none
// A rights key of the domain (signature or encryption) carrying `mark`; handle 0 on a card error.
CCryptoKey GenerateMarkedRightsKey(CCryptoSession& session, int domain, bool signature, const std::string& mark);
// Verifies a sealed users-and-profiles form with each of the signature keys `sigs` and reads it with
// an encryption key of `encs` made by the same save (any of them when none carries its mark). 0 and
// the pair in `used` (when given), or -1; the lists change only on success.
int DecodeWithKeys(CCryptoSession& session, const CBuffer& sealed, int domain, const std::vector<CK_OBJECT_HANDLE>& sigs,
                   const std::vector<CK_OBJECT_HANDLE>& encs, CProfileList& profiles, CUserList& users,
                   std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>* used = nullptr);
// Reloads an export's keys part into the card beside the keys already there: 0, -1, or -2 when the
// operator cancelled an LKC2 migration.
int ReloadRightsKeys(CCryptoSession& session, const CBuffer& keys, int domain, int lkc1Format, EModeLKC2& mode);
// Destroys the keys; false when one could not be.
bool DestroyKeys(CCryptoSession& session, const std::vector<CK_OBJECT_HANDLE>& keys);

}  // namespace rq
