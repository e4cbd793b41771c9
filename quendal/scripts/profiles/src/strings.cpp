/*
 * Puts the display names of the profile kinds and the newline-separated column titles into the
 * module's string table; the once flag keeps repeated or concurrent calls from registering them
 * again.
 */
#include <mutex>

#include "platform/ui/strings.h"
#include "profiles/resource.h"

namespace nbx::profiles {

void RegisterProfileStrings() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::registerStrings(kModule, {
                                     {IDS_PROFILE_KIND_NETWORK, "ZEPH Network"},
                                     {IDS_PROFILE_KIND_ZEPH_SECURITY, "ZEPH Security Policy "},
                                     {IDS_PROFILE_KIND_HOST_SECURITY, "Host Security Policy"},
                                     {IDS_PROFILE_COLUMNS, "Profile Name\nType\nDescription"},
                                 });
  });
}

}  // namespace nbx::profiles
