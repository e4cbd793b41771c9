#pragma once
// The device base keys ("zeph" and a 32-bit little-endian number) and client group keys ("KBG_"
// and the group's number) as found in the card slots: one record per key, the list that owns the
// records, the reading of a slot's token objects, the distribution of the keys over the slots and
// the reading of the device keys that no device of the configuration uses. Qt-free.
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <p11-kit/pkcs11.h>

#include "kelvet/buffer.h"
#include "kelvet/cryptosession.h"

class CKeyDistributionProgress;
class CVpnClientGroup;
class CZephDevice;

// True when the identifier begins with a secret key label of the ZRT key set.
bool IsZrtSecretKeyId(const std::string& id);
// True when the identifier begins with "zeph".
bool IsZephKeyId(const std::string& id);

class CBaseKey {
 public:
  static constexpr int kIdSize = 12;

  CBaseKey() = default;
  explicit CBaseKey(int slot) : m_slot(slot) {}
  virtual ~CBaseKey();
  CBaseKey(const CBaseKey&) = delete;
  CBaseKey& operator=(const CBaseKey&) = delete;

  bool IsDeviceKey() const;
  bool IsClientGroupKey() const;
  bool IsOtherKey() const { return !IsDeviceKey() && !IsClientGroupKey(); }
  bool IsDes3Key() const { return m_mainKey != 0 && m_mainKeyType == CKK_DES3; }
  bool IsAesKey() const { return m_mainKey != 0 && m_mainKeyType == CKK_AES; }
  bool IsGenericSecretKey() const { return m_mainKey != 0 && m_mainKeyType == CKK_GENERIC_SECRET; }
  // The identifier as text, up to its first zero byte.
  std::string GetId() const;
  // The number after "zeph" (little-endian), 0 for any other key.
  std::uint32_t GetDeviceKeyNumber() const;
  // The device key number as a zero-padded dotted address, most significant byte first.
  std::string FormatDeviceKeyAddress() const;
  // "zeph" and the zero-padded address.
  std::string GetKeyIdText() const { return "zeph" + FormatDeviceKeyAddress(); }
  // The key as the operator knows it: a device key's text, a group's name (or "KBG_" and its number).
  std::string DisplayName() const;
  // Stores the identifier bytes (at most kIdSize) and their length.
  void SetId(const unsigned char* bytes, int length);
  // The handle and type of an object of this key, by its key type (16 the second key; 21 and 31 the main key).
  void TakeObject(CK_OBJECT_HANDLE handle, CK_KEY_TYPE type);

  // Saves each key (main, then second) from the record's slot and destroys it on the card; true, or
  // false after message 184 (a key is destroyed only after its save returned).
  bool SaveAndDestroyOnCard();
  // Recreates the saved keys: a device key in the run's next slot (its device bound there), a group
  // key in every slot (its group's handle of each); true, or false after message 184, with nothing
  // of this record left on the card.
  bool RestoreOnCards(CKeyDistributionProgress& run);
  // Puts the saved keys that are off the card back where they came from: a device key in its own
  // slot, a group key in every slot, and binds its device or group; false when a restore failed.
  bool PutBackOnCards();
  // Destroys both key objects in the record's slot and clears their handles; true, or false after
  // message 184 (the handle not destroyed keeps its value).
  bool DestroyOnCard();

  int m_slot = -1;
  std::uint32_t m_mainKeyType = 0;
  CCryptoKey m_mainKey;
  std::uint32_t m_secondKeyType = 0;
  CCryptoKey m_secondKey;
  CBuffer m_mainKeySave;
  CBuffer m_secondKeySave;
  int m_idLength = 0;
  unsigned char m_id[kIdSize + 1] = {};
  CZephDevice* m_device = nullptr;
  CVpnClientGroup* m_clientGroup = nullptr;

 private:
  // True once RestoreOnCards put this record's keys on the card.
  bool m_restored = false;
};

class CBaseKeyList {
 public:
  using Records = std::list<std::unique_ptr<CBaseKey>>;

  CBaseKeyList() = default;
  virtual ~CBaseKeyList();
  CBaseKeyList(const CBaseKeyList&) = delete;
  CBaseKeyList& operator=(const CBaseKeyList&) = delete;

  const Records& Keys() const { return m_keys; }
  std::size_t GetCount() const { return m_keys.size(); }
  void Append(std::unique_ptr<CBaseKey> key) { m_keys.push_back(std::move(key)); }

  // The first record, in list order, whose identifier's first `length` bytes are `id` and whose slot
  // is `slot` (any slot for -1); null when none.
  CBaseKey* FindById(const unsigned char* id, int length, int slot) const;
  // Deletes every record whose identifier's first `length` bytes are `id`; true when one went.
  bool RemoveById(const unsigned char* id, int length);
  void DeleteAll() { m_keys.clear(); }

  // Reads the slot's device and group keys into the list, keeping each device key in the first slot
  // where it was met and one object of a group key (later copies destroyed on the card); true, or
  // false after a message (records appended so far stay).
  bool ReadSlotKeys(int slot);
  // Fills the list with the device keys of every slot that no device of the configuration uses
  // (one record per slot holding the key); true, or false after a message with the list emptied.
  bool ReadUnusedDeviceKeys();

  // Fills the slot's row of the application's ZRT key handle table; true, or false after 184.
  bool FindZrtKeys(int slot);
  // Copies the ZRT key set from the first slot holding each key into every slot; true when every
  // slot holds the set afterwards.
  bool DistributeZrtKeys();

  // The whole distribution: read, link, save and destroy, restore in turn, then the ZRT key set;
  // the run is stepped after each of the five phases. True when every phase succeeded. After a
  // failure every key saved and not restored is put back on the card.
  bool DistributeKeys(CKeyDistributionProgress& run);

 private:
  enum class ReadKind { Distribution, UnusedDeviceKeys };
  bool readSlot(int slot, ReadKind kind);
  // After a failed phase: every saved key off the card put back, then the records deleted.
  void putBackAndDeleteAll();

  Records m_keys;
};

// What the distribution asks of its command, from the worker thread: the progress steps and the
// round robin of the device keys' slots (by default a turn of its own over the card slots).
class CKeyDistributionProgress {
 public:
  virtual ~CKeyDistributionProgress() = default;
  // One step of the five.
  virtual void StepIt() {}
  // Back to slot 0.
  virtual void ResetSlotTurn() { m_next = 0; }
  // The slot of this turn; the next call gives the following one, 0 after the last.
  virtual int NextSlot();

 private:
  int m_next = 0;
};

// The worker of the key distribution, with a CKeyDistributionProgress: 1 on success (after the
// journal record), 0 on failure.
std::uint32_t DistributeKeysThreadProc(void* progress);
