// Named mutexes and file mappings shared between the user's processes.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ipc_detail.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/ipc/ipc.h"
#include "platform/win/object.h"

namespace nbx::ipc {

using namespace win;

std::string objectPath(std::string_view kind, std::string_view name) {
  for (std::string_view prefix : {"Local\\", "Global\\"}) {
    if (name.size() >= prefix.size() && text::equalsNoCase(name.substr(0, prefix.size()), prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.empty() || name.size() > 200 || name.find('\\') != std::string_view::npos) return {};
  std::string enc;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      enc += static_cast<char>(c);
    } else {
      enc += '%';
      enc += hex[c >> 4];
      enc += hex[c & 15];
    }
  }
  return paths::runtime() + "/" + std::string(kind) + "-" + enc;
}

namespace {

DWORD errnoToError(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// The presence of a name: a shared flock on <base>.lock held while this process has a handle.
// Creation and opening are serialised by an exclusive flock on the folder's objects.lock, so the
// test "nobody holds it" and the initialisation of a fresh object happen as one step.
struct Presence {
  int fd = -1;
  ~Presence() {
    if (fd >= 0) ::close(fd);
  }
};

class Guard {
 public:
  Guard() {
    fd_ = ::open((paths::runtime() + "/objects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~Guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the presence of `base`; `fresh` tells that no process held it. On failure returns nullptr
// with `err` set. The caller initialises a fresh object before `guard` goes.
std::unique_ptr<Presence> openPresence(const std::string& base, bool create, bool& fresh, DWORD& err) {
  auto p = std::make_unique<Presence>();
  p->fd = ::open((base + ".lock").c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (p->fd < 0) {
    err = errnoToError(errno);
    return nullptr;
  }
  fresh = ::flock(p->fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && !create) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return p;
}

bool holdShared(Presence& p) { return ::flock(p.fd, LOCK_SH) == 0; }

// ---- Mutexes ------------------------------------------------------------------------------------

// This process's id, which marks a mutex's owner: asked of the system once, and again in the child
// of a fork.
std::atomic<std::uint32_t> g_selfPid{0};

std::uint32_t selfPid() {
  std::uint32_t pid = g_selfPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool forgetInChild =
        ::pthread_atfork(nullptr, nullptr, [] { g_selfPid.store(0, std::memory_order_relaxed); }) == 0;
    (void)forgetInChild;
    pid = static_cast<std::uint32_t>(::getpid());
    g_selfPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

struct SharedMutex {
  pthread_mutex_t mutex;
  std::uint32_t ownerTid;
  std::uint32_t ownerPid;
  std::uint32_t count;
};

struct MutexCore {
  std::unique_ptr<Presence> presence;
  int fd = -1;
  SharedMutex* shared = nullptr;
  ~MutexCore() {
    // The last handle goes: so does the object, owned or not. Owned by the closing thread, it is
    // released first. Owned by another thread of this process, it stays mapped (the system's list
    // of robust mutexes that thread holds points into it) and is handed on as abandoned when that
    // thread ends.
    if (shared && __atomic_load_n(&shared->ownerPid, __ATOMIC_ACQUIRE) == selfPid()) {
      if (__atomic_load_n(&shared->ownerTid, __ATOMIC_ACQUIRE) != GetCurrentThreadId()) {
        if (presence) presence->fd = -1;  // the name lives on with it
        return;
      }
      shared->count = 0;
      __atomic_store_n(&shared->ownerPid, 0u, __ATOMIC_RELEASE);
      __atomic_store_n(&shared->ownerTid, 0u, __ATOMIC_RELEASE);
      ::pthread_mutex_unlock(&shared->mutex);
    }
    if (shared) ::munmap(shared, sizeof(SharedMutex));
    if (fd >= 0) ::close(fd);
  }
};

class NamedMutex : public KernelObject {
 public:
  explicit NamedMutex(std::shared_ptr<MutexCore> core) : core_(std::move(core)) {}

  Acquire tryAcquire(DWORD tid) override {
    SharedMutex* s = core_->shared;
    int r = ::pthread_mutex_trylock(&s->mutex);
    if (r == 0 || r == EOWNERDEAD) return took(tid, r == EOWNERDEAD);
    if ((r == EBUSY || r == EDEADLK) && __atomic_load_n(&s->ownerTid, __ATOMIC_ACQUIRE) == tid &&
        s->ownerPid == selfPid()) {
      ++s->count;
      return Acquire::Yes;
    }
    return Acquire::No;
  }

  void undo(DWORD tid) override {
    DWORD e;
    releaseMutex(tid, e);
  }

  bool crossProcess() const override { return true; }

  bool blockingAcquire(DWORD tid, Clock::time_point deadline, Acquire& result) override {
    result = tryAcquire(tid);
    if (result != Acquire::No) return true;
    SharedMutex* s = core_->shared;
    int r;
    if (deadline == Clock::time_point::max()) {
      r = ::pthread_mutex_lock(&s->mutex);
    } else {
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      r = ::pthread_mutex_clocklock(&s->mutex, CLOCK_MONOTONIC, &ts);
    }
    if (r == 0 || r == EOWNERDEAD)
      result = took(tid, r == EOWNERDEAD);
    else
      result = Acquire::No;
    return true;
  }

  bool releaseMutex(DWORD tid, DWORD& error) override {
    SharedMutex* s = core_->shared;
    if (__atomic_load_n(&s->ownerTid, __ATOMIC_ACQUIRE) != tid ||
        s->ownerPid != selfPid() || s->count == 0) {
      error = ERROR_NOT_OWNER;
      return false;
    }
    if (--s->count == 0) {
      __atomic_store_n(&s->ownerPid, 0u, __ATOMIC_RELEASE);
      __atomic_store_n(&s->ownerTid, 0u, __ATOMIC_RELEASE);
      ::pthread_mutex_unlock(&s->mutex);
      signalWaiters();
    }
    return true;
  }

 private:
  Acquire took(DWORD tid, bool abandoned) {
    SharedMutex* s = core_->shared;
    if (abandoned) ::pthread_mutex_consistent(&s->mutex);
    s->count = 1;
    __atomic_store_n(&s->ownerPid, selfPid(), __ATOMIC_RELEASE);
    __atomic_store_n(&s->ownerTid, tid, __ATOMIC_RELEASE);
    return abandoned ? Acquire::Abandoned : Acquire::Yes;
  }
  std::shared_ptr<MutexCore> core_;
};

std::mutex registryLock;
std::map<std::string, std::weak_ptr<MutexCore>>& mutexRegistry() {
  static auto* m = new std::map<std::string, std::weak_ptr<MutexCore>>;
  return *m;
}

// Opens the named object of `base` once per process: the handle already open here, else its
// presence (created when asked), its backing file `base + suffix` and the kind's own set-up, which
// answers false with errno set. `fresh` tells the set-up that the object is new.
template <class Core, class SetUp>
std::shared_ptr<Core> openCore(std::map<std::string, std::weak_ptr<Core>>& registry, const std::string& base,
                               const char* suffix, bool create, bool& existed, DWORD& err, SetUp setUp) {
  std::lock_guard lk(registryLock);
  if (auto c = registry[base].lock()) {
    existed = true;
    return c;
  }
  Guard guard;
  if (!guard.ok()) {
    err = errnoToError(errno);
    return nullptr;
  }
  bool fresh = false;
  auto presence = openPresence(base, create, fresh, err);
  if (!presence) return nullptr;
  auto core = std::make_shared<Core>();
  core->fd = ::open((base + suffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (core->fd < 0 || !setUp(*core, fresh) || !holdShared(*presence)) {
    err = errnoToError(errno);
    return nullptr;
  }
  core->presence = std::move(presence);
  existed = !fresh;
  registry[base] = core;
  return core;
}

std::shared_ptr<MutexCore> openMutexCore(const std::string& base, bool create, bool& existed, DWORD& err) {
  return openCore(mutexRegistry(), base, ".shm", create, existed, err, [](MutexCore& core, bool fresh) {
    if (fresh && ::ftruncate(core.fd, sizeof(SharedMutex)) != 0) return false;
    void* p = ::mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, core.fd, 0);
    if (p == MAP_FAILED) return false;
    core.shared = static_cast<SharedMutex*>(p);
    if (fresh) {
      std::memset(core.shared, 0, sizeof(SharedMutex));
      pthread_mutexattr_t a;
      ::pthread_mutexattr_init(&a);
      ::pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
      ::pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
      ::pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
      ::pthread_mutex_init(&core.shared->mutex, &a);
      ::pthread_mutexattr_destroy(&a);
    }
    return true;
  });
}

class Provider : public NamedObjects {
 public:
  HANDLE createMutex(const char* name, bool initialOwner) override { return make(name, true, initialOwner); }
  HANDLE openMutex(const char* name) override { return make(name, false, false); }

 private:
  HANDLE make(const char* name, bool create, bool initialOwner) {
    std::string base = objectPath("mutex", name);
    if (base.empty()) {
      SetLastError(ERROR_INVALID_NAME);
      return nullptr;
    }
    bool existed = false;
    DWORD err = 0;
    auto core = openMutexCore(base, create, existed, err);
    if (!core) {
      SetLastError(err);
      return nullptr;
    }
    auto m = std::make_shared<NamedMutex>(core);
    // Creating an existing mutex with initial ownership returns at once, unowned.
    if (create && initialOwner && !existed) m->tryAcquire(GetCurrentThreadId());
    HANDLE h = insertHandle(m);
    SetLastError(create && existed ? ERROR_ALREADY_EXISTS : 0);
    return h;
  }
};

// ---- File mappings ------------------------------------------------------------------------------

struct MappingCore {
  std::unique_ptr<Presence> presence;
  int fd = -1;
  std::size_t size = 0;
  ~MappingCore() {
    if (fd >= 0) ::close(fd);
  }
};

class Mapping : public KernelObject {
 public:
  explicit Mapping(std::shared_ptr<MappingCore> core, bool writable) : core(std::move(core)), writable(writable) {}
  Acquire tryAcquire(DWORD) override { return Acquire::No; }
  bool waitable() const override { return false; }
  std::shared_ptr<MappingCore> core;
  bool writable;
};

std::map<std::string, std::weak_ptr<MappingCore>>& mappingRegistry() {
  static auto* m = new std::map<std::string, std::weak_ptr<MappingCore>>;
  return *m;
}

struct View {
  std::shared_ptr<MappingCore> core;
  std::size_t length;
};
std::map<const void*, View>& views() {
  static auto* m = new std::map<const void*, View>;
  return *m;
}

std::shared_ptr<MappingCore> openMappingCore(const std::string& base, bool create, std::size_t size, bool& existed,
                                             DWORD& err) {
  return openCore(mappingRegistry(), base, ".mem", create, existed, err, [size](MappingCore& core, bool fresh) {
    if (fresh) {
      // A new object: its bytes are zero, whatever a previous holder left.
      if (::ftruncate(core.fd, 0) != 0 || ::ftruncate(core.fd, static_cast<off_t>(size)) != 0) return false;
      core.size = size;
      return true;
    }
    struct stat st;
    if (::fstat(core.fd, &st) != 0) return false;
    core.size = static_cast<std::size_t>(st.st_size);
    return true;
  });
}

HANDLE makeMapping(const char* name, bool create, std::size_t size, bool writable) {
  std::string base = objectPath("mapping", name ? name : "");
  if (base.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  bool existed = false;
  DWORD err = 0;
  auto core = openMappingCore(base, create, size, existed, err);
  if (!core) {
    SetLastError(err);
    return nullptr;
  }
  HANDLE h = insertHandle(std::make_shared<Mapping>(core, writable));
  SetLastError(create && existed ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

}  // namespace

HANDLE CreateFileMapping(HANDLE file, void*, DWORD protect, DWORD sizeHigh, DWORD sizeLow, const char* name) {
  install();
  std::size_t size = (static_cast<std::size_t>(sizeHigh) << 32) | sizeLow;
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    // Unnamed: private to this process.
    static std::atomic<unsigned> n{0};
    std::string own = "nbx-unnamed-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
    HANDLE h = makeMapping(own.c_str(), true, size, protect == PAGE_READWRITE);
    if (h) ::unlink((objectPath("mapping", own) + ".mem").c_str()), ::unlink((objectPath("mapping", own) + ".lock").c_str());
    return h;
  }
  return makeMapping(name, true, size, protect == PAGE_READWRITE);
}

HANDLE OpenFileMapping(DWORD access, BOOL, const char* name) {
  install();
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return makeMapping(name, false, 0, (access & FILE_MAP_WRITE) != 0);
}

void* MapViewOfFile(HANDLE h, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes) {
  auto m = std::dynamic_pointer_cast<Mapping>(lookupHandle(h));
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::size_t offset = (static_cast<std::size_t>(offsetHigh) << 32) | offsetLow;
  bool write = (access & FILE_MAP_WRITE) != 0;
  if ((write && !m->writable) || offset % static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) != 0 ||
      offset > m->core->size) {
    SetLastError(write && !m->writable ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (bytes == 0) bytes = m->core->size - offset;
  if (offset + bytes > m->core->size) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* p = ::mmap(nullptr, bytes, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, m->core->fd,
                   static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lk(registryLock);
  views()[p] = View{m->core, bytes};
  return p;
}

BOOL UnmapViewOfFile(const void* view) {
  std::shared_ptr<MappingCore> keep;
  std::lock_guard lk(registryLock);
  auto it = views().find(view);
  if (it == views().end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  ::munmap(const_cast<void*>(view), it->second.length);
  keep = std::move(it->second.core);
  views().erase(it);
  return TRUE;
}

namespace {

// The files of the last probe stay open for the next: the folder's objects.lock and the probed
// name's lock file. A held name is then told in three calls; a name found free is probed once
// more on freshly opened files, so a file made anew since is never missed. A forked child opens
// its own (an open file shared with the parent would share its locks).
struct ProbeFiles {
  std::uint32_t pid = 0;
  std::string folder, lock;
  int guardFd = -1, lockFd = -1;
  void close() {
    if (guardFd >= 0) ::close(guardFd);
    if (lockFd >= 0) ::close(lockFd);
    guardFd = lockFd = -1;
    folder.clear();
    lock.clear();
  }
};

// Under the folder's guard no presence is being set up: a lock file is held exactly while a
// process holds the name. False, with `error` set, when it could not be told.
bool probeHeld(ProbeFiles& f, const std::string& folder, const std::string& lock, bool& held, DWORD& error) {
  if (f.pid != selfPid() || f.folder != folder) {
    f.close();
    f.pid = selfPid();
  }
  if (f.guardFd < 0) {
    f.guardFd = ::open((folder + "/objects.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f.guardFd < 0) {
      error = errnoToError(errno);
      return false;
    }
    f.folder = folder;
  }
  ::flock(f.guardFd, LOCK_EX);
  if (f.lockFd >= 0 && f.lock != lock) {
    ::close(f.lockFd);
    f.lockFd = -1;
  }
  if (f.lockFd < 0) {
    f.lockFd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.lockFd < 0) {
      error = errno == ENOENT ? 0 : errnoToError(errno);
      ::flock(f.guardFd, LOCK_UN);
      if (error == 0) {
        held = false;
        return true;
      }
      return false;
    }
    f.lock = lock;
  }
  held = ::flock(f.lockFd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(f.lockFd, LOCK_UN);
  ::flock(f.guardFd, LOCK_UN);
  return true;
}

ProbeFiles& probeFiles() {
  static auto* f = new ProbeFiles;
  return *f;
}

}  // namespace

BOOL NamedMutexExists(const char* name) {
  std::string base = objectPath("mutex", name ? name : "");
  if (base.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  std::lock_guard lk(registryLock);
  auto known = mutexRegistry().find(base);
  if (known != mutexRegistry().end() && !known->second.expired()) return TRUE;
  std::string folder = base.substr(0, base.rfind('/'));
  std::string lock = base + ".lock";
  ProbeFiles& f = probeFiles();
  bool kept = f.pid == selfPid() && f.folder == folder && f.lock == lock && f.lockFd >= 0;
  bool held = false;
  DWORD error = 0;
  bool told = probeHeld(f, folder, lock, held, error);
  if (told && !held && kept) {
    f.close();
    told = probeHeld(f, folder, lock, held, error);
  }
  if (!told) {
    f.close();
    SetLastError(error);
    return FALSE;
  }
  SetLastError(0);
  return held ? TRUE : FALSE;
}

namespace detail {
NamedObjects& namedObjects() {
  static auto* p = new Provider;
  return *p;
}
}  // namespace detail

}  // namespace nbx::ipc
