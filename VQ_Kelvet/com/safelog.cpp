/*
 * Keeps a size-limited log file plus one older copy, written through a record that is opened,
 * streamed into and closed. Open takes the lock and Close releases it, so a record is built by one
 * thread at a time. Closing the outermost level passes the text to Write, which rotates the files
 * if needed and then writes it or holds it for a running batch.
 */
#include "kelvet/safelog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <ctime>

#include "platform/registry/registry.h"

CSafeLog::CSafeLog(const std::string& file, const std::string& oldFile, std::uint32_t maxSize, const std::string& key)
    : m_file(file), m_oldFile(oldFile), m_maxSize(maxSize) {
  // The last run's file is moved aside before OpenFile, which would truncate it.
  std::remove(m_oldFile.c_str());
  std::rename(m_file.c_str(), m_oldFile.c_str());
  OpenFile();
  ReadSwitches(key);
  // A missing or zero FileSize keeps the limit passed by the caller.
  if (auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, key, "FileSize"); v && *v) m_maxSize = *v;
}

CSafeLog::~CSafeLog() {
  if (!m_held.empty()) WriteOut(m_held);
  if (m_fd >= 0) ::close(m_fd);
}

void CSafeLog::OpenFile() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (m_fd >= 0) ::fchmod(m_fd, 0600);  // a file that was there keeps no wider mode
}

void CSafeLog::ReadSwitches(const std::string& key) {
  auto flag = [&](const char* name, int& out) {
    // A missing value leaves the switch at its default.
    if (auto v = nbx::registry::getDword(nbx::registry::Root::CurrentUser, key, name)) out = *v != 0;
  };
  flag("Error", m_bError);
  flag("Warning", m_bWarning);
  flag("Major", m_bMajor);
  flag("Minor", m_bMinor);
}

CSafeLog::Batch::Batch(CSafeLog* log) : m_log(log) {
  if (!m_log) return;
  std::lock_guard<std::recursive_mutex> g(m_log->m_mutex);
  ++m_log->m_batches;
}

// Batches are counted, so with two alive the held text is written only when the second one ends.
CSafeLog::Batch::~Batch() {
  if (!m_log) return;
  std::lock_guard<std::recursive_mutex> g(m_log->m_mutex);
  if (--m_log->m_batches == 0 && !m_log->m_held.empty()) {
    m_log->WriteOut(m_log->m_held);
    m_log->m_held.clear();
  }
}

bool CSafeLog::IsOn(ESeverity s) const {
  switch (s) {
    case Error: return m_bError;
    case Warning: return m_bWarning;
    case Major: return m_bMajor;
    default: return m_bMinor;
  }
}

// A null result means the severity is off and no lock was taken, so Close must not follow.
// Otherwise the lock stays held after return. It is recursive, which lets the same thread open a
// nested record, added to the outer one on a new line.
std::ostream* CSafeLog::Open(ESeverity severity, const char* sourceFile, int line) {
  if (!IsOn(severity)) return nullptr;
  m_mutex.lock();
  if (m_depth++ == 0) {
    // The text of the last record lends its storage to this one.
    m_spare.clear();
    m_record.str(std::move(m_spare));
    m_record.clear();
  } else {
    m_record << '\n';
  }
  std::time_t now = std::time(nullptr);
  // The time text is rebuilt only when the second changes.
  if (now != m_stampTime) {
    std::tm tm{};
    localtime_r(&now, &tm);
    m_stampSize = std::strftime(m_stamp, sizeof m_stamp, "%Y/%m/%d %H:%M:%S", &tm);
    m_stampTime = now;
  }
  // The record's head, made in place and written at once.
  const char* src = sourceFile ? sourceFile : "";
  for (const char* p = src; *p; ++p)
    if (*p == '/' || *p == '\\') src = p + 1;
  std::string_view mark = severity == Error ? " -ERROR" : severity == Warning ? " -WARNING" : "";
  m_head.assign(m_stamp, m_stampSize);
  m_head += mark;
  m_head += ' ';
  m_head += src;
  m_head += '(';
  char digits[16];
  m_head.append(digits, std::to_chars(digits, digits + sizeof digits, line).ptr);
  m_head += ") : ";
  m_record.write(m_head.data(), static_cast<std::streamsize>(m_head.size()));
  return &m_record;
}

void CSafeLog::Close() {
  if (m_depth == 0) return;
  if (--m_depth == 0) {
    m_spare = std::move(m_record).str();
    if (m_spare.empty() || m_spare.back() != '\n') m_spare += '\n';
    Write(m_spare);
  }
  m_mutex.unlock();
}

void CSafeLog::Write(std::string_view text) {
  std::string_view t = text;
  std::string capped;
  // With a limit of 100, a 250-byte text is cut to 99 bytes plus a newline.
  if (m_maxSize && t.size() > m_maxSize) {
    capped = std::string(text.substr(0, m_maxSize - 1)) + "\n";
    t = capped;
  }
  // Held text counts as if already in the file. With a limit of 1000, 700 written, 200 held and
  // 150 new, the sum is 1050, so the held text goes to the current file, that file becomes the old
  // one, and the new text starts a fresh file. An empty file is never rotated.
  std::uint64_t written = m_written + m_held.size();
  if (m_maxSize && written > 0 && written + t.size() > m_maxSize) {
    if (!m_held.empty()) WriteOut(m_held);
    m_held.clear();
    std::remove(m_oldFile.c_str());
    std::rename(m_file.c_str(), m_oldFile.c_str());
    OpenFile();
    m_written = 0;
  }
  if (m_batches > 0) {
    m_held.append(t);
    return;
  }
  WriteOut(t);
}

// Bytes are counted even if the file isn't open or the write fails. Interrupted writes are retried
// and partial ones continued.
void CSafeLog::WriteOut(std::string_view text) {
  m_written += text.size();
  if (m_fd < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(m_fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
