// The system rules dialog on the classes computed for small topologies: the systems offered, the
// rows of a selection (two items of one system, directions that differ, mixed compression, a
// system that no device protects), and "Close" shown by a real update run with Ctrl held, which
// stops the run's Update window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/console.h"
#include "app/frameparts.h"
#include "app/mainframe.h"
#include "classes_fixture.h"
#include "docdialogs/resource.h"
#include "docdialogs/systemrulesdlg.h"
#include "document/classdisplays.h"
#include "platform/testing/gui.h"
#include "platform/ui/frame.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasks.h"
#include "quendaltask/tasksdialog.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows RowsOf(QWidget* dialog) {
  auto* list = nbx::test::control<nbx::ui::ListCtrl>(dialog, IDC_SYSTEM_RULES_LIST);
  Rows out;
  for (int r = 0; list && r < list->GetItemCount(); ++r)
    out.push_back({list->GetItemText(r, 0), list->GetItemText(r, 1), list->GetItemText(r, 2), list->GetItemText(r, 3)});
  return out;
}

std::vector<std::string> SystemsOf(QWidget* dialog) {
  auto* combo = nbx::test::control<QComboBox>(dialog, IDC_SYSTEM_RULES_SOURCE);
  std::vector<std::string> out;
  for (int i = 0; combo && i < combo->count(); ++i) out.push_back(combo->itemText(i).toStdString());
  return out;
}

// Chooses the system as the operator does: the combo box focused, then Down until it shows.
void Choose(QWidget* dialog, const std::string& text) {
  auto* combo = nbx::test::control<QComboBox>(dialog, IDC_SYSTEM_RULES_SOURCE);
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < combo->count() && combo->currentText().toStdString() != text; ++i)
    QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(text, combo->currentText().toStdString());
}

class SystemRulesDialogTest : public ClassesFixture {
 protected:
  // Devices n = 1.. of a domain of that level below the Internet object, device n protecting the
  // systems sn (192.168.n.1).
  CXelTreeItem* Devices(unsigned count, std::uint16_t level = 5) {
    CXelTreeItem* dom = Domain("dom", level);
    for (unsigned n = 1; n <= count; ++n) {
      CZephDevice* d = Device("d" + std::to_string(n), n);
      CVpnSystem* s = System("s" + std::to_string(n), ip(192, 168, n, 1));
      dom->AddChild(d)->AddChild(s);
      internet_->AddChild(d)->AddChild(s);
      devices_.push_back(d);
    }
    return dom;
  }
  void Compute() { ASSERT_EQ(1, RunClassesComputingPhase(&params_, nullptr)); }

  // The dialog shown modal; `script` runs once it shows, then "Send" is pressed.
  int Show(const std::function<void(QWidget*)>& script) {
    CSystemRulesDialog dialog(&list_);
    return nbx::test::driveModals([&] { return dialog.DoModal(); },
                                  {[&](QWidget* w) {
                                    script(w);
                                    nbx::test::control<QPushButton>(w, nbx::ui::kIdOk)->click();
                                  }});
  }

  std::vector<CZephDevice*> devices_;
};

TEST_F(SystemRulesDialogTest, AnEmptyRegistryOffersNoSystemAndNoRow) {
  Devices(2);
  int shown = 0;
  EXPECT_EQ(nbx::ui::kIdOk, Show([&](QWidget* w) {
              ++shown;
              EXPECT_TRUE(SystemsOf(w).empty());
              EXPECT_TRUE(RowsOf(w).empty());
              auto* list = nbx::test::control<nbx::ui::ListCtrl>(w, IDC_SYSTEM_RULES_LIST);
              ASSERT_EQ(4, list->GetColumnCount());
              const std::pair<const char*, int> columns[] = {{"Destination", 80}, {"Address", 95}, {"Security", 75},
                                                             {"Compress", 61}};
              for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(columns[c].first, list->GetColumnText(c));
                // The template's width, widened where the heading needs more.
                EXPECT_LE(columns[c].second, list->GetColumnWidth(c));
              }
              EXPECT_EQ("System security rules", w->windowTitle().toStdString());
            }));
  EXPECT_EQ(1, shown);
}

TEST_F(SystemRulesDialogTest, EachSystemOnceAndTheRowsOfTheChosenOne) {
  Devices(3);
  // A second system of s1's range whose name differs only in case: its text begins as s1's does.
  new CVpnSystem("S1", ip(192, 168, 1, 1), 0xFFFFFFFF, 1, 0);
  // The broadcast system stands for the classes of address 0; "none" has no class anywhere.
  new CVpnSystem("all", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0);
  new CVpnSystem("none", ip(172, 16, 9, 9), 0xFFFFFFFF, 1, 0);
  Compute();
  auto* zero = new CVpnClass;
  zero->side = 'B';
  list_.AppendDeviceClass(devices_[2], zero);
  Show([&](QWidget* w) {
    EXPECT_EQ((std::vector<std::string>{"s1 (192.168.1.1)", "s2 (192.168.2.1)", "s3 (192.168.3.1)",
                                        "all (255.255.255.255)"}),
              SystemsOf(w));
    EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Transport AES", "no"}, {"s3", "192.168.3.1", "Transport AES", "no"}}),
              RowsOf(w));
    Choose(w, "s3 (192.168.3.1)");
    EXPECT_EQ((Rows{{"s1", "192.168.1.1", "Transport AES", "no"}, {"s2", "192.168.2.1", "Transport AES", "no"}}),
              RowsOf(w));
  });
}

TEST_F(SystemRulesDialogTest, ASystemUnderTwoDevicesGivesOneSetOfRows) {
  CXelTreeItem* dom = Devices(2);
  CZephDevice* d3 = Device("d3", 3);
  CVpnSystem* s1 = GetConfigSystemList()->front();
  dom->AddChild(d3)->AddChild(s1);
  internet_->AddChild(d3)->AddChild(s1);
  Compute();
  ASSERT_EQ(2u, s1->GetTreeItems(topology_)->size());
  // From either item: s2 once, and s1 behind the other device.
  Show([&](QWidget* w) {
    Choose(w, "s1 (192.168.1.1)");
    EXPECT_EQ((Rows{{"s1", "192.168.1.1", "Transport AES", "no"}, {"s2", "192.168.2.1", "Transport AES", "no"}}),
              RowsOf(w));
  });
}

TEST_F(SystemRulesDialogTest, DirectionsThatDifferShowUnknown) {
  Devices(2);
  Compute();
  // The second device's classes between the two systems raised to Tunnel AES.
  CVpnSystem* s1 = GetConfigSystemList()->front();
  CVpnSystem* s2 = GetConfigSystemList()->back();
  for (CVpnSystem* s : {s1, s2}) {
    CVpnClass* c = list_.FindClass(devices_[1], s->GetAddress(), s->GetInverseMask());
    ASSERT_NE(nullptr, c);
    c->security = 7;
  }
  Show([&](QWidget* w) {
    EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Unknown", "no"}}), RowsOf(w));
    Choose(w, "s2 (192.168.2.1)");
    EXPECT_EQ((Rows{{"s1", "192.168.1.1", "Unknown", "no"}}), RowsOf(w));
  });
}

TEST_F(SystemRulesDialogTest, CompressionOnBothSidesIsYesOnOneSideUnknown) {
  Devices(2);
  devices_[0]->m_compression = 1;  // the classes of both devices towards it compress
  Compute();
  Show([&](QWidget* w) { EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Transport AES", "yes"}}), RowsOf(w)); });
  list_.ForEachEntryOfKey(devices_[1], [](CVpnClassList::Key, CVpnClass* c) {
    c->compress = 0;
    return 1;
  });
  Show([&](QWidget* w) { EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Transport AES", "unknown"}}), RowsOf(w)); });
}

// free1 lies below d1 in its domain but below no device in the topology; free2 lies in the domain
// itself.
TEST_F(SystemRulesDialogTest, ASystemWithoutADeviceReachesItsDomainNeighboursAndTheProtectedSystems) {
  CXelTreeItem* dom = Devices(2);
  CVpnSystem* free1 = System("free1", ip(172, 16, 0, 1));
  CVpnSystem* free2 = System("free2", ip(172, 16, 0, 2));
  dom->GetChildren().front()->AddChild(free1);
  dom->AddChild(free2);
  internet_->AddChild(free1);
  internet_->AddChild(free2);
  Compute();
  Show([&](QWidget* w) {
    Choose(w, "free1 (172.16.0.1)");
    // d2's class towards free1 meets the protected systems of every device walked so far: d1's s1
    // and free1 (the per-system lists are kept across the devices), and its own s2.
    EXPECT_EQ((Rows{{"free2", "172.16.0.2", "Forward", "no"},
                    {"s1", "192.168.1.1", "Transport AES", "no"},
                    {"free1", "172.16.0.1", "Transport AES", "no"},
                    {"s2", "192.168.2.1", "Transport AES", "no"}}),
              RowsOf(w));
  });
}

// s1 in a Transport AES domain with s2 and s3 (d3 compresses) and in a Tunnel AES one with a subnet.
TEST_F(SystemRulesDialogTest, PictureOfASampleTopology) {
  Devices(3);
  CXelTreeItem* tunnel = Domain("tunnel", 7);
  CZephDevice* d4 = Device("d4", 4);
  CVpnSystem* web = System("web", ip(192, 168, 4, 0), 0xFFFFFF00);
  tunnel->AddChild(d4)->AddChild(web);
  tunnel->AddChild(devices_[0])->AddChild(GetConfigSystemList()->front());
  internet_->AddChild(d4)->AddChild(web);
  devices_[2]->m_compression = 1;
  Compute();
  Show([&](QWidget* w) {
    EXPECT_EQ(4u, SystemsOf(w).size());
    EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Transport AES", "no"},
                    {"s3", "192.168.3.1", "Transport AES", "yes"},
                    {"web", "192.168.4.0", "Tunnel AES", "no"}}),
              RowsOf(w));
    const std::string folder = nbx::test::buildDir() + "/artifacts/document_dialogs_tests";
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(nbx::ui::renderToPng(w, folder + "/system-rules.png"));
  });
}

// The console's displays installed, Ctrl held as the phase starts: the dialog comes up at the end
// of the computation run on the Update window's worker, made ready as the update commands make it;
// "Send" lets the run go on, "Close" stops that window's run.
TEST_F(SystemRulesDialogTest, SendLetsTheUpdateRunGoOnCloseStopsIt) {
  CConsoleInstallation console;  // the dialog reaches the Update window through the shell
  Devices(2);
  QWidget frame;
  ASSERT_TRUE(CreateTaskWindows(&frame));
  CQuendalTasksDialog* update = GetUpdateTasksDialog();
  ASSERT_NE(nullptr, update);
  update->ShowWindow(true);
  InstallClassDisplays();
  GetDocumentValues().updateAtDate = -1;

  static ClassUpdateParams* params;
  params = &params_;
  for (int button : {nbx::ui::kIdOk, nbx::ui::kIdCancel}) {
    Empty();
    update->Reset();
    update->ResetCompletedTasks();
    update->EnableStop(1);
    CQuendalTasks tasks(update);
    params_.tasks = &tasks;
    QTest::keyPress(update, Qt::Key_Control, Qt::ControlModifier);
    Rows rows;
    unsigned code = 99;
    nbx::test::driveModals(
        [&] {
          code = tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
            return static_cast<unsigned>(ComputeDeviceClasses(t, params));
          });
          return 0;
        },
        {[&](QWidget* w) {
          rows = RowsOf(w);
          EXPECT_FALSE(update->IsStopped());
          nbx::test::control<QPushButton>(w, button)->click();
        }});
    QTest::keyRelease(update, Qt::Key_Control);
    params_.tasks = nullptr;
    EXPECT_EQ(static_cast<unsigned>(kClassesComputed), code);
    EXPECT_EQ((Rows{{"s2", "192.168.2.1", "Transport AES", "no"}}), rows);
    EXPECT_EQ(button == nbx::ui::kIdCancel, update->IsStopped() != 0) << "button " << button;
  }
  SetClassDisplays(nullptr);
  DestroyTaskWindows();
}

// Without Ctrl, or with Shift as well, the same run shows no rules dialog.
TEST_F(SystemRulesDialogTest, NoRulesDialogWithoutCtrlOrWithShift) {
  Devices(2);
  InstallClassDisplays();
  CQuendalTasksDialog dialog(home_.path("logs/"), "Update");
  dialog.Create();
  dialog.ShowWindow(true);
  static ClassUpdateParams* params;
  params = &params_;
  for (Qt::KeyboardModifiers held : {Qt::KeyboardModifiers(), Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier)}) {
    Empty();
    dialog.Reset();
    CQuendalTasks tasks(&dialog);
    params_.tasks = &tasks;
    if (held) QTest::keyPress(&dialog, Qt::Key_Shift, held);
    int modals = 0;
    nbx::test::forEachModal(
        [&] {
          tasks.Execute(0, [](CQuendalTasks* t, std::int32_t) -> unsigned {
            return static_cast<unsigned>(ComputeDeviceClasses(t, params));
          });
        },
        [&](QWidget*) { ++modals; });
    if (held) QTest::keyRelease(&dialog, Qt::Key_Shift, Qt::NoModifier);
    params_.tasks = nullptr;
    EXPECT_EQ(0, modals);
    EXPECT_EQ(4u, GetSecurityClassCount(&list_)) << "the classes were computed";
  }
  SetClassDisplays(nullptr);
}

}  // namespace
