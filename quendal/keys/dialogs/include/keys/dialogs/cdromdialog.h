#pragma once
// The drive handling of the key CD-ROM dialogs: the drive combo box (1433, the configured drives,
// sorted, typing allowed), the identification box (1473) that shows the identification of the
// CD-ROM in the drive or a prompt, and the one-second drive timer (506) that runs while no
// identification could be read. OK is enabled exactly while an identification was read.
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"

class QTimer;

class CKeyCdromDialog : public nbx::ui::Dialog {
 public:
  // `identificationFiles`: the root files tried in order.
  CKeyCdromDialog(int templateId, QWidget* parent, std::vector<const char*> identificationFiles);

  const std::string& Drive() const { return m_strDrive; }
  const std::string& Identification() const { return m_strIdentification; }
  bool IsDriveTimerRunning() const { return m_nDriveTimer != 0; }

 protected:
  // The label, combo box and identification box of the template.
  static nbx::ui::layout::Item DriveItems();
  // Call after layout::build: the combo box accepts typing.
  void PrepareDriveControls();

  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  bool OnCommand(int id, int code) override;

  // Starts the drive timer when it does not run; the CD-ROM's identification, or a prompt.
  std::string ReadCdromIdentification();
  void OnSelchangeDrive();
  void OnEditchangeDrive();
  void OnTimer();
  void StopDriveTimer();

  std::string m_strDrive;
  std::string m_strIdentification;
  unsigned m_nDriveTimer = 0;

 private:
  std::vector<const char*> m_files;
  QTimer* m_timer = nullptr;
};
