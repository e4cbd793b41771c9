#pragma once
// The rights vocabulary of the five domains: the rights pages of the profile sheet in the order the
// sheet adds them, each page's entries in page order (category lines, the commands of the category
// above them, hidden entries), the rights slot each entry holds, the string id of its text, and the
// command number the rights check answers from the slot (-1: none). Also the rights fields of the
// journal records of profiles.
#include <string>
#include <utility>
#include <vector>

enum class RightsEntryKind : int { kCategory, kCommand, kHidden };

struct RightsEntry {
  int slot;
  RightsEntryKind kind;
  unsigned stringId;
  int command;
};

struct RightsPage {
  const char* className;
  unsigned captionId;
  const char* caption;
  const RightsEntry* entries;
  int count;
};

// One right listed in a journal field: the slot read and the string id of the name written.
struct JournalRight {
  int slot;
  unsigned stringId;
};
struct JournalField {
  const JournalRight* rights;
  int count;
};

struct RightsDomainTable {
  const RightsPage* pages;
  int pageCount;
  int slotCount;
  const JournalField* journalFields;  // null for QZM
  int journalFieldCount;
};

// `domain` must be 0 to 4.
const RightsDomainTable& GetRightsDomainTable(int domain);
// The slot the command number reads in the domain, -1 when the domain's tables do not have it.
int GetCommandSlot(int domain, unsigned command);
// Text of the rights entry "Distribute keys in multi-lkc2 configuration" (listed only on LKC2 cards
// with more than one slot).
inline constexpr unsigned kDistributeKeysStringId = 329;
