// Scopes shared by name, their ".dvc" files, the exception type and severity names.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "dravit_detail.h"
#include "platform/base/files.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace dravit::detail {
namespace {

// handle.name points into name's buffer, so an entry must stay at one address, with its name
// unchanged, for as long as its handle is in use.
struct ScopeEntry {
  SDravit__Severity handle{};
  std::string name;
};

// mu guards the map; the thresholds inside the handles are atomics and are set without it.
// std::less<> lets find take a string_view without building a std::string.
struct ScopeTable {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<ScopeEntry>, std::less<>> byName;
};

// Scopes live to the end of the program: the table is never destroyed, so handles held by static
// objects of other modules stay valid during their destruction.
ScopeTable& scopeTable() {
  static ScopeTable* t = new ScopeTable;
  return *t;
}

int clampThreshold(long v) { return static_cast<int>(std::clamp<long>(v, DRAVIT_DEBUG, DRAVIT_OFF)); }

// Accepts a severity name in any letter case, or its number; out is left untouched on false.
// Unlike clampThreshold, it rejects a number out of range, such as 7.
bool parseThreshold(const std::string& text, int& out) {
  std::string v = nbx::text::trim(text);
  for (int s = DRAVIT_DEBUG; s <= DRAVIT_OFF; ++s) {
    if (nbx::text::equalsNoCase(v, Dravit__SeverityName(s))) {
      out = s;
      return true;
    }
  }
  char* end = nullptr;
  long n = std::strtol(v.c_str(), &end, 10);
  // The empty check is needed because strtol returns 0 for an empty string with end at its
  // terminator, which would pass as debug. For "3x" end stops at the x and the text is refused.
  if (v.empty() || *end != '\0' || n < DRAVIT_DEBUG || n > DRAVIT_OFF) return false;
  out = static_cast<int>(n);
  return true;
}

// Indexed by destination, so the order must follow the DRAVIT_DEST_ constants; LoadDvc and SaveDvc
// both take their keys from here.
constexpr const char* kDestKeys[DRAVIT_DEST_COUNT] = {"file", "box"};

}  // namespace

std::string LogFolder() { return nbx::paths::join(nbx::paths::home(), "VQlog"); }

std::string DvcPath(std::string_view scope) {
  std::string safe;
  for (char c : scope) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.';
    safe += ok ? c : '_';
  }
  // An empty name becomes "_.dvc" and ".." becomes "_...dvc", so the result is not made of dots
  // and the extension alone.
  if (safe.empty() || safe.find_first_not_of('.') == std::string::npos) safe = "_" + safe;
  return nbx::paths::join(LogFolder(), safe + ".dvc");
}

// A missing file counts as success and leaves the thresholds as they are. A line that cannot be
// used makes the result false, yet the lines before and after it still apply.
bool LoadDvc(SDravit__Severity* scope) {
  std::ifstream in(DvcPath(scope->name));
  if (!in) return true;
  bool clean = true;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string t = nbx::text::trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto eq = t.find('=');
    int value = 0;
    std::string key = eq == std::string::npos ? t : nbx::text::trim(t.substr(0, eq));
    bool used = false;
    if (eq != std::string::npos && parseThreshold(t.substr(eq + 1), value)) {
      if (nbx::text::equalsNoCase(key, "severity")) {
        scope->threshold.store(value);
        used = true;
      }
      for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) {
        if (nbx::text::equalsNoCase(key, kDestKeys[d])) {
          scope->destination[d].store(value);
          used = true;
        }
      }
    }
    if (!used && !nbx::text::equalsNoCase(key, "scope")) {
      std::fprintf(stderr, "Dravit: %s line %d ignored: \"%s\"\n", DvcPath(scope->name).c_str(), lineNo,
                   t.c_str());
      clean = false;
    }
  }
  return clean;
}

bool SaveDvc(const SDravit__Severity* scope) {
  std::string path = DvcPath(scope->name);
  if (!nbx::paths::makeDirs(LogFolder())) return false;
  std::ostringstream text;
  text << "# Severity thresholds of the report scope; 0 debug .. 5 FATAL, 6 off\n"
       << "scope=" << scope->name << "\n"
       << "severity=" << scope->threshold.load() << "\n";
  for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) text << kDestKeys[d] << "=" << scope->destination[d].load() << "\n";
  return nbx::files::replaceFile(path, text.str(), 0644);
}

std::vector<SDravit__Severity*> Scopes() {
  ScopeTable& t = scopeTable();
  std::lock_guard<std::mutex> lock(t.mu);
  std::vector<SDravit__Severity*> out;
  for (auto& [name, e] : t.byName) out.push_back(&e->handle);
  return out;
}

// Search and creation share one lock, so two threads naming a new scope get the same handle. The
// ".dvc" file is read before the entry enters the map, so other threads do not see the defaults it
// overrides.
SDravit__Severity* FindOrMakeScope(std::string_view name) {
  ScopeTable& t = scopeTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return &it->second->handle;
  auto e = std::make_unique<ScopeEntry>();
  e->name = std::string(name);
  // Set before LoadDvc, which builds the file's path from the handle's name.
  e->handle.name = e->name.c_str();
  e->handle.threshold.store(DRAVIT_WARNING);
  e->handle.destination[DRAVIT_DEST_FILE].store(DRAVIT_DEBUG);
  e->handle.destination[DRAVIT_DEST_BOX].store(DRAVIT_OFF);
  LoadDvc(&e->handle);
  // Taken before the move empties e; the entry itself stays where it is.
  SDravit__Severity* h = &e->handle;
  t.byName.emplace(e->name, std::move(e));
  return h;
}

}  // namespace dravit::detail

// The names stand in severity order because parseThreshold turns their index back into a value. A
// value out of range is clamped, so 9 gives "off".
const char* Dravit__SeverityName(int severity) {
  static constexpr const char* kNames[] = {"debug", "minor", "major", "WARNING", "ERROR", "FATAL", "off"};
  return kNames[std::clamp(severity, static_cast<int>(DRAVIT_DEBUG), static_cast<int>(DRAVIT_OFF))];
}

CDravitSeverity::CDravitSeverity(const char* scopeName)
    : m_scope(dravit::detail::FindOrMakeScope(scopeName ? scopeName : "")) {}

CDravitSeverity::~CDravitSeverity() = default;

void CDravitSeverity::SetThreshold(int threshold) {
  m_scope->threshold.store(dravit::detail::clampThreshold(threshold), std::memory_order_relaxed);
}

CDravitException::CDravitException() = default;
CDravitException::CDravitException(std::string record, int severity, std::string scope)
    : m_record(std::move(record)), m_severity(severity), m_scope(std::move(scope)) {}
CDravitException::CDravitException(const CDravitException&) = default;
CDravitException& CDravitException::operator=(const CDravitException&) = default;
CDravitException::~CDravitException() = default;

// The pointer holds until SetRecord or an assignment replaces the record, or the exception is
// destroyed.
const char* CDravitException::what() const noexcept { return m_record.c_str(); }

void CDravitException::SetRecord(std::string record, int severity, std::string scope) {
  m_record = std::move(record);
  m_severity = severity;
  m_scope = std::move(scope);
}
