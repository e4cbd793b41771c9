// Configuration MIB images by firmware generation.
#include "sending/mibimage.h"

#include <cstring>

#include "model/vpndevice.h"

namespace {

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
    {MibField::ClassCount, 296, 4},
    {MibField::ClassTable, 324, 5000 * 368},
    {MibField::ClientGroupCount, 2580324, 4},
    {MibField::ClientGroups, 2580332, 100 * 472},
    {MibField::OptionBlock, 2627536, 33},
    {MibField::OptionBlockLastWord, 2627572, 4},
    {MibField::Mib2Restriction, 2627576, 4},
    {MibField::Managers, 2627580, 10 * 12},
    {MibField::ManagerCount, 2627700, 4},
    {MibField::TrapSupervisors, 2627704, 10 * 12},
    {MibField::TrapSupervisorCount, 2627824, 4},
    {MibField::AuditServers, 2627828, 10 * 12},
    {MibField::AuditServerCount, 2627948, 4},
    {MibField::SyslogServers, 2628120, 10 * 8},
    {MibField::SyslogCount, 2628200, 4},
    {MibField::Alarms, 2628204, 21 * 8},
    {MibField::ManagerBehind, 2628756, 4},
    {MibField::AdminAddress, 2628768, 4},
    {MibField::AdminMask, 2628772, 4},
    {MibField::LocalManagerAddress, 2628776, 4},
    {MibField::GatewayToManager, 2628780, 4},
    {MibField::FrontDevice, 2628784, 4},
    {MibField::DeviceName, 2628788, 256},
    {MibField::SnmpSupervisors, 2653624, 10 * 8},
    {MibField::SnmpSupervisorCount, 2653704, 4},
    {MibField::Cryptography, 2653748, 4},
    {MibField::DhcpCount, 2653820, 4},
    {MibField::DhcpServers, 2653824, 10 * 8},
    {MibField::MorlPlus, 2653904, 4},
};

constexpr std::size_t kKeyTable4 = 1840324;
constexpr std::size_t kLargerTables = 7740000;
constexpr std::size_t kDomainEntries5 = 2629044 + kLargerTables;

bool Find(MibField field, bool larger, std::size_t& offset, std::size_t& size) {
  for (const Place& p : kGeneration4)
    if (p.field == field) {
      offset = p.offset >= kKeyTable4 && larger ? p.offset + kLargerTables : p.offset;
      size = p.field == MibField::ClassTable && larger ? 20000 * 368 : p.size;
      return true;
    }
  return false;
}

}  // namespace

void VpnMibBase::Allocate(std::size_t size, bool enlarge) {
  if (enlarge && size < GetRawImageSize()) size = GetRawImageSize();
  m_raw.assign(size, 0);
}

bool VpnMibBase::Offset(MibField field, std::size_t& offset, std::size_t& size) const {
  return Find(field, GetGeneration() != 4, offset, size) && offset + size <= m_raw.size();
}

bool VpnMibV7::Offset(MibField field, std::size_t& offset, std::size_t& size) const {
  // Generation 7 shares the generation-5 layout up to the domain entries only.
  if (!Find(field, true, offset, size) || offset >= kDomainEntries5) return false;
  return offset + size <= m_raw.size();
}

std::size_t VpnMibBase::Load(std::FILE* file, std::size_t count) {
  const std::size_t n = std::fread(m_raw.data(), 1, std::min(count, m_raw.size()), file);
  UnpackGeneral();
  UnpackTable();
  return n;
}

std::uint32_t VpnMibBase::GetWord(MibField field) const {
  std::size_t at, size;
  std::uint32_t v = 0;
  if (Offset(field, at, size)) std::memcpy(&v, m_raw.data() + at, 4);
  return v;
}

void VpnMibBase::SetWord(MibField field, std::uint32_t value) { SetBytes(field, &value, 4); }

std::string VpnMibBase::GetBytes(MibField field) const {
  std::size_t at, size;
  if (!Offset(field, at, size)) return {};
  return std::string(reinterpret_cast<const char*>(m_raw.data() + at), size);
}

bool VpnMibBase::SetBytes(MibField field, const void* data, std::size_t n, std::size_t into) {
  std::size_t at, size;
  if (!Offset(field, at, size) || into >= size) return false;
  std::memcpy(m_raw.data() + at + into, data, std::min(n, size - into));
  return true;
}

void VpnMibBase::AddClassRecord(const unsigned char* record, std::size_t size) {
  const std::uint32_t count = GetWord(MibField::ClassCount);
  if (count >= GetClassTableCapacity()) return;
  SetBytes(MibField::ClassTable, record, size, count * 368);
  SetWord(MibField::ClassCount, count + 1);
  MarkChangedClasses(0x1);
}

void VpnMibBase::AddClientGroupRow(const unsigned char* row, std::size_t size) {
  const std::uint32_t count = GetWord(MibField::ClientGroupCount);
  if (count >= 100) return;
  SetBytes(MibField::ClientGroups, row, size, count * 472);
  SetWord(MibField::ClientGroupCount, count + 1);
  MarkChangedClasses(0x8);
}

std::size_t VpnMibBase::GetBytesToWrite() const {
  std::size_t n = GetRawImageSize();
  const std::uint32_t mask = GetChangedClasses();
  // The VLAN sections end the image, the MORL Plus word stands before them: a section is cut
  // only when it and everything after it were left unrecorded.
  if (!(mask & 0x2000000)) {
    n -= 520;
    if (!(mask & 0x1000000)) n -= 4;
  }
  return n;
}

std::unique_ptr<VpnMibBase> CreateMibImage(int model) {
  if (model == ModelHalvex) return std::make_unique<VpnMibV7>();
  if (model == ModelZeph3) return std::make_unique<VpnMibV5>();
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
