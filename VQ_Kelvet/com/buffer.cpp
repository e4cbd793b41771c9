#include "kelvet/buffer.h"

#include <cstring>
#include <new>
#include <ostream>

#include "kelvet/display.h"
#include "kelvet/report.h"

namespace {
unsigned char* allocateBytes(std::size_t n) {
  if (n == 0) return nullptr;
  auto* p = new (std::nothrow) unsigned char[n];
  if (!p) Kelvet_RaiseMemory(__FILE__, __LINE__);
  return p;
}
}  // namespace

CBuffer::CBuffer(const void* data, std::size_t length, int fill) {
  m_data = allocateBytes(length);
  m_length = m_size = length;
  if (!length) return;
  if (data)
    std::memcpy(m_data, data, length);
  else
    std::memset(m_data, fill == -1 ? 0 : fill & 0xff, length);
}

CBuffer::CBuffer(const CBuffer& other) : CBuffer(other.m_data, other.Size(), 0) {}

CBuffer::CBuffer(CBuffer&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_size(other.m_size) {
  other.m_data = nullptr;
  other.m_length = other.m_size = 0;
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
  if (this == &other) return *this;
  unsigned char* p = allocateBytes(other.Size());
  if (other.Size()) std::memcpy(p, other.m_data, other.Size());
  delete[] m_data;
  m_data = p;
  m_length = m_size = other.Size();
  return *this;
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
  if (this == &other) return *this;
  delete[] m_data;
  m_data = other.m_data;
  m_length = other.m_length;
  m_size = other.m_size;
  other.m_data = nullptr;
  other.m_length = other.m_size = 0;
  return *this;
}

CBuffer::~CBuffer() { delete[] m_data; }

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
    for (std::size_t i = 0; i < m_size; ++i) p[i] = 0;
  }
  delete[] m_data;
  m_data = nullptr;
  m_length = m_size = 0;
}

void CBuffer::SetLength(std::size_t n) {
  if (n <= m_size) {
    m_length = n;
    return;
  }
  CBuffer grown(nullptr, n, 0);
  if (Size()) std::memcpy(grown.m_data, m_data, Size());
  *this = std::move(grown);
}

void CBuffer::Reallocate(std::size_t length) {
  unsigned char* p = allocateBytes(length);
  if (length) std::memset(p, 0, length);
  delete[] m_data;
  m_data = p;
  m_length = m_size = length;
}

std::ostream& operator<<(std::ostream& os, const CBuffer& b) {
  return os << CDisplay_Memory(b.Data(), b.Size());
}
