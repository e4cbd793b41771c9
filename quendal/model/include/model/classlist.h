#pragma once
// Security-class records and their pool, the document's class list with its group registries and
// port maps, port lists, the security-level conversions and the configuration image records.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/securitytext.h"
#include "model/services.h"

namespace nbx::archive {
class Archive;
}
class CVpnDevice;
class CVpnKd;
class CVpnKa;
class CXelObject;
class CVpnClientGroup;
class CVpnQuilGroup;

// ---- Port lists --------------------------------------------------------------------------------

class CPortList {
 public:
  std::vector<std::uint16_t> ports;
  std::int32_t allowed = 1;

  int GetAt(int index) const { return ports.at(static_cast<std::size_t>(index)); }
  int IndexOf(std::uint16_t port) const;
  int AddUnique(std::uint16_t port);
  int AddAll(const CPortList& other);
  bool IsSubsetOf(const CPortList& other) const;
  bool Equals(const CPortList& other) const;
  int Merge(const CPortList& other);
  void Serialize(nbx::archive::Archive& ar);
  int GetCount() const { return static_cast<int>(ports.size()); }
  bool IsEmpty() const { return ports.empty(); }
};

void InitPortList(CPortList& list, int allowed);
void FreePortList(CPortList& list);
void CopyPortList(CPortList& target, const CPortList& source);
int GetPortSetSize(const CPortList& list);

std::string GetPortName(std::uint16_t port);
std::string FormatPortLabel(std::uint16_t port, const char* name);
std::string GetPortLabel(std::uint16_t port);

// ---- Class records -----------------------------------------------------------------------------

// One security class of a device: an address range, its side, security, keys, SPI, compression,
// MTU and the set of domains in which the range and the device meet. Memory only; records come from
// the class-record pool.
struct CVpnClass {
  static constexpr int kDomainWords = 40;
  static constexpr std::uint32_t kAllDomains = 1280;

  // Pointers first, then the words, the half-words and the bytes: no padding between the fields.
  CXelObject* object = nullptr;      // device, system, manager, or none
  CVpnKd* kd = nullptr;
  CVpnKa* ka = nullptr;
  std::int32_t slot = -1;
  std::uint32_t address = 0;         // host order
  std::uint32_t inverseMask = 0;     // 0 host, 0xFFFFFFFF the whole space
  std::uint32_t peerAddress = 0;     // remote interface the range is reached through; 0 none
  std::uint32_t reserved = 0;
  std::uint32_t portMode = 0;        // mode word of an empty port list
  std::uint32_t supervisorMark = 0;  // 1 supervisor; 2 or 3 where a supervisor and a plain request met
  std::uint32_t highestDomain = 0;
  std::uint16_t spi = 0;
  std::uint16_t security = 0;        // 0 Drop .. 8 Tunnel
  std::uint16_t mtu = 0;
  char side = 'A';                   // 'A' protected side, 'B' network side, '2' both
  std::uint8_t des3Merged = 0;       // a DES3 request (4 or 6) was merged in
  std::uint8_t compress = 0;
  std::uint8_t allProtocols = 0;
  std::uint8_t internetSystem = 0;
  std::uint32_t domains[kDomainWords] = {};  // numbers 1..1280, most significant bit first

  // Number 1280 sets every bit; then the highest number is raised.
  void AddDomain(std::uint32_t number);
  void RaiseHighestDomain(std::uint32_t number) {
    if (number > highestDomain) highestDomain = number;
  }
  bool HasDomain(std::uint32_t number) const;

  static void* operator new(std::size_t size);
  static void operator delete(void* p);
};

// A record takes no more than the 236 bytes of the pool's reckoning (232 here).
static_assert(sizeof(CVpnClass) <= 236);

constexpr std::size_t kClassPoolBlockSize = 0x8000000;
constexpr std::size_t kClassRecordsPerBlock = kClassPoolBlockSize / sizeof(CVpnClass);  // 578,524 of 232 bytes

int PreallocateClassRecordPool();
// The same with a given memory size and block count (start-up passes the machine's and 5).
int PreallocateClassRecordPoolWith(std::uint64_t physicalMemory, int blocks);
void* AllocateClassRecord(std::size_t size);
void FreeClassRecord(void* record);
int AddClassRecordPoolBlock();
void ReleaseClassRecordPool();
inline int PreallocateRecordPool() { return PreallocateClassRecordPool(); }
inline void ReleaseRecordPool() { ReleaseClassRecordPool(); }
std::size_t GetClassRecordPoolBlockCount();

// ---- Group registries ----------------------------------------------------------------------------

class CVpnClientGroups {
 public:
  int Add(CVpnDevice* device, CVpnClientGroup* group);
  int ForEach(const std::function<int(CVpnDevice*, CVpnClientGroup*)>& f) const;
  void RemoveAll();
  const std::vector<CVpnClientGroup*>* GetGroups(CVpnDevice* device) const;

 private:
  std::vector<CVpnDevice*> order_;
  std::map<CVpnDevice*, std::vector<CVpnClientGroup*>> map_;
};

class CVpnQuilGroups {
 public:
  int Add(CVpnDevice* device, CVpnQuilGroup* group);
  // callback(device, group, index from 1 within the device's list)
  int ForEach(const std::function<int(CVpnDevice*, CVpnQuilGroup*, int)>& f) const;
  void RemoveAll();
  const std::vector<CVpnQuilGroup*>* GetGroups(CVpnDevice* device) const;

 private:
  std::vector<CVpnDevice*> order_;
  std::map<CVpnDevice*, std::vector<CVpnQuilGroup*>> map_;
};

struct CVpnDevicePorts {
  std::vector<std::string> names;
};
// The port map's record of one class: its device and its port-list names. (A port list itself is a
// CPortList.)
struct CVpnClassPorts {
  CVpnDevice* device = nullptr;
  std::vector<std::string> names;
};

// ---- The class list ------------------------------------------------------------------------------

class CVpnClassList {
 public:
  using Key = const void*;
  CVpnClassList() = default;
  ~CVpnClassList();
  CVpnClassList(const CVpnClassList&) = delete;
  CVpnClassList& operator=(const CVpnClassList&) = delete;

  void Add(Key key, CVpnClass* record);
  // Appends the record to the owner's list; the owner's class count after it.
  int AppendDeviceClass(Key owner, CVpnClass* record);
  // The number of classes of all devices.
  std::size_t GetTotalCount() const { return classes_.GetTotalCount(); }
  void RemoveAll();
  CVpnClass* FindClass(Key key, std::uint32_t address, std::uint32_t inverseMask);
  CVpnClass* FindFlaggedClass(Key key, std::uint32_t address, std::uint32_t inverseMask);
  CVpnClass* FindClassOfLevel(Key key, std::uint32_t address, std::uint32_t inverseMask, std::uint16_t level);
  CVpnClass* FindClassOfSide(Key key, std::uint32_t address, std::uint32_t inverseMask, char side);
  int CountSides(Key key, int& sideA, int& sideB);
  void AddDevice(CVpnDevice* device);
  int ForEachDevice(const std::function<int(CVpnDevice*)>& f) const;
  int ForEachKey(const std::function<int(Key)>& f) const;
  int ForEachEntry(const std::function<int(Key, CVpnClass*)>& f) const;
  int ForEachEntryOfKey(Key key, const std::function<int(Key, CVpnClass*)>& f) const;
  // Reorders every key's records, the keys shared out over worker threads.
  void SortAllKeys();
  // The sort of one key's records (hosts first in their order, then narrower before wider networks,
  // catch-all records last).
  static void SortRecords(std::vector<CVpnClass*>& records);
  // 1: C lies inside the wider network B; 2: B lies inside C; 0: neither.
  static int Contains(const CVpnClass& b, const CVpnClass& c);

  CVpnClientGroups& GetClientGroups() { return clientGroups_; }
  CVpnQuilGroups& GetQuilGroups() { return quilGroups_; }

  // Port maps.
  void BuildPortGroups(CVpnDevice* device, const CPortList& list, std::vector<std::string>& names);
  int AssignPorts(CVpnDevice* device, CVpnClass* record, const CPortList& list);
  int RemovePortsOfDevice(CVpnDevice* device);
  void ClearPortMaps();
  int GetDevicePortGroupCount(CVpnDevice* device) const;
  int GetClassPortGroups(CVpnClass* record, std::vector<std::string>& names) const;
  std::uint16_t GetClassPortGroupMask(CVpnClass* record) const;
  int ForEachPortGroup(const std::function<int(const std::string&, const CPortList&)>& f) const;
  int ForEachDevicePortGroup(CVpnDevice* device, const std::function<int(CVpnDevice*, int, const std::string&)>& f) const;
  int ForEachDevicePorts(const std::function<int(CVpnDevice*, const CVpnDevicePorts&)>& f) const;
  int ForEachClassPorts(const std::function<int(CVpnClass*, const CVpnClassPorts&)>& f) const;
  // 15 rows of 9 words, zero-filled by the caller. deviceName for the messages.
  int FillDevicePortTable(CVpnDevice* device, std::uint16_t table[15][9], const std::string& deviceName) const;

 private:
  struct RangeHash {
    std::size_t operator()(const std::pair<Key, std::uint64_t>& k) const {
      return std::hash<const void*>()(k.first) ^ (std::hash<std::uint64_t>()(k.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  void indexRecord(Key key, CVpnClass* record);
  void rebuildRangeIndex();
  template <class Pred>
  CVpnClass* findInRange(Key key, std::uint32_t address, std::uint32_t inverseMask, Pred pred) const;

  CMapKeyToValues classes_;
  // The classes of each owner and range in list order: the first-in-list look-ups scan only these.
  std::unordered_map<std::pair<Key, std::uint64_t>, std::vector<CVpnClass*>, RangeHash> ranges_;
  CVpnClientGroups clientGroups_;
  CVpnQuilGroups quilGroups_;
  std::vector<CVpnDevice*> devices_;
  std::map<std::string, CPortList> groups_;
  std::map<CVpnDevice*, CVpnDevicePorts> devicePorts_;
  std::map<CVpnClass*, CVpnClassPorts> classPorts_;
};

// ---- Security levels -----------------------------------------------------------------------------

void GetDomainSecurityTypeName(std::string& out, unsigned level);
std::string GetDomainSecurityTypeName(unsigned level);
char GetSecurityLevelLetter(unsigned level);
unsigned GetSecurityLevelOfLetter(char letter);
inline std::uint16_t GetHigherSecurityLevel(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }
// The security-level combo box: Tunnel AES, Tunnel DES3, Transport AES, Transport DES3, Forward.
int SecurityLevelComboIndex(unsigned level);
unsigned SecurityLevelOfComboIndex(int index);
// The five feature check boxes: bits 0x40, 0x20, 0x10, 0x8, 0x1.
void SecurityFeatureChecks(std::uint32_t features, bool checks[5]);

// ---- Configuration image records -----------------------------------------------------------------

struct ImageRecordFirst {
  std::uint32_t kind;
  std::uint32_t number;
  std::uint8_t key[24];
  std::uint32_t identifier;
  std::uint32_t highestDomain;
  std::uint32_t bitmap[40];
  std::uint32_t count;
  std::uint32_t numbers[64];
};
struct ImageRecordSecond {
  std::uint32_t kind;
  std::uint32_t zero;
  std::uint32_t number;
  std::uint8_t key[32];
  std::uint32_t identifier;
  std::uint32_t highestDomain;
  std::uint32_t bitmap[40];
  std::uint32_t count;
  std::uint32_t numbers[64];
};
struct ImageRecord {
  ImageRecordFirst first;
  ImageRecordSecond second;
};
static_assert(sizeof(ImageRecordFirst) == 460 && sizeof(ImageRecordSecond) == 472);

void CreateEmptyImageRecord(ImageRecord& record);
void FillImageRecord(ImageRecord& record, std::uint32_t kind, std::uint32_t number, const std::uint8_t* key,
                     std::size_t keyLength, std::uint32_t identifier, std::uint32_t highestDomain,
                     const std::uint32_t* bitmap, const std::vector<std::uint32_t>& numbers);
