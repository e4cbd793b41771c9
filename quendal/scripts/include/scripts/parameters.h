#pragma once
// The parsed items of a script command and the typed parameter values that commands hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A list position: 0 is none, n is the n-th element (1-based), as the list walks of the commands use.
using POSITION = std::size_t;

struct CAttribute {
  std::string name;
  std::string value;
  bool operator==(const CAttribute&) const = default;
};

// One item of a command's element: a tag start, a tag end or a text value.
class CTagOrParam {
 public:
  enum Kind : std::int32_t { TagStart = 1, TagEnd = 2, Value = 3 };
  CTagOrParam(std::string text, Kind kind, std::vector<CAttribute> attributes = {})
      : m_text(std::move(text)), m_attributes(std::move(attributes)), m_kind(kind) {}
  // A tag whose name is held elsewhere for longer than the item (the tag table's copy), with the
  // table's id of that name.
  CTagOrParam(const std::string* sharedName, int tagId, Kind kind, std::vector<CAttribute> attributes = {})
      : m_attributes(std::move(attributes)), m_shared(sharedName), m_tagId(tagId), m_kind(kind) {}
  const std::string& GetText() const { return m_shared ? *m_shared : m_text; }
  // The tag table's id of the text when the item was made with it; kTagIdNotKept otherwise.
  static constexpr int kTagIdNotKept = -2;
  int GetKeptTagId() const { return m_tagId; }
  const std::vector<CAttribute>& GetAttributes() const { return m_attributes; }
  Kind GetKind() const { return m_kind; }
  bool IsTagStart() const { return m_kind == TagStart; }
  bool IsTagEnd() const { return m_kind == TagEnd; }
  bool IsValue() const { return m_kind == Value; }

 private:
  std::string m_text;
  std::vector<CAttribute> m_attributes;
  const std::string* m_shared = nullptr;
  int m_tagId = kTagIdNotKept;
  Kind m_kind;
};

class CParameterHeader {
 public:
  static constexpr std::uint32_t kRequired = 1, kSet = 2;
  explicit CParameterHeader(int required) : m_flags(required == 1 ? kRequired : 0) {}
  virtual ~CParameterHeader() = default;
  bool IsRequired() const { return m_flags & kRequired; }
  bool IsSet() const { return m_flags & kSet; }
  bool IsMissing() const { return IsRequired() && !IsSet(); }
  void MarkSet() { m_flags |= kSet; }
  void SetRequired(bool required) { m_flags = required ? (m_flags | kRequired) : (m_flags & ~kRequired); }
  void ClearSet() { m_flags &= ~kSet; }
  std::vector<CAttribute>& GetAttributes() { return m_attributes; }

 private:
  std::uint32_t m_flags;
  std::vector<CAttribute> m_attributes;
};

class CParameterBool : public CParameterHeader {
 public:
  using CParameterHeader::CParameterHeader;
};

// Scalar parameters keep the first value they receive.
class CParameterInt : public CParameterHeader {
 public:
  explicit CParameterInt(int required = 0) : CParameterHeader(required) {}
  void SetValue(int v) {
    if (IsSet()) return;
    m_value = v;
    MarkSet();
  }
  int GetValue() const { return m_value; }
  void Reset() {
    ClearSet();
    m_value = 0;
  }
  // Reset, then the value.
  void Replace(int v) {
    Reset();
    SetValue(v);
  }

 private:
  int m_value = 0;
};

class CParameterDoubleInt : public CParameterHeader {
 public:
  explicit CParameterDoubleInt(int required = 0) : CParameterHeader(required) {}
  void SetValues(int first, int second) {
    if (IsSet()) return;
    m_first = first;
    m_second = second;
    MarkSet();
  }
  int GetFirst() const { return m_first; }
  int GetSecond() const { return m_second; }
  void Reset() {
    ClearSet();
    m_first = m_second = 0;
  }
  bool operator==(const CParameterDoubleInt& o) const { return m_first == o.m_first && m_second == o.m_second; }

 private:
  int m_first = 0, m_second = 0;
};

class CParameterString : public CParameterHeader {
 public:
  explicit CParameterString(int required = 0) : CParameterHeader(required) {}
  void SetValue(const std::string& v) {
    if (IsSet()) return;
    m_value = v;
    MarkSet();
  }
  const std::string& GetValue() const { return m_value; }
  void Reset() {
    ClearSet();
    m_value.clear();
  }
  void Replace(const std::string& v) {
    Reset();
    SetValue(v);
  }

 private:
  std::string m_value;
};

// A list of values walked by position; AddValue keeps values unique, AppendValue does not.
template <typename T>
class CParameterListOf : public CParameterHeader {
 public:
  explicit CParameterListOf(int required = 0) : CParameterHeader(required) {}
  void AddValue(const T& v) {
    if (Find(v)) return;
    m_values.push_back(v);
    MarkSet();
  }
  void AppendValue(const T& v) {
    m_values.push_back(v);
    MarkSet();
  }
  int GetCount() const { return static_cast<int>(m_values.size()); }
  bool IsEmpty() const { return m_values.empty(); }
  POSITION GetHeadPosition() const { return m_values.empty() ? 0 : 1; }
  T GetNext(POSITION& pos) const {
    T v = m_values[pos - 1];
    pos = pos < m_values.size() ? pos + 1 : 0;
    return v;
  }
  POSITION Find(const T& v) const {
    for (std::size_t i = 0; i < m_values.size(); ++i)
      if (m_values[i] == v) return i + 1;
    return 0;
  }
  void Remove(const T& v) {
    if (POSITION p = Find(v)) RemoveAt(p);
  }
  void RemoveAt(POSITION pos) { m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(pos - 1)); }
  T RemoveHead() {
    T v = m_values.front();
    m_values.erase(m_values.begin());
    return v;
  }
  void Reset() {
    ClearSet();
    m_values.clear();
  }
  const std::vector<T>& GetValues() const { return m_values; }
  // Equal counts and every value of each list found in the other.
  bool operator==(const CParameterListOf& o) const {
    if (m_values.size() != o.m_values.size()) return false;
    for (const T& v : m_values)
      if (!o.Find(v)) return false;
    for (const T& v : o.m_values)
      if (!Find(v)) return false;
    return true;
  }

 protected:
  std::vector<T> m_values;
};

using CParameterStringList = CParameterListOf<std::string>;
using CParameterIntList = CParameterListOf<int>;

// The port-list type text and the port numbers.
class CParameterStringIntList : public CParameterListOf<int> {
 public:
  using CParameterListOf<int>::CParameterListOf;
  void SetText(const std::string& t) { m_text = t; }
  const std::string& GetText() const { return m_text; }
  bool operator==(const CParameterStringIntList& o) const {
    return m_text == o.m_text && CParameterListOf<int>::operator==(o);
  }

 private:
  std::string m_text;
};

class CRoute {
 public:
  virtual ~CRoute() = default;
  void SetDestination(const std::string& v) { m_destination = v; }
  void SetNetmask(const std::string& v) { m_netmask = v; }
  void SetGateway(const std::string& v) { m_gateway = v; }
  void SetInterface(const std::string& v) { m_interface = v; }
  std::string GetDestination() const { return m_destination; }
  const std::string& GetNetmask() const { return m_netmask; }
  const std::string& GetGateway() const { return m_gateway; }
  const std::string& GetInterface() const { return m_interface; }
  std::string GetDescription() const;
  // Addresses compared as parsed IPv4 values, the interface as text.
  bool operator==(const CRoute& o) const;

 private:
  std::string m_destination, m_netmask, m_gateway, m_interface;
};

class CVLan {
 public:
  virtual ~CVLan() = default;
  void SetNumber(const std::string& v) { m_number = v; }
  void SetAddress(const std::string& v) { m_address = v; }
  void SetNetMask(const std::string& v) { m_netMask = v; }
  void SetVirtualInterfaceId(const std::string& v) { m_virtualInterfaceId = v; }
  const std::string& GetNumber() const { return m_number; }
  const std::string& GetAddress() const { return m_address; }
  const std::string& GetNetMask() const { return m_netMask; }
  const std::string& GetVirtualInterfaceId() const { return m_virtualInterfaceId; }
  std::string GetDescription() const;
  // Number as text, address and mask as parsed IPv4 values.
  bool operator==(const CVLan& o) const;

 private:
  std::string m_number, m_address, m_netMask, m_virtualInterfaceId, m_fifth;
};

// Route and VLAN lists allow repeats and compare pairwise in order.
template <typename T>
class CParameterOrderedList : public CParameterHeader {
 public:
  explicit CParameterOrderedList(int required = 0) : CParameterHeader(required) {}
  void AddValue(const T& v) {
    m_values.push_back(v);
    MarkSet();
  }
  // Appends without touching the set bit.
  void AppendList(const std::vector<T>& list) { m_values.insert(m_values.end(), list.begin(), list.end()); }
  int GetCount() const { return static_cast<int>(m_values.size()); }
  bool IsEmpty() const { return m_values.empty(); }
  POSITION GetHeadPosition() const { return m_values.empty() ? 0 : 1; }
  const T& GetNext(POSITION& pos) const {
    const T& v = m_values[pos - 1];
    pos = pos < m_values.size() ? pos + 1 : 0;
    return v;
  }
  void Reset() {
    ClearSet();
    m_values.clear();
  }
  const std::vector<T>& GetValues() const { return m_values; }
  bool operator==(const CParameterOrderedList& o) const {
    if (m_values.size() != o.m_values.size()) return false;
    for (std::size_t i = 0; i < m_values.size(); ++i)
      if (!(m_values[i] == o.m_values[i])) return false;
    return true;
  }

 private:
  std::vector<T> m_values;
};

class CParameterRouteList : public CParameterOrderedList<CRoute> {
 public:
  using CParameterOrderedList<CRoute>::CParameterOrderedList;
  void AddRoute(const CRoute& r) { AddValue(r); }
};
using CParameterVlanList = CParameterOrderedList<CVLan>;

// Dotted IPv4 text to a host-order value: 0 for an empty text, all ones for a text that is not four
// numbers 0..255 (leading zeros allowed).
std::uint32_t ParseScriptAddress(const std::string& text);
// Host-order value to dotted decimal without leading zeros.
std::string FormatScriptAddress(std::uint32_t address);
