#pragma once
// Keeps the "External events" commands of the pending and failed requests in a program that includes
// this header: loading the module installs them on the application's command target.
namespace nbx::pending {
bool ModuleLoaded();
inline const bool kModuleLoaded = ModuleLoaded();
}  // namespace nbx::pending
