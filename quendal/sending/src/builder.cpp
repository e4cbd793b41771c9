// The configuration of one device, built into its configuration request on the delegate thread of
// its card slot: the sequence of objects for the device's kind and version, the class records with
// their keys re-wrapped for the device, and the client-group records.
//
// The model is read without a lock while the user-interface thread pumps: the run holds the
// document's update marker, which keeps the model's objects from changing meanwhile. The device's
// class count is the one word of the model written here, by the delegate thread of the device's
// own slot only, while its record is out for formatting.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

#include "app/quendalapp.h"
#include "common.h"
#include "document/document.h"
#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "model/classlist.h"
#include "model/keys.h"
#include "model/clients.h"
#include "model/services.h"
#include "model/vpndevice.h"
#include "model/zephdevice.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "resource.h"
#include "sending/builder.h"
#include "sending/mibimage.h"
#include "sending/update.h"

using namespace nbx::sending;

namespace {

const SSnmpMibObjectProfile kState = {KELVET_ARC ".128.34", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kDate = {KELVET_ARC ".128.16", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kTime = {KELVET_ARC ".128.17", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kActivation = {KELVET_ARC ".128.90.10", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kCryptography = {KELVET_ARC ".128.63", SNMP_SYNTAX_INT};
const SSnmpMibObjectProfile kName = {KELVET_ARC ".128.45", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kPortSets = {KELVET_ARC ".128.20", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kReserved = {KELVET_ARC ".128.23", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kClassCounts = {KELVET_ARC ".128.15.5", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kClassRecord = {KELVET_ARC ".128.25", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kClientGroup = {KELVET_ARC ".128.19", SNMP_SYNTAX_OCTETS};
const SSnmpMibObjectProfile kQuilGroupCount = {KELVET_ARC ".128.90.15.1", SNMP_SYNTAX_INT};

// Writes least significant byte first whatever the host's byte order: 0x01020304 goes out as 04 03
// 02 01. Values that must travel in network order go through htonl and memcpy instead.
void Put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put16(unsigned char* at, std::uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}
// Copies at most eight bytes and adds no terminator. A shorter name leaves the rest of the field
// as it was, so the record must be zeroed beforehand.
void PutName(unsigned char* at, const std::string& name) {
  std::memcpy(at, name.data(), std::min<std::size_t>(8, name.size()));
}

// An SNMP integer is handed over as four little-endian bytes, so Int(3) holds 03 00 00 00.
CBuffer Int(std::int32_t v) {
  unsigned char b[4];
  Put32(b, static_cast<std::uint32_t>(v));
  return CBuffer(b, 4);
}
CBuffer Bytes(const std::string& s) { return CBuffer(s.data(), s.size()); }

// The wrap mechanism of the master profile, under which the stored blobs were made.
CK_MECHANISM MasterMechanism() {
  static std::once_flag once;
  static CKeyProfile* profile = nullptr;  // the mechanism may point into its profile
  static CK_MECHANISM mech{};
  // Delegate threads of several slots may arrive here together; call_once makes the later ones
  // wait for the finished mechanism. If the construction throws, the flag stays unset and the next
  // call tries again.
  std::call_once(once, [] {
    const char id[] = "PUFW";
    profile = new CKeyProfile(KeyNbx, NoEnv, CBuffer(id, 4));
    mech = profile->Wrap();
  });
  return mech;
}

// Without an application object the level is 0, which falls under the threshold of 152 in
// AddSecurityClassRecord and so selects the two-step re-wrap.
int CardLevel() {
  CQuendalApp* app = GetQuendalApp();
  return app ? app->m_nTokenStatusValue : 0;
}

}  // namespace

// Flattens a class entry and its optional keys into one view, so that the record is built without
// going back to the model. An entry without a Kd or Ka leaves that part of the view as
// constructed; the record builder then decides by whether each blob is empty.
ClassEntryView ReadClassEntry(CVpnClassList& list, CVpnClass& entry) {
  ClassEntryView v;
  v.address = entry.address;
  v.inverseMask = entry.inverseMask;
  v.gateway = entry.peerAddress;
  v.spi = entry.spi;
  v.des3Keys = entry.des3Merged != 0;
  v.action = entry.security;
  v.channel = entry.side;
  // A port mode of zero means all ports. It stays apart from the group mask here and becomes the
  // top bit of the mask word in the record.
  v.allPorts = entry.portMode == 0;
  v.portSets = list.GetClassPortGroupMask(&entry);
  if (const CVpnKd* kd = entry.kd) {
    v.kd.des3Name = kd->GetKdName();
    v.kd.aesName = kd->GetAesKdName();
    v.kd.des3Blob = kd->GetKdValue();
    v.kd.aesBlob = kd->GetAesKdValue();
    std::memcpy(v.kd.iv, kd->GetKd8Bytes(), sizeof v.kd.iv);
  }
  if (const CVpnKa* ka = entry.ka) {
    v.ka.des3Name = ka->GetKaName();
    v.ka.aesName = ka->GetSha1KaName();
    v.ka.des3Blob = ka->GetKaValue();
    v.ka.aesBlob = ka->GetSha1KaValue();
  }
  v.compress = entry.compress != 0;
  v.attribute4 = entry.supervisorMark;
  v.allIp = entry.allProtocols != 0;
  v.attribute16 = entry.internetSystem != 0;
  v.mtu = entry.mtu;
  v.highestDomain = entry.highestDomain;
  std::memcpy(v.bitmap, entry.domains, sizeof v.bitmap);
  return v;
}

// ---- key re-wrapping ------------------------------------------------------------------------

bool DeviceProfileIsDes3(CVpnDevice& d) { return !d.IsAesMode(); }

CKeyProfile DeviceProfile(CVpnDevice& d) {
  return CKeyProfile(DeviceProfileIsDes3(d) ? KeyBase : KeyBase_Kbc, DevZeph, d.GetBaseKeyId());
}

// Turns a blob stored under the slot's manager key into one wrapped under the device's primary
// base key. The plain route unwraps it into a temporary key in the card session and wraps that
// again; transWrap leaves both steps to one session call. Card errors come out as exceptions,
// which the record builder catches.
CBuffer RewrapForDevice(CVpnDevice& d, const CBuffer& blob, EKeyProfileType type, EKeyProfileEnvironment env,
                        const std::string& name, bool profileMechanism, bool transWrap) {
  CCryptoSession* session = d.GetCryptoSession() ? d.GetCryptoSession() : GetSlotCryptoSession(d.GetSlotNumber());
  if (!session) CKeyProfile(KeyNbx, NoEnv).Cipher();  // no session: the layer's own exception
  CCryptoKey manager;
  GetSlotManagerKey(manager, d.GetSlotNumber());
  // This route returns before any template is made, so type, env, name and profileMechanism have
  // no effect on it.
  if (transWrap) return session->TransWrapKey(blob, manager, d.GetPrimaryBaseKey());
  CK_MECHANISM master = MasterMechanism();
  CKeyProfile unwrapProfile(type, env, Bytes(name));
  SCryptoKeyProfile tmpl = unwrapProfile.GenerateUnwrap();
  CCryptoKey temp = session->Unwrap(master, manager, tmpl, blob);
  try {
    CBuffer out;
    // The device's own profile chooses the mechanism for DES3 devices and wherever the caller asks
    // for it. Otherwise the key is wrapped with padded AES-CBC, which lengthens it: a 24-byte DES3
    // key becomes 32 bytes, just filling the record's 32-byte field.
    if (profileMechanism || DeviceProfileIsDes3(d)) {
      CKeyProfile profile = DeviceProfile(d);
      CK_MECHANISM mech = profile.Wrap();
      out = session->Wrap(mech, d.GetPrimaryBaseKey(), temp);
    } else {
      // The mechanism holds a pointer to this array and does not copy it, so the array must
      // outlive the Wrap call.
      static unsigned char zeroIv[16] = {};
      CK_MECHANISM mech{CKM_AES_CBC_PAD, zeroIv, sizeof zeroIv};
      out = session->Wrap(mech, d.GetPrimaryBaseKey(), temp);
    }
    session->Destroy(temp);
    return out;
  } catch (...) {
    // The temporary key lives in the card session and not in this process, so it has to be
    // destroyed on the failure path too, or each failed wrap would leave one behind.
    session->Destroy(temp);
    throw;
  }
}

namespace {

// A key too long for its field fails the record as a card failure does.
struct KeyTooLong {};
void PutKey(unsigned char* at, std::size_t room, const CBuffer& key) {
  // The check comes before the copy, so an oversized key cannot run into the neighbouring field. A
  // shorter key leaves the zeros behind it in place.
  if (key.Size() > room) throw KeyTooLong{};
  std::memcpy(at, key.Data(), key.Size());
}

}  // namespace

// Builds one fixed-layout class record, adds it to the image and, with one exception, to the
// request. It returns 1 to go on to the next class; 0 ends the walk in FormatConfiguration and
// fails the whole configuration.
int CVpnInterrogationsBeforeUpdate::AddSecurityClassRecord(const ClassEntryView& e) {
  CVpnDevice& d = *m_device;
  // A key's re-wrap for this device, made once per configuration; a failed one is not kept.
  auto rewrapped = [this](CVpnDevice& device, const CBuffer& blob, EKeyProfileType type,
                                EKeyProfileEnvironment env, const std::string& name, bool profileMechanism,
                                bool transWrap) -> const CBuffer& {
    // The cache key joins everything that affects the result apart from the device. The name's
    // length goes in front because name and blob are both free-form: name "AB" with blob "C" gives
    // "2:ABC", while "A" with "BC" gives "1:ABC".
    std::string key;
    key.reserve(16 + name.size() + blob.Size());
    key += static_cast<char>(type);
    key += static_cast<char>(env);
    key += static_cast<char>((profileMechanism ? 1 : 0) | (transWrap ? 2 : 0));
    key += std::to_string(name.size()) + ':';
    key += name;
    key.append(reinterpret_cast<const char*>(blob.Data()), blob.Size());
    auto it = m_rewrapped.find(key);
    if (it == m_rewrapped.end())
      it = m_rewrapped
               .emplace(std::move(key), RewrapForDevice(device, blob, type, env, name, profileMechanism, transWrap))
               .first;
    // A reference into the map is enough, since unordered_map keeps its elements in place when
    // later insertions rehash it.
    return it->second;
  };
  unsigned char rec[kClassRecordSize] = {};
  const bool forward = e.action == 1;
  // Actions 1 and 4 to 8 count towards the device's class limit; 0, 2 and 3 do not. The count goes
  // up before the record is finished, so a record that is kept back from the request below still
  // counts.
  if (forward || (e.action >= 4 && e.action <= 8)) ++m_classCount;
  // The number is taken here, so a record that goes to the image alone uses one up and leaves a
  // gap in the numbers sent.
  Put32(rec + 0, m_classRecordCounter++);
  Put32(rec + 4, e.address);
  Put32(rec + 8, e.inverseMask);
  // Records of action 1 carry no keys: their key types, names and key fields all stay zero.
  if (!forward) {
    try {
      // Each key has a DES3 and an AES half with its own name. The Kd halves hold their type at 12
      // and 56, their name at 16 and 60 and their key at 24 and 68; the Ka names are at 132 and
      // 164 and the keys at 140 and 172. The room given to PutKey ends where the next field
      // begins, as in 24 + 32 = 56.
      Put32(rec + 12, CKK_DES3);
      PutName(rec + 16, e.kd.des3Name);
      Put32(rec + 56, CKK_AES);
      PutName(rec + 60, e.kd.aesName);
      PutName(rec + 132, e.ka.des3Name);
      PutName(rec + 164, e.ka.aesName);
      const bool des3Type = DeviceProfileIsDes3(d);
      const bool zeph2OrMorl = d.IsZeph2() || d.IsMorlFamily();
      // The DES3 half has three outcomes. A fully AES device gets none; a class without DES3 keys
      // gets the device's wrapped base key on Zeph2 or Morl devices and zeros elsewhere; any other
      // class gets its own key re-wrapped, provided the blob is not empty.
      if (d.IsFullAesCryptography() || !e.des3Keys) {
        if (!d.IsFullAesCryptography() && zeph2OrMorl) {
          const CBuffer& b = d.GetWrappedBaseKeyAes();
          // A DES3 device takes at most the first 24 bytes of the buffer. Other devices take all
          // of it, and PutKey fails the record if that exceeds 32.
          CBuffer part(b.Data(), des3Type ? std::min<std::size_t>(24, b.Size()) : b.Size());
          PutKey(rec + 24, 32, part);
        }
      } else if (!e.kd.des3Blob.IsEmpty()) {
        PutKey(rec + 24, 32, rewrapped(d, e.kd.des3Blob, KeyData, NetZephOnly, e.kd.des3Name, false, false));
        std::memcpy(rec + 100, e.kd.iv, 8);
      }
      // The one-step re-wrap starts at level 152 exactly and applies to the two AES halves; the
      // DES3 halves pass false and take the two-step route at any level.
      const bool trans = CardLevel() >= 152;
      if (!e.kd.aesBlob.IsEmpty())
        PutKey(rec + 68, 32, rewrapped(d, e.kd.aesBlob, KeyDataAES, DevZeph, e.kd.aesName, true, trans));
      // The same choice as for the Kd, but this field has room for 20 bytes, so a longer wrapped
      // key fails the record instead of being cut.
      if (d.IsFullAesCryptography() || !e.des3Keys) {
        if (!d.IsFullAesCryptography() && zeph2OrMorl) {
          // As the Kd field above: for a DES3 device the leading part of the buffer that the field holds.
          const CBuffer& b = d.GetWrappedBaseKeyWithProfile();
          CBuffer part(b.Data(), des3Type ? std::min<std::size_t>(20, b.Size()) : b.Size());
          PutKey(rec + 140, 20, part);
        }
      } else if (!e.ka.des3Blob.IsEmpty()) {
        PutKey(rec + 140, 20, rewrapped(d, e.ka.des3Blob, KeyAuthentication, NoEnv, e.ka.des3Name, true, false));
      }
      if (!e.ka.aesBlob.IsEmpty())
        PutKey(rec + 172, 32,
               rewrapped(d, e.ka.aesBlob, KeyAuthenticationSHA1, DevZeph, e.ka.aesName, true, trans));
    } catch (const CDravitException&) {
      // The half-filled record is dropped before it reaches the image or the request. The user
      // sees the same message for a card error and for a key too long.
      Box(IDS_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
      return 0;
    } catch (const KeyTooLong&) {
      Box(IDS_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
      return 0;
    }
  }
  std::uint8_t code = SecurityLevelToServiceCode(e.action, DeviceProfileIsDes3(d) ? 1 : 2);
  std::uint32_t attributes = 0;
  // Codes 7 and 8 come from the second table alone, so a DES3 device never gets this flag. They
  // are sent as the first table's code plus 0x20: action 5 maps to 8 and goes out as 6 with the
  // flag, action 7 maps to 7 and goes out as 5 with it.
  if (code == 7 || code == 8) {
    attributes |= 0x20;
    code = SecurityLevelToServiceCode(e.action, 1);
  }
  std::uint8_t channel;
  switch (e.channel) {
    case 'A': channel = 1; break;
    case 'B': channel = 2; break;
    case '2': channel = 3; break;
    // A channel letter outside these three fails the configuration, and no message is shown from
    // here.
    default: return 0;
  }
  // The group mask and the all-ports flag share one word: a mask of 0x0005 with all ports set is
  // stored as 0x8005. This leaves 15 bits for groups, matching the 15 rows of the port set table.
  Put16(rec + 108, static_cast<std::uint16_t>(e.portSets | (e.allPorts ? 0x8000 : 0)));
  Put16(rec + 110, e.mtu);
  rec[112] = code;
  rec[114] = channel;
  if (e.compress) attributes |= 0x1;
  // The mark becomes an attribute only for a class with an address. With address 0 and action 1, a
  // mark of 1 instead keeps the record out of the request below.
  if (e.attribute4 != 0 && e.address != 0) attributes |= 0x4;
  if (e.allIp) attributes |= 0x8;
  if (e.attribute16) attributes |= 0x10;
  Put32(rec + 116, attributes);
  Put32(rec + 120, e.spi);
  Put32(rec + 124, e.gateway);
  Put32(rec + 128, 16);
  Put32(rec + 160, 16);
  Put32(rec + 204, e.highestDomain);
  for (int i = 0; i < 40; ++i) {
    // The bitmap words go out in network order, unlike the rest of the record: a word of 1 is 00
    // 00 00 01 here, where Put32 would write 01 00 00 00.
    const std::uint32_t n = htonl(e.bitmap[i]);
    std::memcpy(rec + 208 + 4 * i, &n, 4);
  }
  // The image must get the record before the early return below, since that return skips the
  // request alone.
  if (m_image) m_image->AddClassRecord(rec, sizeof rec);
  if (forward && e.address == 0 && e.attribute4 == 1) return 1;  // recorded and numbered, not sent
  CSnmpMibObject o(kClassRecord, ".0");
  o = CBuffer(rec, sizeof rec);
  config() << o;
  return 1;
}

// Translates a class's action into the device's service code. The two tables differ only at
// actions 5 and 7; a mapping other than 2 uses the first, and an action above 8 gives 9 instead of
// reading past the table.
std::uint8_t SecurityLevelToServiceCode(std::uint16_t action, int mapping) {
  static const std::uint8_t first[] = {0, 1, 4, 2, 6, 6, 5, 5, 3};
  static const std::uint8_t second[] = {0, 1, 4, 2, 6, 8, 5, 7, 3};
  if (action > 8) return 9;
  return mapping == 2 ? second[action] : first[action];
}

// ---- the sequence ---------------------------------------------------------------------------

int CVpnInterrogationsBeforeUpdate::AddConfigurationState(int state) {
  UpdateMibImage(state);
  CSnmpMibObject o(kState, ".0");
  o = Int(state);
  config() << o;
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddDateTime() {
  // The clock is read once, so date and time belong to the same moment even around midnight. 5
  // March 2024, 14:07:09 local time, gives "050324" and "140709".
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], hour[16];
  std::strftime(date, sizeof date, "%d%m%y", &local);
  std::strftime(hour, sizeof hour, "%H%M%S", &local);
  CSnmpMibObject a(kDate, ".0"), b(kTime, ".0");
  a = Bytes(date);
  b = Bytes(hour);
  config() << a << b;
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddActivationTime() {
  // Devices below this version, other than Halvex, get no activation object. That counts as
  // success, so 1 is returned.
  if (!VersionAtLeast(m_version, "04.06.01") && !m_device->IsHalvex()) return 1;
  // A stored date of 0 sends the word "now". Any other value is sent in local time down to the
  // minute, such as "202403051407"; the seconds are dropped.
  const std::int64_t at = GetDocumentValues().updateAtDate;
  std::string text = "now";
  if (at != 0) {
    std::time_t t = static_cast<std::time_t>(at);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d%H%M", &local);
    text = buf;
  }
  CSnmpMibObject o(kActivation, ".0");
  o = Bytes(text);
  config() << o;
  return 1;
}

// Adds the device-wide objects in a fixed order. Of all these steps only the port sets can fail
// the configuration; the results of the others are not looked at.
int CVpnInterrogationsBeforeUpdate::FormatClasses() {
  CVpnDevice& d = *m_device;
  const bool halvex = d.IsHalvex() != 0;
  const bool v0421 = halvex || VersionAtLeast(m_version, "04.02.10");
  AddDeviceOptionBlock();
  AddBasicParameters();
  // A DES3 device below 04.02.10 that is not a Halvex gets no cryptography object; all other
  // devices do. Code 0 is left for a device that reports none of the three modes.
  if (!(d.IsDes3Cryptography() && !v0421)) {
    CSnmpMibObject o(kCryptography, ".0");
    const std::int32_t code = d.IsDes3Cryptography() ? 1 : d.IsAesCryptography() ? 2 : d.IsFullAesCryptography() ? 3 : 0;
    o = Int(code);
    // The explicit length of 4 matters because the value contains zero bytes: code 1 is 01 00 00
    // 00, and a plain C string would end after its first byte.
    Record(MibField::Cryptography, std::string(reinterpret_cast<const char*>(Int(code).Data()), 4), 0x40000);
    config() << o;
  }
  if (halvex || VersionAtLeast(m_version, "03.02.00")) {
    CSnmpMibObject o(kName, ".0");
    o = Bytes(d.GetName());
    Record(MibField::DeviceName, d.GetName());
    config() << o;
  }
  AddManagers();
  AddServerLists();
  AddDomains();
  AddQosRules();
  AddAlarms();
  AddOtherServers();
  AddUpdateDomainDevices();
  AddYrtDomainDevices();
  AddOcspServers();
  AddCrlPolicy();
  AddSupervisorServers();
  AddDeviceFlags();
  AddVrrp();
  AddVlans();
  AddVlanMemberServers();
  // A port set the class list cannot resolve (568, shown by the list) fails the configuration:
  // sent without its port sets, the device would apply the classes to the wrong ports.
  const int portSets = AddPortSets();
  AddMorlPlusMode();
  return portSets;
}

int CVpnInterrogationsBeforeUpdate::AddPortSets() {
  std::uint16_t table[kPortSetRows][9] = {};
  // The table has a row for each group and the class records' mask a bit (the top bit is the
  // all-ports flag): a device with more groups is refused rather than sent without some of them.
  const int groups = m_params->classList->GetDevicePortGroupCount(m_device);
  if (groups > static_cast<int>(kPortSetRows)) {
    Box(IDS_TOO_MANY_PORT_GROUPS, nbx::ui::kMbIconError,
        {m_device->GetName(), std::to_string(groups), std::to_string(kPortSetRows)});
    return 0;
  }
  if (!m_params->classList->FillDevicePortTable(m_device, table, m_device->GetName())) return 0;
  unsigned char bytes[270];
  static_assert(sizeof bytes == kPortSetRows * 9 * 2);
  // Each row takes 18 bytes, nine 16-bit words, and rows without a group stay zero. The last word,
  // row 14 and column 8, lands at 18 * 14 + 16 = 268 and fills the buffer exactly.
  for (std::size_t r = 0; r < kPortSetRows; ++r)
    for (int c = 0; c < 9; ++c) Put16(bytes + 18 * r + 2 * c, table[r][c]);
  Record(MibField::PortSets, std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
  CSnmpMibObject o(kPortSets, ".0");
  o = CBuffer(bytes, sizeof bytes);
  config() << o;
  return 1;
}

int CVpnInterrogationsBeforeUpdate::AddClassCounts() {
  if (!m_device->IsHalvex() && !VersionAtLeast(m_version, "02.00.00")) return 1;
  // Counts the entries on side 'B' or '2' straight from the class list. It is independent of
  // m_classCount, which is filled later, as the records are built.
  std::uint32_t sideB = 0;
  m_params->classList->ForEachEntryOfKey(m_device, [&](CVpnClassList::Key, CVpnClass* c) {
    if (c->side == 'B' || c->side == '2') ++sideB;
    return 1;
  });
  CSnmpMibObject o(kClassCounts, ".0");
  o = Int(static_cast<std::int32_t>(sideB));
  config() << o;
  return 1;
}

namespace {

// The list must point to a vector of std::int32_t, because the untyped callback argument hides its
// type from the compiler.
int CollectIdentity(CVpnClientGroup*, CVpnClient* client, std::uint32_t, void* list) {
  static_cast<std::vector<std::int32_t>*>(list)->push_back(client->GetIdentity());
  return 1;
}

}  // namespace

// Sends a header record of kind 3, then one record of kind 0 for each group that belongs to the
// device. Devices from 04.02.10 on, and Halvex, get the new record form, others the old one.
int CVpnInterrogationsBeforeUpdate::AddClientGroups() {
  CVpnDevice& d = *m_device;
  if (d.IsMorlFamily()) return 1;
  const bool halvex = d.IsHalvex() != 0;
  if (!halvex && !VersionAtLeast(m_version, "02.00.00")) return 1;
  const bool newForm = halvex || VersionAtLeast(m_version, "04.02.10");
  unsigned char header[kGroupRecordNewSize] = {};
  Put32(header, 3);
  CSnmpMibObject h(kClientGroup, ".0");
  h = CBuffer(header, newForm ? kGroupRecordNewSize : kGroupRecordOldSize);
  config() << h;
  // The callback's return value steers the walk, 1 to go on and 0 to stop, and the walk's own
  // result is not used. Failure therefore has to be carried out through this variable.
  int ok = 1;
  m_params->classList->GetClientGroups().ForEach([&](CVpnDevice* device, CVpnClientGroup* g) {
    if (device->GetName() != d.GetName()) return 1;
    const bool fullAesDevice = d.IsZeph3() || d.IsHalvex();
    // A group is skipped without a message when its full-AES property does not match the device:
    // Zeph3 and Halvex take only full-AES groups, other devices only the rest.
    if (fullAesDevice != (g->IsFullAesProvider() != 0)) return 1;
    std::vector<std::int32_t> clients;
    g->ForEachClient(CollectIdentity, &clients);
    // The fill functions write the full client count but at most 64 identities. Refusing larger
    // groups here keeps the count and the list in agreement.
    if (clients.size() > 64) {
      Box(IDS_GROUP_OVER_64_CLIENTS, nbx::ui::kMbIconError,
          {g->GetName(), std::to_string(clients.size()), d.GetName()});
      ok = 0;
      return 0;
    }
    CBuffer key;
    try {
      CCryptoSession* session = d.GetCryptoSession() ? d.GetCryptoSession() : GetSlotCryptoSession(d.GetSlotNumber());
      CCryptoKey groupKey = g->GetSlotKey(d.GetSlotNumber());
      if (!session) CKeyProfile(KeyNbx, NoEnv).Cipher();
      // The same choice of mechanism as RewrapForDevice makes without profileMechanism. The
      // group's key is already a key handle, so no unwrap and no temporary key are needed.
      if (DeviceProfileIsDes3(d)) {
        CKeyProfile profile(KeyBase, DevZeph, d.GetBaseKeyId());
        CK_MECHANISM mech = profile.Wrap();
        key = session->Wrap(mech, d.GetPrimaryBaseKey(), groupKey);
      } else {
        static unsigned char zeroIv[16] = {};
        CK_MECHANISM mech{CKM_AES_CBC_PAD, zeroIv, sizeof zeroIv};
        key = session->Wrap(mech, d.GetPrimaryBaseKey(), groupKey);
      }
    } catch (const CDravitException&) {
      Box(IDS_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
      ok = 0;
      return 0;
    }
    // The fill functions cut a key to its field without complaint, so a key that is too long has
    // to be caught here, before a truncated one is sent.
    if (key.Size() > (newForm ? 32u : 24u)) {
      Box(IDS_SENDING_CRYPTO_ERROR, nbx::ui::kMbIconError);
      ok = 0;
      return 0;
    }
    GroupRecordFields f{static_cast<std::uint32_t>(g->GetIdentity()), g->GetTimeout(), g->GetHighestDomainNumber(), {},
                        clients};
    std::memcpy(f.table, g->GetDomainBitmap(), sizeof f.table);
    unsigned char rec[kGroupRecordNewSize] = {};
    std::size_t size;
    if (newForm) {
      // Client type 1 takes precedence: a group that is also a full-AES provider still gets flag
      // 1.
      const std::uint32_t flags = g->IsClientType1() ? 1 : g->IsFullAesProvider() ? 2 : 0;
      size = FillGroupRecordNew(rec, 0, flags, f, key);
      if (m_image) m_image->AddClientGroupRow(rec, size);
    } else {
      size = FillGroupRecordOld(rec, 0, f, key);
    }
    CSnmpMibObject o(kClientGroup, ".0");
    o = CBuffer(rec, size);
    config() << o;
    return 1;
  });
  return ok;
}

int CVpnInterrogationsBeforeUpdate::AddQuilGroups() {
  CVpnDevice& d = *m_device;
  if (d.IsMorlFamily() || !VersionAtLeast(m_version, "02.00.00")) return 1;
  CVpnQuilGroups& groups = m_params->classList->GetQuilGroups();
  // The count object goes out even when it is 0. The walk below covers the groups of all devices,
  // and AddQuilGroupEntry passes over those of others.
  const auto* own = groups.GetGroups(&d);
  CSnmpMibObject count(kQuilGroupCount, ".0");
  count = Int(own ? static_cast<std::int32_t>(own->size()) : 0);
  config() << count;
  return groups.ForEach([&](CVpnDevice* device, CVpnQuilGroup* q, int index) {
    return AddQuilGroupEntry(device, *q, index);
  });
}

int CVpnInterrogationsBeforeUpdate::AddQuilGroupEntry(CVpnDevice* device, const CVpnQuilGroup& q, int index) {
  if (device != m_device || !device->IsHalvex()) return 1;
  const std::string suffix = "." + std::to_string(index);
  // The terminating zero is part of the value sent, so a five-letter name goes out as six bytes.
  const std::string name = std::string(q.GetName()) + '\0';
  unsigned char table[160];
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t n = htonl(q.GetDomainBitmap()[i]);
    std::memcpy(table + 4 * i, &n, 4);
  }
  const std::uint32_t first = htonl(q.GetMinimum()), second = htonl(q.GetMaximum());
  // The order of these cells matters: the image row below copies cells 1 to 6 by position, four
  // bytes each. A new cell has to go behind them, or the loop and the row layout must change with
  // it.
  const struct {
    const char* column;
    int syntax;
    CBuffer value;
  } cells[] = {
      {"2", SNMP_SYNTAX_OCTETS, Bytes(name)},
      {"3", SNMP_SYNTAX_IPADDR, CBuffer(&first, 4)},
      {"4", SNMP_SYNTAX_IPADDR, CBuffer(&second, 4)},
      {"7", SNMP_SYNTAX_INT, Int(q.GetDeadPeerDetection())},
      {"8", SNMP_SYNTAX_INT, Int(q.GetIkeSaLifetime())},
      {"9", SNMP_SYNTAX_INT, Int(q.GetSessionTimeout())},
      {"12", SNMP_SYNTAX_INT, Int(static_cast<std::int32_t>(q.GetHighestDomainNumber()))},
      {"13", SNMP_SYNTAX_OCTETS, CBuffer(table, sizeof table)},
  };
  for (const auto& c : cells) {
    // The column comes before the group's index, so column 3 of group 2 ends in ".3.2".
    CSnmpMibObject o(std::string(KELVET_ARC ".128.90.15.2.1.") + c.column + suffix, c.syntax);
    o = c.value;
    config() << o;
  }
  if (m_image) {
    // The image's row: the name in 544 bytes (zero-terminated), the six words as sent, the table.
    unsigned char row[kQuilGroupRowSize] = {};
    // At most 543 bytes are copied, so the last of the 544 stays zero. The words and the table
    // follow, which needs 544 + 24 + 160 = 728 bytes of row.
    std::memcpy(row, name.data(), std::min<std::size_t>(name.size(), 543));
    unsigned char* at = row + 544;
    for (std::size_t i = 1; i < 7; ++i, at += 4) std::memcpy(at, cells[i].value.Data(), 4);
    std::memcpy(at, table, sizeof table);
    m_image->AddRow(MibField::QuilGroups, MibField::QuilGroupCount, kQuilGroupRowSize, row, sizeof row, 0x8000000);
  }
  return 1;
}

// Fills the old form, and rec must have room for kGroupRecordOldSize bytes. The key takes 24 bytes
// from 8, the bitmap 160 from 40, the client count sits at 200 and up to 64 identities follow from
// 204.
std::size_t FillGroupRecordOld(unsigned char* rec, std::uint32_t kind, const GroupRecordFields& f, const CBuffer& key) {
  std::memset(rec, 0, kGroupRecordOldSize);
  Put32(rec + 0, kind);
  Put32(rec + 4, f.number);
  std::memcpy(rec + 8, key.Data(), std::min<std::size_t>(24, key.Size()));
  Put32(rec + 32, f.sessionTimeout);
  Put32(rec + 36, f.groupWord);
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t n = htonl(f.table[i]);
    std::memcpy(rec + 40 + 4 * i, &n, 4);
  }
  Put32(rec + 200, static_cast<std::uint32_t>(f.clients.size()));
  for (std::size_t i = 0; i < f.clients.size() && i < 64; ++i)
    Put32(rec + 204 + 4 * i, static_cast<std::uint32_t>(f.clients[i]));
  return kGroupRecordOldSize;
}

// The new form has a flags word after the kind and a key field of 32 bytes instead of 24.
// Everything behind the key thus moves by 4 + 8 = 12 bytes: the bitmap from 40 to 52, the count
// from 200 to 212.
std::size_t FillGroupRecordNew(unsigned char* rec, std::uint32_t kind, std::uint32_t flags, const GroupRecordFields& f,
                               const CBuffer& key) {
  std::memset(rec, 0, kGroupRecordNewSize);
  Put32(rec + 0, kind);
  Put32(rec + 4, flags);
  Put32(rec + 8, f.number);
  std::memcpy(rec + 12, key.Data(), std::min<std::size_t>(32, key.Size()));
  Put32(rec + 44, f.sessionTimeout);
  Put32(rec + 48, f.groupWord);
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t n = htonl(f.table[i]);
    std::memcpy(rec + 52 + 4 * i, &n, 4);
  }
  Put32(rec + 212, static_cast<std::uint32_t>(f.clients.size()));
  for (std::size_t i = 0; i < f.clients.size() && i < 64; ++i)
    Put32(rec + 216 + 4 * i, static_cast<std::uint32_t>(f.clients[i]));
  return kGroupRecordNewSize;
}

// Builds the whole request in the order the calls stand here, between an opening state of 1 and a
// closing state of 2 or 3. It returns 1 when complete. A stop found at the start returns 0 without
// marking the device's tasks failed; later failures mark them.
int CVpnInterrogationsBeforeUpdate::FormatConfiguration(int withActivationTime) {
  CVpnDevice& d = *m_device;
  CQuendalTasks* tasks = m_params ? m_params->tasks : nullptr;
  if (tasks && tasks->IsStopped()) return 0;
  if (!m_configRequest) PrepareConfigurationRequest(m_version);
  // The keys re-wrapped for this configuration go with it.
  struct ForgetRewrapped {
    std::unordered_map<std::string, CBuffer>& keys;
    // Runs on each way out, including failures and exceptions. The cache keys do not name the
    // device, so an entry must not outlive the configuration it was made for.
    ~ForgetRewrapped() { keys.clear(); }
  } forget{m_rewrapped};
  auto fail = [&] {
    MarkDeviceTasksFailed(&d, m_params);
    return 0;
  };
  AddConfigurationState(1);
  AddDateTime();
  if (withActivationTime) AddActivationTime();
  if (!FormatClasses()) return fail();
  AddInterfaces();
  {
    CSnmpMibObject o(kReserved, ".0");
    o = CBuffer(nullptr, 2, 0);
    config() << o;
  }
  AddClassCounts();
  CVpnClassList& list = *m_params->classList;
  bool hasEntries = false;
  list.ForEachEntryOfKey(&d, [&](CVpnClassList::Key, CVpnClass*) {
    // Returning 0 ends the walk at the first entry, which is enough to know that there is one. A
    // device without classes skips the record step and goes on to its groups.
    hasEntries = true;
    return 0;
  });
  if (hasEntries) {
    // AddSecurityClassRecord only counts up, so the count must start from zero for each
    // configuration.
    m_classCount = 0;
    const int complete = list.ForEachEntryOfKey(&d, [&](CVpnClassList::Key, CVpnClass* c) {
      return AddSecurityClassRecord(ReadClassEntry(list, *c));
    });
    if (!complete) return fail();
    // The limit can be checked only after the walk, as the actions decide which classes count. A
    // device with a maximum of 100 accepts 100 counted classes and fails at 101.
    if (d.GetMaxClassCount() < m_classCount) {
      Box(IDS_TOO_MANY_CLASSES, nbx::ui::kMbIconError,
          {std::to_string(m_classCount), d.GetName(), std::to_string(d.GetMaxClassCount())});
      return fail();
    }
  }
  if (d.IsHalvex() && !AddQuilGroups()) return fail();
  if (!AddClientGroups()) return fail();
  AddFullIpsecDrMode();
  // The closing state must come last. A failed run returns before it, so its request holds the
  // opening state without a closing one.
  AddConfigurationState(withActivationTime ? 3 : 2);
  return 1;
}
