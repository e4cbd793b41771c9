#pragma once
// Keeps the sending module in a program that includes this header: loading it installs the update
// commands' sending run (and the module's other entry points in the document).
namespace nbx::sending {
bool ModuleLoaded();
inline const bool kModuleLoaded = ModuleLoaded();
}  // namespace nbx::sending
