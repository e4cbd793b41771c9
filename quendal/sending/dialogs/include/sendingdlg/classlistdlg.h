#pragma once
// The generated-classes dialog: shown in the middle of an update whose classes were generated, it
// lists the classes of the device chosen in its box, with the domains and port lists of the
// selected class and the ports of the selected port lists. "Send" lets the update go on, "Cancel"
// (or the close request) stops it, "Write to file" writes every device's classes to classes.log.
// The caller shows it modeless and waits for the answer (0 open, 1 Send, 2 Cancel).
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/list_ctrl.h"
#include "sendingdlg/classtexts.h"

class CQuendalTasks;
class CVpnClassList;
class CVpnDevice;
class ColorCListCtrl;
class QComboBox;
class QListWidget;

class CClassListDialog : public nbx::ui::Dialog, public nbx::ui::ListOwner {
 public:
  enum EAnswer : int { AnswerNone = 0, AnswerSend = 1, AnswerCancel = 2 };
  CClassListDialog(CVpnClassList* list, CQuendalTasks* tasks, QWidget* parent = nullptr);
  ~CClassListDialog() override;

  int GetAnswer() const { return m_answer; }

  bool OnInitDialog() override;
  // Enter does nothing.
  void OnOK() override {}
  void OnCancel() override;
  void OnClose() override;
  void OnSend();
  void OnWriteToFile();
  void OnSelChangeDevice();
  void OnEditChangeDevice();
  void OnSelChangePortLists();
  void OnItemChanged(nbx::ui::ListCtrl& list, int item, unsigned oldState, unsigned newState) override;
  void OnDblClk(nbx::ui::ListCtrl& list, int item) override;

  // Shows the device's classes, its port lists and the count.
  void ShowDevice(CVpnDevice* device);
  // The device of the box's selection, null when none.
  CVpnDevice* SelectedDevice() const;
  ColorCListCtrl* Classes() const;
  ColorCListCtrl* Domains() const;
  QComboBox* DeviceBox() const;
  QListWidget* PortLists() const;
  QListWidget* Ports() const;
  const nbx::ui::Rect& FullWindowRect() const { return m_fullRect; }
  const ClassCountTexts& CountTexts() const { return m_counts; }

 private:
  void FillDeviceBox();
  void ShowClass(int row);
  void ShowPorts();

  CVpnClassList* m_list;
  CQuendalTasks* m_tasks;
  ClassCountTexts m_counts;
  int m_answer = AnswerNone;
  nbx::ui::Rect m_fullRect;
  bool m_writing = false;
  CVpnDevice* m_shown = nullptr;
};

// Shows the dialog over the main window on the user-interface thread and returns its answer once the
// operator gave one; the calling thread (the classes phase's worker, or that thread itself) waits.
int ShowClassList(CQuendalTasks* tasks, CVpnClassList* list);
