/*
 * Exports sample configurations and compares the files with stored fixtures byte by byte, then
 * checks what becomes of the target when an export does not finish. A writer is made by Create,
 * which also registers it as the current one of its kind, and goes through StartDocument and
 * EndDocument before it is deleted. The target keeps its old content unless the document is ended
 * successfully. Working copies sit beside the target under a name holding a process id, and the
 * tests look for any left over.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../src/resource.h"
#include "platform/testing/fixture.h"
#include "samples.h"
#include "script_test.h"
#include "scripts/writer.h"

using namespace nbx::scripts;

class Writer : public ScriptTest {
 protected:
  nbx::test::TempHome home_;
  // The base fixture is set up first. The folder must exist before a test creates a writer,
  // because Create gives null for a path whose folder is missing.
  void SetUp() override {
    ScriptTest::SetUp();
    std::filesystem::create_directories(folder());
  }
  std::string folder() const { return home_.path("out"); }
  std::string out(const std::string& name) const { return folder() + "/" + name; }
  // Files of the temporary folder other than the given ones: a writer leaves none behind.
  std::vector<std::string> strays(std::initializer_list<std::string> expected) const {
    std::vector<std::string> found;
    // Looks at this folder only, not below it, and gives names in no fixed order, so a test that
    // expects several has to sort them.
    for (const auto& e : std::filesystem::directory_iterator(folder())) {
      const std::string n = e.path().filename().string();
      if (e.is_regular_file() && std::find(expected.begin(), expected.end(), n) == expected.end()) found.push_back(n);
    }
    return found;
  }
};

TEST_F(Writer, EachCommandKindAsTheFixtureHoldsIt) {
  struct Case {
    bool network;
    const char* fixture;
  } cases[] = {{true, "network.xml"}, {false, "security.xml"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.network ? BuildNetworkSample() : BuildSecuritySample()) << lastText();
    const std::string path = out(c.fixture);
    ASSERT_TRUE(WriteSample(c.network, path)) << lastText();
    const std::string bytes = ReadBytes(path);
    // Compares raw bytes, so line ends, indentation and encoding count as much as the elements do.
    EXPECT_EQ(bytes, ReadBytes(FixturePath(c.fixture))) << c.fixture << ":\n" << bytes;
    // Every line ends with CR LF.
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1))
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << c.fixture << " at " << i;
  }
  // Once an export is done, no writer of either kind may still be registered.
  EXPECT_EQ(GetNetworkScriptWriter(), nullptr);
  EXPECT_EQ(GetSecurityScriptWriter(), nullptr);
  EXPECT_TRUE(messageIds().empty());
}

TEST_F(Writer, EmptyDocumentAndWindows1252Bytes) {
  auto* w = CXConfWriterNetwork::Create(out("empty.xml"));
  ASSERT_NE(w, nullptr);
  w->StartDocument();
  // Ending the document returns 0 on success. It must come before the delete, since a writer
  // deleted earlier leaves no new file.
  ASSERT_EQ(w->EndDocument(), 0);
  delete w;
  EXPECT_EQ(ReadBytes(out("empty.xml")), ReadBytes(FixturePath("empty_network.xml")));
  // The euro sign and e-acute of the host comment are single Windows-1252 bytes.
  const std::string network = ReadBytes(FixturePath("network.xml"));
  EXPECT_NE(network.find("R&amp;D &lt;lab&gt; \x80 caf\xE9 UTF-16"), std::string::npos);
  // These three bytes are the euro sign in UTF-8. The check reads the fixture, and the comparison
  // in the first test carries it over to the writer's own output.
  EXPECT_EQ(network.find("\xE2\x82\xAC"), std::string::npos);
}

TEST_F(Writer, OneWriterOfEachKind) {
  auto* first = CXConfWriterNetwork::Create(out("a.xml"));
  ASSERT_EQ(GetNetworkScriptWriter(), first);
  auto* security = CXConfWriterSecurity::Create(out("s.xml"));
  auto* second = CXConfWriterNetwork::Create(out("b.xml"));
  // A new writer takes the place of the former one of its own kind only; the security writer stays
  // registered. The first pointer is not used after this.
  EXPECT_EQ(GetNetworkScriptWriter(), second);
  EXPECT_EQ(GetSecurityScriptWriter(), security);
  // A writer that cannot start leaves none, the former one included.
  EXPECT_EQ(CXConfWriterNetwork::Create(out("missing/folder/c.xml")), nullptr);
  EXPECT_EQ(GetNetworkScriptWriter(), nullptr);
  delete security;
  EXPECT_EQ(GetSecurityScriptWriter(), nullptr);
  // No document was ended here, so neither a target nor a working copy may exist.
  EXPECT_TRUE(strays({}).empty());
}

TEST_F(Writer, AnUnfinishedOrFailedExportLeavesTheFileAsItWas) {
  const std::string path = out("script.xml");
  { std::ofstream(path) << "previous export"; }
  // Stopped between construction and the end of the document.
  auto* w = CXConfWriterNetwork::Create(path);
  w->StartDocument();
  delete w;
  EXPECT_EQ(ReadBytes(path), "previous export");
  EXPECT_EQ(strays({"script.xml"}), std::vector<std::string>{});

  // A write that fails, as on a full disk: refused and reported.
  ASSERT_TRUE(BuildNetworkSample());
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write returns an error that the writer can report.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops, to 64 bytes. The hard limit stays as it was, so that the old value
  // can be set again afterwards.
  struct rlimit small = {64, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked only after the limit is restored, because the limit covers
  // every file this process writes, test output included.
  const bool written = WriteSample(true, path);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(messageIds(), std::vector<unsigned>{IDS_SCRIPT_WRITE_FAILED});
  EXPECT_EQ(lastText(), "The configuration script \"" + path + "\" could not be written.");
  EXPECT_EQ(ReadBytes(path), "previous export");
  EXPECT_EQ(strays({"script.xml"}), std::vector<std::string>{});
}

TEST_F(Writer, AWriterRemovesOnlyItsFilesCopiesWhoseWriterIsGone) {
  const pid_t dead = fork();
  // Leaves the child at once without running exit handlers or destructors, which would otherwise
  // act on the parent's temporary folder and buffered output.
  if (dead == 0) std::_Exit(0);
  // Waiting also reaps the child. Until then its process id would still exist and the writer
  // behind it would not look gone.
  ASSERT_EQ(dead, waitpid(dead, nullptr, 0));
  // The parent process serves as the live one: it is running and is not this process.
  const std::string d = std::to_string(dead), live = std::to_string(getppid());
  // The name is built from a dot, the script's file name, the process id and a random-looking
  // ending. The kept names below each differ from it in one respect that matters.
  const std::string killed = out(".script.xml." + d + ".Ab12Cd");
  const std::vector<std::string> kept = {
      ".script.xml." + live + ".Ef34Gh",  // an export running in another process
      ".other.xml." + d + ".Ij56Kl",      // another script's
      "script.xml.123456",                // the user's
  };
  { std::ofstream(killed) << "left"; }
  for (const std::string& k : kept) std::ofstream(out(k)) << "kept";
  ASSERT_TRUE(BuildNetworkSample());
  ASSERT_TRUE(WriteSample(true, out("script.xml")));
  EXPECT_FALSE(std::filesystem::exists(killed));
  std::vector<std::string> left = strays({"script.xml"});
  std::sort(left.begin(), left.end());
  // Both lists are sorted, as the directory gives its entries in no fixed order.
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, left);
}
