#pragma once
// The sheets library's string table.
#include <string>
#include <vector>

#include "platform/ui/moduletext.h"
#include "sheets/resource.h"

void RegisterSheetsStrings();
using SheetsText = nbx::ui::ModuleText<kSheetsStrings, RegisterSheetsStrings>;
