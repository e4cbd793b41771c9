// The records of the SNAT-by-DSCP configurations and of a new Halvex device.
#include <cstdio>
#include <string>

#include "app/helpers.h"
#include "catalogue.h"
#include "journal/journal.h"
#include "journal/params.h"
#include "model/osmaldevice.h"
#include "qjournal/writers.h"

namespace {

CRecordInfo& CreateSnatRecord() { return JournalEntry(310); }
CRecordInfo& ModifySnatRecord() { return JournalEntry(311); }
CRecordInfo& DeleteSnatRecord() { return JournalEntry(312); }
CRecordInfo& CreateHalvexRecord() { return JournalEntry(281); }

// Used by both the creation record and the parameter list of a modification, so the rules are
// written in the same form in both places.
void addRuleRows(const CSNATByDSCPDeviceConfiguration& configuration, CMultiRowsParam& rows) {
  for (const RuleInformation& rule : configuration.GetRules()) {
    const std::string address = FormatIpAddress(rule.GetIpsecAddress());
    char dscp[16];
    // The value is written in hexadecimal without padding: 46 becomes "0x2e" and 8 becomes "0x8".
    // With a 32-bit unsigned the longest text is ten characters and the terminator, which fits the
    // 16 bytes.
    std::snprintf(dscp, sizeof dscp, "0x%x", static_cast<unsigned>(rule.GetDscp()));
    COneRowParam row("%s%s", address.c_str(), dscp);
    rows.CopyOneRowParam(&row);
  }
}

}  // namespace

// Records the owner device, the configuration name and then the rules. A configuration without
// rules still gets its record, with no rows.
int JournalCreateSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration) {
  if (!configuration) return 0;
  TraceJournal("SNAT by DSCP configuration creation " + configuration->GetName());
  CMultiRowsParam rows;
  addRuleRows(*configuration, rows);
  const std::string device = configuration->GetOwnerDeviceName();
  return WriteRecord(CreateSnatRecord(), "%s%s%m", device.c_str(), configuration->GetName().c_str(), &rows);
}

// The configuration serves the null test and the trace; the recorded values come from before and
// after, in the layout that GetSNATByDSCPConfigurationJournalParams produces.
int JournalModifySNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration, CParamsList* before,
                                         CParamsList* after) {
  if (!configuration) return 0;
  TraceJournal("SNAT by DSCP configuration modification " + configuration->GetName());
  CParamsList identity;
  return WriteModifiedRecord(ModifySnatRecord(), &identity, before, after);
}

// Writes the same first two fields as the creation record, but leaves the rules out.
int JournalDeleteSNATByDSCPConfiguration(CSNATByDSCPDeviceConfiguration* configuration) {
  if (!configuration) return 0;
  TraceJournal("SNAT by DSCP configuration deletion " + configuration->GetName());
  const std::string device = configuration->GetOwnerDeviceName();
  return WriteRecord(DeleteSnatRecord(), "%s%s", device.c_str(), configuration->GetName().c_str());
}

// Gives name, comments and rule rows. Changing their number or order affects both lists of a
// modification, so the two must be filled by the same form of this function to be comparable.
void GetSNATByDSCPConfigurationJournalParams(CSNATByDSCPDeviceConfiguration* configuration, CParamsList* list) {
  if (!configuration || !list) return;
  CMultiRowsParam rows;
  addRuleRows(*configuration, rows);
  list->Copy("%s%s%m", configuration->GetName().c_str(), configuration->GetComments().c_str(), &rows);
}

// The record has twelve texts followed by three row groups. The row groups are filled first by the
// shared device helpers, and their addresses are handed to the write, so they have to stay alive
// until it returns.
int JournalCreateOsmal(COsmalDevice* device) {
  if (!device) return 0;
  const std::string name = DeviceName(device);
  TraceJournal("Journal CreateOsmal " + name);
  CMultiRowsParam ports, vlans, dhcp;
  AddDeviceInterfaceJournalRows(device, &ports);
  // One call fills two groups, the VLAN rows and the DHCP rows, which become the last two fields.
  AddDeviceVlanJournalRows(device, &vlans, &dhcp);
  const std::string admin = FormatIpAddress(device->GetAdminAddress()), adminMask = FormatIpAddress(device->GetAdminMask());
  const std::string manager = FormatIpAddress(device->GetManagerAddress());
  // The router answer is a fixed yes here and is not read from the device.
  const std::string router = JournalYesNo(true);
  const std::string ipsec = FormatIpAddress(device->GetIpsecAddress()), ipsecMask = FormatIpAddress(device->GetIpsecMask());
  const std::string audit = FormatIpAddress(device->GetAuditAddress()), auditMask = FormatIpAddress(device->GetAuditMask());
  const std::string superv = FormatIpAddress(device->GetSupervisionAddress()),
                    supervMask = FormatIpAddress(device->GetSupervisionMask());
  const std::string optimized = ConsoleText::text(IDS_JOURNAL_FULL_AES);  // always, on a Halvex device
  // The format is matched by hand: twelve %s for name through optimized, then %m for ports, vlans
  // and dhcp. A missing or extra marker would make the later arguments be read as the wrong type.
  return WriteRecord(CreateHalvexRecord(), "%s%s%s%s%s%s%s%s%s%s%s%s%m%m%m", name.c_str(), admin.c_str(),
                     adminMask.c_str(), manager.c_str(), router.c_str(), ipsec.c_str(), ipsecMask.c_str(),
                     audit.c_str(), auditMask.c_str(), superv.c_str(), supervMask.c_str(), optimized.c_str(), &ports,
                     &vlans, &dhcp);
}
