/*
 * Holds what describes one kind of record: an id, three formats, a level and a list of class
 * texts. The constructor copies its arguments, so the caller's strings need not outlive the call,
 * and copies of an object share nothing with each other.
 */
#include <cstdarg>

#include "journal/journal.h"

namespace {
std::string orEmpty(const char* s) { return s ? s : std::string(); }
// GetFormat returns a reference, so numbers other than 1 to 3 need an empty text that outlives the
// call.
const std::string kEmpty;
}  // namespace

CRecordInfoBase::~CRecordInfoBase() = default;

const std::string& CRecordInfoBase::GetFormat(int n) const {
  switch (n) {
    case 1: return m_strFormat1;
    case 2: return m_strFormat2;
    case 3: return m_strFormat3;
  }
  return kEmpty;
}

CRecordInfo::CRecordInfo(int id, const char* format1, const char* format2, const char* format3, const char* category,
                         const char* level, ...) {
  m_nId = id;
  m_strFormat1 = orEmpty(format1);
  m_strFormat2 = orEmpty(format2);
  m_strFormat3 = orEmpty(format3);
  m_strLevel = orEmpty(level);
  m_classList.push_back(orEmpty(category));
  m_classList.push_back(m_strLevel);
  // The names after level must end with a null pointer, since nothing else stops the loop.
  va_list ap;
  va_start(ap, level);
  while (const char* name = va_arg(ap, const char*)) m_classList.push_back(name);
  va_end(ap);
}

CRecordInfo::CRecordInfo(const CRecordInfo& other) : CRecordInfoBase() {
  m_nId = other.m_nId;
  m_strFormat1 = other.m_strFormat1;
  m_strFormat2 = other.m_strFormat2;
  m_strFormat3 = other.m_strFormat3;
  m_strLevel = other.m_strLevel;
  m_classList = other.m_classList;  // a list of its own holding the same texts
}

CRecordInfo& CRecordInfo::operator=(const CRecordInfo& other) {
  if (this != &other) {
    // Copying first means that a failed allocation leaves this object unchanged; the swaps cannot
    // fail.
    CRecordInfo copy(other);
    m_nId = copy.m_nId;
    m_strFormat1.swap(copy.m_strFormat1);
    m_strFormat2.swap(copy.m_strFormat2);
    m_strFormat3.swap(copy.m_strFormat3);
    m_strLevel.swap(copy.m_strLevel);
    m_classList.swap(copy.m_classList);
  }
  return *this;
}

CRecordInfo::~CRecordInfo() = default;
