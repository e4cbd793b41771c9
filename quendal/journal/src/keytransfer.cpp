// The key-transfer writers of the manager backup commands.
#include <ostream>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "qjournal/writers.h"

namespace {

// Common form of the writers whose record has one field, the file name. The trace is a fixed text,
// so the name appears in the record alone, and an empty name is recorded as an empty field.
int WriteFileNameRecord(CRecordInfo& record, const char* trace, const std::string& fileName) {
  TraceJournal(trace);
  return WriteRecord(record, "%s", fileName.c_str());
}

}  // namespace

// The one-line writers from here on pair a record with its trace text. The two are independent
// arguments, so a new writer must change both or its trace will name another operation.
int JournalImportKeys(const std::string& f) { return WriteFileNameRecord(ImportKeysRecord(), "Journal ImportKeys ", f); }
int JournalExportKeys(const std::string& f) { return WriteFileNameRecord(ExportKeysRecord(), "Journal ExportKeys ", f); }
int JournalImportAll(const std::string& f) { return WriteFileNameRecord(ImportAllRecord(), "Journal ImportAll ", f); }
int JournalExportAll(const std::string& f) { return WriteFileNameRecord(ExportAllRecord(), "Journal ExportAll ", f); }
// Import and export for YRT have records of their own, apart from the plain key import and export.
int JournalImportKeysForYrt(const std::string& f) {
  return WriteFileNameRecord(ImportKeysForYrtRecord(), "Journal ImportKeysForYrt ", f);
}
int JournalExportKeysForYrt(const std::string& f) {
  return WriteFileNameRecord(ExportKeysForYrtRecord(), "Journal ExportKeysForYrt ", f);
}

// Marks the start of a script import, before a result is known. Command 33061 means the network
// script, and a different number is taken as the security script without a check.
int JournalBeginImportFromScriptFile(int commandId) {
  const bool network = commandId == 33061;
  TraceJournal(network ? "Journal Beginning Importing NetworkfromScriptFile "
                           : "Journal Beginning Importing SecurityfromScriptFile ");
  // The null format goes with a record that takes no values.
  return WriteRecord(network ? BeginImportFromScriptFileNetworkRecord() : BeginImportFromScriptFileSecurityRecord(), nullptr);
}
// Makes the same choice on 33061 as the begin writer, so the caller must pass the same command
// number to both for their records to agree.
int JournalImportFromScriptFile(const std::string& f, int commandId) {
  return commandId == 33061
             ? WriteFileNameRecord(ImportFromScriptFileNetworkRecord(), "Journal ImportNetworkfromScriptFile ", f)
             : WriteFileNameRecord(ImportFromScriptFileSecurityRecord(), "Journal ImportSecurityfromScriptFile ", f);
}
// The counterpart for an import that did not succeed: same command test and same single field, but
// separate records. The caller chooses between this and the success writer.
int JournalImportFromScriptFileFailed(const std::string& f, int commandId) {
  return commandId == 33061 ? WriteFileNameRecord(ImportFromScriptFileNetworkFailedRecord(),
                                                  "Journal Unsuccessfull ImportNetworkfromScriptFile ", f)
                            : WriteFileNameRecord(ImportFromScriptFileSecurityFailedRecord(),
                                                  "Journal Unsuccessfull ImportSecurityfromScriptFile ", f);
}
// One export produces two files and one record, network name first. Having two fields, it does not
// go through WriteFileNameRecord.
int JournalExportToScriptFiles(const std::string& network, const std::string& security) {
  TraceJournal("Journal ExporttoScriptFiles ");
  return WriteRecord(ExportToScriptFilesRecord(), "%s%s", network.c_str(), security.c_str());
}
