/*
 * Builds, titles and shows a CQuendalTasksDialog in the fixture's constructor, then gives tests
 * its texts, buttons and two lists and simulates a click on a column header. The list references
 * point into the dialog, so they must not outlive the fixture.
 */
#pragma once
// A task dialog made and shown for one test, and access to its controls by id.
#include <QApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <string>

#include "platform/testing/fixture.h"
#include "platform/testing/gui.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/presenter.h"
#include "quendaltask/tasksdialog.h"
#include "quendaltask/taskspages.h"

namespace qtest {

struct DialogFixture {
  explicit DialogFixture(const std::string& folder, const std::string& prefix = "Update")
      : dialog(folder, prefix) {
    dialog.Create();
    dialog.SetWindowText(prefix);
    dialog.ShowWindow(true);
  }
  QPushButton* button(int id) { return nbx::test::findControl<QPushButton>(&dialog, id); }
  std::string text(int id) { return dialog.GetDlgItemText(id); }
  nbx::ui::ListCtrl& tasks() { return dialog.Sheet().m_tasks.List(); }
  nbx::ui::ListCtrl& messages() { return dialog.Sheet().m_messages.List(); }
  // Clicks the middle of the column: a section at 100 that is 60 wide gives x = 130. The viewport
  // gets the click because a header view takes its mouse input there.
  void clickHeader(int column) {
    QHeaderView* h = tasks().header();
    QPoint at(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
  }
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (int i = 0; i < tasks().GetItemCount(); ++i) out.push_back(tasks().GetItemText(i, 0));
    return out;
  }
  CQuendalTasksDialog dialog;
};

}  // namespace qtest
