#pragma once
// The Kd and Ka key objects embedded in systems, stations and devices, their names, counters and
// free lists, the saved copies by address, the placeholders and the key-number table.
#include <cstdint>
#include <string>
#include <vector>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "platform/archive/archive.h"

// Buffers in the archive: a 32-bit length, then the bytes.
void SerializeBuffer(nbx::archive::Archive& ar, CBuffer& buffer);

class CVpnKd : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CVpnKd)
 public:
  CVpnKd();
  CVpnKd(const std::string& kdName, const std::string& aesName, const CBuffer& kdValue, const CBuffer& aesValue,
         const unsigned char value8[8]);
  ~CVpnKd() override;
  CVpnKd(const CVpnKd&) = delete;
  CVpnKd& operator=(const CVpnKd&) = delete;

  void Serialize(nbx::archive::Archive& ar) override;
  int Generate(int rename);
  int GenerateAesKey();
  int GenerateNextKeys();
  // New blobs of the same key values under the manager key (nothing renamed, nothing renewed); 0
  // (values unchanged) on a card error.
  int RewrapKeys();
  // Each prepared next blob that is not empty replaces its current blob and is emptied; the number
  // of blobs replaced.
  int CommitNextKeys();
  // Empties the prepared next keys and drops the card handles kept beside them.
  void ClearNextKeys();
  void CopyFrom(const CVpnKd& other);
  // Hands this heap object to the map of saved objects (which owns it from then on).
  void SaveByAddress(std::uint32_t address);
  int LoadSavedByAddress(std::uint32_t address);

  const std::string& GetKdName() const { return m_kdName; }
  const std::string& GetAesKdName() const { return m_aesName; }
  const std::string& GetLegacyName() const { return m_legacyName; }
  const CBuffer& GetKdValue() const { return m_kdValue; }
  const CBuffer& GetAesKdValue() const { return m_aesValue; }
  const CBuffer& GetKdNextValue() const { return m_kdNext; }
  const CBuffer& GetAesKdNextValue() const { return m_aesNext; }
  const unsigned char* GetKd8Bytes() const { return m_kd8; }
  CCryptoKey GetLegacyHandle() const { return m_legacyHandle; }
  CCryptoKey GetKdHandle() const { return m_kdHandle; }
  CCryptoKey GetAesKdHandle() const { return m_aesHandle; }
  void SetHandles(CCryptoKey kd, CCryptoKey aes) {
    m_kdHandle = kd;
    m_aesHandle = aes;
  }

 private:
  std::string m_legacyName;
  CBuffer m_legacyValue;
  unsigned char m_legacy8[8] = {};
  CBuffer m_legacyNext;
  CCryptoKey m_legacyHandle;
  std::string m_kdName;
  CBuffer m_kdValue;
  unsigned char m_kd8[8] = {};
  CBuffer m_kdNext;
  CCryptoKey m_kdHandle;
  std::string m_aesName;
  CBuffer m_aesValue;
  CBuffer m_aesNext;
  CCryptoKey m_aesHandle;
};

class CVpnKa : public nbx::archive::Object {
  NBX_DECLARE_CLASS(CVpnKa)
 public:
  CVpnKa();
  CVpnKa(const std::string& kaName, const std::string& shaName, const CBuffer& kaValue, const CBuffer& shaValue,
         std::uint16_t spi);
  ~CVpnKa() override;
  CVpnKa(const CVpnKa&) = delete;
  CVpnKa& operator=(const CVpnKa&) = delete;

  void Serialize(nbx::archive::Archive& ar) override;
  int Generate(int rename, int allocateSpi);
  int GenerateSha1Key();
  int GenerateNextKeys();
  // As CVpnKd's.
  int RewrapKeys();
  int CommitNextKeys();
  // Empties the prepared next keys and drops the card handles kept beside them.
  void ClearNextKeys();
  void CopyFrom(const CVpnKa& other);
  void SaveByAddress(std::uint32_t address);
  int LoadSavedByAddress(std::uint32_t address);

  std::uint16_t GetSpi() const { return m_spi; }
  void SetSpi(std::uint16_t spi) { m_spi = spi; }
  const std::string& GetKaName() const { return m_kaName; }
  const std::string& GetSha1KaName() const { return m_shaName; }
  const CBuffer& GetKaValue() const { return m_kaValue; }
  const CBuffer& GetSha1KaValue() const { return m_shaValue; }
  const CBuffer& GetKaNextValue() const { return m_kaNext; }
  const CBuffer& GetSha1KaNextValue() const { return m_shaNext; }
  CCryptoKey GetKaHandle() const { return m_kaHandle; }
  CCryptoKey GetSha1KaHandle() const { return m_shaHandle; }

 private:
  std::uint16_t m_spi = 0;
  std::string m_kaName;
  CBuffer m_kaValue;
  CBuffer m_kaNext;
  CCryptoKey m_kaHandle;
  std::string m_shaName;
  CBuffer m_shaValue;
  CBuffer m_shaNext;
  CCryptoKey m_shaHandle;
};

void ClearSavedKdKeys();
void ClearSavedKaKeys();
CVpnKd* GetDummyKdKey();
CVpnKa* GetDummyKaKey();

// Program-wide key state.
struct KeyNameState {
  std::uint32_t nextKdNumber = 1;
  std::uint32_t nextKaNumber = 1;
  std::vector<std::string> freeKdNames, freeAesKdNames, freeKaNames, freeSha1KaNames;
  bool kdListsWritten = false, kdListsRead = false, kaListsWritten = false, kaListsRead = false;
};
KeyNameState& GetKeyNameState();
// The document's resets: both counters to 1 (Open, New); the "read" flags before a load; the
// "written" flags before a save.
void ResetKeyNameCounters();
void ClearKeyListsReadFlags();
void ClearKeyListsWrittenFlags();

// The key-number table (SPIs 10001 to 60500).
constexpr std::uint16_t kFirstSpi = 10001;
constexpr std::uint16_t kLastSpi = 60500;
constexpr int kSpiTableSize = 50500;
std::uint16_t TakeFreeSpi();
// Shows "No more SPI available!" and throws CUserException when the table is full.
void AllocateSpi(std::uint16_t& number);
void MarkSpiUsed(std::uint16_t number);
void ReleaseSpi(std::uint16_t number);
void ClearSpiTable();
bool IsSpiUsed(std::uint16_t number);
