#pragma once
// The image of a device's configuration MIB as the device stores it, in the layout of its firmware
// generation (4: ZEPH, ZEPH2 and the MORL family; 5: ZEPH3; 7: Halvex), kept while the audit files
// are generated and dumped to "<audit address>.mib". The recorded fields live in the raw image
// itself, so that an image loaded from a dump gives them back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The fields the formatting records, each at its place in every generation's layout.
enum class MibField {
  Generation, CardMode, DeviceKind, ChangedClasses, BasicParameters, PortSets, ClassCount, ClassTable,
  ClientGroupCount, ClientGroups, OptionBlock, OptionBlockLastWord, Mib2Restriction, Managers, ManagerCount,
  TrapSupervisors, TrapSupervisorCount, AuditServers, AuditServerCount, SyslogServers, SyslogCount, Alarms,
  ManagerBehind, AdminAddress, AdminMask, LocalManagerAddress, GatewayToManager, FrontDevice, DeviceName,
  SnmpSupervisors, SnmpSupervisorCount, Cryptography, DhcpCount, DhcpServers, MorlPlus,
  UpdateDomainRows, UpdateDomainCount, AuditDomainRows, AuditDomainCount, DomainEntries, DomainEntryCount,
  Interfaces, KeyTable, VlanCount, VlanRows, VrrpVlanCount, VrrpVlanRows, QuilGroupCount, QuilGroups,
  // Areas and words the builder reaches only through the named accessors below.
  PortSetArea, SixBytes, OptionCount, OptionArea, LocalWord1, LocalWord2,
  FurtherWords,  // the words after the cryptography value (generations 4 and 5)
};

inline constexpr std::size_t kKeyTableEntrySize = 148;
inline constexpr std::size_t kDomainEntrySize = 48;
inline constexpr std::size_t kDomainRootRowSize = 68;
inline constexpr std::size_t kVlanRowSize = 16;
inline constexpr std::size_t kPortVlanRowSize = 20;  // a Halvex device's VRRP VLAN rows
inline constexpr std::size_t kQuilGroupRowSize = 728;

class VpnMibBase {
 public:
  virtual ~VpnMibBase() = default;
  virtual std::size_t GetRawImageSize() const = 0;
  virtual int GetGeneration() const = 0;
  virtual std::size_t GetClassTableCapacity() const = 0;
  unsigned char* GetRawImage() { return m_raw.data(); }
  const unsigned char* GetRawImage() const { return m_raw.data(); }
  // The field's offset in this generation's layout; false when the generation has no such field.
  virtual bool Offset(MibField field, std::size_t& offset, std::size_t& size) const;
  // Reads `count` bytes of the file into the raw image; the bytes read.
  std::size_t Load(std::FILE* file, std::size_t count);
  void UnpackGeneral() {}  // the fields are read from the raw image itself
  void UnpackTable() {}

  std::uint32_t GetWord(MibField field) const;
  void SetWord(MibField field, std::uint32_t value);
  std::string GetBytes(MibField field) const;
  // Writes the bytes at the field's place (at most its size); false without such a field.
  bool SetBytes(MibField field, const void* data, std::size_t size, std::size_t at = 0);
  // The named accessors, in the order of the image's fields. Setters return the image; area
  // getters the area's address in the raw image (null when the layout has no such area).
  VpnMibBase& SetGeneration(std::uint32_t v) { return Set(MibField::Generation, v); }
  std::uint32_t GetBuilderWord1() const { return GetWord(MibField::CardMode); }
  VpnMibBase& SetBuilderWord1(std::uint32_t v) { return Set(MibField::CardMode, v); }
  std::uint32_t GetBuilderWord2() const { return GetWord(MibField::DeviceKind); }
  VpnMibBase& SetBuilderWord2(std::uint32_t v) { return Set(MibField::DeviceKind, v); }
  std::uint32_t GetChangedClasses() const { return GetWord(MibField::ChangedClasses); }
  void MarkChangedClasses(std::uint32_t bits) { SetWord(MibField::ChangedClasses, GetChangedClasses() | bits); }
  unsigned char* GetArea8() { return Area(MibField::BasicParameters); }     // 8 bytes
  unsigned char* GetArea272() { return Area(MibField::PortSetArea); }       // 272 bytes
  std::uint32_t GetGeneralWord() const { return GetWord(MibField::ClassCount); }
  VpnMibBase& SetGeneralWord(std::uint32_t v) { return Set(MibField::ClassCount, v); }
  unsigned char* GetArea6() { return Area(MibField::SixBytes); }            // 6 bytes
  unsigned char* GetArea17() { return m_unplaced.area17; }                  // 17 bytes, not in the raw image
  unsigned char* GetRecords472() { return Area(MibField::ClientGroups); }   // 100 x 472 bytes
  std::uint32_t GetCountA() const { return GetWord(MibField::OptionCount); }
  VpnMibBase& SetCountA(std::uint32_t v) { return Set(MibField::OptionCount, v); }
  unsigned char* GetAreaA() { return Area(MibField::OptionArea); }          // 40 bytes
  // The MIB2 restriction value, then the counts of the manager, trap-supervisor and audit-server
  // rows (the rows themselves are lists of the generation's own).
  std::uint32_t GetWordB1() const { return GetWord(MibField::Mib2Restriction); }
  VpnMibBase& SetWordB1(std::uint32_t v) { return Set(MibField::Mib2Restriction, v); }
  std::uint32_t GetWordB2() const { return GetWord(MibField::ManagerCount); }
  VpnMibBase& SetWordB2(std::uint32_t v) { return Set(MibField::ManagerCount, v); }
  std::uint32_t GetWordB3() const { return GetWord(MibField::TrapSupervisorCount); }
  VpnMibBase& SetWordB3(std::uint32_t v) { return Set(MibField::TrapSupervisorCount, v); }
  std::uint32_t GetWordB4() const { return GetWord(MibField::AuditServerCount); }
  VpnMibBase& SetWordB4(std::uint32_t v) { return Set(MibField::AuditServerCount, v); }
  unsigned char* GetAreaC() { return m_unplaced.areaC; }                    // 80 bytes, not in the raw image
  std::uint32_t GetCountD() const { return GetWord(MibField::AuditDomainCount); }
  VpnMibBase& SetCountD(std::uint32_t v) { return Set(MibField::AuditDomainCount, v); }
  unsigned char* GetAreaD() { return Area(MibField::AuditDomainRows); }     // 80 bytes
  std::uint32_t GetCountE() const { return GetWord(MibField::UpdateDomainCount); }
  VpnMibBase& SetCountE(std::uint32_t v) { return Set(MibField::UpdateDomainCount, v); }
  unsigned char* GetAreaE() { return Area(MibField::UpdateDomainRows); }    // 80 bytes
  std::uint32_t GetCountF() const { return GetWord(MibField::SyslogCount); }
  VpnMibBase& SetCountF(std::uint32_t v) { return Set(MibField::SyslogCount, v); }
  unsigned char* GetAreaF() { return Area(MibField::SyslogServers); }       // 80 bytes
  std::uint32_t GetWordG() const { return m_unplaced.wordG; }               // not in the raw image
  VpnMibBase& SetWordG(std::uint32_t v) {
    m_unplaced.wordG = v;
    return *this;
  }
  std::uint32_t GetWordH() const { return GetWord(MibField::ManagerBehind); }
  VpnMibBase& SetWordH(std::uint32_t v) { return Set(MibField::ManagerBehind, v); }
  std::uint32_t GetWordI1() const { return GetWord(MibField::LocalWord1); }
  std::uint32_t GetWordI2() const { return GetWord(MibField::LocalWord2); }
  std::uint32_t GetWordJ1() const { return GetWord(MibField::AdminAddress); }
  VpnMibBase& SetWordJ1(std::uint32_t v) { return Set(MibField::AdminAddress, v); }
  std::uint32_t GetWordJ2() const { return GetWord(MibField::AdminMask); }
  VpnMibBase& SetWordJ2(std::uint32_t v) { return Set(MibField::AdminMask, v); }
  std::uint32_t GetWordJ3() const { return GetWord(MibField::LocalManagerAddress); }
  VpnMibBase& SetWordJ3(std::uint32_t v) { return Set(MibField::LocalManagerAddress, v); }
  std::uint32_t GetWordJ4() const { return GetWord(MibField::GatewayToManager); }
  VpnMibBase& SetWordJ4(std::uint32_t v) { return Set(MibField::GatewayToManager, v); }
  std::uint32_t GetWordJ5() const { return GetWord(MibField::FrontDevice); }
  VpnMibBase& SetWordJ5(std::uint32_t v) { return Set(MibField::FrontDevice, v); }
  unsigned char* GetAreaK() { return Area(MibField::DeviceName); }          // 256 bytes
  std::uint32_t GetCountL() const { return GetWord(MibField::SnmpSupervisorCount); }
  VpnMibBase& SetCountL(std::uint32_t v) { return Set(MibField::SnmpSupervisorCount, v); }
  unsigned char* GetAreaL() { return Area(MibField::SnmpSupervisors); }     // 80 bytes
  // The first of the further words; the 28 bytes after it have no accessor. Generation 7 has none.
  std::uint32_t GetWordM() const { return GetWord(MibField::FurtherWords); }
  VpnMibBase& SetWordM(std::uint32_t v) { return Set(MibField::FurtherWords, v); }
  std::uint32_t GetWordN() const { return GetWord(MibField::DhcpCount); }
  VpnMibBase& SetWordN(std::uint32_t v) { return Set(MibField::DhcpCount, v); }
  unsigned char* GetAreaO() { return Area(MibField::DhcpServers); }         // 80 bytes
  std::uint32_t GetWordP1() const { return GetWord(MibField::MorlPlus); }
  VpnMibBase& SetWordP1(std::uint32_t v) { return Set(MibField::MorlPlus, v); }
  std::uint32_t GetWordP2() const { return GetWord(MibField::VlanCount); }
  VpnMibBase& SetWordP2(std::uint32_t v) { return Set(MibField::VlanCount, v); }
  // A row of `rowSize` bytes into the next place of a section, its count plus one and the bit
  // marked, while the section has room; false when the row was not recorded.
  bool AddRow(MibField rows, MibField count, std::size_t rowSize, const void* row, std::size_t size,
              std::uint32_t bit);
  // A class record into the next class-table entry while the table has room, with its keys in the
  // key table's entry of the same number.
  void AddClassRecord(const unsigned char* record, std::size_t size);
  void AddClientGroupRow(const unsigned char* row, std::size_t size);
  // The domain root rows (domain number, sixteen root-device addresses), at most 512, which a dump
  // writes after the image.
  void AddDomainRootRow(const unsigned char* row);
  const std::vector<unsigned char>& GetDomainRootRows() const { return m_domainRoots; }
  // The bytes a dump writes of the raw image: the VLAN sections and the MORL Plus word before them
  // are left out while nothing was recorded there.
  virtual std::size_t GetBytesToWrite() const;
  const unsigned char* GetImageEnd() const { return m_raw.data() + GetBytesToWrite(); }

 protected:
  VpnMibBase& Set(MibField field, std::uint32_t value) {
    SetWord(field, value);
    return *this;
  }
  unsigned char* Area(MibField field);
  // A raw image of `size` bytes, or of the generation's size when `enlarge` is set and size is
  // smaller; zero-filled.
  void Allocate(std::size_t size, bool enlarge);
  std::vector<unsigned char> m_raw;
  std::vector<unsigned char> m_domainRoots;
  // General fields that the raw layout has no place for: kept beside the raw image, so that a dump
  // does not carry them and Load leaves them as they are.
  struct {
    unsigned char area17[17];
    unsigned char areaC[80];
    std::uint32_t wordG;
  } m_unplaced{};
};

class VpnMibBaseV3_4_5 : public VpnMibBase {};

class VpnMibV3_4 : public VpnMibBaseV3_4_5 {
 public:
  explicit VpnMibV3_4(std::size_t size = 0, bool enlarge = true) { Allocate(size, enlarge); }
  std::size_t GetRawImageSize() const override { return 2654428; }
  int GetGeneration() const override { return 4; }
  std::size_t GetClassTableCapacity() const override { return 5000; }
};

class VpnMibV5 : public VpnMibBaseV3_4_5 {
 public:
  explicit VpnMibV5(std::size_t size = 0, bool enlarge = true) { Allocate(size, enlarge); }
  std::size_t GetRawImageSize() const override { return 10394428; }
  int GetGeneration() const override { return 5; }
  std::size_t GetClassTableCapacity() const override { return 20000; }
};

class VpnMibV7 : public VpnMibBase {
 public:
  explicit VpnMibV7(std::size_t size = 0, bool enlarge = true) { Allocate(size, enlarge); }
  std::size_t GetRawImageSize() const override { return 11852792; }
  int GetGeneration() const override { return 7; }
  std::size_t GetClassTableCapacity() const override { return 20000; }
  bool Offset(MibField field, std::size_t& offset, std::size_t& size) const override;
  std::size_t GetBytesToWrite() const override { return GetRawImageSize(); }
};

// The image class of a device's model (7 Halvex, 5 ZEPH3, 4 the others).
std::unique_ptr<VpnMibBase> CreateMibImage(int deviceModel);
// The kind code a device's model is written with.
std::uint32_t MibDeviceKindCode(int deviceModel);
