// The classes computing phase run as the update run runs it, on the task dialog's worker: the
// "Generating classes" task, the probe log after a success, a stop and a failure, and the warnings
// question.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "classes_fixture.h"
#include "app/startup.h"
#include "document/host.h"
#include "platform/tools/tools.h"
#include "platform/win/win.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"

namespace win = nbx::win;

namespace {

// Runs the phase through a real task dialog and checks it from three sides: the code Compute
// returns, the lines Probe reads back from the log file, and the messages left in the dialog or
// the presenter. SetUp needs its order: the base opens the world first, then the probe points and
// log are on before the host that forwards the document's texts to that log is installed.
class ClassesPhaseTest : public ClassesFixture {
 protected:
  void SetUp() override {
    ClassesFixture::SetUp();
    app_.SetProbePoints(1);
    OpenProbeLog();
    probeLogScope_ = std::make_unique<ScopedDocumentHost>(probeLogHost_);
    dialog_.Create();
    dialog_.ShowWindow(true);
    dialog_.Reset();
    // With -1 no update is scheduled, and a successful run then empties the task list. A test that
    // wants to read messages after a success has to set a date first.
    GetDocumentValues().updateAtDate = -1;
  }
  void TearDown() override {
    // Undone in reverse of SetUp: the host scope ends and the probe points go off while the world
    // is still open, since the base's TearDown closes it.
    probeLogScope_.reset();
    app_.SetProbePoints(0);
    ClassesFixture::TearDown();
  }

  // Two devices of a Transport AES domain below the Internet object, each with a system.
  void TwoDevices() {
    CXelTreeItem* dom = Domain("aes", 5);
    for (unsigned n = 1; n <= 2; ++n) {
      CZephDevice* d = Device("d" + std::to_string(n), n);
      CVpnSystem* s = System("s" + std::to_string(n), ip(192, 168, n, 1));
      dom->AddChild(d)->AddChild(s);
      internet_->AddChild(d)->AddChild(s);
      devices_.push_back(d);
    }
  }

  // Runs the phase as a task and returns its code. The lambda captures nothing, so it can reach
  // the parameter block only through a static variable. That variable is assigned on each call,
  // because an initialiser would run once and keep the first test's fixture. The code travels
  // through Execute as unsigned and is cast back here.
  int Compute() {
    static ClassUpdateParams* params;
    params = &params_;
    CQuendalTasks tasks(&dialog_);
    params_.tasks = &tasks;
    const unsigned code = tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
      return static_cast<unsigned>(ComputeDeviceClasses(t, params));
    });
    // The tasks object lives in this call's frame, so the fixture's parameter block must let go of
    // it before the return; tests go on using params_ afterwards.
    params_.tasks = nullptr;
    return static_cast<int>(code);
  }

  // The probe log's texts since the fixture opened it (the time stamps cut off).
  std::vector<std::string> Probe() {
    std::ifstream in(nbx::tools::GetLogDirectory(1, 0) + "/probe.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // The first separator ends the time stamp. The texts contain " - " themselves, as in "phase
      // - generation", so a search from the end would cut into them. The indentation after the
      // separator is kept, because it shows the nesting level the tests compare.
      const auto at = line.find(" - ");
      if (at != std::string::npos) out.push_back(line.substr(at + 3));
    }
    return out;
  }

  CQuendalTasksDialog dialog_{home_.path("logs/"), "Update"};
  std::vector<CZephDevice*> devices_;
  // The document's probe texts go to the application's probe log, as in the console.
  struct ProbeLogHost : CDocumentHost {
    // The leading :: picks the application's global function; without it the call would find this
    // method again and recurse without end. The text is written first and then handed to onText,
    // so a test's hook can look at the dialog at the moment of each text.
    void WriteProbeLog(const std::string& text) override {
      ::WriteProbeLog(text);
      if (onText) onText(text);
    }
    std::function<void(const std::string&)> onText;
  } probeLogHost_;
  // Held by pointer so that the host can be installed late in SetUp and removed early in TearDown,
  // instead of living as long as the fixture object. It is declared after the host it refers to,
  // so it is also destroyed before it.
  std::unique_ptr<ScopedDocumentHost> probeLogScope_;
};

const std::vector<std::string> kOpening = {
    "  BEGIN : classes computing phase",
    "    BEGIN : classes computing phase - generation",
    "      BEGIN : classes computing phase - generation by domain",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The complete log of a good run: each BEGIN has its END, two spaces deeper per level, and the
// ordering comes after both generation steps. The four classes are two per device. The topology
// holds no manager or supervisor, so they come from the domain alone.
TEST_F(ClassesPhaseTest, ASuccessComputesRegistersAndLogsEveryLevel) {
  TwoDevices();
  EXPECT_EQ(kClassesComputed, Compute());
  EXPECT_EQ(Concat(kOpening,
                   {"      END   : classes computing phase - generation by domain",
                    "      BEGIN : classes computing phase - generation out of domain",
                    "      END   : classes computing phase - generation out of domain",
                    "      BEGIN : classes computing phase - ordering", "      END   : classes computing phase - ordering",
                    "    END   : classes computing phase - generation", "  END   : classes computing phase"}),
            Probe());
  EXPECT_EQ(4u, GetSecurityClassCount(&list_));
  std::vector<CVpnDevice*> registered;
  list_.ForEachDevice([&](CVpnDevice* d) {
    registered.push_back(d);
    return 1;
  });
  EXPECT_EQ((std::vector<CVpnDevice*>{devices_[0], devices_[1]}), registered);
  EXPECT_EQ(0, static_cast<int>(dialog_.GetTasksCounts())) << "no update is scheduled: the task list is emptied";
  EXPECT_EQ(0, dialog_.IsTaskCompleted());
}

// The "Generating classes" task shows its progress as the phase goes: its 20 steps, the domains'
// requests up to the 13th, one for each later step, all of them at the end.
TEST_F(ClassesPhaseTest, TheTaskShowsItsStepsAsThePhaseGoes) {
  TwoDevices();
  std::map<std::string, unsigned> progress;  // by probe text, the task's steps when it was written
  probeLogHost_.onText = [&](const std::string& text) {
    // The count is tested first, so record 0 is read only when a task exists. A text written with
    // an empty list would leave no entry, so the full map expected below also proves that the task
    // is there from the first text to the last.
    if (const QuendalTaskRecord* r = dialog_.GetTasksCounts() ? dialog_.Sheet().m_tasks.GetRecord(0) : nullptr) {
      progress[text] = r->progress;
      EXPECT_EQ(20u, r->total);
    }
  };
  EXPECT_EQ(kClassesComputed, Compute());
  // The hook refers to the local map, so it is taken off before the test returns and the map goes
  // away.
  probeLogHost_.onText = nullptr;
  // Each value is the count at the moment the text was written, so a step finished after a text
  // shows up at the next one: 15 when the work out of domain ends, 16 when the ordering begins.
  // The last text sees 19, so the twentieth step falls after it.
  EXPECT_EQ((std::map<std::string, unsigned>{
                {"  BEGIN : classes computing phase", 0},
                {"    BEGIN : classes computing phase - generation", 0},
                {"      BEGIN : classes computing phase - generation by domain", 0},
                {"      END   : classes computing phase - generation by domain", 15},
                {"      BEGIN : classes computing phase - generation out of domain", 15},
                {"      END   : classes computing phase - generation out of domain", 15},
                {"      BEGIN : classes computing phase - ordering", 16},
                {"      END   : classes computing phase - ordering", 16},
                {"    END   : classes computing phase - generation", 19},
                {"  END   : classes computing phase", 19},
            }),
            progress);
}

TEST_F(ClassesPhaseTest, AClassLimitFailsThePhaseWithTheLimitMessage) {
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* morl = Device("morl", 1, ModelMorl);
  CZephDevice* other = Device("other", 2);
  CXelTreeItem* mi = dom->AddChild(morl);
  CXelTreeItem* oi = dom->AddChild(other);
  // Each device wants its own 60 systems and the 60 of the other, 120 classes, while the Morl
  // model takes 100.
  for (unsigned i = 0; i < 60; ++i) {
    mi->AddChild(System("a" + std::to_string(i), ip(192, 168, 1, i + 1)));
    oi->AddChild(System("b" + std::to_string(i), ip(192, 168, 2, i + 1)));
  }
  EXPECT_EQ(kClassesFailed, Compute());
  // A failure closes the two inner levels but skips the steps out of domain, the ordering and the
  // outermost END, which is how the log tells it from a success.
  EXPECT_EQ(Concat(kOpening, {"      END   : classes computing phase - generation by domain",
                              "    END   : classes computing phase - generation"}),
            Probe());
  EXPECT_EQ(1, dialog_.IsTaskCompleted());
  ASSERT_EQ(1, static_cast<int>(dialog_.GetTasksCounts()));
  CQuendalTasks tasks(&dialog_);
  EXPECT_EQ("Generating classes", tasks.GetTaskLabel(0));
  unsigned info = 0, warnings = 0, errors = 0;
  dialog_.GetLevelCounts(0, info, warnings, errors);
  EXPECT_EQ(1u, errors);
  dialog_.SelectMessages(0);
  auto& messages = dialog_.Sheet().m_messages.List();
  ASSERT_EQ(1, messages.GetItemCount());
  // The limit is told twice with different texts: a general one kept in the task, and one for the
  // presenter that names the device and its limit.
  EXPECT_EQ("Number of classes to generate exceeds maximum allowed.", messages.GetItemText(0, 0));
  ASSERT_EQ(1u, state_.presenter.messages().size());
  EXPECT_EQ("Number of classes to compute for device \"morl\" exceeds maximum allowed (100).",
            state_.presenter.messages()[0].text);
}

TEST_F(ClassesPhaseTest, AStopDuringTheDomainThreadsCancelsTheRun) {
  TwoDevices();
  bool pressed = false;
  // The phase asks for the thread limit while it runs, which gives the test a fixed moment inside
  // the domain step. The flag keeps later requests from pressing again. The phase runs on the
  // worker, so the press is sent to the dialog's own UI thread.
  host_.onThreadLimit = [&] {
    if (pressed) return;
    pressed = true;
    win::SendToThread(win::UiThreadId(), [&] {
      dialog_.EnableStop(1);
      dialog_.OnStop();
    });
  };
  EXPECT_EQ(kClassesCancelled, Compute());
  host_.onThreadLimit = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_EQ(Concat(kOpening, {"      END   : classes computing phase - generation by domain",
                              "    END   : classes computing phase - generation"}),
            Probe());
  EXPECT_EQ(1, dialog_.IsTaskCompleted());
  // The domain has just four requests, too few to reach a point between two batches, so its
  // classes are in the registry although the run is reported as cancelled.
  EXPECT_EQ(4u, GetSecurityClassCount(&list_)) << "the domain threads ran to their end";
}

// Stop is pressable in the step, and a domain of many requests ends between two batches of them
// instead of running to its end: the task cancelled with the stop's text, no class applied.
TEST_F(ClassesPhaseTest, AStopEndsADomainOfManyRequestsBetweenTwoBatches) {
  CXelTreeItem* dom = Domain("aes", 5);
  for (unsigned n = 1; n <= 2; ++n) {
    CZephDevice* d = Device("d" + std::to_string(n), n);
    CXelTreeItem* inDomain = dom->AddChild(d);
    CXelTreeItem* inTopology = internet_->AddChild(d);
    for (unsigned i = 0; i < 2100; ++i) {  // 8,400 requests: two batches and more
      // The two last bytes keep the 2,100 systems of a device apart, since Create answers an
      // existing system for a known range. For example i = 0 gives 10.n.0.1 and i = 2099 gives
      // 10.n.8.100. Each system makes a request on both devices, hence 2 x 2,100 x 2 = 8,400.
      CVpnSystem* s = System("s" + std::to_string(n) + "-" + std::to_string(i), ip(10, n, i / 250, 1 + i % 250));
      inDomain->AddChild(s);
      inTopology->AddChild(s);
    }
  }
  bool pressed = false;
  host_.onThreadLimit = [&] {
    if (pressed) return;
    pressed = true;
    // EnableStop is not called here on purpose: the cancelled result then shows that the step
    // itself made Stop pressable.
    win::SendToThread(win::UiThreadId(), [&] { dialog_.OnStop(); });  // a disabled Stop stops nothing
  };
  EXPECT_EQ(kClassesCancelled, Compute());
  host_.onThreadLimit = nullptr;
  EXPECT_TRUE(pressed);
  EXPECT_EQ(0u, GetSecurityClassCount(&list_)) << "the domain's requests were not applied";
  ASSERT_EQ(1, static_cast<int>(dialog_.GetTasksCounts()));
  EXPECT_EQ(kTaskStateCancelled, dialog_.Sheet().m_tasks.GetTaskState(0));
  dialog_.SelectMessages(0);
  auto& messages = dialog_.Sheet().m_messages.List();
  ASSERT_EQ(1, messages.GetItemCount());
  EXPECT_EQ("Class generation stopped by the user.", messages.GetItemText(0, 0));
}

// The stop comes before the task starts, so the phase function writes no text and registers no
// class, while the task stays listed. The code is still kClassesComputed, so here the empty log
// and registry are what show that nothing ran.
TEST_F(ClassesPhaseTest, AStopBeforeThePhaseLeavesTheTaskCreatedButNotRun) {
  TwoDevices();
  dialog_.EnableStop(1);
  dialog_.OnStop();
  EXPECT_EQ(kClassesComputed, Compute());
  EXPECT_TRUE(Probe().empty());
  EXPECT_EQ(1, static_cast<int>(dialog_.GetTasksCounts()));
  EXPECT_EQ(0u, GetSecurityClassCount(&list_));
}

TEST_F(ClassesPhaseTest, TooManyPortListsAskWhetherToGoOn) {
  TwoDevices();
  // The system created last is s2, behind d2, so d1 reaches it as a peer's system and d1's port
  // lists are the ones that overflow.
  CVpnSystem* wide = GetConfigSystemList()->back();
  for (std::uint16_t p = 0; p < 130; ++p) wide->GetPortFilter().AddUnique(static_cast<std::uint16_t>(2000 + p));
  for (int answer : {nbx::ui::kIdNo, nbx::ui::kIdYes}) {
    // Both answers run on one fixture, so classes, tasks and recorded messages are cleared in
    // between; otherwise the second round would count the first one's message too. The answer is
    // queued before Compute, because the question comes up during the run.
    Empty();
    dialog_.Reset();
    state_.presenter.clear();
    state_.presenter.answerMessages({answer});
    EXPECT_EQ(answer == nbx::ui::kIdYes ? kClassesComputed : kClassesCancelled, Compute());
    ASSERT_EQ(1u, state_.presenter.messages().size());
    EXPECT_EQ("1 warning(s) occured during class generation.\n\nDo you want to continue?",
              state_.presenter.messages()[0].text);
    EXPECT_EQ(0, list_.GetDevicePortGroupCount(devices_[0])) << "the device's port lists are dropped";
  }
}

TEST_F(ClassesPhaseTest, AllowedAndForbiddenPortsOfOneClassWarnWithPaddedAddresses) {
  CXelTreeItem* dom = Domain("aes", 5);
  CZephDevice* d1 = Device("d1", 1);
  CZephDevice* e1 = Device("e1", 2);
  CZephDevice* e2 = Device("e2", 3);
  CVpnSystem* own = System("own", ip(192, 168, 1, 1));
  CVpnSystem* allowed = System("allowed", ip(192, 168, 50, 0), 0xFFFFFF00);
  // A second system of the same range (Create would answer the first).
  auto* forbidden = new CVpnSystem("forbidden", ip(192, 168, 50, 0), 0xFFFFFF00, 1, 0);
  allowed->GetPortFilter().AddUnique(80);
  forbidden->GetPortFilter().AddUnique(25);
  // Zero turns the list into forbidden ports. Seen from d1, e1 and e2 then ask for the same range
  // with opposite kinds of list, and both requests fall into one class.
  forbidden->GetPortFilter().allowed = 0;
  dom->AddChild(d1)->AddChild(own);
  dom->AddChild(e1)->AddChild(allowed);
  dom->AddChild(e2)->AddChild(forbidden);
  state_.presenter.answerMessages({nbx::ui::kIdYes});
  GetDocumentValues().updateAtDate = 1900000000;  // a scheduled update keeps the task list
  EXPECT_EQ(kClassesComputed, Compute());
  GetDocumentValues().updateAtDate = -1;
  ASSERT_EQ(1u, state_.presenter.messages().size());
  auto& messages = dialog_.Sheet().m_messages.List();
  std::vector<std::string> texts;
  for (int i = 0; i < messages.GetItemCount(); ++i) texts.push_back(messages.GetItemText(i, 0));
  EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(),
                                   "Cannot merge forbidden and allowed port lists for class (192.168.050.000, "
                                   "000.000.000.255) in device \"d1\" (010.001.000.004)."));
  std::vector<std::string> names;
  ASSERT_EQ(1, list_.GetClassPortGroups(list_.FindClass(d1, allowed->GetAddress(), allowed->GetInverseMask()), names));
  EXPECT_EQ(1u, names.size()) << "the class keeps its first ports";
}

}  // namespace
