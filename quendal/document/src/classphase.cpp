// The classes computing phase of an update run: the domain threads, the rules outside the domains,
// the ordering, the port-list check and the device list, reported as the "Generating classes" task.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/helpers.h"
#include "app/quendalapp.h"
#include "classes_internal.h"
#include "document/classdisplays.h"
#include "document/document.h"
#include "document/host.h"
#include "document/resource.h"
#include "model/clients.h"
#include "model/domain.h"
#include "model/services.h"
#include "model/system.h"
#include "model/vpndevice.h"
#include "platform/ui/presenter.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"

namespace win = nbx::win;

void WriteDocumentProbeLog(const std::string& text) { DocumentHost().WriteProbeLog(text); }

namespace {

// This bounds the threads array, and maxDomainThreads() clamps to it, so the index running cannot
// go past the last slot.
constexpr int kMaxDomainThreads = 12;
constexpr int kMaxPortLists = 15;

// The per-domain threads of the current pass (one phase at a time).
struct DomainThreads {
  // Counts the leading entries of threads in use. waitAll() loops until it reaches zero, so it
  // relies on WaitForMultiThreads lowering it as threads end.
  int running = 0;
  int started = 0;
  // The number of domains in the pass, set before the first start. The start that brings started
  // up to this number does the final wait.
  int domains = 0;
  win::WinThread* threads[kMaxDomainThreads] = {};
} g_domainThreads;

// The argument of one domain thread, allocated by StartDomainGenerationThread and freed by the
// thread itself. The three pointers are borrowed, so what they point to must outlive the thread.
struct DomainRun {
  ClassUpdateParams* params;
  CXelTreeItem* item;
  ClassJournal* journal;
};

// The exit code is 0 on success, otherwise the step number of the rule that failed, the same
// number that rule gives its DomainScope. Standard domains use 2 to 6 and role domains 7 to 9. For
// example, GeneratePeerClasses stands at index 2, so its failure returns 2 + 2 = 4.
win::DWORD DomainGenerationThreadProc(void* p) {
  // The waiter reads the exit code, then deletes the thread object.
  win::CurrentThread()->m_bAutoDelete = false;
  std::unique_ptr<DomainRun> run(static_cast<DomainRun*>(p));
  auto* domain = dynamic_cast<CVpnDomain*>(run->item->GetObject());
  using Rule = int (*)(ClassUpdateParams*, CXelTreeItem*, ClassJournal*);
  static const Rule standard[] = {GenerateSystemClasses, GenerateCascadeClasses, GeneratePeerClasses,
                                  GenerateForwardDomainClasses, GenerateTransitClasses};
  static const Rule role[] = {GenerateRoleServerClasses, GenerateRoleCascadeClasses, GenerateRoleTransitClasses};
  const bool isRole = domain && domain->IsRoleDomain();
  const Rule* rules = isRole ? role : standard;
  const int count = isRole ? 3 : 5;
  const int firstStep = isRole ? 7 : 2;
  // The first rule to fail ends the thread, and the later rules of that domain do not run.
  for (int i = 0; i < count; ++i)
    if (!rules[i](run->params, run->item, run->journal)) return static_cast<win::DWORD>(firstStep + i);
  return 0;
}

// The result stays within 1 to 12: a setting of 0 gives 1, so a pass can still move on, and a
// setting of 20 gives 12.
int maxDomainThreads() { return std::max(1, std::min(GetMaxParallelThreads(), kMaxDomainThreads)); }

// Waits for every running thread; false when one of them failed.
bool waitAll() {
  bool ok = true;
  // The wait stands before "&& ok" so that it still runs after a failure. With the operands
  // swapped, the first failure would short-circuit the call and the loop would spin without
  // waiting.
  while (g_domainThreads.running > 0)
    ok = GetQuendalApp()->WaitForMultiThreads(g_domainThreads.running, g_domainThreads.threads) && ok;
  return ok;
}

// Takes a free slot, or waits for one and tries again. It returns without waiting for the domain's
// result, except on the start of the last domain, which waits for the whole pass. With a limit of
// 4 and 6 domains, four calls return at once, the fifth waits for a slot, and the sixth also
// drains the threads.
int StartDomainGenerationThread(ClassUpdateParams* params, CXelTreeItem* item, ClassJournal* journal) {
  DomainThreads& t = g_domainThreads;
  for (;;) {
    if (t.running < maxDomainThreads()) {
      auto* run = new DomainRun{params, item, journal};
      // The thread is created suspended so that its auto-delete flag is cleared and its slot
      // recorded before it can run and end.
      win::WinThread* thread = BeginThreadOrExit(DomainGenerationThreadProc, run, win::THREAD_PRIORITY_NORMAL, 0,
                                                 win::CREATE_SUSPENDED);
      thread->m_bAutoDelete = false;
      t.threads[t.running++] = thread;
      ++t.started;
      thread->ResumeThread();
      if (t.started < t.domains) return 1;
      return waitAll() ? 1 : 0;
    }
    // A thread failed while this call was waiting for a slot. The others still use the journals
    // and params, so they are drained before the caller gets 0 and destroys the journals.
    if (!GetQuendalApp()->WaitForMultiThreads(t.running, t.threads)) {
      waitAll();
      return 0;
    }
  }
}

// The "Generating classes" task's progress: its 20 steps, shown as the phase goes (never back).
// The standard domains' requests take steps 1 to 12 as they are applied, the role domains' 13, and
// the later steps one each.
// Shown only for the task ComputeDeviceClasses made, on its thread.
constexpr unsigned kDomainSteps = 12;
thread_local const ClassUpdateParams* t_progressOf = nullptr;
// Does nothing unless params is the object registered in t_progressOf on this thread. The domain
// threads see their own null copy, and a run through RunClassesComputingPhase registers nothing.
void showProgress(ClassUpdateParams* params, unsigned step) {
  if (params && params == t_progressOf && params->tasks)
    params->tasks->SetTaskProgress(static_cast<unsigned>(params->taskIndex), step);
}
// Registers params for a scope and clears the pointer on leaving it, also when an exception passes
// through. It resets to null rather than to the earlier value, so scopes must not be nested.
struct ProgressShown {
  explicit ProgressShown(const ClassUpdateParams* params) { t_progressOf = params; }
  ~ProgressShown() { t_progressOf = nullptr; }
};

// One pass over the domains of one kind: their rules on the threads, each recording its requests;
// then the records applied in tree order, so that the result is that of the domains run one after
// another whatever the threads' timing.
int runDomainPass(ClassUpdateParams* params, CXelTreeItem* root, bool roleDomains) {
  DomainThreads& t = g_domainThreads;
  // The counters start from zero for the pass. A started value left over from an earlier pass
  // would trigger the final wait at the wrong domain.
  t = DomainThreads{};
  std::vector<CXelTreeItem*> items;
  for (CXelTreeItem* child : root->GetChildren())
    if (auto* d = dynamic_cast<CVpnDomain*>(child->GetObject()); d && (d->IsRoleDomain() != 0) == roleDomains)
      items.push_back(child);
  t.domains = static_cast<int>(items.size());
  std::vector<std::unique_ptr<ClassJournal, void (*)(ClassJournal*)>> journals;
  // One journal per domain, at the same index as its item, so that two threads do not write to the
  // same record.
  for (CXelTreeItem* item : items) journals.push_back(MakeClassJournal(dynamic_cast<CVpnDomain*>(item->GetObject())));
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!StartDomainGenerationThread(params, items[i], journals[i].get())) return 0;
  // When the loop ends normally, the last start has waited for the threads, so the journals are
  // complete and can be read here without a lock.
  t = DomainThreads{};
  std::size_t total = 0, before = 0;
  for (auto& journal : journals) total += ClassJournalSize(*journal);
  unsigned shown = 0;
  auto progress = [&](std::size_t applied) {
    if (roleDomains || total == 0) return;
    // Spreads the requests over steps 1 to 12. With total 100, before 50 and applied 25, this is 1
    // + 11 * 75 / 100 = 9 in integer arithmetic. Several requests can fall on the same step, so a
    // step is shown when it exceeds the last one shown.
    const auto step = static_cast<unsigned>(1 + (kDomainSteps - 1) * (before + applied) / total);
    if (step > shown) showProgress(params, shown = step);
  };
  for (auto& journal : journals) {
    // A non-zero result means failure here, the reverse of the rules, where 0 does.
    if (ApplyClassJournal(*journal, params, progress) != 0) return 0;
    before += ClassJournalSize(*journal);
    progress(0);
  }
  // Also covers a pass without requests, where the lambda shows nothing: the bar still reaches 12
  // after the standard domains and 13 after the role domains.
  showProgress(params, roleDomains ? kDomainSteps + 1 : kDomainSteps);
  return 1;
}

// Step 4's walks over the domain view.
template <class F>
void forEachBelow(CXelTreeItem* root, F&& f) {
  for (CXelTreeItem* child : root->GetChildren()) {
    f(child);
    forEachBelow(child, f);
  }
}

void clearMarks(CVpnObject* o) {
  o->ClearDomainBitmap();
  o->ClearHighestDomainNumber();
}

// Clears the marks first and sets them afterwards, in separate walks. An object may have several
// items in the tree, and its bits add up over the domains it is found in, so clearing during the
// marking walk could drop a bit already set. Systems and the devices of role domains are cleared
// here but not marked.
void prepareDomainMarks(CXelTreeItem* root) {
  auto isSystem = [](CXelTreeItem* i) { return dynamic_cast<CVpnSystem*>(i->GetObject()) != nullptr; };
  forEachBelow(root, [&](CXelTreeItem* i) {
    if (i->GetObjectTypeCode() == kTypeClientGroup || isSystem(i)) clearMarks(static_cast<CVpnObject*>(i->GetObject()));
  });
  forEachBelow(root, [&](CXelTreeItem* i) {
    if (i->GetObjectTypeCode() == kTypeQuilGroup || isSystem(i)) clearMarks(static_cast<CVpnObject*>(i->GetObject()));
  });
  forEachBelow(root, [&](CXelTreeItem* i) {
    auto* d = dynamic_cast<CVpnDevice*>(i->GetObject());
    if (!d) return;
    CXelTreeItem* di = i->FindAncestorOfType(kTypeDomain, 0);
    auto* domain = di ? dynamic_cast<CVpnDomain*>(di->GetObject()) : nullptr;
    if (domain && domain->IsRoleDomain()) clearMarks(d);
  });
  // An item without a domain above it keeps its cleared marks. The domain's attribute serves both
  // as the bit to set and as the candidate for the highest number.
  auto mark = [](CXelTreeItem* i) {
    CXelTreeItem* di = i->FindAncestorOfType(kTypeDomain, 0);
    auto* domain = di ? dynamic_cast<CVpnDomain*>(di->GetObject()) : nullptr;
    if (!domain) return;
    auto* g = static_cast<CVpnObject*>(i->GetObject());
    g->SetDomainBit(domain->GetDomainAttribute());
    g->RaiseHighestDomainNumber(domain->GetDomainAttribute());
  };
  forEachBelow(root, [&](CXelTreeItem* i) {
    if (i->GetObjectTypeCode() == kTypeQuilGroup) mark(i);
  });
  forEachBelow(root, [&](CXelTreeItem* i) {
    if (i->GetObjectTypeCode() == kTypeClientGroup) mark(i);
  });
}

// Failed and Stopped both end the phase early, but ComputeDeviceClasses reports the first as an
// error and the second as a cancellation.
enum class PhaseOutcome { Done, Failed, Stopped };

PhaseOutcome runPhase(ClassUpdateParams* params, CQuendalTasks* tasks) {
  static const char* const kEndGeneration = "    END   : classes computing phase - generation";
  static const char* const kEndByDomain = "      END   : classes computing phase - generation by domain";
  static const char* const kEndOutOfDomain = "      END   : classes computing phase - generation out of domain";
  const char* inner = nullptr;  // the open level inside the generation
  // Writes the END lines of the levels still open, innermost first, so that an early return closes
  // what was begun inside the generation.
  auto finish = [&](PhaseOutcome outcome) {
    if (inner) WriteDocumentProbeLog(inner);
    WriteDocumentProbeLog(kEndGeneration);
    return outcome;
  };
  // Without a task object the phase cannot be stopped. That is why stop() may use tasks unchecked:
  // it is called after this test has answered true.
  auto stopped = [&] { return tasks && tasks->IsStopped(); };
  auto stop = [&] {
    tasks->TaskIsCompleted(1);
    return finish(PhaseOutcome::Stopped);
  };

  WriteDocumentProbeLog("  BEGIN : classes computing phase");
  WriteDocumentProbeLog("    BEGIN : classes computing phase - generation");
  const ClassDisplayRequest displays = ReadClassDisplayRequest();
  CVpnClassList* list = params->classList;
  list->ClearPortMaps();
  if (stopped()) {
    tasks->TaskIsCompleted(1);
    return PhaseOutcome::Stopped;
  }
  CXelTreeItem* domainRoot = GetDomainViewRootItem();
  CXelTreeItem* topologyRoot = GetTopologyViewRootItem();
  if (domainRoot) prepareDomainMarks(domainRoot);
  if (stopped()) return stop();

  WriteDocumentProbeLog("      BEGIN : classes computing phase - generation by domain");
  inner = kEndByDomain;
  // The domain passes answer 0 for a failure and for a Stop alike, so the Stop flag is read
  // afterwards to tell the two apart.
  if (!GenerateClassesByDomain(params)) {
    if (stopped()) return stop();  // the domains' rules ended on Stop
    if (tasks) tasks->TaskIsCompleted(1);
    return finish(PhaseOutcome::Failed);
  }
  if (stopped()) return stop();
  // Starts at 13, the step the role domains ended on. The tunnel and forward rules show 14 and 15,
  // the rules outside the domains 16, ordering 17, the port lists 18 and the devices 19.
  unsigned step = kDomainSteps + 1;
  for (auto rule : {GenerateTunnelClasses, GenerateForwardObjectClasses}) {
    if (!rule(params, domainRoot)) return finish(PhaseOutcome::Failed);
    showProgress(params, ++step);
    if (stopped()) return stop();
  }
  WriteDocumentProbeLog(kEndByDomain);

  WriteDocumentProbeLog("      BEGIN : classes computing phase - generation out of domain");
  inner = kEndOutOfDomain;
  // With checked false, Stop is not tested after the rule. The client groups are followed by the
  // quil groups, and Stop is tested after the pair.
  struct Step {
    int (*rule)(ClassUpdateParams*, CXelTreeItem*);
    CXelTreeItem* root;
    bool checked;
  };
  const Step steps[] = {
      {GenerateManagerClasses, topologyRoot, true},     {GenerateManagerAccessClasses, topologyRoot, true},
      {GenerateSupervisorClasses, topologyRoot, true},  {GenerateVrrpClasses, topologyRoot, true},
      {RegisterDomainClientGroups, domainRoot, false},  {RegisterDomainQuilGroups, domainRoot, true},
      {RegisterDeviceClientGroups, domainRoot, false},  {RegisterDeviceQuilGroups, domainRoot, true},
      {GenerateTrapSupervisorClasses, topologyRoot, true},
  };
  for (const Step& s : steps) {
    if (!s.rule(params, s.root)) return finish(PhaseOutcome::Failed);
    if (s.checked && stopped()) return stop();
  }
  WriteDocumentProbeLog(kEndOutOfDomain);
  inner = nullptr;
  showProgress(params, ++step);

  WriteDocumentProbeLog("      BEGIN : classes computing phase - ordering");
  // Sorting comes after the last rule has submitted its requests, so that no class is added to a
  // key already in order.
  list->SortAllKeys();
  WriteDocumentProbeLog("      END   : classes computing phase - ordering");
  showProgress(params, ++step);
  if (stopped()) return stop();
  CheckPortListCounts(params);
  showProgress(params, ++step);
  if (stopped()) return stop();
  RegisterClassDevices(params);
  showProgress(params, ++step);
  if (stopped()) return stop();
  WriteDocumentProbeLog(kEndGeneration);
  WriteDocumentProbeLog("  END   : classes computing phase");
  if (displays.classList) GetClassDisplays().ShowClassList(tasks, list);
  if (displays.systemRules) GetClassDisplays().ShowSystemRules(list);
  return PhaseOutcome::Done;
}

}  // namespace

// A missing domain view counts as success. The role domains run after the standard ones have been
// applied, because the DHCP steps of role domains look up classes already in the registry and
// reuse them.
int GenerateClassesByDomain(ClassUpdateParams* params) {
  CXelTreeItem* root = GetDomainViewRootItem();
  if (!root) return 1;
  return runDomainPass(params, root, false) && runDomainPass(params, root, true) ? 1 : 0;
}

// A device with 15 port lists keeps them. One with 16 loses its port lists and a warning is
// reported, but the phase goes on: the callback returns 1 in both cases and so does the function.
int CheckPortListCounts(ClassUpdateParams* params) {
  CVpnClassList* list = params->classList;
  list->ForEachKey([&](CVpnClassList::Key key) {
    auto* device = static_cast<CVpnDevice*>(const_cast<void*>(key));
    const int count = list->GetDevicePortGroupCount(device);
    if (count <= kMaxPortLists) return 1;
    list->RemovePortsOfDevice(device);
    std::string text;
    FormatString4(text, IDS_TOO_MANY_PORT_LISTS_RESET, std::to_string(count), std::to_string(kMaxPortLists),
                  device->GetName(), FormatIpAddress(device->GetMainAddress(), true));
    AddRequestTaskMessage(params, 0, text, kTaskLevelWarning);
    return 1;
  });
  return 1;
}

// Passes the topology's devices to the list whether or not a rule made a class for them.
int RegisterClassDevices(ClassUpdateParams* params) {
  CXelTreeItem* root = GetTopologyViewRootItem();
  if (!root) return 1;
  forEachBelow(root, [&](CXelTreeItem* i) {
    if (auto* d = dynamic_cast<CVpnDevice*>(i->GetObject())) params->classList->AddDevice(d);
  });
  return 1;
}

// Runs the phase without a task line of its own. A null tasks is accepted, and a stop and a
// failure both give 0.
int RunClassesComputingPhase(ClassUpdateParams* params, CQuendalTasks* tasks) {
  return runPhase(params, tasks) == PhaseOutcome::Done ? 1 : 0;
}

int ComputeDeviceClasses(CQuendalTasks* tasks, ClassUpdateParams* params) {
  // Stop stays pressable through the step: the domains' rules and their replay end on it.
  tasks->EnableStop(1);
  tasks->SetMessage(ConsoleText::text(IDS_COMPUTING_DEVICES_CLASSES));
  // Twenty steps of one: (step size, step count).
  const unsigned task = tasks->CreateTask(ConsoleText::text(IDS_GENERATING_CLASSES), 0, 1, 20, kTaskStateNone);
  // Stored before the phase runs, because showProgress() finds the task to update through this
  // index.
  params->taskIndex = static_cast<std::intptr_t>(task);
  if (tasks->IsStopped()) return kClassesComputed;

  tasks->SetTaskState(task, kTaskStateExecuting);
  PhaseOutcome outcome;
  {
    ProgressShown shown(params);
    outcome = runPhase(params, tasks);
  }
  if (outcome != PhaseOutcome::Done) {
    tasks->SetTaskProgress(task, kTaskProgressComplete);
    if (outcome == PhaseOutcome::Stopped) {
      tasks->SetTaskState(task, kTaskStateCancelled, ConsoleText::text(IDS_CLASSES_STOPPED), kTaskLevelWarning);
      return kClassesCancelled;
    }
    tasks->SetTaskState(task, kTaskStateFailed, ConsoleText::text(IDS_CLASS_LIMIT_EXCEEDED), kTaskLevelError);
    return kClassesFailed;
  }
  tasks->SetTaskProgress(task, kTaskProgressComplete);
  tasks->SetTaskState(task, kTaskStateCompleted);
  unsigned information = 0, warnings = 0, errors = 0;
  // A phase that ran to its end can still be refused here: one error fails it, while warnings
  // alone leave the choice to the user, and an answer other than Yes cancels.
  tasks->GetLevelCounts(task, information, warnings, errors);
  if (errors || warnings) {
    tasks->SelectMessages(task);
    if (errors) {
      MessageBoxIdNumberPair(IDS_CLASS_ERRORS_AND_WARNINGS, static_cast<int>(errors), static_cast<int>(warnings));
      return kClassesFailed;
    }
    if (MessageBoxIdNumber(IDS_CLASS_WARNINGS_QUESTION, static_cast<int>(warnings),
                           nbx::ui::kMbYesNo | nbx::ui::kMbIconQuestion) != nbx::ui::kIdYes)
      return kClassesCancelled;
    tasks->SelectTasks();
  }
  if (GetDocumentValues().updateAtDate == -1) tasks->RemoveAllTasks();
  return kClassesComputed;
}
