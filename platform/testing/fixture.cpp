/*
 * Gives a test its own directory tree and environment, free loopback ports, a time limit and child
 * processes. TempHome saves a variable before first changing it and restores it on destruction, so
 * children started while it lives inherit the test's settings. run() and Child both start programs
 * through spawn(): run() collects output and waits for the end, while Child keeps the process and
 * stops it when destroyed. Each child leads its own process group, which lets a kill reach its
 * descendants too.
 */
#include "platform/testing/fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace nbx::test {

TempHome::TempHome(bool onTmpfs) {
  std::string base = onTmpfs ? "/dev/shm" : (fs::temp_directory_path().string());
  std::string tmpl = base + "/nbx-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
  for (const char* d : {"home", "settings", "run", "tokens", "snmp", "appdata", "tmp"}) fs::create_directories(root_ + "/" + d);
  ::chmod((root_ + "/run").c_str(), 0700);
  {
    std::ofstream conf(root_ + "/softhsm2.conf");
    conf << "directories.tokendir = " << tokens() << "\nobjectstore.backend = file\nlog.level = ERROR\n"
         << "slots.removable = false\n";
  }
  setEnv("NBX_HOME", home());
  setEnv("NBX_SETTINGS", settings());
  setEnv("NBX_RUNTIME", runtime());
  setEnv("SOFTHSM2_CONF", root_ + "/softhsm2.conf");
  setEnv("SNMP_PERSISTENT_DIR", root_ + "/snmp");
  setEnv("NBX_APPDATA", appData());
  setEnv("TMPDIR", temp());
}

TempHome::~TempHome() {
  for (auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempHome::setEnv(const std::string& name, const std::string& value) {
  // Only the first call for a name records the old value: setting A and then B over an original X
  // still restores X. A name that was unset is stored as nullopt, which makes the destructor unset
  // it.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

static int freePort(int type) {
  int s = ::socket(AF_INET, type, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick an unused port, which getsockname() then reports; if a step fails
  // the result is -1.
  a.sin_port = 0;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

int freeUdpPort() { return freePort(SOCK_DGRAM); }

struct Deadline::State {
  std::string what;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread thread;
};

Deadline::Deadline(std::string what, std::chrono::seconds limit) : state_(new State) {
  state_->what = std::move(what);
  state_->thread = std::thread([s = state_, limit] {
    std::unique_lock<std::mutex> lock(s->mutex);
    // The predicate covers both a spurious wakeup and a done set before this thread starts
    // waiting. On expiry _Exit ends the process without running destructors, which could block on
    // whatever is stuck.
    if (!s->cv.wait_for(lock, limit, [s] { return s->done; })) {
      std::fprintf(stderr, "%s did not end within %lld s\n", s->what.c_str(), static_cast<long long>(limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
}

Deadline::~Deadline() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->done = true;
  }
  state_->cv.notify_all();
  // The thread uses *state_ through a copied pointer, so it must have ended before the delete.
  state_->thread.join();
  delete state_;
}

std::string toolPin(const std::string& pin) {
  ::setenv("NBX_TOOL_PIN", pin.c_str(), 1);
  return "env:NBX_TOOL_PIN";
}
int freeTcpPort() { return freePort(SOCK_STREAM); }

static pid_t spawn(const std::vector<std::string>& argv, int outFd, int inFd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (inFd >= 0) {
      ::dup2(inFd, 0);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
    }
    if (outFd >= 0) {
      ::dup2(outFd, 1);
      ::dup2(outFd, 2);
    }
    // Drops descriptors inherited from the test, such as sockets, and the originals behind the
    // dup2 copies on 0 to 2.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, const std::string& input) {
  RunResult r;
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return r;
  pid_t pid = spawn(argv, out[1], in[0]);
  ::close(out[1]);
  ::close(in[0]);
  if (!input.empty()) {
    ssize_t w = ::write(in[1], input.data(), input.size());
    (void)w;
  }
  ::close(in[1]);
  if (pid < 0) {
    ::close(out[0]);
    return r;
  }
  auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    // Recomputed each round, so output does not extend the limit: with a 500 ms timeout and data
    // after 200 ms, the next poll waits at most 300 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) {
      ssize_t k = ::read(out[0], buf, sizeof buf);
      // Zero means every writer has closed the pipe, including descendants that inherited it.
      if (k <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(k));
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!r.timedOut && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

Child::Child(const std::vector<std::string>& argv, const std::string& logFile) {
  int fd = -1;
  if (!logFile.empty()) fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = spawn(argv, fd, -1);
  if (fd >= 0) ::close(fd);
}

Child::~Child() { stop(); }

// Clearing o.pid_ hands over ownership; otherwise o's destructor would stop the process that now
// belongs here.
Child::Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  // waitpid returns 0 while the child lives. Once it is reaped, pid_ is cleared because the system
  // may reuse the number, and status_ keeps the exit code, or -1 for death by a signal.
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    pid_ = -1;
    return false;
  }
  return true;
}

int Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return status_;
  if (!waitFor([&] { return !running(); }, timeout)) return -1;
  return status_;
}

void Child::kill(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  // wait() gives -1 for a timeout but also for a child killed by SIGTERM; pid_ is still positive
  // only in the first case, and only then is SIGKILL needed.
  if (wait(std::chrono::seconds(3)) == -1 && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
  }
}

std::string buildDir() {
  const char* d = std::getenv("NBX_BUILD_DIR");
  return d ? d : NBX_DEFAULT_BUILD_DIR;
}

bool startSimulator(Child& sim, const std::string& conf, const std::string& log,
                    std::chrono::milliseconds timeout) {
  // The log is opened for appending, so a "ready" from an earlier run would end the wait at once.
  std::remove(log.c_str());
  sim = Child({buildDir() + "/sim/nbxsim", "run", conf}, log);
  return waitFor(
      [&] {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("ready") != std::string::npos;
      },
      timeout);
}

std::string sourceDir() {
  const char* d = std::getenv("NBX_SOURCE_DIR");
  return d ? d : NBX_DEFAULT_SOURCE_DIR;
}

}  // namespace nbx::test
