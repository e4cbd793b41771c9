#pragma once
// The journal's record types: one program-wide table of 314 entries, the entry of id k at element k.
// Writers address an entry only through this table.
class CRecordInfo;

inline constexpr int kJournalCatalogueSize = 314;

// The table's first element. Built on first use (before the first record) and destroyed at program
// exit, after main's locals, the last entry first.
CRecordInfo* JournalCatalogue();
