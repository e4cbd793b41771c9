#pragma once
// The "Other parameters" pages of the device sheets (the device information read from the device);
// they hold their device and sheet, and show nothing yet.
#include "app/resizable.h"

class CVpnDevice;

class CVpnDevicePropertyPage_Other_Parameters : public _CScrollDialog {
 public:
  CVpnDevicePropertyPage_Other_Parameters();
  nbx::ui::PropertySheet* m_sheet = nullptr;
};

class CZephDevicePropertyPage_Other_Parameters : public _CScrollDialog {
 public:
  CZephDevicePropertyPage_Other_Parameters();
  CVpnDevice* m_device = nullptr;
  nbx::ui::PropertySheet* m_sheet = nullptr;
};
