#pragma once
// The byte forms of the users-and-profiles archive and of the export file, free of card and dialogs.
#include "rq7300tools/rq7300tools.h"

namespace rq {

// The archive reader of the domain: 0, or -1 on an archive error or an invalid domain.
int ReadProfilesAndUsersArchive(int domain, const CBuffer& archive, CProfileList& profiles, CUserList& users);

// An export's parts as the card and the reader take them: the sealed form whole (a multiple of 8
// bytes and the 16-byte seal), the keys part records (or LKC2 blobs of records) that fill it exactly.
bool ExportPartsAreFramed(const CBuffer& data, const CBuffer& keys);

}  // namespace rq
