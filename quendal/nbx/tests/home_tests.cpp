// The home preparation of scripts/run.sh, run twice on an empty folder with this build's tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "platform/testing/fixture.h"

namespace fs = std::filesystem;

namespace {

// Snapshots the regular files under root as relative path and exact bytes, so two snapshots are
// equal only when names and contents match. Folders, file modes and times are not part of it.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      files[fs::relative(e.path(), root).string()] = s.str();
    }
  return files;
}

// The tokens of softhsm2-util's slot list that carry the label.
int TokensLabelled(const std::string& slots, const std::string& label) {
  std::istringstream in(slots);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key, value, rest;
    words >> key >> value;
    // A line counts when it holds exactly two words, so "Label: NBX" counts, while "Label: NBX 2"
    // and a blank label do not; the padding between the words does not matter.
    if (key == "Label:" && value == label && !(words >> rest)) ++n;
  }
  return n;
}

TEST(HomePreparation, MakesTheTokenAndSettingsOnceThenReusesThem) {
  nbx::test::TempHome t;
  const fs::path base = t.path("fresh");
  fs::create_directories(base);
  const std::vector<std::string> prepare = {"env",
                                            "NBX_HOME=" + (base / "home").string(),
                                            "NBX_SETTINGS=" + (base / "settings").string(),
                                            nbx::test::sourceDir() + "/scripts/prepare-home.sh",
                                            nbx::test::buildDir()};
  auto first = nbx::test::run(prepare, std::chrono::seconds(120));
  ASSERT_EQ(0, first.exitCode) << first.out;

  for (const char* pin : {"so-pin", "user-pin"}) {
    struct stat st {};
    ASSERT_EQ(0, ::stat((base / pin).c_str(), &st)) << pin;
    // Masking with 0777 drops the file type bits; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(0600u, st.st_mode & 0777u) << pin;
    EXPECT_GE(st.st_size, 12) << pin;
  }
  // The PINs were read from their files, never given on a command line.
  EXPECT_EQ(std::string::npos, first.out.find(Files(base)["user-pin"]));
  // The tool is pointed at the new home's own configuration, so tokens of other configurations on
  // the machine do not enter the count.
  auto slots = nbx::test::run({"env", "SOFTHSM2_CONF=" + (base / "softhsm2.conf").string(), "softhsm2-util",
                               "--show-slots"});
  EXPECT_EQ(1, TokensLabelled(slots.out, "NBX")) << slots.out;
  std::string settings;
  // The texts are joined because the checks ask whether a setting exists, not which file holds it.
  for (auto& [name, text] : Files(base / "settings")) settings += text;
  EXPECT_NE(std::string::npos, settings.find("TrapPort")) << settings;
  EXPECT_NE(std::string::npos, settings.find("Pkcs11dllName")) << settings;
  // The installed version that About shows.
  EXPECT_TRUE(std::regex_search(settings, std::regex(R"re("Version"="[0-9]+\.[0-9]+)re"))) << settings;

  // Taken after the token listing, so a file which that tool may touch does not count against the
  // second run.
  const auto before = Files(base);
  auto second = nbx::test::run(prepare, std::chrono::seconds(120));
  ASSERT_EQ(0, second.exitCode) << second.out;
  EXPECT_EQ(before, Files(base)) << "the second run changes nothing of the home";
}

}  // namespace
