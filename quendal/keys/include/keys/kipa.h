#pragma once
// The KIPA key stores: each registered device's two administration-flow keys (the cipher key in
// "kipac.kdb", the integrity key in "kipai.kdb", folder "KIPA keys" of the common data folder),
// wrapped under the manager key KNBX, keyed by the device's administration address. A store file is
// a run of 40-byte records (address little-endian, value length, 32 value bytes); it is opened by
// the load and kept open, locked against other writers, until the store goes. Also the key helpers
// the registration uses: new keys, their store entries, and keys re-created from entries. Qt-free.
#include <cstdint>
#include <map>
#include <string>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"

class CKipaKeyStore {
 public:
  static constexpr std::size_t kRecordSize = 40;
  static constexpr std::size_t kValueSize = 32;

  // `word` names the store in its diagnostic records ("KipaC", "KipaI").
  CKipaKeyStore(std::string path, std::string word);
  ~CKipaKeyStore();
  CKipaKeyStore(const CKipaKeyStore&) = delete;
  CKipaKeyStore& operator=(const CKipaKeyStore&) = delete;

  const std::string& GetPath() const { return m_path; }
  // Empties the store, opens its file (created when missing, owner-only, locked against other
  // writers) and reads its records; 1, or 0 after message 62228.
  int Load();
  // Writes every entry from the file's start and cuts what is left after them; 1, or 0 when the
  // file is not open or cannot be written (reported).
  int Save();
  // Sets the address's entry (replacing it); 0 for a value the record cannot hold (over 32 bytes).
  int Store(const CBuffer& wrapped, std::uint32_t address);
  // The address's entry, empty when there is none.
  CBuffer Find(std::uint32_t address) const;
  const std::map<std::uint32_t, CBuffer>& Entries() const { return m_entries; }
  const std::string& Word() const { return m_word; }

  // The entries read from a file's bytes (the fuzz target's way in): whole records only; a record
  // whose length field exceeds 32 is left out; a later record of an address replaces an earlier one.
  static std::map<std::uint32_t, CBuffer> ParseRecords(const unsigned char* data, std::size_t size,
                                                       std::size_t* skipped = nullptr);
  // The file bytes of the entries.
  static std::string FormatRecords(const std::map<std::uint32_t, CBuffer>& entries);

 private:
  std::string m_path;
  std::string m_word;
  int m_fd = -1;
  std::map<std::uint32_t, CBuffer> m_entries;
};

// ---- the two stores of the application object ---------------------------------------------------

// The store with its path built and its folder created (61408 when the folder cannot be made: the
// path stays empty and the store's load fails).
CKipaKeyStore* CreateKipacKeyStore();
CKipaKeyStore* CreateKipaiKeyStore();
// Start-up: creates both stores into the application object (replacing any) and loads them.
void OpenKipaKeyStores();
// Exit: destroys both stores, which closes their files.
void CloseKipaKeyStores();
CKipaKeyStore* GetKipacKeyStore();
CKipaKeyStore* GetKipaiKeyStore();
// 1 when both stores were read; the KIPA-I store is loaded only after the KIPA-C store was.
int LoadKipaKeyStores();
// The KIPA-C store, then (when that gave 1) the KIPA-I store.
int SaveKipaKeyStores();

// ---- keys ---------------------------------------------------------------------------------------

// A new key on the slot: the cipher key (profile KeyCipherAES, DevZeph) and the integrity key
// (KeyIntegritySHA256, or KeyIntegritySHA1 without `sha256`). 0 after message 184.
CCryptoKey GenerateKipacKey(int slot);
CCryptoKey GenerateKipaiKey(int slot, int sha256);
// The key wrapped under the slot's manager key (mechanism of KeyNbx); empty after message 184.
CBuffer WrapKipacKey(int slot, const CCryptoKey& key);
CBuffer WrapKipaiKey(int slot, const CCryptoKey& key);
// Sets the address's entry in the store; 1 (0 for a value over 32 bytes, left out).
int StoreKipacEntry(const CBuffer& wrapped, std::uint32_t address);
int StoreKipaiEntry(const CBuffer& wrapped, std::uint32_t address);
// The key re-created on the slot from an entry (template KeyDataAES, DevZeph, "AAAA"); 0 for empty
// bytes, or after message 184.
CCryptoKey UnwrapKipacKey(int slot, const CBuffer& wrapped);
CCryptoKey UnwrapKipaiKey(int slot, const CBuffer& wrapped);
// The stored key of the address re-created on the slot; 0 when the address is not stored.
CCryptoKey RestoreKipacKey(int slot, std::uint32_t address);
CCryptoKey RestoreKipaiKey(int slot, std::uint32_t address);

// The same operations under the names the registration uses.
inline CCryptoKey NewKipacKey(int slot) { return GenerateKipacKey(slot); }
inline CCryptoKey NewKipaiKey(int slot, int sha256) { return GenerateKipaiKey(slot, sha256); }
inline CBuffer GetKipacKeyEntry(int slot, const CCryptoKey& key) { return WrapKipacKey(slot, key); }
inline CBuffer GetKipaiKeyEntry(int slot, const CCryptoKey& key) { return WrapKipaiKey(slot, key); }
inline CCryptoKey ImportKipacKey(int slot, const CBuffer& entry) { return UnwrapKipacKey(slot, entry); }
inline CCryptoKey ImportKipaiKey(int slot, const CBuffer& entry) { return UnwrapKipaiKey(slot, entry); }
inline int SaveKipaCipherEntry(std::uint32_t address, const CBuffer& entry) { return StoreKipacEntry(entry, address); }
inline int SaveKipaIntegrityEntry(std::uint32_t address, const CBuffer& entry) {
  return StoreKipaiEntry(entry, address);
}

// Destroys a temporary key on its slot; a card error is ignored (the key goes with the session).
void DestroyKipaKey(int slot, CCryptoKey& key);

// ---- helpers of the package encryption -----------------------------------------------------------

// An AES session key generated as the KIPA-C key is; 0 after message 184.
CCryptoKey GenerateCipherSessionKey(CCryptoSession& session);
// CKM_AES_CBC_PAD of the input with the 16-byte vector; the first non-zero PKCS#11 return value, 0
// when encrypted (`outLength` in: the capacity, out: the length written).
unsigned long EncryptAesCbcPad(unsigned long session, unsigned long key, const unsigned char iv[16],
                               const unsigned char* in, unsigned long inLength, unsigned char* out,
                               unsigned long* outLength);
