#pragma once
// The Halvex device's property sheet (modeless, the device's open window): the port configuration
// editor on a working copy of the device's configuration, the basic parameters, the two alarm
// pages, the comments and the information the device reports; "Advanced..." opens the device's
// server-role sheet.
#include "model/osmaldevice.h"
#include "sheets/deviceapply.h"
#include "sheetsdlg/alarmpages.h"
#include "sheetsdlg/basicpages.h"
#include "sheetsdlg/commentspage.h"
#include "sheetsdlg/devicesheets.h"
#include "sheetsdlg/objectsheet.h"
#include "sheetsdlg/otherpages.h"

class COsmalConfDialog;
class COsmalPropertySheet;
class QPushButton;

// The sheet of a Halvex device, made and shown modeless as the device's window; nothing for any
// other object.
int OpenOsmalPropertySheet(CXelObject* object, int allowedSecurityTypes, int parentWindow, int startPage);

// "Network": the port configuration editor, a child of the page.
class COsmalPropertyPage_Conf : public _CScrollDialog {
 public:
  COsmalPropertyPage_Conf(COsmalPropertySheet* sheet, COsmalConf* conf);
  ~COsmalPropertyPage_Conf() override;
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;

  COsmalConfDialog* GetConfDialog() const { return m_confDialog.get(); }

  COsmalConf* m_conf;
  std::string m_serialNumber;

 private:
  COsmalPropertySheet* m_sheet;
  std::unique_ptr<COsmalConfDialog> m_confDialog;
};

// "Basic parameters": the ZEPH family's page without its cryptography group, with the CRL policy
// in its place.
class COsmalPropertyPage_Basic : public CZephDevicePropertyPage_Basic_Parameters {
 public:
  COsmalPropertyPage_Basic();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
};

class COsmalPropertySheet : public CModelessObjectSheet<CDeviceReadingSheet>, public CDeviceApplyUi {
 public:
  COsmalPropertySheet(COsmalDevice* device, QWidget* parent = nullptr, int startPage = 0);
  ~COsmalPropertySheet() override;

  bool OnInitDialog() override;
  // Nothing of its own to show again: the pages keep the operator's edits.
  void DoDataExchange(nbx::ui::DataExchange&) override {}
  int ApplyChanges() override;
  int GetModifiedResult() const;
  void OnAdvanced();
  // "Vlan Report" of a port editor: the device's port of that number takes the edited list at once.
  void OnVlansReported(std::uint32_t portId, const COsmalPort& edited);

  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;

  COsmalDevice* m_device;
  COsmalConf m_conf;
  COsmalPropertyPage_Conf m_confPage;
  COsmalPropertyPage_Basic m_basicPage;
  CVpnDevicePropertyPage_Auth_Alarms m_authAlarmsPage;
  CVpnDevicePropertyPage_Network_Alarms_ZEPH m_netAlarmsPage;
  CVpnObjectPropertyPage_Comments m_commentsPage;
  COsmalDevicePropertyPage_Other_Parameters m_otherPage;
  QPushButton* m_advancedButton = nullptr;
  nbx::ui::Dialog* m_advanced = nullptr;
};
