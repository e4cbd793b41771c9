#pragma once
// Stands in for the framework's persistent-object archive: an Archive stores to or loads from a
// File through its own buffer, byte-compatible with the original's stored format, so files written
// on the original platform open here and back.
//
// Format (little-endian). Counts: a WORD below 0xFFFF, else 0xFFFF and a DWORD. Texts: UTF-8 in
// memory, Windows-1252 in the file, behind a length of one byte below 255, else 0xFF and a WORD below
// 0xFFFE, else 0xFF, 0xFFFF and a DWORD; the UTF-16 form (0xFF, 0xFFFE, then the length) is read,
// never written. Byte strings: the same prefix, never converted. Date-time: the int64 seconds count.
// OLE date: a 32-bit status and a double. Blob: a DWORD length and the bytes.
// Object references: WORD 0 for null; an object already stored is its index (a WORD, or 0x7FFF and a
// DWORD from 0x7FFF on); a new object of a new class is 0xFFFF, the class record (WORD schema, WORD
// name length, the name) and the object's Serialize; of a class already stored, 0x8000 | the class
// index (or 0x7FFF and a DWORD with its top bit set) and the object's Serialize. Classes and objects
// share one running index from 1; an object takes its index before its Serialize runs, so what it
// stores can refer back to it.
//
// Ownership: ReadObject hands out objects created with new; the caller owns them. After a failed
// load, CreatedObjects() lists every object this archive created, in creation order.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/archive/exceptions.h"
#include "platform/archive/file.h"
#include "platform/archive/object.h"

namespace nbx::archive {

// Numbers keep their size in the file: int32_t for the original's LONG, int64_t for a date-time.
// wchar_t and long double, whose sizes differ from the original's, are left out.
template <class T>
concept Number = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, wchar_t> &&
                 !std::is_same_v<T, long double>;

// The OLE date form: status (0 valid, 1 invalid, 2 null) and the day count from 30 December 1899,
// local time, with the time of day as fraction. Kept as such.
struct OleDateTime {
  enum Status : std::int32_t { valid = 0, invalid = 1, null = 2 };
  std::int32_t status = valid;
  double date = 0.0;

  static OleDateTime FromSeconds(std::int64_t seconds);  // -1 gives the null status
  std::int64_t ToSeconds() const;                        // -1 unless valid
  bool operator==(const OleDateTime&) const = default;
};

namespace detail {
inline bool isAscii(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  // Whole words, the last one overlapping the one before: no byte loop for the tail.
  if (n >= 8) {
    std::uint64_t any = 0, w;
    if (n <= 16) {  // two words at most, the second overlapping the first
      std::memcpy(&any, p, 8);
      std::memcpy(&w, p + n - 8, 8);
      return ((any | w) & 0x8080808080808080ull) == 0;
    }
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      any |= w;
    }
    std::memcpy(&w, p + n - 8, 8);
    return ((any | w) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return (any & 0x80u) == 0;
}

// Pointer to running index, open addressing (the store side's hot path); 0 means absent.
//
// A pointer's home slot keeps the order of addresses within each 64 KiB of memory and scatters
// the 64 KiB blocks over the table, so objects near each other in memory, usually written one after
// the other, fall into slots near each other: the probes run through the table the way the writer
// runs through memory rather than at random. A probe looks at a few slots from the home on, then
// jumps by a step taken from a full hash of the pointer, so densely packed objects do not pile up
// into long runs.
class PointerIndex {
 public:
  struct Slot {
    const void* key;
    std::uint32_t index;
  };
  explicit PointerIndex(std::size_t firstSize = 1024, bool keepSpare = true)
      : firstSize_(firstSize), keepSpare_(keepSpare) {}
  ~PointerIndex();
  PointerIndex(const PointerIndex&) = delete;
  PointerIndex& operator=(const PointerIndex&) = delete;
  std::uint32_t find(const void* p) const {
    if (slots_.empty()) return 0;
    return probe(p).index;
  }
  // The slot holding `p`, or the empty one where `p` goes: fill it with add() before anything else
  // is added. There is room for it.
  Slot& slotFor(const void* p) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    return probe(p);
  }
  void add(Slot& empty, const void* p, std::uint32_t index) {
    empty = {p, index};
    ++used_;
  }
  void insert(const void* p, std::uint32_t index) {
    Slot& s = slotFor(p);
    if (s.key == nullptr)
      add(s, p, index);
    else
      s.index = index;
  }
  // Room for `more` entries beyond those held, in one step.
  void reserve(std::size_t more);
  std::size_t size() const { return used_; }
  std::size_t slotCount() const { return slots_.size(); }

 private:
  static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15ull;
  static constexpr std::size_t kRun = 8;  // slots looked at from the home, and after each jump
  Slot& probe(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = ((a >> 4) + (((a >> 16) * kMix) >> shift_)) & mask;
    Slot* s = const_cast<Slot*>(slots_.data());
    if (s[i].key == p || s[i].key == nullptr) return s[i];
    return probeFurther(p, i);
  }
  Slot& probeFurther(const void* p, std::size_t home) const;
  void grow();
  void rehash(std::size_t size);
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
  std::size_t firstSize_;
  bool keepSpare_;
};
}  // namespace detail

class Archive {
 public:
  enum Mode : unsigned { store = 0, load = 1, bNoFlushOnDelete = 2 };
  // Deeper nesting of objects being read is refused (genericException) instead of exhausting the stack.
  static constexpr int kMaxReadDepth = 4000;

  Archive(File& file, unsigned mode, std::size_t bufferSize = 4096);
  ~Archive();  // flushes a storing archive unless bNoFlushOnDelete (errors are dropped then)
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool IsLoading() const { return loading_; }
  bool IsStoring() const { return !loading_; }
  File* GetFile() const { return file_; }
  void SetDocument(Object* document) { document_ = document; }
  Object* GetDocument() const { return document_; }

  // Numbers: BYTE, WORD, DWORD, int32 (LONG), int64 (date-time), float, double ... as their size.
  template <Number T>
  Archive& operator<<(T v) {
    if (wend_ - wcur_ >= static_cast<std::ptrdiff_t>(sizeof(T))) {
      std::memcpy(wcur_, &v, sizeof(T));
      wcur_ += sizeof(T);
    } else {
      writeSlow(&v, sizeof(T));
    }
    return *this;
  }
  template <Number T>
  Archive& operator>>(T& v) {
    if (rend_ - rcur_ >= static_cast<std::ptrdiff_t>(sizeof(T))) {
      std::memcpy(&v, rcur_, sizeof(T));
      rcur_ += sizeof(T);
    } else {
      readExactSlow(&v, sizeof(T));
    }
    return *this;
  }
  Archive& operator<<(bool) = delete;
  Archive& operator>>(bool&) = delete;

  // Texts (UTF-8; Windows-1252 in the file, what it cannot hold becomes '?').
  Archive& operator<<(std::string_view text);
  Archive& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Archive& operator<<(const char* text) { return *this << std::string_view(text); }
  Archive& operator>>(std::string& text);
  // Byte strings: raw bytes with the text's length prefix (a UTF-16 form read is given as ANSI bytes).
  void WriteByteString(std::string_view bytes);
  void ReadByteString(std::string& bytes);
  // Writes or reads a text / byte string, as the archive's direction says.
  void SerializeText(std::string& text) {
    if (loading_)
      readText(text, true);
    else
      *this << text;
  }
  void SerializeByteString(std::string& bytes);

  Archive& operator<<(const OleDateTime& d) { return *this << d.status << d.date; }
  Archive& operator>>(OleDateTime& d) { return *this >> d.status >> d.date; }

  // Blobs: a DWORD length, then the bytes.
  void WriteBlob(const void* data, std::size_t size);
  void WriteBlob(std::span<const std::uint8_t> bytes) { WriteBlob(bytes.data(), bytes.size()); }
  std::vector<std::uint8_t> ReadBlob();

  // List counts.
  void WriteCount(std::uint32_t count);
  std::uint32_t ReadCount();

  // Raw bytes. Read returns fewer than n only at the end of the input; ReadExact throws endOfFile.
  void Write(const void* data, std::size_t n);
  std::size_t Read(void* data, std::size_t n);
  void ReadExact(void* data, std::size_t n);

  // Object references.
  void WriteObject(const Object* object);
  // Reads a reference to an object of the expected class (or derived; any class when null).
  Object* ReadObject(const ClassInfo* expected) {
    // The common cases inline: a WORD or DWORD (0x7FFF first) index of an object read before, of
    // the expected class (or null), and a new object of a class stored before. Everything else,
    // errors included, takes the checked path.
    if (rend_ - rcur_ >= 2) {
      std::uint16_t w;
      std::memcpy(&w, rcur_, 2);
      if (w > 0x7FFF && w != 0xFFFF) return readObjectOfClass(expected, w);  // a new object
      std::uint32_t index = w;
      std::size_t length = 2;
      if (w == 0x7FFF && rend_ - rcur_ >= 6) {
        std::memcpy(&index, rcur_ + 2, 4);
        length = 6;
      }
      if (index < loadArray_.size() && (w < 0x7FFF || length == 6)) {
        const Loaded& e = loadArray_[index];
        if (index == 0 || (expected != nullptr ? e.cls == reinterpret_cast<std::uintptr_t>(expected) : !e.isClass())) {
          rcur_ += length;
          return static_cast<Object*>(const_cast<void*>(e.p));
        }
      }
    }
    return readObjectSlow(expected);
  }
  template <class T>
  T* ReadObject() {
    return static_cast<T*>(ReadObject(classOf<T>()));
  }
  Archive& operator<<(const Object* object) {
    WriteObject(object);
    return *this;
  }
  template <class T>
    requires std::derived_from<T, Object>
  Archive& operator>>(T*& object) {
    object = ReadObject<T>();
    return *this;
  }
  template <class T>
    requires std::derived_from<T, Object>
  void SerializeObject(T*& object) {
    if (IsStoring())
      WriteObject(object);
    else
      object = ReadObject<T>();
  }

  // Class records on their own. ReadClass answers the class (with the schema read); an object
  // reference where a class is required is badIndex unless objectTag is given (it then receives the
  // object index and the answer is null).
  void WriteClass(const ClassInfo* c);
  const ClassInfo* ReadClass(const ClassInfo* expected = nullptr, std::uint32_t* schema = nullptr,
                             std::uint32_t* objectTag = nullptr);
  void SerializeClass(const ClassInfo* c);

  // Inside the Serialize of an object being read: the schema of its class record (once; then -1).
  std::uint32_t GetObjectSchema();

  // Writes the buffered bytes to the file (storing); gives back unread buffered bytes (loading).
  void Flush();
  // Flush, then detach from the file (the file stays open).
  void Close();
  // Detach without writing anything more.
  void Abort();

  const std::vector<Object*>& CreatedObjects() const { return created_; }

  // Room for `n` more objects about to be read or written (a count from the input, trusted up to
  // kReserveLimit), so that the archive's tables do not grow object by object. A count written
  // makes the same room for the objects that usually follow it.
  static constexpr std::size_t kReserveLimit = 1 << 16;
  void ReserveObjects(std::uint32_t n);
  // Room for `n` objects and classes, a number this process knows (an earlier run over the same
  // data), never one read from the input: not capped.
  void ReserveKnownObjects(std::size_t n);
  // The objects and classes stored or read so far.
  std::size_t ObjectCount() const { return mapCount_ - 1; }

 private:
  [[noreturn]] void fail(ArchiveException::Cause cause) const;
  void writeSlow(const void* data, std::size_t n);
  void readExactSlow(void* data, std::size_t n);
  void checkReadable() const;
  void checkWritable() const;
  void writeLength(std::uint64_t length);
  std::uint32_t readLength(bool& wide);
  // A short text wholly in the buffer (ASCII if a text) inline: its length byte and its bytes
  // taken at once. Everything else through readTextSlow.
  void readText(std::string& out, bool asText) {
    if (rcur_ < rend_) {
      const std::size_t n = *rcur_;
      const auto* p = reinterpret_cast<const char*>(rcur_ + 1);
      if (n < 0xFF && static_cast<std::size_t>(rend_ - rcur_) > n && (!asText || detail::isAscii({p, n}))) {
        out.assign(p, n);
        rcur_ += n + 1;
        return;
      }
    }
    readTextSlow(out, asText);
  }
  void readTextSlow(std::string& out, bool asText);
  void readChunked(std::string& out, std::uint64_t n);
  // An index as a reference tag (WORD, or 0x7FFF and a DWORD), the class bit set for a class.
  void writeTag(std::uint32_t index, bool isClass) {
    if (index < 0x7FFF && wend_ - wcur_ >= 2) {
      const auto w = static_cast<std::uint16_t>(isClass ? (0x8000u | index) : index);
      std::memcpy(wcur_, &w, 2);
      wcur_ += 2;
    } else if (wend_ - wcur_ >= 6) {
      const std::uint16_t w = 0x7FFF;
      const std::uint32_t d = isClass ? (0x80000000u | index) : index;
      std::memcpy(wcur_, &w, 2);
      std::memcpy(wcur_ + 2, &d, 4);
      wcur_ += 6;
    } else {
      writeTagSlow(index, isClass);
    }
  }
  void writeTagSlow(std::uint32_t index, bool isClass);
  [[gnu::noinline]] void writeNewObject(const Object* object, detail::PointerIndex::Slot& slot);
  void checkCount() const;
  std::uint32_t storedClass(const ClassInfo* c) const;
  Object* objectAt(std::uint32_t tag, const ClassInfo* expected) const;
  Object* readObjectSlow(const ClassInfo* expected);
  Object* readObjectOfClass(const ClassInfo* expected, std::uint16_t w);
  Object* readNewObject(const ClassInfo* c, std::uint32_t schema);
  const ClassInfo* classAt(std::uint32_t index, std::uint32_t& schema) const;
  std::size_t refill();

  File* file_;
  bool loading_;
  bool flushOnDelete_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t bufSize_;
  // Store: wcur_..wend_ is the free part of the buffer. Load: rcur_..rend_ the unread part.
  std::uint8_t* wcur_ = nullptr;
  std::uint8_t* wend_ = nullptr;
  const std::uint8_t* rcur_ = nullptr;
  const std::uint8_t* rend_ = nullptr;
  std::string fileName_;
  Object* document_ = nullptr;

  std::uint32_t mapCount_ = 1;
  detail::PointerIndex storeMap_;  // objects stored
  detail::PointerIndex classMap_{16, false};  // classes stored
  const ClassInfo* lastClass_ = nullptr;
  std::uint32_t lastClassIndex_ = 0;
  // An object and its run-time class, or a class and itself with the low bit set.
  struct Loaded {
    const void* p;
    std::uintptr_t cls;
    bool isClass() const { return (cls & 1) != 0; }
    const ClassInfo* classInfo() const { return reinterpret_cast<const ClassInfo*>(cls & ~std::uintptr_t{1}); }
  };
  static_assert(alignof(ClassInfo) > 1);
  std::vector<Loaded> loadArray_;
  std::unordered_map<const ClassInfo*, std::uint32_t> schemaRead_;
  std::uint32_t objectSchema_ = 0xFFFFFFFFu;
  int depth_ = 0;
  std::vector<Object*> created_;
};

// Count-prefixed lists: an object reference per element (any container of T* with push_back).
template <class T, class Container>
void WriteObjectList(Archive& ar, const Container& list) {
  ar.WriteCount(static_cast<std::uint32_t>(list.size()));
  for (const T* p : list) ar.WriteObject(p);
}
namespace detail {
// Makes room for `more` elements while keeping the growth geometric.
template <class V>
void reserveMore(V& v, std::size_t more) {
  std::size_t need = v.size() + std::min(more, Archive::kReserveLimit);
  if (v.capacity() < need) v.reserve(std::max(need, 2 * v.capacity()));
}
}  // namespace detail

template <class T, class Container>
void ReadObjectList(Archive& ar, Container& list) {
  std::uint32_t n = ar.ReadCount();
  ar.ReserveObjects(n);
  if constexpr (requires { list.reserve(std::size_t{}); list.capacity(); }) detail::reserveMore(list, n);
  for (; n > 0; --n) list.push_back(ar.ReadObject<T>());
}
// A string list: count, then each text.
void WriteStringList(Archive& ar, const std::vector<std::string>& list);
void ReadStringList(Archive& ar, std::vector<std::string>& list);  // appends

}  // namespace nbx::archive
