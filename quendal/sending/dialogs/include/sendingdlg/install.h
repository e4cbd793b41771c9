#pragma once
// Keeps the sending dialogs' module in a program that includes this header: loading it installs the
// generated-classes display of the classes phase and registers the device lists with the frame's
// object windows.
namespace nbx::sendingdlg {
bool DialogsModuleLoaded();
inline const bool kDialogsModuleLoaded = DialogsModuleLoaded();
}  // namespace nbx::sendingdlg
