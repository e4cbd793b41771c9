// The mismatch notices of the card installation checks.
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "platform/ui/presenter.h"
#include "rq7300tools/dialogs.h"

namespace {

QLabel* NoticeText(nbx::ui::Dialog* d, const char* text) { return new QLabel(QString::fromUtf8(text), d); }

void ShownField(nbx::ui::Dialog* d, QFormLayout* form, const char* label, int id) {
  auto* e = d->addControl(id, new QLineEdit(d));
  e->setReadOnly(true);
  form->addRow(QString::fromUtf8(label), e);
}

QGroupBox* SlotGroup(nbx::ui::Dialog* d, int id, const char* caption) {
  return d->addControl(id, new QGroupBox(QString::fromUtf8(caption), d));
}

void OnlyOkButton(nbx::ui::Dialog* d, QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* ok = d->addControl(nbx::ui::kIdOk, new QPushButton("OK", d));
  ok->setDefault(true);
  row->addWidget(ok);
  row->addStretch();
  layout->addLayout(row);
}

// Reads the control's caption as built, puts the slot number in place of "%i" and writes it back;
// the caption as built is kept on the control so that a dialog opened again is numbered afresh.
void NumberCaption(nbx::ui::Dialog* d, int id, int slot) {
  QWidget* w = d->GetDlgItem(id);
  if (!w) return;
  QVariant built = w->property("nbxBuiltCaption");
  if (!built.isValid()) w->setProperty("nbxBuiltCaption", QString::fromStdString(d->GetDlgItemText(id)));
  std::string caption = w->property("nbxBuiltCaption").toString().toStdString();
  auto at = caption.find("%i");
  if (at == std::string::npos) return;
  caption.replace(at, 2, std::to_string(slot));
  d->SetDlgItemText(id, caption);
}

}  // namespace

CCdRQ7300IncompatibleDialog::CCdRQ7300IncompatibleDialog(const std::string& installed, const std::string& minimum,
                                                         QWidget* parent)
    : Dialog(14001, parent), m_installed(installed), m_minimum(minimum) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(NoticeText(this, "Incompatible installed Veldmark Software RQ7300  CDRom version. \nExit application."));
  auto* form = new QFormLayout;
  ShownField(this, form, "Installed version", 14000);
  ShownField(this, form, "Minimum expected version", 14001);
  layout->addLayout(form);
  OnlyOkButton(this, layout);
}

void CCdRQ7300IncompatibleDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, 14000, m_installed);
  nbx::ui::DDX_Text(dx, 14001, m_minimum);
}

CSoftRQ7300IncompatibleDialog::CSoftRQ7300IncompatibleDialog(const std::string& loaded, const std::string& expected,
                                                             int slot, QWidget* parent)
    : Dialog(14002, parent), m_loaded(loaded), m_expected(expected), m_slot(slot) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(NoticeText(this,
                         "Loaded RQ7300 card software version incompatible with\ninstalled Veldmark Software "
                         "RQ7300 CDRom. \nExit application."));
  auto* group = SlotGroup(this, 14060, "Slot \"%i\" Status");
  auto* form = new QFormLayout(group);
  ShownField(this, form, "Loaded card version", 14000);
  ShownField(this, form, "Expected card version", 14001);
  layout->addWidget(group);
  OnlyOkButton(this, layout);
}

bool CSoftRQ7300IncompatibleDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  NumberCaption(this, 14060, m_slot);
  return true;
}

void CSoftRQ7300IncompatibleDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, 14000, m_loaded);
  nbx::ui::DDX_Text(dx, 14001, m_expected);
}

CRQ7300CardNotInstalledDialog::CRQ7300CardNotInstalledDialog(const std::string& cip, const std::string& iop,
                                                             const std::string& hardware, const std::string& firmware,
                                                             const std::string& software, int slot, QWidget* parent)
    : Dialog(14003, parent),
      m_cip(cip), m_iop(iop), m_hardware(hardware), m_firmware(firmware), m_software(software), m_slot(slot) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(NoticeText(this, "RQ7300 card not installed.\nExit application."));
  auto* versions = SlotGroup(this, 14059, "Slot \"%i\" RQ7300 card software version");
  auto* versionForm = new QFormLayout(versions);
  ShownField(this, versionForm, "CIP software version", 14000);
  ShownField(this, versionForm, "IOP software version", 14001);
  ShownField(this, versionForm, "Card software version", 14004);
  layout->addWidget(versions);
  auto* status = SlotGroup(this, 14060, "Slot \"%i\" Status");
  auto* statusForm = new QFormLayout(status);
  ShownField(this, statusForm, "Hardware version", 14002);
  ShownField(this, statusForm, "Firmware version", 14003);
  layout->addWidget(status);
  OnlyOkButton(this, layout);
}

bool CRQ7300CardNotInstalledDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  NumberCaption(this, 14059, m_slot);
  NumberCaption(this, 14060, m_slot);
  return true;
}

void CRQ7300CardNotInstalledDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  nbx::ui::DDX_Text(dx, 14000, m_cip);
  nbx::ui::DDX_Text(dx, 14001, m_iop);
  nbx::ui::DDX_Text(dx, 14002, m_hardware);
  nbx::ui::DDX_Text(dx, 14003, m_firmware);
  nbx::ui::DDX_Text(dx, 14004, m_software);
}
