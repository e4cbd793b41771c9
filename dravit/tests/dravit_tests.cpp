/*
 * Checks the record library from outside: a test opens a record with Dravit__RecordBegin, writes
 * to the streams it hands back, closes it with Dravit__RecordEnd, then reads the log file and
 * compares the text. The fixture supplies a temporary home and a scripted presenter for message
 * boxes, while scopes outlast the single test and therefore get fresh names. A peer library
 * supplies records of a second module, and a separate writer program is run where a new process or
 * its exit matters.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dravit/dravit.h"
#include "dravit_detail.h"
#include "peer.h"
#include "platform/base/paths.h"
#include "platform/base/time.h"
#include "platform/registry/registry.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace {

using namespace std::chrono_literals;
namespace dd = dravit::detail;

// A file that does not exist reads as an empty string, which the tests use to show that nothing
// was logged.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final line break adds no empty line at the end, while empty lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Records of a log: each starts at a "source: " line.
std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : lines(text)) {
    // Text before the first "source: " line, such as a rewind banner, is dropped. Text after the
    // last record is added to that record, so a closing banner has to be cut off beforehand.
    if (l.rfind("source: ", 0) == 0) out.emplace_back();
    if (!out.empty()) out.back() += l + "\n";
  }
  return out;
}

// The body of a one-record text: what follows its two header lines.
std::string body(const std::string& record) {
  std::size_t first = record.find('\n');
  std::size_t second = record.find('\n', first + 1);
  // With fewer than two line breaks second is npos, npos + 1 wraps to 0 and the whole text comes
  // back.
  return record.substr(second + 1);
}

// Writes the same text to every admitted destination and returns their number. When ex is given,
// the tests expect Dravit__RecordEnd to throw, so the return is then not reached.
int writeRecord(const std::string& scope, int severity, const std::string& text, const void* module = nullptr,
                CDravitException* ex = nullptr, int flags = 0) {
  std::ostream** streams = nullptr;
  int n = Dravit__RecordBegin(flags, scope.c_str(), severity, module, "test.cpp", 7, "src", "bld", &streams, ex);
  for (std::ostream** s = streams; *s; ++s) {
    // With -1 the margin is set at the stream's current position, here the start of the body.
    CKOutMargin m(*s, -1);
    **s << text;
  }
  Dravit__RecordEnd(flags, streams);
  return n;
}

// presenterScope refers to presenter and so must be declared after it; members are destroyed in
// reverse order, which ends the scope before the presenter goes.
class DravitTest : public ::testing::Test {
 protected:
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope presenterScope{presenter};

  // Scopes live to the end of the program: every test takes fresh names.
  static std::string freshScope(const char* base) {
    // One counter serves all base names, so a number is not reused within the process, whichever
    // test asks.
    static int n = 0;
    return std::string(base) + "_" + std::to_string(++n);
  }
  std::string programLog() const { return readFile(dd::LogPath(dd::ModuleName(nullptr))); }
};

// Two objects built from one name must hold the same handle, so that a threshold set through one
// is read through the other.
TEST_F(DravitTest, ScopesAreSharedByNameAndLive) {
  std::string name = freshScope("Shared");
  CDravitSeverity a(name.c_str());
  CDravitSeverity b(name.c_str());
  SDravit__Severity* h = a;
  EXPECT_EQ(h, static_cast<SDravit__Severity*>(b));
  EXPECT_STREQ(h->name, name.c_str());
  // The temporary home has no ".dvc" file for this name, so the default stands.
  EXPECT_EQ(a.GetThreshold(), DRAVIT_WARNING);
  b.SetThreshold(DRAVIT_DEBUG);
  // The handle's address is the address of the live threshold.
  EXPECT_EQ(*reinterpret_cast<const std::int32_t*>(h), DRAVIT_DEBUG);
  EXPECT_EQ(a.GetThreshold(), DRAVIT_DEBUG);
  // A scope first named by a record is the same scope.
  EXPECT_EQ(dd::FindOrMakeScope(name), h);
  // A value above the range is clamped to off, not refused.
  b.SetThreshold(99);
  EXPECT_EQ(a.GetThreshold(), DRAVIT_OFF);
}

// The three thresholds to set, the severity of the record, and the destinations expected to
// receive it.
struct ThresholdCase {
  int scope, file, box, severity;
  bool toFile, toBox;
};

// A record reaches a destination when its severity is at least the scope's threshold and at least
// the destination's own. With the scope at debug and the file at ERROR, a WARNING passes the first
// test and fails the second. Off lies above FATAL and so admits nothing.
TEST_F(DravitTest, ThresholdsOfScopeAndDestinationsAdmitRecords) {
  const ThresholdCase cases[] = {
      {DRAVIT_WARNING, DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_ERROR, true, false},
      {DRAVIT_WARNING, DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_WARNING, true, false},
      {DRAVIT_WARNING, DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_MAJOR, false, false},
      {DRAVIT_DEBUG, DRAVIT_ERROR, DRAVIT_OFF, DRAVIT_WARNING, false, false},
      {DRAVIT_DEBUG, DRAVIT_DEBUG, DRAVIT_WARNING, DRAVIT_WARNING, true, true},
      {DRAVIT_MINOR, DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_MINOR, true, false},
      {DRAVIT_MINOR, DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_DEBUG, false, false},
      {DRAVIT_OFF, DRAVIT_DEBUG, DRAVIT_DEBUG, DRAVIT_FATAL, false, false},
      {DRAVIT_DEBUG, DRAVIT_OFF, DRAVIT_DEBUG, DRAVIT_DEBUG, false, true},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "scope " << c.scope << " file " << c.file << " box " << c.box
                                    << " severity " << c.severity);
    std::string name = freshScope("Thr");
    CDravitSeverity scope(name.c_str());
    SDravit__Severity* h = scope;
    scope.SetThreshold(c.scope);
    h->destination[DRAVIT_DEST_FILE] = c.file;
    h->destination[DRAVIT_DEST_BOX] = c.box;
    presenter.clear();
    // The log grows from case to case within one home, so the number of records is compared with
    // the one before.
    std::size_t before = records(programLog()).size();

    std::ostream** streams = nullptr;
    int n = Dravit__RecordBegin(0, name.c_str(), c.severity, nullptr, "t.cpp", 1, "", "", &streams, nullptr);
    // Even when no destination admits the record, streams points to an array holding just the
    // closing null, and Dravit__RecordEnd is still called with it.
    ASSERT_NE(streams, nullptr);
    EXPECT_EQ(n, int(c.toFile) + int(c.toBox));
    EXPECT_EQ(streams[n], nullptr);
    for (std::ostream** s = streams; *s; ++s) **s << "admitted";
    Dravit__RecordEnd(0, streams);

    EXPECT_EQ(records(programLog()).size(), before + (c.toFile ? 1 : 0));
    EXPECT_EQ(presenter.messages().size(), c.toBox ? 1u : 0u);
  }
}

TEST_F(DravitTest, HeaderHasEveryFieldInItsLayout) {
  std::string name = freshScope("Hdr");
  CDravitSeverity scope(name.c_str());
  // The second may change while the record is made, so the header's time is accepted if it matches
  // the clock before or after.
  auto t0 = nbx::time::now();
  std::ostream** streams = nullptr;
  ASSERT_EQ(Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "cryptosession", 120,
                                "Tue Dec 15 09:00:00 2026", "Dec 15 2026 10:00:00", &streams, nullptr),
            1);
  {
    CKOutMargin m(streams[0], -1);
    *streams[0] << "first\nsecond";
  }
  Dravit__RecordEnd(0, streams);
  auto t1 = nbx::time::now();

  std::string program = dd::ModuleName(nullptr);
  EXPECT_EQ(program, "dravit_tests");
  // The severity field shows the record's own ERROR, while level shows the scope's threshold,
  // WARNING. Of the last two texts passed in, the first appears as modified and the second as
  // compiled, the reverse of their order in the header.
  auto expected = [&](nbx::time::Seconds t) {
    return "source: " + program + " | module: " + program + " | time: " + nbx::time::formatLong(t) +
           " | compiled: Dec 15 2026 10:00:00 | modified: Tue Dec 15 09:00:00 2026\n"
           "line: 120 | file: cryptosession | thread: " + std::to_string(::gettid()) +
           " | process: " + std::to_string(::getpid()) + " | scope: " + name +
           " | severity: ERROR | level: WARNING\n"
           "    first\n"
           "    second\n";
  };
  std::string log = programLog();
  EXPECT_TRUE(log == expected(t0) || log == expected(t1)) << log;
}

// The address passed as module selects the log: one from the peer leads to the peer's file, and
// null leads to the program's own.
TEST_F(DravitTest, LogIsNamedAfterTheModule) {
  std::string name = freshScope("Mod");
  writeRecord(name, DRAVIT_ERROR, "from the peer", PeerAddress());
  writeRecord(name, DRAVIT_ERROR, "from the program", nullptr);
  std::string peerLog = readFile(dd::LogPath("dravit_tests_peer"));
  ASSERT_EQ(records(peerLog).size(), 1u);
  EXPECT_NE(peerLog.find("| module: dravit_tests_peer |"), std::string::npos);
  EXPECT_NE(peerLog.find("from the peer"), std::string::npos);
  EXPECT_EQ(dd::LogPath("dravit_tests_peer"), home.home() + "/VQlog/dravit_tests_peer.log");
  EXPECT_NE(programLog().find("from the program"), std::string::npos);
  struct stat st {};  // logs are the user's alone
  ASSERT_EQ(0, ::stat(dd::LogPath("dravit_tests_peer").c_str(), &st));
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Plain function pointers suffice because the lambdas capture nothing. The expected body includes
// the indentation and the final line break.
struct MarginCase {
  const char* what;
  void (*write)(std::ostream& s);
  const char* body;
};

// Body lines start with four spaces, and a margin adds its own column to that. An empty line gets
// no spaces, and a last line without a line break is given one, whereas text that already ends in
// one gets no second.
TEST_F(DravitTest, MarginsIndentEveryLineWrittenMeanwhile) {
  const MarginCase cases[] = {
      {"at the body's start", [](std::ostream& s) { CKOutMargin m(&s, -1); s << "a\nb\n\nc"; },
       "    a\n    b\n\n    c\n"},
      {"after a label",
       [](std::ostream& s) {
         // "Label: " is 7 characters, so the next line is indented by 4 + 7 = 11 spaces and y
         // stands under x.
         s << "Label: ";
         CKOutMargin m(&s, -1);
         s << "x\ny\n";
       },
       "    Label: x\n           y\n"},
      {"nested, the innermost applies",
       [](std::ostream& s) {
         CKOutMargin outer(&s, -1);
         // The inner margin starts at column 3, which puts "2" behind 4 + 3 = 7 spaces. Once it is
         // gone the outer one, at column 0, applies again and "3" gets four.
         s << "k: ";
         {
           CKOutMargin inner(&s, -1);
           s << "1\n2\n";
         }
         s << "3";
       },
       "    k: 1\n       2\n    3\n"},
      {"at an earlier position",
       [](std::ostream& s) {
         s << "abc";
         // The position is 3 after "abc", so the line that follows "def" is indented by 4 + 3 = 7
         // spaces although the margin is made later.
         std::streamoff pos = s.tellp();
         s << "def\n";
         CKOutMargin m(&s, pos);
         s << "ghi";
       },
       "    abcdef\n       ghi\n"},
      {"a new margin after a line break",
       [](std::ostream& s) {
         { CKOutMargin m(&s, -1); s << "one\n"; }
         { CKOutMargin m(&s, -1); s << "two"; }
       },
       "    one\n    two\n"},
      {"without a margin object", [](std::ostream& s) { s << "p\nq\n"; }, "    p\n    q\n"},
      {"single characters", [](std::ostream& s) { CKOutMargin m(&s, -1); s << 'r' << '\n' << 's'; },
       "    r\n    s\n"},
  };
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = freshScope("Margin");
    std::ostream** streams = nullptr;
    ASSERT_EQ(Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "m", 1, "", "", &streams, nullptr), 1);
    c.write(*streams[0]);
    Dravit__RecordEnd(0, streams);
    // Earlier cases have left their records in the same log; the last one belongs to this case.
    auto recs = records(programLog());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(body(recs.back()), c.body);
  }
  // A stream that is not one of the library's is left as it is.
  std::ostringstream foreign;
  {
    CKOutMargin m(&foreign, -1);
    foreign << "a\nb";
  }
  EXPECT_EQ(foreign.str(), "a\nb");
}

// Four threads write 250 records of three parts each, yielding between the parts to invite mixing.
// The test then checks that a record's parts stay together and that the records of one thread keep
// their order.
TEST_F(DravitTest, RecordsOfTwoThreadsStayWhole) {
  std::string name = freshScope("Threads");
  constexpr int kThreads = 4, kRecords = 250;
  std::map<std::string, int> tagOfThread;
  std::vector<std::thread> threads;
  // Sized in advance, so that each thread stores its id in its own element and nothing is
  // reallocated meanwhile.
  std::vector<pid_t> tids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      tids[t] = ::gettid();
      for (int i = 0; i < kRecords; ++i) {
        std::ostream** streams = nullptr;
        Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "threads", i, "", "", &streams, nullptr);
        for (std::ostream** s = streams; *s; ++s) {
          CKOutMargin m(*s, -1);
          for (int part = 0; part < 3; ++part) {
            **s << "t" << t << " r" << i << " part " << part << "\n";
            std::this_thread::yield();
          }
        }
        Dravit__RecordEnd(0, streams);
      }
    });
  }
  for (auto& th : threads) th.join();

  auto recs = records(programLog());
  ASSERT_EQ(recs.size(), std::size_t(kThreads * kRecords));
  std::vector<int> next(kThreads, 0);
  for (const std::string& r : recs) {
    auto ls = lines(r);
    // Two header lines and three parts.
    ASSERT_EQ(ls.size(), 5u) << r;
    int t = -1;
    // The closing bar in the pattern keeps thread 12 from matching thread 123.
    for (int k = 0; k < kThreads; ++k)
      if (ls[1].find("| thread: " + std::to_string(tids[k]) + " |") != std::string::npos) t = k;
    ASSERT_GE(t, 0) << r;
    for (int part = 0; part < 3; ++part)
      EXPECT_EQ(ls[2 + part], "    t" + std::to_string(t) + " r" + std::to_string(next[t]) + " part " +
                                  std::to_string(part));
    // Threads may alternate in the log, so a counter per thread gives the number its next record
    // must carry.
    ++next[t];
  }
}

TEST_F(DravitTest, FormatLeftByARecordDoesNotReachTheNext) {
  std::string name = freshScope("Fmt");
  std::ostream** streams = nullptr;
  Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "f", 1, "", "", &streams, nullptr);
  *streams[0] << std::hex << std::showbase << 255;
  // Set after the output, so this width is still pending when the record ends; it must pad neither
  // the rest of this record nor the start of the next.
  streams[0]->width(8);
  Dravit__RecordEnd(0, streams);
  Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "f", 2, "", "", &streams, nullptr);
  *streams[0] << 255 << " " << 1.0 / 3;
  Dravit__RecordEnd(0, streams);
  auto recs = records(programLog());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(body(recs[0]), "    0xff\n");
  // Decimal and six significant digits are the stream defaults, so hex and showbase are gone.
  EXPECT_EQ(body(recs[1]), "    255 0.333333\n");
}

// A record may be opened while the same thread has another one open. The inner one ends first and
// so comes first in the log, while the outer text from before and after it stays together in one
// record.
TEST_F(DravitTest, NestedRecordOfTheHolderDoesNotDeadlock) {
  std::string name = freshScope("Nested");
  std::ostream** outer = nullptr;
  ASSERT_EQ(Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "outer", 1, "", "", &outer, nullptr), 1);
  CKOutMargin m(outer[0], -1);
  *outer[0] << "outer begins\n";
  // A deferred task runs inside get() on the calling thread, which is the thread that holds the
  // lock.
  auto inner = std::async(std::launch::deferred, [&] { return writeRecord(name, DRAVIT_ERROR, "inner"); });
  EXPECT_EQ(inner.get(), 1);  // same thread: re-enters the lock
  *outer[0] << "outer ends";
  Dravit__RecordEnd(0, outer);

  auto recs = records(programLog());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(body(recs[0]), "    inner\n");
  EXPECT_EQ(body(recs[1]), "    outer begins\n    outer ends\n");
}

// This thread keeps a record open, and with it the lock, while another thread completes a record
// with DRAVIT_NOLOCK. The same flag goes to both Dravit__RecordBegin and Dravit__RecordEnd.
TEST_F(DravitTest, NoLockFlagSkipsTheLock) {
  std::string name = freshScope("NoLock");
  std::ostream** held = nullptr;
  Dravit__RecordBegin(0, name.c_str(), DRAVIT_ERROR, nullptr, "held", 1, "", "", &held, nullptr);
  auto other = std::async(std::launch::async, [&] {
    std::ostream** streams = nullptr;
    int n = Dravit__RecordBegin(DRAVIT_NOLOCK, name.c_str(), DRAVIT_ERROR, nullptr, "free", 2, "", "", &streams,
                                nullptr);
    for (std::ostream** s = streams; *s; ++s) **s << "unlocked";
    Dravit__RecordEnd(DRAVIT_NOLOCK, streams);
    return n;
  });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 1);
  *held[0] << "held";
  Dravit__RecordEnd(0, held);
  EXPECT_EQ(records(programLog()).size(), 2u);
}

// The exception type has to be recognised across the library boundary, and the exception counts as
// a destination of its own beside file and box.
TEST_F(DravitTest, ExceptionDestinationIsCaughtInAnotherLibrary) {
  std::string name = freshScope("Ex");
  CDravitSeverity scope(name.c_str());
  scope.SetThreshold(DRAVIT_OFF);  // raised whatever the thresholds
  std::string caught = PeerCatch(name.c_str(), "C_Login failed\nrv 0x000000A0");
  EXPECT_NE(caught.find("| module: dravit_tests_peer |"), std::string::npos) << caught;
  EXPECT_EQ(body(caught), "    C_Login failed\n    rv 0x000000A0\n");
  // With the scope off, neither the program's log nor the peer's gets the record; the exception
  // alone carries it.
  EXPECT_EQ(programLog(), "");
  EXPECT_EQ(readFile(dd::LogPath("dravit_tests_peer")), "");

  // Raised in the peer, caught here; the log still gets the record when the thresholds admit it.
  scope.SetThreshold(DRAVIT_WARNING);
  try {
    PeerRaise(name.c_str(), "flush failed");
    FAIL() << "no exception";
  } catch (CDravitException& e) {
    EXPECT_EQ(e.GetSeverity(), DRAVIT_ERROR);
    EXPECT_EQ(e.GetScope(), name);
    EXPECT_EQ(std::string(e.what()), e.GetRecord());
    EXPECT_EQ(body(e.GetRecord()), "    flush failed\n");
    // The log holds exactly the text carried by the exception, header included.
    EXPECT_EQ(records(readFile(dd::LogPath("dravit_tests_peer"))), std::vector<std::string>{e.GetRecord()});
  }
}

// The checks run inside the handler, so a lock or an open record left behind by the throw would
// show up there.
TEST_F(DravitTest, ExceptionIsThrownAfterLockAndStateAreReleased) {
  std::string name = freshScope("ExLock");
  CDravitException ex;
  bool caught = false;
  try {
    writeRecord(name, DRAVIT_FATAL, "card removed", nullptr, &ex);
  } catch (const CDravitException& e) {
    caught = true;
    EXPECT_EQ(e.GetRecord(), ex.GetRecord());  // the object passed received the record
    // Another thread can take the lock, and this thread opens a fresh record.
    auto other = std::async(std::launch::async, [&] { return writeRecord(name, DRAVIT_ERROR, "other"); });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
    EXPECT_EQ(writeRecord(name, DRAVIT_ERROR, "after"), 1);
  }
  EXPECT_TRUE(caught);
  auto recs = records(programLog());
  // The record "plain" below is written after this reading and so is not counted.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(body(recs[0]), "    card removed\n");
  // Records without the exception argument never throw.
  EXPECT_NO_THROW(writeRecord(name, DRAVIT_FATAL, "plain"));
}

// The presenter's callback has another thread write a record while the first box is still up,
// which can finish only if the lock is free by then.
TEST_F(DravitTest, DialogBoxIsShownAfterTheLockIsReleased) {
  std::string name = freshScope("Box");
  CDravitSeverity scope(name.c_str());
  static_cast<SDravit__Severity*>(scope)->destination[DRAVIT_DEST_BOX] = DRAVIT_WARNING;
  bool otherThreadWrote = false;
  presenter.onMessage([&](const nbx::ui::MessageRequest& m) {
    // The record written meanwhile raises a box too and enters this callback again; answering at
    // once stops it from starting yet another record.
    if (m.text.find("meanwhile") != std::string::npos) return nbx::ui::kIdOk;
    auto other = std::async(std::launch::async, [&] { return writeRecord(name, DRAVIT_ERROR, "meanwhile"); });
    // Two destinations are expected: the file admits from debug, and the box from WARNING, which
    // ERROR passes.
    otherThreadWrote = other.wait_for(10s) == std::future_status::ready && other.get() == 2;
    return nbx::ui::kIdOk;
  });
  writeRecord(name, DRAVIT_WARNING, "disk almost full");
  ASSERT_TRUE(otherThreadWrote);
  auto msgs = presenter.messages();
  ASSERT_EQ(msgs.size(), 2u);  // the box, then the box of the record written meanwhile
  // The box takes its caption from the scope and its icon from the record's severity.
  EXPECT_EQ(msgs[0].caption, name);
  EXPECT_EQ(msgs[0].style & nbx::ui::kMbIconMask, nbx::ui::kMbIconWarning);
  EXPECT_EQ(body(msgs[0].text), "    disk almost full\n");
  EXPECT_EQ(msgs[1].style & nbx::ui::kMbIconMask, nbx::ui::kMbIconError);
}

// Sets the log's cap to 4096 bytes before a test writes its first record, so that a few dozen
// records are enough to rotate.
class LogRotationTest : public DravitTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nbx::registry::setDword(nbx::registry::Root::CurrentUser, "SOFTWARE\\Dravit", "LogSizeCap", 4096));
  }
  static int numberOf(const std::string& record) {
    auto b = body(record);
    // The number follows the last space, and stoi stops at the line break: a body ending in "x 17"
    // gives 17.
    return std::stoi(b.substr(b.rfind(' ') + 1));
  }
};

// The filler alone is 40 * 200 = 8000 bytes, and the headers carry the total past two files of
// 4096. The oldest records are therefore lost, and what remains must be an unbroken run up to the
// last one.
TEST_F(LogRotationTest, RotatesAtTheCapWithBanners) {
  std::string name = freshScope("Rot");
  const std::string filler(200, 'x');
  constexpr int kCount = 40;
  for (int i = 0; i < kCount; ++i) writeRecord(name, DRAVIT_ERROR, filler + " " + std::to_string(i));

  std::string log = programLog();
  std::string old = readFile(dd::OldLogPath(dd::ModuleName(nullptr)));
  EXPECT_LE(log.size(), 4096u);
  // The closing banner is added on top of the cap, so the old log may exceed it by that length.
  EXPECT_LE(old.size(), 4096u + std::string(dd::kEndBanner).size());
  EXPECT_EQ(log.rfind(dd::kRewindBanner, 0), 0u);
  EXPECT_EQ(old.rfind(dd::kRewindBanner, 0), 0u);  // itself a rewound file: more than one rotation
  ASSERT_GE(old.size(), std::string(dd::kEndBanner).size());
  EXPECT_EQ(old.substr(old.size() - std::string(dd::kEndBanner).size()), dd::kEndBanner);

  // Whole records, consecutive across the two files, ending with the last one.
  auto oldRecs = records(old.substr(0, old.size() - std::string(dd::kEndBanner).size()));
  auto newRecs = records(log);
  std::vector<std::string> all = oldRecs;
  all.insert(all.end(), newRecs.begin(), newRecs.end());
  ASSERT_GE(all.size(), 2u);
  for (std::size_t k = 0; k < all.size(); ++k) {
    EXPECT_EQ(lines(all[k]).size(), 3u);
    // If 18 records remain, the first must be number 40 - 18 = 22 and the last 22 + 17 = 39.
    EXPECT_EQ(numberOf(all[k]), kCount - int(all.size()) + int(k));
  }
}

// A file cannot be renamed over a folder that has contents, so rotation fails. The log must then
// grow past its cap, 30 * 200 bytes of filler being more than 4096, without losing a record or
// gaining a closing banner.
TEST_F(LogRotationTest, LogThatCannotRotateKeepsEveryRecord) {
  std::string name = freshScope("NoRot");
  std::string oldPath = dd::OldLogPath(dd::ModuleName(nullptr));
  ASSERT_TRUE(nbx::paths::makeDirs(oldPath + "/busy"));  // a non-empty folder in the old log's place
  const std::string filler(200, 'y');
  constexpr int kCount = 30;
  for (int i = 0; i < kCount; ++i) writeRecord(name, DRAVIT_ERROR, filler + " " + std::to_string(i));
  std::string log = programLog();
  EXPECT_GT(log.size(), 4096u);
  EXPECT_EQ(log.find("END"), std::string::npos);
  auto recs = records(log);
  ASSERT_EQ(recs.size(), std::size_t(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(numberOf(recs[i]), i);
}

// Separate runs of the writer stand for restarts: a new process must append to the log it finds
// and count the bytes already there.
TEST_F(LogRotationTest, LogIsContinuedAfterRestartAndStillCapped) {
  std::string name = freshScope("Restart");
  auto run = [&](const std::string& text, int count) {
    auto r = nbx::test::run({DRAVIT_WRITER, "write", name, std::to_string(count), text}, 60s);
    ASSERT_EQ(r.exitCode, 0) << r.out;
  };
  std::string logPath = dd::LogPath("dravit_writer"), oldPath = dd::OldLogPath("dravit_writer");
  run("first", 3);
  run("second", 3);
  auto recs = records(readFile(logPath));
  ASSERT_EQ(recs.size(), 6u);
  EXPECT_EQ(body(recs[0]), "    first 0\n");
  EXPECT_EQ(body(recs[5]), "    second 2\n");

  // The size written before the restart counts against the cap.
  std::size_t before = readFile(logPath).size();
  std::size_t recordSize = recs[5].size();
  // If 1200 bytes are written and a record takes 200, then (4096 - 1200) / 201 = 14, and 16
  // records are written. Their 3200 bytes exceed the 2896 left, which forces one rotation but not
  // a second, so no record is lost and the total below is exact.
  int fits = int((4096 - before) / (recordSize + 1));
  run("third", fits + 2);
  std::string old = readFile(oldPath);
  std::string log = readFile(logPath);
  EXPECT_EQ(old.rfind("source: ", 0), 0u);  // the first file, not a rewound one
  EXPECT_EQ(old.substr(old.size() - std::string(dd::kEndBanner).size()), dd::kEndBanner);
  EXPECT_LE(old.size(), 4096u + std::string(dd::kEndBanner).size());
  EXPECT_EQ(log.rfind(dd::kRewindBanner, 0), 0u);
  EXPECT_EQ(records(old).size() + records(log).size(), std::size_t(6 + fits + 2));
}

// Needs a process of its own, because the second record is written while that process is ending
// and can be read only afterwards.
TEST_F(DravitTest, RecordWrittenByAStaticDestructorReachesTheLog) {
  auto r = nbx::test::run({DRAVIT_WRITER, "exit", freshScope("AtExit")}, 60s);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  auto recs = records(readFile(dd::LogPath("dravit_writer")));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(body(recs[0]), "    written in main\n");
  EXPECT_EQ(body(recs[1]), "    written at exit\n");
}

TEST_F(DravitTest, ManageWithoutUserInterfaceAnswersMinusOne) {
  // No application object in this program: the sheet is loaded but cannot be shown.
  EXPECT_EQ(Dravit__Manage(nullptr), -1);
}

// The file is read when a scope is first made, and in this process the scope already exists, so a
// new process has to show the effect.
TEST_F(DravitTest, DvcRoundTripIsReadAtStart) {
  std::string name = freshScope("Dvc");
  CDravitSeverity scope(name.c_str());
  SDravit__Severity* h = scope;
  scope.SetThreshold(DRAVIT_MINOR);
  h->destination[DRAVIT_DEST_FILE] = DRAVIT_MAJOR;
  h->destination[DRAVIT_DEST_BOX] = DRAVIT_FATAL;
  ASSERT_TRUE(dd::SaveDvc(h));
  EXPECT_EQ(dd::DvcPath(name), home.home() + "/VQlog/" + name + ".dvc");

  auto r = nbx::test::run({DRAVIT_WRITER, "thresholds", name}, 60s);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // In the order scope, file, box: minor is 1, major 2 and FATAL 5.
  EXPECT_EQ(r.out, "1 2 5\n");

  // A hand-edited file: names or numbers; an unusable line is reported and the others still apply.
  std::string edited = freshScope("Edited");
  {
    // The folder exists because SaveDvc made it above. The block closes the stream, so the text is
    // on file before the writer starts.
    std::ofstream out(dd::DvcPath(edited));
    out << "# comment\nscope=" << edited << "\nseverity = ERROR\nfile=banana\nbox=2\njunk\n";
  }
  r = nbx::test::run({DRAVIT_WRITER, "thresholds", edited}, 60s);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("ignored: \"file=banana\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ignored: \"junk\""), std::string::npos) << r.out;
  // The search starts before the final line break and so finds the start of the last line, after
  // the reports. ERROR gives 4, the refused file line leaves the default 0, and box takes 2.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "4 0 2\n");

  // A scope's name cannot lead its file out of the folder.
  for (const char* hostile : {"../../etc/passwd", "..", "a/b", ""}) {
    // Slashes turn into underscores, so "../../etc/passwd" gives ".._.._etc_passwd.dvc", directly
    // inside the log folder.
    std::string p = dd::DvcPath(hostile);
    EXPECT_EQ(p.substr(0, p.rfind('/')), dd::LogFolder()) << hostile;
    EXPECT_NE(p.substr(p.rfind('/') + 1), ".dvc") << hostile;
    EXPECT_NE(p.substr(p.rfind('/') + 1), "..dvc") << hostile;
  }
}

}  // namespace
