#pragma once
// The advanced sheets: opened modeless by the "Advanced..." button of a device's or a host's sheet,
// which keeps a pointer to it (`slot`); the sheet clears that pointer when it is destroyed. The
// device's sheet edits the hosts it uses per role; the host's sheet the devices that use it.
#include "sheets/serverapply.h"
#include "sheetsdlg/objectsheet.h"
#include "sheetsdlg/serverpages.h"

class CAdvancedSheetBase : public CModelessObjectSheet<_CPropertySheetEx>, public CDeviceApplyUi {
 public:
  ~CAdvancedSheetBase() override;
  // Creates and shows the sheet (not as the object's window: that stays the opener).
  bool OpenAdvanced();
  int HasPendingChanges() override { return 0; }
  // A refresh (the object windows are refreshed whenever an object goes): every page lets go of the
  // objects that are gone, then the active page forgets its changes and loads again.
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  int GetModifiedResult() const { return m_modifiedResult; }
  int Message(const char* module, unsigned id, unsigned type, const std::vector<std::string>& args) override;
  int MessageText(const std::string& text, unsigned type) override;

 protected:
  CAdvancedSheetBase(nbx::ui::Dialog** slot, CVpnObject* object, QWidget* parent, int startPage);
  // After an apply: the pages start again from what was written.
  void ClearModified();
  virtual void DropGone() {}

  nbx::ui::Dialog** m_slot;
  int m_modifiedResult = 0;
};

class CDevicePropertySheetAdvanced : public CAdvancedSheetBase {
 public:
  CDevicePropertySheetAdvanced(nbx::ui::Dialog** slot, CZephDevice* device, QWidget* parent = nullptr,
                               int startPage = 0);
  int ApplyChanges() override;
  void DropGone() override;

  CZephDevice* m_device;
  CDevicePropertyPageSyslogServers m_syslogPage;
  CDevicePropertyPageDhcpServers m_dhcpPage;
  CDevicePropertyPageSupervisors m_supervisorsPage;
  CDevicePropertyPageOCSPServers m_ocspPage;
};

class CHostPropertySheetAdvanced : public CAdvancedSheetBase {
 public:
  CHostPropertySheetAdvanced(nbx::ui::Dialog** slot, CVpnSystem* host, QWidget* parent = nullptr, int startPage = 0);
  int ApplyChanges() override;
  void DropGone() override;

  CVpnSystem* m_host;
  CHostPropertyPageSyslogServer m_syslogPage;
  CHostPropertyPageDhcpServer m_dhcpPage;
  CHostPropertyPageSupervisor m_supervisorPage;
  CHostPropertyPageOCSP m_ocspPage;
};

// Brings the slot's sheet forward, or opens the device's (the host's) advanced sheet into it.
void OpenDeviceAdvancedSheet(CZephDevice* device, nbx::ui::Dialog** slot);
void OpenHostAdvancedSheet(CVpnSystem* host, nbx::ui::Dialog** slot);
