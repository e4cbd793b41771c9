// ZOD key pools of the card stand-in.
#include "platform/pkcs11/zod.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "cardimpl.h"
#include "platform/base/paths.h"

namespace nbx::pkcs11 {
namespace {

namespace fs = std::filesystem;

// A folder that cannot be opened gives an empty list, since the error code turns the iterator into
// an end iterator instead of throwing. Count and Draw then see the pool as empty.
std::vector<fs::path> KeyFiles(const ZodPool& p) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(paths::fromSystem(p.folder), ec))
    if (e.is_regular_file(ec)) files.push_back(e.path());
  // Directory order is unspecified; sorting makes Draw use the files up in path order.
  std::sort(files.begin(), files.end());
  return files;
}

// Sort key for the announcements in Set: DES3, then AES of whatever size, then other types with
// sizes up to 16 ahead of larger ones.
int Rank(std::uint32_t type, std::uint32_t size) {
  if (type == CKK_DES3) return 0;
  if (type == CKK_AES) return 1;
  return size <= 16 ? 2 : 3;
}

}  // namespace

void ZodPools::Set(int mode, std::vector<ZodPool> pools, ZodHooks hooks) {
  {
    // The lock ends before the hooks run: mu_ is not recursive, so a hook calling Loaded() or
    // Mode() under it would deadlock.
    std::lock_guard<std::mutex> g(mu_);
    mode_ = mode;
    pools_ = std::move(pools);
    hooks_ = std::move(hooks);
    loaded_ = true;
  }
  if (mode == 1) {
    for (const ZodPool& p : pools_) {
      std::size_t n = Count(p);
      // With a lowThreshold of 5, no files give event 3, 1 to 5 files give event 2, and 6 or more
      // give event 1.
      int ev = n == 0 ? 3 : n <= p.lowThreshold ? 2 : 1;
      if (hooks_.event) hooks_.event(ev, mode, p, "");
    }
    return;
  }
  std::vector<const ZodPool*> order;
  for (const ZodPool& p : pools_) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const ZodPool* a, const ZodPool* b) {
    if (a->token != b->token) return !a->token;
    return Rank(a->keyType, a->keySize) < Rank(b->keyType, b->keySize);
  });
  for (const ZodPool* p : order)
    if (hooks_.event) hooks_.event(1, mode, *p, "");
}

bool ZodPools::Loaded() const {
  std::lock_guard<std::mutex> g(mu_);
  return loaded_;
}

int ZodPools::Mode() const {
  std::lock_guard<std::mutex> g(mu_);
  return mode_;
}

std::size_t ZodPools::Count(const ZodPool& p) const { return KeyFiles(p).size(); }

void ZodPools::Status() {
  if (!Loaded()) return;
  std::vector<const ZodPool*> order;
  for (const ZodPool& p : pools_) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(), [](const ZodPool* a, const ZodPool* b) { return !a->token && b->token; });
  // Unlike Set in mode 1, a pool above its threshold raises no event here.
  for (const ZodPool* p : order) {
    std::size_t n = Count(*p);
    if (n == 0 && hooks_.event) hooks_.event(3, mode_, *p, "");
    else if (n <= p->lowThreshold && hooks_.event) hooks_.event(2, mode_, *p, "");
  }
}

// Tries the pool's files in order until one loads, using up each file it tries. If none loads, the
// result is the last reloadKey error, or CKR_FUNCTION_FAILED when no file got that far.
CK_RV ZodPools::Draw(CK_SESSION_HANDLE s, CK_KEY_TYPE type, CK_ULONG size, bool token, CK_ATTRIBUTE_PTR tmpl,
                     CK_ULONG count, CK_OBJECT_HANDLE_PTR out) {
  if (!Loaded()) return CKR_FUNCTION_FAILED;
  const ZodPool* pool = nullptr;
  for (const ZodPool& p : pools_)
    if (p.keyType == type && p.keySize == size && p.token == token) pool = &p;
  if (!pool) {
    for (const ZodPool& p : pools_)  // the LKC2 pools carry no token flag
      if (p.keyType == type && p.keySize == size && !pool) pool = &p;
  }
  if (!pool) return CKR_FUNCTION_FAILED;
  // The hooks are used only as a pair. The lock spans listing, loading, removal and the final
  // count, so event 4 is raised while it is held and the level events after its release.
  const bool locks = hooks_.lock && hooks_.unlock;
  if (locks) hooks_.lock();
  CK_RV rv = CKR_FUNCTION_FAILED;
  std::size_t left = 0;
  for (const fs::path& f : KeyFiles(*pool)) {
    std::ifstream in(f, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::string shown = f.string();
    // Skipping the file leaves rv as it was, so the loop moves on to the next one. Files from
    // writeZodKeyFile start with 'N' (0x4E) and do not match.
    if (!bytes.empty() && bytes[0] == 0x56) {
      std::string text = "File " + shown + " is LKC2 format";
      if (hooks_.event) hooks_.event(4, mode_, *pool, text.c_str());
    } else {
      rv = detail::reloadKey(s, bytes.data(), bytes.size(), tmpl, count, false, out);
      if (rv != CKR_OK) {
        std::string text = "File " + shown + " : Invalid File";
        if (hooks_.event) hooks_.event(4, mode_, *pool, text.c_str());
      }
    }
    detail::wipeBytes(bytes.data(), bytes.size());
    std::error_code ec;
    fs::remove(f, ec);
    if (rv == CKR_OK) break;
  }
  if (rv == CKR_OK) left = Count(*pool);
  if (locks) hooks_.unlock();
  if (rv == CKR_OK && hooks_.event) {
    // Equality reports the low level as it is reached, not on each later draw: with a threshold of
    // 5, leaving 5 raises event 2 and leaving 4 raises nothing.
    if (left == 0) hooks_.event(3, mode_, *pool, "");
    else if (left == pool->lowThreshold) hooks_.event(2, mode_, *pool, "");
  }
  return rv;
}

CK_RV writeZodKeyFile(const std::string& path, CK_KEY_TYPE type, const unsigned char* value, std::size_t size) {
  std::vector<unsigned char> plain;
  auto put = [&](std::uint32_t x) {
    for (int sh = 24; sh >= 0; sh -= 8) plain.push_back(static_cast<unsigned char>(x >> sh));
  };
  // Each attribute is a big-endian 32-bit type and length, then its value. For a 16-byte key the
  // two fixed attributes take 24 bytes and the CKA_VALUE header 8, so body holds 48.
  put(CKA_CLASS), put(4), put(CKO_SECRET_KEY);
  put(CKA_KEY_TYPE), put(4), put(static_cast<std::uint32_t>(type));
  put(CKA_VALUE), put(static_cast<std::uint32_t>(size));
  detail::Secret body(plain.size() + size);
  std::memcpy(body.data(), plain.data(), plain.size());
  std::memcpy(body.data() + plain.size(), value, size);
  detail::Secret kek, wrapped;
  CK_RV rv = detail::trustedValue(kek);
  if (rv != CKR_OK) return rv;
  // Wrapping comes before the file is opened, so a failure here leaves an existing file untouched.
  if ((rv = detail::kwpWrap(kek, body.data(), body.size(), wrapped)) != CKR_OK) return rv;
  std::ofstream out(paths::fromSystem(path), std::ios::binary | std::ios::trunc);
  out.write("NBXK", 4);
  out.write(reinterpret_cast<const char*>(wrapped.data()), static_cast<std::streamsize>(wrapped.size()));
  return out ? CKR_OK : CKR_DEVICE_ERROR;
}

}  // namespace nbx::pkcs11
