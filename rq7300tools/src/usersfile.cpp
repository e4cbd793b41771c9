// The users-and-profiles file: the archive of each domain at every version it had, padded,
// enciphered with the domain's rights encryption key and sealed with its rights signature key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "platform/archive/archive.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

using nbx::archive::Archive;
using nbx::archive::MemoryFile;

// One stored slot value and the version from which it is stored.
struct FileSlot {
  int slot;
  int since;
};
// Values read and discarded after a slot, in versions from..to.
struct Obsolete {
  int afterSlot;
  int count;
  int from;
  int to;
};

struct Layout {
  int current = 0;
  std::vector<FileSlot> order;
  std::vector<Obsolete> obsolete;
  bool hasPasswords = true;  // QZM: no password data, no user-card flag
  int passwordSince = 0;     // version from which password data is kept
  int passwordDiscarded = -1;  // a version whose password data is read and discarded
  bool slot53FromSlot52 = false;  // below version 11
  bool slot153SetBelow11 = false;
};

std::vector<FileSlot> Ranges(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<FileSlot> v;
  for (auto [a, b] : ranges)
    for (int s = a; s <= b; ++s) v.push_back({s, 0});
  return v;
}

void Since(std::vector<FileSlot>& order, int version, std::initializer_list<std::pair<int, int>> ranges) {
  for (auto [a, b] : ranges)
    for (FileSlot& f : order)
      if (f.slot >= a && f.slot <= b) f.since = version;
}

const Layout& GetLayout(int domain) {
  static const std::map<int, Layout> layouts = [] {
    std::map<int, Layout> m;
    Layout nbx;
    nbx.current = 34;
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
    nbx.obsolete = {{66, 1, 18, 33},  {16, 5, 21, 33}, {23, 2, 0, 33},  {31, 1, 18, 33}, {77, 1, 0, 33},
                    {83, 1, 18, 33},  {91, 1, 0, 33},  {97, 1, 0, 33},  {105, 1, 0, 8},  {106, 4, 9, 33},
                    {115, 1, 0, 4},   {115, 4, 5, 33}, {123, 11, 5, 33}, {134, 5, 0, 0},  {142, 4, 1, 33},
                    {152, 2, 0, 10}};
    nbx.passwordSince = 32;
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
    qzm.hasPasswords = false;
    m[RightsQzm] = qzm;
    return m;
  }();
  return layouts.at(domain);
}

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
  if (ar.IsLoading() && version < 11) {
    if (l.slot153SetBelow11) rights[153] = 1;
    if (l.slot53FromSlot52) rights[53] = slot52;
  }
}

bool HasAdminPassword(const Layout& l, int version) {
  return l.hasPasswords && (version >= l.passwordSince || version == l.passwordDiscarded);
}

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
    if (version > l.current || domain == RightsQzm) version = l.current;
    if (version < 0) version = 0;
    ar >> count;
    for (std::int32_t i = 0; i < count; ++i) {
      auto* p = new CProfile(static_cast<deviceRightsType>(domain));
      newProfiles.push_back(p);
      ar >> p->m_name >> p->m_description >> p->m_comments;
      SerializeSlots(ar, l, version, p->m_rights);
    }
    if (HasAdminPassword(l, version)) {
      ar.ReadByteString(adminData);
      hasAdmin = version >= l.passwordSince;
      if (!hasAdmin) adminData.clear();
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
  ClearProfiles(profiles);
  profiles.swap(newProfiles);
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

CBuffer Pad(const CBuffer& p) {
  std::size_t n = 8 - p.Size() % 8;
  return p + CBuffer(nullptr, n, static_cast<int>(n));
}

// Writes the bytes beside the file and puts them in its place once complete.
bool ReplaceFile(const std::string& path, const CBuffer& bytes) {
  std::string tmp = path + ".new";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = nbx::files::writeAll(fd, bytes.Data(), bytes.Size());
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

int GetCurrentFileVersion(int domain) { return IsValidRightsDomain(domain) ? GetLayout(domain).current : -1; }

int WriteProfilesAndUsersVersion(int domain, int version, const CProfileList& profiles, const CUserList& users,
                                 CBuffer& out) {
  return WriteArchive(domain, version, profiles, users, out);
}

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

std::string GetUsersAndProfilesFilePath() {
  std::string folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "UsersAndProfiles");
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) && !nbx::paths::makeDirs(folder)) {
    rq::Message(IDS_CREATE_FOLDER_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {folder});
    return {};
  }
  return nbx::paths::join(folder, rq::Text(IDS_USERS_FILE));
}

int EncodeProfilesAndUsersWithKeys(CCryptoSession& session, const CProfileList& profiles, const CUserList& users,
                                   int domain, const CCryptoKey& encryption, const CCryptoKey& signature,
                                   CBuffer& out) {
  CBuffer archive;
  if (Writer(domain, profiles, users, archive) != 0) return -1;
  try {
    CKeyProfile cipherProfile(KeyCipherLocalFile, NoEnv);
    CKeyProfile signProfile(KeyIntegrityLocalFile, NoEnv);
    CK_MECHANISM cipher = cipherProfile.Cipher();
    CK_MECHANISM sign = signProfile.Sign();
    CBuffer padded = Pad(archive);
    SafeErase(archive.Data(), archive.Size());
    CBuffer c, t;
    session.Encrypt(cipher, encryption, padded, c);
    SafeErase(padded.Data(), padded.Size());
    session.Sign(sign, signature, c, t);
    out = c + t;
    return 0;
  } catch (const std::exception&) {
    return -1;
  }
}

int EncodeProfilesAndUsers(CCryptoSession& session, const CProfileList& profiles, const CUserList& users, int domain,
                           CBuffer& out) {
  if (!IsValidRightsDomain(domain)) return -1;
  int e1 = 0, e2 = 0;
  CCryptoKey enc = FindRightsEncryptionKey(session, domain, e1);
  CCryptoKey sig = FindRightsSignatureKey(session, domain, e2);
  if (e1 || e2 || !enc.GetHandle() || !sig.GetHandle()) return -1;
  return EncodeProfilesAndUsersWithKeys(session, profiles, users, domain, enc, sig, out);
}

int DecodeProfilesAndUsers(CCryptoSession& session, const CBuffer& sealed, int domain, CProfileList& profiles,
                           CUserList& users) {
  if (!IsValidRightsDomain(domain)) return -1;
  if (sealed.Size() < 16) return -1;
  std::size_t offset = 0;
  CBuffer c(nullptr, sealed.Size() - 16), t(nullptr, 16);
  sealed.Get(offset, c);
  sealed.Get(offset, t);
  if (VerifyWithKey(session, c, t, GetRightsSignatureLabel(domain)) != 0) return -1;
  CBuffer p;
  if (DecipherWithKey(session, c, p, GetRightsEncryptionLabel(domain)) != 0) return -1;
  int r = ReadArchive(domain, p, profiles, users);
  SafeErase(p.Data(), p.Size());
  return r;
}

int RestoreProfilesAndUsersFromFile(CCryptoSession& session, int domain, CProfileList& profiles, CUserList& users) {
  std::string path = GetUsersAndProfilesFilePath();
  if (path.empty()) return -1;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    if (errno == ENOENT) return 0;
    rq::Message(IDS_FILE_OPEN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return -1;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return -1;
  return DecodeProfilesAndUsers(session, CBuffer(bytes.data(), bytes.size()), domain, profiles, users);
}

int SaveProfilesAndUsers(CCryptoSession& session, CProfileList& profiles, CUserList& users, int domain) {
  if (!IsValidRightsDomain(domain)) return -1;
  const char* sigLabel = GetRightsSignatureLabel(domain);
  const char* encLabel = GetRightsEncryptionLabel(domain);
  // The keys in force: the new pair is made beside them under the same labels, and they are destroyed
  // only once the new file is in place.
  std::vector<CK_OBJECT_HANDLE> oldSig, oldEnc;
  if (!rq::FindAllKeysWithId(session, sigLabel, oldSig) || !rq::FindAllKeysWithId(session, encLabel, oldEnc))
    return -1;
  if (oldSig.empty() || oldEnc.empty()) return -1;
  CCryptoKey newSig = GenerateRightsSignatureKey(session, domain);
  CCryptoKey newEnc = GenerateRightsEncryptionKey(session, domain);
  auto dropNew = [&] {
    try {
      if (newSig.GetHandle()) session.Destroy(newSig);
      if (newEnc.GetHandle()) session.Destroy(newEnc);
    } catch (const std::exception&) {
    }
    return -1;
  };
  if (!newSig.GetHandle() || !newEnc.GetHandle()) return dropNew();
  CBuffer sealed;
  if (EncodeProfilesAndUsersWithKeys(session, profiles, users, domain, newEnc, newSig, sealed) != 0) return dropNew();
  std::string path = GetUsersAndProfilesFilePath();
  if (path.empty() || !ReplaceFile(path, sealed)) return dropNew();
  try {
    for (CK_OBJECT_HANDLE h : oldSig) {
      CCryptoKey k(h);
      session.Destroy(k);
    }
    for (CK_OBJECT_HANDLE h : oldEnc) {
      CCryptoKey k(h);
      session.Destroy(k);
    }
  } catch (const std::exception&) {
    // The file is sealed with the new keys; an old key left over is found after them no more
    // reliably, so report the failure.
    return -1;
  }
  // LKC2 cards: the new keys of the first slot go to every further slot.
  if (!CPkcsContext::IsLKC4()) {
    std::vector<CK_SLOT_ID> slotIds;
    if (!rq::ListSlots(slotIds)) return -1;
    if (slotIds.size() > 1) {
      CBuffer keys;
      if (SaveRightsKeysToBuffer(session, keys, domain, 0) != 0) return -1;
      for (std::size_t i = 1; i < slotIds.size(); ++i) {
        try {
          CCryptoSession other(static_cast<int>(i));
          if (DestroyRightsSignatureKey(other, domain) && DestroyRightsEncryptionKey(other, domain))
            RestoreKeysFromBufferToSlot(other, keys, static_cast<unsigned>(i));
        } catch (const std::exception&) {
        }
      }
    }
  }
  return 0;
}
