// Configuration MIB images by firmware generation.
#include "sending/mibimage.h"

#include <algorithm>
#include <cstring>

#include "model/vpndevice.h"
#include "sending/builder.h"

namespace {

// One section of the raw image, in bytes from its start. Sections may overlap: OptionArea at
// 2627536 also covers OptionBlock and, 36 bytes in, OptionBlockLastWord.
struct Place {
  MibField field;
  std::size_t offset, size;
};

// Generation 4; generations 5 and 7 move everything from the key table on by the larger class
// table.
constexpr Place kGeneration4[] = {
    {MibField::Generation, 0, 4},
    {MibField::CardMode, 4, 4},
    {MibField::DeviceKind, 8, 4},
    {MibField::ChangedClasses, 12, 4},
    {MibField::BasicParameters, 16, 8},
    {MibField::PortSets, 24, 270},
    {MibField::PortSetArea, 24, 272},  // the table, the byte after it and the padding
    {MibField::ClassCount, 296, 4},
    {MibField::SixBytes, 313, 6},
    {MibField::ClassTable, 324, 5000 * 368},
    {MibField::KeyTable, 1840324, 5000 * 148},
    {MibField::ClientGroupCount, 2580324, 4},
    {MibField::ClientGroups, 2580332, 100 * 472},
    {MibField::OptionCount, 2627532, 4},
    {MibField::OptionArea, 2627536, 40},  // the option block and its last word
    {MibField::OptionBlock, 2627536, 33},
    {MibField::OptionBlockLastWord, 2627572, 4},
    {MibField::Mib2Restriction, 2627576, 4},
    {MibField::Managers, 2627580, 10 * 12},
    {MibField::ManagerCount, 2627700, 4},
    {MibField::TrapSupervisors, 2627704, 10 * 12},
    {MibField::TrapSupervisorCount, 2627824, 4},
    {MibField::AuditServers, 2627828, 10 * 12},
    {MibField::AuditServerCount, 2627948, 4},
    {MibField::AuditDomainRows, 2627952, 10 * 8},
    {MibField::AuditDomainCount, 2628032, 4},
    {MibField::UpdateDomainRows, 2628036, 10 * 8},
    {MibField::UpdateDomainCount, 2628116, 4},
    {MibField::SyslogServers, 2628120, 10 * 8},
    {MibField::SyslogCount, 2628200, 4},
    {MibField::Alarms, 2628204, 21 * 8},
    {MibField::ManagerBehind, 2628756, 4},
    {MibField::LocalWord1, 2628760, 4},
    {MibField::LocalWord2, 2628764, 4},
    {MibField::AdminAddress, 2628768, 4},
    {MibField::AdminMask, 2628772, 4},
    {MibField::LocalManagerAddress, 2628776, 4},
    {MibField::GatewayToManager, 2628780, 4},
    {MibField::FrontDevice, 2628784, 4},
    {MibField::DeviceName, 2628788, 256},
    {MibField::DomainEntries, 2629044, 512 * 48},
    {MibField::DomainEntryCount, 2653620, 4},
    {MibField::SnmpSupervisors, 2653624, 10 * 8},
    {MibField::SnmpSupervisorCount, 2653704, 4},
    {MibField::Interfaces, 2653708, 40},
    {MibField::Cryptography, 2653748, 4},
    {MibField::FurtherWords, 2653752, 32},  // two, four and two words
    {MibField::DhcpCount, 2653820, 4},
    {MibField::DhcpServers, 2653824, 10 * 8},
    {MibField::MorlPlus, 2653904, 4},
    {MibField::VlanCount, 2653908, 4},
    {MibField::VlanRows, 2653912, 16 * 16},
    {MibField::VrrpVlanCount, 2654168, 4},
    {MibField::VrrpVlanRows, 2654172, 16 * 16},
};

// Generation 7's own sections after the shared part.
constexpr Place kGeneration7[] = {
    {MibField::VlanCount, 10396136, 4},
    {MibField::VlanRows, 10396140, 20 * 16},
    {MibField::QuilGroupCount, 10396460, 4},
    {MibField::QuilGroups, 10396468, 2000 * kQuilGroupRowSize},
    {MibField::VrrpVlanCount, 11852468, 4},
    {MibField::VrrpVlanRows, 11852472, 16 * 20},
};

// Where the key table starts in generation 4: 324 + 5000 * 368. Offsets from here on move in the
// larger layouts, and those below stay.
constexpr std::size_t kKeyTable4 = 1840324;
// The larger class and key tables of generations 5 and 7 move what follows the key table.
constexpr std::size_t kLargerTables = 15000 * (368 + 148);
// Generation 7 shares the generation-5 layout up to the interface addresses.
constexpr std::size_t kSharedEnd7 = 2653708 + kLargerTables;

bool Find(MibField field, bool larger, std::size_t& offset, std::size_t& size) {
  for (const Place& p : kGeneration4)
    if (p.field == field) {
      // Adds 15000 * 516 = 7740000 bytes for the larger layouts, so ClientGroupCount goes from
      // 2580324 to 10320324.
      offset = p.offset >= kKeyTable4 && larger ? p.offset + kLargerTables : p.offset;
      size = p.size;
      if (larger && p.field == MibField::ClassTable) size = 20000 * kClassRecordSize;
      if (larger && p.field == MibField::KeyTable) {
        // The general shift is too large for the key table itself, since only the class table
        // grows in front of it, so its offset is worked out afresh.
        offset = 324 + 20000 * kClassRecordSize;  // after the larger class table
        size = 20000 * kKeyTableEntrySize;
      }
      return true;
    }
  return false;
}

}  // namespace

// Sets the image to zeros and drops what it held. With enlarge, size is a minimum request that is
// raised to the full image size; without it a shorter image is kept, and Offset then refuses the
// sections that do not fit.
void VpnMibBase::Allocate(std::size_t size, bool enlarge) {
  if (enlarge && size < GetRawImageSize()) size = GetRawImageSize();
  m_raw.assign(size, 0);
}

bool VpnMibBase::Offset(MibField field, std::size_t& offset, std::size_t& size) const {
  // A section must lie wholly inside the allocated image. On false, offset and size may still have
  // been written, so callers must test the result before using them.
  return Find(field, GetGeneration() != 4, offset, size) && offset + size <= m_raw.size();
}

bool VpnMibV7::Offset(MibField field, std::size_t& offset, std::size_t& size) const {
  // Generation 7's own places are searched first because fields such as VlanCount stand in both
  // tables at different offsets.
  for (const Place& p : kGeneration7)
    if (p.field == field) {
      offset = p.offset;
      size = p.size;
      return offset + size <= m_raw.size();
    }
  // The shared table is good up to SnmpSupervisorCount; Interfaces lands exactly on kSharedEnd7
  // and is refused, as is what follows it.
  if (!Find(field, true, offset, size) || offset >= kSharedEnd7) return false;
  return offset + size <= m_raw.size();
}

std::size_t VpnMibBase::Load(std::FILE* file, std::size_t count) {
  // Reads no more than the image holds, so m_raw must have its size beforehand. After a short read
  // the remaining bytes stay as they were and unpacking still runs; the caller learns of it from
  // the returned count.
  const std::size_t n = std::fread(m_raw.data(), 1, std::min(count, m_raw.size()), file);
  UnpackGeneral();
  UnpackTable();
  return n;
}

std::uint32_t VpnMibBase::GetWord(MibField field) const {
  std::size_t at, size;
  // A field that the layout lacks reads as 0, the same as a stored zero.
  std::uint32_t v = 0;
  if (Offset(field, at, size)) std::memcpy(&v, m_raw.data() + at, 4);
  return v;
}

void VpnMibBase::SetWord(MibField field, std::uint32_t value) { SetBytes(field, &value, 4); }

// The pointer reaches into m_raw, so it must not be kept across a later Allocate. It is null when
// the section is absent.
unsigned char* VpnMibBase::Area(MibField field) {
  std::size_t at, size;
  return Offset(field, at, size) ? m_raw.data() + at : nullptr;
}

std::string VpnMibBase::GetBytes(MibField field) const {
  std::size_t at, size;
  if (!Offset(field, at, size)) return {};
  return std::string(reinterpret_cast<const char*>(m_raw.data() + at), size);
}

bool VpnMibBase::SetBytes(MibField field, const void* data, std::size_t n, std::size_t into) {
  std::size_t at, size;
  // Refusing into >= size also keeps size - into below from wrapping around. Longer data is cut at
  // the end of the section, and shorter data leaves the rest of it untouched.
  if (!Offset(field, at, size) || into >= size) return false;
  std::memcpy(m_raw.data() + at + into, data, std::min(n, size - into));
  return true;
}

bool VpnMibBase::AddRow(MibField rows, MibField count, std::size_t rowSize, const void* row, std::size_t size,
                        std::uint32_t bit) {
  std::size_t at, room;
  if (!Offset(rows, at, room)) return false;
  // The count is both the number of rows and the index of the next free one. The row is written
  // before the count is raised, and a refused row marks no class as changed.
  const std::uint32_t n = GetWord(count);
  if (n >= room / rowSize) return false;  // beyond the section: not recorded
  SetBytes(rows, row, std::min(size, rowSize), n * rowSize);
  SetWord(count, n + 1);
  if (bit) MarkChangedClasses(bit);
  return true;
}

void VpnMibBase::AddClassRecord(const unsigned char* record, std::size_t size) {
  // Read before AddRow raises the count, so that the keys go to the same index as the class
  // record.
  const std::uint32_t n = GetWord(MibField::ClassCount);
  if (!AddRow(MibField::ClassTable, MibField::ClassCount, kClassRecordSize, record, size, 0x1)) return;
  // The copies below read up to byte 204 of the record, so a shorter one keeps its row but gets no
  // key entry.
  if (size < kClassRecordSize) return;
  // The entry's keys beside it: the (name, key) pairs of the Kd DES3, Kd AES, Ka DES3 and Ka AES keys.
  static constexpr std::size_t kPairs[][3] = {{16, 24, 32}, {60, 68, 32}, {132, 140, 20}, {164, 172, 32}};
  // Not initialised: the four pairs must fill it. They start at 0, 40, 80 and 108 and end at 148,
  // the entry width of the generation 4 key table.
  unsigned char keys[kKeyTableEntrySize];
  std::size_t at = 0;
  for (const auto& [name, key, length] : kPairs) {
    std::memcpy(keys + at, record + name, 8);
    std::memcpy(keys + at + 8, record + key, length);
    at += 8 + length;
  }
  SetBytes(MibField::KeyTable, keys, sizeof keys, n * kKeyTableEntrySize);
}

void VpnMibBase::AddClientGroupRow(const unsigned char* row, std::size_t size) {
  AddRow(MibField::ClientGroups, MibField::ClientGroupCount, 472, row, size, 0x8);
}

void VpnMibBase::AddDomainRootRow(const unsigned char* row) {
  // These rows are kept beside the raw image, 512 at most; further ones are dropped. No size is
  // passed, so row must point to kDomainRootRowSize readable bytes.
  if (m_domainRoots.size() >= 512 * kDomainRootRowSize) return;
  m_domainRoots.insert(m_domainRoots.end(), row, row + kDomainRootRowSize);
}

std::size_t VpnMibBase::GetBytesToWrite() const {
  std::size_t n = GetRawImageSize();
  // A generation-3 image has neither section: it is written whole.
  if (GetWord(MibField::Generation) == 3) return n;
  const std::uint32_t mask = GetChangedClasses();
  // The VLAN sections end the image, the MORL Plus word stands before them: a section is cut
  // only when it and everything after it were left unrecorded.
  if (!(mask & 0x2000000)) {
    // Two counts of 4 bytes and two tables of 16 * 16 bytes: 2654428 - 2653908 = 520 in generation
    // 4.
    n -= 520;
    // The word's bit is tested only once the VLAN sections are cut; with them present the word
    // must stay, or they would move.
    if (!(mask & 0x1000000)) n -= 4;
  }
  return n;
}

std::unique_ptr<VpnMibBase> CreateMibImage(int model) {
  if (model == ModelHalvex) return std::make_unique<VpnMibV7>();
  if (model == ModelZeph3) return std::make_unique<VpnMibV5>();
  // Any other model, known or not, gets this layout.
  return std::make_unique<VpnMibV3_4>();
}

std::uint32_t MibDeviceKindCode(int model) {
  switch (model) {
    case ModelZeph: return 86;
    case ModelZeph2: return 84;
    case ModelZeph3: return 72;
    case ModelHalvex: return 97;
    case ModelMorl: return 67;
    case ModelMorl2: return 68;
    case ModelMorl3: return 69;
    default: return 0;
  }
}
