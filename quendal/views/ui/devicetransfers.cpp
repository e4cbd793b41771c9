// The entries of the views' transfer commands and their pure steps.
#include "views/devicetransfers.h"

#include <arpa/inet.h>

#include "document/addresstable.h"
#include "document/document.h"
#include "model/osmaldevice.h"
#include "model/xelobject.h"
#include "transfersupport.h"
#include "views/treeview.h"
#include "sending/update.h"

// Supplies the steps the transfer commands share: writing the SNAT-by-DSCP file, naming a
// profile's signature, choosing the routing table window and finding the selected device. The file
// goes through one address table that must be initialised, filled and written in this order, and a
// result other than 0 tells which of these steps failed.
int WriteSnatByDscpFile(const std::string& path, const std::vector<COsmalDevice*>& selected) {
  if (AddressTableInit(path) != 0) return 1;
  for (COsmalDevice* device : selected) {
    CSNATByDSCPDeviceConfiguration* conf = device ? device->GetActiveSNATByDSCPConfiguration() : nullptr;
    // A null device or one without an active configuration adds no rows and is not an error.
    if (!conf) continue;
    for (const RuleInformation& rule : conf->GetRules())
      if (AddressTableAdd(htonl(device->GetIpsecAddress()), htonl(rule.GetIpsecAddress()),
                          static_cast<std::uint8_t>(rule.GetDscp())) != 0)
        return 2;
  }
  return AddressTableWrite() == 0 ? 0 : 3;
}

std::string DeviceProfileSignaturePath(const std::string& profilePath) {
  const std::size_t slash = profilePath.find_last_of('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = profilePath.substr(start);
  // Each "profile" in the name becomes "sign", and the search resumes after those 4 letters:
  // profile_profile7 gives sign_sign7. Directory names stay as they are.
  for (std::size_t at = name.find("profile"); at != std::string::npos; at = name.find("profile", at + 4))
    name.replace(at, 7, "sign");
  return profilePath.substr(0, start) + name;
}

std::string RouteVersionOfValue(const unsigned char* value, std::size_t length, char* upgradeModel) {
  // Cleared first, so a value of 90 characters or fewer leaves 0 and not an old character.
  if (upgradeModel) *upgradeModel = 0;
  // The model character of a long description comes with every value above 90 characters, the
  // fixed version of those above 199 included.
  if (value && length > 90 && upgradeModel) *upgradeModel = static_cast<char>(value[41]);
  return ParseVersionValue(value, length, nullptr);
}

ERoutingTableWindow ChooseRoutingTableWindow(const std::string& version, bool holdsModifyRight) {
  // Plain text comparison orders versions correctly only while each field has two digits:
  // "04.10.00" comes after "04.05.01", but "4.5.1" would too.
  if (version.empty() || version.compare("04.05.01") >= 0) return ERoutingTableWindow::Display;
  // From 04.02.10 up to 04.05.01 the table is read-only even with the right; an older version is
  // editable only with it.
  if (version.compare("04.02.10") >= 0 || !holdsModifyRight) return ERoutingTableWindow::ReadOnly;
  return ERoutingTableWindow::Editable;
}

bool IsDisplayRoutingTableText(const std::string& version) {
  return version.empty() || version.compare("04.02.10") >= 0;
}

void ResetFamilySoftwareChoice(int family) {
  FamilySoftwareState& s = GetFamilySoftwareState(family);
  s.installToken.clear();
  s.installTokenNumber = 0;
}

CVpnDevice* SelectedTransferDevice(const CQuendalTreeView& view) {
  CXelObject* o = view.GetSelectedItemObject();
  // The type code is tested before the static cast, which checks nothing itself.
  return o && o->GetTypeCode() == kTypeDevice ? static_cast<CVpnDevice*>(o) : nullptr;
}

bool IsActiveDevice(const CVpnDevice* d) { return d && !d->IsUninstalled() && !d->IsTransparent(); }

// The destructor sets the flag to false whatever it was before, so nested scopes would end the
// display with the inner one.
ShowSelectionScope::ShowSelectionScope(CQuendalTreeView& view) : m_view(view) { m_view.SetShowSelAlways(true); }
ShowSelectionScope::~ShowSelectionScope() { m_view.SetShowSelAlways(false); }
