#include "keys/dialogs/cdromdialog.h"

#include <QComboBox>
#include <QTimer>

#include <algorithm>

#include "keys/keymedia.h"
#include "keys/resource.h"
#include "platform/tools/tools.h"

namespace layout = nbx::ui::layout;

CKeyCdromDialog::CKeyCdromDialog(int templateId, QWidget* parent, std::vector<const char*> identificationFiles)
    : Dialog(templateId, parent), m_files(std::move(identificationFiles)) {
  m_timer = new QTimer(this);
  m_timer->setInterval(static_cast<int>(kDriveTimerPeriodMs));
  QObject::connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

layout::Item CKeyCdromDialog::DriveItems() {
  return layout::column({layout::label("Select CDROM drive"), layout::combo(IDC_CDROM_DRIVE),
                         layout::edit(IDC_CDROM_IDENTIFICATION, layout::kReadOnly)});
}

void CKeyCdromDialog::PrepareDriveControls() {
  if (auto* c = item<QComboBox>(IDC_CDROM_DRIVE)) c->setEditable(true);
}

bool CKeyCdromDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (auto* c = item<QComboBox>(IDC_CDROM_DRIVE)) {
    std::vector<std::string> drives = nbx::tools::GetCdromDrives();
    std::sort(drives.begin(), drives.end());
    for (const std::string& d : drives) c->addItem(QString::fromStdString(d));
    if (!drives.empty()) c->setCurrentIndex(0);
    else c->setEditText({});
  }
  UpdateData(true);
  m_strIdentification = ReadCdromIdentification();
  UpdateData(false);
  return true;
}

void CKeyCdromDialog::DoDataExchange(nbx::ui::DataExchange& dx) {
  Dialog::DoDataExchange(dx);
  nbx::ui::DDX_Text(dx, IDC_CDROM_DRIVE, m_strDrive);
  nbx::ui::DDX_Text(dx, IDC_CDROM_IDENTIFICATION, m_strIdentification);
}

bool CKeyCdromDialog::OnCommand(int id, int code) {
  if (id == IDC_CDROM_DRIVE && code == nbx::ui::kCbnSelChange) {
    OnSelchangeDrive();
    return true;
  }
  if (id == IDC_CDROM_DRIVE && code == nbx::ui::kCbnEditChange) {
    OnEditchangeDrive();
    return true;
  }
  return Dialog::OnCommand(id, code);
}

std::string CKeyCdromDialog::ReadCdromIdentification() {
  if (!m_nDriveTimer) {
    m_timer->start();
    m_nDriveTimer = kDriveTimerId;
  }
  if (!nbx::tools::IsCdromInserted(m_strDrive)) {
    EnableDlgItem(nbx::ui::kIdOk, false);
    return KeysText::format(IDS_INSERT_CDROM, {m_strDrive});
  }
  std::string identification;
  bool read = false;
  for (const char* file : m_files)
    if (ReadCdromIdentificationFile(m_strDrive, {file}, identification)) {
      read = true;
      break;
    }
  if (!read) {
    EnableDlgItem(nbx::ui::kIdOk, false);
    return KeysText::format(IDS_WRONG_CDROM, {m_strDrive});
  }
  EnableDlgItem(nbx::ui::kIdOk, true);
  StopDriveTimer();
  return identification;
}

void CKeyCdromDialog::OnSelchangeDrive() {
  auto* c = item<QComboBox>(IDC_CDROM_DRIVE);
  m_strDrive = c && c->currentIndex() >= 0 ? c->itemText(c->currentIndex()).toStdString() : std::string();
  if (c && c->isEditable() && c->currentText().toStdString() != m_strDrive) c->setEditText(QString::fromStdString(m_strDrive));
  m_strIdentification = ReadCdromIdentification();
  UpdateData(false);
}

void CKeyCdromDialog::OnEditchangeDrive() {
  auto* c = item<QComboBox>(IDC_CDROM_DRIVE);
  m_strDrive = c ? c->currentText().toStdString() : std::string();
  m_strIdentification = ReadCdromIdentification();
  UpdateData(false);
}

void CKeyCdromDialog::OnTimer() { OnSelchangeDrive(); }

void CKeyCdromDialog::StopDriveTimer() {
  m_timer->stop();
  m_nDriveTimer = 0;
}
