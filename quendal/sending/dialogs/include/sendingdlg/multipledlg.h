#pragma once
// The multiple-device dialogs: the operator chooses the devices of a multi-device operation in an
// "All devices" and a "Selected devices" list, then OK hands the request to the multi-device runner
// with the operation's task window. Polling and version reading filter the devices by model and by
// a regular expression on the name, with a history of the filters; the route update lists the
// devices whose routes are to be sent (or, in its retry form, those whose last route update failed).
// The dialogs are modeless: the opening commands keep one per operation through the base's registry
// (the kinds below) and give them their parent; they delete themselves once closed.
#include <map>
#include <string>
#include <vector>

#include "document/devicetasks.h"
#include "platform/tools/base_dialog.h"
#include "platform/tools/mru.h"
#include "platform/ui/presenter.h"

class CInvalidDevicesVersions;
class CVpnDevice;
class QListWidget;
class QWidget;

// The kinds under which the opening commands register the dialogs (CBaseDialog's registry).
enum EMultipleDialogKind : int {
  MultipleDialogPolling = 20,
  MultipleDialogVersion = 21,
  MultipleDialogApplyRoutes = 22,
  MultipleDialogRegister = 23,
};

// The devices every multiple-device dialog may list: those of the ZEPH list, in order, neither
// uninstalled, transparent nor hidden by the selective display; with `keysCheck`, also those that
// pass the keys-and-registration check, asked quietly.
std::vector<CVpnDevice*> EligibleMultipleDevices(bool keysCheck);
// The polling and version runs share one in-progress flag.
bool IsMultiplePollingInProgress();

class CMultipleDevicesDialog : public CBaseDialog {
 public:
  struct ListIds {
    int all, selected, add, remove;
  };
  ~CMultipleDevicesDialog() override;
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override { delete this; }

  void OnSelChangeAll();
  void OnSelChangeSelected();
  void OnAdd();
  void OnRemove();
  QListWidget* AllList() const;
  QListWidget* SelectedList() const;
  // The devices of the selected list, in its order.
  std::vector<CVpnDevice*> SelectedDevices() const;

 protected:
  CMultipleDevicesDialog(int templateId, const ListIds& ids, QWidget* parent);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void FillAllList(const std::vector<CVpnDevice*>& devices);
  // Fills `devices` with entries for the selected list; false (with the message) when it is empty.
  bool CollectSelection(SDeviceTaskEntryList& devices, unsigned emptyMessage);
  void wireLists();
  ListIds m_ids;
};

class CMultiplePollingDialog : public CMultipleDevicesDialog {
 public:
  // allDevices: the dialog of the command that polls every device (no filter applied).
  explicit CMultiplePollingDialog(int allDevices, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;

  // Empties the all list and fills it with the eligible devices that pass the filters; false, with
  // message 62597 and the list left as it was, when the name filter is no valid expression.
  bool FillAllListByFilter();
  void OnModelFilter(int id);
  void OnApply();
  void OnClearHistory();
  // Selects every device of the all list, adds them all, then OK.
  void SelectAllAndRun();
  std::string HistoryKey() const;

  // What the polling and version forms differ by.
  struct Form {
    int templateId;
    const char* title;
    ListIds lists;
    int filter, clearHistory, apply, onlyZephs, onlyMorls, onlyHalvexs;
    const char* historyName;   // "Polling" or "GetVersion"
    int operation;
    unsigned emptyAllDevicesMessage;
    const char* probeName;     // "polling" or "get version"
  };
  int m_onlyZephs = 0, m_onlyMorls = 0, m_onlyHalvexs = 0;
  std::string m_filter;
  int m_allDevices;

 protected:
  CMultiplePollingDialog(const Form& form, int allDevices, QWidget* parent);
  virtual CQuendalTasksDialog* TaskDialog() const;
  Form m_form;
  CMru m_history;

 private:
  void FillHistory();
};

class CMultipleVersionDialog : public CMultiplePollingDialog {
 public:
  explicit CMultipleVersionDialog(int allDevices, QWidget* parent = nullptr);

 protected:
  CQuendalTasksDialog* TaskDialog() const override;
};

class CMultipleApplyRoutesDialog : public CMultipleDevicesDialog {
 public:
  // retry: the form that lists the devices whose last route update failed.
  explicit CMultipleApplyRoutesDialog(int retry, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void FillRoutesList();

  int m_onlyModified = 1;
  int m_retry;
};

// Registration of the devices of one kind (3 Halvex, 11 ZEPH family outside smart-card mode, 13 MORL
// family), then the update of the front ends of the registered devices.
class CMultipleRegisterDialog : public CMultipleDevicesDialog {
 public:
  CMultipleRegisterDialog(int kind, int retry, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  // The time-out is refused outside 30 to 1000 seconds.
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void FillRegisterList();
  static bool IsRegistering();
  // The devices whose front ends the registering run found to update, with their marks.
  std::map<CVpnDevice*, int>& FrontEndDevices() { return m_frontEnds; }

  int m_kind;
  int m_retry;
  int m_onlyNotRegistered = 1;
  int m_timeout = 30;

 private:
  std::map<CVpnDevice*, int> m_frontEnds;
};

// The devices on which the console starts (or restarts) the securized administration flow: OK runs
// operation 6 on the chosen ones (each gets its serial read from its sysDescr and a Register placed
// in the trap table as the console's own). retry: only the devices the last run left failed.
// Modal.
class CStartRestartAdministrationSecurizationDialog : public CMultipleDevicesDialog {
 public:
  explicit CStartRestartAdministrationSecurizationDialog(int retry, QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override { EndDialog(nbx::ui::kIdCancel); }
  void PostNcDestroy() override {}
  void FillSecurizationList();

  int m_onlyNotRegistered = 0;
  int m_retry;
  int m_waitCursor = 0;
};

// The opening commands' entry points: the operation's open dialog brought forward, else a new one
// created, registered and shown. The all-devices form of polling and version selects every device
// and starts at once.
CMultiplePollingDialog* OpenMultiplePollingDialog(int allDevices, QWidget* parent);
CMultipleVersionDialog* OpenMultipleVersionDialog(int allDevices, QWidget* parent);
CMultipleApplyRoutesDialog* OpenMultipleApplyRoutesDialog(int retry, QWidget* parent);
CMultipleRegisterDialog* OpenMultipleRegisterDialog(int kind, int retry, QWidget* parent);
// The polling run's display of the devices whose version does not support the operation: the
// invalid versions dialog, shown modally on the user-interface thread from any thread.
int ShowInvalidVersionsDialog(const CInvalidDevicesVersions& records);
