#pragma once
// Test support for the relay: a syslog socket that collects the events, and their parsed form.
#include <string>
#include <vector>

namespace traptest {

struct Event {
  std::string source;
  unsigned id = 0;
  std::string type;
  unsigned category = 0;
  std::vector<std::string> strings;
  int priority = -1;
};

// Parses one datagram of the event log; false when it is not one.
bool parseEvent(const std::string& datagram, Event* e);

// A syslog socket at a private path, named by NBX_SYSLOG while the object lives.
class SyslogCapture {
 public:
  explicit SyslogCapture(const std::string& path);
  ~SyslogCapture();
  SyslogCapture(const SyslogCapture&) = delete;
  SyslogCapture& operator=(const SyslogCapture&) = delete;
  const std::string& path() const { return path_; }
  // Everything received so far.
  const std::vector<Event>& events();
  // Waits until an event with `id` has arrived (at most `ms`); the first such event, or null.
  const Event* waitFor(unsigned id, int ms = 10000);
  int count(unsigned id);

 private:
  void drain();
  std::string path_;
  int fd_ = -1;
  std::vector<Event> events_;
};

}  // namespace traptest
