#pragma once
// Security-policy rules: the security levels a domain or a system may take, and the checks that
// refuse an incompatible placement with their messages.
#include <cstdint>

class CXelTreeItem;
class CXelObject;
class CVpnDomain;
class CVpnSystem;
class CVpnDevice;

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
