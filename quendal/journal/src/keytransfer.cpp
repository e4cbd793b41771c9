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
