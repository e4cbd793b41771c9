// What every journal writer shares: the trace, the checked write, yes/no and the device rows.
#include <ostream>
#include <string>
#include <utility>

#include "app/helpers.h"
#include "app/resource.h"
#include "catalogue.h"
#include "dravit/dravit.h"
#include "journal/params.h"
#include "model/clients.h"
#include "model/vpndevice.h"

namespace {

// One record of `severity` on the console's channel, `write` filling each stream that admits it.
template <class Write>
void Report(int severity, int line, Write write) {
  // The stream list starts as null and the loop tests for that before reading it; the list itself
  // ends at a null pointer. The line arrives as a parameter because __LINE__ written here would
  // give both callers the same number.
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), severity, nullptr, "journaltool", line, __TIMESTAMP__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    write(**s);
  }
  Dravit__RecordEnd(0, streams);
}

}  // namespace

// Tests the threshold before a record is begun, so a suppressed trace costs no more than the text
// its caller has already built.
void TraceJournal(const std::string& text) {
  if (g_ReportSeverity.GetThreshold() > DRAVIT_DEBUG) return;
  Report(DRAVIT_DEBUG, __LINE__, [&](std::ostream& out) { out << text; });
}

// Passes result through unchanged, so a caller can return it directly; zero counts as written and
// a non-zero value is reported as an error.
int JournalChecked(const CRecordInfo& entry, int result) {
  if (result != 0 && g_ReportSeverity.Admits(DRAVIT_ERROR)) {
    const std::string& format = entry.GetFormat(3);
    // The title is what precedes the first '#': "Set Domain Properties#Domain Name#" gives "Set
    // Domain Properties". Without a '#', find returns npos and substr keeps the whole text.
    const std::string title = format.substr(0, format.find('#'));
    Report(DRAVIT_ERROR, __LINE__, [&](std::ostream& out) {
      out << "Journal record " << entry.GetId() << " \"" << title << "\" not written: the journal library answered "
          << result;
    });
  }
  return result;
}

std::string JournalYesNo(bool yes) { return ConsoleText::text(yes ? IDS_ANSWER_YES : IDS_ANSWER_NO); }

// The software test comes first, so it decides for a group that would also pass the type 1 test.
std::string JournalCryptoServiceProvider(const CVpnClientGroup& group) {
  const unsigned provider = group.IsSoftwareClientType() ? IDS_JOURNAL_SOFTWARE
                            : group.IsClientType1()      ? IDS_JOURNAL_WDX
                                                         : IDS_JOURNAL_FULL_AES_WDX;
  return ConsoleText::text(provider);
}

// A null device or null name becomes empty text, because a std::string must not be built from a
// null pointer.
std::string DeviceName(CVpnDevice* device) { return device && device->GetName() ? device->GetName() : ""; }

// Adds one row per device in list order. The list must hold no null pointers, as the entries are
// dereferenced without a test.
void AddDeviceRows(CMultiRowsParam& rows, const std::list<CVpnDevice*>& devices) {
  for (CVpnDevice* d : devices) {
    const std::string address = FormatIpAddress(d->GetMainAddress());
    COneRowParam row("%s%s", d->GetName(), address.c_str());
    rows.TakeOneRowParam(std::move(row));
  }
}
