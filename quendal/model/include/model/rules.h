#pragma once
// Security-policy rules: the security levels a domain or a system may take, and the checks that
// refuse an incompatible placement with their messages.
#include <cstdint>

class CXelTreeItem;
class CXelObject;
class CVpnDomain;
class CVpnSystem;
class CVpnDevice;

// What the rules ask of the client groups: a client VPN group's minimal security and whether a
// client group has the Software client type. Set by the client classes.
void SetClientGroupQueries(std::uint16_t (*quilMinimalSecurity)(CXelObject* group),
                           int (*isSoftwareClientGroup)(CXelObject* group));

std::uint16_t GetAllowedDomainLevels(CXelTreeItem* domainItem, int flag);
std::uint16_t GetAllowedSystemLevels(CXelTreeItem* systemItem);
int CheckDomainSystemLevels(CVpnDomain* domain, CVpnSystem* system, int flag);
int CheckDomainQuilGroupLevels(CVpnDomain* domain, CXelObject* group, int flag);
int CheckDeviceCryptography(CVpnDevice* device, CXelObject* target);
int CheckZephKeyCombination(CVpnDevice* device, CVpnDomain* domain);
int IsSystemNotBehindDevice(CXelTreeItem* item);
int IsManagerNotBehindDevice(CXelTreeItem* item);
int HasNoClientGroupBelow(CXelTreeItem* item);
int HasNoQuilGroupBelow(CXelTreeItem* item);
int IsHalvexOnlyDomain(CXelTreeItem* domainItem);
// The object (a device or a client group) is below a domain of that level in the active domain view.
int IsDeviceInDomainOfType(const CXelObject* device, std::uint16_t level);
