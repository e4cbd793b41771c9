#pragma once
// The property sheets of the encryption devices: the base every device sheet shares, the JXB
// device's sheet (run modally) and the ZEPH family's sheet (modeless, the device's open window).
#include <functional>
#include <memory>

#include "app/controls.h"
#include "app/resizable.h"
#include "sheets/deviceapply.h"
#include "sheetsdlg/alarmpages.h"
#include "sheetsdlg/basicpages.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/networkpages.h"
#include "sheetsdlg/objectsheet.h"
#include "sheetsdlg/otherpages.h"
#include "sheetsdlg/supervisorspage.h"
#include "sheetsdlg/vlanpage.h"
#include "sheetsdlg/vrrppage.h"

class QPushButton;

// What the device sheets open of the other modules; the composition root gives them.
struct CDeviceSheetServices {
  // The VRRP groups management window of the active plane, brought forward or opened.
  std::function<void()> showVrrpGroups;
  // A device's advanced sheet, made and shown modeless (null when none can be made); it clears
  // `*slot` when it is destroyed.
  std::function<nbx::ui::Dialog*(CZephDevice* device, nbx::ui::Dialog** slot)> openAdvancedSheet;
};
// Registers the ZEPH family's and the Halvex's sheets with the model; `services` kept for the
// sheets opened.
void InstallDeviceSheets(const CDeviceSheetServices& services);
void UninstallDeviceSheets();
const CDeviceSheetServices& DeviceSheetServices();

// The "Advanced..." button of a device sheet, left of its buttons, sized as OK; it runs
// `pressed`. Null when the sheet has no OK button.
QPushButton* AddAdvancedButton(CResizablePropertySheet& sheet, std::function<void()> pressed);
// Brings the device's open advanced sheet (`*slot`) forward, or opens one into the slot.
void ShowAdvancedSheet(CZephDevice* device, nbx::ui::Dialog** slot);

// A device sheet whose pages read from the device: busy while an answer is awaited (wait cursor,
// Close greyed, Cancel, Escape and the close box refused).
class CDeviceReadingSheet : public CResizablePropertySheet {
 public:
  using CResizablePropertySheet::CResizablePropertySheet;

  bool OnCommand(int id, int code) override;
  void OnClose() override;
  int HasPendingChanges() override { return 0; }

  // The wait cursor and the busy flag (wait true), or the arrow and not busy.
  void SetBusyCursor(bool wait);
  bool IsBusy() const { return m_busy != 0; }
  // Greys (false) or enables the window's close command.
  void EnableCloseCommand(bool enable);

  int m_busy = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // The size the sheet opens with.
  void Place(int width, int height);
};

class CVpnBaseDevicePropertySheet : public CDeviceReadingSheet {
 public:
  CVpnBaseDevicePropertySheet(CVpnDevice* device, const std::string& caption, QWidget* parent, int startPage);

  bool OnInitDialog() override;
  virtual int GetModifiedResult() = 0;

  CVpnDevice* m_device;
  int m_baseModified = 0;
  CVpnDevicePropertyPage_Network m_networkPage;
  CVpnDevicePropertyPage_Supervisors m_supervisorsPage;
  CVpnDevicePropertyPage_TrapsSupervisors m_trapsSupervisorsPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;
  CVpnDevicePropertyPage_Auth_Alarms m_authAlarmsPage;

 protected:
  BaseDeviceApply BaseValues() const;
};

class CVpnDevicePropertySheetTabCtrl : public CTabCtrlWithDisable {
 public:
  bool IsTabEnabled(int tab) override { return tab < 1 || tab > 7; }
};

class CVpnDevicePropertySheet : public CVpnBaseDevicePropertySheet, public CDeviceApplyUi {
 public:
  CVpnDevicePropertySheet(CVpnDevice* device, QWidget* parent = nullptr, int startPage = 0);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int ApplyChanges() override;
  int GetModifiedResult() override { return m_modifiedResult; }
  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;

  CVpnDevicePropertyPage_Network_Alarms_JXB m_netAlarmsPage;
  CVpnDevicePropertyPage_Basic_Parameters m_basicPage;
  CVpnDevicePropertyPage_Other_Parameters m_otherPage;
  CVpnDevicePropertySheetTabCtrl m_tabs;
  int m_modifiedResult = 0;
};

// Runs the JXB sheet modally and journals whatever closed it; the sheet's modified result.
int RunJxbDevicePropertySheet(CVpnDevice* device, int parentWindow, int startPage);

class CZephDevicePropertySheetTabCtrl : public CTabCtrlWithDisable {
 public:
  bool IsTabEnabled(int tab) override { return tab > 6; }
};

class CZephDevicePropertySheet : public CModelessObjectSheet<CVpnBaseDevicePropertySheet>, public CDeviceApplyUi {
 public:
  CZephDevicePropertySheet(CZephDevice* device, QWidget* parent = nullptr, int startPage = 0);
  ~CZephDevicePropertySheet() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int ApplyChanges() override;
  int GetModifiedResult() override { return m_modifiedResult; }
  void OnAdvanced();

  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;
  void ShowRouterMode(bool router) override;
  void ResetMorlPlus() override;
  void ResetCryptography(int choice) override;

  CZephDevice* m_zeph;
  CVpnDevicePropertyPage_Network_Alarms_ZEPH m_netAlarmsPage;
  CZephDevicePropertyPage_Network m_zephNetworkPage;
  CZephDevicePropertyPage_Basic_Parameters m_basicPage;
  CZephDevicePropertyPage_Other_Parameters m_otherPage;
  CZephDevicePropertyPage_Vrrp m_vrrpPage;
  CZephDevicePropertyPage_Vlan m_vlanPage;
  CZephDevicePropertySheetTabCtrl m_tabs;
  QPushButton* m_advancedButton = nullptr;
  nbx::ui::Dialog* m_advanced = nullptr;
  int m_modifiedResult = 0;
  bool m_hasVlanPage = false;
};
