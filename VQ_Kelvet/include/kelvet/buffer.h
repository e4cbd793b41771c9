#pragma once
// CBuffer: an owned, counted, contiguous byte buffer used for key material, PDU payloads and card data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

#define KELVET_API __attribute__((visibility("default")))

class KELVET_API CBuffer {
 public:
  // A copy of `length` bytes from `data`; with null data, `length` bytes set to `fill` (no filling
  // when fill is -1: the bytes are then zero). (null, 0, 0) is the empty buffer.
  CBuffer(const void* data = nullptr, std::size_t length = 0, int fill = 0);
  CBuffer(const CBuffer& other);
  CBuffer(CBuffer&& other) noexcept;
  CBuffer& operator=(const CBuffer& other);
  CBuffer& operator=(CBuffer&& other) noexcept;
  ~CBuffer();
  // Becomes a copy of `length` bytes from `data`, as assigning CBuffer(data, length, 0) would; the
  // allocation is kept when it has exactly that size.
  void Assign(const void* data, std::size_t length);

  // The byte count; callers may lower it (a card call that wrote fewer bytes than allocated).
  std::size_t& Length() { return m_length; }
  std::size_t Length() const { return Size(); }
  // Sets the byte count: lowering keeps the first bytes, raising adds zero bytes.
  void SetLength(std::size_t n);
  std::size_t Size() const { return m_length <= m_size ? m_length : m_size; }
  int IsEmpty() const { return Size() == 0; }
  unsigned char* Data() { return m_data; }
  const unsigned char* Data() const { return m_data; }
  operator char*() { return reinterpret_cast<char*>(m_data); }
  operator const char*() const { return reinterpret_cast<const char*>(m_data); }

  CBuffer operator+(const CBuffer& other) const;
  CBuffer& operator+=(const CBuffer& other);
  bool operator==(const CBuffer& other) const;
  bool operator!=(const CBuffer& other) const { return !(*this == other); }

  // Copies min(out.Size(), bytes left after offset) bytes from offset into out and advances offset.
  void Get(std::size_t& offset, CBuffer& out) const;
  // Zeroes the bytes (key material) and empties the buffer.
  void Wipe();

  // Archive form: a 32-bit length, then the bytes. Ar: IsStoring(), operator<< / >> (uint32_t),
  // Write(p, n), Read(p, n).
  template <class Ar>
  void Serialize(Ar& ar);

 private:
  // Up to kInline bytes (a key) are held in the buffer itself, more in an allocation.
  static constexpr std::size_t kInline = 32;
  // Room for `length` bytes: the inline bytes when they fit, null for none.
  unsigned char* Storage(std::size_t length);
  // Frees `data` unless it is the inline bytes or null.
  void Release(unsigned char* data) {
    if (data != m_inline) delete[] data;
  }
  // Takes other's bytes, leaving it empty (inline bytes copied, then cleared in other).
  void Take(CBuffer& other) noexcept;
  void Reallocate(std::size_t length);
  unsigned char* m_data = nullptr;
  std::size_t m_length = 0;
  std::size_t m_size = 0;  // allocated bytes
  alignas(8) unsigned char m_inline[kInline];
};

// Writes the bytes as a hexadecimal dump.
KELVET_API std::ostream& operator<<(std::ostream& os, const CBuffer& b);

// Raises the report exception for an allocation failure ("Can't allocate memory").
[[noreturn]] KELVET_API void Kelvet_RaiseMemory(const char* file, int line);

template <class Ar>
void CBuffer::Serialize(Ar& ar) {
  if (ar.IsStoring()) {
    ar << static_cast<std::uint32_t>(Size());
    ar.Write(m_data, static_cast<unsigned>(Size()));
  } else {
    std::uint32_t n = 0;
    ar >> n;
    Reallocate(n);
    ar.Read(m_data, n);
  }
}
