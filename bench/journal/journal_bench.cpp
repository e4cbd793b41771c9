// Records per second through the journal, with rotation on (100 kB files, four of them, the reuse
// question answered yes), beside write(2) of the same bytes to a file truncated at the same size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "journal/journal.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"

namespace {

// Setup gives the journal a private home and options fixed but for the level, and holds the
// arguments of one record, which BM_JournalRecord writes over and over. Threads of one run share a
// single Setup, made and deleted by thread 0 outside the timed loop. BM_Write2 gets its bytes the
// same way: it journals one record, reads the journal file back and appends those bytes to a file
// of its own.
CRecordInfo kEntry(42, "Set Devices#Name#", "Set Devices#Name#Keys#", "Set Devices#Name#Keys#Devices#",
                   "NETOBJMODIFY", "Level_II", nullptr);

struct Setup {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  CStringArray keys{"k1", "k2", "k3"};
  CMultiRowsParam devices;

  explicit Setup(int level) {
    presenter.onMessage([](const nbx::ui::MessageRequest&) { return nbx::ui::kIdYes; });
    nbx::journal::close();
    nbx::journal::storeOptions({0, 100, 4, 14, level});
    for (int i = 0; i < 10; ++i) {
      std::string n = "device-" + std::to_string(i), a = "10.0.0." + std::to_string(i);
      COneRowParam row("%s%s", n.c_str(), a.c_str());
      devices.CopyOneRowParam(&row);
    }
  }
  // This body runs before the members are destroyed, so the journal closes while its home folder
  // and presenter still exist.
  ~Setup() { nbx::journal::close(); }
  int write() { return kEntry.WriteVQRecord("%s%a%m", "gateway-1", &keys, &devices); }
};

void BM_JournalRecord(benchmark::State& state) {
  static Setup* setup = nullptr;
  if (state.thread_index() == 0) setup = new Setup(static_cast<int>(state.range(0)));
  // The library holds the threads together at the loop's start and end, so none uses setup before
  // thread 0 has made it or after it is deleted.
  for (auto _ : state)
    if (setup->write() != kJournalOk) state.SkipWithError("record not written");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    state.counters["questions"] = static_cast<double>(setup->presenter.messages().size());
    delete setup;
    setup = nullptr;
  }
}
BENCHMARK(BM_JournalRecord)->Arg(1)->Arg(3)->ArgName("level");
BENCHMARK(BM_JournalRecord)->Arg(3)->ArgName("level")->Threads(4)->UseRealTime();

void BM_Write2(benchmark::State& state) {
  std::string bytes;
  {
    Setup setup(static_cast<int>(state.range(0)));
    setup.write();
    int fd = ::open((nbx::journal::folder() + "/Journal0.trf").c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  nbx::test::TempHome home;
  std::string path = home.path("write2.trf");
  // ftruncate leaves the descriptor's offset alone; O_APPEND makes the next write start at the new
  // end instead of leaving a hole.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC, 0666);
  off_t size = 0;
  for (auto _ : state) {
    // Tested before the write, so the file can pass 102,400 bytes by less than one record: at 300
    // bytes each it is emptied at 102,600, after 342 writes.
    if (size >= 100 * 1024) {
      ::ftruncate(fd, 0);
      size = 0;
    }
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    size += static_cast<off_t>(bytes.size());
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Write2)->Arg(1)->Arg(3)->ArgName("level");

}  // namespace
