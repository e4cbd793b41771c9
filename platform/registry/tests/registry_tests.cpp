/*
 * Checks the registry's contract from outside: how key paths are spelled, typed values surviving a
 * write and read, keys without values, two processes writing at once, and recovery from a damaged
 * file. The tests that touch the store first construct a TempHome, whose settings folder holds the
 * user.reg file read for CurrentUser. They mostly share the one key in kApp, so what a test finds
 * there depends on its own home.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/base/appkeys.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"

using namespace nbx::registry;
namespace fs = std::filesystem;

namespace {
const std::string kApp = appSection("Corvane", "Veldmark Domain Manager", "Settings");
}

TEST(Registry, AppKeysAreBuiltAsTheSystemBuildsThem) {
  EXPECT_EQ(appKey("Corvane", "Veldmark Domain Manager"), "SOFTWARE\\Corvane\\Veldmark Domain Manager");
  EXPECT_EQ(kApp, "SOFTWARE\\Corvane\\Veldmark Domain Manager\\Settings");
  // The shared spellings are the keys built so.
  EXPECT_EQ(appKey(nbx::kAppMaker, nbx::kAppProduct), nbx::kAppKey);
  EXPECT_EQ(appSection(nbx::kAppMaker, nbx::kAppProduct, "Card"), nbx::kAppCardKey);
  EXPECT_EQ(appSection(nbx::kAppMaker, nbx::kAppProduct, "Securized SNMP"), nbx::kAppSnmpKey);
  EXPECT_EQ(appSection(nbx::kAppMaker, nbx::kAppProduct, "Log"), nbx::kAppLogKey);
  // The trap service has a product name of its own, so its log key sits beside the application's
  // key and not under it.
  EXPECT_EQ(appSection(nbx::kAppMaker, "Veldmark Trap Service", "Log"), nbx::kTrapServiceLogKey);
}

TEST(Registry, ValuesRoundTripThroughTheFile) {
  nbx::test::TempHome home;
  // The length is given because the first byte is zero and would otherwise end the string at once.
  // The quote, backslash and newline test the escaping.
  std::string bytes("\x00\x01\xff\"\\\n", 6);
  std::string text = "quote \" backslash \\ line\nend \xc3\xa9";
  ASSERT_TRUE(setInt(Root::CurrentUser, kApp, "Negative", -5));
  ASSERT_TRUE(setDword(Root::CurrentUser, kApp, "Big", 0xFFFFFFFEu));
  ASSERT_TRUE(setString(Root::CurrentUser, kApp, "Text", text));
  ASSERT_TRUE(setBinary(Root::CurrentUser, kApp, "Bytes", bytes));
  ASSERT_TRUE(setString(Root::LocalMachine, kApp, "Text", "machine"));

  EXPECT_EQ(getInt(Root::CurrentUser, kApp, "Negative"), -5);
  // The same value read unsigned: -5 is 0x100000000 - 5 = 0xFFFFFFFB.
  EXPECT_EQ(getDword(Root::CurrentUser, kApp, "negative"), 0xFFFFFFFBu);  // names ignore case
  EXPECT_EQ(getDword(Root::CurrentUser, "software\\corvane\\VELDMARK DOMAIN MANAGER\\settings", "Big"), 0xFFFFFFFEu);
  EXPECT_EQ(getString(Root::CurrentUser, kApp, "Text"), text);
  EXPECT_EQ(getBinary(Root::CurrentUser, kApp, "Bytes"), bytes);
  EXPECT_EQ(getString(Root::LocalMachine, kApp, "Text"), "machine");
  EXPECT_FALSE(getString(Root::CurrentUser, kApp, "Missing"));
  EXPECT_FALSE(getString(Root::CurrentUser, kApp, "Big"));  // wrong type reads as missing
  // Negative, Big, Text and Bytes; the Text under LocalMachine belongs to another root and is not
  // counted.
  EXPECT_EQ(valueNames(Root::CurrentUser, kApp).size(), 4u);

  ASSERT_TRUE(deleteValue(Root::CurrentUser, kApp, "Text"));
  EXPECT_FALSE(deleteValue(Root::CurrentUser, kApp, "Text"));
  EXPECT_FALSE(getString(Root::CurrentUser, kApp, "Text"));
}

TEST(Registry, KeysExistOnTheirOwn) {
  nbx::test::TempHome home;
  const std::string k = "SOFTWARE\\A\\B\\Empty";
  EXPECT_FALSE(openKey(Root::CurrentUser, k));
  // Starts as true so that the false expected below can only come from createKey writing it.
  bool existed = true;
  ASSERT_TRUE(createKey(Root::CurrentUser, k, &existed));
  EXPECT_FALSE(existed);
  ASSERT_TRUE(createKey(Root::CurrentUser, k, &existed));
  EXPECT_TRUE(existed);
  EXPECT_TRUE(openKey(Root::CurrentUser, k));
  EXPECT_TRUE(openKey(Root::CurrentUser, "SOFTWARE\\A"));
  EXPECT_EQ(subKeys(Root::CurrentUser, "SOFTWARE\\A\\B"), std::vector<std::string>{"Empty"});
  EXPECT_FALSE(openKey(Root::LocalMachine, k));
  // Deleting the ancestor takes the whole subtree with it, as the next check on the deepest key
  // shows.
  ASSERT_TRUE(deleteKey(Root::CurrentUser, "SOFTWARE\\A"));
  EXPECT_FALSE(openKey(Root::CurrentUser, k));
}

TEST(Registry, TwoProcessesLoseNoWrite) {
  nbx::test::TempHome home;
  constexpr int kEach = 40;
  pid_t child = ::fork();
  if (child == 0) {
    int bad = 0;
    // Failures are counted instead of asserted, since the child can report only through its exit
    // status; 40 at most fits in its eight bits.
    for (int i = 0; i < kEach; ++i) bad += !setDword(Root::CurrentUser, kApp, "child" + std::to_string(i), i);
    // Leaves without running destructors or exit handlers, so the child neither destroys its copy
    // of home nor goes on with the remaining tests.
    _exit(bad);
  }
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(setDword(Root::CurrentUser, kApp, "parent" + std::to_string(i), i));
  int status = 0;
  // The child must have ended before the values are read, or some of its writes might still be to
  // come.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(getDword(Root::CurrentUser, kApp, "parent" + std::to_string(i)), static_cast<unsigned>(i));
    EXPECT_EQ(getDword(Root::CurrentUser, kApp, "child" + std::to_string(i)), static_cast<unsigned>(i));
  }
}

TEST(Registry, UnreadableFileIsKeptAsideAndReported) {
  nbx::test::TempHome home;
  fs::create_directories(home.settings());
  {
    std::ofstream f(home.settings() + "/user.reg");
    // "zz" is not hexadecimal, so the value cannot be parsed. The enclosing block closes the
    // stream, which puts the text on disk before the read.
    f << "[SOFTWARE\\X]\n\"V\"=dword:zz\n";
  }
  EXPECT_FALSE(getDword(Root::CurrentUser, "SOFTWARE\\X", "V"));
  EXPECT_NE(lastError().find("kept as"), std::string::npos);
  int aside = 0;
  for (const auto& e : fs::directory_iterator(home.settings()))
    if (e.path().filename().string().rfind("user.reg.bad-", 0) == 0) ++aside;
  EXPECT_EQ(aside, 1);
  // The store must stay usable after the bad file was set aside.
  ASSERT_TRUE(setDword(Root::CurrentUser, "SOFTWARE\\X", "V", 3));
  EXPECT_EQ(getDword(Root::CurrentUser, "SOFTWARE\\X", "V"), 3u);
}
