// The records of the certificate, CRL and OCSP stores and of the files pushed to or deleted from
// Halvex devices, with the package and SNAT-by-DSCP updates in devices.
#include <string>

#include "catalogue.h"
#include "journal/journal.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

namespace {

#define NBX_CERTIFICATE_RECORD(fn, id, format, shortForm, category, level)             \
  CRecordInfo& fn() {                                                                  \
    static CRecordInfo record(id, shortForm, format, format, category, level, nullptr); \
    return record;                                                                     \
  }

NBX_CERTIFICATE_RECORD(ImportCaRecord, 288, "Import CA Certificate#CA Certificate name#Issuer#Subject#",
                       "Import CA Certificate#CA Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(ModifyCaRecord, 289, "Modify CA Certificate#CA Certificate name#Issuer#Subject#",
                       "Modify CA Certificate#CA Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(DeleteCaRecord, 125, "Delete CA Certificate#CA Certificate name#Issuer#Subject#",
                       "Delete CA Certificate#CA Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(UpdateCaInDeviceRecord, 290,
                       "Update CA Certificate in device#CA Certificate name#Halvex Name#Issuer#Subject#",
                       "Update CA Certificate in device#CA Certificate name#Halvex Name#", "CERTIFMANAGE", "Level_II")
NBX_CERTIFICATE_RECORD(DeleteCaInDeviceRecord, 291,
                       "Delete CA Certificate in device#CA Certificate name#Halvex Name#Issuer#Subject#",
                       "Delete CA Certificate in device#CA Certificate name#Halvex Name#", "CERTIFMANAGE", "Level_II")
NBX_CERTIFICATE_RECORD(ImportOcspRecord, 305, "Import OCSP Certificate#OCSP Certificate name#Issuer#Subject#",
                       "Import OCSP Certificate#OCSP Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(ModifyOcspRecord, 306, "Modify OCSP Certificate#OCSP Certificate name#Issuer#Subject#",
                       "Modify OCSP Certificate#OCSP Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(DeleteOcspRecord, 307, "Delete OCSP Certificate#OCSP Certificate name#Issuer#Subject#",
                       "Delete OCSP Certificate#OCSP Certificate name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(UpdateOcspInDeviceRecord, 308,
                       "Update OCSP Certificate in device#OCSP Certificate name#Halvex Name#Issuer#Subject#",
                       "Update OCSP Certificate in device#OCSP Certificate name#Halvex Name#", "CERTIFMANAGE",
                       "Level_II")
NBX_CERTIFICATE_RECORD(DeleteOcspInDeviceRecord, 309,
                       "Delete OCSP Certificate in device#OCSP Certificate name#Halvex Name#Issuer#Subject#",
                       "Delete OCSP Certificate in device#OCSP Certificate name#Halvex Name#", "CERTIFMANAGE",
                       "Level_II")
NBX_CERTIFICATE_RECORD(ImportCrlRecord, 292, "Import CRL#CRL name#Issuer#Serial number#Last Update#Next Update#",
                       "Import CRL#CRL name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(ModifyCrlRecord, 293, "Modify CRL#CRL name#Issuer#Serial number#Last Update#Next Update#",
                       "Modify CRL#CRL name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(DeleteCrlRecord, 294, "Delete CRL#CRL name#Issuer#Serial number#Last Update#Next Update#",
                       "Delete CRL#CRL name#", "CERTIFMANAGE", "Level_I")
NBX_CERTIFICATE_RECORD(UpdateCrlInDeviceRecord, 295,
                       "Update CRL in device#CRL name#Halvex Name#Issuer#Serial number#Last Update#Next Update#",
                       "Update CRL in device#CRL name#Halvex Name#", "CERTIFMANAGE", "Level_II")
NBX_CERTIFICATE_RECORD(DeleteCrlInDeviceRecord, 296,
                       "Delete CRL in device#CRL name#Halvex Name#Issuer#Serial number#Last Update#Next Update#",
                       "Delete CRL in device#CRL name#Halvex Name#", "CERTIFMANAGE", "Level_II")
NBX_CERTIFICATE_RECORD(UpdateVpnPackageInDeviceRecord, 303, "VPN package update in device#VPN package name#Device name#",
                       "VPN package update in device#VPN package name#Device name#", "DEVEXTDEVMGT ", "Level_I")
NBX_CERTIFICATE_RECORD(DeleteVpnPackageInDeviceRecord, 304,
                       "VPN package deletion in device#VPN package name#Device name#",
                       "VPN package deletion in device#VPN package name#Device name#", "DEVEXTDEVMGT ", "Level_I")
NBX_CERTIFICATE_RECORD(UpdateSnatInDeviceRecord, 313,
                       "SNAT by DSCP configuration update#HALVEX Name#SNAT by DSCP status#Configuration name#",
                       "SNAT by DSCP configuration update#HALVEX Name#SNAT by DSCP status#Configuration name#",
                       "SNATBYDSCPMANAGE ", "Level_II")

std::string DeviceName(CVpnDevice* device) { return device && device->GetName() ? device->GetName() : ""; }

int Certificate(CRecordInfo& record, const char* trace, const JournalCertificateValues& v) {
  TraceJournal(trace + v.name);
  return record.WriteVQRecord("%s%s%s", v.name.c_str(), v.issuer.c_str(), v.subject.c_str());
}
int CertificateInDevice(CRecordInfo& record, const char* trace, CVpnDevice* device,
                        const JournalCertificateValues& v) {
  const std::string name = DeviceName(device);
  TraceJournal(trace + v.name + " in device " + name);
  return record.WriteVQRecord("%s%s%s%s", v.name.c_str(), name.c_str(), v.issuer.c_str(), v.subject.c_str());
}
int Crl(CRecordInfo& record, const char* trace, const JournalCrlValues& v) {
  TraceJournal(trace + v.name);
  return record.WriteVQRecord("%s%s%s%s%s", v.name.c_str(), v.issuer.c_str(), v.number.c_str(),
                              v.lastUpdate.c_str(), v.nextUpdate.c_str());
}
int CrlInDevice(CRecordInfo& record, const char* trace, CVpnDevice* device, const JournalCrlValues& v) {
  const std::string name = DeviceName(device);
  TraceJournal(trace + v.name + " in device " + name);
  return record.WriteVQRecord("%s%s%s%s%s%s", v.name.c_str(), name.c_str(), v.issuer.c_str(), v.number.c_str(),
                              v.lastUpdate.c_str(), v.nextUpdate.c_str());
}

}  // namespace

int JournalImportCACertificate(const JournalCertificateValues& v) {
  return Certificate(ImportCaRecord(), "Import CA Certificate ", v);
}
int JournalModifyCACertificate(const JournalCertificateValues& v) {
  return Certificate(ModifyCaRecord(), "Modify CA Certificate ", v);
}
int JournalDeleteCACertificate(const JournalCertificateValues& v) {
  return Certificate(DeleteCaRecord(), "Delete CA Certificate ", v);
}
int JournalUpdateCACertificateInDevice(CVpnDevice* device, const JournalCertificateValues& v) {
  return CertificateInDevice(UpdateCaInDeviceRecord(), "Update CA Certificate ", device, v);
}
int JournalDeleteCACertificateInDevice(CVpnDevice* device, const JournalCertificateValues& v) {
  return CertificateInDevice(DeleteCaInDeviceRecord(), "Delete CA Certificate ", device, v);
}
int JournalImportOCSPCertificate(const JournalCertificateValues& v) {
  return Certificate(ImportOcspRecord(), "Import OCSP Certificate ", v);
}
int JournalModifyOCSPCertificate(const JournalCertificateValues& v) {
  return Certificate(ModifyOcspRecord(), "Modify OCSP Certificate ", v);
}
int JournalDeleteOCSPCertificate(const JournalCertificateValues& v) {
  return Certificate(DeleteOcspRecord(), "Delete OCSP Certificate ", v);
}
int JournalUpdateOCSPCertificateInDevice(CVpnDevice* device, const JournalCertificateValues& v) {
  return CertificateInDevice(UpdateOcspInDeviceRecord(), "Update OCSP Certificate ", device, v);
}
int JournalDeleteOCSPCertificateInDevice(CVpnDevice* device, const JournalCertificateValues& v) {
  return CertificateInDevice(DeleteOcspInDeviceRecord(), "Delete OCSP Certificate ", device, v);
}
int JournalImportCRL(const JournalCrlValues& v) { return Crl(ImportCrlRecord(), "Import CRL ", v); }
int JournalModifyCRL(const JournalCrlValues& v) { return Crl(ModifyCrlRecord(), "Modify CRL ", v); }
int JournalDeleteCRL(const JournalCrlValues& v) { return Crl(DeleteCrlRecord(), "Delete CRL ", v); }
int JournalUpdateCRLInDevice(CVpnDevice* device, const JournalCrlValues& v) {
  return CrlInDevice(UpdateCrlInDeviceRecord(), "Update CRL ", device, v);
}
int JournalDeleteCRLInDevice(CVpnDevice* device, const JournalCrlValues& v) {
  return CrlInDevice(DeleteCrlInDeviceRecord(), "Delete CRL ", device, v);
}

int JournalUpdateVpnPackageInDevice(const std::string& packageName, const std::string& deviceName) {
  TraceJournal("VPN package " + packageName + " update in device " + deviceName);
  return UpdateVpnPackageInDeviceRecord().WriteVQRecord("%s%s", packageName.c_str(), deviceName.c_str());
}
int JournalDeleteVpnPackageInDevice(const std::string& packageName, const std::string& deviceName) {
  TraceJournal("VPN package " + packageName + " deletion in device " + deviceName);
  return DeleteVpnPackageInDeviceRecord().WriteVQRecord("%s%s", packageName.c_str(), deviceName.c_str());
}
int JournalUpdateSNATByDSCPConfigurationInDevice(COsmalDevice* device) {
  const std::string name = DeviceName(device);
  TraceJournal("Update SNAT by DSCP configuration in device " + name);
  const bool enabled = device && device->IsSNATByDSCPEnabled();
  const std::string configuration = enabled ? device->GetSNATByDSCPConfigurationName() : std::string();
  return UpdateSnatInDeviceRecord().WriteVQRecord("%s%s%s", name.c_str(), enabled ? "enabled" : "disabled",
                                                  configuration.c_str());
}
