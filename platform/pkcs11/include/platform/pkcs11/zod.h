#pragma once
// ZOD key pools of the card: folders of key files, one key per file in the card's saved-key form,
// from which the card draws keys instead of generating them while the ZOD mode is on. The LKC2
// module keeps four pools (RQ7300_GetZODParam); the LKC4 card layer keeps eight (CZodKeysManagement).
// Folders may be given in the system's form ("\" separators).
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace nbx::pkcs11 {

struct ZodPool {
  std::uint32_t keyType = 0;
  std::uint32_t keySize = 0;
  bool token = false;
  std::uint32_t lowThreshold = 0;
  std::string folder;  // system form
};

struct ZodHooks {
  std::function<void()> lock, unlock;  // both or none
  // (event, mode, pool, text): 1 enough keys, 2 low, 3 none left, 4 corrupted file (text).
  std::function<void(int, int, const ZodPool&, const char*)> event;
};

class ZodPools {
 public:
  // Keeps the pools; in mode 1 scans them (events 1, 2, 3), in mode 0 raises event 1 for every pool
  // in the order DES3, AES, 16-byte generic, 32-byte generic (the session pools before the token ones).
  void Set(int mode, std::vector<ZodPool> pools, ZodHooks hooks);
  bool Loaded() const;
  int Mode() const;
  // Reports each pool found low (event 2) or empty (event 3); nothing before Set.
  void Status();
  // Loads one key of the pool matching (type, size, token) into the session with the template,
  // deleting its file; invalid files raise event 4 and are deleted. CKR_OK with the handle, or an
  // error (no pool, no key left).
  CK_RV Draw(CK_SESSION_HANDLE s, CK_KEY_TYPE type, CK_ULONG size, bool token, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
             CK_OBJECT_HANDLE_PTR out);
  std::size_t Count(const ZodPool& p) const;

 private:
  mutable std::mutex mu_;
  bool loaded_ = false;
  int mode_ = 0;
  std::vector<ZodPool> pools_;
  ZodHooks hooks_;
};

// Writes a pool key file of the given type and value in the card's saved-key form (the key CD-ROM's
// content). 0 or a CK_RV.
CK_RV writeZodKeyFile(const std::string& path, CK_KEY_TYPE type, const unsigned char* value, std::size_t size);

}  // namespace nbx::pkcs11

// The parameter records the system hands to the card layer (field order fixed).
struct ZodKeyPoolDescriptor {
  std::uint32_t keyType;
  std::uint32_t keySize;
  std::uint32_t lowThreshold;
  char folder[256];
};
struct ZodKeyPoolDescriptorLkc4 {
  std::uint32_t keyType;
  std::uint32_t keySize;
  std::uint8_t token;
  std::uint32_t lowThreshold;
  char folder[256];
};
typedef void (*ZodLockCallback)();
typedef void (*ZodEventCallback)(int event, int mode, unsigned long keyType, unsigned long keySize, const char* text);
typedef void (*ZodEventCallbackLkc4)(int event, int mode, unsigned long keyType, unsigned long keySize,
                                     unsigned char token, const char* text);
struct CK_ZOD_PARAM {  // LKC2: four pools
  std::int32_t mode;
  std::int32_t workBufferSize;
  ZodKeyPoolDescriptor pools[4];
  ZodLockCallback lock;
  ZodLockCallback unlock;
  ZodEventCallback event;
};
struct _ZOD_PARAM {  // LKC4: four session pools, then four token pools
  std::int32_t mode;
  std::int32_t workBufferSize;
  ZodKeyPoolDescriptorLkc4 pools[8];
  ZodLockCallback lock;
  ZodLockCallback unlock;
  ZodEventCallbackLkc4 event;
};

extern "C" {
CK_RV RQ7300_GetZODParam(CK_ZOD_PARAM* param);
CK_RV RQ7300_GetZODKeyStatus();
}
