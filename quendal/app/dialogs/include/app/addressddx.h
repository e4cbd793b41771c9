#pragma once
// Data exchange and validation of the dialogs' address, mask, physical address, key and name
// fields. A bad value shows its message (exclamation icon) and fails the exchange: the focus goes
// back to the control prepared last and the dialog stays open.
#include <cstdint>
#include <string>
#include <vector>

namespace nbx::ui {
class DataExchange;
}

// DDV_IpAddressText flags.
enum : unsigned {
  kIpIsAddress = 1,
  kIpIsMask = 2,
  kIpMaskAllOnes = 4,     // the mask must be 255.255.255.255
  kIpMaskNotAllOnes = 8,  // the mask must not be 255.255.255.255
};

void DDX_IpAddress(nbx::ui::DataExchange& dx, int id, std::uint32_t& address, unsigned flags);
void DDX_MulticastAddress(nbx::ui::DataExchange& dx, int id, std::uint32_t& address, unsigned flags);
void DDX_MacAddress(nbx::ui::DataExchange& dx, int id, std::uint64_t& address);

void DDV_IpAddressText(nbx::ui::DataExchange& dx, const std::string& text, unsigned flags, std::uint32_t& address);
void DDV_ContiguousMask(nbx::ui::DataExchange& dx, int id, std::uint32_t mask);
void DDV_AddressMatchesDevice(nbx::ui::DataExchange& dx, std::uint32_t address, std::uint32_t deviceAddress,
                              std::uint32_t deviceMask);
void DDV_GatewayNeeded(nbx::ui::DataExchange& dx, std::uint32_t managerAddress, std::uint32_t deviceAddress,
                       std::uint32_t deviceMask);
void DDV_ManagerAddress(nbx::ui::DataExchange& dx, std::uint32_t address);
void DDV_VirtualAddressesDiffer(nbx::ui::DataExchange& dx, int id, std::uint32_t a, std::uint32_t b);
void DDV_UIntRange(nbx::ui::DataExchange& dx, int id, unsigned value, unsigned minimum, unsigned maximum);
void DDV_MacAddressText(nbx::ui::DataExchange& dx, const std::string& text, std::uint64_t& address);
void DDV_HexKey16(nbx::ui::DataExchange& dx, const std::string& key);
void DDV_DeviceNameInList(nbx::ui::DataExchange& dx, const std::string& name, const std::vector<std::string>& names);
void DDV_ClientGroupNameInList(nbx::ui::DataExchange& dx, const std::string& name,
                               const std::vector<std::string>& names);
void DDV_FilterActionText(nbx::ui::DataExchange& dx, const std::string& text);
void DDV_ModeText(nbx::ui::DataExchange& dx, const std::string& text);
void DDV_VerifyText(nbx::ui::DataExchange& dx, const std::string& text);
