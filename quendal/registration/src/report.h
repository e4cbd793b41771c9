#pragma once
// Diagnostic records of the console's report channel, and the fatal end of a failed wait.
#include <string>
#include <vector>

namespace nbx::registration {

// One record of `severity` (3 WARNING, 4 ERROR) when the channel admits it.
void Report(int severity, const std::string& text);
// Record, error box, then the end of the program at once (no clean-up).
[[noreturn]] void Fatal(const std::string& where, const std::string& text);
// A message box with a text of the module's table (%1.. from `args`).
int ModuleMessageBox(unsigned id, unsigned style, const std::vector<std::string>& args = {});
// Dispatches every message waiting in the calling thread's queue.
void PumpWaitingMessages();

}  // namespace nbx::registration
