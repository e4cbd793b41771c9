#include "platform/patchwell/patchwell.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/patchwell/dialogs.h"
#include "platform/patchwell/requests.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/tools/tools.h"

namespace fs = std::filesystem;
using nbx::registry::Root;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(CleanTftpFiles, EmptiesTheServersFolderAndNothingElse) {
  nbx::test::TempHome home;
  // The default folder of the home, then the one the setting names.
  const fs::path tftp = fs::path(home.home()) / "TFTP";
  write(tftp / "conf.bin", "bytes");
  write(tftp / "sub/sw.tar", "bytes");
  EXPECT_TRUE(nbx::patchwell::cleanTftpFiles());
  EXPECT_TRUE(fs::is_directory(tftp));
  EXPECT_TRUE(fs::is_empty(tftp));

  nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Folder", home.path("served"));
  write(home.path("served/a.cfg"), "a");
  write(home.path("beside/keep.cfg"), "keep");
  fs::create_symlink(home.path("beside/keep.cfg"), home.path("served/link.cfg"));
  write(tftp / "not-served", "stays");
  EXPECT_TRUE(nbx::patchwell::cleanTftpFiles());
  EXPECT_TRUE(fs::is_empty(home.path("served")));
  EXPECT_TRUE(fs::exists(home.path("beside/keep.cfg")));
  EXPECT_TRUE(fs::exists(tftp / "not-served"));

  // A folder that is not there: nothing to empty, and nothing made.
  nbx::registry::setString(Root::LocalMachine, nbx::tools::kTftpKey, "Folder", home.path("gone"));
  EXPECT_FALSE(nbx::patchwell::cleanTftpFiles());
  EXPECT_FALSE(fs::exists(home.path("gone")));
}

}  // namespace

// A run hands each target's SET to the console's requests; a target whose request cannot be made
// fails and the run goes on to the next.
TEST(SoftwareRun, HandsEachTargetsObjectsToTheConsoleAndFailsThoseItCannotSend) {
  nbx::test::TempHome home;
  nbx::registry::setDword(Root::LocalMachine, nbx::tools::kTftpKey, "Port", 6969);
  struct Requests : nbx::patchwell::CSoftwareRequests {
    std::vector<std::string> sent;
    bool Send(const nbx::patchwell::SoftwareTarget& t, const std::vector<nbx::patchwell::SoftwareObject>& objects,
              unsigned timeout, int retries, unsigned options, nbx::win::HWND, nbx::win::UINT) override {
      std::string s = t.name + " " + std::to_string(timeout) + "/" + std::to_string(retries) + "/" +
                      std::to_string(options);
      for (const auto& o : objects) s += " " + o.oid.substr(o.oid.size() - 6) + (o.integer ? "=i:" : "=s:") + o.value;
      sent.push_back(s);
      return false;
    }
  };
  const std::int32_t action = nbx::patchwell::kActionDownload;
  const std::string actionBytes(reinterpret_cast<const char*>(&action), sizeof action);
  std::vector<std::pair<std::size_t, bool>> done;
  int finished = 0;
  auto run = [&] {
    nbx::patchwell::SoftwareRun r;
    nbx::patchwell::SoftwareTarget zeph, halvex;
    zeph.name = "z";
    zeph.server = 0x7F000001;
    halvex.name = "h";
    halvex.server = 0x0A000002;
    halvex.halvex = true;
    r.Start({zeph, halvex}, action, "04.09.01", {"a.img", "a.sig"}, 30, 3,
            [&](std::size_t i, bool ok) { done.emplace_back(i, ok); }, [&] { ++finished; });
  };
  // Nothing installed: nothing is sent, and every target fails.
  run();
  EXPECT_EQ((std::vector<std::pair<std::size_t, bool>>{{0, false}, {1, false}}), done);
  EXPECT_EQ(1, finished);

  Requests requests;
  nbx::patchwell::ScopedSoftwareRequests scope(requests);
  done.clear();
  run();
  EXPECT_EQ((std::vector<std::string>{
                "z 30/2/2 95.1.0=s:127.0.0.1:6969 95.2.0=s:04.09.01\na.img\na.sig 95.3.0=i:" + actionBytes,
                "h 30/2/6 95.1.0=s:10.0.0.2:6969 95.2.0=s:04.09.01\na.img\na.sig 95.3.0=i:" + actionBytes}),
            requests.sent);
  EXPECT_EQ((std::vector<std::pair<std::size_t, bool>>{{0, false}, {1, false}}), done);
  EXPECT_EQ(2, finished);
}
