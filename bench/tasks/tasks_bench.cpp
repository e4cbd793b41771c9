// A run over N devices through the task facade (each device: executing, two progress steps, one
// message, completed; the calls carried from the worker to the user-interface thread), and the
// messages of N devices added straight to the dialog, as the run's rate grows with N.
#include <QApplication>

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include "platform/win/qt.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"

namespace {

CQuendalTasksDialog* dialog() {
  static CQuendalTasksDialog* d = [] {
    auto* dlg = new CQuendalTasksDialog("/tmp/", "Update");
    dlg->Create();
    dlg->ShowWindow(true);
    return dlg;
  }();
  return d;
}

unsigned deviceRun(CQuendalTasks* t, std::int32_t n) {
  for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
    t->SetTaskState(i, kTaskStateExecuting);
    t->SetTaskProgress(i, kTaskProgressStep);
    t->SetTaskMessage(i, "Version 06.01.10", kTaskLevelInformation);
    t->SetTaskProgress(i, kTaskProgressStep);
    t->SetTaskState(i, kTaskStateCompleted, "Configuration sent", kTaskLevelSuccess);
  }
  return 0;
}

void BM_RunThroughTheFacade(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CQuendalTasksDialog* d = dialog();
    d->Reset();
    CQuendalTasks tasks(d);
    for (int i = 0; i < n; ++i) tasks.CreateTask("device " + std::to_string(i), 0x0A000000u + i, 50, 2, 0);
    tasks.Execute(n, &deviceRun);
    d->TaskIsCompleted(1);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RunThroughTheFacade)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_MessagesOnTheDialog(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CQuendalTasksDialog* d = dialog();
    d->Reset();
    for (int i = 0; i < n; ++i) d->CreateTask("device " + std::to_string(i), 0, 1, 1, 1);
    for (unsigned i = 0; i < static_cast<unsigned>(n); ++i) {
      d->SetTaskMessage(i, "Version 06.01.10", kTaskLevelInformation);
      d->SetTaskMessage(i, "Configuration sent", kTaskLevelInformation);
      d->SetTaskMessage(i, "Version 06.01.10", kTaskLevelInformation);  // a repeat
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MessagesOnTheDialog)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

void nbx::bench::tearDown() { delete dialog(); }
