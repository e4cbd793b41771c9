/*
 * Holds the request handler the software dialogs send through, with a default that sends nothing,
 * and empties the TFTP folder.
 */
#include "platform/patchwell/patchwell.h"

#include <atomic>

#include "platform/patchwell/requests.h"
#include "platform/tools/tools.h"

namespace nbx::patchwell {

namespace {
CSoftwareRequests g_defaultSoftwareRequests;
std::atomic<CSoftwareRequests*> g_softwareRequests{nullptr};
}  // namespace

bool cleanTftpFiles() { return nbx::tools::CleanDirectory(nbx::tools::GetTftpDirectory()); }

CSoftwareRequests& SoftwareRequests() {
  CSoftwareRequests* r = g_softwareRequests.load();
  return r ? *r : g_defaultSoftwareRequests;
}

// The pointer is swapped atomically, but its owner must keep the object alive while installed.
CSoftwareRequests* SetSoftwareRequests(CSoftwareRequests* requests) { return g_softwareRequests.exchange(requests); }

}  // namespace nbx::patchwell
