/*
 * Checks the base helpers for addresses, text, time, paths and files, plus message boxes, mostly
 * against literal expected results. The tests share no variables and can run in any order, but the
 * time tests expect the process to run in the Paris time zone. Tests that touch the disk work
 * under a test::TempHome, and the message box test answers its dialogs from a script instead of a
 * screen.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/address.h"
#include "platform/base/files.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "platform/ui/strings.h"

using namespace nbx;

// Every byte value in every position, plain and padded, as the C library's "%d" and "%03d" write it.
TEST(Address, FormatsAsThePrintfFormats) {
  for (std::uint32_t b = 0; b < 256; ++b)
    for (int shift : {0, 8, 16, 24}) {
      const std::uint32_t a = (b << shift) | (0x01020304u & ~(0xFFu << shift));
      char plain[32], padded[32];
      std::snprintf(plain, sizeof plain, "%u.%u.%u.%u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
      std::snprintf(padded, sizeof padded, "%03u.%03u.%03u.%03u", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
      EXPECT_EQ(plain, FormatIpAddress(a));
      EXPECT_EQ(padded, FormatIpAddress(a, true));
    }
  EXPECT_EQ("255.255.255.255", FormatIpAddress(0xFFFFFFFFu));
  EXPECT_EQ("000.000.000.000", FormatIpAddress(0, true));
}

// Covers the five undefined bytes too: they survive because they map to control codes of the same
// value, not to a replacement character.
TEST(Text, EveryAnsiByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(text::toAnsi(text::fromAnsi(one)), one) << "byte " << b;
  }
}

TEST(Text, ConversionTable) {
  struct Case {
    std::string ansi, utf8;
  } cases[] = {
      {"\x80", "\u20AC"}, {"\x9F", "\u0178"}, {"\x81", "\xC2\x81"}, {"\xE9t\xE9", "\u00E9t\u00E9"}, {"abc", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::fromAnsi(c.ansi), c.utf8);
    EXPECT_EQ(text::toAnsi(c.utf8), c.ansi);
  }
  EXPECT_EQ(text::toAnsi("\u4E2D x"), "? x");      // not in the code page
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xFF
  // escape.
  EXPECT_EQ(text::toAnsi("a\xFF" "b"), "a?b");     // invalid UTF-8
  EXPECT_EQ(text::utf16ThroughAnsi(u"\u00E9\u4E2D"), "\u00E9?");
}

TEST(Format, PrintfAndInsertion) {
  EXPECT_EQ(format("%s-%04d", "x", 7), "x-0007");
  // The result is far longer than a typical stack buffer, so truncation would show in the size.
  EXPECT_EQ(format("%s", std::string(1000, 'a').c_str()).size(), 1000u);
  // Only placeholders with an argument are replaced: with two arguments, %3 stays as written, and
  // so do %% and %0.
  EXPECT_EQ(insertArgs("Unsupported option:\n  -%1\n%2 %% %3 %0", {"foo", "bar"}),
            "Unsupported option:\n  -foo\nbar %% %3 %0");
}

TEST(Time, FixedFormatsAreEnglish) {
  // 2024-03-05 14:07:09 UTC = 15:07:09 in Paris.
  time::Seconds t = 1709647629;
  EXPECT_EQ(time::formatLong(t), "March 05 2024 15:07:09");
  EXPECT_EQ(time::formatCtime(t), "Tue Mar 05 15:07:09 2024");
  EXPECT_EQ(time::formatLong(time::kNoDate), "");
}

TEST(Time, LocaleLongDateFollowsTheEnvironment) {
  time::Seconds t = 1709647629;  // Tuesday 5 March 2024, Paris
  EXPECT_EQ(time::formatLocaleLongDate(t), "Tuesday 05 March 2024");
  EXPECT_EQ(time::formatLocaleLongDate(1709679600), "Wednesday 06 March 2024");  // 00:00 in Paris, 23:00 UTC
  EXPECT_EQ(time::formatLocaleLongDate(time::kNoDate), "");
  // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
  std::string saved = getenv("LC_ALL") ? getenv("LC_ALL") : "";
  for (const char* name : {"C.UTF-8", "xx_NOWHERE.UTF-8"}) {  // the second is not installed: the C names
    // Takes effect without setlocale, since formatLocaleLongDate builds its locale from the
    // environment on each call.
    setenv("LC_ALL", name, 1);
    EXPECT_EQ(time::formatLocaleLongDate(t), "Tuesday 05 March 2024") << name;
  }
  setenv("LC_ALL", saved.c_str(), 1);
}

TEST(Time, OleDateRoundTrip) {
  time::Seconds t = time::fromLocal(2024, 3, 5, 12, 0, 0);
  // The whole part counts days from 30 December 1899 and the fraction is the share of the day
  // gone, so noon adds .5.
  EXPECT_DOUBLE_EQ(time::toOleDate(t), 45356.5);
  EXPECT_EQ(time::fromOleDate(45356.5), t);
  EXPECT_EQ(time::fromOleDate(0.0), time::fromLocal(1899, 12, 30, 0, 0, 0));
}

TEST(Paths, SystemPathsAndContainment) {
  test::TempHome home;
  EXPECT_EQ(paths::home(), home.home());
  EXPECT_EQ(paths::inHome("Configuration\\nbx_data.nbx"), home.home() + "/Configuration/nbx_data.nbx");
  EXPECT_EQ(paths::join("/a/", "\\b\\c"), "/a/b/c");
  // The .. only takes back b, so the path never climbs above its start; in the next case the
  // second .. does.
  EXPECT_TRUE(paths::staysInside("/x", "a/b/../c"));
  EXPECT_FALSE(paths::staysInside("/x", "a/../../etc/passwd"));
  EXPECT_FALSE(paths::staysInside("/x", "/etc/passwd"));
  // A backslash counts as a separator here, so this is a step to the parent and not an odd file
  // name.
  EXPECT_FALSE(paths::staysInside("/x", "..\\secret"));
}

TEST(Presenter, MessageBoxByIdFillsPlaceholders) {
  ui::registerStrings("basetest", {{12, "File %1 not found in %2."}});
  ui::ResourceScope scope("basetest");
  ui::ScriptedPresenter p;
  ui::PresenterScope ps(p);
  // Scripts one answer only; the second box finds none left and falls back to its default button,
  // which kMbDefButton2 makes No.
  p.answerMessages({ui::kIdNo});
  EXPECT_EQ(ui::messageBoxId(12, ui::kMbYesNo | ui::kMbIconQuestion, {"a.nbx", "/tmp"}), ui::kIdNo);
  EXPECT_EQ(ui::messageBoxId(12, ui::kMbYesNo | ui::kMbDefButton2, {"b"}), ui::kIdNo);  // default button
  auto m = p.messages();
  // Must stop the test on a mismatch, as the lines below index both entries.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].text, "File a.nbx not found in /tmp.");
  EXPECT_EQ(m[0].stringId, 12u);
  EXPECT_EQ(m[0].module, "basetest");
  EXPECT_EQ(m[1].text, "File b not found in %2.");
}

TEST(Files, ReplaceIsWholeOrNothing) {
  test::TempHome home;
  std::string path = home.path("data.bin");
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after the a.
  std::string bytes("a\0b", 3);
  std::string err;
  ASSERT_TRUE(files::replaceFile(path, bytes, 0600, &err)) << err;
  std::ifstream in(path, std::ios::binary);
  std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(read, bytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder cannot be replaced by a file: the call fails, says why, and leaves no temporary file.
  std::string folder = home.path("folder");
  ASSERT_TRUE(paths::makeDirs(folder));
  EXPECT_FALSE(files::replaceFile(folder, "x", 0600, &err));
  EXPECT_NE(err.find("cannot replace"), std::string::npos);
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.root()))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) ++left;
  EXPECT_EQ(left, 0);
}

TEST(Files, ReplaceRemovesTheLeftoversOfAKilledWriter) {
  test::TempHome home;
  std::string path = home.path("machine.reg");
  pid_t dead = ::fork();
  // _exit leaves without running the exit handlers and stream flushes the child inherited from the
  // test program.
  if (dead == 0) ::_exit(0);
  // Reaping the child matters: until waitpid collects it, its process id still exists and its
  // writer would not look dead.
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(live, 0);
  // Creates a file in the temporary home; the unnamed stream closes at the end of its statement,
  // so the content is on disk before the path is returned.
  auto make = [&](const std::string& name) {
    std::ofstream(home.path(name)) << "secret";
    return home.path(name);
  };
  std::string gone = make("machine.reg.tmp." + std::to_string(dead));
  std::string busy = make("machine.reg.tmp." + std::to_string(live));
  // The suffix is not a process id, so no writer can be looked up for it.
  std::string other = make("machine.reg.tmp.x1");
  ASSERT_TRUE(files::replaceFile(path, "new", 0600));
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(busy));  // a writer still at work
  EXPECT_TRUE(std::filesystem::exists(other));  // not a temporary file of ours
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}
