#pragma once
#include "journal/journal.h"

namespace rq {
// This library's own instance of the catalogue entry `id` (one of the entries it writes).
CRecordInfo& JournalEntry(int id);
}  // namespace rq
