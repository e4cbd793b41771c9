#pragma once
// Faults of the journal itself (a file that cannot be opened or written, options that cannot be
// stored), reported to the diagnostic log.
#include <string>

namespace nbx::journal {
void fault(const std::string& what);
}
