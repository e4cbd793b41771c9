/*
 * Writes the values held by a device sheet's pages into the device. The user's right is checked
 * and the base values go in first; then the address checks, the uniqueness checks and the refusals
 * run before the network, VLAN, alarm and basic blocks are written in that order. Each block
 * compares the page with what the device still holds, so comparisons stand ahead of the setters.
 * The blocks share one changed flag, which decides whether the document is marked modified when
 * the change is journalled.
 */
#include "sheets/deviceapply.h"

#include <cstdio>

#include "app/accessors.h"
#include "app/helpers.h"
#include "app/resource.h"
#include "app/rights.h"
#include "document/document.h"
#include "journal/params.h"
#include "model/objectparams.h"
#include "model/rules.h"
#include "model/services.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "qjournal/writers.h"
#include "registration/database.h"
#include "sheets/objectwindows.h"
#include "sheets/corestrings.h"

namespace {

using nbx::ui::kMbIconError;
using nbx::ui::kMbIconWarning;

constexpr int kDeviceRight = 56;
// Used in pairs: a device in a domain of either DES3 type may not become full AES, and one in a
// domain of either AES type may not be turned to DES3.
constexpr std::uint16_t kTunnelAes = 7, kTunnelDes3 = 6, kTransportAes = 5, kTransportDes3 = 4;

bool inDomainOf(CVpnDevice& d, std::uint16_t first, std::uint16_t second) {
  return IsDeviceInDomainOfType(&d, first) || IsDeviceInDomainOfType(&d, second);
}

bool sameSubnet(std::uint32_t a, std::uint32_t b, std::uint32_t mask) { return (a & mask) == (b & mask); }

// The address checks of the network block, before anything of it is written; false after the
// failing check's message.
bool checkAddresses(CZephDevice& d, const ZephDeviceApply& v, CDeviceApplyUi& ui) {
  // The page values as texts read back as the dialogs read them.
  const std::uint32_t addresses[] = {v.a, v.b, v.ipsec, v.admin, v.supervision, v.audit, v.gateway};
  // One entry fewer than the addresses: the gateway has no mask of its own and is tested with the
  // administration mask below.
  const std::uint32_t masks[] = {v.aMask, v.bMask, v.ipsecMask, v.adminMask, v.supervisionMask, v.auditMask};
  std::string padded;
  std::uint32_t value = 0;
  // Only result 2 refuses; the padded text and the parsed value are not used.
  for (std::uint32_t a : addresses)
    if (ParseIpAddressText(FormatIpAddress(a), padded, value) == 2) {
      ui.Message(kConsoleStrings, IDS_INVALID_IP_ADDRESS, kMbIconWarning);
      return false;
    }
  for (std::uint32_t m : masks)
    if (ParseIpAddressText(FormatIpAddress(m), padded, value) == 2) {
      ui.Message(kConsoleStrings, IDS_INVALID_MASK, kMbIconWarning);
      return false;
    }
  if (d.IsSmartCardMode()) {
    if (v.gateway != 0 && !sameSubnet(v.gateway, v.admin, v.adminMask)) {
      ui.Message(kConsoleStrings, IDS_ADDRESS_NOT_DEVICE_COMPATIBLE, kMbIconWarning);
      return false;
    }
    if (v.gateway == 0 && !sameSubnet(d.GetManagerAddress(), v.admin, v.adminMask)) {
      ui.Message(kConsoleStrings, IDS_GATEWAY_NEEDED, kMbIconWarning);
      return false;
    }
  }
  // Each address is reduced with its own mask. Equal A and B addresses pass here, since they mean
  // promiscuous mode, which the next check and checkRefusals restrict.
  if (v.a != v.b && (v.b & v.bMask) == (v.a & v.aMask)) {
    ui.Message(kConsoleStrings, IDS_CHK_OSMAL_AB_SAME_SUBNET, kMbIconError);
    return false;
  }
  if (d.HasProtectedSecurizedManager() && v.a == v.b) {
    ui.Message(kSheetsCoreStrings, IDS_SHEETS_FRONT_END_PROMISCUOUS, kMbIconError);
    return false;
  }
  return true;
}

// The cryptography the device holds once the MORL Plus step has run.
int cryptographyAfterMorlPlus(const CZephDevice& d, const ZephDeviceApply& v) {
  // Codes 2 and 1 match the SetFullAesCryptography and SetAesCryptography calls at the end of
  // writeNetwork; the two places must stay in step, or the DES3 refusal is judged on the wrong
  // state.
  if (v.networkModified && v.morlPlus != d.IsMorlPlusMode()) return v.morlPlus ? 2 : 1;
  return d.GetCryptographyCode();
}

// The refusals that the later steps would meet, checked before the first write of the network
// block so that a refusal leaves the device as it was; false after the message and the page reset.
bool checkRefusals(CZephDevice& d, ZephDeviceApply& v, CDeviceApplyUi& ui) {
  if (v.networkModified) {
    if (d.IsZeph3() && v.a == v.b && !IsZeph3PromiscuousEnabled()) {
      ui.Message(kConsoleStrings, IDS_CHK_OSMAL_AB_SAME_SUBNET, kMbIconError);
      return false;
    }
    // The refusal also puts the option back to 0 in both the values and the page, so a second
    // apply does not meet it again.
    if (v.morlPlus && inDomainOf(d, kTunnelDes3, kTransportDes3)) {
      ui.Message(kSheetsCoreStrings, IDS_SHEETS_MORL_PLUS_IN_DES3, kMbIconError, {d.GetName()});
      v.morlPlus = 0;
      ui.ResetMorlPlus();
      return false;
    }
  }
  if (v.basicModified) {
    const int crypto = cryptographyAfterMorlPlus(d, v);
    // A device already at code 0 is not refused, and a negative page value passes because
    // writeBasic then leaves the cryptography alone. Example: full AES switched off on the network
    // page gives 1; with 0 chosen on the basic page in an AES domain, the choice is refused and
    // the page goes back to 1.
    if ((crypto == 1 || crypto == 2) && v.cryptography == 0 && inDomainOf(d, kTunnelAes, kTransportAes)) {
      ui.Message(kSheetsCoreStrings, IDS_SHEETS_DES3_IN_AES, kMbIconError, {d.GetName()});
      v.cryptography = crypto;
      ui.ResetCryptography(crypto);
      return false;
    }
  }
  return true;
}

// The network page written.
void writeNetwork(CZephDevice& d, const ZephDeviceApply& v, CDeviceApplyUi& ui, int& changed) {
  const bool smartCard = d.IsSmartCardMode();
  auto regenerationMessage = [&] {
    if (smartCard) ui.Message(kSheetsCoreStrings, IDS_SHEETS_REGENERATE_SMART_CARD, kMbIconWarning);
  };
  if (v.adminEdited) {
    // Kept because SetAdminAddress overwrites it, while the serial lookup and the role 16 marks
    // below still need the former address.
    const std::uint32_t oldAdmin = d.GetAdminAddress();
    if (v.admin != oldAdmin) {
      changed = 1;
      d.SetSmartCardRegenerationNeeded(1);
      d.SetAdminAddress(v.admin);
      MarkDevicesProtectingManagers();
      regenerationMessage();
      // The registered serial follows the address.
      WaitOnRegisterDatabaseMutex();
      // The read and the write stay under one hold of the mutex, so no return may be added before
      // the release. An empty serial means there is nothing to carry over to the new address.
      const std::string serial = GetRegisteredSerial(oldAdmin);
      if (!serial.empty()) SetRegisteredSerial(serial, v.admin);
      ReleaseRegisterDatabaseMutex();
      RefreshAllObjectWindows();
    }
    // Taken before SetAdminMask, after which the comparison would always find the masks equal.
    const bool maskChanged = v.adminMask != d.GetAdminMask();
    if (maskChanged) {
      changed = 1;
      d.SetSmartCardRegenerationNeeded(1);
      d.SetAdminMask(v.adminMask);
      MarkDevicesProtectingManagers();
      regenerationMessage();
    }
    // Stands outside both branches so that a change of address and mask together marks these
    // devices once.
    if (v.admin != oldAdmin || maskChanged) MarkDevicesConcernedByServerRole(&d, 16);
    if (v.gateway != d.GetGatewayToManager()) {
      changed = 1;
      d.SetSmartCardRegenerationNeeded(1);
      d.SetGatewayToManager(v.gateway);
      regenerationMessage();
    }
    if (v.accessInterface != d.GetInterfaceToManager()) {
      changed = 1;
      d.SetSmartCardRegenerationNeeded(1);
      d.SetInterfaceToManager(v.accessInterface);
      regenerationMessage();
    }
  }
  // At this point the device still holds its former supervision, audit, A and B addresses; the new
  // ones are only passed in.
  d.UpdateInterfaceKeyNumbers(v.supervision, v.audit, v.a, v.b);
  ApplyAuditAndSupervision(d, v.audit, v.auditMask, v.supervision, v.supervisionMask, changed);
  const bool routerBefore = d.GetInterfaceBAddress() != d.GetIpAddress();
  const bool routerAfter = v.a != v.b;
  if (routerBefore != routerAfter) ui.Message(kSheetsCoreStrings, IDS_SHEETS_ROUTER_MODE_CHANGED, kMbIconWarning);
  ui.ShowRouterMode(routerAfter);
  if (v.a != d.GetIpAddress() || v.aMask != d.GetIpMask()) {
    changed = 1;
    SetDeviceUpdateNeeded(d);
  }
  d.SetIpAddress(v.a);
  d.SetIpMask(v.aMask);
  if (v.b != d.GetInterfaceBAddress() || v.bMask != d.GetInterfaceBMask()) {
    changed = 1;
    SetDeviceUpdateNeeded(d);
  }
  d.SetInterfaceBAddress(v.b);
  d.SetInterfaceBMask(v.bMask);
  // Unlike the A and B addresses, which mark this device alone, a new IPsec address or mask marks
  // the devices concerned by it.
  if (v.ipsec != d.GetIpsecAddress() || v.ipsecMask != d.GetIpsecMask()) {
    changed = 1;
    MarkDevicesConcernedByObject(&d, 1);
  }
  d.SetIpsecAddress(v.ipsec);
  d.SetIpsecMask(v.ipsecMask);
  d.BuildMibFileName();
  // Changing the mode also replaces the cryptography, in both directions; a choice on the basic
  // page is written afterwards and overrides it.
  if (v.morlPlus != d.IsMorlPlusMode()) {
    changed = 1;
    SetDeviceUpdateNeeded(d);
    d.SetMorlPlusMode(v.morlPlus);
    if (v.morlPlus)
      d.SetFullAesCryptography();
    else
      d.SetAesCryptography();
  }
}

void writeBasic(CZephDevice& d, const ZephDeviceApply& v, CDeviceApplyUi& ui, int& changed) {
  // A reference into the device, not a copy: every comparison with it must come before the
  // assignment that replaces the parameters.
  const CBasicParameters& now = d;
  if (v.basic.m_xPolicy != now.m_xPolicy || v.basic.m_uPolicy != now.m_uPolicy || v.basic.m_sPolicy != now.m_sPolicy) {
    changed = 1;
    SetDeviceUpdateNeeded(d);
  }
  if (v.basic.m_mtu != now.m_mtu || v.basic.m_compression != now.m_compression) {
    changed = 1;
    MarkDevicesConcernedByObject(&d, 1);
  }
  // Replaces only the CBasicParameters part of the device; its other bases and fields keep their
  // values.
  static_cast<CBasicParameters&>(d) = v.basic;
  // A negative value leaves the cryptography as it is. The warning is shown only when DES3 is
  // entered or left: 1 to 0 warns and marks the device, 1 to 2 only marks it.
  if (v.cryptography >= 0) {
    if ((!d.IsDes3Cryptography() && v.cryptography == 0) || (d.IsDes3Cryptography() && v.cryptography != 0))
      ui.Message(kSheetsCoreStrings, IDS_SHEETS_OPTIMIZATION_CHANGED, kMbIconWarning);
    if (d.GetCryptographyCode() != v.cryptography) {
      changed = 1;
      SetDeviceUpdateNeeded(d);
    }
    if (v.cryptography == 0)
      d.SetDes3Cryptography();
    else if (v.cryptography == 1)
      d.SetAesCryptography();
    else
      d.SetFullAesCryptography();
  }
  // A negative value leaves the mode alone. Otherwise 1 selects the manager and anything else the
  // smart card; the setter runs even when nothing differs, but only a real switch raises the
  // changed flag.
  if (v.cikMode >= 0) {
    if ((d.GetCikMode() && v.cikMode == 0) || (d.IsSmartCardCikMode() && v.cikMode == 1)) changed = 1;
    if (v.cikMode == 1)
      d.SetCikModeFromManager();
    else
      d.SetCikModeSmartCard();
  }
}

}  // namespace

// The before list must have been filled ahead of the first write, as the after list is read from
// the device here. The old address and mask are passed separately because the device already holds
// the new ones.
void JournalDeviceSheetApply(CVpnDevice& d, CParamsList& before, std::uint32_t oldAdmin, std::uint32_t oldAdminMask,
                             int changed) {
  CParamsList after;
  GetDeviceJournalParams(&d, &after);
  JournalChangeObjectIpAddress(&d, oldAdmin, oldAdminMask);
  JournalModifyZeph(&d, &before, &after);
  UpdateObjectItems(&d, 1);
  if (changed) SetDocumentModified();
}

int CheckDeviceRight(CDeviceApplyUi& ui) {
  if (GetCurrentUserCommandRights(kDeviceRight)) return 1;
  ui.Message(kSheetsCoreStrings, IDS_SHEETS_DEVICE_RIGHT, kMbIconError, {GetCurrentUserLogin()});
  return 0;
}

// Returns 0 only when the right is missing, with nothing written. The supervisors are written only
// if the list differs, whereas the comment and the alarms are stored each time.
int ApplyBaseDevice(CVpnDevice& device, const BaseDeviceApply& v, CDeviceApplyUi& ui) {
  if (!CheckDeviceRight(ui)) return 0;
  std::vector<std::string> current;
  device.GetSnmpSupervisors(current);
  if (!AreListsEqual(current, v.supervisors)) {
    device.SetSnmpSupervisors(v.supervisors);
    SetDeviceUpdateNeeded(device);
    SetDocumentModified();
  }
  device.SetComments(v.comment);
  if (auto* zeph = dynamic_cast<CZephDevice*>(&device)) zeph->SetGatewayToManager(v.gatewayWord);
  if (v.authAlarmsChanged == 1) SetDeviceUpdateNeeded(device);
  static_cast<CAuthAlarms&>(device) = v.authAlarms;
  return 1;
}

std::string FormatAddressesError(const CZephDevice& d, const ZephDeviceApply& v) {
  static const char f[] =
      "Device '%s': addresses/masks error.\n\nA address :       '%s'\nA mask :          '%s'\nB address :       "
      "'%s'\nB mask :          '%s'\nIpsec address :   '%s'\nIpsec mask :      '%s'\nAdmin address :   '%s'\nAdmin "
      "mask :      '%s'\nSuperv address :  '%s'\nSuperv mask :     '%s'\nAudit address :   '%s'\nAudit mask :      "
      "'%s'\nManager address : '%s'\nGateway address to manager : '%s'";
  // The order must follow the placeholders after the device name. The array also keeps the strings
  // alive while snprintf reads their pointers. All values come from the pages, except the manager
  // address, which comes from the device.
  const std::string texts[] = {FormatIpAddress(v.a),
                               FormatIpAddress(v.aMask),
                               FormatIpAddress(v.b),
                               FormatIpAddress(v.bMask),
                               FormatIpAddress(v.ipsec),
                               FormatIpAddress(v.ipsecMask),
                               FormatIpAddress(v.admin),
                               FormatIpAddress(v.adminMask),
                               FormatIpAddress(v.supervision),
                               FormatIpAddress(v.supervisionMask),
                               FormatIpAddress(v.audit),
                               FormatIpAddress(v.auditMask),
                               FormatIpAddress(d.GetManagerAddress()),
                               FormatIpAddress(v.gateway)};
  char buffer[2048];
  // A text longer than the buffer is cut and still ends with a zero byte.
  std::snprintf(buffer, sizeof buffer, f, d.GetName(), texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                texts[3].c_str(), texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str(),
                texts[8].c_str(), texts[9].c_str(), texts[10].c_str(), texts[11].c_str(), texts[12].c_str(),
                texts[13].c_str());
  return buffer;
}

ZephApplyResult ApplyZephDevice(CZephDevice& d, ZephDeviceApply& v, CDeviceApplyUi& ui) {
  ZephApplyResult r;
  CParamsList before;
  // Taken ahead of ApplyBaseDevice, so that the base values it writes also appear as differences
  // in the journal.
  if (v.modeless) GetDeviceJournalParams(&d, &before);
  if (!ApplyBaseDevice(d, v.base, ui)) return r;
  r.modified = v.base.pagesModified || v.vrrpModified || v.otherModified || v.basicModified || v.networkModified ||
               v.alarmsModified || (v.hasVlanPage && v.vlansChanged);
  // The base values are already in the device, so this counts as applied, though no block is left
  // to write.
  if (!r.modified) {
    r.applied = 1;
    UpdateAllViews(1);
    return r;
  }
  // writeNetwork may replace both, and the journal needs the former pair.
  const std::uint32_t oldAdmin = d.GetAdminAddress(), oldAdminMask = d.GetAdminMask();
  int changed = 0;
  if (v.networkModified) {
    // The failing check has shown its own message; this second one lists all the addresses and
    // masks together.
    if (!checkAddresses(d, v, ui)) {
      ui.MessageText(FormatAddressesError(d, v), kMbIconError);
      return r;
    }
    const struct {
      std::uint32_t address;
      int devicesToo;
    } unique[] = {{v.a, 0}, {v.b, 0}, {v.ipsec, 0}, {v.admin, 1}, {v.supervision, 1}, {v.audit, 1}};
    for (const auto& u : unique)
      if (!CQuendalDocument::CheckDeviceAddressUnique(&d, u.address, u.devicesToo)) return r;
  }
  // Runs even when the network page is untouched, because the cryptography choice of the basic
  // page is checked there too. It may reset values in v.
  if (!checkRefusals(d, v, ui)) return r;
  if (v.networkModified) {
    // The base keys carry the administration address: relabelled first, so a card error leaves the
    // device as it was.
    // (the model shows 62225 when the card refuses)
    if (v.adminEdited && v.admin != d.GetAdminAddress() && !d.SetBaseKeyIdentifier(d.GetSlotNumber(), v.admin))
      return r;
    writeNetwork(d, v, ui, changed);
  }
  if (v.hasVlanPage && v.vlansChanged) {
    changed = 1;
    SetDeviceUpdateNeeded(d);
    d.SetVlans(v.vlanRecords);
  }
  // A modified page is enough to raise the changed flag, but the device is marked for update only
  // if the alarms themselves changed.
  if (v.alarmsModified) {
    changed = 1;
    if (v.netAlarmsChanged == 1) SetDeviceUpdateNeeded(d);
    static_cast<CNetAlarms&>(d) = v.netAlarms;
    static_cast<CNetAlarmsZEPH&>(d) = v.netAlarmsZeph;
  }
  // Must follow writeNetwork, whose full AES step sets the cryptography: checkRefusals judged the
  // basic page's choice as being made after that step.
  if (v.basicModified) writeBasic(d, v, ui, changed);
  UpdateAllViews(1);
  // For a sheet that is not modeless no before list was taken, so this record is skipped and the
  // caller learns of the change through the result.
  if (v.modeless) JournalDeviceSheetApply(d, before, oldAdmin, oldAdminMask, changed);
  RefreshAllObjectWindows();
  r.changed = changed;
  r.applied = 1;
  return r;
}
