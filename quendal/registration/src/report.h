#pragma once
// Diagnostic records of the console's report channel, and the fatal end of a failed wait.
#include <string>
#include <vector>

#include "app/helpers.h"
#include "platform/ui/moduletext.h"
#include "registration/resource.h"

namespace nbx::registration {

// One record of `severity` (3 WARNING, 4 ERROR) when the channel admits it.
void Report(int severity, const std::string& text);
// Record, error box, then the end of the program at once (no clean-up).
[[noreturn]] void Fatal(const std::string& where, const std::string& text);
// The module's strings and boxes (captioned with the application's title).
using RegistrationText = nbx::ui::ModuleText<kModule, RegisterRegistrationStrings, AppTitle>;
// Dispatches every message waiting in the calling thread's queue.
void PumpWaitingMessages();

}  // namespace nbx::registration
