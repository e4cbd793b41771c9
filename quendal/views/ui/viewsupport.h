#pragma once
// What the views' sources share inside the library.
#include <string>
#include <vector>

class CXelObject;
class CVpnDevice;
class CQuendalDomainView;

void RegisterViewStrings();
// The box with the views' string `id`, "%1".."%9" from `args`; its answer.
int ShowViewMessage(unsigned id, unsigned style, const std::vector<std::string>& args = {});
std::string ViewString(unsigned id);
// The object's name, empty for none.
std::string ObjectName(const CXelObject* object);
// Whole topology shown: no current family, or the default one.
int IsEditableDisplay();
// Configuration loaded.
int IsConfigurationLoaded();
// The workstation's manager, in secured administration, stands directly behind the device.
int IsBehindLocalManager(CVpnDevice* device);
// The domain view's Remove all domains with its update handler.
void RegisterRemoveAllDomains(CQuendalDomainView& view);
