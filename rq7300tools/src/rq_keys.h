#pragma once
// Card helpers shared by the key and file code.
#include <vector>

#include <p11-kit/pkcs11.h>

#include "kelvet/cryptosession.h"

namespace rq {

// Every secret key of the session whose CKA_ID is `label`; false on a card error.
bool FindAllKeysWithId(CCryptoSession& session, const char* label, std::vector<CK_OBJECT_HANDLE>& out);
// C_GetSlotList (FALSE) into room for four slots; false on a card error.
bool ListSlots(std::vector<CK_SLOT_ID>& slotIds);

}  // namespace rq
