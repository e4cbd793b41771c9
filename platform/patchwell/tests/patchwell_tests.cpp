#include "platform/patchwell/patchwell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
