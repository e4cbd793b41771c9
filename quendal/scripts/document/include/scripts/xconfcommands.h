#pragma once
// The configuration script commands of the document's File menu: the confirmation dialog of a
// single import, the post-import processing that the engine runs after its second pass, and the
// program-wide flags of the commands.

#include <string>

// 1 from the start to the end of any of the four script commands.
int& ScriptCommandInProgress();
// 1 while an import prepares and applies its commands.
int& ScriptImportInProgress();

// After the two passes of an applied script: the Full IPsec DR check, the base keys of the devices
// (security policy), the update marks (network, from an empty configuration), the active view
// collapsed to its root, the document modified. FALSE fails the apply.
bool ProcessImportedConfiguration(int registry);

// The confirmation dialog of a single import (dialog 248): IDOK or IDCANCEL. The import asks the
// document host, whose console implementation runs it.
int RunXconfDialog(const std::string& fileName);

// The name an export proposes: "%s[%s %s].%s" from the base, the long date and the time, with
// colons made blanks and the date's slashes and backslashes made dashes.
std::string MakeScriptFileName(const std::string& base, const std::string& date, const std::string& time,
                               const std::string& extension);
