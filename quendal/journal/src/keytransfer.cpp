// The key-transfer writers of the manager backup commands.
#include <ostream>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "dravit/dravit.h"
#include "journal/journal.h"
#include "qjournal/writers.h"

namespace {

void TraceKeyTransfer(const char* text) {
  if (g_ReportSeverity.GetThreshold() >= 1) return;
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), DRAVIT_DEBUG, reinterpret_cast<const void*>(&TraceKeyTransfer),
                      "Journal", __LINE__, __DATE__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

int WriteFileNameRecord(CRecordInfo& record, const char* trace, const std::string& fileName) {
  TraceKeyTransfer(trace);
  return record.WriteVQRecord("%s", fileName.c_str());
}

}  // namespace

int JournalImportKeys(const std::string& f) { return WriteFileNameRecord(ImportKeysRecord(), "Journal ImportKeys ", f); }
int JournalExportKeys(const std::string& f) { return WriteFileNameRecord(ExportKeysRecord(), "Journal ExportKeys ", f); }
int JournalImportAll(const std::string& f) { return WriteFileNameRecord(ImportAllRecord(), "Journal ImportAll ", f); }
int JournalExportAll(const std::string& f) { return WriteFileNameRecord(ExportAllRecord(), "Journal ExportAll ", f); }
int JournalImportKeysForYrt(const std::string& f) {
  return WriteFileNameRecord(ImportKeysForYrtRecord(), "Journal ImportKeysForYrt ", f);
}
int JournalExportKeysForYrt(const std::string& f) {
  return WriteFileNameRecord(ExportKeysForYrtRecord(), "Journal ExportKeysForYrt ", f);
}

int JournalBeginImportFromScriptFile(int commandId) {
  const bool network = commandId == 33061;
  TraceKeyTransfer(network ? "Journal Beginning Importing NetworkfromScriptFile "
                           : "Journal Beginning Importing SecurityfromScriptFile ");
  return (network ? BeginImportFromScriptFileNetworkRecord() : BeginImportFromScriptFileSecurityRecord()).WriteVQRecord("");
}
int JournalImportFromScriptFile(const std::string& f, int commandId) {
  return commandId == 33061
             ? WriteFileNameRecord(ImportFromScriptFileNetworkRecord(), "Journal ImportNetworkfromScriptFile ", f)
             : WriteFileNameRecord(ImportFromScriptFileSecurityRecord(), "Journal ImportSecurityfromScriptFile ", f);
}
int JournalImportFromScriptFileFailed(const std::string& f, int commandId) {
  return commandId == 33061 ? WriteFileNameRecord(ImportFromScriptFileNetworkFailedRecord(),
                                                  "Journal Unsuccessfull ImportNetworkfromScriptFile ", f)
                            : WriteFileNameRecord(ImportFromScriptFileSecurityFailedRecord(),
                                                  "Journal Unsuccessfull ImportSecurityfromScriptFile ", f);
}
int JournalExportToScriptFiles(const std::string& network, const std::string& security) {
  TraceKeyTransfer("Journal ExporttoScriptFiles ");
  return ExportToScriptFilesRecord().WriteVQRecord("%s%s", network.c_str(), security.c_str());
}
