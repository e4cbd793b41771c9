// The byte forms of the users and profiles with no card or dialog: the records and lists, the archive
// of each domain at every version it had, and the framing of the export file.
#include <cstdlib>
#include <ctime>
#include <map>

#include "fileforms.h"
#include "platform/archive/archive.h"

namespace {

// One value for the whole process, not one per domain: reading an archive that carries password
// data replaces it, and WriteArchive stores it for whichever domain it writes.
std::string& AdminPasswordData() {
  static std::string data;
  return data;
}

// The caller must have checked that four bytes are there. The bytes 00 00 01 00 give 256.
std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Records of a 4-byte big-endian length and as many bytes (none empty) that fill [p, end) exactly.
bool RecordsFill(const unsigned char* p, const unsigned char* end) {
  // An empty region counts as malformed, which also rejects an LKC2 blob with a body length of 0.
  if (p == end) return false;
  while (p != end) {
    if (end - p < 4) return false;
    std::size_t r = Be32(p);
    p += 4;
    // The length is compared with the bytes left rather than added to p first, so a huge length
    // can't move the pointer past the buffer. 00 00 00 02 AA BB passes; one more byte after it
    // fails the four-byte check on the next round.
    if (r == 0 || r > static_cast<std::size_t>(end - p)) return false;
    p += r;
  }
  return true;
}

using nbx::archive::Archive;
using nbx::archive::MemoryFile;

// One stored slot value and the version from which it is stored.
struct FileSlot {
  // Index into CProfile::m_rights. A since of 0 means the slot is in the archive at every version.
  int slot;
  int since;
};
// Values read and discarded after a slot, in versions from..to.
struct Obsolete {
  // The filler sits right after the place of afterSlot in the file order, and both version limits
  // are inclusive. When an old version is written, zeros take its place.
  int afterSlot;
  int count;
  int from;
  int to;
};

// Describes one domain's archive so that a single routine can both read and write each version.
// The sequence in order is the byte order of the file, so moving an entry changes the format even
// if the set of slots stays the same.
struct Layout {
  // The version Writer produces and the highest one WriteArchive accepts; ReadArchive treats
  // higher numbers as this one.
  int current = 0;
  std::vector<FileSlot> order;
  std::vector<Obsolete> obsolete;
  bool hasPasswords = true;  // QZM: no password data, no user-card flag
  int passwordSince = 0;     // version from which password data is kept
  int passwordDiscarded = -1;  // a version whose password data is read and discarded
  bool slot53FromSlot52 = false;  // below version 11
  bool slot153SetBelow11 = false;
};

// Both ends of a range are included, so {{0, 1}, {61, 61}} gives slots 0, 1, 61 in that order,
// each with since 0.
std::vector<FileSlot> Ranges(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<FileSlot> v;
  for (auto [a, b] : ranges)
    for (int s = a; s <= b; ++s) v.push_back({s, 0});
  return v;
}

// Changes only the version of slots already in order, wherever they stand; their positions stay. A
// later call naming the same slot overrides an earlier one.
void Since(std::vector<FileSlot>& order, int version, std::initializer_list<std::pair<int, int>> ranges) {
  for (auto [a, b] : ranges)
    for (FileSlot& f : order)
      if (f.slot >= a && f.slot <= b) f.since = version;
}

// The table is built once, on the first call, and the returned reference stays valid. An unknown
// domain makes at() throw, so callers check the domain first or pass a fixed one.
const Layout& GetLayout(int domain) {
  static const std::map<int, Layout> layouts = [] {
    std::map<int, Layout> m;
    Layout nbx;
    nbx.current = 34;
    // Slot 90 is in no range, so it is neither written nor read, and a loaded profile keeps the 0
    // it was constructed with.
    nbx.order = Ranges({{0, 1}, {61, 61}, {2, 3}, {62, 65}, {4, 4}, {66, 66}, {5, 23}, {67, 68}, {24, 24},
                        {69, 70}, {25, 28}, {71, 71}, {29, 32}, {72, 74}, {33, 33}, {75, 89}, {91, 107},
                        {39, 39}, {108, 122}, {126, 128}, {124, 125}, {123, 123}, {34, 38}, {129, 129},
                        {40, 44}, {130, 147}, {45, 48}, {148, 151}, {164, 174}, {152, 163}, {49, 60}});
    Since(nbx.order, 1, {{50, 50}, {142, 147}});
    Since(nbx.order, 2, {{55, 55}, {129, 129}});
    Since(nbx.order, 3, {{67, 68}});
    Since(nbx.order, 4, {{164, 170}});
    Since(nbx.order, 6, {{0, 1}});
    Since(nbx.order, 7, {{29, 31}});
    Since(nbx.order, 8, {{116, 116}});
    Since(nbx.order, 9, {{4, 8}, {13, 17}, {40, 40}, {45, 48}, {61, 61}, {65, 66}, {79, 79}, {85, 85}, {94, 94},
                         {100, 100}, {106, 106}, {171, 174}});
    Since(nbx.order, 10, {{32, 32}, {58, 59}, {72, 72}});
    Since(nbx.order, 11, {{53, 53}, {153, 154}});
    Since(nbx.order, 12, {{41, 41}, {60, 60}, {135, 138}});
    Since(nbx.order, 14, {{33, 33}});
    Since(nbx.order, 15, {{2, 2}});
    Since(nbx.order, 16, {{73, 73}});
    Since(nbx.order, 17, {{3, 3}});
    Since(nbx.order, 20, {{74, 74}});
    Since(nbx.order, 22, {{24, 28}, {69, 70}});
    Since(nbx.order, 23, {{71, 71}});
    Since(nbx.order, 24, {{155, 160}});
    Since(nbx.order, 25, {{18, 18}});
    Since(nbx.order, 26, {{161, 163}});
    Since(nbx.order, 27, {{19, 19}});
    Since(nbx.order, 28, {{20, 20}});
    Since(nbx.order, 33, {{9, 12}});
    Since(nbx.order, 34, {{42, 44}, {139, 141}});
    // Each range ends at version 33 or earlier, so the current version 34 has no filler. Two
    // entries for one slot cover adjoining versions: after slot 115 there is one value up to
    // version 4 and four from version 5 to 33.
    nbx.obsolete = {{66, 1, 18, 33},  {16, 5, 21, 33}, {23, 2, 0, 33},  {31, 1, 18, 33}, {77, 1, 0, 33},
                    {83, 1, 18, 33},  {91, 1, 0, 33},  {97, 1, 0, 33},  {105, 1, 0, 8},  {106, 4, 9, 33},
                    {115, 1, 0, 4},   {115, 4, 5, 33}, {123, 11, 5, 33}, {134, 5, 0, 0},  {142, 4, 1, 33},
                    {152, 2, 0, 10}};
    nbx.passwordSince = 32;
    // A version 31 archive has password data in the same places as version 32, so its bytes must
    // be consumed even though they are not kept; otherwise all later fields would be read from the
    // wrong position.
    nbx.passwordDiscarded = 31;
    nbx.slot53FromSlot52 = true;
    nbx.slot153SetBelow11 = true;
    m[RightsNbx] = nbx;

    Layout yrt;
    yrt.current = 34;
    yrt.order = Ranges({{0, 28}, {61, 61}, {29, 55}, {62, 63}, {65, 67}, {64, 64}, {68, 69}, {56, 60}});
    Since(yrt.order, 1, {{50, 50}});
    Since(yrt.order, 2, {{55, 55}});
    Since(yrt.order, 6, {{0, 1}});
    Since(yrt.order, 7, {{29, 31}});
    Since(yrt.order, 9, {{62, 63}, {65, 67}});
    Since(yrt.order, 10, {{32, 32}, {58, 59}});
    Since(yrt.order, 11, {{53, 53}});
    Since(yrt.order, 12, {{41, 41}, {60, 60}});
    Since(yrt.order, 14, {{33, 33}});
    Since(yrt.order, 15, {{2, 2}});
    Since(yrt.order, 17, {{3, 3}});
    Since(yrt.order, 19, {{17, 17}, {36, 36}, {39, 40}});
    Since(yrt.order, 22, {{24, 26}});
    Since(yrt.order, 23, {{61, 61}});
    Since(yrt.order, 25, {{18, 18}});
    Since(yrt.order, 27, {{19, 19}});
    Since(yrt.order, 28, {{20, 20}});
    Since(yrt.order, 29, {{45, 48}});
    Since(yrt.order, 30, {{27, 28}, {64, 64}, {68, 69}});
    Since(yrt.order, 33, {{9, 12}});
    Since(yrt.order, 34, {{42, 44}});
    yrt.obsolete = {{23, 2, 0, 33}};
    // With passwordDiscarded left at -1, which no accepted version equals, password data starts at
    // version 32 here and nothing is discarded.
    yrt.passwordSince = 32;
    yrt.slot53FromSlot52 = true;
    m[RightsYrt] = yrt;

    Layout zrt;
    zrt.current = 3;
    zrt.order = Ranges({{0, 22}});
    Since(zrt.order, 2, {{19, 20}});
    zrt.passwordSince = 3;
    m[RightsZrt] = zrt;

    Layout zod;
    zod.current = 2;
    zod.order = Ranges({{0, 8}});
    zod.passwordSince = 2;
    m[RightsZod] = zod;

    Layout qzm;
    qzm.current = 0;
    qzm.order = Ranges({{0, 0}});
    // Also removes the user-card flag, so a user record in this domain consists of its four
    // strings alone.
    qzm.hasPasswords = false;
    m[RightsQzm] = qzm;
    return m;
  }();
  return layouts.at(domain);
}

// Walks the layout once for either direction, so writing and reading can't disagree about the
// order. The rights vector must already have the domain's full slot count, because it is indexed
// unchecked. When loading, slots absent from the version keep the value they had.
void SerializeSlots(Archive& ar, const Layout& l, int version, std::vector<std::int32_t>& rights) {
  std::int32_t slot52 = 0;
  for (const FileSlot& f : l.order) {
    if (version >= f.since) {
      std::int32_t v = 0;
      if (ar.IsStoring()) {
        ar << rights[f.slot];
      } else {
        ar >> v;
        rights[f.slot] = v;
        if (f.slot == 52) slot52 = v;
      }
    }
    // Filler is tested separately from the slot's own version, as its place in the stream is fixed
    // by the slot's position in order and not by whether the slot was stored.
    for (const Obsolete& o : l.obsolete) {
      if (o.afterSlot != f.slot || version < o.from || version > o.to) continue;
      for (int i = 0; i < o.count; ++i) {
        std::int32_t v = 0;
        if (ar.IsStoring())
          ar << v;
        else
          ar >> v;
      }
    }
  }
  // Slots 53 and 153 are stored from version 11 on. For an older archive they are derived after
  // the loop: 53 takes the value read for slot 52, and 153 is set to 1 where the layout asks for
  // it.
  if (ar.IsLoading() && version < 11) {
    if (l.slot153SetBelow11) rights[153] = 1;
    if (l.slot53FromSlot52) rights[53] = slot52;
  }
}

// Governs both the administrator's data and each user's password data, so one version has both or
// neither. For the first domain version 30 gives false; 31, 32 and later give true.
bool HasAdminPassword(const Layout& l, int version) {
  return l.hasPasswords && (version >= l.passwordSince || version == l.passwordDiscarded);
}

// Writes version, profile count, profiles, administrator data if present, user count and users.
// ReadArchive takes them in the same order, so a change here needs its match there. On -1 the
// output buffer is left as it was.
int WriteArchive(int domain, int version, const CProfileList& profiles, const CUserList& users, CBuffer& out) {
  if (!IsValidRightsDomain(domain)) return -1;
  const Layout& l = GetLayout(domain);
  if (version < 0 || version > l.current) return -1;
  try {
    MemoryFile file(1024);
    {
      Archive ar(file, Archive::store, 4096);
      ar << static_cast<std::int32_t>(version);
      ar << static_cast<std::int32_t>(profiles.size());
      for (const CProfile* p : profiles) {
        ar << p->m_name << p->m_description << p->m_comments;
        std::vector<std::int32_t> rights = p->m_rights;
        // Works on a copy: a short vector is padded with zeros and a long one cut to the slot
        // count, while the caller's profile stays unchanged.
        rights.resize(GetRightsSlotCount(domain), 0);
        SerializeSlots(ar, l, version, rights);
      }
      if (HasAdminPassword(l, version)) ar.WriteByteString(GetAdministratorPasswordData());
      ar << static_cast<std::int32_t>(users.size());
      for (const CUser* u : users) {
        ar << u->m_login << u->m_detailedName << u->m_description << u->m_profileName;
        if (l.hasPasswords) {
          if (HasAdminPassword(l, version)) ar.WriteByteString(u->m_passwordData);
          ar << u->m_userCard;
        }
      }
      // The archive writes through its own buffer, so it is closed and destroyed before the memory
      // file's contents are taken below.
      ar.Close();
    }
    out = CBuffer(file.Data(), file.Size());
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

// Reads into fresh lists and hands them over only when the whole archive was read.
int ReadArchive(int domain, const CBuffer& archive, CProfileList& profiles, CUserList& users) {
  // This lookup is outside the try block, so the domain must be valid on entry.
  const Layout& l = GetLayout(domain);
  CProfileList newProfiles;
  CUserList newUsers;
  std::string adminData;
  bool hasAdmin = false;
  try {
    MemoryFile file(archive.Data(), archive.Size());
    Archive ar(file, Archive::load, 4096);
    std::int32_t version = 0, count = 0;
    ar >> version;
    // A newer number is read with the current layout, for example 40 as 34. The last domain has a
    // single layout, so its stored number is ignored.
    if (version > l.current || domain == RightsQzm) version = l.current;
    if (version < 0) version = 0;
    ar >> count;
    for (std::int32_t i = 0; i < count; ++i) {
      auto* p = new CProfile(static_cast<deviceRightsType>(domain));
      // The profile joins the list before its fields are read, so the handler below frees it if
      // one of those reads throws. Users are handled the same way.
      newProfiles.push_back(p);
      ar >> p->m_name >> p->m_description >> p->m_comments;
      SerializeSlots(ar, l, version, p->m_rights);
    }
    if (HasAdminPassword(l, version)) {
      ar.ReadByteString(adminData);
      hasAdmin = true;  // a version that reads and discards it leaves it empty
      if (version < l.passwordSince) {
        SafeErase(adminData.data(), adminData.size());
        adminData.clear();
      }
    }
    ar >> count;
    for (std::int32_t i = 0; i < count; ++i) {
      auto* u = new CUser;
      newUsers.push_back(u);
      ar >> u->m_login >> u->m_detailedName >> u->m_description >> u->m_profileName;
      if (l.hasPasswords) {
        if (HasAdminPassword(l, version)) {
          ar.ReadByteString(u->m_passwordData);
          if (version < l.passwordSince) u->m_passwordData.clear();
        }
        ar >> u->m_userCard;
      }
    }
  } catch (const std::exception&) {
    ClearProfiles(newProfiles);
    ClearUsers(newUsers);
    SafeErase(adminData.data(), adminData.size());
    return -1;
  }
  // From here on the caller's state changes. The old objects are deleted first, so pointers into
  // the previous lists become invalid, and the swap then hands over ownership of the new ones.
  ClearProfiles(profiles);
  profiles.swap(newProfiles);
  // An archive without administrator data leaves the stored value alone, whereas version 31
  // replaces it with an empty one.
  if (hasAdmin) SetAdministratorPasswordData(adminData);
  SafeErase(adminData.data(), adminData.size());
  ClearUsers(users);
  users.swap(newUsers);
  return 0;
}

int Writer(int domain, const CProfileList& profiles, const CUserList& users, CBuffer& out) {
  if (!IsValidRightsDomain(domain)) return -1;
  return WriteArchive(domain, GetLayout(domain).current, profiles, users, out);
}

}  // namespace

namespace rq {

// An export's parts as the card and the reader take them: the sealed form whole (a multiple of 8
// bytes and the 16-byte seal), the keys part records (or LKC2 blobs of records) that fill it exactly.
bool ExportPartsAreFramed(const CBuffer& data, const CBuffer& keys) {
  // The smallest accepted data part is 24 bytes: one 8-byte block and the seal. 32 and 40 also
  // pass, but 28 does not.
  if (data.Size() < 24 || (data.Size() - 16) % 8 != 0 || keys.IsEmpty()) return false;
  const unsigned char* p = keys.Data();
  const unsigned char* end = p + keys.Size();
  // The first byte tells the two forms apart. A plain record starting with 0x56 would claim a
  // length of at least 0x56000000, about 1.4 billion bytes.
  if (*p != 0x56) return RecordsFill(p, end);
  while (p != end) {  // LKC2 blobs: 0x56, the 4-byte big-endian length of the records, the records
    if (end - p < 5 || *p != 0x56) return false;
    std::size_t body = Be32(p + 1);
    p += 5;
    // Each blob's records must end exactly where its body ends, so a record can't run on into the
    // next blob. Once the first byte is 0x56, every following piece must be a blob too.
    if (body > static_cast<std::size_t>(end - p) || !RecordsFill(p, p + body)) return false;
    p += body;
  }
  return true;
}

int ReadProfilesAndUsersArchive(int domain, const CBuffer& archive, CProfileList& profiles, CUserList& users) {
  return IsValidRightsDomain(domain) ? ReadArchive(domain, archive, profiles, users) : -1;
}

}  // namespace rq

// Overwrites the buffer with zeros, then with 0xFF, then with bytes from std::rand. Afterwards the
// content is not zero, so callers must not rely on that, and the std::rand sequence has been
// reseeded. A null buffer or zero length does nothing.
void SafeErase(void* buffer, std::size_t length) {
  if (!buffer || !length) return;
  // Writing through volatile keeps the compiler from dropping stores to memory that is about to be
  // released.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  for (std::size_t i = 0; i < length; ++i) p[i] = 0x00;
  for (std::size_t i = 0; i < length; ++i) p[i] = 0xFF;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::size_t words = length / 4;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t r = static_cast<std::uint32_t>(std::rand());
    for (int b = 0; b < 4; ++b) p[w * 4 + b] = static_cast<unsigned char>(r >> (8 * b));
  }
  // One more random word covers the last one to three bytes; a length of 10 has two full words and
  // two bytes left.
  if (length % 4) {
    std::uint32_t r = static_cast<std::uint32_t>(std::rand());
    for (std::size_t b = 0; b < length % 4; ++b) p[words * 4 + b] = static_cast<unsigned char>(r >> (8 * b));
  }
}

bool IsValidRightsDomain(int domain) { return domain >= RightsNbx && domain <= RightsQzm; }

// Each count must exceed the highest slot in that domain's layout (174 and 69 for the first two),
// because SerializeSlots indexes by it. An invalid domain gives 0.
int GetRightsSlotCount(int domain) {
  static const int counts[] = {175, 70, 23, 9, 1};
  return IsValidRightsDomain(domain) ? counts[domain] : 0;
}

CProfile::CProfile(deviceRightsType domain) : m_rights(GetRightsSlotCount(domain), 0) {}

// The lists own their objects through plain pointers, so an object may be in only one list that is
// cleared this way.
void ClearUsers(CUserList& users) {
  for (CUser* u : users) delete u;
  users.clear();
}

void ClearProfiles(CProfileList& profiles) {
  for (CProfile* p : profiles) delete p;
  profiles.clear();
}

std::string GetAdministratorPasswordData() { return AdminPasswordData(); }
// The old value is wiped before the assignment, which may release or reuse its storage.
void SetAdministratorPasswordData(const std::string& data) {
  SafeErase(AdminPasswordData().data(), AdminPasswordData().size());
  AdminPasswordData() = data;
}


// The prefix is the size of the data part alone, low byte first, so 300 becomes 2C 01 00 00. The
// keys part has no length of its own and runs to the end of the file.
void MergeExportParts(const CBuffer& data, const CBuffer& keys, CBuffer& image) {
  std::uint32_t n = static_cast<std::uint32_t>(data.Size());
  unsigned char le[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                         static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
  image = CBuffer(le, 4) + data + keys;
}

// The inverse of MergeExportParts. On a bad prefix both outputs are empty, which callers detect by
// the empty data part.
void SplitExportParts(const unsigned char* bytes, std::size_t size, CBuffer& data, CBuffer& keys) {
  data = CBuffer();
  keys = CBuffer();
  if (size < 4) return;
  std::uint32_t n = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  // The size check above keeps size - 4 from wrapping around. With 30 bytes and a prefix of 24,
  // data gets 24 bytes and keys the last 2; a prefix of 26 leaves keys empty.
  if (n == 0 || n > size - 4) return;
  data = CBuffer(bytes + 4, n);
  keys = CBuffer(bytes + 4 + n, size - 4 - n);
}

int GetCurrentFileVersion(int domain) { return IsValidRightsDomain(domain) ? GetLayout(domain).current : -1; }

// Writing an older version loses what that version can't hold: at version 33 the first domain
// leaves out slots 42 to 44 and 139 to 141 but gains the zero filler.
int WriteProfilesAndUsersVersion(int domain, int version, const CProfileList& profiles, const CUserList& users,
                                 CBuffer& out) {
  return WriteArchive(domain, version, profiles, users, out);
}

// The digit passed by these wrappers is the domain number, which also indexes the slot counts, so
// it must match the order of the domain enum.
int WriteNbxProfilesAndUsers(const CProfileList& p, const CUserList& u, CBuffer& out) { return Writer(0, p, u, out); }
int WriteYrtProfilesAndUsers(const CProfileList& p, const CUserList& u, CBuffer& out) { return Writer(1, p, u, out); }
int WriteZrtProfilesAndUsers(const CProfileList& p, const CUserList& u, CBuffer& out) { return Writer(2, p, u, out); }
int WriteZodProfilesAndUsers(const CProfileList& p, const CUserList& u, CBuffer& out) { return Writer(3, p, u, out); }
int WriteQzmProfilesAndUsers(const CProfileList& p, const CUserList& u, CBuffer& out) { return Writer(4, p, u, out); }
int ReadNbxProfilesAndUsers(const CBuffer& a, CProfileList& p, CUserList& u) { return ReadArchive(0, a, p, u); }
int ReadYrtProfilesAndUsers(const CBuffer& a, CProfileList& p, CUserList& u) { return ReadArchive(1, a, p, u); }
int ReadZrtProfilesAndUsers(const CBuffer& a, CProfileList& p, CUserList& u) { return ReadArchive(2, a, p, u); }
int ReadZodProfilesAndUsers(const CBuffer& a, CProfileList& p, CUserList& u) { return ReadArchive(3, a, p, u); }
int ReadQzmProfilesAndUsers(const CBuffer& a, CProfileList& p, CUserList& u) { return ReadArchive(4, a, p, u); }
