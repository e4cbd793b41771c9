/*
 * Tests the journal on real files and registry values: moving on to the next file, the question
 * before a young file is reused, the choice of the first file, writing from several threads,
 * failures, deletion and the options. The tests set up files of a chosen size and age, write
 * records, and compare return codes and file contents, with the time replaced by a fixed mark.
 * Closing the journal makes it start afresh, so tests that prepare files or registry values behind
 * its back do so first.
 */
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <thread>

#include "../src/strings.h"
#include "journal_fixture.h"

namespace fs = std::filesystem;
using nbx::journal::Options;
namespace reg = nbx::registry;

namespace {

// The three formats are alike, so the records look the same at each information level.
CRecordInfo kFill(9, "Fill#Text#", "Fill#Text#", "Fill#Text#", "ENVAPP", "Level_II", nullptr);

long long sizeOf(const std::string& p) {
  struct stat st;
  // A missing file gives -1, which is below the limit in fill(), so fill() also works for a file
  // that does not exist yet.
  return ::stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sets the access and modification times back by whole days: 15 days are 1,296,000 seconds. Call
// it after the last write to the file, since writing would make the file young again.
void ageFile(const std::string& p, int days) {
  struct timespec t[2];
  t[0].tv_sec = t[1].tv_sec = ::time(nullptr) - days * 86400LL;
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

}  // namespace

class JournalFilesTest : public JournalTest {
 protected:
  // With 1000 bytes of text in each record, at most 103 records reach the 102,400 bytes that
  // fill() waits for.
  const std::string big = std::string(1000, 'x');
  // Writes records until file n has reached 100 kB.
  void fill(int n) {
    while (sizeOf(path(n)) < 100 * 1024) ASSERT_EQ(kFill.WriteVQRecord("%s", big.c_str()), kJournalOk);
  }
  void smallFiles(int count) {
    Options o;
    // 100 is the least size the options accept, which keeps filling quick. The lifetime keeps its
    // default of 14 days.
    o.maxFileSizeKb = 100;
    o.maxFileCount = count;
    setOptions(o);
  }
};

TEST_F(JournalFilesTest, RotationAsksBeforeReusingAYoungFile) {
  smallFiles(2);
  fill(0);
  ASSERT_EQ(kFill.WriteVQRecord("%s", "first of 1"), kJournalOk);  // a new file: no question
  EXPECT_TRUE(presenter.messages().empty());
  EXPECT_NE(read(1).find("Text : first of 1\r\n"), std::string::npos);
  fill(1);
  long long size0 = sizeOf(path(0)), size1 = sizeOf(path(1));

  // Nobody answers: the default button keeps the file.
  EXPECT_EQ(kFill.WriteVQRecord("%s", "refused"), kJournalRefused);
  // The second attempt is answered No explicitly. Each refused record asks again, which gives the
  // two messages counted below.
  presenter.answerMessages({nbx::ui::kIdNo});
  EXPECT_EQ(kFill.WriteVQRecord("%s", "refused"), kJournalRefused);
  EXPECT_EQ(sizeOf(path(0)), size0);
  EXPECT_EQ(sizeOf(path(1)), size1);
  auto asked = presenter.messages();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].stringId, nbx::journal::kStrReuseQuestion);
  EXPECT_EQ(asked[0].module, "journal");
  // The style also carries other flags, so the mask leaves just the choice of buttons to compare.
  EXPECT_EQ(asked[0].style & nbx::ui::kMbTypeMask, nbx::ui::kMbYesNo);
  EXPECT_NE(asked[0].text.find("\"Journal0.trf\""), std::string::npos) << asked[0].text;
  EXPECT_NE(asked[0].text.find("14 days"), std::string::npos) << asked[0].text;

  presenter.answerMessages({nbx::ui::kIdYes});
  ASSERT_EQ(kFill.WriteVQRecord("%s", "reused"), kJournalOk);
  // The comparison covers the whole file: the reused file was emptied first and holds only the new
  // record.
  EXPECT_EQ(untimed(read(0)), header("<time> : Fill ## 9 : ENVAPP : Level_II") + "Text : reused\r\n");
  EXPECT_EQ(sizeOf(path(1)), size1);
}

TEST_F(JournalFilesTest, FilePastItsLifetimeIsReusedWithoutQuestion) {
  smallFiles(2);
  // Makes Journal0.trf the current file while it is the only one. If Journal1.trf existed already,
  // the start would have to choose between them.
  ASSERT_EQ(kFill.WriteVQRecord("%s", "start"), kJournalOk);
  { std::ofstream(path(1)) << "old records\r\n"; }
  // One day past the default lifetime of 14 days, so no question is due.
  ageFile(path(1), 15);
  fill(0);
  ASSERT_EQ(kFill.WriteVQRecord("%s", "after"), kJournalOk);
  EXPECT_TRUE(presenter.messages().empty());
  EXPECT_EQ(untimed(read(1)), header("<time> : Fill ## 9 : ENVAPP : Level_II") + "Text : after\r\n");
}

TEST_F(JournalFilesTest, StartsOnTheFileWrittenLast) {
  smallFiles(3);
  fs::create_directories(nbx::journal::folder());
  { std::ofstream(path(0)) << "zero\r\n"; }
  { std::ofstream(path(2)) << "two\r\n"; }
  { std::ofstream(path(1)) << "one\r\n"; }
  // The ages are set explicitly, because files made within the same moment could hardly be told
  // apart. Journal2.trf, one day old, is the youngest.
  ageFile(path(0), 3);
  ageFile(path(2), 1);
  ageFile(path(1), 2);
  // Makes the next record start the journal again and look at the files just prepared.
  nbx::journal::close();
  ASSERT_EQ(kFill.WriteVQRecord("%s", "next"), kJournalOk);
  // Searching backwards from position 0 tests for a prefix: the old text is still there, so the
  // record was appended.
  EXPECT_EQ(read(2).rfind("two\r\n", 0), 0u);
  EXPECT_NE(read(2).find("Text : next"), std::string::npos);
  // The journal is the user's alone, also a file continued from a run that made it readable to others.
  EXPECT_EQ(fs::status(path(2)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JournalFilesTest, QuestionIsAskedOutsideTheLock) {
  // With a single file the next file is the full one itself, so a further record has to ask before
  // reusing it.
  smallFiles(1);
  fill(0);
  CRecordInfo other(10, "Other#Text#", "Other#Text#", "Other#Text#", "ENVAPP", "Level_II", nullptr);
  // The handler runs on both writing threads, so the counter must be atomic.
  std::atomic<int> questions{0};
  std::future<int> inner;
  presenter.onMessage([&](const nbx::ui::MessageRequest&) {
    // Only the first question starts the other thread. That thread's own question finds the
    // counter at 1 and is answered Yes at once, without starting a third writer.
    if (questions++ == 0) {
      // While the first question waits, another thread writes: it must not wait on the journal.
      inner = std::async(std::launch::async, [&] { return other.WriteVQRecord("%s", "inner"); });
      // The time limit turns a lock held during the question into a failed check, where an
      // unlimited wait would hang the test.
      EXPECT_EQ(inner.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    return nbx::ui::kIdYes;
  });
  ASSERT_EQ(kFill.WriteVQRecord("%s", "outer"), kJournalOk);
  ASSERT_TRUE(inner.valid());
  EXPECT_EQ(inner.get(), kJournalOk);
  EXPECT_EQ(questions.load(), 2);  // the outer record found the file reused and asked no more
  // The inner record emptied the file and comes first; the outer one, answered later, was appended
  // behind it.
  EXPECT_EQ(untimed(read(0)), header("<time> : Other ## 10 : ENVAPP : Level_II") + "Text : inner\r\n" +
                                  header("<time> : Fill ## 9 : ENVAPP : Level_II") + "Text : outer\r\n");
}

TEST_F(JournalFilesTest, RecordsFromSeveralThreadsNeverInterleave) {
  // The 800 short records stay below the default file size of 1000 KB, so they are all found in
  // Journal0.trf.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each value names its thread and its number, as in "t2-17" and then 50 times "v", so a
        // torn or misplaced record can be recognized.
        std::string v = "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(50, 'v');
        kFill.WriteVQRecord("%s", v.c_str());
      }
    });
  for (auto& th : threads) th.join();
  std::string text = untimed(read(0));
  std::string h = header("<time> : Fill ## 9 : ENVAPP : Level_II");
  // The number expected next from each thread. The threads may mix in any order, but the records
  // of one thread must keep theirs.
  std::vector<int> next(kThreads, 0);
  size_t pos = 0;
  int records = 0;
  while (pos < text.size()) {
    ASSERT_EQ(text.compare(pos, h.size(), h), 0) << "at " << pos;
    pos += h.size();
    ASSERT_EQ(text.compare(pos, 8, "Text : t"), 0);
    // Reads one digit, which is enough as long as there are no more than 10 threads.
    int t = text[pos + 8] - '0';
    size_t end = text.find("\r\n", pos);
    std::string expected = "Text : t" + std::to_string(t) + "-" + std::to_string(next[t]++) + std::string(50, 'v');
    ASSERT_EQ(text.substr(pos, end - pos), expected);
    // Steps over the two bytes of the line end, to where the next header must begin.
    pos = end + 2;
    ++records;
  }
  EXPECT_EQ(records, kThreads * kEach);
}

TEST_F(JournalFilesTest, StartFailureIsReportedAndRetried) {
  fs::create_directories(home.home());
  { std::ofstream(nbx::journal::folder()) << "in the way"; }
  // A plain file stands where the folder should be, so the journal cannot start and the record is
  // refused with a code of its own.
  EXPECT_EQ(kFill.WriteVQRecord("%s", "lost?"), kJournalInitFailed);
  std::ifstream log(home.home() + "/VQlog/journal.log");
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("scope: Journal | severity: ERROR"), std::string::npos) << logText;
  EXPECT_NE(logText.find("cannot be made"), std::string::npos) << logText;
  int a, b, c, d, e;
  EXPECT_EQ(GetJournalOptions(a, b, c, d, e), kJournalOk);  // the options load all the same
  // Once the obstacle is gone the next record succeeds without any call in between: a failed start
  // is not remembered.
  fs::remove(nbx::journal::folder());
  EXPECT_EQ(kFill.WriteVQRecord("%s", "kept"), kJournalOk);
  EXPECT_NE(read(0).find("Text : kept"), std::string::npos);
}

TEST_F(JournalFilesTest, DeletedFilesAreCreatedAgain) {
  ASSERT_EQ(kFill.WriteVQRecord("%s", "one"), kJournalOk);
  { std::ofstream(path(3)) << "three"; }
  { std::ofstream(nbx::paths::join(nbx::journal::folder(), "notes.txt")) << "x"; }
  auto list = nbx::journal::files();
  // The gap between 0 and 3 does not end the listing, and notes.txt is left out because its name
  // is not that of a journal file.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Journal0.trf");
  EXPECT_TRUE(list[0].current);
  EXPECT_EQ(list[0].size, sizeOf(path(0)));
  EXPECT_EQ(list[1].name, "Journal3.trf");
  EXPECT_FALSE(list[1].current);

  // Only an exact journal file name is accepted. The path leading out of the folder, the number
  // with a leading zero and the foreign name are passed over, and the result lists just what was
  // deleted.
  auto deleted = nbx::journal::deleteFiles({"Journal0.trf", "../settings/user.reg", "Journal03.trf", "notes.txt"});
  EXPECT_EQ(deleted, std::vector<std::string>{"Journal0.trf"});
  EXPECT_TRUE(fs::exists(home.settings() + "/user.reg"));
  ASSERT_EQ(kFill.WriteVQRecord("%s", "two"), kJournalOk);
  EXPECT_EQ(untimed(read(0)), header("<time> : Fill ## 9 : ENVAPP : Level_II") + "Text : two\r\n");

  // A current file removed behind the journal's back is created again as well; when it cannot be,
  // the record says so.
  fs::remove_all(nbx::journal::folder());
  { std::ofstream(nbx::journal::folder()) << "in the way"; }
  // The journal had already started, so the code differs from that of a failed start: here it is
  // the current file that cannot be made.
  EXPECT_EQ(kFill.WriteVQRecord("%s", "three"), kJournalNoFile);
  fs::remove(nbx::journal::folder());
  EXPECT_EQ(kFill.WriteVQRecord("%s", "four"), kJournalOk);
  EXPECT_NE(read(0).find("Text : four"), std::string::npos);
  EXPECT_EQ(fs::status(path(0)).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(JournalTest, OptionsOutOfRangeAreReplacedAndWrittenBack) {
  // The first two cases sit on the limits and are kept. The next two lie just outside them, 99 and
  // 1048577 for the size, and fall back to the defaults. The flag is on only for the exact text
  // "Yes"; "yes", "1" and an empty text count as off.
  struct Case {
    const char* flag;
    std::uint32_t size, number, days, level;
    Options expected;
  } cases[] = {
      {"Yes", 100, 1, 1, 3, {1, 100, 1, 1, 3}},
      {"No", 1048576, 1000, 3650, 1, {0, 1048576, 1000, 3650, 1}},
      {"yes", 99, 0, 0, 0, {0, 1000, 4, 14, 1}},
      {"1", 1048577, 1001, 3651, 4, {0, 1000, 4, 14, 1}},
      {"", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {0, 1000, 4, 14, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // The options in memory must be dropped, or the values written to the registry below would not
    // be read.
    nbx::journal::close();
    reg::setString(reg::Root::CurrentUser, section(), "Only High Level Security Reporting", c.flag);
    setOption("File Size", c.size);
    setOption("File Number", c.number);
    setOption("Number of days for files keeping", c.days);
    setOption("Information Level", c.level);
    // Starts from a value that no option can have, so an output left unset is noticed.
    int f = -5, s = -5, n = -5, d = -5, l = -5;
    ASSERT_EQ(GetJournalOptions(f, s, n, d, l), kJournalOk);
    EXPECT_EQ((Options{f, s, n, d, l}), c.expected);
    auto get = [](const char* name) { return reg::getDword(reg::Root::CurrentUser, section(), name).value_or(0); };
    EXPECT_EQ(*reg::getString(reg::Root::CurrentUser, section(), "Only High Level Security Reporting"),
              c.expected.onlyHighLevel ? "Yes" : "No");
    // The replaced values must also be in the registry, so that it agrees with the options in
    // force.
    EXPECT_EQ(get("File Size"), static_cast<std::uint32_t>(c.expected.maxFileSizeKb));
    EXPECT_EQ(get("File Number"), static_cast<std::uint32_t>(c.expected.maxFileCount));
    EXPECT_EQ(get("Number of days for files keeping"), static_cast<std::uint32_t>(c.expected.lifetimeDays));
    EXPECT_EQ(get("Information Level"), static_cast<std::uint32_t>(c.expected.informationLevel));
  }
}

TEST_F(JournalTest, MissingOrMistypedOptionsTakeTheirDefaults) {
  // The size is stored as text where a number is expected. It counts as missing although 5000
  // would be in range, and is replaced by the number 1000.
  reg::setString(reg::Root::CurrentUser, section(), "File Size", "5000");
  int f, s, n, d, l;
  ASSERT_EQ(GetJournalOptions(f, s, n, d, l), kJournalOk);
  EXPECT_EQ((Options{f, s, n, d, l}), Options{});
  EXPECT_EQ(reg::getDword(reg::Root::CurrentUser, section(), "File Size"), 1000u);
  EXPECT_EQ(section(), "SOFTWARE\\Corvane\\Veldmark Domain Manager\\Journal");
}

TEST_F(JournalTest, StoredOptionsAreInForceAtOnce) {
  // The formats have one, two and three labels, so the number of lines shows which information
  // level was in force.
  CRecordInfo entry(11, "T#A#", "T#A#B#", "T#A#B#C#", "ENVAPP", "Level_II", nullptr);
  ASSERT_EQ(entry.WriteVQRecord("%s%s%s", "1", "2", "3"), kJournalOk);
  Options o;
  o.informationLevel = 3;
  // 99 is below the least size, so the whole set is refused and nothing of it takes effect.
  EXPECT_FALSE(nbx::journal::storeOptions(Options{0, 99, 4, 14, 1}));  // out of range: refused
  setOptions(o);
  ASSERT_EQ(entry.WriteVQRecord("%s%s%s", "1", "2", "3"), kJournalOk);
  std::string h = header("<time> : T ## 11 : ENVAPP : Level_II");
  // At the default level 1 only A is written although three values were passed; at level 3 all
  // three appear, without a restart in between.
  EXPECT_EQ(untimed(read()), h + "A : 1\r\n" + h + "A : 1\r\nB : 2\r\nC : 3\r\n");
  EXPECT_EQ(reg::getDword(reg::Root::CurrentUser, section(), "Information Level"), 3u);
}

TEST_F(JournalFilesTest, FailedWriteIsReported) {
  fs::create_directories(nbx::journal::folder());
  // On Linux this device can be opened but refuses each write for lack of space, so the failure
  // comes from writing and not from opening the file.
  fs::create_symlink("/dev/full", path(0));
  EXPECT_EQ(kFill.WriteVQRecord("%s", "no room"), kJournalWriteFailed);
  // The failure must also reach the log, not just the caller's return code.
  std::ifstream log(home.home() + "/VQlog/journal.log");
  std::string logText((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(logText.find("could not be written"), std::string::npos) << logText;
}
