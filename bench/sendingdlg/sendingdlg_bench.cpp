// The generated-classes dialog filled for a device of 20,000 classes (each named by a scan of 200
// devices and 2,000 systems that finds none), and the polling dialog's list filled with 5,000
// devices through its filter; beside each, the same texts filled plainly into the same control.
#include <QApplication>
#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "model/classlist.h"
#include "model/system.h"
#include "model/zephdevice.h"
#include "platform/tools/color_list_ctrl.h"
#include "sendingdlg/classlistdlg.h"
#include "sendingdlg/classtexts.h"
#include "sendingdlg/multipledlg.h"

namespace {

// Also the item count of both class benchmarks, so their rates are classes per second.
constexpr int kClasses = 20000;
constexpr int kListDevices = 5000;

// Owns the devices and systems, while the class list holds bare pointers that the destructor
// deletes before emptying it. The two worlds below are never destroyed, so the device pointers in
// the global list stay valid until the process ends.
struct World {
  std::vector<std::unique_ptr<CZephDevice>> devices;
  std::vector<std::unique_ptr<CVpnSystem>> systems;
  CVpnClassList list;
  ~World() {
    list.ForEachEntry([](CVpnClassList::Key, CVpnClass* c) {
      delete c;
      return 1;
    });
    list.RemoveAll();
  }
};

CZephDevice* addDevice(World& w, const std::string& name, std::uint32_t address) {
  auto d = std::make_unique<CZephDevice>();
  d->SetName(name);
  d->SetDeviceModel(ModelZeph3);
  d->SetAdminAddress(address);
  d->SetAuditAddress(address);
  d->SetSupervisionAddress(address);
  d->SetInstalled(1);
  d->SetBaseKeys(CCryptoKey(1), CCryptoKey(2));
  d->SetSlotNumber(0);
  d->SetSerialNumber("SN" + name);
  GetZephDeviceList()->push_back(d.get());
  w.devices.push_back(std::move(d));
  // The local pointer is empty after the move, so the result is read back from the vector.
  return w.devices.back().get();
}

// Built once, on first use, and shared by both class benchmarks, so dialog and plain list show the
// same 20,000 classes.
World& classWorld() {
  static World* w = [] {
    auto* world = new World;
    for (int i = 0; i < 200; ++i) addDevice(*world, "gw" + std::to_string(i), 0x0A000000u + i);
    for (int i = 0; i < 2000; ++i)
      world->systems.push_back(
          std::make_unique<CVpnSystem>(("host" + std::to_string(i)).c_str(), 0x0B000000u + i, 0xFFFFFFFFu, 6, 1));
    CZephDevice* owner = world->devices.front().get();
    for (int i = 0; i < kClasses; ++i) {
      auto* c = new CVpnClass;
      c->address = 0xC0000000u + static_cast<std::uint32_t>(i) * 256;
      c->inverseMask = 0xFF;
      c->security = static_cast<std::uint16_t>(i % 9);
      c->side = "AB2"[i % 3];
      // Side and slot turn together: A goes with -1, B with 0 and 2 with 1. With the security
      // value this makes nine combinations, repeated from the tenth class on.
      c->slot = i % 3 - 1;
      c->AddDomain(1);
      world->list.AppendDeviceClass(owner, c);
    }
    return world;
  }();
  return *w;
}

void BM_ClassListDialogFill(benchmark::State& state) {
  World& w = classWorld();
  CClassListDialog dialog(&w.list, nullptr);
  dialog.Create();
  CZephDevice* owner = w.devices.front().get();
  for (auto _ : state) dialog.ShowDevice(owner);
  state.SetItemsProcessed(state.iterations() * kClasses);
}

void BM_ClassListPlainFill(benchmark::State& state) {
  World& w = classWorld();
  // The texts are made before the timed loop, so the loop measures the control alone, without the
  // name scans.
  std::vector<std::vector<std::string>> rows;
  w.list.ForEachEntryOfKey(w.devices.front().get(), [&](CVpnClassList::Key, CVpnClass* c) {
    rows.push_back(ClassColumnTexts(*c));
    return 1;
  });
  ColorCListCtrl list;
  for (int i = 0; i < ClassColumnCount; ++i) list.InsertColumn(i, "c", nbx::ui::kLvcfmtLeft, 60);
  for (auto _ : state) {
    list.DeleteAllItems();
    for (const auto& texts : rows) {
      // Inserting at the current count appends, and the returned row index places the remaining
      // columns.
      const int row = list.InsertItem(list.GetItemCount(), texts[0]);
      for (int col = 1; col < ClassColumnCount; ++col) list.SetItemText(row, col, texts[col]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kClasses);
}

World& listWorld() {
  static World* w = [] {
    // The class world's devices stay in the program's list: the lists below hold all of them.
    classWorld();
    auto* world = new World;
    // Adds 4,800 devices to the 200 of the class world for 5,000 in all; the 200 here must stay
    // equal to the loop count in classWorld.
    for (int i = 0; i < kListDevices - 200; ++i) addDevice(*world, "dev" + std::to_string(i), 0x0C000000u + i);
    return world;
  }();
  return *w;
}

void BM_PollingDialogListFill(benchmark::State& state) {
  listWorld();
  CMultiplePollingDialog dialog(0, nullptr);
  dialog.Create();
  for (auto _ : state) dialog.FillAllListByFilter();
  state.SetItemsProcessed(state.iterations() * kListDevices);
}

void BM_PollingPlainListFill(benchmark::State& state) {
  listWorld();
  // Converted to QString up front, so the timed loop holds only the clearing and the inserts.
  std::vector<QString> names;
  for (CZephDevice* d : *GetZephDeviceList()) names.push_back(QString::fromStdString(d->GetName()));
  QListWidget list;
  // With sorting on, each addItem looks up its sorted place instead of appending.
  list.setSortingEnabled(true);
  for (auto _ : state) {
    list.clear();
    for (const QString& n : names) list.addItem(n);
  }
  state.SetItemsProcessed(state.iterations() * kListDevices);
}

// Registered without arguments, so the names carry no size suffix and the peer pairs below use
// them bare.
BENCHMARK(BM_ClassListDialogFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassListPlainFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollingDialogListFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollingPlainListFill)->Unit(benchmark::kMillisecond);

const bool kPeers = nbx::bench::comparePeer("BM_ClassListDialogFill", "BM_ClassListPlainFill") &&
                    nbx::bench::comparePeer("BM_PollingDialogListFill", "BM_PollingPlainListFill");

}  // namespace

