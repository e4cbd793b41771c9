#pragma once
// The shell's modeless windows beside the frame: the background activity monitor (the Register
// and CIK requests processed in the background), the processing window shown while the frame is
// minimised, the key-distribution progress window, and the About box.
#include <cstdint>
#include <string>

#include "app/controls.h"
#include "platform/ui/dialog.h"

class QProgressBar;
namespace nbx::ui {
class ListCtrl;
}

class CBackgroundActivityMonitorDialog : public nbx::ui::Dialog {
 public:
  explicit CBackgroundActivityMonitorDialog(QWidget* parent);
  bool OnInitDialog() override;
  // A key already listed adds nothing; with "Display when activity" the window comes up.
  void AddActivity(std::uint32_t key, int type, std::uint32_t address, const std::string& name,
                   const std::string& parameters);
  // The last activity's end hides a monitor that came up for the activities.
  void RemoveActivity(std::uint32_t key);
  int GetActivityCount() const;
  int FindActivity(std::uint32_t key) const;
  // The check box saved at once.
  void OnDisplayWhenActivity();
  // Closing only hides.
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;
  void ShowWindow(bool show);
  int m_bDisplayWhenActivity = 0;
  int m_bShownForActivity = 0;  // shown by AddActivity, not by the operator

 private:
  nbx::ui::ListCtrl* list() const;
  std::string m_typeTexts[2];
};

class CProcessingDialog : public nbx::ui::Dialog {
 public:
  explicit CProcessingDialog(QWidget* parent);
  bool OnInitDialog() override;
};

// Always on the heap: deletes itself once its window is destroyed.
class CProgressDistributeDialog : public nbx::ui::Dialog {
 public:
  explicit CProgressDistributeDialog(QWidget* parent);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void PostNcDestroy() override;
  QProgressBar* m_progress = nullptr;
};

// The distribution of the keys over the card slots with its progress window (left open with its OK
// button): 1 when it succeeded.
int RunKeyDistribution();

class CAboutDlg : public nbx::ui::Dialog {
 public:
  CAboutDlg();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  bool OnInitDialog() override;
  std::string m_strProductLine;
  CStaticLink m_wndLink;
};
