#include "fault.h"

#include <cstdio>

namespace nbx::journal {

void fault(const std::string& what) { std::fprintf(stderr, "journal: %s\n", what.c_str()); }

}  // namespace nbx::journal
