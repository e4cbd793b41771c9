#pragma once
// Faults of the journal itself (a file that cannot be opened or written, options that cannot be
// stored), reported as ERROR records of the diagnostic scope "Journal". A fault met while the
// journal's lock is held is kept until the outermost FaultReport of the thread ends, after the lock
// was released, since a record may be shown in a dialog box.
#include <string>

namespace nbx::journal {

void fault(const std::string& what);

// Declared before the journal's lock is taken, so that it ends after the lock was released.
class FaultReport {
 public:
  FaultReport();
  ~FaultReport();
  FaultReport(const FaultReport&) = delete;
  FaultReport& operator=(const FaultReport&) = delete;
};

}  // namespace nbx::journal
