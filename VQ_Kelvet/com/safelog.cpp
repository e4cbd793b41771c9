#include "kelvet/safelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/registry/registry.h"

namespace {

// Opens the trace file empty, readable by the user alone.
void OpenEmpty(std::ofstream& out, const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  out.open(file, std::ios::binary | std::ios::trunc);
}

}  // namespace

CSafeLog::CSafeLog(const std::string& file, const std::string& oldFile, std::uint32_t maxSize, const std::string& key)
    : m_file(file), m_oldFile(oldFile), m_maxSize(maxSize) {
  std::remove(m_oldFile.c_str());
  std::rename(m_file.c_str(), m_oldFile.c_str());
  OpenEmpty(m_out, m_file);
  using nbx::registry::Root;
  auto flag = [&](const char* name, int& out) {
    if (auto v = nbx::registry::getDword(Root::CurrentUser, key, name)) out = *v != 0;
  };
  flag("Error", m_bError);
  flag("Warning", m_bWarning);
  flag("Major", m_bMajor);
  flag("Minor", m_bMinor);
  if (auto v = nbx::registry::getDword(Root::CurrentUser, key, "FileSize"); v && *v) m_maxSize = *v;
}

CSafeLog::~CSafeLog() = default;

bool CSafeLog::IsOn(ESeverity s) const {
  switch (s) {
    case Error: return m_bError;
    case Warning: return m_bWarning;
    case Major: return m_bMajor;
    default: return m_bMinor;
  }
}

std::ostream* CSafeLog::Open(ESeverity severity, const char* sourceFile, int line) {
  if (!IsOn(severity)) return nullptr;
  m_mutex.lock();
  if (m_depth++ == 0) {
    m_record.str({});
    m_record.clear();
  } else {
    m_record << '\n';
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string src = sourceFile ? sourceFile : "";
  if (auto slash = src.find_last_of("/\\"); slash != std::string::npos) src.erase(0, slash + 1);
  m_record << stamp << (severity == Error ? " -ERROR" : severity == Warning ? " -WARNING" : "") << ' ' << src
           << '(' << line << ") : ";
  return &m_record;
}

void CSafeLog::Close() {
  if (m_depth == 0) return;
  if (--m_depth == 0) {
    std::string text = m_record.str();
    if (text.empty() || text.back() != '\n') text += '\n';
    Write(text);
  }
  m_mutex.unlock();
}

void CSafeLog::Write(const std::string& text) {
  if (m_maxSize && m_written > 0 && m_written + text.size() > m_maxSize) {
    m_out.close();
    std::remove(m_oldFile.c_str());
    std::rename(m_file.c_str(), m_oldFile.c_str());
    OpenEmpty(m_out, m_file);
    m_written = 0;
  }
  std::string t = text;
  if (m_maxSize && t.size() > m_maxSize) t = t.substr(0, m_maxSize - 1) + "\n";
  m_out << t;
  m_out.flush();
  m_written += t.size();
}
