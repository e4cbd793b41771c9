#pragma once
// The validations and tree searches of the commands' apply. A refused value shows its message
// (warning icon) and throws CScriptValueRefused, which the command catches: no refusal leaves an
// apply.
#include <cstdint>
#include <string>
#include <vector>

#include "scripts/engine.h"

class CXelTreeItem;
class CVpnDevice;
class CZephDevice;

struct CScriptValueRefused {};

inline constexpr unsigned kScriptErrorBox = 0x10;    // OK, error icon
inline constexpr unsigned kScriptWarningBox = 0x30;  // OK, warning icon

// Four decimal numbers 0..255 separated by dots: true and the host-order value.
bool ParseScriptAddressText(const std::string& text, std::uint32_t& value);
// An address: 354 for any other text.
std::uint32_t ConvertScriptAddress(const std::string& text);
// A mask: an empty text gives all ones (unless refused), 355 for a text that is no address or,
// with `refuseAllOnes`, for 255.255.255.255.
std::uint32_t ConvertScriptMask(const std::string& text, bool refuseAllOnes = false);
// 62324 for a non-zero mask whose one bits do not run unbroken from the top.
void CheckContiguousMask(std::uint32_t mask);
// 62325 with the bounds for a value outside them.
void CheckIntegerRange(int value, int min, int max);
// 62322 with the device's name when the address is the A or B address of a device of the list.
void DDV_VirtualAddressNotDeviceAddress(std::uint32_t address, const std::vector<CZephDevice*>& devices);

// Tree-item callback: stores the item in the CXelTreeItem* context and stops.
int GetFirstTreeItemHandleCallback(CXelTreeItem* root, CXelTreeItem* item, void* context);

// A module text with its "%s" filled in order, and its error box.
std::string FormatScriptMessage(unsigned id, const std::vector<std::string>& args);
void ShowScriptFormatted(unsigned id, const std::vector<std::string>& args);

// The model's name in the device's journal records ("ZEPH2", ...).
std::string ScriptDeviceRecordName(const CVpnDevice& device);

// Shows a module message and answers false.
inline bool RefuseScript(unsigned id, const std::vector<std::string>& args) {
  ShowScriptMessage(id, args);
  return false;
}
