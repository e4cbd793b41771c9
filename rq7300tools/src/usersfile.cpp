// The users-and-profiles file: the domain's archive padded, enciphered with the domain's rights
// encryption key and sealed with its rights signature key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "dravit/dravit.h"
#include "kelvet/keyprofile.h"
#include "kelvet/pkcscontext.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/tools/tools.h"
#include "rq7300tools/rq7300tools.h"
#include "fileforms.h"
#include "rq_internal.h"
#include "rq_keys.h"

namespace {

// Reads and writes the sealed users-and-profiles file and replaces its keys at each save. Writing
// pads the archive, enciphers it and appends a signature over the ciphertext; reading finds the
// signature key that reproduces the seal, then the encryption key with the same mark. A save makes
// the new pair beside the old, writes the file, and only then destroys the old pair, so the file
// on disk has its keys at each step. Keys left by an interrupted save are removed at the next
// successful read.
bool IsPrivateKey(CCryptoSession& session, CK_OBJECT_HANDLE h) {
  CK_BBOOL v = CK_FALSE;
  CK_ATTRIBUTE q{CKA_PRIVATE, &v, sizeof v};
  CPkcsContext* ctx = CPkcsContext::GetInstancePkcsContext();
  // A key whose attribute cannot be read counts as private. RestoreProfilesAndUsersFromFile
  // destroys only keys that are not private, so doubt keeps the key.
  return !ctx || ctx->C_GetAttributeValue(static_cast<unsigned long>(session), h, &q, 1) != CKR_OK || v == CK_TRUE;
}

CBuffer Pad(const CBuffer& p) {
  // n runs from 1 to 8 and is never 0: 13 bytes get 3 more, and 16 bytes get a full 8.
  std::size_t n = 8 - p.Size() % 8;
  return p + CBuffer(nullptr, n, static_cast<int>(n));
}

}  // namespace

std::string GetUsersAndProfilesFilePath() {
  std::string folder = nbx::paths::join(nbx::tools::GetVeldmarkCommonDirectory(0, 0), "UsersAndProfiles");
  std::error_code ec;
  // The error_code form does not throw; a folder that cannot be examined counts as missing and is
  // created. An empty path tells callers that this failed, after the message has been shown.
  if (!std::filesystem::is_directory(folder, ec) && !nbx::paths::makeDirs(folder)) {
    rq::RqText::message(IDS_CREATE_FOLDER_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {folder});
    return {};
  }
  return nbx::paths::join(folder, rq::RqText::text(IDS_USERS_FILE));
}

int EncodeProfilesAndUsersWithKeys(CCryptoSession& session, const CProfileList& profiles, const CUserList& users,
                                   int domain, const CCryptoKey& encryption, const CCryptoKey& signature,
                                   CBuffer& out) {
  CBuffer archive;
  if (WriteProfilesAndUsersVersion(domain, GetCurrentFileVersion(domain), profiles, users, archive) != 0) return -1;
  try {
    CKeyProfile cipherProfile(KeyCipherLocalFile, NoEnv);
    CKeyProfile signProfile(KeyIntegrityLocalFile, NoEnv);
    CK_MECHANISM cipher = cipherProfile.Cipher();
    CK_MECHANISM sign = signProfile.Sign();
    CBuffer padded = Pad(archive);
    // The plain archive is wiped once its padded copy exists, and that copy once it has been
    // enciphered.
    SafeErase(archive.Data(), archive.Size());
    CBuffer c, t;
    session.Encrypt(cipher, encryption, padded, c);
    SafeErase(padded.Data(), padded.Size());
    // The seal covers the ciphertext, so a reader can check it before deciphering anything. It
    // goes last because DecodeWithKeys takes the final 16 bytes as the seal.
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
  // A missing key is not reported as an error by the find calls, so the handles are tested too.
  if (e1 || e2 || !enc.GetHandle() || !sig.GetHandle()) return -1;
  return EncodeProfilesAndUsersWithKeys(session, profiles, users, domain, enc, sig, out);
}

namespace rq {

int DecodeWithKeys(CCryptoSession& session, const CBuffer& sealed, int domain, const std::vector<CK_OBJECT_HANDLE>& sigs,
                   const std::vector<CK_OBJECT_HANDLE>& encs, CProfileList& profiles, CUserList& users,
                   std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE>* used) {
  if (!IsValidRightsDomain(domain) || sealed.Size() < 16) return -1;
  std::size_t offset = 0;
  // The last 16 bytes are the seal and the rest is ciphertext: a file of 120 bytes splits into 104
  // and 16. The size test above keeps the subtraction from wrapping round.
  CBuffer c(nullptr, sealed.Size() - 16), t(nullptr, 16);
  sealed.Get(offset, c);
  sealed.Get(offset, t);
  try {
    CKeyProfile cipherProfile(KeyCipherLocalFile, NoEnv);
    CKeyProfile signProfile(KeyIntegrityLocalFile, NoEnv);
    CK_MECHANISM cipher = cipherProfile.Cipher();
    CK_MECHANISM sign = signProfile.Sign();
    for (CK_OBJECT_HANDLE s : sigs) {
      CBuffer mine;
      try {
        session.Sign(sign, CCryptoKey(s), c, mine);
      } catch (const std::exception&) {
        continue;
      }
      if (mine.Size() != t.Size()) continue;
      unsigned char diff = 0;
      // Differences are gathered over all the bytes, so diff is 0 only when the whole seal
      // matches.
      for (std::size_t i = 0; i < t.Size(); ++i) diff |= mine.Data()[i] ^ t.Data()[i];
      if (diff) continue;
      // The seal is this key's: the file is read with the encryption key of the same save.
      const std::string mark = KeyMark(session, s);
      std::vector<CK_OBJECT_HANDLE> same;
      for (CK_OBJECT_HANDLE e : encs)
        if (KeyMark(session, e) == mark) same.push_back(e);
      // Unmarked keys have an empty mark and so match each other, which pairs them when the
      // signature key has none. If no encryption key shares the mark, each one is tried in turn.
      for (CK_OBJECT_HANDLE e : same.empty() ? encs : same) {
        CBuffer p;
        try {
          session.Decrypt(cipher, CCryptoKey(e), c, p);
        } catch (const std::exception&) {
          continue;
        }
        int r = rq::ReadProfilesAndUsersArchive(domain, p, profiles, users);
        SafeErase(p.Data(), p.Size());
        if (r == 0) {
          if (used) *used = {s, e};
          return 0;
        }
      }
      // Once a seal has matched, the remaining signature keys are not tried; the failure lies with
      // the encryption keys or the archive.
      return -1;
    }
  } catch (const std::exception&) {
  }
  return -1;
}

}  // namespace rq

int DecodeProfilesAndUsers(CCryptoSession& session, const CBuffer& sealed, int domain, CProfileList& profiles,
                           CUserList& users) {
  if (!IsValidRightsDomain(domain)) return -1;
  std::vector<CK_OBJECT_HANDLE> sigs, encs;
  if (!rq::FindAllKeysWithId(session, GetRightsSignatureLabel(domain), sigs) ||
      !rq::FindAllKeysWithId(session, GetRightsEncryptionLabel(domain), encs))
    return -1;
  return rq::DecodeWithKeys(session, sealed, domain, sigs, encs, profiles, users);
}

int RestoreProfilesAndUsersFromFile(CCryptoSession& session, int domain, CProfileList& profiles, CUserList& users) {
  std::string path = GetUsersAndProfilesFilePath();
  if (path.empty()) return -1;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // A missing file is success with the lists left as they were, so 0 does not prove that
    // something was loaded.
    if (errno == ENOENT) return 0;
    rq::RqText::message(IDS_FILE_OPEN_FAILED, nbx::ui::kMbOk | nbx::ui::kMbIconError, {path, std::strerror(errno)});
    return -1;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[8192];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells a partial
  // read from a complete one.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return -1;
  std::vector<CK_OBJECT_HANDLE> sigs, encs;
  if (!rq::FindAllKeysWithId(session, GetRightsSignatureLabel(domain), sigs) ||
      !rq::FindAllKeysWithId(session, GetRightsEncryptionLabel(domain), encs))
    return -1;
  std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> used;
  if (rq::DecodeWithKeys(session, CBuffer(bytes.data(), bytes.size()), domain, sigs, encs, profiles, users, &used) != 0)
    return -1;
  // Keys beside the pair the file is sealed with were left by a save that did not finish: they go.
  std::vector<CK_OBJECT_HANDLE> leftovers;
  for (CK_OBJECT_HANDLE h : sigs)
    if (h != used.first && !IsPrivateKey(session, h)) leftovers.push_back(h);
  for (CK_OBJECT_HANDLE h : encs)
    if (h != used.second && !IsPrivateKey(session, h)) leftovers.push_back(h);
  // The result is ignored because the lists are already loaded. A key that stays is found again at
  // the next read.
  rq::DestroyKeys(session, leftovers);
  return 0;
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
  // A save replaces an existing pair and never creates the first one, so both lists must hold a
  // key.
  if (oldSig.empty() || oldEnc.empty()) return -1;
  // Both new keys carry this save's mark, so a reader tells them from the old pair until the old goes.
  const std::string mark = rq::NewKeyMark(session);
  if (mark.empty()) return -1;
  CCryptoKey newSig = rq::GenerateMarkedRightsKey(session, domain, true, mark);
  CCryptoKey newEnc = rq::GenerateMarkedRightsKey(session, domain, false, mark);
  // Undoes the new keys on each failure up to the replacement of the file, and returns -1 so that
  // it can stand in a return statement. It must not be used after that, since the file then
  // depends on these keys.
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
  if (path.empty() || !nbx::files::replaceFile(path, rq::Bytes(sealed))) return dropNew();
  // The file is sealed with the new keys; an old key that cannot go now is removed at the next start.
  if (!rq::DestroyKeys(session, oldSig) || !rq::DestroyKeys(session, oldEnc)) return -1;
  // LKC2 cards: the new keys of the first slot go to every further slot.
  if (!CPkcsContext::IsLKC4()) {
    std::vector<CK_SLOT_ID> slotIds;
    // From the replacement of the file onward, -1 no longer means that nothing was saved: the new
    // file is already in place.
    if (!rq::ListSlots(slotIds)) return -1;
    if (slotIds.size() > 1) {
      CBuffer keys;
      // Keys are saved by label, so this has to follow the destruction of the old pair; otherwise
      // the blob would carry old and new keys together.
      if (SaveRightsKeysToBuffer(session, keys, domain, 0) != 0) return -1;
      // Starts at 1 because the first slot already holds the new pair.
      for (std::size_t i = 1; i < slotIds.size(); ++i) {
        try {
          CCryptoSession other(static_cast<int>(i));
          // The reload runs only when both destroy calls report a key gone. An exception on one
          // slot does not keep the loop from the next.
          if (DestroyRightsSignatureKey(other, domain) && DestroyRightsEncryptionKey(other, domain))
            RestoreKeysFromBufferToSlot(other, keys, static_cast<unsigned>(i));
        } catch (const std::exception&) {
        }
      }
    }
  }
  return 0;
}
