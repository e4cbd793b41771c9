#pragma once
// The secured envelope of PROTOCOL.md: the seal object, the sealed bytes, the ciphering of values,
// and a software implementation of the primitives (OpenSSL) used by devices and by the simulated
// cryptography mode. Both ends of the protocol are built from these functions.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "platform/snmp/snmp.h"

struct SSnmpMibObjectProfile;

namespace kelvet {

enum SealKind : std::uint8_t { kSealRequest = 1, kSealAnswer = 2 };
enum SealCipher : std::uint8_t { kCipherDes3 = 1, kCipherAes = 2 };
enum SealMac : std::uint8_t { kMacSha256Ki = 1, kMacSha1Kbi = 2, kMacSha256Kbi = 3 };

constexpr std::size_t kNonceSize = 16;
constexpr int kReplayWindowSeconds = 300;

// The fixed initialisation vector of the AES-CBC wrap of the base-key profile (18).
extern KELVET_API const unsigned char kAesWrapIv[16];

struct Seal {
  std::uint8_t kind = kSealRequest;
  std::uint8_t cipher = kCipherAes;
  std::uint8_t mac = kMacSha1Kbi;
  std::int64_t time = 0;
  std::string nonce = std::string(kNonceSize, '\0');
  std::string answered = std::string(kNonceSize, '\0');
  std::uint16_t part = 0, count = 1;
  std::string iv = std::string(16, '\0');
  std::string wrappedKm, wrappedKi;
  std::string macValue;
};

// The seal's bytes without the MAC length and MAC (what the MAC covers of the seal).
KELVET_API std::string SealHeader(const Seal& seal);
KELVET_API std::string EncodeSeal(const Seal& seal);
// False for a malformed seal.
KELVET_API bool DecodeSeal(const std::string& bytes, Seal* seal);
// The bytes the MAC covers: PDU type, the bindings before the seal, the seal header.
KELVET_API std::string SealedBytes(int pduType, const std::vector<nbx::snmp::VarBind>& bindings, const Seal& seal);
// The same over the first `count` bindings (those before a message's seal).
KELVET_API std::string SealedBytes(int pduType, const std::vector<nbx::snmp::VarBind>& bindings, std::size_t count,
                                   const Seal& seal);
KELVET_API std::size_t MacSize(std::uint8_t mac);
// An identifier's dotted text appended to `out`; the texts of the identifiers a thread met last are
// kept, so those are not built again.
KELVET_API void AppendOidText(std::string& out, const nbx::snmp::Oid& oid);
// The identifier of instance 0 of a profile's object, parsed on first use and kept.
KELVET_API const nbx::snmp::Oid& InstanceOid(const SSnmpMibObjectProfile& profile);
KELVET_API std::size_t BlockSize(std::uint8_t cipher);

// The plain form of a value: its syntax byte, then its bytes (integers 4 bytes big-endian).
KELVET_API std::string PlainValue(const nbx::snmp::Value& value);
KELVET_API bool ValueFromPlain(const std::string& plain, nbx::snmp::Value* value);
KELVET_API std::string Pad(const std::string& data, std::size_t block);
KELVET_API bool Unpad(std::string* data, std::size_t block);

// Software primitives (OpenSSL). Empty results on failure.
namespace soft {
KELVET_API std::string Random(std::size_t n);
// CBC without padding; data must be a multiple of the block size.
KELVET_API std::string CbcEncrypt(std::uint8_t cipher, const std::string& key, const std::string& iv,
                                  const std::string& data);
KELVET_API std::string CbcDecrypt(std::uint8_t cipher, const std::string& key, const std::string& iv,
                                  const std::string& data);
// The wrap of the base-key profiles: DES3-ECB for DES3, AES-CBC with kAesWrapIv for AES.
KELVET_API std::string Wrap(std::uint8_t cipher, const std::string& wrappingKey, const std::string& key);
KELVET_API std::string Unwrap(std::uint8_t cipher, const std::string& wrappingKey, const std::string& wrapped);
KELVET_API std::string Hmac(std::uint8_t mac, const std::string& key, const std::string& data);
KELVET_API std::string HmacSha256(const std::string& key, const std::string& data);
KELVET_API bool Equal(const std::string& a, const std::string& b);  // constant time
KELVET_API void Wipe(std::string* s);
}  // namespace soft

// Device side: the keys a device holds.
struct DeviceKeys {
  std::string des3;      // DES3 base key (24 bytes)
  std::string kbc, kbi;  // AES cipher base key (32) and integrity base key (32)
};

// The outcome of checking one request PDU at a device.
struct OpenedRequest {
  bool ok = false;
  std::string error;  // why it was refused
  Seal seal;
  std::string integrityKey;  // the key answers are sealed with
  std::string sealed;        // the bytes its MAC covers (SealedBytes)
  std::vector<nbx::snmp::VarBind> bindings;  // before the seal, values deciphered (SET)
};
// Checks the seal and MAC of a request PDU and deciphers its values (no replay check here).
KELVET_API OpenedRequest OpenRequest(const nbx::snmp::Pdu& pdu, const DeviceKeys& keys);
// Appends the answer's seal to `answer` (whose bindings are set) for the opened request.
KELVET_API void SealAnswer(nbx::snmp::Pdu* answer, const OpenedRequest& request);

}  // namespace kelvet
