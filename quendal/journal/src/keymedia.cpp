// The writers of the key media: ZOD key pool status changes, corrupted pool files and the key
// CD-ROM installations.
#include <string>

#include "catalogue.h"
#include "journal/journal.h"
#include "qjournal/writers.h"

int JournalChangedKeysStatus(const std::string& type, const std::string& status) {
  TraceJournal("Journal ChangedStatusKey");
  return ChangedZodKeysStatusRecord().WriteVQRecord("%s%s", type.c_str(), status.c_str());
}
int JournalCorruptedKeyFile(const std::string& fileInfo) {
  TraceJournal("Journal Corrupted Key File");
  return CorruptedKeyFileRecord().WriteVQRecord("%s", fileInfo.c_str());
}
int JournalInstallZodKeys(const std::string& identification) {
  TraceJournal("Journal Install ZOD keys " + identification);
  return InstallZodKeysRecord().WriteVQRecord("%s", identification.c_str());
}
int JournalInstallZrtKeys(const std::string& identification) {
  TraceJournal("Journal Install ZRT keys " + identification);
  return InstallZrtKeysRecord().WriteVQRecord("%s", identification.c_str());
}
