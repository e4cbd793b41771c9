#pragma once
// The external device configurations ("packages"): the tunnels that one Halvex device keeps with
// IPsec peers this console does not manage. Their records, the package store "Packages.dat" in the
// per-user "Objects" folder, each package's parameter file and archive in the per-user "Packages"
// folder, the IPsec files packed into the archive, and the archives secured on the card per device.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "certificates/ipsec.h"
#include "model/externalpackage.h"

class COsmalDevice;
class CVpnDevice;

// One tunnel towards an external peer. Addresses and masks are host-order IPv4.
class VPNInformation {
 public:
  std::uint32_t GetRemoteDeviceAddress() const { return m_remoteDeviceAddress; }
  std::string GetRemoteIkeId() const { return m_remoteIkeId; }
  int GetUdpEncapsulation() const { return m_udpEncapsulation; }
  int GetIkeLifetime() const { return m_ikeLifetime; }
  OptionalIpsecAlgorithm GetIkeEncryption() const { return m_ikeEncryption; }
  OptionalIpsecAlgorithm GetIkeIntegrity() const { return m_ikeIntegrity; }
  OptionalIpsecAlgorithm GetIkeDhGroup() const { return m_ikeDhGroup; }
  OptionalIpsecAlgorithm GetIkePrf() const { return m_ikePrf; }
  int GetCertificateAuthentication() const { return m_certificateAuthentication; }
  OptionalIpsecAlgorithm GetCertificateAlgorithm() const { return m_certificateAlgorithm; }
  int GetPreSharedKeyAuthentication() const { return m_preSharedKeyAuthentication; }
  std::string GetPreSharedKey() const { return m_preSharedKey; }
  int GetDeadPeerDetection() const { return m_deadPeerDetection; }
  int GetDpdDelay() const { return m_dpdDelay; }
  std::uint32_t GetLocalSubnetAddress() const { return m_localSubnetAddress; }
  std::uint32_t GetLocalSubnetMask() const { return m_localSubnetMask; }
  std::uint32_t GetRemoteSubnetAddress() const { return m_remoteSubnetAddress; }
  std::uint32_t GetRemoteSubnetMask() const { return m_remoteSubnetMask; }
  int GetEspLifetime() const { return m_espLifetime; }
  OptionalIpsecAlgorithm GetEspEncryption() const { return m_espEncryption; }
  OptionalIpsecAlgorithm GetEspIntegrity() const { return m_espIntegrity; }
  OptionalIpsecAlgorithm GetEspDhGroup() const { return m_espDhGroup; }
  OptionalIpsecAlgorithm GetEspEsn() const { return m_espEsn; }

  void SetRemoteDeviceAddress(std::uint32_t v) { m_remoteDeviceAddress = v; }
  void SetRemoteIkeId(const std::string& v) { m_remoteIkeId = v; }
  void SetUdpEncapsulation(int v) { m_udpEncapsulation = v; }
  void SetIkeLifetime(int v) { m_ikeLifetime = v; }
  void SetIkeEncryption(OptionalIpsecAlgorithm v) { m_ikeEncryption = v; }
  void SetIkeIntegrity(OptionalIpsecAlgorithm v) { m_ikeIntegrity = v; }
  void SetIkeDhGroup(OptionalIpsecAlgorithm v) { m_ikeDhGroup = v; }
  void SetIkePrf(OptionalIpsecAlgorithm v) { m_ikePrf = v; }
  void SetCertificateAuthentication(int v) { m_certificateAuthentication = v; }
  void SetCertificateAlgorithm(OptionalIpsecAlgorithm v) { m_certificateAlgorithm = v; }
  void SetPreSharedKeyAuthentication(int v) { m_preSharedKeyAuthentication = v; }
  void SetPreSharedKey(const std::string& v) { m_preSharedKey = v; }
  void SetDeadPeerDetection(int v) { m_deadPeerDetection = v; }
  void SetDpdDelay(int v) { m_dpdDelay = v; }
  void SetLocalSubnetAddress(std::uint32_t v) { m_localSubnetAddress = v; }
  void SetLocalSubnetMask(std::uint32_t v) { m_localSubnetMask = v; }
  void SetRemoteSubnetAddress(std::uint32_t v) { m_remoteSubnetAddress = v; }
  void SetRemoteSubnetMask(std::uint32_t v) { m_remoteSubnetMask = v; }
  void SetEspLifetime(int v) { m_espLifetime = v; }
  void SetEspEncryption(OptionalIpsecAlgorithm v) { m_espEncryption = v; }
  void SetEspIntegrity(OptionalIpsecAlgorithm v) { m_espIntegrity = v; }
  void SetEspDhGroup(OptionalIpsecAlgorithm v) { m_espDhGroup = v; }
  void SetEspEsn(OptionalIpsecAlgorithm v) { m_espEsn = v; }

  // The certificate algorithm's code; ecdsa (50) when none.
  int GetCertificateAlgorithmCode() const;
  // Every algorithm that the Full IPsec DR rules name is one they allow (PRF and certificate aside).
  bool IsFullIpsecDrCompliant() const;

  bool operator==(const VPNInformation&) const = default;

 private:
  std::uint32_t m_remoteDeviceAddress = 0;
  std::string m_remoteIkeId;
  int m_udpEncapsulation = 0;
  int m_ikeLifetime = 0;
  OptionalIpsecAlgorithm m_ikeEncryption, m_ikeIntegrity, m_ikeDhGroup, m_ikePrf;
  int m_certificateAuthentication = 0;
  OptionalIpsecAlgorithm m_certificateAlgorithm;
  int m_preSharedKeyAuthentication = 0;
  std::string m_preSharedKey;
  int m_deadPeerDetection = 0;
  int m_dpdDelay = 0;
  std::uint32_t m_localSubnetAddress = 0, m_localSubnetMask = 0, m_remoteSubnetAddress = 0, m_remoteSubnetMask = 0;
  int m_espLifetime = 0;
  OptionalIpsecAlgorithm m_espEncryption, m_espIntegrity, m_espDhGroup, m_espEsn;
};
using VPNInformationList = std::vector<VPNInformation>;

// One package. The device is not owned; the records are.
class Package : public CExternalPackage {
 public:
  Package() = default;
  Package(COsmalDevice* device, std::string archivePath, std::string paramsPath, std::string name,
          std::string comments, std::uint32_t localIpsecAddress, std::string localIkeId,
          const VPNInformationList* list);

  int GetVersion() const override { return m_version; }
  int GetFullIpsecDrCompliant() const override { return m_fullIpsecDrCompliant; }
  std::string GetName() const override { return m_name; }
  std::string GetArchivePath() const override { return m_archivePath; }
  std::string GetParamsPath() const { return m_paramsPath; }
  COsmalDevice* GetDevice() const { return m_device; }
  std::string GetDeviceName() const;
  std::string GetComments() const { return m_comments; }
  std::uint32_t GetLocalIpsecAddress() const { return m_localIpsecAddress; }
  std::string GetLocalIkeId() const { return m_localIkeId; }
  const VPNInformationList& GetVpnInformationList() const { return m_vpnInformation; }
  VPNInformationList& GetVpnInformationList() { return m_vpnInformation; }
  // Set when the parameter file could not be read at the last load: the record holds only what the
  // store gave.
  bool IsParameterFileUnread() const { return m_parameterFileUnread; }

  void SetVersion(int v) { m_version = v; }
  void SetFullIpsecDrCompliant(int v) { m_fullIpsecDrCompliant = v; }
  void SetArchivePath(const std::string& v) { m_archivePath = v; }
  void SetParamsPath(const std::string& v) { m_paramsPath = v; }
  void SetDevice(COsmalDevice* v) { m_device = v; }
  void SetName(const std::string& v) { m_name = v; }
  void SetComments(const std::string& v) { m_comments = v; }
  void SetLocalIpsecAddress(std::uint32_t v) { m_localIpsecAddress = v; }
  void SetLocalIkeId(const std::string& v) { m_localIkeId = v; }
  void SetParameterFileUnread(bool v) { m_parameterFileUnread = v; }
  // The first Halvex device of the main family list of exactly that name, else none.
  void SetDeviceByName(const std::string& name);

  void AddVpnInformation(VPNInformation record) { m_vpnInformation.push_back(std::move(record)); }
  // Replaces the records by copies of the list's (none when null) and recomputes the version.
  void SetVpnInformationList(const VPNInformationList* list);

  // The syntax level one record needs: 2 for GCM or CTR IKE encryption, an ECP IKE group, ecsdsa
  // certificates or an explicit ESN choice; else 1.
  static int GetRequiredVersion(const VPNInformation& record);
  // The highest level the records need, at least 1.
  int ComputeVersion() const;

 private:
  int m_version = 1;
  int m_fullIpsecDrCompliant = 0;
  std::string m_archivePath, m_paramsPath;
  COsmalDevice* m_device = nullptr;
  std::string m_name, m_comments;
  std::uint32_t m_localIpsecAddress = 0;
  std::string m_localIkeId;
  VPNInformationList m_vpnInformation;
  bool m_parameterFileUnread = false;
};
// The packages of a store, in store order. A device that chooses one shares it.
using PackageList = std::vector<std::shared_ptr<Package>>;

// The first package of exactly that name, or null.
std::shared_ptr<Package> FindPackageByName(const PackageList& list, const std::string& name);
// The prefix length of a mask: whole 255 bytes count 8, a ones-then-zeros byte its ones, and the
// first other byte ends the count (255.0.255.0 gives 8).
int MaskToPrefixLength(std::uint32_t mask);

// ---- the files of a package

// The files of a package in the per-user "Packages" folder: its name with ".tar" and ".params".
// Empty, after a message naming it, for a name that is no plain file name (or with no folder:
// message 68).
std::string PackageArchivePath(const std::string& name);
std::string PackageParamsPath(const std::string& name);

// Appends the store's packages to the list and reads every package's parameter file (those already
// in the list too). 1 on success; 0 after the store's messages (68, 70, 69), or silently for a
// missing store or a first line without "VERSION=". A parameter file that cannot be read gives 0
// too, yet every package is loaded and the one whose file failed is marked. Paths in the store are
// taken by their file name, in the per-user "Packages" folder.
int LoadPackageStore(PackageList& list, int drCheck);
// Rewrites "Packages.dat" from the list: 1, else 0 after message 68, 79 or 80 (the former store kept).
int SavePackageStore(const PackageList& list);

// A change of the package set saved whole: "Packages.dat" from `list`, the parameter file of each of
// `written` (under its name; keys enciphered on the card), each archive staged beforehand at
// PackageSetTemporary(its path) in `archives`, and the removal of `removed` (files the saved store no
// longer names; a parameter file goes with its lock). Everything is made complete beside its
// target first, then replaced together under the stores' locks; a save killed on the way is
// finished, or undone when it had not begun, by the next load (CompletePackageSave). 1, else 0
// after message 68, 79, 80, 514 or ours (nothing changed; a save left pending is finished at the
// next load).
// `step` runs at each of the save's points (tests stop the process there).
int SavePackageSet(const PackageList& list, const std::vector<const Package*>& written,
                   const std::vector<std::string>& archives, const std::vector<std::string>& removed,
                   const std::function<void()>& step = {});
// Where an archive of a set save is staged before it replaces `archivePath`.
std::string PackageSetTemporary(const std::string& archivePath);
// Finishes (or undoes) what a killed set save left; LoadPackageStore runs it first. Skipped while
// another save holds the store.
void CompletePackageSave();

// Reads the file at the package's parameter-file path into it, appending its tunnels. With drCheck
// the reading ends (result 1, not compliant) at the first algorithm that Full IPsec DR mode refuses.
// 0 for a missing file, a first line without "VERSION=" (silently) or after message 70 or 69.
int ReadPackageParameterFile(Package& package, int drCheck);
// Writes the package's parameter file under `formerName` (or its name when empty), then renames it
// to the name when they differ; the rename never replaces a file. The pre-shared keys are written
// enciphered on the card. 1, else 0 (messages 68, 514, 80 or ours).
int WritePackageParameterFile(const std::string& formerName, const Package* package);

// The parsed form of a parameter file's bytes (UTF-8 lines, CR LF or LF): what the reader applies.
// The pre-shared keys are left as the file holds them. False when the first line lacks "VERSION=".
bool ParsePackageParameters(const std::string& bytes, Package& package, int drCheck);
// The store's bytes to packages appended to the list (devices by name, paths as written).
bool ParsePackageStore(const std::string& bytes, PackageList& list);

// The text a pre-shared key is written as: marked and enciphered on the card under the client-password
// key. Empty on a card failure.
std::string EncipherPreSharedKey(const std::string& key);
// The key a parameter-file value stands for: a marked value is deciphered (false when it cannot
// be, the key then empty); any other value is the key itself.
bool DecipherPreSharedKey(const std::string& value, std::string& key);

// ---- the archive

// Packs every file of the folder, under its bare name in name order, into a plain tar archive at
// `archivePath` (replaced whole): 1, else 0 after message 525.
int TarFolder(const std::string& folder, const std::string& archivePath);
// The connection and secrets files of the package's tunnels (n from 1): names and bytes, in order.
// False, after a message of ours, for a record lacking a choice a proposal needs or a quoted value
// that holds a '"', CR, LF or NUL.
struct PackageFile {
  std::string name;
  std::string bytes;
};
bool BuildPackageFiles(const Package& package, std::vector<PackageFile>& files);
// Writes the files into a private work folder of this generation ("package.<pid>.XXXXXX" in the
// user's temporary folder, made by mkdtemp, owner-only), packs them into the package's archive and
// removes the folder on every path: 1, else 0 (messages 68, 118, 117, 525 or ours).
int GeneratePackageArchive(const Package& package);
// Removes the work folders that generations of processes now gone left (killed while they held the
// tunnel files and keys in clear): at the console's start, and before each generation.
void RemoveDeadPackageWorkFolders();

// For each device, its chosen package's archive encrypted on its card slot into the archive path
// with ".ss" (ciphertext, wrapped session key, IV), that path appended to `paths`; an empty entry
// for a package without an archive. 1 when every device was handled, else 0 at the first failure.
int SecurePackageArchives(const std::vector<COsmalDevice*>& devices, std::vector<std::string>& paths);
