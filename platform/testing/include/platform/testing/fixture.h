#pragma once
// Test support: a private home, settings, runtime folder and token folder per test, free loopback
// ports, and child processes bounded in time.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nbx::test {

// A temporary folder tree with the environment pointing into it:
//   NBX_HOME=<root>/home  NBX_SETTINGS=<root>/settings  NBX_RUNTIME=<root>/run
//   SOFTHSM2_CONF=<root>/softhsm2.conf (token folder <root>/tokens)  SNMP_PERSISTENT_DIR=<root>/snmp
//   NBX_APPDATA=<root>/appdata (the per-user data folder)  TMPDIR=<root>/tmp (the system temporary folder)
// The previous environment is restored and the tree removed on destruction.
class TempHome {
 public:
  // onTmpfs: place the tree under /dev/shm (for tests that make many token keys).
  explicit TempHome(bool onTmpfs = false);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string settings() const { return root_ + "/settings"; }
  std::string runtime() const { return root_ + "/run"; }
  std::string tokens() const { return root_ + "/tokens"; }
  std::string appData() const { return root_ + "/appdata"; }
  std::string temp() const { return root_ + "/tmp"; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
  void setEnv(const std::string& name, const std::string& value);
};

// A loopback port no socket holds at the time of the call.
int freeUdpPort();

// The value of pkcs11-tool's --pin that keeps the PIN off its command line, which every user can
// read: "env:NBX_TOOL_PIN", the PIN put into this process's environment for the tool to inherit.
std::string toolPin(const std::string& pin);

// Ends the test program (after a line naming `what`) when the scope has not been left within
// `limit`: a read that blocks on a FIFO, or reads a device for ever, would otherwise hold the run.
class Deadline {
 public:
  explicit Deadline(std::string what, std::chrono::seconds limit = std::chrono::seconds(60));
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  struct State;
  State* state_;
};
int freeTcpPort();

struct RunResult {
  int exitCode = -1;  // -1: killed or not started
  std::string out;    // standard output and error, interleaved
  bool timedOut = false;
};

// Runs argv[0] (searched in PATH) with no shell, waits at most `timeout`.
RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(60),
              const std::string& input = {});

// A child process that is killed (SIGTERM, then SIGKILL) when the object goes.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv, const std::string& logFile = {});
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit; exit code, or -1 on time-out (the child keeps running).
  int wait(std::chrono::milliseconds timeout);
  void kill(int sig);
  void stop();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Polls `cond` every 10 ms until true or `timeout` passes.
template <class F>
bool waitFor(F cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Starts the device simulator on the settings file `conf` into `sim`, its output in `log` (a
// former log is removed first); true once it says it is ready, within `timeout`.
bool startSimulator(Child& sim, const std::string& conf, const std::string& log,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The build and source folders, for tests that start our own programs or read source files:
// NBX_BUILD_DIR / NBX_SOURCE_DIR when set (CTest sets them), else the folders of this build.
std::string buildDir();
std::string sourceDir();

}  // namespace nbx::test

#include <thread>
template <class F>
bool nbx::test::waitFor(F cond, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
