/*
 * Sends a fault out as one diagnostic record, either at once or from a per-thread queue that the
 * outermost FaultReport empties in order of arrival.
 */
#include "fault.h"

#include <ostream>
#include <vector>

#include "dravit/dravit.h"

namespace nbx::journal {
namespace {

thread_local int t_depth = 0;
thread_local std::vector<std::string> t_pending;

void report(const std::string& what) {
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, "Journal", DRAVIT_ERROR, reinterpret_cast<const void*>(&report), "journal", __LINE__,
                      __TIMESTAMP__, __DATE__ " " __TIME__, &streams, nullptr);
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << what;
  }
  Dravit__RecordEnd(0, streams);
}

}  // namespace

void fault(const std::string& what) {
  if (t_depth > 0)
    t_pending.push_back(what);
  else
    report(what);
}

FaultReport::FaultReport() { ++t_depth; }

FaultReport::~FaultReport() {
  if (--t_depth > 0) return;
  // Moved out with the depth already back at 0, so a fault met while reporting goes straight out
  // and cannot change the vector under the loop.
  std::vector<std::string> pending;
  pending.swap(t_pending);
  for (const auto& what : pending) report(what);
}

}  // namespace nbx::journal
