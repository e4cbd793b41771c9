#include "eventlog.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace nbx::eventlog {

struct EventSource {
  std::string name;
  int fd = -1;
  int pid = 0;  // this process, named in each message's header
  std::time_t stampTime = -1;  // the second `stamp` shows
  char stamp[32] = {};
  std::string connectedTo;  // the syslog socket `fd` is connected to, if any
};

namespace {

constexpr int kFacilityDaemon = 3;
constexpr std::size_t kMaxMessage = 8192;
constexpr std::size_t kMaxHead = 159;
constexpr win::DWORD kErrorTooManyOpenFiles = 4;

int syslogSeverity(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return 3;    // err
    case EVENTLOG_WARNING_TYPE: return 4;  // warning
    default: return 6;                     // info
  }
}

const char* typeName(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    default: return "other";
  }
}

void quote(std::string& out, const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void appendDecimal(std::string& out, long long v) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

int newSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// A new, unconnected socket for the source; false with errno when none could be had.
bool renewSocket(EventSource& s) {
  ::close(s.fd);
  s.fd = newSocket();
  s.connectedTo.clear();
  return s.fd >= 0;
}

// Sends one message on the source's socket, connected once to the daemon's path so that the path
// is not looked up for each event; a daemon that went is looked for again, once. No daemon at the
// path (nothing there, or nobody bound to it) is the connection's own answer, which sending to the
// path would give again; on other refusals the message is sent unconnected, for the same errors as
// before. -1 with errno on failure.
ssize_t sendMessage(EventSource& s, const std::string& path, const sockaddr_un& a, const std::string& message) {
  for (int attempt = 0;; ++attempt) {
    if (s.connectedTo != path) {
      if (!s.connectedTo.empty() && !renewSocket(s)) return -1;
      if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) return -1;
        return ::sendto(s.fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                        sizeof a);
      }
      s.connectedTo = path;
    }
    ssize_t n = ::send(s.fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (n >= 0 || attempt > 0 || (errno != ECONNREFUSED && errno != ENOTCONN && errno != ECONNRESET)) return n;
    if (!renewSocket(s)) return -1;
  }
}

std::string programName() {
  const char* n = program_invocation_short_name;
  return n && *n ? n : "nbxtrap";
}

}  // namespace

std::string socketPath() {
  const char* p = std::getenv("NBX_SYSLOG");
  return p && *p ? p : "/dev/log";
}

std::string FormatEvent(const std::string& source, std::uint16_t type, std::uint16_t category, win::DWORD eventId,
                        const std::vector<std::string>& strings) {
  std::string out = "source=";
  quote(out, source);
  static const char hex[] = "0123456789ABCDEF";
  char id[8];
  for (int i = 0; i < 8; ++i) id[i] = hex[(static_cast<unsigned>(eventId) >> (28 - 4 * i)) & 15];
  out += " event=0x";
  out.append(id, sizeof id);
  out += " type=";
  out += typeName(type);
  out += " category=";
  appendDecimal(out, category);
  if (!strings.empty()) {
    out += " strings=";
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) out += ',';
      quote(out, strings[i]);
    }
  }
  return out;
}

HANDLE RegisterEventSource(const char* server, const char* source) {
  if (server && *server) {
    win::SetLastError(win::ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!source || !*source) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new (std::nothrow) EventSource;
  if (!s) {
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->name = source;
  s->pid = static_cast<int>(::getpid());
  s->fd = newSocket();
  if (s->fd < 0) {
    win::SetLastError(errno == EMFILE || errno == ENFILE ? kErrorTooManyOpenFiles : win::ERROR_NOT_ENOUGH_MEMORY);
    delete s;
    return nullptr;
  }
  return s;
}

win::BOOL ReportEvent(HANDLE source, std::uint16_t type, std::uint16_t category, win::DWORD eventId, const void*,
                      std::uint16_t numStrings, win::DWORD, const char** strings, const void*) {
  if (!source) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return win::FALSE;
  }
  std::vector<std::string> list;
  for (std::uint16_t i = 0; i < numStrings; ++i) list.emplace_back(strings && strings[i] ? strings[i] : "");

  std::time_t now = std::time(nullptr);
  if (now != source->stampTime) {
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(source->stamp, sizeof source->stamp, "%b %e %H:%M:%S", &tm);
    source->stampTime = now;
  }
  // "<pri>stamp program[pid]: ", at most 159 bytes, then the event.
  std::string message;
  message.reserve(256);
  message += '<';
  appendDecimal(message, kFacilityDaemon * 8 + syslogSeverity(type));
  message += '>';
  message += source->stamp;
  message += ' ';
  message += programName();
  message += '[';
  appendDecimal(message, source->pid);
  message += "]: ";
  if (message.size() > kMaxHead) message.resize(kMaxHead);
  message += FormatEvent(source->name, type, category, eventId, list);
  if (message.size() > kMaxMessage) message.resize(kMaxMessage);

  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = socketPath();
  if (path.size() >= sizeof a.sun_path) {
    win::SetLastError(win::ERROR_INVALID_NAME);
    return win::FALSE;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ssize_t n = sendMessage(*source, path, a, message);
  if (n == static_cast<ssize_t>(message.size())) return win::TRUE;
  switch (n < 0 ? errno : 0) {
    case ENOENT:
    case ECONNREFUSED:
      return win::TRUE;  // no syslog daemon: dropped, as syslog(3) drops it
    case EAGAIN:
    case ENOBUFS:
      win::SetLastError(ERROR_LOG_FILE_FULL);
      return win::FALSE;
    case EACCES:
    case EPERM:
      win::SetLastError(win::ERROR_ACCESS_DENIED);
      return win::FALSE;
    default:
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return win::FALSE;
  }
}

win::BOOL DeregisterEventSource(HANDLE source) {
  if (!source) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return win::FALSE;
  }
  if (source->fd >= 0) ::close(source->fd);
  delete source;
  return win::TRUE;
}

}  // namespace nbx::eventlog
