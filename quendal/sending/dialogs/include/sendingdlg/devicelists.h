#pragma once
// The two modeless device lists: the devices whose configuration smart card must be generated
// again, and the devices without a base key yet with how they will get one. One window of each at
// most; opening it again refreshes and raises the open one. A double click finds the row's device
// in the topology view. The main frame closes and refreshes them with the other object windows.
#include <vector>

#include "platform/tools/base_dialog.h"
#include "platform/ui/list_ctrl.h"

class CObjectWindowKind;
class CVpnDevice;
class QWidget;

class CDeviceListDialog : public CBaseDialog, public nbx::ui::ListOwner {
 public:
  ~CDeviceListDialog() override;
  bool OnInitDialog() override;
  // Loading empties the list and fills it again from the model.
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override { DestroyWindow(); }
  void OnCancel() override { DestroyWindow(); }
  void PostNcDestroy() override { delete this; }
  void OnDblClkList();
  void OnDblClk(nbx::ui::ListCtrl&, int) override { OnDblClkList(); }
  nbx::ui::ListCtrl* List() const;

 protected:
  CDeviceListDialog(int templateId, const char* title, int width, bool baseKeyColumn, QWidget* parent);
  // The devices the list shows, in any order.
  virtual void CollectDevices(std::vector<CVpnDevice*>& devices) = 0;

 private:
  bool m_baseKeyColumn;
};

class CListDeviceSmartcardRegenerationNeededDialog : public CDeviceListDialog {
 public:
  explicit CListDeviceSmartcardRegenerationNeededDialog(QWidget* parent = nullptr);
  ~CListDeviceSmartcardRegenerationNeededDialog() override;
  static CListDeviceSmartcardRegenerationNeededDialog* Instance();

 protected:
  void CollectDevices(std::vector<CVpnDevice*>& devices) override;
};

class CListDeviceWithoutBaseKeyDialog : public CDeviceListDialog {
 public:
  explicit CListDeviceWithoutBaseKeyDialog(QWidget* parent = nullptr);
  ~CListDeviceWithoutBaseKeyDialog() override;
  static CListDeviceWithoutBaseKeyDialog* Instance();

 protected:
  void CollectDevices(std::vector<CVpnDevice*>& devices) override;
};

// The opening commands: the open window refreshed and raised, else a new one created and shown.
CListDeviceSmartcardRegenerationNeededDialog* OpenSmartcardRegenerationList(QWidget* parent);
CListDeviceWithoutBaseKeyDialog* OpenDevicesWithoutBaseKeyList(QWidget* parent);

// The two lists as kinds of the shell's object windows.
CObjectWindowKind& SmartcardRegenerationWindows();
CObjectWindowKind& DevicesWithoutBaseKeyWindows();
