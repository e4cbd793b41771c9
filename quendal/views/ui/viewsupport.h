#pragma once
// What the views' sources share inside the library.
#include <string>
#include <vector>

#include "app/helpers.h"
#include "platform/ui/moduletext.h"
#include "views/viewids.h"

class CXelObject;
class CVpnDevice;
class CQuendalDomainView;

void RegisterViewStrings();
// The views' strings and boxes (captioned with the application's title).
using ViewText = nbx::ui::ModuleText<kViewStrings, RegisterViewStrings, AppTitle>;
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
