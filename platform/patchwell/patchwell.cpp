#include "platform/patchwell/patchwell.h"

#include "platform/tools/tools.h"

namespace nbx::patchwell {

bool cleanTftpFiles() { return nbx::tools::CleanDirectory(nbx::tools::GetTftpDirectory()); }

}  // namespace nbx::patchwell
