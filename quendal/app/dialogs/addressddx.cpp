/*
 * Moves address fields between a dialog's edit controls and the caller's variables, and checks
 * saved values one rule at a time. The DDX functions share a helper that prepares the control and
 * reads or shows its text; when saving, they pass that text to a DDV function to be parsed. The
 * other DDV functions test values or texts the caller already holds. A refused value never returns
 * to its caller, so a later check can rely on the earlier ones having passed.
 */
#include "app/addressddx.h"

#include <QLineEdit>

#include <algorithm>
#include <cstring>

#include "app/helpers.h"
#include "app/resource.h"
#include "model/manager.h"
#include "platform/ui/dialog.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

using nbx::ui::DataExchange;

namespace {

constexpr unsigned kExclamation = nbx::ui::kMbIconWarning;

// Does not return, because Fail leaves the exchange. The checks below depend on this and have no
// return after a refusal.
[[noreturn]] void refuse(DataExchange& dx, unsigned id) {
  MessageBoxId(id, kExclamation);
  dx.Fail();
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Saving: the prepared edit's text, trimmed. Loading: the text shown, the input limited.
std::string exchangeText(DataExchange& dx, int id, const std::string& shown, int limit) {
  // Prepared in both directions and before any check, so that a later refusal returns the focus to
  // this control.
  QWidget* w = dx.PrepareEditCtrl(id);
  if (!dx.m_bSaveAndValidate) {
    dx.m_pDlgWnd->SetDlgItemText(id, shown);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setMaxLength(limit);
    return shown;
  }
  return trimmed(dx.m_pDlgWnd->GetDlgItemText(id));
}

// The match is exact and uses the console's string table, so the control must offer its choices
// from the same two string ids.
void textAmong(DataExchange& dx, const std::string& text, unsigned first, unsigned second, unsigned message) {
  if (!dx.m_bSaveAndValidate) return;
  if (text != nbx::ui::loadString(kConsoleStrings, first) && text != nbx::ui::loadString(kConsoleStrings, second))
    refuse(dx, message);
}

// Exact, case-sensitive match; an empty list refuses every name.
void nameInList(DataExchange& dx, const std::string& name, const std::vector<std::string>& names, unsigned message) {
  if (!dx.m_bSaveAndValidate) return;
  if (std::find(names.begin(), names.end(), name) == names.end()) refuse(dx, message);
}

}  // namespace

void DDX_IpAddress(DataExchange& dx, int id, std::uint32_t& address, unsigned flags) {
  const std::string text = exchangeText(dx, id, address ? FormatIpAddress(address) : std::string(), 15);
  if (dx.m_bSaveAndValidate) DDV_IpAddressText(dx, text, flags, address);
}

void DDX_MulticastAddress(DataExchange& dx, int id, std::uint32_t& address, unsigned flags) {
  DDX_IpAddress(dx, id, address, flags);
  if (dx.m_bSaveAndValidate && (address < 0xE0000000u || address > 0xEFFFFFFFu)) refuse(dx, IDS_MULTICAST_ADDRESS);
}

// Zero loads as an empty field; 17 characters hold six pairs of digits and five separators.
void DDX_MacAddress(DataExchange& dx, int id, std::uint64_t& address) {
  const std::string text = exchangeText(dx, id, address ? FormatMacAddress(address) : std::string(), 17);
  if (dx.m_bSaveAndValidate) DDV_MacAddressText(dx, text, address);
}

void DDV_IpAddressText(DataExchange& dx, const std::string& text, unsigned flags, std::uint32_t& address) {
  if (!dx.m_bSaveAndValidate) return;
  std::string padded;
  const int code = ParseIpAddressText(text, padded, address);
  // Code 1 is accepted only for a mask; for an address it is refused below like any other nonzero
  // code.
  if (code == 1 && (flags & kIpIsMask)) {
    // The empty mask stands for all ones, which a mask that must not be all ones refuses.
    address = 0xFFFFFFFFu;
    if ((flags & kIpMaskNotAllOnes) && !(flags & kIpMaskAllOnes)) refuse(dx, IDS_INVALID_MASK);
    return;
  }
  if (code != 0) {
    if (flags & kIpIsAddress) MessageBoxId(IDS_INVALID_IP_ADDRESS, kExclamation);
    if (flags & kIpIsMask) MessageBoxId(IDS_INVALID_MASK, kExclamation);
    dx.Fail();
  }
  if (flags & kIpIsMask) {
    const bool allOnes = address == 0xFFFFFFFFu;
    // kIpMaskAllOnes wins when both restrictions are set. With neither, any mask that parsed is
    // accepted.
    if ((flags & kIpMaskAllOnes) ? !allOnes : ((flags & kIpMaskNotAllOnes) && allOnes)) refuse(dx, IDS_INVALID_MASK);
  }
}

// Shifts out the low zeros, then the run of ones; anything left is a one above a hole. 0xFFFFFF00
// becomes 0x00FFFFFF, then 0, and passes. 0xFF00FF00 becomes 0x00FF00FF, then 0x0000FF00, and is
// refused.
void DDV_ContiguousMask(DataExchange& dx, int id, std::uint32_t mask) {
  // A zero mask must leave here, since the first loop below would never meet a one and never end.
  if (!dx.m_bSaveAndValidate || mask == 0) return;
  std::uint32_t m = mask;
  while (!(m & 1)) m >>= 1;
  while (m & 1) m >>= 1;
  if (m == 0) return;
  if (id) dx.PrepareEditCtrl(id);
  refuse(dx, IDS_MASK_WITH_HOLES);
}

// Compares the network bits alone: under mask 0xFFFFFF00, 0x0A000107 matches 0x0A0001C8 but not
// 0x0A000207. The direction of the exchange is not tested here.
void DDV_AddressMatchesDevice(DataExchange& dx, std::uint32_t address, std::uint32_t deviceAddress,
                              std::uint32_t deviceMask) {
  if ((address & deviceMask) != (deviceAddress & deviceMask)) refuse(dx, IDS_ADDRESS_NOT_DEVICE_COMPATIBLE);
}

void DDV_GatewayNeeded(DataExchange& dx, std::uint32_t managerAddress, std::uint32_t deviceAddress,
                       std::uint32_t deviceMask) {
  if ((managerAddress & deviceMask) != (deviceAddress & deviceMask)) refuse(dx, IDS_GATEWAY_NEEDED);
}

// Accepts the root manager's address or that of any sub-manager; a missing root, a missing list
// and null entries are skipped.
void DDV_ManagerAddress(DataExchange& dx, std::uint32_t address) {
  if (!dx.m_bSaveAndValidate) return;
  if (CVpnManager* root = GetRootManager(); root && root->GetAddress() == address) return;
  if (CVpnSubManager::List* subs = CVpnSubManager::GetList())
    for (CVpnSubManager* s : *subs)
      if (s && s->GetAddress() == address) return;
  refuse(dx, IDS_MANAGER_ADDRESS_UNKNOWN);
}

void DDV_VirtualAddressesDiffer(DataExchange& dx, int id, std::uint32_t a, std::uint32_t b) {
  if (!dx.m_bSaveAndValidate || a != b) return;
  // A nonzero id moves the focus target to that control; 0 leaves it on the one prepared last.
  if (id) dx.PrepareEditCtrl(id);
  refuse(dx, IDS_VIRTUAL_ADDRESSES_EQUAL);
}

// Both limits are allowed values. The message takes them as int, so they should fit in one.
void DDV_UIntRange(DataExchange& dx, int id, unsigned value, unsigned minimum, unsigned maximum) {
  if (!dx.m_bSaveAndValidate || (value >= minimum && value <= maximum)) return;
  if (id) dx.PrepareEditCtrl(id);
  MessageBoxIdNumberPair(IDS_INTEGER_RANGE, static_cast<int>(minimum), static_cast<int>(maximum), kExclamation);
  dx.Fail();
}

// Writes `address` only on code 0. Code 1 fails without a message from here, and Fail not
// returning keeps it out of the default case.
void DDV_MacAddressText(DataExchange& dx, const std::string& text, std::uint64_t& address) {
  if (!dx.m_bSaveAndValidate) return;
  std::uint64_t value = 0;
  switch (ParseMacAddressText(text, value)) {
    case 0: address = value; return;
    case 1: dx.Fail();
    default: refuse(dx, IDS_INVALID_MAC_ADDRESS);
  }
}

void DDV_HexKey16(DataExchange& dx, const std::string& key) {
  if (!dx.m_bSaveAndValidate) return;
  if (key.size() != 16) refuse(dx, IDS_KEY_LENGTH);
  // strspn counts the leading characters from the set, so a lower-case letter ends the count
  // early: "0123456789abcdef" gives 10 and is refused.
  if (std::strspn(key.c_str(), "0123456789ABCDEF") < 16) refuse(dx, IDS_KEY_CHARACTERS);
}

void DDV_DeviceNameInList(DataExchange& dx, const std::string& name, const std::vector<std::string>& names) {
  nameInList(dx, name, names, IDS_INVALID_DEVICE_NAME);
}

void DDV_ClientGroupNameInList(DataExchange& dx, const std::string& name, const std::vector<std::string>& names) {
  nameInList(dx, name, names, IDS_INVALID_CLIENT_GROUP_NAME);
}

void DDV_FilterActionText(DataExchange& dx, const std::string& text) {
  textAmong(dx, text, IDS_ACTION_DROP, IDS_ACTION_FORWARD, IDS_SELECT_FILTER_ACTION);
}

void DDV_ModeText(DataExchange& dx, const std::string& text) {
  textAmong(dx, text, IDS_MODE_MANUAL, IDS_MODE_AUTOMATIC, IDS_SELECT_MODE);
}

void DDV_VerifyText(DataExchange& dx, const std::string& text) {
  textAmong(dx, text, IDS_VERIFY, IDS_DONT_VERIFY, IDS_SELECT_VERIFY);
}
