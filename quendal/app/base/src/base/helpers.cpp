/*
 * Turns string ids and arguments into finished text or message boxes, and adds small services:
 * file-error wording, path splitting, thread start, diagnostic records and a name check. Functions
 * given an id go through formatId or showId, with numbers already turned into decimal strings.
 * BeginThreadOrExit builds on the others: it words a failure, passes it to ReportRecord, shows it
 * and ends the process. ReportRecord filters through the shared g_ReportSeverity.
 */
#include "app/helpers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dravit/dravit.h"
#include "platform/archive/archive.h"
#include "platform/archive/exceptions.h"
#include "platform/base/format.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

CDravitSeverity g_ReportSeverity("NBX");

std::string AppTitle() { return ConsoleText::text(IDS_APP_TITLE); }

namespace {

std::string formatId(unsigned id, const std::vector<std::string>& args) { return ConsoleText::format(id, args); }

int showId(unsigned id, const std::vector<std::string>& args, unsigned type) {
  return ConsoleText::message(id, type, args);
}

std::string number(int n) { return std::to_string(n); }

}  // namespace

void FormatStringNumber(std::string& out, unsigned id, int n) { out = formatId(id, {number(n)}); }
void FormatString3(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c) {
  out = formatId(id, {a, b, c});
}
void FormatString4(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d) {
  out = formatId(id, {a, b, c, d});
}
void FormatString4WithNumbers(std::string& out, unsigned id, int a, int b, const std::string& c,
                              const std::string& d) {
  out = formatId(id, {number(a), number(b), c, d});
}
void FormatString5(std::string& out, unsigned id, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d, const std::string& e) {
  out = formatId(id, {a, b, c, d, e});
}
// Takes the format text itself, not an id, so it bypasses formatId.
void FormatText1(std::string& out, const std::string& format, const std::string& a) {
  out = nbx::insertArgs(format, {a});
}
void FormatTextNumber(std::string& out, const std::string& format, int n) {
  out = nbx::insertArgs(format, {number(n)});
}

// The trailing int is accepted and ignored, here and in the variants below; the result is whatever
// ConsoleText::message answers.
int MessageBoxId(unsigned id, unsigned type, int) { return showId(id, {}, type); }
int MessageBoxId1(unsigned id, const std::string& a, unsigned type, int) { return showId(id, {a}, type); }
int MessageBoxId2(unsigned id, const std::string& a, const std::string& b, unsigned type, int) {
  return showId(id, {a, b}, type);
}
int MessageBoxId3(unsigned id, const std::string& a, const std::string& b, const std::string& c, unsigned type,
                  int) {
  return showId(id, {a, b, c}, type);
}
int MessageBoxId4(unsigned id, const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d, unsigned type, int) {
  return showId(id, {a, b, c, d}, type);
}
int MessageBoxIdNumber(unsigned id, int n, unsigned type, int) { return showId(id, {number(n)}, type); }
int MessageBoxIdNumberPair(unsigned id, int first, int second, unsigned type, int) {
  return showId(id, {number(first), number(second)}, type);
}

std::string FormatFileExceptionCause(int cause) {
  // The fourteen texts must keep consecutive ids: cause 1 gives IDS_FILE_ERROR_FIRST, cause 14
  // that id plus 13. Causes such as 0 or 15 fall through to "Error = 15".
  if (cause >= 1 && cause <= 14) return ConsoleText::text(IDS_FILE_ERROR_FIRST + static_cast<unsigned>(cause) - 1);
  return nbx::format("Error = %d", cause);
}
std::string FormatFileExceptionCause(const nbx::archive::FileException& e) {
  return FormatFileExceptionCause(static_cast<int>(e.cause()));
}

// Without a buffer, returns the size needed for the folder and its terminator, or 0 when the path
// has no separator. With one, copies the folder without its last separator, cut to fit, and
// returns 0. For "/a/b.txt" length is 3: the first form returns 3, the second writes "/a".
std::size_t GetPathFolder(const char* path, char* buffer, std::size_t size) {
  std::size_t length = 0;
  for (std::size_t i = 0; path && path[i]; ++i)
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
  if (!buffer) return length;
  if (size == 0) return 0;
  // Both zero cases must be ruled out before the subtraction, since an unsigned 0 - 1 would wrap
  // to a huge copy length.
  std::size_t n = length == 0 ? 0 : std::min(size, length) - 1;
  std::memcpy(buffer, path, n);
  buffer[n] = '\0';
  return 0;
}

void SerializeBoolAsByte(nbx::archive::Archive& ar, int& flag) {
  if (ar.IsStoring()) {
    ar << static_cast<std::uint8_t>(flag & 0xFF);
  } else {
    std::uint8_t b = 0;
    ar >> b;
    // Any non-zero byte is loaded as 1, so a stored 5 comes back as 1.
    flag = b != 0 ? 1 : 0;
  }
}

nbx::win::WinThread* BeginThreadOrExit(nbx::win::DWORD (*fn)(void*), void* param, int priority,
                                       std::size_t stackSize, nbx::win::DWORD flags, void*) {
  // Cleared first, so that a value left by an earlier call is not taken for the cause of this
  // failure.
  errno = 0;
  nbx::win::WinThread* thread = nbx::win::BeginThread(fn, param, priority, stackSize, flags);
  if (thread) return thread;
  int err = errno;
  // With errno still 0, the system's last error is translated instead; unlisted codes become
  // EAGAIN, so strerror always has a cause to word.
  if (err == 0) {
    switch (nbx::win::GetLastError()) {
      case nbx::win::ERROR_INVALID_PARAMETER: err = EINVAL; break;
      case nbx::win::ERROR_NOT_ENOUGH_MEMORY: err = ENOMEM; break;
      default: err = EAGAIN; break;
    }
  }
  std::string text = nbx::insertArgs(ConsoleText::text(IDS_BEGIN_THREAD_FAILED), {std::strerror(err)});
  ReportRecord(DRAVIT_ERROR, "stdafx", 379, text);
  nbx::ui::messageBox(text, nbx::ui::kMbIconError, AppTitle());
  std::exit(1);
}

void ReportRecord(int severity, const char* source, int line, const std::string& text) {
  if (!g_ReportSeverity.Admits(severity)) return;
  std::ostream** streams = nullptr;
  // Source and line are the caller's, but the time stamps are those of this source file and its
  // compilation.
  Dravit__RecordBegin(0, g_ReportSeverity.GetName(), severity, nullptr, source, line, __TIMESTAMP__,
                      __DATE__ " " __TIME__, &streams, nullptr);
  // The stream array ends with a null entry and may itself be null; RecordEnd is called either
  // way.
  for (std::ostream** s = streams; s && *s; ++s) {
    CKOutMargin margin(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(0, streams);
}

// Accepts up to 32 characters: 32 pass, 33 fail. The ranges are spelled out so that the locale
// cannot admit other letters. An empty name passes.
bool IsValidConfigurationName(const std::string& name) {
  constexpr std::size_t kMaxConfigurationName = 32;
  if (name.size() > kMaxConfigurationName) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}
