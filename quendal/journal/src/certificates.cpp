// The records of the certificate, CRL and OCSP stores and of the files pushed to or deleted from
// Halvex devices, with the package and SNAT-by-DSCP updates in devices.
#include <string>

#include "catalogue.h"
#include "journal/journal.h"
#include "model/osmaldevice.h"
#include "model/vpndevice.h"
#include "qjournal/writers.h"

namespace {

// The catalogue's entries of these records.
CRecordInfo& ImportCaRecord() { return JournalEntry(288); }
CRecordInfo& ModifyCaRecord() { return JournalEntry(289); }
// This id lies outside the run 288 to 291 of the other CA entries, so don't work out an id from
// its neighbours.
CRecordInfo& DeleteCaRecord() { return JournalEntry(125); }
CRecordInfo& UpdateCaInDeviceRecord() { return JournalEntry(290); }
CRecordInfo& DeleteCaInDeviceRecord() { return JournalEntry(291); }
CRecordInfo& ImportOcspRecord() { return JournalEntry(305); }
CRecordInfo& ModifyOcspRecord() { return JournalEntry(306); }
CRecordInfo& DeleteOcspRecord() { return JournalEntry(307); }
CRecordInfo& UpdateOcspInDeviceRecord() { return JournalEntry(308); }
CRecordInfo& DeleteOcspInDeviceRecord() { return JournalEntry(309); }
CRecordInfo& ImportCrlRecord() { return JournalEntry(292); }
CRecordInfo& ModifyCrlRecord() { return JournalEntry(293); }
CRecordInfo& DeleteCrlRecord() { return JournalEntry(294); }
CRecordInfo& UpdateCrlInDeviceRecord() { return JournalEntry(295); }
CRecordInfo& DeleteCrlInDeviceRecord() { return JournalEntry(296); }
CRecordInfo& UpdateVpnPackageInDeviceRecord() { return JournalEntry(303); }
CRecordInfo& DeleteVpnPackageInDeviceRecord() { return JournalEntry(304); }
CRecordInfo& UpdateSnatInDeviceRecord() { return JournalEntry(313); }


// Shared body of the CA and OCSP store writers, which differ only in entry and trace prefix. The
// prefix must end in a space because the name is joined straight on: for a certificate named root,
// the CA import traces "Import CA Certificate root" and writes entry 288. The result is
// WriteRecord's, so a refusal has already left its error record when the caller sees it.
int Certificate(CRecordInfo& record, const char* trace, const JournalCertificateValues& v) {
  TraceJournal(trace + v.name);
  // Each %s takes one C string, in the same order. WriteRecord forwards both without matching
  // them, so a value added or moved here needs the specifiers changed with it.
  return WriteRecord(record, "%s%s%s", v.name.c_str(), v.issuer.c_str(), v.subject.c_str());
}
int CertificateInDevice(CRecordInfo& record, const char* trace, CVpnDevice* device,
                        const JournalCertificateValues& v) {
  // A null device gives an empty name, and the record is still written. The local string also
  // keeps the text behind name.c_str() alive until WriteRecord returns.
  const std::string name = DeviceName(device);
  TraceJournal(trace + v.name + " in device " + name);
  // The device name goes second, between the certificate's name and its issuer, so the values
  // after it sit one place later than in the store records.
  return WriteRecord(record, "%s%s%s%s", v.name.c_str(), name.c_str(), v.issuer.c_str(), v.subject.c_str());
}
// The CRL number and both update values arrive as text and are written as given; nothing here
// parses them or checks their order.
int Crl(CRecordInfo& record, const char* trace, const JournalCrlValues& v) {
  TraceJournal(trace + v.name);
  return WriteRecord(record, "%s%s%s%s%s", v.name.c_str(), v.issuer.c_str(), v.number.c_str(),
                              v.lastUpdate.c_str(), v.nextUpdate.c_str());
}
int CrlInDevice(CRecordInfo& record, const char* trace, CVpnDevice* device, const JournalCrlValues& v) {
  const std::string name = DeviceName(device);
  TraceJournal(trace + v.name + " in device " + name);
  return WriteRecord(record, "%s%s%s%s%s%s", v.name.c_str(), name.c_str(), v.issuer.c_str(), v.number.c_str(),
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

// Takes the device's name, not the device, so there is no null case here and an empty name is
// recorded as empty. The package comes first and the device second, in trace and record alike.
int JournalUpdateVpnPackageInDevice(const std::string& packageName, const std::string& deviceName) {
  TraceJournal("VPN package " + packageName + " update in device " + deviceName);
  return WriteRecord(UpdateVpnPackageInDeviceRecord(), "%s%s", packageName.c_str(), deviceName.c_str());
}
int JournalDeleteVpnPackageInDevice(const std::string& packageName, const std::string& deviceName) {
  TraceJournal("VPN package " + packageName + " deletion in device " + deviceName);
  return WriteRecord(DeleteVpnPackageInDeviceRecord(), "%s%s", packageName.c_str(), deviceName.c_str());
}
int JournalUpdateSNATByDSCPConfigurationInDevice(COsmalDevice* device) {
  const std::string name = DeviceName(device);
  TraceJournal("Update SNAT by DSCP configuration in device " + name);
  // The null test must come before the call on the device. A null device is therefore recorded as
  // disabled, with an empty name.
  const bool enabled = device && device->IsSNATByDSCPEnabled();
  // The device is dereferenced only when enabled is true, which already implies it isn't null.
  // Otherwise the configuration name stays empty, whatever the device may hold.
  const std::string configuration = enabled ? device->GetSNATByDSCPConfigurationName() : std::string();
  // Three values are written in either state, so the positions stay fixed: gw1, enabled and the
  // configuration name, or gw1, disabled and an empty text.
  return WriteRecord(UpdateSnatInDeviceRecord(), "%s%s%s", name.c_str(), enabled ? "enabled" : "disabled",
                                                  configuration.c_str());
}
