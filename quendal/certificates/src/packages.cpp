// The package records, the package store and the packages' parameter files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>

#include "app/paths.h"
#include "certificates/packages.h"
#include "certificates/resource.h"
#include "packagetexts.h"
#include "certificates/stores.h"
#include "dravit/dravit.h"
#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/osmaldevice.h"
#include "model/services.h"
#include "platform/base/address.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ui/presenter.h"

using namespace nbx::certificates;

// ---- the records --------------------------------------------------------------------------------

namespace {
// An unset algorithm matches no code, so callers need no check of their own before comparing.
bool Is(const OptionalIpsecAlgorithm& a, int code) { return a && a->GetCode() == code; }
bool IsOneOf(const OptionalIpsecAlgorithm& a, int c1, int c2) { return Is(a, c1) || Is(a, c2); }
}  // namespace

// With no certificate algorithm chosen, ECDSA counts as the choice. FormatParameterFile writes the
// same default.
int VPNInformation::GetCertificateAlgorithmCode() const {
  return m_certificateAlgorithm ? m_certificateAlgorithm->GetCode() : kIpsecEcdsa;
}

// Encryption, Diffie-Hellman group and ESN must be set to allowed values, whereas integrity may be
// left unset, as with GCM, and otherwise must be SHA-256. The PRF and the certificate algorithm
// are not examined, in line with kinds 4 and 9 of the keyword check.
bool VPNInformation::IsFullIpsecDrCompliant() const {
  auto integrity = [](const OptionalIpsecAlgorithm& a) { return !a || a->GetCode() == kIpsecHmacSha256; };
  return IsOneOf(m_ikeEncryption, kIpsecAes256Gcm, kIpsecAes256Ctr) && integrity(m_ikeIntegrity) &&
         IsOneOf(m_ikeDhGroup, kIpsecEcp256, kIpsecBrainpoolP256r1) &&
         IsOneOf(m_espEncryption, kIpsecAes256Gcm, kIpsecAes256Ctr) && integrity(m_espIntegrity) &&
         IsOneOf(m_espDhGroup, kIpsecEcp256, kIpsecBrainpoolP256r1) && Is(m_espEsn, kIpsecEsn);
}

// The tunnels go through SetVpnInformationList, so a null list is accepted and the version fits
// the tunnels from the start.
Package::Package(COsmalDevice* device, std::string archivePath, std::string paramsPath, std::string name,
                 std::string comments, std::uint32_t localIpsecAddress, std::string localIkeId,
                 const VPNInformationList* list)
    : m_archivePath(std::move(archivePath)), m_paramsPath(std::move(paramsPath)), m_device(device),
      m_name(std::move(name)), m_comments(std::move(comments)), m_localIpsecAddress(localIpsecAddress),
      m_localIkeId(std::move(localIkeId)) {
  SetVpnInformationList(list);
}

std::string Package::GetDeviceName() const { return m_device ? m_device->GetName() : std::string(); }

// Resolves the name against the current device list, where only a Halvex device counts. The former
// device is dropped first, so an unknown name or a missing list leaves the package without a
// device and GetDeviceName returns an empty string.
void Package::SetDeviceByName(const std::string& name) {
  m_device = nullptr;
  CZephDevice::List* devices = GetZephDeviceList();
  if (!devices) return;
  for (CZephDevice* d : *devices) {
    auto* halvex = dynamic_cast<COsmalDevice*>(d);
    if (halvex && halvex->IsHalvex() && name == halvex->GetName()) {
      m_device = halvex;
      return;
    }
  }
}

// Replaces all tunnels, null meaning none, and recomputes the version, which depends on them. An
// empty list gives version 1.
void Package::SetVpnInformationList(const VPNInformationList* list) {
  m_vpnInformation = list ? *list : VPNInformationList();
  m_version = ComputeVersion();
}

// Version 2 is needed for AES-256 GCM or CTR in IKE, for the ecp256 and Brainpool groups in IKE,
// for ECSDSA, and for an explicit ESN or no-ESN choice. The automatic ESN choice stays at 1. The
// certificate algorithm counts even if the tunnel authenticates with a pre-shared key.
int Package::GetRequiredVersion(const VPNInformation& r) {
  if (IsOneOf(r.GetIkeEncryption(), kIpsecAes256Gcm, kIpsecAes256Ctr)) return 2;
  if (IsOneOf(r.GetIkeDhGroup(), kIpsecEcp256, kIpsecBrainpoolP256r1)) return 2;
  if (r.GetCertificateAlgorithmCode() == kIpsecEcsdsa) return 2;
  if (IsOneOf(r.GetEspEsn(), kIpsecEsn, kIpsecNoEsn)) return 2;
  return 1;
}

// The most demanding tunnel decides: tunnels needing 1, 2 and 1 give a package of version 2.
int Package::ComputeVersion() const {
  int version = 1;
  for (const VPNInformation& r : m_vpnInformation) version = std::max(version, GetRequiredVersion(r));
  return version;
}

// Returns the first match in list order and passes over null entries; the comparison is
// case-sensitive.
std::shared_ptr<Package> FindPackageByName(const PackageList& list, const std::string& name) {
  for (const auto& p : list)
    if (p && p->GetName() == name) return p;
  return nullptr;
}

int MaskToPrefixLength(std::uint32_t mask) {
  int length = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned byte = (mask >> shift) & 0xFF;
    int ones = 0;
    while (ones < 8 && (byte & (0x80u >> ones))) ++ones;
    if (ones == 0 || ((byte << ones) & 0xFF) != 0) break;  // no ones, or ones then not only zeros
    length += ones;
  }
  return length;
}

// ---- paths --------------------------------------------------------------------------------------

namespace {

constexpr char kStoreFile[] = "Packages.dat";
constexpr char kVersionTag[] = "VERSION=";
constexpr char kSeparator[] = "-------------------";
constexpr char kSection[] = "[VPN Information]";
// Marks a stored key as enciphered. DecipherPreSharedKey takes a value without this mark as the
// key in clear.
constexpr char kPskMark[] = "{KNBXCPSW}";
// Enciphered in front of the key, so a value enciphered under another card's key is told apart.
constexpr char kPskCheck[] = "NBXPSK1:";

// A plain name stays inside the folder it is appended to: no separator, no "." or "..", and no NUL
// that would cut the path short in a system call.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The per-user Packages folder, created when missing; empty after message 68.
std::string PackagesFolder(bool create) {
  const std::string folder = GetUserPackagesDirectory();
  if (folder.empty()) {
    PackageError(IDS_NO_APPDATA);
    return folder;
  }
  if (create) nbx::paths::makeDirs(folder, nbx::paths::kOwnerOnly);
  return folder;
}

// Returns an empty string as its failure value, after a message for a name that isn't plain or for
// a missing folder path. It does not create the folder.
std::string PathInPackages(const std::string& name, const char* extension) {
  if (!IsPlainName(name)) {
    PackageError(IDS_PACKAGE_NAME_NOT_PLAIN, {name});
    return {};
  }
  const std::string folder = PackagesFolder(false);
  return folder.empty() ? folder : folder + "/" + name + extension;
}

// A path of the store by its file name (a "\" or "/" ends a folder), in the Packages folder.
std::string InPackagesFolder(const std::string& stored) {
  // Only the last component counts, so a stored "D:\old\Site.tar" becomes "Site.tar" in the
  // current user's Packages folder. A path ending in a separator has no name left and gives an
  // empty string. Without a Packages folder the bare name is returned.
  const std::size_t cut = stored.find_last_of("/\\");
  const std::string name = cut == std::string::npos ? stored : stored.substr(cut + 1);
  if (!IsPlainName(name)) return {};
  const std::string folder = GetUserPackagesDirectory();
  return folder.empty() ? name : folder + "/" + name;
}

// A line break inside a value would split it, and the rest could be read back as another key or
// section. Each CR or LF becomes one space, so the length stays the same.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// Accepts LF and CRLF endings and a last line without any. A final line break adds no empty line:
// "a\r\nb\n" gives "a" and "b". Blank lines in between are kept, and input that isn't empty gives
// at least one line.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(nbx::text::fromAnsi(line));
    start = end + 1;
  }
  return lines;
}

std::string Strip(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const std::size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}
// Removes only leading spaces and tabs. Address values need it, because Strip works on the whole
// line and leaves blanks after the "=" alone.
std::string StripLeft(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a);
}

// Text without a leading number gives 0, and digits followed by other text give the number. Values
// beyond int are clamped before the cast, so "3000000000" becomes 2147483647.
int Decimal(const std::string& value) {
  const long long v = std::strtoll(value.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string Hex(const unsigned char* data, std::size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}
// The inverse of Hex, accepting only the uppercase digits that Hex writes. An odd length or any
// other character fails; out may then hold a part of the bytes, so it must not be used.
bool Unhex(const std::string& text, std::string& out) {
  if (text.size() % 2) return false;
  out.clear();
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace

std::string PackageArchivePath(const std::string& name) { return PathInPackages(name, ".tar"); }
std::string PackageParamsPath(const std::string& name) { return PathInPackages(name, ".params"); }

// ---- the pre-shared key on the card ---------------------------------------------------------------

namespace {

// AES-CBC-PAD under the client-password key with the vector given; false on a card failure.
bool PskCipher(bool encrypt, const CBuffer& iv, const CBuffer& in, CBuffer& out) {
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    if (!session) return false;
    CCryptoKey key;
    GetClientPasswordKey(key);
    if (!key.GetHandle()) return false;
    // The mechanism holds only a pointer to the vector, so this copy has to live until the card
    // call has returned.
    CBuffer vector(iv);
    CK_MECHANISM mech{CKM_AES_CBC_PAD, vector.Data(), static_cast<CK_ULONG>(vector.Size())};
    if (encrypt)
      session->Encrypt(mech, key, in, out);
    else
      session->Decrypt(mech, key, in, out);
    return true;
  } catch (const CDravitException&) {
    // An operation that threw may have left part of its result in the buffer, possibly clear text.
    out.Wipe();
    return false;
  }
}

}  // namespace

// Returns the mark, then the random 16-byte vector and the ciphertext in hex; an empty string
// means failure. A 10-character key becomes 18 bytes with the check text and is padded to 32, so
// the result has 10 + 32 + 64 = 106 characters. As the vector is drawn anew each time, the same
// key gives a different value on each save.
std::string EncipherPreSharedKey(const std::string& key) {
  CBuffer iv;
  try {
    CCryptoSession* session = GetSlotCryptoSession(0);
    if (!session) return {};
    iv = session->Random(16);
  } catch (const CDravitException&) {
    return {};
  }
  std::string text = kPskCheck + key;
  CBuffer clear(text.data(), text.size());
  // The string with the clear key is overwritten as soon as the buffer has been built from it; the
  // buffer is wiped after the card call, whether that succeeded or not.
  std::fill(text.begin(), text.end(), '\0');
  CBuffer enciphered;
  const bool ok = PskCipher(true, iv, clear, enciphered);
  clear.Wipe();
  if (!ok || iv.Size() != 16) return {};
  return kPskMark + Hex(iv.Data(), iv.Size()) + Hex(enciphered.Data(), enciphered.Size());
}

// Reverses EncipherPreSharedKey. On false the key is empty, which covers malformed hex, a card
// failure and a value enciphered under another key. A value without the mark, including an empty
// one, is returned unchanged and needs no card.
bool DecipherPreSharedKey(const std::string& value, std::string& key) {
  key.clear();
  if (value.compare(0, sizeof kPskMark - 1, kPskMark) != 0) {
    key = value;
    return true;
  }
  std::string bytes;
  // 32 bytes is the least possible: 16 for the vector and one AES block, since padded CBC output
  // is never empty.
  if (!Unhex(value.substr(sizeof kPskMark - 1), bytes) || bytes.size() < 32) return false;
  const CBuffer iv(bytes.data(), 16);
  const CBuffer enciphered(bytes.data() + 16, bytes.size() - 16);
  CBuffer clear;
  if (!PskCipher(false, iv, enciphered, clear)) return false;
  const std::size_t check = sizeof kPskCheck - 1;
  // Correct padding alone doesn't prove the right key, as a wrong one can yield valid padding by
  // chance. Only clear text that begins with the check text is accepted, and that text is then cut
  // off.
  const bool ours = clear.Size() >= check && std::memcmp(clear.Data(), kPskCheck, check) == 0;
  if (ours) key.assign(reinterpret_cast<const char*>(clear.Data()) + check, clear.Size() - check);
  clear.Wipe();
  return ours;
}

// ---- the parameter file -----------------------------------------------------------------------------

namespace {

enum class Key {
  Name, Comments, LocalIpsecAddress, LocalIkeId, RemoteAddress, RemoteIkeId, Udp, IkeLifetime, IkeEncryption,
  IkeIntegrity, IkeDh, IkePrf, CertificateAlgorithm, EspEncryption, EspIntegrity, EspDh, EspEsn, AuthType, Psk,
  Dpd, DpdDelay, LocalSubnet, LocalMask, RemoteSubnet, RemoteMask, EspLifetime,
};
// Ties a line's leading text to the field it sets. Each text ends in "=", so no entry is a prefix
// of another and a line matches one entry at most.
struct KeyEntry {
  const char* text;
  Key key;
  int checkKind;  // for IsFullIpsecDrAlgorithmKeyword; 0 for no algorithm
};
// In the reader's test order.
constexpr KeyEntry kKeys[] = {
    {"Name=", Key::Name, 0},
    {"Comments=", Key::Comments, 0},
    {"Local IPSEC address=", Key::LocalIpsecAddress, 0},
    {"Local IKE ID=", Key::LocalIkeId, 0},
    {"Remote device address=", Key::RemoteAddress, 0},
    {"Remote IKE ID=", Key::RemoteIkeId, 0},
    {"UDP encapsulation for ESP=", Key::Udp, 0},
    {"IKE lifetime=", Key::IkeLifetime, 0},
    {"IKE encryption algorithm=", Key::IkeEncryption, 1},
    {"IKE integrity algorithm=", Key::IkeIntegrity, 2},
    {"IKE Diffie-Hellman algorithm=", Key::IkeDh, 3},
    {"IKE PRF algorithm=", Key::IkePrf, 4},
    {"Authentication certificate algorithm=", Key::CertificateAlgorithm, 9},
    {"ESP encryption algorithm=", Key::EspEncryption, 5},
    {"ESP integrity algorithm=", Key::EspIntegrity, 6},
    {"ESP Diffie-Hellman algorithm=", Key::EspDh, 7},
    {"ESP ESN algorithm=", Key::EspEsn, 8},
    {"Authentication type=", Key::AuthType, 0},
    {"PRE-shared key=", Key::Psk, 0},
    {"Dead peer detection activated=", Key::Dpd, 0},
    {"Dead peer detection probe delay=", Key::DpdDelay, 0},
    {"Local subnet address=", Key::LocalSubnet, 0},
    {"Local subnet mask=", Key::LocalMask, 0},
    {"Remote subnet address=", Key::RemoteSubnet, 0},
    {"Remote subnet mask=", Key::RemoteMask, 0},
    {"ESP lifetime=", Key::EspLifetime, 0},
};

std::uint32_t Address(const std::string& value) { return ParseIpAddress(StripLeft(value)); }

// Sets one field of a tunnel from its text. An empty or unknown algorithm keyword leaves that
// choice unset rather than failing the file. Flags are true only for exactly "TRUE". The
// package-level keys fall to the default case, as ParsePackageParameters handles them itself.
void ApplyRecordValue(VPNInformation& r, Key key, const std::string& value) {
  const OptionalIpsecAlgorithm algorithm = ParseIpsecAlgorithmKeyword(value);
  switch (key) {
    case Key::RemoteAddress: r.SetRemoteDeviceAddress(Address(value)); break;
    case Key::RemoteIkeId: r.SetRemoteIkeId(value); break;
    case Key::Udp: r.SetUdpEncapsulation(value == "TRUE"); break;
    case Key::IkeLifetime: r.SetIkeLifetime(Decimal(value)); break;
    case Key::IkeEncryption: r.SetIkeEncryption(algorithm); break;
    case Key::IkeIntegrity: r.SetIkeIntegrity(algorithm); break;
    case Key::IkeDh: r.SetIkeDhGroup(algorithm); break;
    case Key::IkePrf: r.SetIkePrf(algorithm); break;
    case Key::CertificateAlgorithm: r.SetCertificateAlgorithm(algorithm); break;
    case Key::EspEncryption: r.SetEspEncryption(algorithm); break;
    case Key::EspIntegrity: r.SetEspIntegrity(algorithm); break;
    case Key::EspDh: r.SetEspDhGroup(algorithm); break;
    case Key::EspEsn: r.SetEspEsn(algorithm); break;
    case Key::AuthType:
      // The two authentication flags are always set as opposites; any value other than
      // "Certificate" selects the pre-shared key.
      r.SetCertificateAuthentication(value == "Certificate");
      r.SetPreSharedKeyAuthentication(value != "Certificate");
      break;
    case Key::Psk: r.SetPreSharedKey(value); break;
    case Key::Dpd: r.SetDeadPeerDetection(value == "TRUE"); break;
    // An empty delay is stored as -1, which keeps it apart from a written 0.
    case Key::DpdDelay: r.SetDpdDelay(value.empty() ? -1 : Decimal(value)); break;
    case Key::LocalSubnet: r.SetLocalSubnetAddress(Address(value)); break;
    case Key::LocalMask: r.SetLocalSubnetMask(Address(value)); break;
    case Key::RemoteSubnet: r.SetRemoteSubnetAddress(Address(value)); break;
    case Key::RemoteMask: r.SetRemoteSubnetMask(Address(value)); break;
    case Key::EspLifetime: r.SetEspLifetime(Decimal(value)); break;
    default: break;
  }
}

}  // namespace

// Reads the file text into the package, adding tunnels to those already there. Empty input is
// accepted and changes nothing. Keys are stored as they stand in the file, so they may still be
// enciphered; ReadPackageParameterFile deciphers them afterwards.
bool ParsePackageParameters(const std::string& bytes, Package& package, int drCheck) {
  if (bytes.empty()) return true;
  std::vector<std::string> lines = SplitLines(bytes);
  // Only the presence of the tag in the first line is required; the number after it is not read.
  // front() is valid because the input isn't empty here.
  if (lines.front().find(kVersionTag) == std::string::npos) return false;
  VPNInformation* current = nullptr;
  bool sawAlgorithm = false, compliant = true;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line = Strip(lines[i]);
    if (line == kSection) {
      package.AddVpnInformation(VPNInformation());
      // Fetched again after each added tunnel, so that it refers to the newest record and no
      // pointer is kept across a growth of the list.
      current = &package.GetVpnInformationList().back();
      continue;
    }
    const KeyEntry* entry = nullptr;
    for (const KeyEntry& k : kKeys)
      if (line.compare(0, std::strlen(k.text), k.text) == 0) {
        entry = &k;
        break;
      }
    // Unknown lines are skipped, among them the separator and "Device name=", which is written but
    // has no entry in the table. The device comes from the package store instead.
    if (!entry) continue;
    const std::string value = line.substr(std::strlen(entry->text));
    if (entry->checkKind) {
      // An empty algorithm passes, so an unset choice doesn't make the file non-compliant.
      const bool passes = value.empty() || IsFullIpsecDrAlgorithmKeyword(entry->checkKind, value);
      sawAlgorithm = true;
      compliant = compliant && passes;
      // With drCheck the first failing algorithm ends the reading: its own value and all later
      // lines are not applied, while the values before it stay. Without drCheck the value is
      // applied and only the compliance flag turns false.
      if (drCheck && !passes) break;
    }
    switch (entry->key) {
      case Key::Name: package.SetName(value); break;
      case Key::Comments: package.SetComments(value); break;
      case Key::LocalIpsecAddress: package.SetLocalIpsecAddress(Address(value)); break;
      case Key::LocalIkeId: package.SetLocalIkeId(value); break;
      default:
        // Tunnel keys that come before the first section have no record to go to and are ignored.
        if (current) ApplyRecordValue(*current, entry->key, value);
    }
  }
  // A file without any algorithm line says nothing about compliance, so the package's flag keeps
  // its former value.
  if (sawAlgorithm) package.SetFullIpsecDrCompliant(compliant);
  return true;
}

// Returns 1 once the file is read and parsed, even if some keys couldn't be deciphered; 0 means no
// path, no readable file or no version tag. Tunnels are added, so a caller that reloads a package
// must clear its list first.
int ReadPackageParameterFile(Package& package, int drCheck) {
  const std::string path = package.GetParamsPath();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  std::string bytes;
  if (!ReadSharedFile(path, bytes)) return 0;
  // Tunnels already in the list hold clear keys; only those from this index on go through
  // deciphering.
  const std::size_t before = package.GetVpnInformationList().size();
  if (!ParsePackageParameters(bytes, package, drCheck)) return 0;
  // The tunnels just read hold their keys as the file does: a marked key is deciphered.
  VPNInformationList& records = package.GetVpnInformationList();
  bool refused = false;
  for (std::size_t i = before; i < records.size(); ++i) {
    std::string key;
    // On a refusal the key comes back empty, so the tunnel loses its key but keeps its other
    // values. The loop goes on, and one message covers all refused keys of the file.
    if (!DecipherPreSharedKey(records[i].GetPreSharedKey(), key)) refused = true;
    records[i].SetPreSharedKey(key);
    std::fill(key.begin(), key.end(), '\0');
  }
  if (refused) PackageError(IDS_PSK_NOT_DECIPHERED, {path});
  return 1;
}

namespace {

// The parameter file's bytes (keys enciphered on the card); false after message 514 naming `path`.
bool FormatParameterFile(const Package& pkg, const std::string& path, std::string& bytes) {
  const Package* package = &pkg;
  auto line = [](std::string& out, const char* key, const std::string& value) {
    out += key;
    out += nbx::text::toAnsi(OneLine(value));
    out += "\r\n";
  };
  // The 2 is fixed and is not the package's computed version, which is derived again from the
  // tunnels on loading.
  bytes = std::string(kVersionTag) + "2\r\n\r\n" + kSeparator + "\r\n";
  line(bytes, "Name=", package->GetName());
  line(bytes, "Comments=", package->GetComments());
  line(bytes, "Device name=", package->GetDeviceName());
  line(bytes, "Local IPSEC address=", FormatIpAddress(package->GetLocalIpsecAddress(), false));
  line(bytes, "Local IKE ID=", package->GetLocalIkeId());
  for (const VPNInformation& r : package->GetVpnInformationList()) {
    std::string key;
    // An empty key is written as an empty value without using the card. For any other key an empty
    // result means that enciphering failed, and the whole file is given up rather than written
    // without the key or with it in clear.
    if (!r.GetPreSharedKey().empty() && (key = EncipherPreSharedKey(r.GetPreSharedKey())).empty()) {
      PackageError(IDS_PSK_NOT_ENCIPHERED, {path});
      return false;
    }
    const std::string certificate = r.GetCertificateAlgorithm() ? KeywordOf(r.GetCertificateAlgorithm()) : "ecdsa";
    bytes += std::string("\r\n") + kSection + "\r\n";
    line(bytes, "Remote device address=", FormatIpAddress(r.GetRemoteDeviceAddress(), false));
    line(bytes, "Remote IKE ID=", r.GetRemoteIkeId());
    line(bytes, "UDP encapsulation for ESP=", r.GetUdpEncapsulation() ? "TRUE" : "FALSE");
    line(bytes, "IKE lifetime=", std::to_string(r.GetIkeLifetime()));
    line(bytes, "IKE encryption algorithm=", KeywordOf(r.GetIkeEncryption()));
    line(bytes, "IKE integrity algorithm=", KeywordOf(r.GetIkeIntegrity()));
    line(bytes, "IKE Diffie-Hellman algorithm=", KeywordOf(r.GetIkeDhGroup()));
    line(bytes, "IKE PRF algorithm=", KeywordOf(r.GetIkePrf()));
    line(bytes, "Authentication type=", r.GetCertificateAuthentication() ? "Certificate" : "Pre-shared key");
    line(bytes, "Authentication certificate algorithm=", certificate);
    line(bytes, "PRE-shared key=", key);
    line(bytes, "Dead peer detection activated=", r.GetDeadPeerDetection() ? "TRUE" : "FALSE");
    line(bytes, "Dead peer detection probe delay=", std::to_string(r.GetDpdDelay()));
    line(bytes, "Local subnet address=", FormatIpAddress(r.GetLocalSubnetAddress(), false));
    line(bytes, "Local subnet mask=", FormatIpAddress(r.GetLocalSubnetMask(), false));
    line(bytes, "Remote subnet address=", FormatIpAddress(r.GetRemoteSubnetAddress(), false));
    line(bytes, "Remote subnet mask=", FormatIpAddress(r.GetRemoteSubnetMask(), false));
    line(bytes, "ESP lifetime=", std::to_string(r.GetEspLifetime()));
    line(bytes, "ESP encryption algorithm=", KeywordOf(r.GetEspEncryption()));
    line(bytes, "ESP integrity algorithm=", KeywordOf(r.GetEspIntegrity()));
    line(bytes, "ESP Diffie-Hellman algorithm=", KeywordOf(r.GetEspDhGroup()));
    line(bytes, "ESP ESN algorithm=", KeywordOf(r.GetEspEsn()));
  }
  return true;
}

}  // namespace

// Writes the file under the former name if one is given, then renames it to the package's current
// name. Returns 1 on success and 0 otherwise, also for a null package.
int WritePackageParameterFile(const std::string& formerName, const Package* package) {
  if (!package) return 0;
  const std::string folder = PackagesFolder(true);
  if (folder.empty()) return 0;
  const std::string base = formerName.empty() ? package->GetName() : formerName;
  const std::string path = PathInPackages(base, ".params");
  if (path.empty()) return 0;
  const bool rename = !formerName.empty() && formerName != package->GetName();
  std::string target;
  // The new name is checked before anything is written, so a name that isn't plain leaves the
  // existing file as it was.
  if (rename && (target = PathInPackages(package->GetName(), ".params")).empty()) return 0;

  std::string bytes;
  if (!FormatParameterFile(*package, path, bytes)) return 0;
  if (!ReplaceSharedFile(path, bytes, IDS_PARAMS_WRITE_OPEN_FAILED)) return 0;
  // RENAME_NOREPLACE makes the rename fail if a file of the new name exists, so another package's
  // parameters are not overwritten.
  if (rename && ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) return 0;
  return 1;
}

// ---- the package store ----------------------------------------------------------------------------

bool ParsePackageStore(const std::string& bytes, PackageList& list) {
  std::vector<std::string> lines;
  if (!ParseStoreBytes(bytes, lines)) return false;
  constexpr std::size_t kFields = 5;
  for (std::size_t i = 0; i < lines.size(); i += 2 + kFields) {
    // Each package takes seven lines: two that are skipped, then device name, name, comments,
    // parameter path and archive path, in the order SavePackageStore writes them. With 10 lines
    // the first package is read, and the 3 left over are reported and dropped.
    if (lines.size() - i < 2 + kFields) {
      std::cerr << "package store: the last package is incomplete and was left out" << std::endl;
      break;
    }
    auto package = std::make_shared<Package>();
    const std::string* f = &lines[i + 2];
    package->SetDeviceByName(f[0]);
    package->SetName(f[1]);
    package->SetComments(f[2]);
    package->SetParamsPath(InPackagesFolder(f[3]));
    package->SetArchivePath(InPackagesFolder(f[4]));
    list.push_back(std::move(package));
  }
  return true;
}

// Adds the stored packages to the list, then reads the parameter file of each package in it,
// including those that were there before. A missing store gives 0 and an empty one 1. A 0 can also
// come with a filled list, when only some parameter file couldn't be read.
int LoadPackageStore(PackageList& list, int drCheck) {
  const std::string folder = GetUserObjectsDirectory();
  if (folder.empty()) {
    PackageError(IDS_NO_APPDATA);
    return 0;
  }
  // Must come before the store is read, so that a set replacement left unfinished is dealt with
  // first and the store fits its parameter files.
  CompletePackageSave();
  const std::string path = folder + "/" + kStoreFile;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  std::string bytes;
  if (!ReadSharedFile(path, bytes)) return 0;
  if (bytes.empty()) return 1;
  if (!ParsePackageStore(bytes, list)) return 0;
  int result = 1;
  for (const auto& package : list) {
    // Read afresh: a package loaded before does not get its tunnels twice, nor loses them when its
    // file can no longer be read.
    const VPNInformationList former = package->GetVpnInformationList();
    package->SetVpnInformationList(nullptr);
    // One unreadable file doesn't stop the others: the package gets its former tunnels back and is
    // marked as unread, and only the result turns to 0.
    if (!ReadPackageParameterFile(*package, drCheck)) {
      package->SetVpnInformationList(&former);
      package->SetParameterFileUnread(true);
      result = 0;
      continue;
    }
    package->SetParameterFileUnread(false);
    // Parsing adds the tunnels one at a time, so the version is computed once they are all there.
    // Under drCheck a package not marked compliant is left out, since its reading may have stopped
    // halfway.
    if (!(drCheck && !package->GetFullIpsecDrCompliant())) package->SetVersion(package->ComputeVersion());
  }
  return result;
}

// Writes the store alone, without the parameter files. The field order must stay the one
// ParsePackageStore reads, and the one SavePackageSet uses for its own groups.
int SavePackageStore(const PackageList& list) {
  std::vector<std::vector<std::string>> groups;
  for (const auto& p : list)
    groups.push_back({p->GetDeviceName(), p->GetName(), p->GetComments(), p->GetParamsPath(), p->GetArchivePath()});
  return WriteStoreGroups(kStoreFile, groups);
}

// ---- the set saved together ------------------------------------------------------------------------

namespace {

// Puts the lock beside the file under a hidden name: "/p/Site.params" gives
// "/p/.Site.params.lock".
std::string LockPathOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
}

// SavePackageSet and CompletePackageSave must name the same marker, since it is what links an
// interrupted save to its completion.
std::string SetMarker(const std::string& objects) { return objects + "/.Packages.dat.pending"; }

}  // namespace

// SavePackageSet writes no archive bytes itself. It expects the new archive at this path, beside
// its target, when the replacement starts.
std::string PackageSetTemporary(const std::string& archivePath) { return nbx::files::setTemporary(archivePath); }

// Finishes a set replacement that an earlier save left pending. It does so only under the store
// lock and returns silently if either folder is unknown or the lock is taken.
void CompletePackageSave() {
  const std::string objects = GetUserObjectsDirectory(), packages = GetUserPackagesDirectory();
  if (objects.empty() || packages.empty()) return;
  StoreShareLock lock(objects + "/" + kStoreFile, true);
  if (!lock.held()) return;  // a save under way finishes itself
  nbx::files::completeSetReplacements(SetMarker(objects), {objects, packages});
}

// Saves the store, the parameter files and the archives as one set: all new contents are staged as
// temporaries, then the locks are taken, then everything is replaced. A failure while staging or
// locking leaves the targets untouched. The optional step runs after staging and is also passed on
// to the replacement. Returns 1 only if the whole set was replaced.
int SavePackageSet(const PackageList& list, const std::vector<const Package*>& written,
                   const std::vector<std::string>& archives, const std::vector<std::string>& removed,
                   const std::function<void()>& step) {
  const std::string objects = GetUserObjectsDirectory();
  const std::string packages = PackagesFolder(true);
  // PackagesFolder has already reported a missing Packages folder, so only the objects folder
  // needs a message here.
  if (objects.empty()) PackageError(IDS_NO_APPDATA);
  if (objects.empty() || packages.empty()) return 0;
  ::mkdir(objects.c_str(), 0700);
  const std::string store = objects + "/" + kStoreFile;
  std::vector<nbx::files::Replacement> files;
  auto dropTemporaries = [&] {
    for (const auto& f : files) ::unlink(f.temporary.c_str());
  };
  // Writes one temporary and records it with its target. Only recorded temporaries are known to
  // dropTemporaries, so the entry is added right after the write succeeds.
  auto stage = [&](const std::string& target, const std::string& bytes, unsigned failedId) {
    const std::string temporary = nbx::files::writeSetTemporary(target, bytes, 0600);
    if (temporary.empty()) {
      PackageError(failedId, {target, std::strerror(errno)});
      return false;
    }
    files.push_back({temporary, target});
    return true;
  };

  // Every file complete beside its target first.
  std::vector<std::vector<std::string>> groups;
  for (const auto& p : list)
    groups.push_back({p->GetDeviceName(), p->GetName(), p->GetComments(), p->GetParamsPath(), p->GetArchivePath()});
  // The first file staged, so a failure here has no earlier temporaries to drop.
  if (!stage(store, FormatStoreGroups(groups), IDS_WRITE_FAILED)) return 0;
  for (const Package* package : written) {
    const std::string path = PathInPackages(package->GetName(), ".params");
    std::string bytes;
    if (path.empty() || !FormatParameterFile(*package, path, bytes) ||
        !stage(path, bytes, IDS_PARAMS_WRITE_OPEN_FAILED)) {
      std::fill(bytes.begin(), bytes.end(), '\0');
      dropTemporaries();
      return 0;
    }
  }
  // From here on the archive temporaries belong to the list as well, so a lock failure below
  // deletes them too.
  for (const std::string& archive : archives) files.push_back({PackageSetTemporary(archive), archive});
  if (step) step();

  // Then replaced together, with no reader or other writer of the store or of those files.
  StoreShareLock storeLock(store, true);
  if (!storeLock.held()) {
    PackageError(IDS_WRITE_OPEN_FAILED, {store, StoreInUseText()});
    dropTemporaries();
    return 0;
  }
  // Holds the parameter file locks until the function returns, so they cover the whole
  // replacement. The store lock is taken before them.
  std::vector<std::unique_ptr<StoreShareLock>> locks;
  for (const Package* package : written) {
    const std::string path = PathInPackages(package->GetName(), ".params");
    locks.push_back(std::make_unique<StoreShareLock>(path, true));
    if (!locks.back()->held()) {
      PackageError(IDS_PARAMS_WRITE_OPEN_FAILED, {path, StoreInUseText()});
      dropTemporaries();
      return 0;
    }
  }
  std::vector<std::string> removals;
  for (const std::string& path : removed) {
    if (path.empty()) continue;
    removals.push_back(path);
    // Removing a parameter file takes its lock file along. The suffix has 7 characters, and the
    // path must be longer than that, so a bare ".params" doesn't count.
    if (path.size() > 7 && path.compare(path.size() - 7, 7, ".params") == 0) removals.push_back(LockPathOf(path));
  }
  std::string why;
  const auto result =
      nbx::files::replaceSetTogether(SetMarker(objects), {objects, packages}, files, removals, &why, step);
  if (result == nbx::files::ReplaceResult::replaced) return 1;
  // The temporaries are dropped only if no replacement began. After any other failure they stay on
  // disk, because targets may already have been replaced and CompletePackageSave works later from
  // the same marker.
  if (result == nbx::files::ReplaceResult::notStarted) dropTemporaries();
  PackageError(IDS_WRITE_FAILED, {store, why.substr(0, 255)});
  return 0;
}

