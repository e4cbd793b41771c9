#pragma once
// The ZOD key CD-ROM installation (dialog 326, "ZOD CDROM management"): OK copies the CD-ROM's key
// files into the ZOD key pools on a worker thread while the dialog keeps its messages moving;
// Cancel stops the copy between two files. Each CD-ROM installs once (the install history); only a
// user with right 43 installs.
#include <atomic>
#include <cstdint>

#include "keys/dialogs/cdromdialog.h"
#include "keys/keymedia.h"

namespace nbx::win {
class WinThread;
}

class CInstallZodKeyCdromDialog : public CKeyCdromDialog {
 public:
  explicit CInstallZodKeyCdromDialog(QWidget* parent = nullptr);
  bool IsInstalling() const { return m_pThread != nullptr; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void ShowInstalledCdrom();

 private:
  struct ZodInstallThreadParams {
    std::string source, destination;
    CInstallZodKeyCdromDialog* dialog;
  };
  static std::uint32_t InstallZodKeysThread(void* param);

  std::atomic<bool> m_bCancel{false};
  nbx::win::WinThread* m_pThread = nullptr;
  SZodInstallResult m_result;
};
