#include "manage_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <string>

#include "dravit_detail.h"
#include "platform/ui/presenter.h"

namespace {

QComboBox* severityCombo(QWidget* parent) {
  auto* c = new QComboBox(parent);
  for (int s = DRAVIT_DEBUG; s <= DRAVIT_OFF; ++s) c->addItem(QString::fromLatin1(Dravit__SeverityName(s)));
  return c;
}

}  // namespace

CDravitManageSheet::CDravitManageSheet(QWidget* parent) : Dialog(0, parent) {
  SetWindowText("Diagnostic reports");

  m_list = addControl(dravit::IDC_SCOPES, new QListWidget(this));
  m_combos[0] = addControl(dravit::IDC_SEVERITY, severityCombo(this));
  m_combos[1 + DRAVIT_DEST_FILE] = addControl(dravit::IDC_DEST_FILE, severityCombo(this));
  m_combos[1 + DRAVIT_DEST_BOX] = addControl(dravit::IDC_DEST_BOX, severityCombo(this));

  auto* severityBox = new QGroupBox(QStringLiteral("Severity of the scope"), this);
  auto* severityForm = new QFormLayout(severityBox);
  severityForm->addRow(QStringLiteral("Records from:"), m_combos[0]);

  auto* destBox = new QGroupBox(QStringLiteral("Destinations"), this);
  auto* destForm = new QFormLayout(destBox);
  destForm->addRow(QStringLiteral("Log file from:"), m_combos[1 + DRAVIT_DEST_FILE]);
  destForm->addRow(QStringLiteral("Dialog box from:"), m_combos[1 + DRAVIT_DEST_BOX]);

  auto* folder = addControl(dravit::IDC_LOG_FOLDER, new QLabel(this));
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* right = new QVBoxLayout;
  right->addWidget(severityBox);
  right->addWidget(destBox);
  right->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(m_list, 1);
  top->addLayout(right, 1);

  // The standard buttons; their clicks reach OnOK and OnCancel through their ids.
  auto* buttons = new QDialogButtonBox(this);
  addControl(dravit::IDC_OK, buttons->addButton(QDialogButtonBox::Ok));
  addControl(dravit::IDC_CANCEL, buttons->addButton(QDialogButtonBox::Cancel));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(folder);
  layout->addWidget(buttons);

  // Programmatic changes count as the operator's here, so the signals are taken directly.
  connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { showRow(row); });
  for (int k = 0; k < 1 + DRAVIT_DEST_COUNT; ++k)
    connect(m_combos[k], &QComboBox::currentIndexChanged, this, [this, k](int v) { storeCombo(k, v); });
}

bool CDravitManageSheet::OnInitDialog() {
  m_rows.clear();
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
  showRow(m_list->currentRow());
  return Dialog::OnInitDialog();
}

void CDravitManageSheet::showRow(int row) {
  bool valid = row >= 0 && row < static_cast<int>(m_rows.size());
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
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
      QThread::currentThread() != QCoreApplication::instance()->thread()) {
    std::fprintf(stderr, "Dravit: the management sheet needs the user-interface thread\n");
    return -1;
  }
  CDravitManageSheet sheet(static_cast<QWidget*>(parent));
  return sheet.DoModal() == nbx::ui::kIdOk ? 1 : 2;
}
