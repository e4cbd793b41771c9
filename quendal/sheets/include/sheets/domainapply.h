#pragma once
// The domain sheet's apply, on the values its pages hold: the checks of the combinations the
// security policy allows, then the writes into the domain with the marks of the devices concerned
// and the journal record.
#include <cstdint>
#include <string>

#include "model/domain.h"
#include "sheets/deviceapply.h"

class CVpnSystem;

struct DomainApply {
  bool modeless = true;
  int securityModified = 0, featuresModified = 0, typeModified = 0, commentsModified = 0;
  std::uint16_t code = 7;  // the Security policy page's level
  int ike = 0, allIp = 0, rootFlag = 0;
  CRootDevicesList roots;
  std::uint32_t type = 1;
  int multicast = 0;
  std::uint32_t redGroup = 0, blackGroup = 0;
  CVpnSystem* selectedServer = nullptr;
  CVpnSystem* ocspServer = nullptr;
  std::uint16_t ocspPolicy = 0;
  std::string comment;
};

inline constexpr int kMaxRootDevices = 16;

// The combinations checks in order; 0 after the message of the first that fails.
int CheckDomainValues(const DomainApply& values, CDeviceApplyUi& ui);
// Cancel in Full IPsec DR mode: a domain (not of Software Update) without IKE or without Tunnel AES
// keeps its sheet open; 0 after the message.
int CheckDomainOnCancel(const CVpnDomain& domain, CDeviceApplyUi& ui);

struct DomainApplyResult {
  int applied = 0;
  int modified = 0;
};
DomainApplyResult ApplyDomain(CVpnDomain& domain, DomainApply& values, CDeviceApplyUi& ui);
