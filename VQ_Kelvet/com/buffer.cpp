/*
 * Holds a run of bytes either in the object's own inline array or, above kInline bytes, on the
 * heap. Storage picks the place and m_data points at it, null when zero bytes are asked for;
 * comparing m_data with m_inline tells the two places apart. m_size is the size the storage was
 * made for and m_length the part in use, which SetLength can shorten alone. Copies get bytes of
 * their own, while moves go through Take, which leaves the source empty.
 */
#include "kelvet/buffer.h"

#include <cstring>
#include <new>
#include <ostream>

#include "kelvet/display.h"
#include "kelvet/report.h"

unsigned char* CBuffer::Storage(std::size_t n) {
  if (n == 0) return nullptr;
  if (n <= kInline) return m_inline;
  auto* p = new (std::nothrow) unsigned char[n];
  if (!p) Kelvet_RaiseMemory(__FILE__, __LINE__);
  return p;
}

// Overwrites m_data without releasing it, so the move assignment calls Release first. Inline bytes
// must be copied, since a pointer to them would still point into other; a heap block just changes
// owner.
void CBuffer::Take(CBuffer& other) noexcept {
  if (other.m_data == other.m_inline) {
    std::memcpy(m_inline, other.m_inline, other.m_size);
    std::memset(other.m_inline, 0, other.m_size);
    m_data = m_inline;
  } else {
    m_data = other.m_data;
  }
  m_length = other.m_length;
  m_size = other.m_size;
  other.m_data = nullptr;
  other.m_length = other.m_size = 0;
}

CBuffer::CBuffer(const void* data, std::size_t length, int fill) {
  m_data = Storage(length);
  m_length = m_size = length;
  if (!length) return;
  // With no data the bytes are filled: -1 gives zeros, another value its low byte, so 0x141 fills
  // with 0x41.
  if (data)
    std::memcpy(m_data, data, length);
  else
    std::memset(m_data, fill == -1 ? 0 : fill & 0xff, length);
}

CBuffer::CBuffer(const CBuffer& other) : CBuffer(other.m_data, other.Size(), 0) {}

CBuffer::CBuffer(CBuffer&& other) noexcept { Take(other); }

CBuffer& CBuffer::operator=(const CBuffer& other) {
  if (this == &other) return *this;
  const std::size_t n = other.Size();
  if (n <= kInline) {
    // Into the inline bytes: other's bytes are never there, so they can be copied over ours.
    Release(m_data);
    m_data = Storage(n);
    if (n) std::memcpy(m_data, other.m_data, n);
  } else {
    // The new block is made before the old one goes, so a failed allocation leaves this buffer
    // unchanged.
    unsigned char* p = Storage(n);
    std::memcpy(p, other.m_data, n);
    Release(m_data);
    m_data = p;
  }
  m_length = m_size = n;
  return *this;
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release(m_data);
  Take(other);
  return *this;
}

CBuffer::~CBuffer() { Release(m_data); }

void CBuffer::Assign(const void* data, std::size_t length) {
  if (length != m_size || length == 0) {
    *this = CBuffer(data, length, 0);
    return;
  }
  if (data)
    std::memmove(m_data, data, length);
  else
    std::memset(m_data, 0, length);
  m_length = length;
}

CBuffer CBuffer::operator+(const CBuffer& other) const {
  CBuffer r(nullptr, Size() + other.Size(), 0);
  if (Size()) std::memcpy(r.m_data, m_data, Size());
  if (other.Size()) std::memcpy(r.m_data + Size(), other.m_data, other.Size());
  return r;
}

CBuffer& CBuffer::operator+=(const CBuffer& other) {
  *this = *this + other;
  return *this;
}

bool CBuffer::operator==(const CBuffer& other) const {
  return Size() == other.Size() && (Size() == 0 || std::memcmp(m_data, other.m_data, Size()) == 0);
}

// The size of out bounds the copy and is not changed. With 10 bytes here, offset 8 and an out of
// 4, two bytes are copied and offset becomes 10; the next call then does nothing.
void CBuffer::Get(std::size_t& offset, CBuffer& out) const {
  if (offset >= Size()) return;
  std::size_t n = Size() - offset;
  if (out.Size() < n) n = out.Size();
  if (n) std::memcpy(out.m_data, m_data + offset, n);
  offset += n;
}

void CBuffer::Wipe() {
  if (m_data) {
    volatile unsigned char* p = m_data;
    // Runs to m_size, not m_length, so bytes cut off by SetLength are cleared too; volatile keeps
    // the compiler from dropping the writes.
    for (std::size_t i = 0; i < m_size; ++i) p[i] = 0;
  }
  Release(m_data);
  m_data = nullptr;
  m_length = m_size = 0;
}

void CBuffer::SetLength(std::size_t n) {
  // Shortening keeps the storage and the bytes past n.
  if (n <= m_size) {
    m_length = n;
    return;
  }
  CBuffer grown(nullptr, n, 0);
  if (Size()) std::memcpy(grown.m_data, m_data, Size());
  *this = std::move(grown);
}

void CBuffer::Reallocate(std::size_t length) {
  // A new allocation is made before the old bytes go, so a failed one leaves the buffer as it was.
  unsigned char* p = length > kInline ? Storage(length) : nullptr;
  Release(m_data);
  m_data = p ? p : Storage(length);
  if (length) std::memset(m_data, 0, length);
  m_length = m_size = length;
}

std::ostream& operator<<(std::ostream& os, const CBuffer& b) {
  return os << CDisplay_Memory(b.Data(), b.Size());
}
