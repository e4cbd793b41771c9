// The reachability order, and the scheduled run's job posted to a delegate thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "src/common.h"
#include "update_run.h"
#include "model/manager.h"
#include "model/xelobject.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"

namespace win = nbx::win;
using namespace sendtest;

namespace {

std::vector<std::string> Names(const std::list<CVpnDevice*>& list) {
  std::vector<std::string> r;
  for (CVpnDevice* d : list) r.push_back(d->GetName());
  return r;
}

}  // namespace

// Calls OrderDevices directly, so nothing is sent and no simulator is started. A test lays out its
// devices, then moves the manager, then calls Records(), and orders last: the records must exist
// before the ordering, which removes those of devices that cannot be reached.
class Order : public UpdateRun {
 protected:
  // The first-phase records of the devices, as the run makes them before ordering.
  void Records() {
    params.classList = &doc->GetClassList();
    for (auto& [name, d] : devices) GetUpdateRunState().firstPass.Set(name, new CVpnInterrogationsBeforeUpdate(d, &params, nullptr));
  }
  // Moves the local manager under `item`.
  void ManagerUnder(CXelTreeItem* item) {
    // The tree item is detached before its object gets a new place. AddChild takes the object and
    // makes its own item for it, so the old item is left over and deleted here, after GetObject()
    // has been read from it.
    CXelTreeItem* m = ItemOf(GetLocalManager(1));
    topology->DetachChild(m);
    item->AddChild(m->GetObject());
    delete m;
  }
  bool HasRecord(const std::string& name) { return GetUpdateRunState().firstPass.Lookup(name) != nullptr; }
  UpdateRunParameters params;
};

TEST_F(Order, GatewayInFrontOfTheManager) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* g = AddDevice("G", "127.0.0.2");
  CXelTreeItem* gi = ItemOf(g);
  AddDevice("A", "127.0.0.3", ModelZeph3, gi);
  AddDevice("M", "127.0.0.5", ModelMorl, gi);
  AddDevice("B", "127.0.0.4", ModelZeph3, gi);
  CZephDevice* t = AddDevice("T", "127.0.0.6");
  t->SetInstalled(0);
  t->SetTransparent();
  AddDevice("C", "127.0.0.7", ModelZeph3, ItemOf(t));
  AddDevice("D", "127.0.0.8");
  ManagerUnder(gi);
  Records();
  CSendInterrogationsBeforeUpdate::OrderDevices(&params);
  UpdateRunState& s = GetUpdateRunState();
  // G, A and B lead, the MORL device last of them; C (behind a transparent device) and D wait for G.
  std::vector<std::string> leading = Names(s.leadingDevices);
  // Fatal, because back() on an empty list is undefined. The order among G, A and B is left open;
  // just the place of M at the end is fixed.
  ASSERT_EQ(leading.size(), 4u);
  EXPECT_EQ(leading.back(), "M");
  for (const char* n : {"G", "A", "B"}) EXPECT_NE(std::find(leading.begin(), leading.end(), n), leading.end()) << n;
  std::vector<std::string> behindG = Names(s.devicesBehind["G"]);
  // Sorted because the test does not fix the order in which C and D wait.
  std::sort(behindG.begin(), behindG.end());
  EXPECT_EQ(behindG, (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(Names(s.managerGateways), (std::vector<std::string>{"G"}));
  for (const char* n : {"G", "A", "B", "M", "C", "D"}) EXPECT_TRUE(HasRecord(n)) << n;
}

TEST_F(Order, UninstalledDeviceInFrontOfTheManagerMakesEveryDeviceUnreachable) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* off = AddDevice("off", "127.0.0.2");
  off->SetInstalled(0);
  // Unlike T in the test above, which is also uninstalled but transparent, this device has its
  // mode cleared and so blocks the path. B is not behind it, yet is dropped too, because the
  // manager itself is.
  off->ClearMode();
  AddDevice("A", "127.0.0.3", ModelZeph3, ItemOf(off));
  AddDevice("B", "127.0.0.4");
  ManagerUnder(ItemOf(off));
  Records();
  CSendInterrogationsBeforeUpdate::OrderDevices(&params);
  EXPECT_TRUE(GetUpdateRunState().firstPass.IsEmpty());
  EXPECT_TRUE(GetUpdateRunState().leadingDevices.empty());
}

TEST_F(UpdateRun, GatewayRunReleasesTheDevicesBehindAfterTheLeadingOnes) {
  ASSERT_TRUE(OpenCard());
  GetUpdateRunState().leadingReleaseDelayMs = 200;
  CZephDevice* g = AddDevice("G", "127.0.0.2");
  AddDevice("A", "127.0.0.3", ModelZeph3, ItemOf(g));
  AddDevice("C", "127.0.0.4");
  CXelTreeItem* m = ItemOf(GetLocalManager(1));
  topology->DetachChild(m);
  ItemOf(g)->AddChild(m->GetObject());
  delete m;
  StartSim({{"127.0.0.2"}, {"127.0.0.3"}, {"127.0.0.4"}});
  RunAll();
  for (const char* n : {"G", "A", "C"}) EXPECT_EQ(RowState(n), kTaskStateCompleted) << n;
  EXPECT_EQ(SucceededDevices.size(), 3u);
}

TEST_F(UpdateRun, UpdateAtJobPostedToTheDelegateThreadSendsWithItsActivationTime) {
  ASSERT_TRUE(OpenCard());
  CZephDevice* d = AddDevice("zeph-at", "127.0.0.2", ModelZeph3);
  d->SetSoftwareVersion("04.06.01");
  StartSim({{"127.0.0.2", "04.06.01"}});
  GetDocumentValues().updateAtDate = 0;  // "now"
  std::vector<std::pair<win::WPARAM, win::LPARAM>> answers;
  win::HWND window = win::CreateMessageWindow([&](win::HWND h, unsigned msg, win::WPARAM w, win::LPARAM l) {
    if (msg == WM_UPDATE_AT_CONFIG_ANSWER) answers.push_back({w, l});
    return win::DefWindowProc(h, msg, w, l);
  });
  CQuendalTasks tasks(dialog.get());
  std::list<CVpnDevice*> retry;
  // The posted message carries bare pointers to p and job, both on this stack, so the test must
  // not go on to its end before the answer has come.
  UpdateAtParameters p{&doc->GetClassList(), &tasks, &retry};
  UpdateAtJob job{&tasks, tasks.CreateTask("zeph-at", 0, 100, 1, 1), d, window};
  win::WinThread* thread = d->GetDelegateThread();
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(win::PostThreadMessage(thread->m_nThreadID, WM_DELEGATE_UPDATE_AT, reinterpret_cast<win::WPARAM>(&p),
                                     reinterpret_cast<win::LPARAM>(&job)));
  // The answer reaches the window procedure through this thread's message queue, so the wait has
  // to pump messages itself. Without the dispatch, answers would stay empty until the 20 seconds
  // ran out.
  ASSERT_TRUE(nbx::test::waitFor([&] {
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessage(&msg);
    return !answers.empty();
  }, std::chrono::seconds(20)));
  {
    CComResponse r(answers[0].first);
    EXPECT_EQ(r.ReportCode(), Success) << r.Text();
  }
  EXPECT_EQ(answers[0].second, reinterpret_cast<win::LPARAM>(&job));
  auto got = ReadReceived()["127.0.0.2"];
  // Fatal, since the fourth received object is indexed next.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[3].oid, "128.90.10.0");
  EXPECT_EQ(got[3].bytes, "now");
  EXPECT_EQ(got.back().bytes, std::string("\x03\0\0\0", 4));
  EXPECT_TRUE(retry.empty());
  win::DestroyWindow(window);
  GetDocumentValues().updateAtDate = -1;
}

namespace {

// The run's device lists are shared with the delegate and polling threads: the UI thread's
// additions wait for the threads mutex.
TEST(RunDeviceLists, AnAdditionWaitsForTheThreadsMutex) {
  std::list<CVpnDevice*> failed;
  // The list's own address serves as a distinct, non-null pointer value.
  auto* device = reinterpret_cast<CVpnDevice*>(&failed);  // compared, never read
  std::promise<void> held, release;
  std::thread holder([&] {
    nbx::sending::ThreadsLock lock;
    held.set_value();
    release.get_future().wait();
  });
  // Waits until the holder really owns the mutex; otherwise the adder could get there first and
  // the check below would fail by chance.
  held.get_future().wait();
  std::atomic<bool> added{false};
  std::thread adder([&] {
    nbx::sending::AddUniqueLocked(failed, device);
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Not fatal on purpose of control flow: returning here with two joinable threads would end the
  // whole program in their destructors.
  EXPECT_FALSE(added) << "added while another thread held the mutex";
  release.set_value();
  holder.join();
  adder.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(failed, std::list<CVpnDevice*>{device});
  // The second addition of the same pointer must leave the list at one entry.
  nbx::sending::AddUniqueLocked(failed, device);
  EXPECT_EQ(1u, failed.size()) << "once";
}

}  // namespace
