// Windows that other processes of the user reach: one Unix-domain seqpacket listener per window,
// named after its handle in the runtime folder. A sender connects once per window and keeps the
// connection; replies to sends come back on it. The owner thread's message waits read its windows'
// connections themselves; a receiver thread reads them while the owner is elsewhere.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ipc_detail.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"
#include "platform/win/input.h"

namespace nbx::ipc {

using namespace win;

namespace {

constexpr std::uint32_t kWireMagic = 0x4E425857;
enum WireKind : std::uint32_t { kPost = 1, kSend = 2, kReply = 3, kBroadcastPost = 4, kBroadcastSend = 5 };

struct Wire {
  std::uint32_t magic = kWireMagic;
  std::uint32_t kind = 0;
  std::uint32_t msg = 0;
  std::uint32_t target = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::int64_t result = 0;
  std::uint64_t cookie = 0;
};

// The record of message `msg` to window `v`.
Wire messageWire(WireKind kind, std::uint32_t v, UINT msg, WPARAM wParam, LPARAM lParam) {
  Wire w;
  w.kind = kind;
  w.msg = msg;
  w.target = v;
  w.wParam = wParam;
  w.lParam = lParam;
  return w;
}

// Bytes a sender may have in flight to one window: few enough records that a full queue on the
// other side refuses posts soon, enough that a sender rarely waits for the reader.
constexpr int kSendBuffer = 16 * 1024;
constexpr auto kFullWait = std::chrono::milliseconds(200);
constexpr int kBatch = 16;  // records the reader takes per call
// How long an owner may stay away from its waits before the receiver reads its windows for it.
constexpr auto kLook = std::chrono::milliseconds(10);
constexpr std::uint64_t kReceiverKey = ~std::uint64_t{0};
constexpr std::uint64_t kNotSeen = ~std::uint64_t{0};

// The runtime folder, looked up again only when the environment that names it changes.
std::string runtimeDir() {
  static std::mutex m;
  static std::string* key = new std::string;
  static std::string* dir = new std::string;
  const char* a = std::getenv("NBX_RUNTIME");
  const char* b = std::getenv("XDG_RUNTIME_DIR");
  std::string now = std::string(a ? a : "") + '\n' + (b ? b : "");
  std::lock_guard lk(m);
  if (dir->empty() || now != *key) {
    *dir = paths::runtime();
    *key = now;
  }
  return *dir;
}

std::string windowSocketPath(std::uint32_t h) {
  char b[32];
  std::snprintf(b, sizeof b, "/hwnd-%08x", h);
  return runtimeDir() + b;
}

bool addressOf(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connection to the window at `path`, or -1 with errno.
int connectTo(const std::string& path) {
  sockaddr_un a;
  if (!addressOf(path, a)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int size = kSendBuffer;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  int r;
  do r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    ::close(s);
    errno = e;
    return -1;
  }
  return s;
}

// True when nobody listens at `path` any more (its process is gone).
bool nobodyAt(const std::string& path) {
  int s = connectTo(path);
  if (s >= 0) {
    ::close(s);
    return false;
  }
  return errno == ECONNREFUSED || errno == ENOENT;
}

uid_t peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

enum class Read { Got, None, Closed };

// One record from a connection, without waiting.
Read readRecord(int fd, Wire& w) {
  for (;;) {
    ssize_t n = ::recv(fd, &w, sizeof w, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::None;
    if (n <= 0) return Read::Closed;
    if (n == static_cast<ssize_t>(sizeof w) && w.magic == kWireMagic) return Read::Got;
  }
}

// Writes one record: 0, ERROR_NOT_ENOUGH_QUOTA when the reader took nothing for a while, or
// ERROR_INVALID_WINDOW_HANDLE when the connection is gone.
DWORD writeRecord(int fd, const Wire& w) {
  std::optional<Clock::time_point> giveUp;
  for (;;) {
    ssize_t n = ::send(fd, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof w)) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      // The reader stops taking records while the owner's queue is full.
      if (!giveUp) giveUp = Clock::now() + kFullWait;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUp - Clock::now()).count();
      if (left <= 0) return ERROR_NOT_ENOUGH_QUOTA;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
      continue;
    }
    return ERROR_INVALID_WINDOW_HANDLE;
  }
}

int listeningSocket(const std::string& path) {
  sockaddr_un a;
  if (!addressOf(path, a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  return fd;
}

// An accepted connection from a sender; kept alive by replies still owed on it.
struct Conn {
  Conn(int f, std::uint32_t v) : fd(f), window(v) {}
  ~Conn() { ::close(fd); }
  int fd;
  std::uint32_t window;
  std::mutex write;
  std::deque<Wire> pending;  // read while the owner's queue was full
};

// The listeners and connections of one thread's windows. The owner's message waits block on them
// (waitEp, beside the thread's wake-up descriptor); a receiver thread reads them (through ep) while
// the owner is away from its waits for a while, or never takes its input itself.
struct Inbox {
  DWORD owner = 0;
  int ep = -1;
  int waitEp = -1;
  int wakeFd = -1;  // the owner's, once in waitEp
  int windows = 0;
  std::atomic<bool> armed{true};  // ep is in the receiver's set
  bool ownerWaits = false;        // in waitInput
  bool parked = false;            // disarmed while the owner sits in one long wait: it arms again on leaving
  std::uint64_t cycles = 0;       // waits the owner ended
  std::uint64_t seen = 0;         // cycles at the receiver's last look
  std::atomic<int> connections{0};
  std::atomic<int> heldCount{0};
  std::unordered_map<int, std::uint32_t> listeners;  // by descriptor: the window
  std::unordered_map<int, std::shared_ptr<Conn>> conns;
  std::vector<std::shared_ptr<Conn>> held;  // records kept back while the owner's queue is full
};

// This process's connection to a window of another process.
struct Out {
  explicit Out(int f) : fd(f), uid(peerUid(f)) {}
  ~Out() { ::close(fd); }
  int fd;
  uid_t uid;
  std::mutex read;
  std::map<std::uint64_t, LRESULT> replies;  // read by one waiting thread for another
  bool closed = false;
};

DWORD threadId() {
  thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
  return tid;
}

// The calling thread's inbox (only its owner makes or removes it), and whether its wait has just
// looked at it.
thread_local Inbox* tInbox = nullptr;
thread_local bool tJustLooked = false;

class SocketTransport : public RemoteTransport, public InputReader {
 public:
  SocketTransport() : rng_(std::random_device{}() ^ static_cast<unsigned>(::getpid())) {}

  std::uint32_t claim() override {
    std::call_once(started_, [this] { startReceiver(); });
    std::lock_guard lk(m_);
    Inbox* in = inboxLocked();
    if (!in) return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::uint32_t v = static_cast<std::uint32_t>(rng_());
      if (v < 0x10000 || v == 0xFFFFFFFFu || sockets_.count(v)) continue;
      std::string path = windowSocketPath(v);
      int fd = listeningSocket(path);
      if (fd < 0 && errno == EADDRINUSE && nobodyAt(path)) {
        ::unlink(path.c_str());  // left by a process that died
        fd = listeningSocket(path);
      }
      if (fd < 0) {
        if (errno == EADDRINUSE) continue;
        break;
      }
      sockets_[v] = Sock{fd, path, in, {}};
      in->listeners[fd] = v;
      ++in->windows;
      watchLocked(*in, fd, EPOLL_CTL_ADD, true);
      return v;
    }
    if (in->windows == 0) removeInboxLocked(in);
    return 0;
  }

  void release(std::uint32_t v) override {
    std::lock_guard lk(m_);
    auto it = sockets_.find(v);
    if (it == sockets_.end()) return;
    Inbox* in = it->second.inbox;
    watchLocked(*in, it->second.fd, EPOLL_CTL_DEL, false);
    in->listeners.erase(it->second.fd);
    ::close(it->second.fd);
    ::unlink(it->second.path.c_str());
    // Its senders see their connections close and answer 1400 from then on.
    auto conns = std::move(it->second.conns);
    for (auto& c : conns) dropLocked(*in, c);
    sockets_.erase(it);
    if (--in->windows == 0 && in->owner == threadId()) removeInboxLocked(in);
  }

  DWORD post(std::uint32_t v, UINT msg, WPARAM wParam, LPARAM lParam) override {
    std::shared_ptr<Out> out;
    return sendTo(v, messageWire(kPost, v, msg, wParam, lParam), out);
  }

  DWORD send(std::uint32_t v, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result, DWORD timeoutMs) override {
    return sendAndWait(v, kSend, msg, wParam, lParam, result, timeoutMs);
  }

  void broadcast(UINT msg, WPARAM wParam, LPARAM lParam, bool wait) override {
    for (std::uint32_t v : otherWindows()) {
      if (wait) {
        LRESULT r;
        sendAndWait(v, kBroadcastSend, msg, wParam, lParam, &r, 10000);
      } else {
        std::shared_ptr<Out> out;
        sendTo(v, messageWire(kBroadcastPost, v, msg, wParam, lParam), out);
      }
    }
  }

  // Takes what waits for the calling thread's windows; the rest is their owners' (or the receiver's).
  void drain() override {
    Inbox* in = tInbox;
    if (!in) return;
    bool looked = tJustLooked;
    tJustLooked = false;
    if (in->heldCount.load() == 0) {
      if (looked) return;  // the wait that just ended saw what there was
      epoll_event ev;
      if (::epoll_wait(in->ep, &ev, 1, 0) <= 0) return;
    }
    std::lock_guard lk(m_);
    drainLocked(*in);
  }

  // A thread reads its windows' connections itself once other processes have connected to them, and
  // whenever the receiver does not read them for it.
  bool readsInput() override {
    Inbox* in = tInbox;
    return in && (in->connections.load(std::memory_order_relaxed) > 0 || !in->armed.load());
  }

  void waitInput(int wakeFd, Clock::time_point until) override {
    Inbox* in = tInbox;
    if (!in) {
      pollfd p{wakeFd, POLLIN, 0};
      if (waitFds(&p, 1, until) > 0) consumeWake(wakeFd);
      return;
    }
    {
      std::lock_guard lk(m_);
      in->ownerWaits = true;
      if (in->wakeFd != wakeFd) {
        if (in->wakeFd >= 0) ::epoll_ctl(in->waitEp, EPOLL_CTL_DEL, in->wakeFd, nullptr);
        watch(in->waitEp, wakeFd, EPOLL_CTL_ADD, true);
        in->wakeFd = wakeFd;
      }
      if (in->armed) {
        arm(*in, false);
        in->seen = kNotSeen;  // judged after a whole interval
        if (!receiverTimed_) wakeReceiver();
      }
    }
    epoll_event ev[32];
    int n = waitEvents(in->waitEp, ev, 32, until);
    std::lock_guard lk(m_);
    in->ownerWaits = false;
    ++in->cycles;
    if (in->parked) {
      in->parked = false;
      arm(*in, true);
    }
    bool all = n == 32 || in->heldCount.load() > 0;
    for (int i = 0; i < n && !all; ++i) {
      if (ev[i].data.fd == wakeFd)
        consumeWake(wakeFd);
      else
        takeLocked(*in, ev[i].data.fd);
    }
    if (all) {
      consumeWake(wakeFd);
      drainLocked(*in);
    }
    tJustLooked = true;
  }

  void removeSocketFiles() {
    std::unique_lock lk(m_, std::try_to_lock);
    if (!lk.owns_lock()) return;
    for (auto& [v, s] : sockets_) ::unlink(s.path.c_str());
  }

 private:
  struct Sock {
    int fd;
    std::string path;
    Inbox* inbox;
    std::vector<std::shared_ptr<Conn>> conns;
  };

  void startReceiver() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeReceiver_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kReceiverKey;
    ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeReceiver_, &ev);
    // Takes records for the windows of threads that are away from their waits, or never wait for
    // their input themselves (an event loop's), so that their senders see a full queue only when it is
    // full. It looks at the inboxes it left to their owners at short intervals while they are busy.
    std::thread([this] {
      epoll_event ev[16];
      auto lastLook = Clock::now();
      for (;;) {
        int timeout;
        {
          std::lock_guard lk(m_);
          receiverTimed_ = false;
          for (auto& [tid, in] : inboxes_) receiverTimed_ = receiverTimed_ || (!in->armed && !in->parked);
          timeout = receiverTimed_ ? static_cast<int>(kLook.count()) : -1;
        }
        int n = ::epoll_wait(epfd_, ev, 16, timeout);
        std::lock_guard lk(m_);
        for (int i = 0; i < n; ++i) {
          if (ev[i].data.u64 == kReceiverKey) {
            consumeWake(wakeReceiver_);
            continue;
          }
          auto it = inboxes_.find(static_cast<DWORD>(ev[i].data.u64));
          if (it != inboxes_.end() && !it->second->ownerWaits) drainLocked(*it->second);
        }
        auto now = Clock::now();
        if (now - lastLook < kLook) continue;
        lastLook = now;
        for (auto& [tid, in] : inboxes_) {
          if (in->armed || in->parked) continue;
          bool idle = in->cycles == in->seen;
          in->seen = in->cycles;
          if (!idle) continue;
          if (in->ownerWaits) {
            in->parked = true;  // one long wait: nothing to do until it ends
          } else {
            arm(*in, true);  // busy elsewhere: take its records from now on
            drainLocked(*in);
          }
        }
      }
    }).detach();
  }

  // The calling thread's inbox, made on its first window.
  Inbox* inboxLocked() {
    if (tInbox) return tInbox;
    DWORD tid = threadId();
    auto& slot = inboxes_[tid];
    if (!slot) {
      int ep = ::epoll_create1(EPOLL_CLOEXEC);
      int waitEp = ::epoll_create1(EPOLL_CLOEXEC);
      if (ep < 0 || waitEp < 0) {
        if (ep >= 0) ::close(ep);
        if (waitEp >= 0) ::close(waitEp);
        inboxes_.erase(tid);
        return nullptr;
      }
      slot = std::make_unique<Inbox>();
      slot->owner = tid;
      slot->ep = ep;
      slot->waitEp = waitEp;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = tid;
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, ep, &ev);
    }
    tInbox = slot.get();
    return tInbox;
  }

  void removeInboxLocked(Inbox* in) {
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, in->ep, nullptr);
    ::close(in->ep);
    ::close(in->waitEp);
    if (tInbox == in) tInbox = nullptr;
    inboxes_.erase(in->owner);
  }

  // Puts the inbox in the receiver's set or takes it out.
  void arm(Inbox& in, bool on) {
    epoll_event ev{};
    ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    ev.data.u64 = in.owner;
    ::epoll_ctl(epfd_, EPOLL_CTL_MOD, in.ep, &ev);
    in.armed = on;
  }

  void wakeReceiver() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wakeReceiver_, &one, sizeof one);
  }

  static void consumeWake(int fd) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t r = ::read(fd, &count, sizeof count);
  }

  static timespec left(Clock::time_point until) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
    if (ns < 0) ns = 0;
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }

  static int waitFds(pollfd* p, int n, Clock::time_point until) {
    for (;;) {
      timespec ts = left(until);
      int r = ::ppoll(p, static_cast<nfds_t>(n), until == Clock::time_point::max() ? nullptr : &ts, nullptr);
      if (r >= 0 || errno != EINTR) return r;
    }
  }

  static int waitEvents(int ep, epoll_event* ev, int max, Clock::time_point until) {
    for (;;) {
      timespec ts = left(until);
      int r = ::epoll_pwait2(ep, ev, max, until == Clock::time_point::max() ? nullptr : &ts, nullptr);
      if (r < 0 && errno == ENOSYS) {
        auto ms = (ts.tv_sec * 1000) + (ts.tv_nsec + 999999) / 1000000;
        r = ::epoll_wait(ep, ev, max, until == Clock::time_point::max() ? -1 : static_cast<int>(std::min<long>(ms, INT32_MAX)));
      }
      if (r >= 0) return r;
      if (errno != EINTR) return 0;
    }
  }

  void watchLocked(Inbox& in, int fd, int op, bool on) {
    watch(in.ep, fd, op, on);
    watch(in.waitEp, fd, op, on);
  }

  static void watch(int ep, int fd, int op, bool on) {
    epoll_event ev{};
    ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    ev.data.fd = fd;
    ::epoll_ctl(ep, op, fd, &ev);
  }

  void dropLocked(Inbox& in, const std::shared_ptr<Conn>& c) {
    watchLocked(in, c->fd, EPOLL_CTL_DEL, false);
    if (in.conns.erase(c->fd)) --in.connections;
    if (!c->pending.empty()) unholdLocked(in, c);
    c->pending.clear();
    // A reply still owed keeps the descriptor; the sender must see the end now.
    ::shutdown(c->fd, SHUT_RDWR);
  }

  void unholdLocked(Inbox& in, const std::shared_ptr<Conn>& c) {
    auto it = std::find(in.held.begin(), in.held.end(), c);
    if (it == in.held.end()) return;
    in.held.erase(it);
    --in.heldCount;
  }

  // Everything that waits in the inbox: records kept back first, then new connections and records.
  void drainLocked(Inbox& in) {
    for (std::size_t i = 0; i < in.held.size();) {
      auto c = in.held[i];
      if (!drainConnLocked(in, c)) {
        dropConnLocked(in, c);
      } else if (i < in.held.size() && in.held[i] == c) {
        ++i;  // still held
      }
    }
    epoll_event ev[32];
    for (;;) {
      int n = ::epoll_wait(in.ep, ev, 32, 0);
      for (int i = 0; i < n; ++i) takeLocked(in, ev[i].data.fd);
      if (n < 32) return;
    }
  }

  // What descriptor `fd` of the inbox has: new connections or records.
  void takeLocked(Inbox& in, int fd) {
    if (auto l = in.listeners.find(fd); l != in.listeners.end()) {
      acceptLocked(in, l->second, fd);
      return;
    }
    auto it = in.conns.find(fd);
    if (it == in.conns.end()) return;
    auto c = it->second;
    if (!drainConnLocked(in, c)) dropConnLocked(in, c);
  }

  void acceptLocked(Inbox& in, std::uint32_t v, int listener) {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // Only the user's own processes may post to its windows.
      if (peerUid(fd) != ::geteuid()) {
        ::close(fd);
        continue;
      }
      auto c = std::make_shared<Conn>(fd, v);
      watchLocked(in, fd, EPOLL_CTL_ADD, true);
      in.conns[fd] = c;
      ++in.connections;
      if (auto s = sockets_.find(v); s != sockets_.end()) s->second.conns.push_back(c);
      // What it sent before it was accepted is taken now.
      if (!drainConnLocked(in, c)) dropConnLocked(in, c);
    }
  }

  void dropConnLocked(Inbox& in, const std::shared_ptr<Conn>& c) {
    auto s = sockets_.find(c->window);
    if (s != sockets_.end()) {
      auto& v = s->second.conns;
      v.erase(std::remove(v.begin(), v.end(), c), v.end());
    }
    dropLocked(in, c);
  }

  // False once the sender closed the connection.
  bool drainConnLocked(Inbox& in, const std::shared_ptr<Conn>& c) {
    while (!c->pending.empty()) {
      if (!deliver(c, c->pending.front())) return true;
      c->pending.pop_front();
      if (c->pending.empty()) {
        unholdLocked(in, c);
        watchLocked(in, c->fd, EPOLL_CTL_MOD, true);
      }
    }
    Wire batch[kBatch];
    for (;;) {
      int n = readRecords(c->fd, batch);
      if (n == 0) return true;
      if (n < 0) return false;
      for (int i = 0; i < n; ++i) {
        if (batch[i].magic != kWireMagic || deliver(c, batch[i])) continue;
        // The owner's queue is full: keep the records, read no more from this connection until the
        // owner takes messages (its own reads drain again), so its sender sees the queue full.
        c->pending.assign(batch + i, batch + n);
        in.held.push_back(c);
        ++in.heldCount;
        watchLocked(in, c->fd, EPOLL_CTL_MOD, false);
        return true;
      }
      if (n < kBatch) return true;
    }
  }

  // Up to kBatch records at once: how many, 0 when none waits, -1 once the sender closed.
  static int readRecords(int fd, Wire (&batch)[kBatch]) {
    mmsghdr mm[kBatch] = {};
    iovec iov[kBatch];
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {&batch[i], sizeof(Wire)};
      mm[i].msg_hdr.msg_iov = &iov[i];
      mm[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
      int n = ::recvmmsg(fd, mm, kBatch, MSG_DONTWAIT, nullptr);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
      if (n == 0 || mm[0].msg_len == 0) return -1;
      for (int i = 0; i < n; ++i)
        if (mm[i].msg_len != sizeof(Wire)) batch[i].magic = 0;  // not a record of ours: skipped
      return n;
    }
  }

  // False when the owner's queue is full: the record waits.
  bool deliver(const std::shared_ptr<Conn>& c, const Wire& w) {
    std::uint32_t v = c->window;
    switch (w.kind) {
      case kPost:
      case kBroadcastPost:
        return deliverPosted(v, w.msg, w.wParam, w.lParam, w.kind == kBroadcastPost) != ERROR_NOT_ENOUGH_QUOTA;
      case kSend:
      case kBroadcastSend: {
        std::uint64_t cookie = w.cookie;
        deliverSent(v, w.msg, w.wParam, w.lParam, w.kind == kBroadcastSend, [c, cookie](LRESULT r) {
          Wire back;
          back.kind = kReply;
          back.result = r;
          back.cookie = cookie;
          std::lock_guard lk(c->write);
          writeRecord(c->fd, back);
        });
        return true;
      }
      default: return true;
    }
  }

  // The kept connection to window `v`, made on first use; null when nobody listens there.
  std::shared_ptr<Out> outTo(std::uint32_t v) {
    {
      std::lock_guard lk(outM_);
      auto it = outs_.find(v);
      if (it != outs_.end()) return it->second;
    }
    int fd = connectTo(windowSocketPath(v));
    if (fd < 0) return nullptr;
    auto out = std::make_shared<Out>(fd);
    std::lock_guard lk(outM_);
    return outs_.emplace(v, out).first->second;
  }

  void forget(std::uint32_t v, const std::shared_ptr<Out>& out) {
    std::lock_guard lk(outM_);
    auto it = outs_.find(v);
    if (it != outs_.end() && it->second == out) outs_.erase(it);
  }

  // Writes `w` to window `v` on the kept connection, once more on a new one if the kept one was
  // closed by the other side; `out` is the connection used.
  DWORD sendTo(std::uint32_t v, const Wire& w, std::shared_ptr<Out>& out) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      out = outTo(v);
      if (!out) return ERROR_INVALID_WINDOW_HANDLE;
      DWORD err = writeRecord(out->fd, w);
      if (err != ERROR_INVALID_WINDOW_HANDLE) return err;
      forget(v, out);
    }
    return ERROR_INVALID_WINDOW_HANDLE;
  }

  DWORD sendAndWait(std::uint32_t v, WireKind kind, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                    DWORD timeoutMs) {
    *result = 0;
    Wire w = messageWire(kind, v, msg, wParam, lParam);
    w.cookie = ++cookies_;
    std::shared_ptr<Out> out;
    DWORD err = sendTo(v, w, out);
    auto start = Clock::now();
    while (!err) {
      // A send blocked on another process still serves what is sent to this thread: from other
      // processes through its windows' connections, which it reads itself meanwhile.
      Inbox* in = tInbox;
      pollfd p[2] = {{out->fd, POLLIN, 0}, {in ? in->ep : -1, POLLIN, 0}};
      ::poll(p, in ? 2 : 1, 10);
      if (in && (p[1].revents & POLLIN)) {
        tJustLooked = false;
        drain();
      }
      if (takeReply(*out, w.cookie, result, err)) break;
      handleSentMessages();
      if (timeoutMs != INFINITE && Clock::now() - start > std::chrono::milliseconds(timeoutMs)) err = ERROR_TIMEOUT;
    }
    if (err == ERROR_INVALID_WINDOW_HANDLE && out) forget(v, out);
    return err;
  }

  // Reads the replies there are; true once the one for `cookie` is in or the window is gone.
  bool takeReply(Out& out, std::uint64_t cookie, LRESULT* result, DWORD& err) {
    std::lock_guard lk(out.read);
    Wire back;
    while (!out.closed) {
      Read r = readRecord(out.fd, back);
      if (r == Read::None) break;
      if (r == Read::Closed) out.closed = true;
      if (r == Read::Got && back.kind == kReply && out.uid == ::geteuid()) {
        out.replies[back.cookie] = back.result;
        if (back.cookie == cookie) break;  // the rest is for other waiting threads
      }
    }
    auto it = out.replies.find(cookie);
    if (it != out.replies.end()) {
      *result = it->second;
      out.replies.erase(it);
      return true;
    }
    if (out.closed) {
      err = ERROR_INVALID_WINDOW_HANDLE;
      return true;
    }
    return false;
  }

  std::vector<std::uint32_t> otherWindows() {
    std::vector<std::uint32_t> out;
    std::string dir = runtimeDir();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
      unsigned v;
      char tail;
      if (std::sscanf(e->d_name, "hwnd-%8x%c", &v, &tail) != 1) continue;
      std::lock_guard lk(m_);
      if (!sockets_.count(v)) out.push_back(v);
    }
    ::closedir(d);
    return out;
  }

  std::mutex m_;
  std::map<std::uint32_t, Sock> sockets_;
  std::unordered_map<DWORD, std::unique_ptr<Inbox>> inboxes_;  // by owner thread
  std::mutex outM_;
  std::map<std::uint32_t, std::shared_ptr<Out>> outs_;
  int epfd_ = -1;
  int wakeReceiver_ = -1;
  bool receiverTimed_ = false;  // the receiver looks at the inboxes again soon
  std::once_flag started_;
  std::mt19937 rng_;
  std::atomic<std::uint64_t> cookies_{0};
};

SocketTransport* theTransport = nullptr;

}  // namespace

namespace detail {
RemoteTransport& windowTransport() {
  static auto* t = new SocketTransport;
  theTransport = t;
  return *t;
}
}  // namespace detail

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    setNamedObjects(&detail::namedObjects());
    setRemoteTransport(&detail::windowTransport());
    setInputReader(theTransport);
    std::atexit([] {
      if (theTransport) theTransport->removeSocketFiles();
    });
  });
}

bool detail::installed() {
  install();
  return true;
}

namespace {
struct AutoInstall {
  AutoInstall() { install(); }
} autoInstall;
}  // namespace

}  // namespace nbx::ipc
