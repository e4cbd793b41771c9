// The application's services: probe log, host address, version texts, token library, wiping.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "app/startup.h"
#include "platform/base/appkeys.h"
#include "platform/base/traptable.h"
#include "platform/ipc/ipc.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/tools/tools.h"
#include "platform/ui/presenter.h"

using nbx::registry::Root;

namespace {

struct ServicesTest : ::testing::Test {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  // Reduces the recorded messages to their string ids in order, so one comparison checks which
  // were shown, how many and in what sequence.
  std::vector<unsigned> Ids() const {
    std::vector<unsigned> ids;
    for (auto& m : presenter.messages()) ids.push_back(m.stringId);
    return ids;
  }
};

// A file that cannot be opened gives an empty vector, because the first getline already fails.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(ServicesTest, ProbeLogBannersAndWholeLinesFromSeveralThreads) {
  const std::string path = nbx::tools::GetLogDirectory(1, 0) + "/probe.log";
  {
    CQuendalApp app;  // flag clear: nothing is written or made
    OpenProbeLog();
    WriteProbeLog("nothing");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Two runs write to the same file, so the totals below hold only if the second opening appends:
  // 2 banners, and 2 runs x 4 threads x 50 entries = 400.
  for (int run = 0; run < 2; ++run) {
    CQuendalApp app;
    app.m_bActiveProbePoints = 1;
    OpenProbeLog();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) WriteProbeLog("thread " + std::to_string(t) + " entry " + std::to_string(i));
      });
    // The threads must finish before app goes out of scope at the end of this block, and before
    // the file is read.
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> lines = Lines(path);
  int banners = 0, entries = 0;
  const std::string bar(33, '=');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "NEW RECORDS") {
      ++banners;
      // Has to end the test on failure, since i - 2 on a smaller unsigned index would wrap around
      // and read outside the vector.
      ASSERT_GE(i, 3u);
      EXPECT_EQ(bar, lines[i - 1]);
      EXPECT_EQ(bar, lines[i + 1]);
      EXPECT_EQ("", lines[i - 2]);
    } else if (lines[i].find(" - thread ") != std::string::npos) {
      ++entries;
      // One entry per line: its text whole and alone.
      EXPECT_EQ(lines[i].find(" - "), lines[i].rfind(" - ")) << lines[i];
      // Catches a line broken off after the thread number; the check before it catches two entries
      // run together, which would hold two separators.
      EXPECT_NE(std::string::npos, lines[i].find(" entry ")) << lines[i];
    }
  }
  EXPECT_EQ(2, banners);
  EXPECT_EQ(400, entries);
}

TEST_F(ServicesTest, LocalAddressFromTheSettingElseFromTheInterfaces) {
  CQuendalApp app;
  // Taken before a setting exists, this is the value the fallback at the end must give again.
  std::uint32_t fromInterfaces = GetLocalIpAddress();
  EXPECT_NE(127u, fromInterfaces >> 24);  // never a loopback address (127.0.1.1 included)
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "LocalAddress", "192.0.2.7");
  EXPECT_EQ(0xC0000207u, GetLocalIpAddress());
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "LocalAddress", "not an address");
  // Text that does not parse as an address is treated like a missing setting.
  EXPECT_EQ(fromInterfaces, GetLocalIpAddress());
}

TEST(Services, VersionNumbers) {
  // The high 16 bits come before the low ones: 6 and 0x0A give 6.10. A second argument of zero
  // adds no parts, while 0x00010002 below adds .1.2.
  EXPECT_EQ("6.10", FormatVersionNumber(0x0006000A, 0));
  EXPECT_EQ("4.70.1.2", FormatVersionNumber(0x00040046, 0x00010002));
}

TEST_F(ServicesTest, TokenLibraryFromAnAbsolutePathOnly) {
  CQuendalApp app;
  // One is a bare name and the other an absolute path to nothing; both must end in the same
  // message.
  const char* cases[] = {"libsofthsm2.so", "/nonexistent/libtoken.so"};
  for (const char* path : cases) {
    SCOPED_TRACE(path);
    presenter.clear();
    nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "TokenLibrary", path);
    EXPECT_EQ(nullptr, GetTokenFunctionList());
    EXPECT_EQ(nullptr, GetTokenFunctionList());  // tried again, and shown again
    EXPECT_EQ((std::vector<unsigned>{IDS_CANNOT_LOAD_LIBRARY, IDS_CANNOT_LOAD_LIBRARY}), Ids());
  }
  presenter.clear();
  // An absolute path to a real library gets past loading and fails at the next step, which has its
  // own message.
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "TokenLibrary", "/usr/lib/x86_64-linux-gnu/libc.so.6");
  EXPECT_EQ(nullptr, GetTokenFunctionList());  // loaded, but no PKCS#11 library
  EXPECT_EQ((std::vector<unsigned>{IDS_CANNOT_GET_FUNCTIONS}), Ids());
  FreeTokenLibrary();
  nbx::registry::setString(Root::LocalMachine, nbx::kAppKey, "TokenLibrary", kDefaultTokenLibrary);
  // Needs the default token library to be installed on the machine that runs the test.
  EXPECT_NE(nullptr, GetTokenFunctionList());
  FreeTokenLibrary();
}

TEST(Services, FillRandomBufferLeavesTheProcessRandAlone) {
  std::srand(7);
  // The comma operator drops the first value, so expected is the second number after seeding with
  // 7.
  int expected = (std::rand(), std::rand());
  std::srand(7);
  // Uses up the first number again; if the fill drew from or reseeded this generator, the next
  // value would not match expected.
  std::rand();
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 0xAA, 0xAA};
  // Six bytes are one group of four and half of another, so the last two bytes of the buffer must
  // keep their marker.
  FillRandomBuffer(buffer, 6);
  EXPECT_EQ(expected, std::rand());
  // Pseudo-random values are below 32768: the high bytes of each group stay 0.
  EXPECT_EQ(0, buffer[2]);
  EXPECT_EQ(0, buffer[3]);
  EXPECT_EQ(0xAA, buffer[6]);  // nothing past the length
}

}  // namespace

namespace {

TEST_F(ServicesTest, StoppingTheTftpServerWithItsFilesLeavesItsFolderEmpty) {
  namespace tools = nbx::tools;
  // The loopback address and a free port keep the test from colliding with a server already
  // running on the machine.
  nbx::registry::setString(Root::LocalMachine, tools::kTftpKey, "Address", "127.0.0.1");
  nbx::registry::setInt(Root::LocalMachine, tools::kTftpKey, "Port", nbx::test::freeUdpPort());
  ASSERT_EQ(0, tools::InstallInetdService());
  // Success is nonzero here, but zero for the installing and starting calls around it.
  ASSERT_NE(0, tools::ConfigureTftp());
  const std::string folder = tools::GetTftpDirectory();
  std::ofstream(folder + "/update.tar") << "software";
  // A subfolder with a file in it shows that the cleaning goes below the top level.
  std::filesystem::create_directories(folder + "/certs");
  std::ofstream(folder + "/certs/ca.pem") << "certificate";
  ASSERT_EQ(0u, tools::StartSvc(tools::kInetdService));
  // Confirms the server is up first; otherwise the later check that it is down would prove
  // nothing.
  ASSERT_TRUE(IsTftpServerRunning());

  StopTftpServerAndCleanFiles();
  EXPECT_FALSE(IsTftpServerRunning());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  unsigned long state = 0;
  // The query still succeeds after the stop, so the service stays installed and only its state
  // changes.
  EXPECT_EQ(0u, tools::QueryServiceState(tools::kInetdService, state));
  EXPECT_EQ(tools::kServiceStopped, state);
}

TEST_F(ServicesTest, TrapLinkWithTheRelayRunningClearsTheTableWithoutAQuestion) {
  // The relay's side: its mutex, and a table holding a request.
  nbx::win::HANDLE relayMutex = nbx::win::CreateMutex(nullptr, 0, kTrapTableMutex);
  // The handle stays open until the end of the test, because a named mutex exists only while some
  // handle to it does.
  ASSERT_NE(nullptr, relayMutex);
  nbx::win::HANDLE mapping = nbx::ipc::CreateFileMapping(nbx::win::INVALID_HANDLE_VALUE, nullptr,
                                                         nbx::ipc::PAGE_READWRITE, 0, kTrapTableSize, kTrapTableMapping);
  auto* table = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, table);
  // Marks the header and one entry as in use, so that clearing just one of the two would be
  // noticed.
  table->header.usedCount = 1;
  table->entries[7].status = kTrapStatusPending;
  {
    CQuendalApp app;
    ASSERT_TRUE(app.OpenTrapLink());
    EXPECT_TRUE(Ids().empty());
    // Read through the test's own view, so the clearing is seen in the shared memory itself and
    // not in a copy held by app.
    EXPECT_EQ(0u, table->header.usedCount);
    EXPECT_EQ(0u, table->entries[7].status);
  }
  nbx::ipc::UnmapViewOfFile(table);
  nbx::win::CloseHandle(mapping);
  nbx::win::CloseHandle(relayMutex);
}

TEST_F(ServicesTest, TrapLinkWithoutTheRelayAsksAndNoReleasesTheMutex) {
  CQuendalApp app;
  // The answer must be queued before the call, since the question is asked inside OpenTrapLink.
  presenter.answerMessages({nbx::ui::kIdNo});
  EXPECT_FALSE(app.OpenTrapLink());
  EXPECT_EQ((std::vector<unsigned>{IDS_TRAP_NOT_RUNNING}), Ids());
  // After a No the application holds no mutex handle.
  EXPECT_EQ(nullptr, app.m_hTrapMutex);
}

}  // namespace
