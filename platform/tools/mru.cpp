/*
 * Keeps a list of texts in memory, latest first, and mirrors it to numbered string values of one
 * settings key. Open has to succeed before Add or Clear do anything. Both change the list first
 * and then let write() replace the stored set.
 */
#include "platform/tools/mru.h"

#include <algorithm>

#include "platform/registry/registry.h"

namespace reg = nbx::registry;

namespace {
std::string entryName(std::size_t i) { return "Entry" + std::to_string(i + 1); }
}  // namespace

bool CMru::Open(const std::string& keyPath, const std::string& defaultEntry) {
  m_open = false;
  m_entries.clear();
  m_key = keyPath;
  m_default = defaultEntry;
  if (!reg::createKey(reg::Root::CurrentUser, keyPath)) return false;
  for (std::size_t i = 0; i < m_capacity; ++i) {
    std::optional<std::string> v = reg::getString(reg::Root::CurrentUser, keyPath, entryName(i));
    // Reading stops at the first gap in the numbering.
    if (!v) break;
    m_entries.push_back(*v);
  }
  if (m_entries.empty()) m_entries.push_back(m_default);
  m_open = true;
  return true;
}

bool CMru::Add(const std::string& text) {
  if (!m_open) return false;
  std::erase(m_entries, text);
  m_entries.insert(m_entries.begin(), text);
  if (m_entries.size() > m_capacity) m_entries.resize(m_capacity);
  return write();
}

bool CMru::Clear() {
  if (!m_open) return false;
  m_entries.clear();
  const bool ok = write();
  // Put back only after the write, so the default is shown but not stored.
  m_entries.push_back(m_default);
  return ok;
}

bool CMru::write() {
  bool ok = true;
  // Old values go first; otherwise a shortened list would leave stale higher numbers behind.
  for (const std::string& name : reg::valueNames(reg::Root::CurrentUser, m_key))
    if (name.rfind("Entry", 0) == 0) reg::deleteValue(reg::Root::CurrentUser, m_key, name);
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    ok = reg::setString(reg::Root::CurrentUser, m_key, entryName(i), m_entries[i]) && ok;
  return ok;
}
