#pragma once
// Keeps the tree views' CIK and Register commands in a program that includes this header: loading
// the module installs them in every tree view made afterwards.
namespace nbx::cikregister {
bool ModuleLoaded();
inline const bool kModuleLoaded = ModuleLoaded();
}  // namespace nbx::cikregister
