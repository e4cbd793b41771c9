/*
 * Stores and loads graphs of objects as a little-endian byte stream over a File, through one
 * buffer that serves a single direction per archive. Short values move straight between the caller
 * and the buffer; when it runs out, the slow paths check the state, then flush or refill. Classes
 * and objects share one sequence of numbers, given in stream order, so that a repeated pointer
 * becomes a back reference and loading rebuilds the same numbers in loadArray_. Both sides must
 * therefore number a class before its object, and an object before its contents. Errors leave as
 * ArchiveException; Close() or Abort() ends the use of the File.
 */
#include "platform/archive/archive.h"

#include <algorithm>
#include <bit>

#include "platform/base/text.h"
#include "platform/base/time.h"

namespace nbx::archive {
namespace {

// The first word of a reference selects its form: 0 is null, 0xFFFF starts a full class record,
// 0x7FFF says that a 32-bit tag follows. Otherwise the top bit tells a class index from an object
// index.
constexpr std::uint16_t kNullTag = 0;
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
constexpr std::uint32_t kBigClassTag = 0x80000000u;
constexpr std::size_t kChunk = 64 * 1024;

using detail::isAscii;

// Copies n bytes to `d` and tells whether they are all ASCII; short ones in a few whole words.
inline bool copyAscii(std::uint8_t* d, const char* s, std::size_t n) {
  // Two words that may overlap cover any length from 8 to 16: for n = 11 they hold bytes 0-7 and
  // 3-10. The mask tests the top bit of each byte, which ASCII leaves clear.
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
  }
  if (n > 16) {
    std::memcpy(d, s, n);
    return isAscii(std::string_view(s, n));
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) {
    d[i] = static_cast<std::uint8_t>(s[i]);
    any |= static_cast<unsigned char>(s[i]);
  }
  return (any & 0x80u) == 0;
}

static_assert(std::endian::native == std::endian::little, "the stored format is little-endian");

}  // namespace

namespace detail {

// Finds the slot holding `p`, or the first empty one on its path, beginning just after `home`. The
// mask works only for power-of-two sizes: with 16 slots, position 14 + 2 wraps to 0. The loop has
// no other exit, so the table must keep an empty slot.
PointerIndex::Slot& PointerIndex::probeFurther(const void* p, std::size_t home) const {
  const std::size_t mask = slots_.size() - 1;
  // An odd step: the runs visit every slot in turn, and the table is never more than half full.
  const std::size_t step = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(p) * kMix) >> 32) | 1;
  Slot* s = const_cast<Slot*>(slots_.data());
  for (std::size_t start = home, j = 1;; start += step, j = 0) {
    for (; j < kRun; ++j) {
      Slot& t = s[(start + j) & mask];
      if (t.key == p || t.key == nullptr) return t;
    }
  }
}

namespace {
// The largest slot array a finished index of this thread left: the next index grows into it, so
// that its pages, already in memory, are not faulted in again for every archive.
thread_local std::vector<PointerIndex::Slot> t_spare;
}  // namespace

PointerIndex::~PointerIndex() {
  if (keepSpare_ && slots_.capacity() > t_spare.capacity()) t_spare.swap(slots_);
}

void PointerIndex::grow() { rehash(slots_.empty() ? firstSize_ : slots_.size() * 2); }

// Makes room for `more` keys while staying at most half full. With 64 slots, 10 used and 100 more,
// the bound is 222, so the size doubles to 256.
void PointerIndex::reserve(std::size_t more) {
  std::size_t size = slots_.empty() ? firstSize_ : slots_.size();
  while (size < 2 * (used_ + more + 1)) size *= 2;
  if (size > slots_.size()) rehash(size);
}

// Moves the entries into an array of `size` slots, which must be a power of two. Slot references
// taken earlier are invalid afterwards.
void PointerIndex::rehash(std::size_t size) {
  std::vector<Slot> old;
  old.swap(slots_);
  if (keepSpare_ && t_spare.capacity() >= size) slots_.swap(t_spare);
  // Clears the spare array's former entries as well, since they belong to an index that is gone.
  slots_.assign(size, {nullptr, 0});
  // The shift leaves as many top bits of a 64-bit value as a slot number needs: 1024 slots give
  // 54, hence 10 bits.
  shift_ = 64 - std::countr_zero(size);
  used_ = 0;
  for (const Slot& s : old)
    if (s.key != nullptr) add(probe(s.key), s.key, s.index);
}

}  // namespace detail

// Here -1 stands for "no time" and becomes the null status; ToSeconds() turns every status but
// valid back into -1.
OleDateTime OleDateTime::FromSeconds(std::int64_t seconds) {
  if (seconds == -1) return {null, 0.0};
  return {valid, nbx::time::toOleDate(seconds)};
}

std::int64_t OleDateTime::ToSeconds() const { return status == valid ? nbx::time::fromOleDate(date) : -1; }

Archive::Archive(File& file, unsigned mode, std::size_t bufferSize)
    : file_(&file),
      loading_((mode & load) != 0),
      flushOnDelete_((mode & bNoFlushOnDelete) == 0),
      bufSize_(std::max<std::size_t>(bufferSize, 64)),
      fileName_(file.GetFilePath()) {
  buf_ = std::make_unique<std::uint8_t[]>(bufSize_);
  if (loading_) {
    // An empty window makes the first read go through refill().
    rcur_ = rend_ = buf_.get();
    loadArray_.push_back({nullptr, 0});  // index 0: the null reference
  } else {
    wcur_ = buf_.get();
    wend_ = buf_.get() + bufSize_;
  }
}

// Errors of the last flush are swallowed, because an exception leaving a destructor ends the
// program; call Close() first to see them. A loading archive does not give its unread bytes back
// here, as Close() does.
Archive::~Archive() {
  if (file_ == nullptr) return;
  if (!loading_ && flushOnDelete_) {
    try {
      Flush();
    } catch (...) {
    }
  }
  Abort();
}

// Uses the name saved at construction, so it also works after the file pointer is dropped. It must
// not return: callers go on as if their check had held.
void Archive::fail(ArchiveException::Cause cause) const { throw ArchiveException(cause, fileName_); }

void Archive::checkReadable() const {
  if (file_ == nullptr) fail(ArchiveException::genericException);
  if (!loading_) fail(ArchiveException::writeOnly);
}

void Archive::checkWritable() const {
  if (file_ == nullptr) fail(ArchiveException::genericException);
  if (loading_) fail(ArchiveException::readOnly);
}

// ---- raw bytes ----

void Archive::writeSlow(const void* data, std::size_t n) {
  // The inline fast paths skip this check. They depend on a closed archive having no room, which
  // sends it here.
  checkWritable();
  auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t room = static_cast<std::size_t>(wend_ - wcur_);
  if (n <= room) {
    std::memcpy(wcur_, p, n);
    wcur_ += n;
    return;
  }
  // Fills the buffer to the brim before flushing, so the bytes keep their order. With a 4096-byte
  // buffer, 100 bytes of room and n = 5000, 100 are copied and the remaining 4900 go directly to
  // the file; with n = 300, the remaining 200 start the emptied buffer.
  std::memcpy(wcur_, p, room);
  wcur_ += room;
  p += room;
  n -= room;
  Flush();
  if (n >= bufSize_) {
    file_->Write(p, n);
  } else {
    std::memcpy(wcur_, p, n);
    wcur_ += n;
  }
}

void Archive::Write(const void* data, std::size_t n) {
  if (n == 0) return;
  if (static_cast<std::size_t>(wend_ - wcur_) >= n) {
    std::memcpy(wcur_, data, n);
    wcur_ += n;
  } else {
    writeSlow(data, n);
  }
}

// Moves the unread bytes to the front and reads behind them, so pointers into the buffer do not
// survive the call. A result of 0 means that nothing was added.
std::size_t Archive::refill() {
  std::size_t left = static_cast<std::size_t>(rend_ - rcur_);
  std::uint8_t* b = buf_.get();
  if (left > 0 && rcur_ != b) std::memmove(b, rcur_, left);
  std::size_t got = file_->Read(b + left, bufSize_ - left);
  rcur_ = b;
  rend_ = b + left + got;
  return got;
}

// Returns fewer than n bytes only when the file gives no more; ReadExact() turns that into an
// endOfFile error.
std::size_t Archive::Read(void* data, std::size_t n) {
  checkReadable();
  auto* p = static_cast<std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < n) {
    std::size_t avail = static_cast<std::size_t>(rend_ - rcur_);
    if (avail == 0) {
      // The buffer is empty at this point, so a large rest can bypass it without upsetting the
      // order. A short result from this one call is final.
      if (n - done >= bufSize_) {
        std::size_t got = file_->Read(p + done, n - done);
        done += got;
        break;
      }
      if (refill() == 0) break;
      continue;
    }
    std::size_t k = std::min(avail, n - done);
    std::memcpy(p + done, rcur_, k);
    rcur_ += k;
    done += k;
  }
  return done;
}

void Archive::readExactSlow(void* data, std::size_t n) {
  if (Read(data, n) != n) fail(ArchiveException::endOfFile);
}

void Archive::ReadExact(void* data, std::size_t n) {
  if (static_cast<std::size_t>(rend_ - rcur_) >= n) {
    if (n > 0) std::memcpy(data, rcur_, n);
    rcur_ += n;
  } else {
    readExactSlow(data, n);
  }
}

// Reads n bytes without trusting n for the allocation: the string grows only as the input lasts.
void Archive::readChunked(std::string& out, std::uint64_t n) {
  out.clear();
  if (n <= kChunk) {
    out.resize(static_cast<std::size_t>(n));
    ReadExact(out.data(), out.size());
    return;
  }
  // A false length of 4 billion with 100 bytes of input left fails in the first 64 KiB step,
  // before more is allocated.
  while (n > 0) {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kChunk));
    std::size_t old = out.size();
    out.resize(old + k);
    ReadExact(out.data() + old, k);
    n -= k;
  }
}

// ---- counts, texts, blobs ----

void Archive::WriteCount(std::uint32_t count) {
  if (!loading_ && count) ReserveObjects(count);
  if (count < 0xFFFF) {
    *this << static_cast<std::uint16_t>(count);
  } else {
    *this << static_cast<std::uint16_t>(0xFFFF) << count;
  }
}

std::uint32_t Archive::ReadCount() {
  std::uint16_t w;
  *this >> w;
  if (w != 0xFFFF) return w;
  std::uint32_t d;
  *this >> d;
  return d;
}

// Lengths take 1, 3 or 7 bytes: 5 is 05, and 300 is FF 2C 01. 0xFFFE goes to the longest form,
// since readLength() takes that word as the mark of 16-bit text.
void Archive::writeLength(std::uint64_t length) {
  if (length < 0xFF) {
    *this << static_cast<std::uint8_t>(length);
  } else if (length < 0xFFFE) {
    *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(length);
  } else if (length < 0xFFFFFFFFu) {
    *this << static_cast<std::uint8_t>(0xFF) << static_cast<std::uint16_t>(0xFFFF)
          << static_cast<std::uint32_t>(length);
  } else {
    fail(ArchiveException::genericException);
  }
}

// Sets `wide` when the length counts 16-bit units instead of bytes. After the mark the length
// starts afresh with one byte: FF FE FF 05 means five units.
std::uint32_t Archive::readLength(bool& wide) {
  wide = false;
  std::uint8_t b;
  *this >> b;
  if (b < 0xFF) return b;
  std::uint16_t w;
  *this >> w;
  if (w == 0xFFFE) {
    wide = true;
    *this >> b;
    if (b < 0xFF) return b;
    *this >> w;
  }
  if (w < 0xFFFF) return w;
  std::uint32_t d;
  *this >> d;
  return d;
}

void Archive::readTextSlow(std::string& out, bool asText) {
  // Strictly greater, to count the length byte too: a text of 5 needs 6 buffered bytes.
  if (rcur_ < rend_ && *rcur_ < 0xFF && static_cast<std::size_t>(rend_ - rcur_) > *rcur_) {
    std::size_t n = *rcur_;
    out.assign(reinterpret_cast<const char*>(rcur_ + 1), n);
    rcur_ += n + 1;
    if (asText && !isAscii(out)) out = nbx::text::fromAnsi(out);
    return;
  }
  bool wide;
  std::uint32_t n = readLength(wide);
  if (!wide) {
    if (static_cast<std::size_t>(rend_ - rcur_) >= n) {  // in the buffer: taken at once
      out.assign(reinterpret_cast<const char*>(rcur_), n);
      rcur_ += n;
    } else {
      readChunked(out, n);
    }
    if (asText && !isAscii(out)) out = nbx::text::fromAnsi(out);
    return;
  }
  std::string raw;
  // Doubled in 64 bits, as a 32-bit product would wrap from 0x80000000 units on.
  readChunked(raw, static_cast<std::uint64_t>(n) * 2);
  // Sized only after the raw bytes have arrived, so the input has already backed this length.
  std::u16string u(n, u'\0');
  for (std::uint32_t i = 0; i < n; ++i)
    u[i] = static_cast<char16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                 (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
  out = nbx::text::utf16ThroughAnsi(u);
  if (!asText) out = nbx::text::toAnsi(out);
}

Archive& Archive::operator<<(std::string_view text) {
  const std::size_t n = text.size();
  // A short ASCII text with room in the buffer: its length byte and its bytes put at once.
  if (n < 0xFF && static_cast<std::size_t>(wend_ - wcur_) > n && copyAscii(wcur_ + 1, text.data(), n)) {
    *wcur_ = static_cast<std::uint8_t>(n);
    // Only this step commits the text. When copyAscii() meets a non-ASCII byte, its copy stays
    // beyond wcur_ and is overwritten by the next write.
    wcur_ += n + 1;
    return *this;
  }
  if (isAscii(text)) {
    WriteByteString(text);
    return *this;
  }
  // Converted before the length is written, because the stored length is that of the converted
  // bytes.
  std::string ansi = nbx::text::toAnsi(text);
  WriteByteString(ansi);
  return *this;
}

Archive& Archive::operator>>(std::string& text) {
  readText(text, true);
  return *this;
}

void Archive::WriteByteString(std::string_view bytes) {
  writeLength(bytes.size());
  Write(bytes.data(), bytes.size());
}

void Archive::ReadByteString(std::string& bytes) { readText(bytes, false); }

void Archive::SerializeByteString(std::string& bytes) {
  if (IsStoring())
    WriteByteString(bytes);
  else
    ReadByteString(bytes);
}

// A blob has a plain 32-bit size in front, not the variable length of strings, so the two forms
// cannot be read in place of each other.
void Archive::WriteBlob(const void* data, std::size_t size) {
  if (size > 0xFFFFFFFFu) fail(ArchiveException::genericException);
  *this << static_cast<std::uint32_t>(size);
  Write(data, size);
}

std::vector<std::uint8_t> Archive::ReadBlob() {
  std::uint32_t n;
  *this >> n;
  std::string raw;
  readChunked(raw, n);
  return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

void WriteStringList(Archive& ar, const std::vector<std::string>& list) {
  ar.WriteCount(static_cast<std::uint32_t>(list.size()));
  for (const std::string& s : list) ar << s;
}

// Appends to `list` without clearing it. Nothing is reserved from the stored count, so the list
// grows only as strings are really read.
void ReadStringList(Archive& ar, std::vector<std::string>& list) {
  for (std::uint32_t n = ar.ReadCount(); n > 0; --n) {
    std::string s;
    ar >> s;
    list.push_back(std::move(s));
  }
}

// ---- classes and objects ----

void Archive::checkCount() const {
  if (mapCount_ >= kBigClassTag) fail(ArchiveException::badIndex);
}

// Class 5 becomes the word 0x8005. Index 0x7FFF must already take the long form: as a class it
// would give 0xFFFF, the mark of a new class. Object 40000 is written as 0x7FFF, then 0x00009C40;
// a class with that index has 0x80009C40.
void Archive::writeTagSlow(std::uint32_t index, bool isClass) {
  if (index < kBigObjectTag) {
    *this << static_cast<std::uint16_t>(isClass ? (kClassTag | index) : index);
  } else {
    *this << kBigObjectTag << (isClass ? (kBigClassTag | index) : index);
  }
}

// The index of a class stored before, or 0. Classes are few: the last one asked for is kept apart.
std::uint32_t Archive::storedClass(const ClassInfo* c) const {
  if (c == lastClass_) return lastClassIndex_;
  return classMap_.find(c);
}

// Writes a back reference for a class stored before, otherwise its full record: mark, schema, name
// length, name. ReadClass() refuses names of 64 bytes or more, so class names must be shorter.
void Archive::WriteClass(const ClassInfo* c) {
  checkWritable();
  if (std::uint32_t index = storedClass(c)) {
    lastClass_ = c;
    lastClassIndex_ = index;
    writeTag(index, true);
    return;
  }
  std::string_view name(c->name);
  *this << kNewClassTag << c->schema << static_cast<std::uint16_t>(name.size());
  Write(name.data(), name.size());
  checkCount();
  lastClass_ = c;
  lastClassIndex_ = mapCount_;
  classMap_.insert(c, mapCount_++);
}

void Archive::WriteObject(const Object* object) {
  // Checked up front because the index is searched, and perhaps grown, before anything is written.
  if (file_ == nullptr || loading_) checkWritable();
  if (object == nullptr) {
    *this << kNullTag;
    return;
  }
  detail::PointerIndex::Slot& slot = storeMap_.slotFor(object);
  if (slot.key != nullptr)
    writeTag(slot.index, false);
  else
    writeNewObject(object, slot);
}

// Classes have an index of their own, so `slot` stays the object's until it is filled.
void Archive::writeNewObject(const Object* object, detail::PointerIndex::Slot& slot) {
  WriteClass(object->GetRuntimeClass());
  checkCount();
  // The object is numbered before its contents are written, so a cycle back to it becomes a
  // reference instead of endless recursion. The slot must be filled now too: nested objects can
  // rehash the index and leave `slot` dangling. For a first object and its class, the class is 1
  // and the object 2; a second object of that class is written as 0x8001 and becomes 3.
  storeMap_.add(slot, object, mapCount_++);
  const_cast<Object*>(object)->Serialize(*this);
}

// Reads one tag. For a reference to an object it returns null and leaves the index in `objectTag`,
// which the caller must supply; otherwise it returns the class, after checking it against
// `expected`.
const ClassInfo* Archive::ReadClass(const ClassInfo* expected, std::uint32_t* schema, std::uint32_t* objectTag) {
  checkReadable();
  std::uint16_t w;
  *this >> w;
  std::uint32_t tag;
  if (w == kBigObjectTag) {
    *this >> tag;
  } else {
    // Widens a word to the 32-bit form by moving its class bit to the top: 0x8005 becomes
    // 0x80000005. The new-class mark also ends up with that bit set and so passes the object test
    // below.
    tag = (static_cast<std::uint32_t>(w & kClassTag) << 16) | (w & ~kClassTag & 0xFFFFu);
  }
  if ((tag & kBigClassTag) == 0) {
    if (objectTag == nullptr) fail(ArchiveException::badIndex);
    *objectTag = tag;
    return nullptr;
  }
  const ClassInfo* c;
  std::uint32_t schemaRead;
  if (w == kNewClassTag) {
    std::uint16_t s, len;
    *this >> s >> len;
    schemaRead = s;
    char name[64];
    if (len >= sizeof name || Read(name, len) != len) fail(ArchiveException::badClass);
    c = ClassInfo::FromName(std::string_view(name, len));
    if (c == nullptr) fail(ArchiveException::badClass);
    // A differing schema is accepted only from versionable classes. It is remembered per class,
    // because later references carry the index alone.
    if (schemaRead != c->schema) {
      if (!c->IsVersionable()) fail(ArchiveException::badSchema);
      schemaRead_[c] = schemaRead;
    }
    checkCount();
    // The set low bit marks the entry as a class; object entries hold their class pointer with the
    // bit clear. This needs ClassInfo to lie at even addresses.
    loadArray_.push_back({c, reinterpret_cast<std::uintptr_t>(c) | 1});
    ++mapCount_;
  } else {
    c = classAt(tag & ~kBigClassTag, schemaRead);
  }
  if (expected != nullptr && !c->IsDerivedFrom(expected)) fail(ArchiveException::badClass);
  if (schema) *schema = schemaRead;
  if (objectTag) *objectTag = tag;
  return c;
}

// The class stored before at `index`, with the schema its record gave.
const ClassInfo* Archive::classAt(std::uint32_t index, std::uint32_t& schema) const {
  if (index == 0 || index >= loadArray_.size() || !loadArray_[index].isClass()) fail(ArchiveException::badIndex);
  const ClassInfo* c = loadArray_[index].classInfo();
  schema = c->schema;
  if (!schemaRead_.empty())
    if (auto it = schemaRead_.find(c); it != schemaRead_.end()) schema = it->second;
  return c;
}

void Archive::SerializeClass(const ClassInfo* c) {
  if (IsStoring())
    WriteClass(c);
  else
    ReadClass(c);
}

// An object read before (or null): its entry, checked as a reference to `expected`.
Object* Archive::objectAt(std::uint32_t tag, const ClassInfo* expected) const {
  if (tag >= loadArray_.size()) fail(ArchiveException::badIndex);
  if (tag == 0) return nullptr;
  const Loaded& e = loadArray_[tag];
  if (e.isClass()) fail(ArchiveException::badIndex);
  const ClassInfo* cls = e.classInfo();
  if (expected != nullptr && cls != expected && !cls->IsDerivedFrom(expected)) fail(ArchiveException::badClass);
  return static_cast<Object*>(const_cast<void*>(e.p));
}

Object* Archive::readObjectSlow(const ClassInfo* expected) {
  // A WORD index of an object read before, or a new object of a class stored before (a WORD class
  // index), taken straight from the buffer (a storing or closed archive has an empty one and takes
  // the checked path). Other tags, the class record among them, through ReadClass.
  if (rend_ - rcur_ >= 2) {
    std::uint16_t w;
    std::memcpy(&w, rcur_, 2);
    if (w < kBigObjectTag) {
      rcur_ += 2;
      return objectAt(w, expected);
    }
    // The tag is only peeked at: readObjectOfClass() consumes it after its checks, and ReadClass()
    // below reads it again from the start.
    if ((w & kClassTag) != 0 && w != kNewClassTag) return readObjectOfClass(expected, w);
  }
  std::uint32_t schema = 0, tag = 0;
  const ClassInfo* c = ReadClass(expected, &schema, &tag);
  if (c == nullptr) return objectAt(tag, expected);
  return readNewObject(c, schema);
}

// A new object whose class reference `w` (a WORD class index) is next in the buffer.
Object* Archive::readObjectOfClass(const ClassInfo* expected, std::uint16_t w) {
  const std::uint32_t index = w & ~kClassTag;
  const ClassInfo* c;
  std::uint32_t schema;
  // With no differing schema recorded, the class's own is right and the lookup can be skipped. Bad
  // indexes go to classAt(), which throws.
  if (index < loadArray_.size() && loadArray_[index].isClass() && schemaRead_.empty()) {
    c = loadArray_[index].classInfo();
    schema = c->schema;
  } else {
    c = classAt(index, schema);
  }
  if (expected != nullptr && c != expected && !c->IsDerivedFrom(expected)) fail(ArchiveException::badClass);
  rcur_ += 2;
  return readNewObject(c, schema);
}

// Creates an object of class `c` (its record read, with `schema`) and reads it.
Object* Archive::readNewObject(const ClassInfo* c, std::uint32_t schema) {
  if (!c->IsCreatable()) fail(ArchiveException::badClass);
  // Each nested object adds a round of Serialize() calls, so the limit keeps deeply nested input
  // from exhausting the stack.
  if (depth_ >= kMaxReadDepth) fail(ArchiveException::genericException);
  checkCount();
  Object* o = c->CreateObject();
  created_.push_back(o);
  // Entered before Serialize(), in the same order as writeNewObject(), so that the contents can
  // refer back to this object and later numbers agree.
  loadArray_.push_back({o, reinterpret_cast<std::uintptr_t>(o->GetRuntimeClass())});
  ++mapCount_;
  // Nested objects set their own schema, so the outer one is put back on both ways out. Its
  // Serialize() can then still ask for it after reading a member object.
  std::uint32_t savedSchema = objectSchema_;
  objectSchema_ = schema;
  ++depth_;
  try {
    o->Serialize(*this);
  } catch (...) {
    --depth_;
    objectSchema_ = savedSchema;
    throw;
  }
  --depth_;
  objectSchema_ = savedSchema;
  return o;
}

// A hint only: it changes capacity, never numbering. The count is capped when storing, whereas
// ReserveKnownObjects() takes n as it is, so its caller must know the real number.
void Archive::ReserveObjects(std::uint32_t n) {
  if (!loading_) {
    storeMap_.reserve(std::min<std::size_t>(n, kReserveLimit));
    return;
  }
  detail::reserveMore(created_, n);
  detail::reserveMore(loadArray_, n);
}

void Archive::ReserveKnownObjects(std::size_t n) {
  if (!loading_) {
    storeMap_.reserve(n);
    return;
  }
  created_.reserve(created_.size() + n);
  loadArray_.reserve(loadArray_.size() + n);
}

// Hands the schema out once; a second call for the same object gets 0xFFFFFFFF.
std::uint32_t Archive::GetObjectSchema() {
  std::uint32_t s = objectSchema_;
  objectSchema_ = 0xFFFFFFFFu;
  return s;
}

// ---- flushing and closing ----

void Archive::Flush() {
  if (file_ == nullptr) return;
  if (!loading_) {
    std::uint8_t* b = buf_.get();
    std::size_t n = static_cast<std::size_t>(wcur_ - b);
    wcur_ = b;  // the bytes are gone to the file or lost with its error
    if (n > 0) file_->Write(b, n);
  } else if (rend_ != rcur_) {
    // Give the unread bytes back, so the file stands right after what was read.
    try {
      // With 4096 bytes read ahead and 1000 of them used, this steps back by 3096.
      file_->Seek(-static_cast<std::int64_t>(rend_ - rcur_), File::current);
    } catch (const FileException&) {
    }
    rcur_ = rend_ = buf_.get();
  }
}

// If Flush() throws, the archive stays attached, but the buffer is already marked empty, so the
// destructor does not write the same bytes again. The File itself is not closed.
void Archive::Close() {
  if (file_ == nullptr) return;
  Flush();
  Abort();
}

// Drops buffered bytes without writing them. The null windows leave the fast paths nothing to work
// with, so later transfers reach the checks and throw; Flush() and Close() then do nothing.
void Archive::Abort() {
  file_ = nullptr;
  wcur_ = wend_ = nullptr;
  rcur_ = rend_ = nullptr;
}

}  // namespace nbx::archive
