#pragma once
// Crypto sessions on the card's service slots, crypto keys and the card service.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "kelvet/buffer.h"
#include "kelvet/keyprofile.h"

// The LKC2 migration mode: 0 secret shared with three smart cards, 1 entered manually, -1 not chosen.
enum EModeLKC2 : int { ModeLKC2NotChosen = -1, ModeLKC2SmartCards = 0, ModeLKC2Manual = 1 };

class CCryptoKey {
 public:
  CCryptoKey(CK_OBJECT_HANDLE h = 0) : m_handle(static_cast<std::uint32_t>(h)) {}
  operator CK_OBJECT_HANDLE() const { return m_handle; }
  std::uint32_t GetHandle() const { return m_handle; }

 private:
  std::uint32_t m_handle;
};

// The card service: the PKCS#11 slot id of each service slot (at most four).
class CCryptoService {
 public:
  // After CPkcsContext::CreateInstance: C_Initialize and the slot list. False on a card error.
  static bool Open();
  static void Close();
  int GetSlotCount() const { return static_cast<int>(m_slots.size()); }
  CK_SLOT_ID GetSlotId(int index) const;
  const std::vector<CK_SLOT_ID>& GetSlots() const { return m_slots; }

 private:
  friend class CCryptoSession;
  std::vector<CK_SLOT_ID> m_slots;
};

class CCryptoSession {
 public:
  // Opens a read-write session on the service slot (waits for one of 600 places); raises on failure.
  explicit CCryptoSession(int slotIndex);
  CCryptoSession(const CCryptoSession&) = default;  // the same card session
  CCryptoSession& operator=(const CCryptoSession&) = default;
  ~CCryptoSession();

  static CCryptoService& GetService();
  // The crypto simulation of the demonstration mode: Destroy does nothing.
  static void SetSimulation(bool on);
  static bool IsSimulation();
  static int GetQorvSlotNumber(const std::string& label, int& slotIndex);

  CK_SLOT_ID GetSlotId() const;
  int GetSlotNumber() const;
  operator unsigned long() const;

  CCryptoKey Find(const CBuffer& id);
  void Find(const CBuffer& id, CCryptoKey& publicKey, CCryptoKey& privateKey);
  CK_OBJECT_HANDLE Find(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);

  CCryptoKey Key(const SCryptoKeyProfile& profile, const CBuffer& value = CBuffer());
  CCryptoKey GenerateKey(CK_MECHANISM& mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, const CBuffer& value = CBuffer());
  void Destroy(CCryptoKey& key);
  void SetAttributeValue(const CCryptoKey& key, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);
  void GetAttributeValue(const CCryptoKey& key, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count);

  void Encrypt(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& in, CBuffer& out);
  void Decrypt(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& in, CBuffer& out);
  void Sign(CK_MECHANISM& mech, const CCryptoKey& key, const CBuffer& data, CBuffer& out);
  CBuffer Digest(CK_MECHANISM& mech, const CBuffer& data);
  CBuffer Random(std::size_t length);

  CCryptoKey Derive(CK_MECHANISM& mech, const CCryptoKey& base);
  CCryptoKey Derive(CK_MECHANISM& mech, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, const CCryptoKey& base);
  CCryptoKey Derive(CK_MECHANISM& mech, const SCryptoKeyProfile& profile, const CCryptoKey& base);

  CBuffer Wrap(CK_MECHANISM& mech, const CCryptoKey& wrapping, const CCryptoKey& key);
  CCryptoKey Unwrap(CK_MECHANISM& mech, const CCryptoKey& unwrapping, const SCryptoKeyProfile& profile,
                    const CBuffer& wrapped);
  // Re-wraps a blob from oldKey to newKey inside the card (mechanisms by key type: triple-DES keys
  // DES3-ECB, AES keys the AES-CBC wrap of key profile 18).
  CBuffer TransWrapKey(const CBuffer& wrapped, const CCryptoKey& oldKey, const CCryptoKey& newKey);

  // PBKDF2 with HMAC-SHA-256 on the card from the password key; an empty salt becomes 8 random bytes.
  void pbkdf2(const CCryptoKey& passwordKey, std::uint32_t blockIndex, std::uint32_t iterations,
              unsigned char out[32], CBuffer& salt);

  // Saved forms: records of a 4-byte big-endian length and the saved key.
  CBuffer SaveSecretKeysWithHandles(const CK_OBJECT_HANDLE* handles, CK_ULONG count);
  static CBuffer SaveSecretKeysWithHandles(int slotIndex, const CK_OBJECT_HANDLE* handles, CK_ULONG count);
  // The saved form of the one key of the array (the other arguments are the extension's, unused here).
  CBuffer SaveKeyWithHandle(CK_ULONG first, const CK_OBJECT_HANDLE* handles, CK_ULONG third);
  // The saved form of the public and private keys with that CKA_ID (empty when neither is there).
  CBuffer SaveKeyPairWithId(const CBuffer& id);
  static CBuffer SaveKeyPairWithId(int slotIndex, const CBuffer& id);
  void RestoreSecretKeysToHandles(const CBuffer& saved, CK_OBJECT_HANDLE* handles, CK_ULONG& count);
  CK_RV VZE_Save_Keys(CK_ULONG first, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_ULONG objectClass,
                      CK_BYTE_PTR out, CK_ULONG_PTR len);
  CK_RV VZE_Reload_Keys(CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_BYTE_PTR saved, CK_ULONG_PTR len);

  // LKC2 migration on an LKC4 card. Both ask once, while the mode is -1, whether the LKC2 secret is
  // read from smart cards (Yes: mode 0) or entered manually (No: mode 1); 80 when the operator cancels.
  // Reload: the keys of concatenated LKC2 blobs into this session's token; 0 or the first CK_RV.
  CK_RV VZE_LKC2_Reload_Keys(CK_BYTE_PTR saved, CK_ULONG_PTR len, EModeLKC2& mode);
  // The LKC2 secret restored by the card into a session key; 0 with the handle, 80, or a CK_RV.
  CK_RV VZE_LKC2_load_Secret(CCryptoKey& secret, EModeLKC2& mode);

  void WaitOnAdminCryptoMutex();
  void ReleaseAdminCryptoMutex();

 private:
  struct State;
  std::shared_ptr<State> m_state;
};
