/*
 * Collects event log datagrams on a Unix socket and turns them into events. The constructor binds
 * the socket and publishes its path in the environment, and the destructor takes both away again.
 * No thread reads in the background: the query methods first drain what the kernel has queued,
 * parse it and append it to one growing list, which they then search. Datagrams that do not parse
 * are dropped silently.
 */
#include "platform/testing/traps.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace traptest {

namespace {

// Reads a quoted string at s[i] (on the opening quote); advances i past the closing quote.
bool readQuoted(const std::string& s, std::size_t& i, std::string* out) {
  if (i >= s.size() || s[i] != '"') return false;
  out->clear();
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      // An x with two hex digits gives one byte, so \x41 becomes A; any other escaped character
      // stands for itself, so an escaped quote does not end the string.
      if (n == 'x' && i + 2 < s.size()) {
        *out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        *out += n;
      }
    } else {
      *out += c;
    }
  }
  return false;
}

}  // namespace

bool parseEvent(const std::string& d, Event* e) {
  *e = Event{};
  if (d.empty() || d[0] != '<') return false;
  e->priority = std::atoi(d.c_str() + 1);
  std::size_t i = d.find("]: source=");
  if (i == std::string::npos) return false;
  // Skips the 10 characters of the marker, which leaves i on the opening quote that readQuoted
  // expects.
  i += 10;
  if (!readQuoted(d, i, &e->source)) return false;
  char type[32] = {};
  // All three fields must convert; the width 31 leaves room for the terminating null in type.
  if (std::sscanf(d.c_str() + i, " event=0x%x type=%31s category=%u", &e->id, type, &e->category) != 3) return false;
  e->type = type;
  std::size_t s = d.find(" strings=", i);
  // An event without strings is complete as it stands.
  if (s == std::string::npos) return true;
  i = s + 9;
  for (;;) {
    std::string str;
    if (!readQuoted(d, i, &str)) return false;
    e->strings.push_back(str);
    // A comma announces another quoted string, so "a","b" gives two entries; anything else ends
    // the list.
    if (i < d.size() && d[i] == ',') {
      ++i;
      continue;
    }
    return true;
  }
}

SyslogCapture::SyslogCapture(const std::string& path) : path_(path) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path must leave room for its terminating null, which is copied along below.
  if (fd_ < 0 || path.size() >= sizeof a.sun_path) throw std::runtime_error("syslog socket");
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("syslog bind");
  // Asks for 4 MiB, since datagrams wait in the kernel until a query drains them.
  int big = 4 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  ::setenv("NBX_SYSLOG", path.c_str(), 1);
}

SyslogCapture::~SyslogCapture() {
  ::unsetenv("NBX_SYSLOG");
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

void SyslogCapture::drain() {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return;
    Event e;
    if (parseEvent(std::string(buf, static_cast<std::size_t>(n)), &e)) events_.push_back(e);
  }
}

const std::vector<Event>& SyslogCapture::events() {
  drain();
  return events_;
}

int SyslogCapture::count(unsigned id) {
  drain();
  int n = 0;
  for (const auto& e : events_) n += e.id == id;
  return n;
}

const Event* SyslogCapture::waitFor(unsigned id, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    drain();
    // The pointer refers into events_, so a later call that appends events can invalidate it.
    for (const auto& e : events_)
      if (e.id == id) return &e;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return nullptr;
    // Sleeps until a datagram arrives, for at most 100 ms or the time left, whichever is shorter.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

}  // namespace traptest
