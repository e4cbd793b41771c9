#pragma once
// The console's options windows: the "Options" sheet (General, Colors and Classes; the XML and YRT
// pages are built with it and never shown) and the ZOD, secure administration, CIK, Register and
// serial numbers control dialogs. Each copies its options from the application object when it
// opens; only OK checks the user's right, stores them back, writes them to "Settings" and journals
// the change.
#include <cstdint>
#include <functional>

#include "app/controls.h"
#include "app/settings.h"
#include "app/sheetbases.h"
#include "platform/base/scoped.h"
#include "platform/ui/dialog.h"

class CQuendalApp;
class CSlotNumber;
namespace nbx::ui {
class CmdTarget;
}

// What the options windows ask of parts built elsewhere. The default checks the manager front ends
// with the document and does nothing else; the composition root installs the console's host, tests
// one for a scope with ScopedOptionsHost.
class COptionsHost {
 public:
  virtual ~COptionsHost() = default;
  // The manager front-end check of the topology; 0 turns secure administration back off.
  virtual int CheckManagerFrontEnds();
  // Reloads the card's ZOD key parameters.
  virtual void LoadZodParameters() {}
  // Closes the window of pending Register and CIK requests with its OK when it is open.
  virtual void ClosePendingRequestsWindow() {}
};

// The host in force: a default one until one is installed.
COptionsHost& OptionsHost();
// Installs `host` (not owned); null restores the default. Returns the previous one (null for the
// default).
COptionsHost* SetOptionsHost(COptionsHost* host);

using ScopedOptionsHost = nbx::ScopedInstall<COptionsHost, SetOptionsHost>;

// ---- the sheet's pages

class CQuendalOptionsPropertyPage_General : public _CPropertyPageEx {
 public:
  // Reloads every "Settings" value, then copies the show-tips option.
  CQuendalOptionsPropertyPage_General();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int m_bShowGlimmerbox = 1;
};

class CQuendalOptionsPropertyPage_Colors : public _CPropertyPageEx {
 public:
  CQuendalOptionsPropertyPage_Colors();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // The factory colours on the buttons; nothing stored.
  void OnDefaults();
  void OnOK() override;
  ColorSettings m_colors;
  // Forward, Transport DES3, Transport AES, Tunnel DES3, Tunnel AES.
  CColorButton m_buttons[5];
};

class CQuendalOptionsPropertyPage_Classes : public _CPropertyPageEx {
 public:
  CQuendalOptionsPropertyPage_Classes();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int m_bClassesNumberOptimization = 0;
};

class CQuendalOptionsPropertyPage_XML : public _CPropertyPageEx {
 public:
  CQuendalOptionsPropertyPage_XML();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int m_bHideGuiXml = 0;
};

class CQuendalOptionsPropertyPage_YRT : public _CPropertyPageEx {
 public:
  CQuendalOptionsPropertyPage_YRT();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int m_bCollectOnlyInstalled = 0;
  int m_bCommonCollectAnalyzisSelection = 0;
  int m_bAlwaysCollectFromFile = 0;
};

// The "Options" sheet, without Apply.
class CQuendalOptionsPropertySheet : public _CPropertySheetEx {
 public:
  CQuendalOptionsPropertySheet();
  int HasPendingChanges() override { return 0; }
  // Constructed in this order; General, Colors and Classes are added.
  CQuendalOptionsPropertyPage_General m_general;
  CQuendalOptionsPropertyPage_Colors m_colors;
  CQuendalOptionsPropertyPage_XML m_xml;
  CQuendalOptionsPropertyPage_Classes m_classes;
  CQuendalOptionsPropertyPage_YRT m_yrt;
};

// ---- the dialogs

class CQuendalOptionsDialog_ZOD : public nbx::ui::Dialog {
 public:
  explicit CQuendalOptionsDialog_ZOD(QWidget* parent = nullptr);
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // Stores, writes, journals and reloads the ZOD parameters and the title even when unchanged.
  void OnOK() override;
  int m_bZodMode = 0;
};

// A dialog despite its name: the secure administration mode.
class CQuendalOptionsPropertyPage_SecureAdmin : public nbx::ui::Dialog {
 public:
  explicit CQuendalOptionsPropertyPage_SecureAdmin(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  // A failed front-end check puts the previous mode back, in memory and in "Settings".
  void OnOK() override;
  void OnCancel() override;
  int m_bSecureAdmin = 0;
};

// The CIK and Register dialogs: the automatic mode and the maximum number of attempts (1 to 50).
class CQuendalOptionsDialog_AutoMode : public nbx::ui::Dialog {
 public:
  // What tells the two apart.
  struct Kind {
    int templateId;
    const char* caption;
    const char* explanation;
    int right;
    unsigned refusal;
    std::uint32_t trapKind;
    int CQuendalApp::*automatic;
    int CQuendalApp::*maxAttempts;
    // The devices whose attempts count down, and their reset.
    int (CSlotNumber::*hasAttemptsLeft)() const;
    void (CSlotNumber::*setAttempts)(int);
    void (*save)();
    int (*journal)(int automatic, int maxAttempts);
  };
  CQuendalOptionsDialog_AutoMode(const Kind& kind, QWidget* parent);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  int m_bAutomatic = 0;
  int m_nMaxAttempts = 1;

 private:
  // Clears the requests the automatic mode takes over; false when the operator declined.
  bool ClearPendingRequests();
  const Kind& kind_;
};

class CQuendalOptionsDialog_CIK : public CQuendalOptionsDialog_AutoMode {
 public:
  explicit CQuendalOptionsDialog_CIK(QWidget* parent = nullptr);
};

class CQuendalOptionsDialog_REG : public CQuendalOptionsDialog_AutoMode {
 public:
  explicit CQuendalOptionsDialog_REG(QWidget* parent = nullptr);
};

// The presence checks of the serial numbers; the white-list one is hidden and kept as loaded.
class CQuendalOptionsDialog_CikAndRegisterControl : public nbx::ui::Dialog {
 public:
  explicit CQuendalOptionsDialog_CikAndRegisterControl(QWidget* parent = nullptr);
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnOK() override;
  void OnCancel() override;
  int m_bToRegisterControlled = 0;
  int m_bWhiteListControlled = 0;
};

// The "&Options" commands on the document's target: the sheet (all views refreshed with hint 3
// afterwards) and the five dialogs, enabled while a configuration is loaded.
void RegisterOptionCommands(nbx::ui::CmdTarget& target);
