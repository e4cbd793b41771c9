#include "platform/snmp/snmp.h"

// Before net-snmp, whose headers define TRUE and FALSE as macros.
#include "platform/win/win.h"
#include "platform/win/object.h"
#include "platform/base/paths.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace nbx::snmp {
namespace {

// The default poster: the window API's PostMessage (window handles are 32-bit values).
bool postMessage(std::uintptr_t window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
  return win::PostMessage(win::hwndFromValue(static_cast<std::uint32_t>(window)), message, wParam, lParam) != 0;
}

using Clock = std::chrono::steady_clock;

// Receive buffers: answers come at the pace of the requests; traps come in bursts.
constexpr int kRequestSocketBuffer = 1 << 20;
constexpr int kTrapSocketBuffer = 8 << 20;
// A request due this little before the dispatcher's wait ends anyway is served then, late by at most
// this much: requests sent one after another wake the dispatcher no more than once per time-out.
constexpr auto kTimerSlack = std::chrono::milliseconds(10);

thread_local Error tlsError = kNoError;
bool fail(Error e) {
  tlsError = e;
  return false;
}

struct Received {
  Entity src;
  std::string community;
  Pdu pdu;
};

struct Pending {
  Session session = 0;
  std::int32_t requestId = 0;  // the caller's id; the wire id is the key of the table
  Entity dst;
  std::string packet;
  int retriesLeft = 0;
  Clock::time_point deadline;
};

// A datagram taken from the trap socket, waiting for the dispatcher to parse it.
struct RawDatagram {
  Entity src;
  std::string bytes;
};

// Takes the trap socket's datagrams as fast as they come, in batches, and leaves their parsing to
// the dispatcher: a burst that the socket's buffer alone could not hold is not lost. Never takes
// the library's mutex, so it may be stopped under it.
// What the socket drops (its receive buffer full) and what the receiver cannot hold are counted
// in `refused`.
class TrapReceiver {
 public:
  static constexpr std::size_t kMaxWaiting = 65536;  // datagrams held at most; beyond, refused

  TrapReceiver(int fd, std::function<void()> wake, std::atomic<std::uint64_t>& refused)
      : fd_(fd), wake_(std::move(wake)), refused_(refused) {
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~TrapReceiver() {
    std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(stop_);
  }
  TrapReceiver(const TrapReceiver&) = delete;
  TrapReceiver& operator=(const TrapReceiver&) = delete;

  std::deque<RawDatagram> take() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(waiting_, {});
  }

 private:
  static constexpr int kBatch = 64;
  static constexpr std::size_t kMaxDatagram = 65536;

  void run() {
    std::vector<char> buffers(kBatch * kMaxDatagram);
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    alignas(cmsghdr) char control[kBatch][CMSG_SPACE(sizeof(std::uint32_t))];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      for (;;) {
        for (int i = 0; i < kBatch; ++i) {
          iov[i] = {buffers.data() + i * kMaxDatagram, kMaxDatagram};
          msgs[i] = {};
          msgs[i].msg_hdr.msg_iov = &iov[i];
          msgs[i].msg_hdr.msg_iovlen = 1;
          msgs[i].msg_hdr.msg_name = &from[i];
          msgs[i].msg_hdr.msg_namelen = sizeof from[i];
          msgs[i].msg_hdr.msg_control = control[i];
          msgs[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        int n = ::recvmmsg(fd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) break;
        countDrops(msgs, n);
        bool wasEmpty;
        {
          std::lock_guard<std::mutex> g(mutex_);
          wasEmpty = waiting_.empty();
          if (std::size_t room = kMaxWaiting - waiting_.size(); static_cast<std::size_t>(n) > room)
            refused_ += static_cast<std::size_t>(n) - room;
          for (int i = 0; i < n && waiting_.size() < kMaxWaiting; ++i) {
            RawDatagram d;
            d.src.address = ntohl(from[i].sin_addr.s_addr);
            d.src.port = ntohs(from[i].sin_port);
            d.bytes.assign(static_cast<const char*>(iov[i].iov_base), msgs[i].msg_len);
            waiting_.push_back(std::move(d));
          }
        }
        if (wasEmpty) wake_();
        if (n < kBatch) break;
      }
    }
  }

  // Each datagram carries the socket's count of drops when it was queued: what it grew by since the
  // last one was dropped.
  void countDrops(mmsghdr* msgs, int n) {
    for (int i = 0; i < n; ++i)
      for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::uint32_t drops;
          std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
          refused_ += static_cast<std::uint32_t>(drops - drops_);
          drops_ = drops;
        }
  }

  int fd_;
  int stop_ = -1;
  std::function<void()> wake_;
  std::atomic<std::uint64_t>& refused_;
  std::uint32_t drops_ = 0;
  std::mutex mutex_;
  std::deque<RawDatagram> waiting_;
  std::thread thread_;
};

struct SessionState {
  std::uintptr_t window = 0;
  unsigned message = 0;
  bool traps = false;
  bool unnotified = false;  // a message waits whose notification could not be posted
  std::size_t notified = 0;  // notifications posted for the messages of the queue
  std::deque<Received> queue;
  std::vector<std::int32_t> wireIds;  // its pending requests
};

struct Library {
  std::mutex mutex;
  int startups = 0;
  int translateMode = kTranslated;
  int retransmitMode = kRetransmitOn;
  Poster poster = postMessage;
  std::map<Session, SessionState> sessions;
  // Every session sends from one socket; answers find their request by the wire request id,
  // unique in the process, and get the caller's id back.
  int fd = -1;
  std::map<std::int32_t, Pending> pending;
  std::set<std::pair<Clock::time_point, std::int32_t>> due;  // (deadline, wire id) of every pending request
  std::set<Session> unnotified;                              // the sessions whose flag is set
  Session nextSession = 1;
  std::int32_t nextRequestId = 1;
  std::int32_t nextWireId = 1;
  std::uint32_t trapAddress = INADDR_ANY;
  std::uint16_t trapPort = 162;
  int trapFd = -1;
  std::unique_ptr<TrapReceiver> trapReceiver;  // while trapFd is open
  int trapUsers = 0;
  std::size_t trapQueueLimit = kTrapQueueLimit;
  std::atomic<std::uint64_t> refusedTraps{0};
  int answerServers = 0;  // threads that read the request socket in their own waits
  std::atomic<int> unlockedSends{0};  // requests being sent on the request socket without the lock
  int wake[2] = {-1, -1};
  // When the dispatcher's wait ends by itself: a request due later needs no wake-up.
  Clock::time_point waitEnds = Clock::time_point::min();
  std::thread dispatcher;
  std::atomic<bool> stopping{false};
};

Library& lib() {
  static Library* l = new Library;  // lives to the end of the process; its thread is joined by cleanup
  return *l;
}

std::mutex& netsnmpInitMutex() {
  static std::mutex m;
  return m;
}
int netsnmpUsers = 0;  // 0 until the first start-up

// net-snmp is started once per process and shut down when the process ends: starting it again
// after a shut-down leaks its MIB tables.
void netsnmpShutdownAtExit() { snmp_shutdown("nbx"); }

void netsnmpInit() {
  std::lock_guard<std::mutex> g(netsnmpInitMutex());
  if (netsnmpUsers++ > 0) return;
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  // No MIB modules: the variable is restored once the library is up.
  const char* old = std::getenv("MIBS");
  std::string saved = old ? old : "";
  ::setenv("MIBS", "", 1);
  netsnmp_set_mib_directory("");
  // net-snmp's own folder lies in the program's home unless the environment names one.
  if (const char* dir = std::getenv("SNMP_PERSISTENT_DIR"); !dir || !*dir)
    set_persistent_directory(paths::join(paths::home(), "snmp").c_str());
  init_snmp("nbx");
  if (old)
    ::setenv("MIBS", saved.c_str(), 1);
  else
    ::unsetenv("MIBS");
  std::atexit(netsnmpShutdownAtExit);
}

int udpSocket(std::uint32_t address, std::uint16_t port, int receiveBuffer) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Without the right to pass the system's limit, the largest buffer it allows.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendTo(int fd, const Entity& dst, const std::string& bytes) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(dst.address);
  sa.sin_port = htons(dst.port);
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) ==
         static_cast<ssize_t>(bytes.size());
}

void wakeDispatcher(Library& l) {
  char c = 1;
  if (l.wake[1] >= 0) (void)!::write(l.wake[1], &c, 1);
}

// The receiver stops before its socket closes; datagrams it held and nobody parsed go with it.
void closeTrapSocket(Library& l) {
  l.trapReceiver.reset();
  if (l.trapFd >= 0) ::close(l.trapFd);
  l.trapFd = -1;
}

bool post(Library& l, const SessionState& s, std::uintptr_t wp, std::intptr_t lp) {
  return l.poster && l.poster(s.window, s.message, wp, lp);
}

// Every waiting message is notified once; those the window's queue cannot take now are notified
// when it takes messages again.
void notifyWaiting(Library& l, Session id, SessionState& s) {
  while (s.notified < s.queue.size()) {
    if (!post(l, s, 0, 0)) {
      s.unnotified = true;
      l.unnotified.insert(id);
      return;
    }
    ++s.notified;
  }
  s.unnotified = false;
  l.unnotified.erase(id);
}

void forgetWireId(SessionState& s, std::int32_t wireId) {
  auto it = std::find(s.wireIds.begin(), s.wireIds.end(), wireId);
  if (it == s.wireIds.end()) return;
  *it = s.wireIds.back();
  s.wireIds.pop_back();
}

// Removes a pending request from the table and its indexes; `s` is its session when it has one.
std::map<std::int32_t, Pending>::iterator dropPending(Library& l, std::map<std::int32_t, Pending>::iterator it,
                                                      SessionState* s) {
  l.due.erase({it->second.deadline, it->first});
  if (s) forgetWireId(*s, it->first);
  return l.pending.erase(it);
}

// Trap in the SNMPv2 form: sysUpTime.0, snmpTrapOID.0, the bindings, snmpTrapEnterprise.0.
Pdu trapToV2(netsnmp_pdu* p, const std::vector<VarBind>& vbl) {
  Pdu out;
  out.type = kPduTrap;
  out.requestId = 0;
  Oid enterprise(p->enterprise, p->enterprise + p->enterprise_length);
  VarBind up{{1, 3, 6, 1, 2, 1, 1, 3, 0}, {}};
  up.value.syntax = kTimeTicks;
  up.value.number = static_cast<std::uint32_t>(p->time);
  out.vbl.push_back(up);
  VarBind id{{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}, {}};
  id.value.syntax = kOid;
  if (p->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC) {
    id.value.oid = enterprise;
    id.value.oid.push_back(0);
    id.value.oid.push_back(static_cast<std::uint32_t>(p->specific_type));
  } else {
    id.value.oid = {1, 3, 6, 1, 6, 3, 1, 1, 5, static_cast<std::uint32_t>(p->trap_type + 1)};
  }
  out.vbl.push_back(id);
  for (const auto& vb : vbl) out.vbl.push_back(vb);
  VarBind ent{{1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0}, {}};
  ent.value.syntax = kOid;
  ent.value.oid = enterprise;
  out.vbl.push_back(ent);
  return out;
}

std::vector<VarBind> fromNetsnmp(netsnmp_variable_list* v) {
  std::vector<VarBind> out;
  for (; v; v = v->next_variable) {
    VarBind vb;
    vb.oid.assign(v->name, v->name + v->name_length);
    vb.value.syntax = v->type;
    switch (v->type) {
      case ASN_INTEGER:
        vb.value.number = static_cast<std::int32_t>(*v->val.integer);
        break;
      case ASN_COUNTER:
      case ASN_GAUGE:
      case ASN_TIMETICKS:
        vb.value.number = static_cast<std::uint32_t>(*v->val.integer);
        break;
      case ASN_COUNTER64:
        vb.value.number = static_cast<std::int64_t>((std::uint64_t(v->val.counter64->high) << 32) |
                                                    v->val.counter64->low);
        break;
      case ASN_OCTET_STR:
      case ASN_OPAQUE:
      case ASN_IPADDRESS:
        vb.value.bytes.assign(reinterpret_cast<const char*>(v->val.string), v->val_len);
        break;
      case ASN_OBJECT_ID:
        vb.value.oid.assign(v->val.objid, v->val.objid + v->val_len / sizeof(oid));
        break;
      default:
        break;
    }
    out.push_back(std::move(vb));
  }
  return out;
}

// BER folds the first two arcs into one: at least two arcs, the first 0 to 2, the second below 40
// unless the first is 2.
bool encodable(const Oid& o) { return o.size() >= 2 && o[0] <= 2 && (o[0] == 2 || o[1] < 40); }

bool addVar(netsnmp_pdu* p, const VarBind& vb) {
  if (!encodable(vb.oid) || (vb.value.syntax == kOid && !encodable(vb.value.oid))) return false;
  std::vector<oid> name(vb.oid.begin(), vb.oid.end());
  const Value& v = vb.value;
  switch (v.syntax) {
    case kInt32: {
      long n = static_cast<std::int32_t>(v.number);
      return snmp_pdu_add_variable(p, name.data(), name.size(), ASN_INTEGER, &n, sizeof n) != nullptr;
    }
    case kCounter32:
    case kGauge32:
    case kTimeTicks: {
      unsigned long n = static_cast<std::uint32_t>(v.number);
      return snmp_pdu_add_variable(p, name.data(), name.size(), static_cast<u_char>(v.syntax), &n, sizeof n) !=
             nullptr;
    }
    case kCounter64: {
      counter64 c;
      c.high = static_cast<std::uint64_t>(v.number) >> 32;
      c.low = static_cast<std::uint64_t>(v.number) & 0xffffffffu;
      return snmp_pdu_add_variable(p, name.data(), name.size(), ASN_COUNTER64, &c, sizeof c) != nullptr;
    }
    case kOctets:
    case kOpaque:
    case kIpAddress:
      if (v.syntax == kIpAddress && v.bytes.size() != 4) return false;
      return snmp_pdu_add_variable(p, name.data(), name.size(), static_cast<u_char>(v.syntax), v.bytes.data(),
                                   v.bytes.size()) != nullptr;
    case kOid: {
      std::vector<oid> o(v.oid.begin(), v.oid.end());
      return snmp_pdu_add_variable(p, name.data(), name.size(), ASN_OBJECT_ID, o.data(), o.size() * sizeof(oid)) !=
             nullptr;
    }
    case kNull:
    case kNoSuchObject:
    case kNoSuchInstance:
    case kEndOfMibView:
      return snmp_pdu_add_variable(p, name.data(), name.size(), static_cast<u_char>(v.syntax), nullptr, 0) !=
             nullptr;
    default:
      return false;
  }
}

bool build(netsnmp_pdu* p, const std::string& community, std::string* out) {
  p->version = SNMP_VERSION_1;
  p->community = static_cast<u_char*>(std::malloc(community.size() + 1));
  if (!p->community) return false;
  std::memcpy(p->community, community.data(), community.size());
  p->community_len = community.size();
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_VERSION_1;
  size_t len = 4096, off = 0;
  u_char* pkt = static_cast<u_char*>(std::malloc(len));
  if (!pkt) return false;
  int rc = snmp_build(&pkt, &len, &off, &s, p);
  if (rc == 0) {
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
    out->assign(reinterpret_cast<const char*>(pkt + len - off), off);
#else
    out->assign(reinterpret_cast<const char*>(pkt), off);
#endif
  }
  std::free(pkt);
  return rc == 0;
}

// Parses one message; the caller frees the result.
netsnmp_pdu* parse(const std::string& bytes) {
  netsnmp_pdu* p = static_cast<netsnmp_pdu*>(std::calloc(1, sizeof(netsnmp_pdu)));
  if (!p) return nullptr;
  netsnmp_session s;
  snmp_sess_init(&s);
  s.version = SNMP_DEFAULT_VERSION;
  std::string copy = bytes;
  if (snmp_parse(nullptr, &s, p, reinterpret_cast<u_char*>(copy.data()), copy.size()) != 0 ||
      p->version != SNMP_VERSION_1) {
    snmp_free_pdu(p);
    return nullptr;
  }
  return p;
}

// An answer goes to the session whose request it answers, with the caller's request id.
void deliverAnswer(Library& l, const Entity& src, Received r) {
  auto it = l.pending.find(r.pdu.requestId);
  if (it == l.pending.end() || it->second.dst.address != src.address || it->second.dst.port != src.port)
    return;  // late, or not from the agent asked
  auto s = l.sessions.find(it->second.session);
  r.src = src;
  r.pdu.requestId = it->second.requestId;
  dropPending(l, it, s == l.sessions.end() ? nullptr : &s->second);
  if (s == l.sessions.end()) return;
  s->second.queue.push_back(std::move(r));
  notifyWaiting(l, s->first, s->second);
}

// Reads the messages that encodeDirect writes: SNMPv1 requests and responses whose values are NULL
// or octet strings, every length, integer and sub-identifier in its shortest form, nothing after
// the message. What net-snmp's parser makes of such a message, without it; false for anything else,
// which is left to net-snmp.
class DirectReader {
 public:
  DirectReader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}
  bool atEnd() const { return p_ == end_; }

  bool tlv(unsigned char tag, DirectReader* content) {
    if (p_ == end_ || *p_ != tag) return false;
    ++p_;
    std::size_t n = 0;
    if (!length(&n)) return false;
    *content = DirectReader(p_, p_ + n);
    p_ += n;
    return true;
  }
  bool anyTlv(unsigned char* tag, DirectReader* content) {
    if (p_ == end_) return false;
    *tag = *p_;
    return tlv(*tag, content);
  }
  // At most four content bytes: the range net-snmp's fields are read into here.
  bool integer(std::int32_t* v) {
    DirectReader c(nullptr, nullptr);
    if (!tlv(0x02, &c)) return false;
    const std::size_t n = static_cast<std::size_t>(c.end_ - c.p_);
    if (n < 1 || n > 4) return false;
    if (n > 1 && ((c.p_[0] == 0 && !(c.p_[1] & 0x80)) || (c.p_[0] == 0xff && (c.p_[1] & 0x80)))) return false;
    std::uint32_t u = (c.p_[0] & 0x80) ? 0xffffffffu : 0;
    for (std::size_t i = 0; i < n; ++i) u = (u << 8) | c.p_[i];
    *v = static_cast<std::int32_t>(u);
    return true;
  }
  bool oid(Oid* out) {
    DirectReader c(nullptr, nullptr);
    if (!tlv(0x06, &c) || c.atEnd()) return false;
    out->clear();
    out->reserve(static_cast<std::size_t>(c.end_ - c.p_) + 1);
    std::size_t subids = 0;
    while (!c.atEnd()) {
      if (*c.p_ == 0x80) return false;  // a padded sub-identifier
      std::uint64_t v = 0;
      int bytes = 0;
      for (;;) {
        if (c.atEnd() || ++bytes > 5) return false;
        const unsigned char b = *c.p_++;
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) break;
      }
      if (v > 0xffffffffu || ++subids > 127) return false;
      if (subids == 1) {
        const std::uint32_t first = v < 40 ? 0 : v < 80 ? 1 : 2;
        out->push_back(first);
        out->push_back(static_cast<std::uint32_t>(v - 40 * first));
      } else {
        out->push_back(static_cast<std::uint32_t>(v));
      }
    }
    return true;
  }
  std::string bytes() const { return std::string(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_)); }

 private:
  bool length(std::size_t* n) {
    if (p_ == end_) return false;
    const unsigned char b = *p_++;
    if (b < 0x80) {
      *n = b;
    } else if (b == 0x81) {
      if (end_ - p_ < 1 || p_[0] < 0x80) return false;
      *n = p_[0];
      p_ += 1;
    } else if (b == 0x82) {
      if (end_ - p_ < 2 || p_[0] == 0) return false;
      *n = (static_cast<std::size_t>(p_[0]) << 8) | p_[1];
      p_ += 2;
    } else {
      return false;
    }
    return static_cast<std::size_t>(end_ - p_) >= *n;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

bool decodeDirect(const std::string& bytes, Pdu* pdu, std::string* community) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  DirectReader all(begin, begin + bytes.size()), message(nullptr, nullptr), text(nullptr, nullptr),
      content(nullptr, nullptr), list(nullptr, nullptr);
  std::int32_t version = -1;
  unsigned char type = 0;
  if (!all.tlv(0x30, &message) || !all.atEnd() || !message.integer(&version) || version != SNMP_VERSION_1 ||
      !message.tlv(0x04, &text) || !message.anyTlv(&type, &content) || !message.atEnd())
    return false;
  if (type != kPduGet && type != kPduGetNext && type != kPduResponse && type != kPduSet) return false;
  const std::string name = text.bytes();
  if (name.size() >= 256) return false;
  Pdu r;
  r.type = type;
  if (!content.integer(&r.requestId) || !content.integer(&r.errorStatus) || !content.integer(&r.errorIndex) ||
      !content.tlv(0x30, &list) || !content.atEnd())
    return false;
  while (!list.atEnd()) {
    DirectReader binding(nullptr, nullptr), value(nullptr, nullptr);
    VarBind vb;
    unsigned char syntax = 0;
    if (!list.tlv(0x30, &binding) || !binding.oid(&vb.oid) || !binding.anyTlv(&syntax, &value) || !binding.atEnd())
      return false;
    if (syntax == kOctets) {
      vb.value.syntax = kOctets;
      vb.value.bytes = value.bytes();
    } else if (syntax != kNull || !value.atEnd()) {
      return false;
    }
    r.vbl.push_back(std::move(vb));
  }
  *pdu = std::move(r);
  if (community) *community = name;
  return true;
}

// One message from `src`: a trap goes to every session that takes traps (from the trap socket
// only), an answer to the session whose request it answers.
void deliver(Library& l, const Entity& src, const std::string& bytes, bool trapSocket) {
  Received r;
  if (!trapSocket && decodeDirect(bytes, &r.pdu, &r.community)) {
    if (r.pdu.type == kPduResponse) deliverAnswer(l, src, std::move(r));
    return;
  }
  netsnmp_pdu* p = parse(bytes);
  if (!p) return;
  r.src = src;
  r.community.assign(reinterpret_cast<const char*>(p->community), p->community_len);
  std::vector<VarBind> vbl = fromNetsnmp(p->variables);
  if (p->command == SNMP_MSG_TRAP) {
    if (!trapSocket) {
      snmp_free_pdu(p);
      return;
    }
    r.pdu = trapToV2(p, vbl);
    snmp_free_pdu(p);
    for (auto& [id, s] : l.sessions) {
      if (!s.traps) continue;
      if (s.queue.size() >= l.trapQueueLimit) {
        ++l.refusedTraps;
        continue;
      }
      s.queue.push_back(r);
      notifyWaiting(l, id, s);
    }
    return;
  }
  r.pdu.type = p->command;
  r.pdu.requestId = static_cast<std::int32_t>(p->reqid);
  r.pdu.errorStatus = static_cast<int>(p->errstat);
  r.pdu.errorIndex = static_cast<int>(p->errindex);
  r.pdu.vbl = std::move(vbl);
  snmp_free_pdu(p);
  if (trapSocket || r.pdu.type != kPduResponse) return;
  deliverAnswer(l, src, std::move(r));
}

void handleDatagrams(Library& l, int fd) {
  std::string bytes;
  for (;;) {
    char buf[65536];
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &sl);
    if (n <= 0) return;
    Entity src;
    src.address = ntohl(sa.sin_addr.s_addr);
    src.port = ntohs(sa.sin_port);
    bytes.assign(buf, static_cast<size_t>(n));
    deliver(l, src, bytes, false);
  }
}

void dispatcherLoop() {
  Library& l = lib();
  std::vector<pollfd> fds;
  while (!l.stopping) {
    int timeoutMs = 1000;
    {
      std::lock_guard<std::mutex> g(l.mutex);
      auto now = Clock::now();
      // A serving thread busy elsewhere may have left answers unread: they count before time-outs.
      if (l.answerServers > 0 && !l.due.empty() && l.due.begin()->first <= now) handleDatagrams(l, l.fd);
      // Only the requests that are due: the index holds them by deadline.
      while (!l.due.empty() && l.due.begin()->first <= now) {
        auto it = l.pending.find(l.due.begin()->second);
        if (it == l.pending.end()) {  // cannot happen: the index follows the table
          l.due.erase(l.due.begin());
          continue;
        }
        Pending& p = it->second;
        auto s = l.sessions.find(p.session);
        if (s == l.sessions.end()) {
          dropPending(l, it, nullptr);
          continue;
        }
        Clock::time_point next;
        if (p.retriesLeft > 0 && l.retransmitMode == kRetransmitOn) {
          --p.retriesLeft;
          sendTo(l.fd, p.dst, p.packet);
          next = now + std::chrono::milliseconds(std::max(1, p.dst.timeoutCs) * 10);
        } else if (post(l, s->second, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(p.requestId)),
                        kTlTimeout)) {
          dropPending(l, it, &s->second);
          continue;
        } else {
          p.retriesLeft = 0;  // the window's queue is full: tell the time-out again shortly
          next = now + std::chrono::milliseconds(50);
        }
        l.due.erase(l.due.begin());
        p.deadline = next;
        l.due.insert({next, it->first});
      }
      if (!l.due.empty()) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(l.due.begin()->first - now).count() + 1;
        if (ms < timeoutMs) timeoutMs = static_cast<int>(ms);
      }
      for (auto u = l.unnotified.begin(); u != l.unnotified.end();) {
        auto s = l.sessions.find(*u);
        ++u;
        if (s == l.sessions.end()) continue;
        notifyWaiting(l, s->first, s->second);
      }
      if (!l.unnotified.empty() && timeoutMs > 50) timeoutMs = 50;
      fds.clear();
      fds.push_back({l.wake[0], POLLIN, 0});
      if (l.answerServers == 0) fds.push_back({l.fd, POLLIN, 0});
      l.waitEnds = now + std::chrono::milliseconds(timeoutMs);
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) continue;
    std::lock_guard<std::mutex> g(l.mutex);
    for (const auto& f : fds) {
      if (!(f.revents & POLLIN)) continue;
      if (f.fd == l.wake[0]) {
        char buf[64];
        while (::read(l.wake[0], buf, sizeof buf) > 0) {
        }
        if (l.trapReceiver)
          for (const RawDatagram& d : l.trapReceiver->take()) deliver(l, d.src, d.bytes, true);
        continue;
      }
      handleDatagrams(l, f.fd);
    }
  }
}

// The wait of a thread that reads the answers itself: its queue's arrivals and the request socket.
// Arrivals are signalled through a pipe, whose wake-up lets the woken thread run where its waker
// is about to wait (as the socket's own wake-ups do), not wherever the scheduler has room.
class AnswerServer : public win::LoopHook {
 public:
  AnswerServer() : owner_(std::this_thread::get_id()) {
    if (::pipe2(signal_, O_CLOEXEC | O_NONBLOCK) != 0) signal_[0] = signal_[1] = -1;
  }
  ~AnswerServer() override {
    if (signal_[0] >= 0) ::close(signal_[0]);
    if (signal_[1] >= 0) ::close(signal_[1]);
  }
  AnswerServer(const AnswerServer&) = delete;
  AnswerServer& operator=(const AnswerServer&) = delete;
  bool ok() const { return signal_[0] >= 0; }

  // The owner's own posts are found in its queue before it waits again.
  void arrived(bool) override { signal(); }
  void wake() override { signal(); }

  void runUntil(win::Clock::time_point until) override {
    Library& l = lib();
    int fd;
    {
      std::lock_guard<std::mutex> g(l.mutex);
      fd = l.fd;
    }
    int timeoutMs = -1;
    if (until != win::Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - win::Clock::now()).count();
      timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    pollfd p[2] = {{signal_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    if (::poll(p, fd >= 0 ? 2 : 1, timeoutMs) <= 0) return;
    if (p[0].revents & POLLIN) {
      char buf[64];
      while (::read(signal_[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
      }
    }
    if (fd >= 0 && (p[1].revents & POLLIN)) receive(l, fd);
  }

 private:
  void signal() {
    if (std::this_thread::get_id() == owner_) return;
    char c = 1;
    (void)!::write(signal_[1], &c, 1);  // a full pipe is signalled already
  }

  // The waiting datagrams, read in batches without the library's lock (the socket stays open while
  // this thread serves), then delivered under it: senders and the dispatcher wait for no read.
  void receive(Library& l, int fd) {
    for (;;) {
      int n = 0;
      for (; n < kBatch; ++n) {
        sockaddr_in sa{};
        socklen_t sl = sizeof sa;
        ssize_t len = ::recvfrom(fd, buffer_.get() + static_cast<std::size_t>(n) * kMaxDatagram, kMaxDatagram, 0,
                                 reinterpret_cast<sockaddr*>(&sa), &sl);
        if (len <= 0) break;
        from_[n].address = ntohl(sa.sin_addr.s_addr);
        from_[n].port = ntohs(sa.sin_port);
        lengths_[n] = static_cast<std::size_t>(len);
      }
      if (n == 0) return;
      // Answers of the direct form are decoded before the lock is taken; the others are left to
      // deliver, in their order.
      for (int i = 0; i < n; ++i) {
        Taken& t = taken_[i];
        t.raw.assign(buffer_.get() + static_cast<std::size_t>(i) * kMaxDatagram, lengths_[i]);
        t.decoded = decodeDirect(t.raw, &t.answer.pdu, &t.answer.community);
      }
      {
        std::lock_guard<std::mutex> g(l.mutex);
        if (l.fd != fd) return;
        for (int i = 0; i < n; ++i) {
          Taken& t = taken_[i];
          if (!t.decoded)
            deliver(l, from_[i], t.raw, false);
          else if (t.answer.pdu.type == kPduResponse)
            deliverAnswer(l, from_[i], std::move(t.answer));
        }
      }
      if (n < kBatch) return;
    }
  }

  static constexpr int kBatch = 16;
  static constexpr std::size_t kMaxDatagram = 65536;
  std::unique_ptr<char[]> buffer_{new char[kBatch * kMaxDatagram]};  // left unwritten until read into
  Entity from_[kBatch];
  std::size_t lengths_[kBatch] = {};
  struct Taken {
    std::string raw;
    bool decoded = false;
    Received answer;
  };
  Taken taken_[kBatch];
  int signal_[2];
  std::thread::id owner_;
};

thread_local std::unique_ptr<AnswerServer> tlsAnswerServer;

}  // namespace

void setPoster(Poster poster) {
  std::lock_guard<std::mutex> g(lib().mutex);
  lib().poster = poster ? std::move(poster) : Poster(postMessage);
}

bool startup(StartupInfo* info) {
  Library& l = lib();
  std::unique_lock<std::mutex> g(l.mutex);
  if (l.startups++ == 0) {
    g.unlock();
    netsnmpInit();
    g.lock();
    l.fd = udpSocket(INADDR_ANY, 0, kRequestSocketBuffer);
    if (l.fd < 0 || ::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      if (l.fd >= 0) ::close(l.fd);
      l.fd = -1;
      --l.startups;
      return fail(kTlBindFailed);
    }
    l.stopping = false;
    l.dispatcher = std::thread(dispatcherLoop);
  }
  if (info) {
    *info = StartupInfo{};
    info->translateMode = l.translateMode;
    info->retransmitMode = l.retransmitMode;
  }
  return true;
}

bool cleanup() {
  Library& l = lib();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(l.mutex);
    if (l.startups == 0) return fail(kNotInitialized);
    if (--l.startups > 0) return true;
    l.stopping = true;
    wakeDispatcher(l);
    t = std::move(l.dispatcher);
  }
  if (t.joinable()) t.join();
  {
    std::lock_guard<std::mutex> g(l.mutex);
    while (l.unlockedSends.load() != 0) std::this_thread::yield();
    ::close(l.fd);
    l.fd = -1;
    l.sessions.clear();
    l.pending.clear();
    l.due.clear();
    l.unnotified.clear();
    closeTrapSocket(l);
    l.trapUsers = 0;
    ::close(l.wake[0]);
    ::close(l.wake[1]);
    l.wake[0] = l.wake[1] = -1;
    l.translateMode = kTranslated;
    l.retransmitMode = kRetransmitOn;
  }
  return true;
}

bool serveAnswers(bool on) {
  Library& l = lib();
  if (on == (tlsAnswerServer != nullptr)) return true;
  if (on) {
    auto server = std::make_unique<AnswerServer>();
    if (!server->ok()) return fail(kOtherError);
    std::lock_guard<std::mutex> g(l.mutex);
    if (l.startups == 0) return fail(kNotInitialized);
    tlsAnswerServer = std::move(server);
    win::setLoopHook(tlsAnswerServer.get());
    ++l.answerServers;
    wakeDispatcher(l);  // to stop reading the socket
    return true;
  }
  win::setLoopHook(nullptr);
  {
    std::lock_guard<std::mutex> g(l.mutex);
    --l.answerServers;
    wakeDispatcher(l);
  }
  tlsAnswerServer.reset();
  return true;
}

int getTranslateMode() {
  std::lock_guard<std::mutex> g(lib().mutex);
  return lib().translateMode;
}
bool setTranslateMode(int mode) {
  if (mode < kTranslated || mode > kUntranslatedV2) return fail(kModeInvalid);
  std::lock_guard<std::mutex> g(lib().mutex);
  if (lib().startups == 0) return fail(kNotInitialized);
  lib().translateMode = mode;
  return true;
}
int getRetransmitMode() {
  std::lock_guard<std::mutex> g(lib().mutex);
  return lib().retransmitMode;
}
bool setRetransmitMode(int mode) {
  if (mode != kRetransmitOff && mode != kRetransmitOn) return fail(kModeInvalid);
  std::lock_guard<std::mutex> g(lib().mutex);
  if (lib().startups == 0) return fail(kNotInitialized);
  lib().retransmitMode = mode;
  return true;
}

Session open(std::uintptr_t window, unsigned message) {
  Library& l = lib();
  std::lock_guard<std::mutex> g(l.mutex);
  if (l.startups == 0) {
    fail(kNotInitialized);
    return 0;
  }
  Session id = l.nextSession++;
  if (l.nextSession == 0) l.nextSession = 1;
  SessionState s;
  s.window = window;
  s.message = message;
  l.sessions.emplace(id, std::move(s));
  return id;
}

bool close(Session session) {
  Library& l = lib();
  std::lock_guard<std::mutex> g(l.mutex);
  auto it = l.sessions.find(session);
  if (it == l.sessions.end()) return fail(kSessionInvalid);
  if (it->second.traps && --l.trapUsers == 0) closeTrapSocket(l);
  for (std::int32_t wireId : it->second.wireIds)
    if (auto p = l.pending.find(wireId); p != l.pending.end()) dropPending(l, p, nullptr);
  l.unnotified.erase(session);
  l.sessions.erase(it);
  return true;  // the dispatcher needs no wake-up: at worst it wakes for a request no longer there
}

bool strToEntity(const std::string& text, Entity* entity, std::uint16_t defaultPort) {
  std::string host = text;
  std::uint16_t port = defaultPort;
  auto colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string p = text.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return fail(kEntityInvalid);
    unsigned long v = std::stoul(p);
    if (v == 0 || v > 65535) return fail(kEntityInvalid);
    port = static_cast<std::uint16_t>(v);
  }
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) != 1) return fail(kEntityInvalid);
  entity->address = ntohl(a.s_addr);
  entity->port = port;
  return true;
}

std::string entityToStr(const Entity& e) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{htonl(e.address)};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

bool sendMsg(Session session, const Entity& dst, const std::string& community, Pdu* pdu) {
  Library& l = lib();
  std::unique_lock<std::mutex> g(l.mutex);
  auto it = l.sessions.find(session);
  if (it == l.sessions.end()) return fail(kSessionInvalid);
  if (pdu->requestId == 0) {
    pdu->requestId = l.nextRequestId++;
    if (l.nextRequestId <= 0) l.nextRequestId = 1;
  }
  bool request = pdu->type == kPduGet || pdu->type == kPduGetNext || pdu->type == kPduSet ||
                 pdu->type == kPduGetBulk || pdu->type == kPduInform;
  // The message carries the wire id: the PDU is encoded with it, then given its caller's id back.
  const std::int32_t callerId = pdu->requestId;
  std::int32_t wireId = callerId;
  if (request) {
    do {
      wireId = l.nextWireId++;
      if (l.nextWireId <= 0) l.nextWireId = 1;
    } while (l.pending.count(wireId));
  }
  std::string bytes;
  pdu->requestId = wireId;
  const bool encoded = encode(*pdu, community, &bytes);
  pdu->requestId = callerId;
  if (!encoded) return fail(kPduInvalid);
  if (!request) return sendTo(l.fd, dst, bytes) ? true : fail(kTlSendFailed);
  {
    Pending p;
    p.session = session;
    p.requestId = callerId;
    p.dst = dst;
    p.packet = bytes;  // for retransmissions
    p.retriesLeft = std::max(0, dst.retries);
    p.deadline = Clock::now() + std::chrono::milliseconds(std::max(1, dst.timeoutCs) * 10);
    const auto due = p.deadline;
    l.pending[wireId] = std::move(p);
    l.due.insert({due, wireId});
    it->second.wireIds.push_back(wireId);
    if (due + kTimerSlack < l.waitEnds) wakeDispatcher(l);
  }
  // A request is sent once it waits in the table, without the lock: its answer finds it, and
  // the answers of others are read meanwhile. Clean-up closes the socket once no send is under way.
  const int fd = l.fd;
  ++l.unlockedSends;
  g.unlock();
  const bool sent = sendTo(fd, dst, bytes);
  --l.unlockedSends;
  if (sent) return true;
  g.lock();
  if (auto p = l.pending.find(wireId); p != l.pending.end() && p->second.session == session) {
    auto s = l.sessions.find(session);
    dropPending(l, p, s == l.sessions.end() ? nullptr : &s->second);
  }
  return fail(kTlSendFailed);
}

bool recvMsg(Session session, Entity* src, std::string* community, Pdu* pdu) {
  Library& l = lib();
  std::lock_guard<std::mutex> g(l.mutex);
  auto it = l.sessions.find(session);
  if (it == l.sessions.end()) return fail(kSessionInvalid);
  if (it->second.queue.empty()) return fail(kNoData);
  Received r = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  if (it->second.notified > 0) --it->second.notified;
  if (src) *src = r.src;
  if (community) *community = std::move(r.community);
  if (pdu) *pdu = std::move(r.pdu);
  return true;
}

void setTrapEndpoint(std::uint32_t address, std::uint16_t port) {
  std::lock_guard<std::mutex> g(lib().mutex);
  lib().trapAddress = address;
  lib().trapPort = port;
}

bool registerTraps(Session session, bool on) {
  Library& l = lib();
  std::lock_guard<std::mutex> g(l.mutex);
  auto it = l.sessions.find(session);
  if (it == l.sessions.end()) return fail(kSessionInvalid);
  if (it->second.traps == on) return true;
  if (on) {
    if (l.trapFd < 0) {
      l.trapFd = udpSocket(l.trapAddress, l.trapPort, kTrapSocketBuffer);
      if (l.trapFd < 0) return fail(kTlBindFailed);
      l.trapReceiver = std::make_unique<TrapReceiver>(l.trapFd, [&l] { wakeDispatcher(l); }, l.refusedTraps);
    }
    ++l.trapUsers;
  } else if (--l.trapUsers == 0) {
    closeTrapSocket(l);
  }
  it->second.traps = on;
  wakeDispatcher(l);
  return true;
}

void setTrapQueueLimit(std::size_t limit) {
  std::lock_guard<std::mutex> g(lib().mutex);
  lib().trapQueueLimit = limit ? limit : kTrapQueueLimit;
}

std::uint64_t refusedTraps() { return lib().refusedTraps.load(); }

Error lastError() { return tlsError; }

const char* errorText(int error) {
  switch (error) {
    case kNoError: return "no error";
    case kAllocError: return "allocation error";
    case kSessionInvalid: return "invalid session";
    case kEntityInvalid: return "invalid entity";
    case kPduInvalid: return "invalid PDU";
    case kModeInvalid: return "invalid mode";
    case kNotInitialized: return "not initialized";
    case kNoData: return "no data";
    case kTlTimeout: return "time-out";
    case kTlSendFailed: return "send failed";
    case kTlBindFailed: return "bind failed";
    default: return "error";
  }
}

namespace {
std::size_t berLengthSize(std::size_t n) {
  std::size_t k = 1;
  if (n >= 0x80)
    for (; n; n >>= 8) ++k;
  return k;
}
std::size_t berTlvSize(std::size_t content) { return 1 + berLengthSize(content) + content; }
std::size_t base128Size(std::uint64_t v) {
  std::size_t k = 1;
  while (v >>= 7) ++k;
  return k;
}
std::size_t berIntegerSize(std::int64_t v) {  // minimal two's complement
  std::size_t k = 1;
  while (k < 8 && (v >> (8 * k - 1)) != 0 && (v >> (8 * k - 1)) != -1) ++k;
  return berTlvSize(k);
}
}  // namespace

std::size_t encodedBindingSize(const VarBind& vb) {
  if (!encodable(vb.oid)) return 0;
  std::size_t oid = base128Size(static_cast<std::uint64_t>(vb.oid[0]) * 40 + vb.oid[1]);
  for (std::size_t i = 2; i < vb.oid.size(); ++i) oid += base128Size(vb.oid[i]);
  std::size_t value = 0;
  if (vb.value.syntax == kNull)
    value = 2;
  else if (vb.value.syntax == kOctets)
    value = berTlvSize(vb.value.bytes.size());
  else
    return 0;
  return berTlvSize(berTlvSize(oid) + value);
}

std::size_t encodedMessageSize(const Pdu& h, std::size_t bindingBytes, const std::string& community) {
  std::size_t pdu = berIntegerSize(h.requestId) + berIntegerSize(h.errorStatus) + berIntegerSize(h.errorIndex) +
                    berTlvSize(bindingBytes);
  return berTlvSize(berIntegerSize(SNMP_VERSION_1) + berTlvSize(community.size()) + berTlvSize(pdu));
}

namespace {
// The message of a request or response whose values are all NULL or octet strings, written
// directly: the bytes net-snmp's encoder gives (its defaulted error fields included), without it.
bool directlyEncodable(const Pdu& pdu) {
  if (pdu.type != kPduGet && pdu.type != kPduGetNext && pdu.type != kPduSet && pdu.type != kPduResponse) return false;
  for (const auto& vb : pdu.vbl)
    if (encodedBindingSize(vb) == 0) return false;
  return true;
}

// Writers into a buffer sized beforehand (encodedMessageSize).
unsigned char* putLength(unsigned char* b, std::size_t n) {
  if (n < 0x80) {
    *b++ = static_cast<unsigned char>(n);
    return b;
  }
  int bytes = 0;
  for (std::size_t v = n; v; v >>= 8) ++bytes;
  *b++ = static_cast<unsigned char>(0x80 | bytes);
  for (int i = bytes - 1; i >= 0; --i) *b++ = static_cast<unsigned char>((n >> (8 * i)) & 0xff);
  return b;
}

unsigned char* putInteger(unsigned char* b, std::int64_t v) {
  const std::size_t content = berIntegerSize(v) - 2;
  *b++ = 0x02;
  *b++ = static_cast<unsigned char>(content);
  for (std::size_t i = content; i-- > 0;) *b++ = static_cast<unsigned char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
  return b;
}

unsigned char* putBase128(unsigned char* b, std::uint64_t v) {
  for (std::size_t i = base128Size(v); i-- > 1;) *b++ = static_cast<unsigned char>(0x80 | ((v >> (7 * i)) & 0x7f));
  *b++ = static_cast<unsigned char>(v & 0x7f);
  return b;
}

unsigned char* putBytes(unsigned char* b, const void* data, std::size_t n) {
  if (n) std::memcpy(b, data, n);
  return b + n;
}

void encodeDirect(const Pdu& pdu, const std::string& community, std::string* out) {
  Pdu h;
  h.requestId = pdu.requestId;
  h.errorStatus = pdu.errorStatus == -1 ? 0 : pdu.errorStatus;  // net-snmp's defaults
  h.errorIndex = pdu.errorIndex == -1 ? 0 : pdu.errorIndex;
  std::size_t bindings = 0;
  for (const auto& vb : pdu.vbl) bindings += encodedBindingSize(vb);
  const std::size_t total = encodedMessageSize(h, bindings, community);
  out->resize(total);
  unsigned char* const begin = reinterpret_cast<unsigned char*>(out->data());
  unsigned char* b = begin;
  const std::size_t pduContent = berIntegerSize(h.requestId) + berIntegerSize(h.errorStatus) +
                                 berIntegerSize(h.errorIndex) + berTlvSize(bindings);
  *b++ = 0x30;
  b = putLength(b, berIntegerSize(SNMP_VERSION_1) + berTlvSize(community.size()) + berTlvSize(pduContent));
  b = putInteger(b, SNMP_VERSION_1);
  *b++ = 0x04;
  b = putLength(b, community.size());
  b = putBytes(b, community.data(), community.size());
  *b++ = static_cast<unsigned char>(pdu.type);
  b = putLength(b, pduContent);
  b = putInteger(b, h.requestId);
  b = putInteger(b, h.errorStatus);
  b = putInteger(b, h.errorIndex);
  *b++ = 0x30;
  b = putLength(b, bindings);
  for (const auto& vb : pdu.vbl) {
    std::size_t oid = base128Size(static_cast<std::uint64_t>(vb.oid[0]) * 40 + vb.oid[1]);
    for (std::size_t i = 2; i < vb.oid.size(); ++i) oid += base128Size(vb.oid[i]);
    const std::size_t value = vb.value.syntax == kNull ? 2 : berTlvSize(vb.value.bytes.size());
    *b++ = 0x30;
    b = putLength(b, berTlvSize(oid) + value);
    *b++ = 0x06;
    b = putLength(b, oid);
    b = putBase128(b, static_cast<std::uint64_t>(vb.oid[0]) * 40 + vb.oid[1]);
    for (std::size_t i = 2; i < vb.oid.size(); ++i) {
      if (vb.oid[i] < 0x80)
        *b++ = static_cast<unsigned char>(vb.oid[i]);
      else
        b = putBase128(b, vb.oid[i]);
    }
    if (vb.value.syntax == kNull) {
      *b++ = 0x05;
      *b++ = 0x00;
    } else {
      *b++ = 0x04;
      b = putLength(b, vb.value.bytes.size());
      b = putBytes(b, vb.value.bytes.data(), vb.value.bytes.size());
    }
  }
  assert(static_cast<std::size_t>(b - begin) == total);  // the sizes counted are those written
}
}  // namespace

namespace {
bool encodeByNetsnmp(const Pdu& pdu, const std::string& community, std::string* out) {
  netsnmp_pdu* p = snmp_pdu_create(pdu.type);
  if (!p) return false;
  p->reqid = pdu.requestId;
  p->msgid = pdu.requestId;
  p->errstat = pdu.errorStatus;
  p->errindex = pdu.errorIndex;
  bool ok = true;
  for (const auto& vb : pdu.vbl) ok = ok && addVar(p, vb);
  ok = ok && build(p, community, out);
  snmp_free_pdu(p);
  return ok;
}
}  // namespace

bool encode(const Pdu& pdu, const std::string& community, std::string* out) {
  if (directlyEncodable(pdu)) {
    encodeDirect(pdu, community, out);
    return true;
  }
  return encodeByNetsnmp(pdu, community, out);
}

bool encodeTrapV1(const TrapV1& t, const std::string& community, std::string* out) {
  netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_TRAP);
  if (!p) return false;
  p->enterprise = static_cast<oid*>(std::malloc(std::max<size_t>(1, t.enterprise.size()) * sizeof(oid)));
  for (size_t i = 0; i < t.enterprise.size(); ++i) p->enterprise[i] = t.enterprise[i];
  p->enterprise_length = t.enterprise.size();
  std::uint32_t a = htonl(t.agentAddress);
  std::memcpy(p->agent_addr, &a, 4);
  p->trap_type = t.genericTrap;
  p->specific_type = t.specificTrap;
  p->time = t.timeStamp;
  bool ok = true;
  for (const auto& vb : t.vbl) ok = ok && addVar(p, vb);
  ok = ok && build(p, community, out);
  snmp_free_pdu(p);
  return ok;
}

bool decode(const std::string& bytes, Pdu* pdu, std::string* community) {
  if (decodeDirect(bytes, pdu, community)) return true;
  netsnmp_pdu* p = parse(bytes);
  if (!p) return fail(kPduInvalid);
  std::vector<VarBind> vbl = fromNetsnmp(p->variables);
  if (community) community->assign(reinterpret_cast<const char*>(p->community), p->community_len);
  if (p->command == SNMP_MSG_TRAP) {
    *pdu = trapToV2(p, vbl);
  } else {
    pdu->type = p->command;
    pdu->requestId = static_cast<std::int32_t>(p->reqid);
    pdu->errorStatus = static_cast<int>(p->errstat);
    pdu->errorIndex = static_cast<int>(p->errindex);
    pdu->vbl = std::move(vbl);
  }
  snmp_free_pdu(p);
  return true;
}

void appendOidText(std::string& s, const Oid& o) {
  // Each arc as digits written from the right of a small buffer, then appended with its dot.
  char arc[11];
  for (size_t i = 0; i < o.size(); ++i) {
    char* end = arc + sizeof arc;
    char* p = end;
    std::uint32_t v = o[i];
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    if (i) *--p = '.';
    s.append(p, static_cast<size_t>(end - p));
  }
}

std::string oidToStr(const Oid& o) {
  std::string s;
  s.reserve(o.size() * 4);
  appendOidText(s, o);
  return s;
}

bool strToOid(const std::string& text, Oid* out) {
  const char* p = text.data();
  const char* end = p + text.size();
  if (p != end && *p == '.') ++p;
  if (p == end) return false;
  Oid o;
  for (;;) {
    std::uint64_t v = 0;
    const char* start = p;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (p - start == 10) return false;
      v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    if (p == start || v > 0xffffffffull) return false;
    o.push_back(static_cast<std::uint32_t>(v));
    if (p == end) break;
    if (*p != '.' || ++p == end) return false;  // another character, or a trailing dot
  }
  if (o.size() > 128) return false;
  *out = std::move(o);
  return true;
}

}  // namespace nbx::snmp
