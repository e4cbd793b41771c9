// Windows that other processes of the user reach: one Unix-domain datagram socket per window,
// named after its handle in the runtime folder.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "ipc_detail.h"
#include "platform/base/paths.h"
#include "platform/ipc/ipc.h"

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
  char reply[108] = {};
};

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

// True when nobody is bound at `path` any more (its process is gone).
bool nobodyAt(const std::string& path) {
  sockaddr_un a;
  if (!addressOf(path, a)) return true;
  int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int e = errno;
  ::close(s);
  return r != 0 && (e == ECONNREFUSED || e == ENOENT);
}

// Receives one datagram from a peer of this user; false when none waits.
bool receive(int fd, Wire& w) {
  for (;;) {
    iovec iov{&w, sizeof w};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &mh, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bool fromUser = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred;
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        fromUser = cred.uid == ::geteuid();
      }
    }
    // Only the user's own processes may post to its windows.
    if (n == static_cast<ssize_t>(sizeof w) && w.magic == kWireMagic && fromUser) {
      w.reply[sizeof w.reply - 1] = '\0';
      return true;
    }
  }
}

int boundSocket(const std::string& path) {
  sockaddr_un a;
  if (!addressOf(path, a)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  ::chmod(path.c_str(), 0600);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
  int size = 1 << 22;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

class SocketTransport : public RemoteTransport {
 public:
  SocketTransport() : rng_(std::random_device{}() ^ static_cast<unsigned>(::getpid())) {
    sender_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 1 << 22;
    ::setsockopt(sender_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  std::uint32_t claim() override {
    std::call_once(started_, [this] { startReceiver(); });
    std::lock_guard lk(m_);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::uint32_t v = static_cast<std::uint32_t>(rng_());
      if (v < 0x10000 || v == 0xFFFFFFFFu || sockets_.count(v)) continue;
      std::string path = windowSocketPath(v);
      int fd = boundSocket(path);
      if (fd < 0 && errno == EADDRINUSE && nobodyAt(path)) {
        ::unlink(path.c_str());  // left by a process that died
        fd = boundSocket(path);
      }
      if (fd < 0) {
        if (errno == EADDRINUSE) continue;
        return 0;
      }
      sockets_[v] = Sock{fd, path, {}};
      ++claimed_;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = v;
      ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
      return v;
    }
    return 0;
  }

  void release(std::uint32_t v) override {
    std::lock_guard lk(m_);
    auto it = sockets_.find(v);
    if (it == sockets_.end()) return;
    ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    if (!it->second.pending.empty()) --pendingSockets_;
    ::close(it->second.fd);
    ::unlink(it->second.path.c_str());
    sockets_.erase(it);
    --claimed_;
  }

  DWORD post(std::uint32_t v, UINT msg, WPARAM wParam, LPARAM lParam) override {
    Wire w;
    w.kind = kPost;
    w.msg = msg;
    w.target = v;
    w.wParam = wParam;
    w.lParam = lParam;
    return sendTo(windowSocketPath(v), w);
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
        Wire w;
        w.kind = kBroadcastPost;
        w.msg = msg;
        w.target = v;
        w.wParam = wParam;
        w.lParam = lParam;
        sendTo(windowSocketPath(v), w);
      }
    }
  }

  void drain() override {
    if (claimed_.load() == 0) return;
    if (pendingSockets_.load() == 0) {
      // One look at every socket of the process: anything already sent to them is taken now.
      epoll_event ev;
      if (::epoll_wait(epfd_, &ev, 1, 0) <= 0) return;
    }
    std::lock_guard lk(m_);
    for (auto& [v, s] : sockets_) drainLocked(v, s);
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
    std::deque<Wire> pending;  // read while the owner's queue was full
  };

  void startReceiver() {
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    // Wakes waits blocked on a queue as soon as a datagram arrives; PeekMessage and the waits also
    // take what is there, so a post is in the queue once its sender returned.
    std::thread([this] {
      epoll_event ev[16];
      for (;;) {
        int n = ::epoll_wait(epfd_, ev, 16, -1);
        if (n > 0) drain();
      }
    }).detach();
  }

  void drainLocked(std::uint32_t v, Sock& s) {
    while (!s.pending.empty()) {
      if (!deliver(v, s.pending.front())) return;
      s.pending.pop_front();
      if (s.pending.empty()) {
        --pendingSockets_;
        watch(v, s, true);
      }
    }
    Wire w;
    while (receive(s.fd, w)) {
      if (!deliver(v, w)) {
        // The owner's queue is full: keep the datagram, read no more from this socket until the
        // owner takes messages (its own reads drain again), so its senders see the queue full.
        s.pending.push_back(w);
        ++pendingSockets_;
        watch(v, s, false);
        return;
      }
    }
  }

  void watch(std::uint32_t v, Sock& s, bool on) {
    epoll_event ev{};
    ev.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    ev.data.u32 = v;
    ::epoll_ctl(epfd_, EPOLL_CTL_MOD, s.fd, &ev);
  }

  // False when the owner's queue is full: the datagram waits.
  bool deliver(std::uint32_t v, const Wire& w) {
    switch (w.kind) {
      case kPost:
      case kBroadcastPost:
        return deliverPosted(v, w.msg, w.wParam, w.lParam, w.kind == kBroadcastPost) != ERROR_NOT_ENOUGH_QUOTA;
      case kSend:
      case kBroadcastSend: {
        std::string reply = w.reply;
        std::string prefix = runtimeDir() + "/reply-";
        if (reply.compare(0, prefix.size(), prefix) != 0) return true;
        std::uint64_t cookie = w.cookie;
        deliverSent(v, w.msg, w.wParam, w.lParam, w.kind == kBroadcastSend, [this, reply, cookie](LRESULT r) {
          Wire back;
          back.kind = kReply;
          back.result = r;
          back.cookie = cookie;
          sendTo(reply, back);
        });
        return true;
      }
      default: return true;
    }
  }

  DWORD sendTo(const std::string& path, const Wire& w) {
    sockaddr_un a;
    if (!addressOf(path, a)) return ERROR_INVALID_WINDOW_HANDLE;
    // The system keeps few datagrams per socket; the owner's receiver takes them at once, so a
    // socket that stays full for a moment means the owner's queue is full.
    auto giveUp = Clock::now() + std::chrono::milliseconds(200);
    for (int tries = 0;; ++tries) {
      ssize_t n = ::sendto(sender_, &w, sizeof w, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
      if (n == static_cast<ssize_t>(sizeof w)) return 0;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        if (Clock::now() > giveUp) return ERROR_NOT_ENOUGH_QUOTA;
        if (tries < 50)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      return ERROR_INVALID_WINDOW_HANDLE;
    }
  }

  DWORD sendAndWait(std::uint32_t v, WireKind kind, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result,
                    DWORD timeoutMs) {
    *result = 0;
    std::uint64_t cookie = ++cookies_;
    std::string path = runtimeDir() + "/reply-" + std::to_string(::getpid()) + "-" + std::to_string(cookie);
    int fd = boundSocket(path);
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    Wire w;
    w.kind = kind;
    w.msg = msg;
    w.target = v;
    w.wParam = wParam;
    w.lParam = lParam;
    w.cookie = cookie;
    std::snprintf(w.reply, sizeof w.reply, "%s", path.c_str());
    std::string target = windowSocketPath(v);
    DWORD err = sendTo(target, w);
    auto start = Clock::now();
    auto lastProbe = start;
    while (!err) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
      Wire back;
      if (receive(fd, back) && back.kind == kReply && back.cookie == cookie) {
        *result = back.result;
        break;
      }
      // A send blocked on another process still serves what is sent to this thread.
      handleSentMessages();
      auto now = Clock::now();
      if (now - lastProbe > std::chrono::milliseconds(200)) {
        lastProbe = now;
        if (nobodyAt(target)) err = ERROR_INVALID_WINDOW_HANDLE;
      }
      if (timeoutMs != INFINITE && now - start > std::chrono::milliseconds(timeoutMs)) err = ERROR_TIMEOUT;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return err;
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
  int epfd_ = -1;
  int sender_ = -1;
  std::once_flag started_;
  std::mt19937 rng_;
  std::atomic<std::uint64_t> cookies_{0};
  std::atomic<int> claimed_{0};
  std::atomic<int> pendingSockets_{0};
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
