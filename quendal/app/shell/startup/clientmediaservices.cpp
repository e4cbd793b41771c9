// The start-up's services to the views' client media commands: the token library and this
// computer's address, installed when the library loads.
#include "app/startup.h"
#include "views/clientmedia.h"

namespace {

const bool g_clientMediaServicesInstalled = [] {
  SetClientMediaServices({[] { return GetTokenFunctionList(); }, [] { return GetLocalIpAddress(); }});
  return true;
}();

}  // namespace
