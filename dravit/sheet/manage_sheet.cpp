/*
 * Edits copies of the scopes' thresholds in a modal dialog and puts them in force only on OK.
 * OnInitDialog copies the live thresholds into m_rows, one row per list entry in the same order.
 * Selecting a scope sends its row to the combo boxes through showRow, and a choice in a box
 * returns to the row through storeCombo. OnOK runs ApplyChanges, which stores the changed rows in
 * the live scopes and writes their files. DravitSheet__Run turns the dialog's result into a return
 * code.
 */
#include "manage_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QThread>

#include <cstdio>
#include <string>
#include <vector>

#include "dravit_detail.h"
#include "platform/ui/layout.h"
#include "platform/ui/presenter.h"

CDravitManageSheet::CDravitManageSheet(QWidget* parent) : Dialog(0, parent) {
  std::vector<std::string> severities;
  // Names are added in order from 0 to 6, so a box's index is the threshold itself: index 3 is
  // DRAVIT_WARNING. showRow and storeCombo rely on this.
  for (int s = DRAVIT_DEBUG; s <= DRAVIT_OFF; ++s) severities.push_back(Dravit__SeverityName(s));
  using namespace nbx::ui::layout;
  build(*this, "Diagnostic reports", column({
                   row({
                       listBox(dravit::IDC_SCOPES).grow(1),
                       column({
                           group("Severity of the scope",
                                 {form({field("Records from:", combo(dravit::IDC_SEVERITY).items(severities))})}),
                           group("Destinations",
                                 {form({
                                     field("Log file from:", combo(dravit::IDC_DEST_FILE).items(severities)),
                                     field("Dialog box from:", combo(dravit::IDC_DEST_BOX).items(severities)),
                                 })}),
                           stretch(),
                       }).grow(1),
                   }),
                   label(dravit::IDC_LOG_FOLDER, "", kSelectable),
                   row({stretch(), button(dravit::IDC_OK, "OK", kDefault), button(dravit::IDC_CANCEL, "Cancel")}),
               }));
  m_list = item<QListWidget>(dravit::IDC_SCOPES);
  m_combos[0] = item<QComboBox>(dravit::IDC_SEVERITY);
  m_combos[1 + DRAVIT_DEST_FILE] = item<QComboBox>(dravit::IDC_DEST_FILE);
  m_combos[1 + DRAVIT_DEST_BOX] = item<QComboBox>(dravit::IDC_DEST_BOX);

  // Programmatic changes count as the operator's here, so the signals are taken directly.
  connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { showRow(row); });
  for (int k = 0; k < 1 + DRAVIT_DEST_COUNT; ++k)
    connect(m_combos[k], &QComboBox::currentIndexChanged, this, [this, k](int v) { storeCombo(k, v); });
}

bool CDravitManageSheet::OnInitDialog() {
  m_rows.clear();
  // The rows are emptied first, so a row change signalled by this call finds no valid row in
  // showRow.
  m_list->clear();
  for (SDravit__Severity* s : dravit::detail::Scopes()) {
    Row r{s, {}};
    r.values[0] = s->threshold.load();
    for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) r.values[1 + d] = s->destination[d].load();
    m_rows.push_back(r);
    m_list->addItem(QString::fromUtf8(s->name));
  }
  SetDlgItemText(dravit::IDC_LOG_FOLDER, dravit::detail::LogFolder());
  if (!m_rows.empty()) m_list->setCurrentRow(0);
  // Called directly because an empty list signals no change; row -1 then disables the boxes.
  showRow(m_list->currentRow());
  return Dialog::OnInitDialog();
}

void CDravitManageSheet::showRow(int row) {
  bool valid = row >= 0 && row < static_cast<int>(m_rows.size());
  // setCurrentIndex signals like a choice by the operator; the flag makes storeCombo ignore the
  // values being loaded.
  m_loading = true;
  for (int k = 0; k < 1 + DRAVIT_DEST_COUNT; ++k) {
    m_combos[k]->setEnabled(valid);
    m_combos[k]->setCurrentIndex(valid ? m_rows[row].values[k] : -1);
  }
  m_loading = false;
}

void CDravitManageSheet::storeCombo(int which, int value) {
  int row = m_list->currentRow();
  if (m_loading || value < 0 || row < 0 || row >= static_cast<int>(m_rows.size())) return;
  m_rows[row].values[which] = value;
}

bool CDravitManageSheet::ApplyChanges() {
  std::string failed;
  for (const Row& r : m_rows) {
    bool changed = r.scope->threshold.load() != r.values[0];
    for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) changed = changed || r.scope->destination[d].load() != r.values[1 + d];
    if (!changed) continue;
    r.scope->threshold.store(r.values[0]);
    for (int d = 0; d < DRAVIT_DEST_COUNT; ++d) r.scope->destination[d].store(r.values[1 + d]);
    // The thresholds are stored before saving, so a failed write leaves them in force and only
    // adds the path to the message.
    if (!dravit::detail::SaveDvc(r.scope)) failed += "\n" + dravit::detail::DvcPath(r.scope->name);
  }
  if (failed.empty()) return true;
  nbx::ui::messageBox("The severities are in force but could not be saved in:" + failed,
                      nbx::ui::kMbOk | nbx::ui::kMbIconWarning, "Diagnostic reports");
  return false;
}

void CDravitManageSheet::OnOK() {
  ApplyChanges();
  EndDialog(nbx::ui::kIdOk);
}

// Entry point looked up by Dravit__Manage.
extern "C" DRAVIT_API int DravitSheet__Run(void* parent) {
  // The cast also fails on a null instance or an application without widgets, and then thread() is
  // not called.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    std::fprintf(stderr, "Dravit: the management sheet needs the user-interface thread\n");
    return -1;
  }
  CDravitManageSheet sheet(static_cast<QWidget*>(parent));
  return sheet.DoModal() == nbx::ui::kIdOk ? 1 : 2;
}
