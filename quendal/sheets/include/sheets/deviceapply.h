#pragma once
// The applies of the device sheets, on the values their pages hold: the part every device sheet
// shares (right, passing-thru supervisors, comment, gateway word, authentication alarms) and the
// ZEPH family's whole apply (addresses with their checks and side effects, VLANs, alarms, basic
// parameters, journal). The sheet gathers the values; this writes them into the device.
#include <cstdint>
#include <string>
#include <vector>

#include "model/deviceparams.h"
#include "model/objectparams.h"
#include "model/vlan.h"

class CParamsList;
class CVpnDevice;
class CZephDevice;

// The end of a device sheet's apply: the address change and the modification (against `before`)
// journalled, the device's items redrawn, the document marked when `changed`.
void JournalDeviceSheetApply(CVpnDevice& d, CParamsList& before, std::uint32_t oldAdmin, std::uint32_t oldAdminMask,
                             int changed);

// Writes a device's audit and supervision addresses, marking the devices that a change of either
// concerns (the YRT's protectors and the servers' peers) and setting `changed`. A template: the
// Halvex device's accessors are its own, not the base's virtuals.
template <class Device>
void ApplyAuditAndSupervision(Device& d, std::uint32_t audit, std::uint32_t auditMask, std::uint32_t supervision,
                              std::uint32_t supervisionMask, int& changed) {
  if (audit != d.GetAuditAddress() || auditMask != d.GetAuditMask()) {
    changed = 1;
    MarkDevicesProtectingYrt();
    MarkDevicesConcernedByServerRole(&d, 32);
  }
  d.SetAuditAddress(audit);
  d.SetAuditMask(auditMask);
  if (supervision != d.GetSupervisionAddress() || supervisionMask != d.GetSupervisionMask()) {
    changed = 1;
    MarkDevicesConcernedByServerRole(&d, 8);
    MarkDevicesConcernedByServerRole(&d, 2);
  }
  d.SetSupervisionAddress(supervision);
  d.SetSupervisionMask(supervisionMask);
}

// What the apply asks of the sheet that runs it.
class CDeviceApplyUi {
 public:
  virtual ~CDeviceApplyUi() = default;
  // A message box of string `id` of a module's table, %1.. from `args`; shown with the sheet
  // disabled; the button pressed.
  virtual int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args = {}) = 0;
  // A message box of a text.
  virtual int MessageText(const std::string& text, unsigned type) = 0;
  // The network page's mode label: router or promiscuous.
  virtual void ShowRouterMode(bool router) {}
  // Page resets after a refusal: the MORL Plus box cleared; the cryptography choice set back.
  virtual void ResetMorlPlus() {}
  virtual void ResetCryptography(int choice) {}
};

struct BaseDeviceApply {
  std::vector<std::string> supervisors;  // the supervisors page's names
  std::string comment;
  std::uint32_t gatewayWord = 0;  // the JXB network page's carried device word
  CAuthAlarms authAlarms;
  int authAlarmsChanged = 0;
  int pagesModified = 0;  // the OR of the base pages' modified flags
};

// Right 56 (refused: 467 with the login), then the base pages written. 0 when refused.
int ApplyBaseDevice(CVpnDevice& device, const BaseDeviceApply& values, CDeviceApplyUi& ui);
// The right check alone: 0 after message 467.
int CheckDeviceRight(CDeviceApplyUi& ui);

struct ZephDeviceApply {
  BaseDeviceApply base;
  bool modeless = true;
  // Pages' modified flags.
  int networkModified = 0, alarmsModified = 0, basicModified = 0, vrrpModified = 0, otherModified = 0;
  // The network page.
  std::uint32_t a = 0, aMask = 0, b = 0, bMask = 0, ipsec = 0, ipsecMask = 0, admin = 0, adminMask = 0;
  std::uint32_t supervision = 0, supervisionMask = 0, audit = 0, auditMask = 0, gateway = 0;
  int accessInterface = 2;
  int morlPlus = 0;
  int adminEdited = 0;
  // The VLAN page (hasVlanPage: neither ZEPH nor ZEPH2).
  bool hasVlanPage = false;
  bool vlansChanged = false;
  CVlanList vlanRecords;
  // The network alarms page.
  CNetAlarms netAlarms;
  CNetAlarmsZEPH netAlarmsZeph;
  int netAlarmsChanged = 0;
  // The basic parameters page.
  CBasicParameters basic;
  int cryptography = -1;  // 0 DES3, 1 AES, 2 Full AES
  int cikMode = -1;       // 1 from the manager, 0 smart card
};

struct ZephApplyResult {
  int applied = 0;   // 1 applied, 0 refused
  int modified = 0;  // the sheet's modified result
  int changed = 0;   // a device field changed (the document was marked modified)
};

ZephApplyResult ApplyZephDevice(CZephDevice& device, ZephDeviceApply& values, CDeviceApplyUi& ui);

// The detailed addresses/masks message of a refused network block.
std::string FormatAddressesError(const CZephDevice& device, const ZephDeviceApply& v);
