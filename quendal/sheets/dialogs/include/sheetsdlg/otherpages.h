#pragma once
// The "Other parameters" pages of the device sheets: the versions and dates of the software running
// in the device, read with one secured GET when the page is first shown and on "Refresh". The sheet
// is busy until the answer; the ZEPH page stores the software version it reads into the device; the
// Halvex page also shows the bootloader and BIOS versions.
#include "app/resizable.h"
#include "platform/win/wnd.h"
#include "sheets/devicereads.h"

class CDeviceReadingSheet;
class CVpnDevice;

// What both pages share: the answer window, the sheet's busy state around a request.
class CDeviceInformationPage : public _CScrollDialog {
 public:
  explicit CDeviceInformationPage(int templateId);
  bool OnInitDialog() override;
  // Runs a read; what it asks depends on the page.
  virtual void OnRefresh() = 0;

  CVpnDevice* m_device = nullptr;
  CDeviceReadingSheet* m_sheet = nullptr;

 protected:
  virtual long OnAnswer(nbx::win::WPARAM slot) = 0;
  // The sheet busy (wait cursor, and for a page that blocks the sheet while reading: Close greyed,
  // window disabled) or usable again.
  void SetSheetBusy(bool busy);
  virtual bool BlocksSheetWhileReading() const { return true; }
  // Sends the request made for the page's window; 184 and the sheet usable again when it fails.
  void Send(CDeviceRequest request, const CVpnBaseManager& manager);
  void FocusSheet();
  // The ZEPH family's conditions of a read: a device of the configuration list, with its keys and
  // registration, and no long operation running; false (the sheet focused) otherwise.
  bool CanReadZephFamily();
  nbx::win::Wnd m_wnd;
};

class CVpnDevicePropertyPage_Other_Parameters : public CDeviceInformationPage {
 public:
  CVpnDevicePropertyPage_Other_Parameters();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnRefresh() override;

  JxbInformation m_info;

 protected:
  long OnAnswer(nbx::win::WPARAM slot) override;
};

class CZephDevicePropertyPage_Other_Parameters : public CDeviceInformationPage {
 public:
  CZephDevicePropertyPage_Other_Parameters();
  bool OnInitDialog() override;
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnRefresh() override;

  ZephInformation m_info;

 protected:
  long OnAnswer(nbx::win::WPARAM slot) override;
};

class COsmalDevicePropertyPage_Other_Parameters : public CDeviceInformationPage {
 public:
  COsmalDevicePropertyPage_Other_Parameters();
  void DoDataExchange(nbx::ui::DataExchange& dx) override;
  void OnRefresh() override;

  HalvexInformation m_info;

 protected:
  long OnAnswer(nbx::win::WPARAM slot) override;
  // Refresh is never disabled: each press sends one read, each answer overwrites the texts.
  bool BlocksSheetWhileReading() const override { return false; }
};
