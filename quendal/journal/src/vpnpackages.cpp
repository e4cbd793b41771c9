// The records of the external device configurations (VPN packages) and of their tunnels.
#include <string>
#include <vector>

#include "catalogue.h"
#include "journal/journal.h"
#include "platform/base/address.h"
#include "qjournal/writers.h"

namespace {

// Writes the journal records for creating, modifying and deleting VPN packages and the tunnels
// inside them. Creation and deletion turn a value struct into texts through Package or Vpn and
// hand them to WriteRecord. Modification goes through Modified, which needs two lists that the
// caller fills with the matching Get...JournalParams function, once before the edit and once after
// it. The tunnel texts come from VpnTexts in all three cases, so their order and the masking of
// the key agree between the records.
CRecordInfo& CreateVpnPackageRecord() { return JournalEntry(297); }
CRecordInfo& ModifyVpnPackageRecord() { return JournalEntry(298); }
CRecordInfo& DeleteVpnPackageRecord() { return JournalEntry(299); }
CRecordInfo& CreateVpnRecord() { return JournalEntry(300); }
CRecordInfo& ModifyVpnRecord() { return JournalEntry(301); }
CRecordInfo& DeleteVpnRecord() { return JournalEntry(302); }

// Values 2 to 23 of the VPN records, in label order.
std::vector<std::string> VpnTexts(const JournalVpnValues& v) {
  auto dotted = [](std::uint32_t a) { return FormatIpAddress(a, false); };
  // Vpn reads this vector by fixed index, 0 to 21, so a text added, dropped or moved here needs
  // the same change there and in the record's labels. The key itself is not among the texts: the
  // seventh is the mask when a key is set and empty when none is. Numbers are written as they
  // stand, so a dpdDelay of -1 gives "-1".
  return {dotted(v.remoteAddress),       v.remoteIkeId,
          JournalYesNo(v.udpEncapsulation), std::to_string(v.ikeLifetime),
          JournalYesNo(v.certificate),    JournalYesNo(v.preSharedKey),
          v.keySet ? kJournalMaskedKey : "", v.ikeEncryption,
          v.ikeIntegrity,                 v.ikeDhGroup,
          v.ikePrf,                       JournalYesNo(v.deadPeerDetection),
          std::to_string(v.dpdDelay),     std::to_string(v.espLifetime),
          dotted(v.localSubnetAddress),   dotted(v.localSubnetMask),
          dotted(v.remoteSubnetAddress),  dotted(v.remoteSubnetMask),
          v.espEncryption,                v.espIntegrity,
          v.espDhGroup,                   v.espEsn};
}

int Package(CRecordInfo& record, const char* trace, const JournalPackageValues& p) {
  // The prefix ends in a space and the name is a std::string, so the sum reads for example "VPN
  // package creation tunnels".
  TraceJournal(trace + p.name);
  const std::string address = FormatIpAddress(p.localIpsecAddress, false);
  return WriteRecord(record, "%s%s%s%s", p.name.c_str(), p.deviceName.c_str(), address.c_str(), p.localIkeId.c_str());
}

int Vpn(CRecordInfo& record, const char* trace, const std::string& packageName, const JournalVpnValues& vpn) {
  TraceJournal(trace + packageName);
  const std::vector<std::string> v = VpnTexts(vpn);
  // The package name is value 1 and v[0] to v[21] are values 2 to 23. The arguments are variadic,
  // so the compiler does not tie their number to the %s marks; both must be changed together.
  return WriteRecord(record, "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s", packageName.c_str(), v[0].c_str(),
                     v[1].c_str(), v[2].c_str(), v[3].c_str(), v[4].c_str(), v[5].c_str(), v[6].c_str(), v[7].c_str(),
                     v[8].c_str(), v[9].c_str(), v[10].c_str(), v[11].c_str(), v[12].c_str(), v[13].c_str(),
                     v[14].c_str(), v[15].c_str(), v[16].c_str(), v[17].c_str(), v[18].c_str(), v[19].c_str(),
                     v[20].c_str(), v[21].c_str());
}

int Modified(CRecordInfo& record, const char* trace, const std::string& packageName, CParamsList* before,
             CParamsList* after) {
  TraceJournal(trace + packageName);
  // The identity travels apart from the compared values, so the name is passed even when before
  // and after do not contain it.
  CParamsList identity;
  identity.Copy("%s", packageName.c_str());
  return WriteModifiedRecord(record, &identity, before, after);
}

}  // namespace

int JournalCreateVpnPackage(const JournalPackageValues& package) {
  return Package(CreateVpnPackageRecord(), "VPN package creation ", package);
}
int JournalDeleteVpnPackage(const JournalPackageValues& package) {
  return Package(DeleteVpnPackageRecord(), "VPN package deletion ", package);
}
int JournalModifyVpnPackage(const std::string& packageName, CParamsList* before, CParamsList* after) {
  return Modified(ModifyVpnPackageRecord(), "VPN package modification ", packageName, before, after);
}
// Gives the package's values without its name, because Modified passes the name as the identity.
// The order must stay that of Package after the name: device, address, IKE id. A null list is left
// alone.
void GetExternalPackageJournalParams(const JournalPackageValues& package, CParamsList* list) {
  if (!list) return;
  const std::string address = FormatIpAddress(package.localIpsecAddress, false);
  list->Copy("%s%s%s", package.deviceName.c_str(), address.c_str(), package.localIkeId.c_str());
}

int JournalCreateVpn(const std::string& packageName, const JournalVpnValues& vpn) {
  return Vpn(CreateVpnRecord(), "VPN creation ", packageName, vpn);
}
int JournalDeleteVpn(const std::string& packageName, const JournalVpnValues& vpn) {
  return Vpn(DeleteVpnRecord(), "VPN deletion ", packageName, vpn);
}
int JournalModifyVpn(const std::string& packageName, CParamsList* before, CParamsList* after) {
  return Modified(ModifyVpnRecord(), "VPN modification ", packageName, before, after);
}
void GetPackageVpnInfoJournalParams(const JournalVpnValues& vpn, CParamsList* list) {
  if (!list) return;
  // Copy is called once per text and so has to add to the list. A list that already holds values
  // would keep them in front, which is why before and after each start empty.
  for (const std::string& text : VpnTexts(vpn)) list->Copy("%s", text.c_str());
}
