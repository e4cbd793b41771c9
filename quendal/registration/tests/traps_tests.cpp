// The console's trap table operations on the real shared mapping, in one process (the relay's side
// runs in traplink_tests).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "platform/base/time.h"
#include "platform/ipc/ipc.h"
#include "platform/testing/fixture.h"
#include "platform/ui/presenter.h"
#include "registration/resource.h"
#include "registration/traps.h"
#include "trap_fixture.h"

namespace win = nbx::win;

namespace {

using TrapOpsTest = TrapTableFixture;

// The body never opens the link itself. The one question already logged shows that the fixture did
// so before the test began, with no relay there and the answer Yes.
TEST_F(TrapOpsTest, WithoutTheRelayYesCreatesAZeroedTableOfTheWholeSize) {
  EXPECT_EQ((std::vector<unsigned>{IDS_TRAP_NOT_RUNNING}), Ids());
  // Another process sees the mapping of the full size, all zero.
  win::HANDLE other = nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_READ, 0, kTrapTableMapping);
  ASSERT_NE(nullptr, other);
  // The last zero asks for a view up to the end of the mapping. The loop below then reads
  // kTrapTableSize bytes, which holds only if the creator used the full size.
  auto* bytes = static_cast<unsigned char*>(nbx::ipc::MapViewOfFile(other, nbx::ipc::FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(nullptr, bytes);
  std::size_t nonZero = 0;
  for (std::size_t i = 0; i < kTrapTableSize; ++i) nonZero += bytes[i] != 0;
  EXPECT_EQ(0u, nonZero);
  nbx::ipc::UnmapViewOfFile(bytes);
  win::CloseHandle(other);
}

// This is a plain TEST and not the fixture, because the table must not exist yet: the first half
// checks what a refusal leaves behind, the second what happens to a table that is already there.
TEST(TrapLinkOpen, NoEndsTheStartUpAndARunningRelaysTableIsClearedHeaderIncluded) {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  {
    // The relay absent, the operator answers No: nothing is created.
    presenter.answerMessages({nbx::ui::kIdNo});
    // The answer is queued before the call because OpenTrapLink asks its question while it runs.
    CQuendalApp app;
    EXPECT_FALSE(app.OpenTrapLink());
    ASSERT_EQ(1u, presenter.messages().size());
    EXPECT_EQ(IDS_TRAP_NOT_RUNNING, presenter.messages()[0].stringId);
    // A refusal must leave no trace in any place: no mutex handle in the application, no table
    // pointer, and no mapping that another process could open by name.
    EXPECT_EQ(nullptr, app.m_hTrapMutex);
    EXPECT_EQ(nullptr, GetTrapTable());
    EXPECT_EQ(nullptr, nbx::ipc::OpenFileMapping(nbx::ipc::FILE_MAP_READ, 0, kTrapTableMapping));
  }
  // The relay runs and left entries and a header behind: no question, everything zero.
  presenter.clear();
  // Holding the named mutex and the named mapping open here plays the running relay. The mutex is
  // created without being owned, so the application can lock it at once.
  win::HANDLE relayMutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  win::HANDLE mapping = nbx::ipc::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, nbx::ipc::PAGE_READWRITE, 0,
                                                    kTrapTableSize, kTrapTableMapping);
  auto* seen = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(nullptr, seen);
  // No byte of the fill is zero, so a count of zero bytes equal to kTrapTableSize later proves
  // that each byte was overwritten, the header's included.
  std::memset(seen, 0x5A, kTrapTableSize);
  {
    CQuendalApp app;
    ASSERT_TRUE(app.OpenTrapLink());
    EXPECT_TRUE(presenter.messages().empty());
    // The check reads through the relay's own view and not through the application's pointer,
    // which shows that the shared memory itself was cleared.
    const auto* bytes = reinterpret_cast<const unsigned char*>(seen);
    EXPECT_EQ(kTrapTableSize, static_cast<std::size_t>(std::count(bytes, bytes + kTrapTableSize, 0)));
  }
  nbx::ipc::UnmapViewOfFile(seen);
  win::CloseHandle(mapping);
  win::CloseHandle(relayMutex);
}

// The relay's view stays mapped after the application object is gone, so the test can still look
// at the table once the end of the inner block has run the destructor.
TEST(TrapLinkEnd, TheApplicationEndFreesTheTableAndClearsTheWindow) {
  nbx::test::TempHome home;
  nbx::ui::ScriptedPresenter presenter;
  nbx::ui::PresenterScope scope{presenter};
  win::HANDLE relayMutex = win::CreateMutex(nullptr, 0, kTrapTableMutex);
  win::HANDLE mapping = nbx::ipc::CreateFileMapping(win::INVALID_HANDLE_VALUE, nullptr, nbx::ipc::PAGE_READWRITE, 0,
                                                    kTrapTableSize, kTrapTableMapping);
  auto* seen = static_cast<TrapTable*>(nbx::ipc::MapViewOfFile(mapping, nbx::ipc::FILE_MAP_ALL_ACCESS, 0, 0, 0));
  {
    CQuendalApp app;
    ASSERT_TRUE(app.OpenTrapLink());
    // The values are planted after OpenTrapLink, since opening wipes the table and would erase
    // them. They have to be non-zero to show that the end of the application clears them.
    seen->header.window = 1234;
    seen->header.usedCount = 1;
    // 4999 is the last of the 5000 entries, so a clearing that stops early, for instance after
    // usedCount entries, would leave this one behind.
    seen->entries[4999].status = kTrapStatusProcessing;
  }
  EXPECT_EQ(0u, seen->header.window);
  EXPECT_EQ(0u, seen->header.usedCount);
  EXPECT_EQ(0u, seen->entries[4999].status);
  nbx::ipc::UnmapViewOfFile(seen);
  win::CloseHandle(mapping);
  win::CloseHandle(relayMutex);
}

TEST_F(TrapOpsTest, OutOfRangeIndexesAreRefusedWithTheMessageAndChangeNothing) {
  // The highest valid index is filled so that an operation which clamps 5000 to the last entry,
  // instead of refusing it, changes the snapshot.
  Put(4999, kTrapRegisterRequest, "10.0.0.1", "SN", kTrapStatusPending);
  // Setters and queries are wrapped in one signature so that a single loop can hold them to the
  // same rule. 5000 is the first index past the end, and 0xFFFFFFFF is what -1 becomes as
  // unsigned.
  const std::vector<std::pair<const char*, std::function<int()>>> ops = {
      {"FreeSharedMemEntry", [] { return FreeSharedMemEntry(5000, 0); }},
      {"SetSharedMemEntryProcessing", [] { return SetSharedMemEntryProcessing(5000); }},
      {"SetSharedMemEntryPending", [] { return SetSharedMemEntryPending(5000); }},
      {"SetSharedMemEntryAnomaly", [] { return SetSharedMemEntryAnomaly(5000); }},
      {"FreezeSharedMemEntry", [] { return FreezeSharedMemEntry(0xFFFFFFFFu); }},
      {"IsSharedMemEntryFree", [] { return IsSharedMemEntryFree(5000); }},
      {"IsSharedMemEntryProcessing", [] { return IsSharedMemEntryProcessing(5000); }},
      {"IsSharedMemEntryAnomaly", [] { return IsSharedMemEntryAnomaly(5000); }},
  };
  for (auto& [name, op] : ops) {
    // Messages are cleared for each operation, so the comparison below sees exactly one message
    // and it belongs to this call.
    presenter.clear();
    Snapshot before = Take();
    // For a query, 0 is also the ordinary answer "no". Only the message tells a refused index from
    // an entry that is not in the asked state.
    EXPECT_EQ(0, op()) << name;
    EXPECT_EQ((std::vector<unsigned>{nbx::registration::IDS_INVALID_TRAP_ENTRY}), Ids()) << name;
    EXPECT_EQ("Invalid trap entry.", presenter.messages().at(0).text) << name;
    EXPECT_TRUE(before == Take()) << name;
  }
  // With all set the index does not matter.
  EXPECT_EQ(1, FreeSharedMemEntry(5000, 1));
  EXPECT_EQ(0u, table->header.usedCount);
  EXPECT_EQ(0u, table->entries[4999].status);
}

// The status of entry 1 runs through 1 (pending), 2 (processing), 0x10000002 (frozen), 0x10000003
// (anomaly, still frozen) and back to 1. The anomaly setter keeps the frozen flag, the pending
// setter drops it.
TEST_F(TrapOpsTest, StatusSettersAndQueriesKeepTheFrozenFlagApart) {
  Put(1, kTrapCikRequest, "10.0.0.1", "A", kTrapStatusPending);
  ASSERT_TRUE(SetSharedMemEntryProcessing(1));
  EXPECT_TRUE(IsSharedMemEntryProcessing(1));
  ASSERT_TRUE(FreezeSharedMemEntry(1));
  EXPECT_FALSE(IsSharedMemEntryProcessing(1));  // exact comparison
  EXPECT_FALSE(IsSharedMemEntryAnomaly(1));
  ASSERT_TRUE(SetSharedMemEntryAnomaly(1));
  EXPECT_EQ(0x10000003u, table->entries[1].status);
  // Unlike the processing query, the anomaly query looks past the frozen flag: 0x10000003 still
  // counts as an anomaly.
  EXPECT_TRUE(IsSharedMemEntryAnomaly(1));
  ASSERT_TRUE(SetSharedMemEntryPending(1));
  EXPECT_EQ(1u, table->entries[1].status);
  EXPECT_FALSE(IsSharedMemEntryFree(1));
  // A second used entry keeps the counter above zero, so a double decrement would show: freeing
  // entry 1 takes it from 2 to 1, and freeing it again must leave it at 1.
  Put(2, kTrapCikRequest, "10.0.0.2", "B", kTrapStatusPending);
  ASSERT_TRUE(FreeSharedMemEntry(1, 0));
  EXPECT_TRUE(IsSharedMemEntryFree(1));
  EXPECT_EQ(1u, table->header.usedCount);
  ASSERT_TRUE(FreeSharedMemEntry(1, 0));  // freeing a free entry counts nothing
  EXPECT_EQ(1u, table->header.usedCount);
  FreeSharedMemEntry(2, 0);
  // Freeing wipes the whole entry, not just its status, so no address or serial of the old request
  // stays in shared memory.
  const char zeros[sizeof(TrapTableEntry)] = {};
  EXPECT_EQ(0, std::memcmp(zeros, &table->entries[1], sizeof zeros));
}

// Entries 1 and 4 are left free on purpose: the scan has to step over holes, and counts only used
// entries against the counter.
TEST_F(TrapOpsTest, FindMatchesTrimmedParsedAddressesAndSerialsAndStopsAtTheCounter) {
  Put(0, kTrapRegisterRequest, "10.0.0.1", " SN1 ", kTrapStatusPending);
  Put(2, kTrapCikRequest, "010.000.000.001", "SN1", kTrapStatusAnomaly);
  Put(3, kTrapRegisterRequest, " 10.0.0.2", "SN2", kTrapStatusProcessing);
  Put(5, kTrapRegisterRequest, "10.0.0.1", "SN3", kTrapStatusPending);
  // A used entry beyond the counter is not seen.
  table->entries[9] = table->entries[5];
  const std::uint32_t a1 = 0x0A000001, a2 = 0x0A000002;
  struct Case {
    std::uint32_t kind, address;
    const char* serial;
    std::vector<unsigned> expected;
  } cases[] = {
      {0, a1, "", {0, 2, 5}},
      {kTrapRegisterRequest, a1, "", {0, 5}},
      {kTrapCikRequest, a1, "SN1", {2}},
      {0, a1, "  SN1", {0, 2}},
      {0, 0, "", {0, 2, 3, 5}},
      {0, 0, "SN2", {3}},
      {kTrapRegisterRequest, a2, "SN2", {3}},
      {0, a2, "SN1", {}},
      {0, 0x0A000009, "", {}},
  };
  // Kind 0, address 0 and an empty serial each mean "any", and the given criteria must all hold.
  // Address a2 with "SN1" finds nothing, since the only entry at a2 bears SN2.
  for (const Case& c : cases) {
    std::vector<unsigned> out;
    FindSharedMemEntries(out, c.kind, c.address, c.serial);
    EXPECT_EQ(c.expected, out) << c.kind << " " << c.address << " '" << c.serial << "'";
  }
}

TEST_F(TrapOpsTest, FieldsAreReadWithinTheirWidthWhateverTheTerminator) {
  Put(0, kTrapRegisterRequest, "10.0.0.1", "X", kTrapStatusPending);
  // Both fields are filled to the last byte, so no terminator is left inside them. A reader that
  // relies on one would run on into the next field.
  std::memset(table->entries[0].ipAddress, '1', sizeof table->entries[0].ipAddress);
  std::memset(table->entries[0].data, 'Z', sizeof table->entries[0].data);
  EXPECT_EQ(16u, TrapEntryAddressText(table->entries[0]).size());
  EXPECT_EQ(128u, TrapEntryDataText(table->entries[0]).size());
  // Sixteen ones form no dotted address, and the result for such text is 0xFFFFFFFF. It cannot be
  // mistaken for 0, which means any address in a search.
  EXPECT_EQ(0xFFFFFFFFu, TrapEntryAddress(table->entries[0]));
  std::vector<unsigned> out;
  // The address is left at 0 so that the unreadable one does not exclude the entry. The match then
  // rests on all 128 characters of the serial.
  FindSharedMemEntries(out, 0, 0, std::string(128, 'Z'));
  EXPECT_EQ((std::vector<unsigned>{0}), out);
}

TEST_F(TrapOpsTest, AllocateSharedMemEntryCases) {
  // The clock is pinned because the entry's time is compared exactly, and it is handed back at the
  // end of the test so that later tests do not inherit it.
  nbx::time::setClock([] { return nbx::time::Seconds{1700000000}; });
  const std::uint32_t a = 0x0A000001;
  // 99 is a marker that no expected result uses, so a later 1 proves that the call wrote the
  // index.
  unsigned index = 99;
  // A serial may have 16 characters at most, so 17 are refused. An address of 0 and a blank serial
  // are refused too, and none of the three touches the counter.
  EXPECT_EQ(-1, AllocateSharedMemEntry(kTrapRegisterRequest, a, std::string(17, 'S'), 1, index));
  EXPECT_EQ(-1, AllocateSharedMemEntry(kTrapRegisterRequest, 0, "SN", 1, index));
  EXPECT_EQ(-1, AllocateSharedMemEntry(kTrapRegisterRequest, a, "   ", 1, index));
  EXPECT_EQ(0u, table->header.usedCount);

  Put(0, kTrapCikRequest, "10.0.0.1", std::string(16, 'S'), kTrapStatusPending);
  // The argument is 18 characters long but 16 once trimmed, and it is accepted, so the length is
  // checked after trimming. Entry 0 has the same address and serial and differs only in kind.
  ASSERT_EQ(0, AllocateSharedMemEntry(kTrapRegisterRequest, a, " " + std::string(16, 'S') + " ", 1, index));
  EXPECT_EQ(1u, index);  // the CIK request is another kind
  // The reference looks at the live table entry, so the checks further down see later changes
  // without fetching it again.
  const TrapTableEntry& e = table->entries[1];
  // The address is stored zero-padded to 15 characters, which with the terminator fills the
  // 16-byte field exactly.
  EXPECT_STREQ("010.000.000.001", e.ipAddress);
  EXPECT_EQ(std::string(16, 'S'), std::string(e.data));
  EXPECT_EQ(1u, e.rfu);
  EXPECT_EQ(1u, e.status);
  EXPECT_EQ(1700000000, e.time);
  EXPECT_EQ(2u, table->header.usedCount);

  // Already pending, or processing: 1 and nothing changes.
  nbx::time::setClock([] { return nbx::time::Seconds{1700000500}; });
  EXPECT_EQ(1, AllocateSharedMemEntry(kTrapRegisterRequest, a, std::string(16, 'S'), 0, index));
  EXPECT_EQ(1700000000, e.time);
  table->entries[1].status = kTrapStatusProcessing;
  EXPECT_EQ(1, AllocateSharedMemEntry(kTrapRegisterRequest, a, std::string(16, 'S'), 0, index));

  // A frozen anomaly is taken again: new time, pending, rfu kept.
  table->entries[1].status = kTrapStatusFrozen | kTrapStatusAnomaly;
  index = 99;
  // Reusing the entry avoids a second one for the same request: the index is again 1 and the
  // counter stays at 2. The call passes 0, yet rfu keeps the 1 from the first allocation.
  EXPECT_EQ(0, AllocateSharedMemEntry(kTrapRegisterRequest, a, std::string(16, 'S'), 0, index));
  EXPECT_EQ(1u, index);
  EXPECT_EQ(1u, e.status);
  EXPECT_EQ(1u, e.rfu);
  EXPECT_EQ(1700000500, e.time);
  EXPECT_EQ(2u, table->header.usedCount);
  nbx::time::setClock(nullptr);
}

TEST_F(TrapOpsTest, AllocateFindsAFreeEntryBeyondTheCountedOnesAndReportsAFullTable) {
  // The first three entries are used and the counter says 3, so a search for room limited to the
  // counted entries would find none. The allocation has to look one further, at index 3.
  for (unsigned i = 0; i < 3; ++i) Put(i, kTrapCikRequest, "10.0.0.1", "C" + std::to_string(i), kTrapStatusPending);
  unsigned index = 0;
  ASSERT_EQ(0, AllocateSharedMemEntry(kTrapRegisterRequest, 0x0A000002, "NEW", 0, index));
  EXPECT_EQ(3u, index);
  // Together with entries 0 to 3 this fills all 5000 places. The next allocation must answer 2 and
  // leave the table byte for byte as it was.
  for (unsigned i = 4; i < 5000; ++i) Put(i, kTrapCikRequest, "10.0.0.3", "F", kTrapStatusPending);
  Snapshot before = Take();
  EXPECT_EQ(2, AllocateSharedMemEntry(kTrapRegisterRequest, 0x0A000004, "OTHER", 0, index));
  EXPECT_TRUE(before == Take());
}

TEST_F(TrapOpsTest, CountsPendingAndFreeingPendingEntries) {
  Put(0, kTrapCikRequest, "10.0.0.1", "A", kTrapStatusProcessing);
  Put(1, kTrapRegisterRequest, "10.0.0.2", "B", kTrapStatusProcessing);
  Put(2, kTrapRegisterRequest, "10.0.0.3", "C", kTrapStatusPending);
  Put(3, kTrapRegisterRequest, "10.0.0.4", "D", kTrapStatusPending);
  // Kind 0 counts both kinds, here entries 0 and 1. Naming the CIK kind leaves only entry 0.
  EXPECT_EQ(2, CountProcessingSharedMemEntries(0));
  EXPECT_EQ(1, CountProcessingSharedMemEntries(kTrapCikRequest));
  EXPECT_TRUE(HasPendingSharedMemEntry(kTrapRegisterRequest));
  EXPECT_FALSE(HasPendingSharedMemEntry(kTrapCikRequest));
  Put(4, kTrapCikRequest, "10.0.0.5", "E", kTrapStatusPending);
  // Two conditions limit what is freed: the kind and the pending status. Entries 2 and 3 go, entry
  // 1 stays because it is processing and entry 4 because it is a CIK request, so three remain.
  FreePendingSharedMemEntries(kTrapRegisterRequest);
  EXPECT_FALSE(HasPendingSharedMemEntry(kTrapRegisterRequest));
  EXPECT_TRUE(HasPendingSharedMemEntry(kTrapCikRequest));
  EXPECT_EQ(3u, table->header.usedCount);
}

TEST_F(TrapOpsTest, TheMutexNestsOnItsThread) {
  // The operations lock for themselves, so a caller that already holds the mutex across several of
  // them would block itself if the lock did not nest.
  app.WaitForSharedMemoryMutex();
  app.WaitForSharedMemoryMutex();
  Put(4, kTrapRegisterRequest, "10.0.0.1", "N", kTrapStatusPending);
  EXPECT_TRUE(SetSharedMemEntryProcessing(4));  // locks again inside
  EXPECT_EQ(0, CountProcessingSharedMemEntries(kTrapCikRequest));
  app.ReleaseSharedMemoryMutex();
  app.ReleaseSharedMemoryMutex();
  // Released as often as taken.
  EXPECT_TRUE(MutexFree());
}

TEST_F(TrapOpsTest, ACounterThatDisagreesIsCorrectedWhenTheMutexIsTaken) {
  Put(0, kTrapRegisterRequest, "10.0.0.1", "A", kTrapStatusPending);
  table->entries[8] = table->entries[0];  // used but not counted
  // The counter says 1 while two entries are used, as if another process had written entry 8
  // without counting it.
  table->header.usedCount = 1;
  app.WaitForSharedMemoryMutex();
  EXPECT_EQ(2u, table->header.usedCount);
  std::vector<unsigned> out;
  // The search reaches entry 8 only because taking the mutex raised the counter to 2. With the old
  // value it would stop after entry 0.
  FindSharedMemEntries(out, 0, 0, "");
  EXPECT_EQ((std::vector<unsigned>{0, 8}), out);
  app.ReleaseSharedMemoryMutex();
}

TEST_F(TrapOpsTest, AStatusWrittenOverAFreeEntryIsCountedAtTheNextLock) {
  // Each setter turns the zero status of entry 8 into something else, which makes the entry used
  // without touching the counter. Freezing does so as well, since the flag alone is already
  // non-zero.
  const std::vector<std::pair<const char*, std::function<int()>>> setters = {
      {"SetSharedMemEntryProcessing", [] { return SetSharedMemEntryProcessing(8); }},
      {"SetSharedMemEntryPending", [] { return SetSharedMemEntryPending(8); }},
      {"SetSharedMemEntryAnomaly", [] { return SetSharedMemEntryAnomaly(8); }},
      {"FreezeSharedMemEntry", [] { return FreezeSharedMemEntry(8); }},
  };
  Put(0, kTrapRegisterRequest, "10.0.0.1", "A", kTrapStatusPending);
  for (auto& [name, set] : setters) {
    // Each round starts again from one used entry, because the previous one left entry 8 filled
    // and the counter at 2.
    table->entries[8] = {};
    table->header.usedCount = 1;
    // This lock and release lets the console see a table that agrees with its counter, so the
    // correction checked below is owed to the setter alone.
    app.WaitForSharedMemoryMutex();
    app.ReleaseSharedMemoryMutex();
    ASSERT_TRUE(set()) << name;
    app.WaitForSharedMemoryMutex();
    EXPECT_EQ(2u, table->header.usedCount) << name;
    app.ReleaseSharedMemoryMutex();
  }
}

TEST_F(TrapOpsTest, ACounterMovedByAnotherHolderIsRecountedAtTheNextLock) {
  Put(0, kTrapRegisterRequest, "10.0.0.1", "A", kTrapStatusPending);
  app.WaitForSharedMemoryMutex();
  app.ReleaseSharedMemoryMutex();
  // The change has to come from another process, after this one has already locked the table once
  // and found it in order.
  nbx::test::Child holder({NBX_TRAP_HOLDER, "miscount"}, home.path("holder.out"));
  ASSERT_EQ(0, holder.wait(std::chrono::seconds(10)));
  EXPECT_EQ(3u, table->header.usedCount);
  // Until the next lock the wrong 3 stands. The recount then finds two used entries: entry 0 from
  // above and one that the holder left.
  app.WaitForSharedMemoryMutex();
  EXPECT_EQ(2u, table->header.usedCount);
  app.ReleaseSharedMemoryMutex();
}

// Posted messages of the thread's queue, taken in order.
std::vector<std::pair<win::UINT, win::WPARAM>> Drain() {
  // Messages are removed without being dispatched, so no window procedure runs. The null window
  // also takes in messages posted to the thread itself, and the tests drain once at the start to
  // drop leftovers.
  std::vector<std::pair<win::UINT, win::WPARAM>> out;
  win::MSG m;
  while (win::PeekMessage(&m, nullptr, 0, 0, win::PM_REMOVE)) out.emplace_back(m.message, m.wParam);
  return out;
}

TEST_F(TrapOpsTest, FreeingADeviceRequestsPurgesOnlyTheirNotifications) {
  Drain();
  Put(0, kTrapRegisterRequest, "10.0.0.1", "A", kTrapStatusPending);
  Put(1, kTrapRegisterRequest, "10.0.0.1", "B", kTrapStatusProcessing);
  Put(2, kTrapRegisterRequest, "10.0.0.1", "C", kTrapStatusFrozen | kTrapStatusAnomaly);
  Put(3, kTrapCikRequest, "10.0.0.1", "A", kTrapStatusPending);
  Put(4, kTrapRegisterRequest, "10.0.0.2", "D", kTrapStatusPending);
  // The window does nothing of its own. It only gives the posted messages a target, and they stay
  // in the thread's queue until they are drained.
  win::HWND w = win::CreateMessageWindow([](win::HWND h, win::UINT m, win::WPARAM a, win::LPARAM b) {
    return win::DefWindowProc(h, m, a, b);
  });
  // Next to the notifications of the freed entries 0, 1 and 2 stand near misses: other messages
  // with the same indexes (0x500 with 0, 0x7E8 with 2), and the right message with the index of a
  // kept entry (4).
  const std::vector<std::pair<win::UINT, win::WPARAM>> posted = {
      {WM_USER_REGISTER_REQUEST, 0}, {0x500, 0},  {WM_USER_CIK_REQUEST, 3}, {WM_USER_REGISTER_REQUEST, 4},
      {WM_USER_REGISTER_REQUEST, 2}, {0x7E8, 2},  {WM_USER_REGISTER_REQUEST, 1}, {0x7000, 0},
  };
  for (auto [m, i] : posted) win::PostMessage(w, m, i, 0);
  // The processing entry is freed since it is the one named, the device's others only when pending
  // or failed: 1 stays.
  table->entries[1].status = kTrapStatusPending;
  table->entries[0].status = kTrapStatusProcessing;
  // Entry 0 goes because it is named, 1 because it is pending and 2 because it failed, even though
  // frozen. That brings the counter from 5 to 2.
  FreeSharedMemEntryAndAnomalies(0u);
  EXPECT_EQ(0u, table->entries[0].status);
  EXPECT_EQ(0u, table->entries[1].status);
  EXPECT_EQ(0u, table->entries[2].status);
  EXPECT_EQ(1u, table->entries[3].status);  // other kind
  EXPECT_EQ(1u, table->entries[4].status);  // other device
  EXPECT_EQ(2u, table->header.usedCount);
  // Outside the range first (never taken out), then the kept ones in their order.
  auto queue = Drain();
  // Purging takes messages out and posts the kept ones again, so those end up behind 0x7000, which
  // never left the queue. Among themselves they keep their order.
  EXPECT_EQ((std::vector<std::pair<win::UINT, win::WPARAM>>{
                {0x7000, 0}, {0x500, 0}, {WM_USER_CIK_REQUEST, 3}, {WM_USER_REGISTER_REQUEST, 4}, {0x7E8, 2}}),
            queue);
  EXPECT_TRUE(MutexFree());
  win::DestroyWindow(w);
}

TEST_F(TrapOpsTest, TheProcessingEntryNamedIsFreedButNotTheDeviceOtherProcessingOnes) {
  Put(0, kTrapRegisterRequest, "10.0.0.1", "A", kTrapStatusProcessing);
  Put(1, kTrapRegisterRequest, "10.0.0.1", "B", kTrapStatusProcessing);
  // Both entries are processing and of the same device, so being named is the only difference
  // between them: 0 is freed and 1 keeps its status 2.
  FreeSharedMemEntryAndAnomalies(0u);
  EXPECT_EQ(0u, table->entries[0].status);
  EXPECT_EQ(2u, table->entries[1].status);
}

TEST_F(TrapOpsTest, ListFormWithKindZeroPurgesBothKinds) {
  Drain();
  Put(0, kTrapRegisterRequest, "10.0.0.1", "SN", kTrapStatusPending);
  Put(1, kTrapCikRequest, "10.0.0.2", "SN", kTrapStatusAnomaly);
  Put(2, kTrapCikRequest, "10.0.0.3", "SN", kTrapStatusProcessing);
  Put(3, kTrapCikRequest, "10.0.0.3", "OTHER", kTrapStatusPending);
  win::PostMessage(nullptr, WM_USER_REGISTER_REQUEST, 0, 0);
  win::PostMessage(nullptr, WM_USER_CIK_REQUEST, 1, 0);
  win::PostMessage(nullptr, WM_USER_CIK_REQUEST, 2, 0);
  win::PostMessage(nullptr, WM_USER_CIK_REQUEST, 3, 0);
  // With no list given, the criteria choose: any kind, any address, serial "SN" after trimming.
  // Entries 0 and 1 go, 2 stays because it is processing and 3 because its serial differs.
  FreeSharedMemEntryAndAnomalies(0, 0, " SN", nullptr);
  EXPECT_EQ(2u, table->header.usedCount);
  EXPECT_EQ((std::vector<std::pair<win::UINT, win::WPARAM>>{{WM_USER_CIK_REQUEST, 2}, {WM_USER_CIK_REQUEST, 3}}),
            Drain());
  // A Register kind keeps the CIK notification of a freed index.
  win::PostMessage(nullptr, WM_USER_CIK_REQUEST, 3, 0);
  std::vector<unsigned> list{3};
  // Entry 3 is a CIK request and is still freed under the Register kind. With a list the list
  // picks the entries, and the kind limits which notifications are purged.
  FreeSharedMemEntryAndAnomalies(kTrapRegisterRequest, 0, "", &list);
  EXPECT_EQ(0u, table->entries[3].status);
  EXPECT_EQ((std::vector<std::pair<win::UINT, win::WPARAM>>{{WM_USER_CIK_REQUEST, 3}}), Drain());
}

struct Panes : CTrapIndicatorPanes {
  std::map<int, void*> icons;
  bool present = true;
  int GetStatusPaneIndex(unsigned id) override {
    if (!present) return -1;
    return id == ID_INDICATOR_PENDING ? 1 : id == ID_INDICATOR_ANOMALY ? 2 : -1;
  }
  void SetPaneIcon(int index, void* icon) override { icons[index] = icon; }
};
struct PanesHost : CTrapHost {
  CTrapIndicatorPanes* panes = nullptr;
  CTrapIndicatorPanes* TrapIndicatorPanes() override { return panes; }
};

TEST_F(TrapOpsTest, OnlyTheFirstPendingEntryDecidesThePendingIcon) {
  Panes panes;
  PanesHost host;
  host.panes = &panes;
  // The scope is declared after the host and the panes, so it ends first and the host is no longer
  // installed when they are destroyed.
  ScopedTrapHost scope(host);
  // Only the addresses of these two integers matter: they serve as distinct icon handles that the
  // test compares.
  int pendingIcon = 0, anomalyIcon = 0;
  app.m_hTrapIcon[0] = &pendingIcon;
  app.m_hTrapIcon[1] = &anomalyIcon;
  Put(0, kTrapCikRequest, "10.0.0.1", "A", kTrapStatusPending);
  Put(1, kTrapRegisterRequest, "10.0.0.2", "B", kTrapStatusPending);
  app.m_bCikMode = 1;
  app.m_bRegisterMode = 0;
  // The first pending entry is the CIK request, and the console is in CIK mode, so no icon is
  // shown. The Register request waiting at index 1 is not considered.
  RefreshTrapIndicators();
  EXPECT_EQ(nullptr, panes.icons[1]);
  EXPECT_EQ(nullptr, panes.icons[2]);
  app.m_bCikMode = 0;
  Put(7, kTrapRegisterRequest, "10.0.0.3", "C", kTrapStatusFrozen | kTrapStatusAnomaly);
  // With CIK mode off, the same first entry now brings the pending icon. The anomaly at 7 shows
  // its icon although it is frozen.
  RefreshTrapIndicators();
  EXPECT_EQ(&pendingIcon, panes.icons[1]);
  EXPECT_EQ(&anomalyIcon, panes.icons[2]);
  FreeSharedMemEntry(7, 0);
  FreeSharedMemEntry(0, 0);
  // With entry 0 gone, the Register request at 1 is the first pending one, and Register mode
  // silences it in the same way.
  app.m_bRegisterMode = 1;
  RefreshTrapIndicators();
  EXPECT_EQ(nullptr, panes.icons[1]);
  EXPECT_EQ(nullptr, panes.icons[2]);
}

// A tree view stand-in: the window in the table's header whose handler settles the console's own
// request as told.
TEST_F(TrapOpsTest, TheConsoleOwnRequestWaitsForItsOutcome) {
  // The window's handler calls this function by reference, so each case below can change how the
  // request is settled while the window stays the same.
  std::function<void(unsigned)> handle;
  win::HWND view = win::CreateMessageWindow([&](win::HWND h, win::UINT m, win::WPARAM i, win::LPARAM l) {
    if (m == WM_USER_REGISTER_REQUEST) handle(static_cast<unsigned>(i));
    return win::DefWindowProc(h, m, i, l);
  });
  // The request is posted to the window named in the table's header, so the header must be set
  // before the first call.
  table->header.window = win::hwndValue(view);
  const std::uint32_t a = 0x0A000005;
  // Freed: 0.
  handle = [&](unsigned i) {
    app.WaitForSharedMemoryMutex();
    // While the console waits for its own request, the handler can recognise the entry by its
    // index, which this line checks.
    EXPECT_TRUE(IsConsoleRegisterEntry(i));
    FreeSharedMemEntry(i, 0);
    app.ReleaseSharedMemoryMutex();
  };
  EXPECT_EQ(0, app.AllocateEntryAndPostTrap(kTrapRegisterRequest, a, "SN5", 1));
  EXPECT_EQ(0u, table->header.usedCount);
  // Frozen anomaly: 4, the entry stays.
  handle = [&](unsigned i) {
    // Both status changes happen under one lock, so no other holder of the mutex can see the
    // anomaly before it is frozen.
    app.WaitForSharedMemoryMutex();
    SetSharedMemEntryAnomaly(i);
    FreezeSharedMemEntry(i);
    app.ReleaseSharedMemoryMutex();
  };
  EXPECT_EQ(4, app.AllocateEntryAndPostTrap(kTrapRegisterRequest, a, "SN5", 1));
  EXPECT_EQ(0x10000003u, table->entries[0].status);
  // Pending already: 1; bad serial: -1.
  table->entries[0].status = kTrapStatusPending;
  EXPECT_EQ(1, app.AllocateEntryAndPostTrap(kTrapRegisterRequest, a, "SN5", 1));
  EXPECT_EQ(-1, app.AllocateEntryAndPostTrap(kTrapRegisterRequest, a, std::string(17, 'X'), 1));
  // A view that is gone: 3.
  table->entries[0] = {};
  table->header.usedCount = 0;
  // The header still names the destroyed window, so the request cannot be delivered and the call
  // answers 3 instead of waiting.
  win::DestroyWindow(view);
  EXPECT_EQ(3, app.AllocateEntryAndPostTrap(kTrapRegisterRequest, a, "SN6", 1));
}

TEST_F(TrapOpsTest, AMutexAbandonedByADeadHolderIsTakenOverAndTheCounterRecounted) {
  nbx::test::Child holder({NBX_TRAP_HOLDER, "hold"}, home.path("holder.out"));
  // Polling the entry makes sure that the holder has got to its work before it is killed. SIGKILL
  // then leaves it no chance to release the mutex.
  ASSERT_TRUE(nbx::test::waitFor([&] { return table->entries[4].status == kTrapStatusPending; }));
  holder.kill(SIGKILL);
  holder.wait(std::chrono::seconds(10));
  // The wait must succeed although the last owner died, and taking the mutex over includes the
  // same recount as an ordinary lock.
  app.WaitForSharedMemoryMutex();
  EXPECT_EQ(1u, table->header.usedCount);  // the holder wrote the entry, not the counter
  app.ReleaseSharedMemoryMutex();
  EXPECT_TRUE(MutexFree());
}

}  // namespace
