// The writers of the key media: ZOD key pool status changes, corrupted pool files and the key
// CD-ROM installations.
#include <string>
#include <vector>

#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "qjournal/writers.h"

// Type and status are recorded as the caller worded them, and the trace leaves both out.
int JournalChangedKeysStatus(const std::string& type, const std::string& status) {
  TraceJournal("Journal ChangedStatusKey");
  return WriteRecord(ChangedZodKeysStatusRecord(), "%s%s", type.c_str(), status.c_str());
}
// The file description goes into the record but not into the trace.
int JournalCorruptedKeyFile(const std::string& fileInfo) {
  TraceJournal("Journal Corrupted Key File");
  return WriteRecord(CorruptedKeyFileRecord(), "%s", fileInfo.c_str());
}
// Differs from the ZRT writer below in the record and the trace text; the identification is the
// single field of both.
int JournalInstallZodKeys(const std::string& identification) {
  TraceJournal("Journal Install ZOD keys " + identification);
  return WriteRecord(InstallZodKeysRecord(), "%s", identification.c_str());
}
int JournalInstallZrtKeys(const std::string& identification) {
  TraceJournal("Journal Install ZRT keys " + identification);
  return WriteRecord(InstallZrtKeysRecord(), "%s", identification.c_str());
}

// ---- keys on the card slots
int JournalDistributeKeysInMultiLkc2Configuration(const std::string& slotCount) {
  TraceJournal("Journal Distribute Keys in multi LKC2 configuration" + slotCount);
  return WriteRecord(JournalEntry(271), "%s", slotCount.c_str());
}

// Writes one record for the whole removal: the number of keys, then one row per key. An empty
// vector still gives a record, with count "0" and no rows.
int JournalRemoveUnusedDeviceKeys(const std::vector<JournalUnusedDeviceKey>& keys) {
  TraceJournal("Journal RemoveUnusedDeviceKeys");
  CMultiRowsParam rows;
  for (const JournalUnusedDeviceKey& k : keys) {
    // The column starts empty and stays so for a key without a handle, whatever its type, and for
    // a type not listed. With a handle, type 21 gives "smart card" and types 31 and 16 give "ZRT".
    const char* by = "";
    if (k.hasHandle && k.keyType == 21) by = "smart card";
    else if (k.hasHandle && (k.keyType == 31 || k.keyType == 16)) by = "ZRT";
    const std::string slot = std::to_string(k.slot);
    COneRowParam row("%s%s%s", k.keyId.c_str(), by, slot.c_str());
    rows.CopyOneRowParam(&row);
  }
  // No key is skipped in the loop, so this count equals the number of rows.
  const std::string count = std::to_string(keys.size());
  return WriteRecord(JournalEntry(272), "%s%m", count.c_str(), &rows);
}
