#pragma once
// CBuffer: a counted byte buffer that owns its contiguous bytes.
#include <cstddef>
#include <cstring>
#include <vector>

class CBuffer {
 public:
  CBuffer() = default;
  // A copy of `length` bytes from `data`; with null data, `length` bytes of `fill` (no filling, zero
  // bytes, when fill is -1).
  CBuffer(const void* data, std::size_t length, int fill = 0) : m_bytes(length) {
    if (data && length)
      std::memcpy(m_bytes.data(), data, length);
    else if (!data && fill != -1 && length)
      std::memset(m_bytes.data(), fill, length);
  }
  CBuffer(const CBuffer&) = default;
  CBuffer& operator=(const CBuffer&) = default;
  CBuffer(CBuffer&&) noexcept = default;
  CBuffer& operator=(CBuffer&&) noexcept = default;
  ~CBuffer() = default;

  std::size_t Length() const { return m_bytes.size(); }
  std::size_t Size() const { return m_bytes.size(); }
  bool IsEmpty() const { return m_bytes.empty(); }
  operator char*() { return reinterpret_cast<char*>(m_bytes.data()); }
  operator const char*() const { return reinterpret_cast<const char*>(m_bytes.data()); }
  unsigned char* Data() { return m_bytes.data(); }
  const unsigned char* Data() const { return m_bytes.data(); }
  void SetLength(std::size_t n) { m_bytes.resize(n); }

  CBuffer operator+(const CBuffer& o) const {
    CBuffer r(*this);
    r.m_bytes.insert(r.m_bytes.end(), o.m_bytes.begin(), o.m_bytes.end());
    return r;
  }
  // Copies min(out.Length(), bytes left after offset) into out and advances the offset.
  void Get(std::size_t& offset, CBuffer& out) const {
    if (offset >= m_bytes.size()) return;
    std::size_t n = std::min(out.Length(), m_bytes.size() - offset);
    std::memcpy(out.Data(), m_bytes.data() + offset, n);
    offset += n;
  }
  bool operator==(const CBuffer& o) const { return m_bytes == o.m_bytes; }

 private:
  std::vector<unsigned char> m_bytes;
};
