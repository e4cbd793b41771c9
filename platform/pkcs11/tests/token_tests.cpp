// Software tokens made ready for the card stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/pkcs11/card.h"
#include "platform/testing/fixture.h"
#include "platform/testing/tokens.h"

namespace {

namespace fs = std::filesystem;

// A /proc file, empty when its process is gone (streams throw on that read error).
std::string ReadAll(const std::string& path) {
  // Files in /proc report no useful size, so the bytes are read in pieces until read returns 0 or
  // fails.
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// The argument vectors and environments of this process's descendants, searched for `needles`.
bool AnyChildShows(const std::vector<std::string>& needles) {
  // Processes still to visit; each one popped adds its children, so grandchildren are reached too.
  std::vector<std::string> pending{std::to_string(::getpid())};
  // The first pid popped is this process, which is walked for its children but not searched
  // itself.
  bool self = true;
  while (!pending.empty()) {
    std::string pid = pending.back();
    pending.pop_back();
    std::error_code ec;
    // The children file lists only what that one thread started, so each task is read. With ec, a
    // process already gone gives an empty range instead of throwing here.
    for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
      std::istringstream children(ReadAll(task.path().string() + "/children"));
      for (std::string c; children >> c;) pending.push_back(c);
    }
    if (self) {
      self = false;
      continue;
    }
    // Both files separate their strings with NUL bytes; std::string keeps them, so find looks past
    // the first string.
    for (const char* part : {"/cmdline", "/environ"}) {
      std::string bytes = ReadAll("/proc/" + pid + part);
      for (const std::string& n : needles)
        if (bytes.find(n) != std::string::npos) return true;
    }
  }
  return false;
}

// Watches the processes while `make` runs; true when a PIN showed.
template <class F>
bool PinShownWhile(const std::vector<std::string>& pins, F make) {
  std::atomic<bool> done{false}, shown{false};
  std::thread watch([&] {
    while (!done && !shown) shown = AnyChildShows(pins);
  });
  // Runs on the calling thread while the watcher scans; the join lets a scan under way finish
  // before its result is read.
  make();
  done = true;
  watch.join();
  return shown;
}

// The user PIN opens a user session on the token.
bool UserPinLogsIn(CK_SLOT_ID slot, const std::string& pin) {
  CK_FUNCTION_LIST_PTR l = nullptr;
  if (C_GetFunctionList(&l) != CKR_OK || l->C_Initialize(nullptr) != CKR_OK) return false;
  CK_SESSION_HANDLE s = 0;
  bool ok = l->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s) == CKR_OK &&
            l->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size()) ==
                CKR_OK;
  // Ends the session and the login as well, so the next call can initialize the module again.
  l->C_Finalize(nullptr);
  return ok;
}

// Makes one token through the helper and one through the command-line tool, then logs in to both,
// so a run that made no token can't pass for one that showed no PIN.
TEST(Tokens, NoPinReachesAnyProcessArgumentsWhileTokensAreMade) {
  nbx::test::TempHome home;
  const std::string so = "so-7315509182", user = "us-2290418837";
  nbx::test::Token a;
  EXPECT_FALSE(PinShownWhile({so, user}, [&] { a = nbx::test::makeToken("FIXTURE", user, so); }));
  ASSERT_EQ("FIXTURE", a.label);
  nbx::test::RunResult r;
  EXPECT_FALSE(PinShownWhile({so, user}, [&] {
    r = nbx::test::run({nbx::test::buildDir() + "/platform/pkcs11/nbx-card-token", "--label", "TOOL"},
                       std::chrono::seconds(60), so + "\n" + user + "\n");
  }));
  ASSERT_EQ(0, r.exitCode) << r.out;
  CK_SLOT_ID slot = 0;
  ASSERT_TRUE(nbx::pkcs11::findTokenSlot("TOOL", &slot));
  EXPECT_NE(a.slot, slot);
  EXPECT_TRUE(UserPinLogsIn(a.slot, user));
  EXPECT_TRUE(UserPinLogsIn(slot, user));
}

}  // namespace
