#pragma once
// Stands in for the tools library's most-recently-used list (CMru): a short history of texts kept
// under one key of the user's settings (platform/registry), the latest first. The key holds the
// string values "Entry1", "Entry2", ... in that order; an empty history reads as the default entry
// alone. Filling a combo box from it is its caller's business. User-interface thread only.
#include <cstddef>
#include <string>
#include <vector>

class CMru {
 public:
  explicit CMru(std::size_t capacity = 16) : m_capacity(capacity ? capacity : 1) {}

  // Opens (making it when missing) the user's key `keyPath` and reads the history; false when the
  // key cannot be made (the history then stays closed and empty).
  bool Open(const std::string& keyPath, const std::string& defaultEntry);
  bool IsOpen() const { return m_open; }
  const std::vector<std::string>& GetEntries() const { return m_entries; }
  // Puts the text first (an equal entry moves up), drops the oldest beyond the capacity and writes
  // the history. False when the history is closed or cannot be written.
  bool Add(const std::string& text);
  // Empties the stored history; the entries are then the default entry alone.
  bool Clear();

 private:
  bool write();
  std::size_t m_capacity;
  bool m_open = false;
  std::string m_key;
  std::string m_default;
  std::vector<std::string> m_entries;
};
