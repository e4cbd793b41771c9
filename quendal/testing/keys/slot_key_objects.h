#pragma once
// Device and client group keys made on a card slot as the console makes them, for the tests and
// benchmarks of the keys on the card slots.
#include <cstdint>
#include <string>

#include <p11-kit/pkcs11.h>

#include "kelvet/cryptosession.h"
#include "kelvet/keyprofile.h"
#include "model/clients.h"

namespace slot_keys {

inline std::string DeviceId(std::uint32_t number) {
  std::string id = "zeph";
  for (int i = 0; i < 4; ++i) id.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
  return id;
}
inline std::string GroupId(std::uint32_t number) {
  std::string id = DeviceId(number);
  return id.replace(0, 4, "KBG_");
}

// A token secret key of the type with the identifier, made as the devices make their base keys
// (then made not extractable): AES a device's main key, generic secret its second key, DES3 the
// main key of a smart-card device.
inline CK_OBJECT_HANDLE MakeKey(CCryptoSession& s, const std::string& id, CK_KEY_TYPE type) {
  const CBuffer label(id.data(), id.size());
  CKeyProfile profile(type == CKK_AES ? KeyBase_Kbc : type == CKK_DES3 ? KeyBase : KeyBase_Kbi, DevZeph, label);
  CCryptoKey k = s.Key(profile.Generate());
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE t{CKA_EXTRACTABLE, &no, 1};
  s.SetAttributeValue(k, &t, 1);
  return k;
}
// A group's key, as the groups make it.
inline CK_OBJECT_HANDLE MakeGroupKey(CCryptoSession& s, std::int32_t identity) {
  CKeyProfile profile(KeyClientGroup, NoEnv, CVpnClientGroup::MakeKeyLabel(identity));
  return s.Key(profile.Generate());
}
// A device's pair: the AES main key and the generic-secret second key.
inline void MakeDeviceKeys(CCryptoSession& s, std::uint32_t number) {
  MakeKey(s, DeviceId(number), CKK_AES);
  MakeKey(s, DeviceId(number), CKK_GENERIC_SECRET);
}

}  // namespace slot_keys
