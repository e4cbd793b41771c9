#pragma once
// The base-key part of every device: the card slot of its base keys, their handles and identifier,
// the backup made by the card's save-by-handle extension, the automatic CIK and Register attempt
// counters, and the program-wide list of devices whose base keys are missing from the card.
#include <cstdint>
#include <list>
#include <string>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"
#include "platform/archive/archive.h"

class CVpnObject;
namespace nbx::win {
class WinThread;
}

class CSlotNumber {
 public:
  CSlotNumber();
  virtual ~CSlotNumber() = default;
  CSlotNumber(const CSlotNumber&) = delete;
  CSlotNumber& operator=(const CSlotNumber&) = delete;

  // Answered by the device.
  virtual int GetOwnerListKind() const = 0;
  virtual std::string GetOwnerName() const = 0;
  virtual std::string GetOwnerSerialNumber() const = 0;
  virtual std::uint32_t GetOwnerMainAddress() const = 0;
  virtual CVpnObject* GetOwner() = 0;

  void Serialize(nbx::archive::Archive& ar);

  void SetSlotNumber(int slot);
  int GetSlotNumber() const;
  void InitSlotResources();
  void SetCryptoSession(CCryptoSession* session) { m_session = session; }
  CCryptoSession* GetCryptoSession() const { return m_session; }
  nbx::win::WinThread* GetDelegateThread() const { return m_delegateThread; }
  CBuffer GetBaseKeyId() const { return m_baseKeyId; }
  void SetBaseKeyId(const CBuffer& id) { m_baseKeyId = id; }
  CCryptoKey GetPrimaryBaseKey() const { return m_primaryKey; }
  CCryptoKey GetSecondBaseKey() const { return m_secondKey; }
  void SetBaseKeys(CCryptoKey primary, CCryptoKey second) {
    m_primaryKey = primary;
    m_secondKey = second;
  }
  int IsAesMode() const { return m_aesMode; }
  void SetAesMode(int mode) { m_aesMode = mode; }
  int IsSmartCardMode() const { return m_persoSource == 1; }
  const CBuffer& GetKeyBackup() const { return m_keyBackup; }

  // Looks the keys of the identifier up in the slot's session; false after a card failure (the
  // out values then stay as they were).
  bool FindBaseKeys(int slot, CCryptoKey& primary, CK_KEY_TYPE& primaryType, CCryptoKey& second,
                    CK_ULONG& secondLength);
  int LookUpBaseKeys(int slot);
  int SaveBaseKeyHandles();
  int RestoreBaseKeyHandles();
  int HasBaseKeys(int quiet);
  int SetUpJxbBaseKey(const CBuffer& keyData, const unsigned char address[4]);

  int HasCikAttemptsLeft() const { return m_cikAttempts > 0; }
  void DecrementCikAttempts() {
    if (m_cikAttempts > 0) --m_cikAttempts;
  }
  int HasRegisterAttemptsLeft() const { return m_registerAttempts > 0; }
  void DecrementRegisterAttempts() {
    if (m_registerAttempts > 0) --m_registerAttempts;
  }
  void ResetCikAttempts();
  void ResetRegisterAttempts();
  void SetCikAttempts(int attempts) { m_cikAttempts = attempts; }
  void SetRegisterAttempts(int attempts) { m_registerAttempts = attempts; }
  int GetCikAttempts() const { return m_cikAttempts; }
  int GetRegisterAttempts() const { return m_registerAttempts; }

 protected:
  // The session of a slot: the part's own when it is that slot's, else the application's.
  CCryptoSession* sessionOfSlot(int slot) const;
  int m_slot = -1;
  CCryptoSession* m_session = nullptr;
  nbx::win::WinThread* m_delegateThread = nullptr;
  CBuffer m_keyBackup;
  int m_cikAttempts;
  int m_registerAttempts;
  int m_aesMode = 1;
  int m_persoSource = 0;
  CCryptoKey m_primaryKey;
  CCryptoKey m_secondKey;
  CBuffer m_baseKeyId;
  CK_KEY_TYPE m_primaryType = 0;
  CK_ULONG m_secondLength = 0;
  friend class CVpnDevice;
};

// While one lives on a thread, that thread's base-key searches answer from one listing per session of
// its secret keys (identifier, handle and type, in the token's order), made at the first search; a
// listing that fails leaves the searches to the token. Code that changes keys inside the scope
// calls ForgetBaseKeyIndex().
class CBaseKeyIndexScope {
 public:
  CBaseKeyIndexScope();
  ~CBaseKeyIndexScope();
  CBaseKeyIndexScope(const CBaseKeyIndexScope&) = delete;
  CBaseKeyIndexScope& operator=(const CBaseKeyIndexScope&) = delete;
};
void ForgetBaseKeyIndex();

// The application's options and card set-up that the part reads. Set by the application.
int GetCikMaxAttempts();
void SetCikMaxAttempts(int value);
int GetRegisterMaxAttempts();
void SetRegisterMaxAttempts(int value);
int GetMainCryptoSessionIndex();
void SetMainCryptoSessionIndex(int index);

// The devices without base key.
void AddDeviceWithoutBaseKey(CSlotNumber* part);
void RemoveDeviceWithoutBaseKey(CSlotNumber* part);
void ClearDevicesWithoutBaseKey();
int NoDeviceWithoutBaseKey();
using DeviceWithoutBaseKeyPosition = std::list<CSlotNumber*>::const_iterator;
DeviceWithoutBaseKeyPosition GetFirstDeviceWithoutBaseKeyPosition();
// The owner of the entry at the position (advanced past it); null at the end.
CVpnObject* GetNextDeviceWithoutBaseKey(DeviceWithoutBaseKeyPosition& pos);
bool IsDeviceWithoutBaseKey(const CSlotNumber* part);
void RefreshDevicesWithoutBaseKeyWindow();
