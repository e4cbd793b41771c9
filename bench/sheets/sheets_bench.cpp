// The two program-wide operations on the objects' windows (refresh them all, close them all) with 50
// device sheets open among 100, 1,000 and 5,000 devices, beside the model's plain walk of the same
// lists; then a ZEPH sheet opened on its supervisors page with 10, 100 and 1,000 supervisors (each
// looked up by prefix before it is added) beside a plain fill of the same control; then how each
// grows.
#include <QApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/frameparts.h"
#include "app/quendalapp.h"
#include "bench_main.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/manager.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/ui/check_list.h"
#include "rq7300tools/rq7300tools.h"
#include "sheets/objectwindows.h"
#include "sheets/resource.h"
#include "sheetsdlg/devicesheets.h"

namespace {

// Measures refreshing and closing the windows of many objects, and opening one device's sheet on a
// page with a long list, each against a plain loop over comparable data. The device benchmarks
// hold the number of open sheets at this constant while the device count grows, so growth comes
// from the objects without a window. PlainWalk serves both as the timed peer and as the check that
// sheets really opened or closed. setUp must have made the console and installed the device sheets
// before a benchmark runs, and tearDown undoes that.
constexpr int kOpenSheets = 50;

// Owns the devices; the program's device list holds only raw pointers to them.
struct Devices {
  std::vector<std::unique_ptr<CZephDevice>> devices;
  explicit Devices(int n) {
    for (int i = 0; i < n; ++i) {
      auto d = std::make_unique<CZephDevice>();
      d->SetName("zeph" + std::to_string(i));
      d->SetDeviceModel(ModelZeph3);
      const std::uint32_t base = 0x0A000000u + static_cast<std::uint32_t>(i) * 8;
      d->SetIpAddress(base + 1);
      d->SetIpMask(0xFFFFFFF8u);
      d->SetInterfaceBAddress(base + 0x00800002u);  // a subnet of its own: a router
      d->SetInterfaceBMask(0xFFFFFFF8u);
      d->SetIpsecAddress(base + 3);
      d->SetAdminAddress(base + 4);
      d->SetSupervisionAddress(base + 5);
      d->SetAuditAddress(base + 6);
      d->SetInstalled(1);
      // Added only when not already listed: a device listed twice would have its sheet counted
      // twice by PlainWalk, and the check for 50 would fail.
      if (CZephDevice::List* l = GetZephDeviceList(); std::find(l->begin(), l->end(), d.get()) == l->end())
        l->push_back(d.get());
      devices.push_back(std::move(d));
    }
  }
  // Pending events are run while the devices still exist, since the vector is destroyed only after
  // this body.
  ~Devices() {
    for (auto& d : devices) d->DestroyPropertySheet();
    QApplication::processEvents();
  }
  // Sheets on every (n/50)th device, spread over the list.
  void openSheets() {
    // 100 devices give step 2 and sheets on 0, 2, up to 98; 5,000 give step 100 and a last sheet
    // on 4900. The bound on i / step matters when the division leaves a remainder: 120 devices
    // also give step 2 and would otherwise open 60. Fewer than 50 devices all get a sheet.
    const std::size_t step = std::max<std::size_t>(1, devices.size() / kOpenSheets);
    for (std::size_t i = 0; i < devices.size() && i / step < kOpenSheets; i += step)
      devices[i]->OpenPropertySheet(0, 0, 0);
  }
};

template <class List>
void plainWalk(List* list, long& open) {
  // A list that does not exist counts as empty.
  if (!list) return;
  for (auto* o : *list) open += o->GetPropertySheet() != nullptr;
}

// The same lists the operations walk, in the same order, with nothing done on each object.
long PlainWalk() {
  long open = 0;
  // The root manager is asked for on its own, ahead of the lists, and may be null.
  if (CVpnManager* root = GetRootManager()) open += root->GetPropertySheet() != nullptr;
  plainWalk(GetConfigSubManagerList(), open);
  plainWalk(GetConfigYrtList(), open);
  plainWalk(GetZephDeviceList(), open);
  plainWalk(GetConfigSystemList(), open);
  plainWalk(CVpnQuilGroup::GetList(), open);
  plainWalk(CVpnClientGroup::GetList(), open);
  plainWalk(CVpnClient::GetList(), open);
  plainWalk(GetDomainViewDomainList(), open);
  return open;
}

void BM_RefreshObjectWindows(benchmark::State& state) {
  Devices world(static_cast<int>(state.range(0)));
  world.openSheets();
  QApplication::processEvents();
  // The count covers all the walked lists, so a sheet left open on some other object there would
  // also stop the run.
  if (PlainWalk() != kOpenSheets) {
    state.SkipWithError("the sheets did not open");
    return;
  }
  for (auto _ : state) RefreshObjectWindows();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CloseAllObjectWindows(benchmark::State& state) {
  Devices world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Each close leaves nothing to close, so the sheets are opened again before every pass,
    // outside the timing. The events run here also include those left over from the previous
    // close.
    state.PauseTiming();
    world.openSheets();
    QApplication::processEvents();  // the console's loop has run between opening and closing
    state.ResumeTiming();
    CloseAllObjectWindows(1);
  }
  // No events are run after the last close, so the objects must have let go of their sheets by the
  // time the call returns.
  if (PlainWalk() != 0) state.SkipWithError("sheets stayed open");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainObjectWalk(benchmark::State& state) {
  Devices world(static_cast<int>(state.range(0)));
  // The sheets are open here too, so the walk meets the same objects in the same state as the
  // refresh does.
  world.openSheets();
  for (auto _ : state) benchmark::DoNotOptimize(PlainWalk());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

struct Supervisors {
  std::vector<std::unique_ptr<CVpnSupervisor>> systems;
  std::vector<std::string> names;
  explicit Supervisors(int n) {
    for (int i = 0; i < n; ++i) {
      names.push_back("supervisor" + std::to_string(i));
      systems.push_back(std::make_unique<CVpnSupervisor>(names.back(), 0x0B000000u + i, 6, 1));
    }
  }
};

void BM_SupervisorsPageOpen(benchmark::State& state) {
  // Declared before the devices, so the supervisors are destroyed after them.
  Supervisors supervisors(static_cast<int>(state.range(0)));
  Devices world(1);
  CZephDevice* d = world.devices.front().get();
  d->SetSnmpSupervisors({supervisors.names.front(), supervisors.names.back()});
  int count = 0;
  for (auto _ : state) {
    {
      CZephDevicePropertySheet sheet(d, nullptr, 0);
      sheet.Create(nullptr);
      // A refused page sets -1, and the test below keeps it there, so a later pass that succeeds
      // cannot hide the failure.
      if (!sheet.SetActivePage(&sheet.m_supervisorsPage)) count = -1;
      if (auto* list = sheet.m_supervisorsPage.item<nbx::ui::CheckListBox>(IDC_SUPERVISORS_LIST))
        count = count < 0 ? count : list->GetCount();
    }
    // The sheet's destruction at the brace above is timed; only the events it leaves behind are
    // not.
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  if (count != state.range(0)) state.SkipWithError("not every supervisor was listed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same sheet opened on its first page: what opening costs besides the supervisors' list.
void BM_SheetOpenOnFirstPage(benchmark::State& state) {
  Supervisors supervisors(static_cast<int>(state.range(0)));
  Devices world(1);
  CZephDevice* d = world.devices.front().get();
  for (auto _ : state) {
    {
      CZephDevicePropertySheet sheet(d, nullptr, 0);
      sheet.Create(nullptr);
    }
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  // Counted in supervisors although their page is not activated, so that the rate can be set
  // beside the other two.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainCheckListFill(benchmark::State& state) {
  Supervisors supervisors(static_cast<int>(state.range(0)));
  std::vector<std::string> texts;
  // Built before the timing starts. All the texts share one address, which only gives them a
  // realistic length.
  for (const auto& s : supervisors.systems) texts.push_back(std::string(s->GetName()) + " (11.0.0.1)");
  nbx::ui::CheckListBox list;
  for (auto _ : state) {
    // From the second pass on, this also times clearing the items of the pass before.
    list.ResetContent();
    for (const std::string& t : texts) list.AddString(t, 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

const char* const kDeviceSizes[] = {"100", "1000", "5000"};
const char* const kSupervisorSizes[] = {"10", "100", "1000"};

// Two groups, because the device and supervisor benchmarks are registered with different sizes.
const bool kPeers = [] {
  for (const char* n : kDeviceSizes)
    for (const char* name : {"BM_RefreshObjectWindows/", "BM_CloseAllObjectWindows/"})
      nbx::bench::comparePeer(std::string(name) + n, std::string("BM_PlainObjectWalk/") + n);
  for (const char* n : kSupervisorSizes)
    for (const char* name : {"BM_SupervisorsPageOpen/", "BM_SheetOpenOnFirstPage/"})
      nbx::bench::comparePeer(std::string(name) + n, std::string("BM_PlainCheckListFill/") + n);
  return true;
}();

std::unique_ptr<CQuendalApp> g_console;

}  // namespace

BENCHMARK(BM_RefreshObjectWindows)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloseAllObjectWindows)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainObjectWalk)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
// The page benchmarks print in milliseconds and their peer in microseconds; the items per second
// are unaffected by the unit.
BENCHMARK(BM_SupervisorsPageOpen)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetOpenOnFirstPage)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCheckListFill)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

int nbx::bench::setUp(int&, char**) {
  g_console = std::make_unique<CQuendalApp>();
  g_console->m_strLogin = GetAdministratorLogin();
  RegisterObjectWindowKind(ObjectWindowObjects, &ObjectSheetWindows());
  InstallDeviceSheets({});
  return -1;
}
// Undoes setUp in reverse, with the console released last.
void nbx::bench::tearDown() {
  UninstallDeviceSheets();
  RegisterObjectWindowKind(ObjectWindowObjects, nullptr);
  g_console.reset();
}
// One table for each set of sizes: no supervisor benchmark is registered with 5000, and no device
// benchmark with 10.
void nbx::bench::afterRatios() {
  nbx::bench::printGrowth({"BM_RefreshObjectWindows/", "BM_CloseAllObjectWindows/", "BM_PlainObjectWalk/"},
                          kDeviceSizes, 28);
  nbx::bench::printGrowth({"BM_SupervisorsPageOpen/", "BM_SheetOpenOnFirstPage/", "BM_PlainCheckListFill/"},
                          kSupervisorSizes, 28);
}
