#pragma once
// The cryptography of one exchange, on the card or simulated (software keys standing for handles).
#include <cstdint>
#include <memory>
#include <string>

#include "kelvet/cryptosession.h"

namespace kelvet {

class ExchangeCrypto {
 public:
  virtual ~ExchangeCrypto() = default;
  virtual std::string Random(std::size_t n) = 0;
  // The message keys of a secured request: made, wrapped under the base key; the wrapped bytes.
  virtual void MakeMessageKeys(std::string* wrappedKm, std::string* wrappedKi) = 0;
  // CBC with the message key, no padding.
  virtual std::string Encrypt(const std::string& iv, const std::string& data) = 0;
  // The request's MAC (with Ki or Kbi).
  virtual std::string Mac(const std::string& data) = 0;
  // HMAC-SHA-256 with one of the exchange's keys (CIK and Register).
  virtual std::string HmacWith(int key, const std::string& data) = 0;
  // RSA PKCS#1 v1.5 SHA-256 signature with one of the exchange's keys.
  virtual std::string RsaSignWith(int key, const std::string& data) = 0;
  // `key` wrapped under `wrapping` with the AES-CBC wrap of the base-key profile.
  virtual std::string AesWrap(int wrapping, const CCryptoKey& key) = 0;
  virtual void DropMessageKeys() = 0;
};

// cipher: kCipherDes3 / kCipherAes, mac: the seal's MAC code; keys: the request's keys in order.
std::unique_ptr<ExchangeCrypto> MakeExchangeCrypto(bool simulated, int slot, std::uint8_t cipher, std::uint8_t mac,
                                                   const CCryptoKey* keys, int keyCount);

// Closes the card sessions kept for the next exchanges (before the card service's end).
void CloseIdleSessions();

// Simulated key values by handle.
void SetSimulatedKey(std::uint32_t handle, const std::string& value);
std::string SimulatedKey(std::uint32_t handle);
void ClearSimulatedKeys();

}  // namespace kelvet
